/*
 * Turns the JSON of a patch's inputs into what PatchReader stores. readInputs walks an object from
 * pin name to source, checks that the pin may be fed and is fed only once, then sends audio pins
 * to signal, MIDI file objects to readMidiFile and other values to valueBytes, which uses
 * midiBytes for MIDI. Results go to patch_.inputs, files read to patch_.inputFiles, and hashed
 * colour texts to patch_.warnings. Problems are reported through fail at a location built by key
 * and item. The code reads patch_'s folder, sample rate, duration, parameter links and instances,
 * so those are set before readInputs runs.
 */
#include "PatchReader.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <sstream>

#include "AudioFile.h"
#include "ResampledChannel.h"
#include "Utf8.h"

namespace kvxhost::engine {

using json = PatchReader::json;

// The bytes a host sends for a value of this datatype.
std::vector<uint8_t> PatchReader::valueBytes(const json& v, gmpi::PinDatatype type, const std::string& where) const {
    std::vector<uint8_t> bytes;
    // put replaces the whole vector rather than appending, so each case sets its result in one
    // call; the bytes are those of the native int32_t, float or char16_t values, in the machine's
    // byte order.
    auto put = [&bytes](const void* p, size_t n) {
        // An empty text has no bytes to copy, and an empty vector may have no storage.
        bytes.assign(static_cast<const uint8_t*>(p), static_cast<const uint8_t*>(p) + n);
    };
    switch (type) {
        case gmpi::DATATYPE_BOOL: {
            if (!v.is_boolean() && !v.is_number()) fail(where, "expected true or false");
            // A number also passes as a boolean: 0 gives 0, and any other value, such as 0.5,
            // gives 1.
            const uint8_t b = v.is_boolean() ? v.get<bool>() : v.get<double>() != 0;
            put(&b, 1);
            break;
        }
        case gmpi::DATATYPE_INT: {
            const int64_t n = integer(v, where, "a whole number");
            // integer answers 64 bits, so a value such as 3000000000 is rejected here before it
            // would wrap when narrowed to int32_t.
            if (n < std::numeric_limits<int32_t>::min() || n > std::numeric_limits<int32_t>::max())
                fail(where, "expected a 32-bit whole number");
            const auto i = static_cast<int32_t>(n);
            put(&i, 4);
            break;
        }
        case gmpi::DATATYPE_FLOAT: {
            // JSON has no NaN nor infinities; a host may still send them, so they are
            // written as text.
            if (v.is_string()) {
                const std::string text = v.get<std::string>();
                const float special = text == "nan"    ? std::numeric_limits<float>::quiet_NaN()
                                      : text == "inf"  ? std::numeric_limits<float>::infinity()
                                      : text == "-inf" ? -std::numeric_limits<float>::infinity()
                                                       : 0.0f;
                // 0.0f marks a text that is none of the three; no special value compares equal to
                // zero (a NaN equals nothing), so "nan", "inf" and "-inf" all pass, while "abc"
                // fails.
                if (special == 0.0f) fail(where, "expected a number, or \"nan\", \"inf\" or \"-inf\"");
                put(&special, 4);
                break;
            }
            // The double is rounded to the nearest float, so 0.1 goes out as the float closest to
            // it, not exactly 0.1.
            const auto f = static_cast<float>(number(v, where, "a number"));
            put(&f, 4);
            break;
        }
        case gmpi::DATATYPE_TEXT: {
            const std::u16string t = gmpi_sdk::utf8ToUtf16(string(v, where, "a text"));
            // Text goes out as UTF-16 code units of two bytes each, with no terminator; "é" is one
            // unit, so two bytes.
            put(t.data(), t.size() * 2);
            break;
        }
        case gmpi::DATATYPE_MIDI: bytes = midiBytes(v, where); break;
        // readInputs sends audio pins to signal instead, so from there this case is not reached.
        case gmpi::DATATYPE_AUDIO: fail(where, "an audio input takes a level or a signal, not a value");
    }
    return bytes;
}

// MIDI bytes: a list of numbers, or a text of hexadecimal bytes ("90 3C 40").
std::vector<uint8_t> PatchReader::midiBytes(const json& v, const std::string& where) const {
    std::vector<uint8_t> bytes;
    if (v.is_array()) {
        for (size_t i = 0; i < v.size(); ++i) {
            // Each list item is checked on its own and named by its index, so a fault in the third
            // byte is reported at that item.
            const int64_t b = integer(v[i], item(where, i), "a byte from 0 to 255");
            if (b < 0 || b > 255) fail(item(where, i), "expected a byte from 0 to 255");
            bytes.push_back(static_cast<uint8_t>(b));
        }
    } else if (v.is_string()) {
        std::istringstream in(v.get<std::string>());
        std::string token;
        while (in >> token) {
            char* end = nullptr;
            // Base 16 turns "90 3C 40" into 144, 60 and 64; a token with a character that is not a
            // hex digit, such as "3G", leaves end short of the terminator and is rejected.
            const long b = std::strtol(token.c_str(), &end, 16);
            if (*end != '\0' || b < 0 || b > 255) fail(where, "expected hexadecimal bytes such as \"90 3C 40\"");
            bytes.push_back(static_cast<uint8_t>(b));
        }
    } else {
        fail(where, "expected MIDI bytes: [144, 60, 100] or \"90 3C 64\"");
    }
    // Both an empty list and a text of only spaces reach this check with no bytes.
    if (bytes.empty()) fail(where, "expected at least one MIDI byte");
    return bytes;
}

Signal PatchReader::signal(const json& v, const std::string& where) const {
    Signal s;
    // A bare number sets only value, leaving the other fields of Signal at their defaults.
    if (v.is_number()) {
        s.value = v.get<double>();
        return s;
    }
    if (!v.is_object())
        fail(where,
             "expected a level, or a signal: {\"constant\"|\"sine\"|\"noise\"|\"impulse\"|\"steps\"|\"file\": ...}");
    static const std::set<std::string> kinds{"constant", "sine", "noise", "impulse", "steps", "file"};
    static const std::set<std::string> options{"amplitude", "offset", "phase", "seed", "every", "channel", "gain"};
    std::string kind;
    // Every key is checked before any is read: exactly one kind key, and only known options; an
    // option that the kind does not use, such as "seed" with a sine, is accepted and ignored.
    for (const auto& [k, value] : v.items()) {
        (void)value;
        if (kinds.count(k)) {
            if (!kind.empty()) fail(key(where, k), "one signal per input; \"" + kind + "\" is given already");
            kind = k;
        } else if (!options.count(k)) {
            fail(key(where, k),
                 "unknown key; expected a signal (constant, sine, noise, impulse, steps, file) and "
                 "its options (amplitude, offset, phase, seed, every, channel, gain)");
        }
    }
    if (kind.empty()) fail(where, "expected a signal: constant, sine, noise, impulse, steps or file");
    const json& arg = v[kind];
    const std::string at = key(where, kind);
    // Amplitude and offset are read for every kind first, so a kind may override them: noise takes
    // its amplitude from its argument, a file from "gain", and a constant's argument replaces the
    // offset.
    if (v.contains("amplitude")) s.amplitude = number(v["amplitude"], key(where, "amplitude"), "a number");
    if (v.contains("offset")) s.value = number(v["offset"], key(where, "offset"), "a number");
    if (kind == "constant") {
        s.value = number(arg, at, "a level");
    } else if (kind == "sine") {
        s.kind = Signal::Kind::sine;
        s.frequency = number(arg, at, "a frequency in Hz");
        if (v.contains("phase")) s.phase = number(v["phase"], key(where, "phase"), "a phase in cycles");
    } else if (kind == "noise") {
        s.kind = Signal::Kind::noise;
        s.amplitude = number(arg, at, "an amplitude (peak level)");
        if (v.contains("seed"))
            s.seed = static_cast<uint32_t>(integer(v["seed"], key(where, "seed"), "a whole number"));
    } else if (kind == "impulse") {
        s.kind = Signal::Kind::impulse;
        // A list gives the impulse times as they are; a single time may repeat by "every".
        if (arg.is_array()) {
            for (size_t i = 0; i < arg.size(); ++i) s.impulses.push_back(time(arg[i], item(at, i)));
        } else {
            const int64_t first = time(arg, at);
            int64_t every = 0;
            if (v.contains("every")) {
                every = time(v["every"], key(where, "every"));
                if (every < 1) fail(key(where, "every"), "expected a period of at least one sample");
            }
            // With first 100, every 480 and a duration of 1000 samples this lists 100 and 580;
            // without "every" it lists only the first time, and none if that time is not before
            // the duration.
            for (int64_t t = first; t < patch_.durationSamples; t += every) {
                s.impulses.push_back(t);
                if (every == 0) break;
            }
        }
        // SignalSource finds a block's impulses with lower_bound, which needs the times in order;
        // repeated times stay.
        std::sort(s.impulses.begin(), s.impulses.end());
    } else if (kind == "steps") {
        if (!arg.is_array() || arg.empty()) fail(at, "expected a list of [time, level] pairs");
        s.kind = Signal::Kind::steps;
        for (size_t i = 0; i < arg.size(); ++i) {
            const json& step = arg[i];
            if (!step.is_array() || step.size() != 2) fail(item(at, i), "expected [time, level]");
            s.steps.emplace_back(time(step[0], item(item(at, i), 0)), number(step[1], item(item(at, i), 1), "a level"));
        }
        // A stable sort keeps the listed order among equal times, so of two steps at one time the
        // later-listed level is the one left in force, as rendering applies steps in order.
        std::stable_sort(s.steps.begin(), s.steps.end(),
                         [](const auto& x, const auto& y) { return x.first < y.first; });
    } else {
        s.kind = Signal::Kind::file;
        const std::string path = under(patch_.folder, string(arg, at, "the path of an audio file"));
        if (!fileExists(path)) fail(at, "missing input file " + path);
        // Only the header is read here; the samples are read as the run goes.
        int32_t channels = 0;
        try {
            const media::AudioReader audio(path);
            channels = audio.channels();
            // fileFrames is the file's declared length converted to the patch's sample rate.
            s.fileFrames = media::resampledLength(audio.declaredFrames(), audio.sampleRate(), patch_.sampleRate);
        } catch (const std::exception& e) {
            // A file the reader cannot open or parse is reported at the signal's key with the
            // reader's message.
            fail(at, e.what());
        }
        int64_t channel = 1;
        if (v.contains("channel")) channel = integer(v["channel"], key(where, "channel"), "a channel number from 1");
        // Channels are counted from 1 in the JSON and stored from 0: with a stereo file, 2 is
        // stored as 1 and 3 fails.
        if (channel < 1 || channel > channels)
            fail(key(where, "channel"),
                 path + " has " + std::to_string(channels) + " channel(s); expected 1 to " + std::to_string(channels));
        // Gain is stored as the amplitude, so it replaces any "amplitude" given.
        if (v.contains("gain")) s.amplitude = number(v["gain"], key(where, "gain"), "a gain factor");
        s.file = path;
        s.channel = static_cast<int32_t>(channel - 1);
    }
    return s;
}

void PatchReader::readInputs(const json& inputs, const std::string& where) {
    if (!inputs.is_object()) fail(where, "expected an object from pin to what feeds it");
    for (const auto& [name, entry] : inputs.items()) {
        const std::string at = key(where, name);
        Input input;
        input.where = at;
        input.pin = endpoint(name, at);
        const Endpoint& p = input.pin;
        // Parameters and pins linked to a parameter take their start from the parameter, so
        // feeding them here is refused.
        if (p.side == Side::parameter)
            fail(at,
                 "\"" + p.label + "\" is a parameter; it starts at its \"default\" (or --set " + p.label + "=VALUE)");
        for (const ParameterLink& link : patch_.parameterLinks)
            if (samePin(link.pin, p))
                fail(at, p.label + " takes its value from the parameter \"" +
                             patch_.parameters[static_cast<size_t>(link.parameter)].name +
                             "\"; give the parameter's \"default\" instead");
        if (p.side == Side::processor && p.output) fail(at, p.label + " is an output; inputs feed input pins");
        if (p.type == gmpi::DATATYPE_AUDIO && isConnectedInput(p))
            fail(at, p.label + " is fed by a connection already; an audio input takes one source");
        // Pins are compared by instance, side and index, so two names for one pin are caught, and
        // the message cites where the first was given.
        for (const auto& other : patch_.inputs)
            if (other.pin.instance == p.instance && other.pin.side == p.side && other.pin.index == p.index)
                fail(at, p.label + " is given in " + other.where + " already");
        if (p.type == gmpi::DATATYPE_AUDIO) {
            input.signal = signal(entry, at);
            // Recording the file in inputFiles lets readsOfPatch report it as read.
            if (input.signal.kind == Signal::Kind::file) patch_.inputFiles.push_back(input.signal.file);
        } else if (p.type == gmpi::DATATYPE_MIDI && entry.is_object()) {
            if (!entry.contains("midiFile")) fail(at, "expected {\"midiFile\": PATH} or MIDI bytes");
            const std::string path = under(patch_.folder, string(entry["midiFile"], key(at, "midiFile"), "a path"));
            if (!fileExists(path)) fail(key(at, "midiFile"), "missing input file " + path);
            int64_t track = 0;
            if (entry.contains("track"))
                track = integer(entry["track"], key(at, "track"), "a track number from 1, or 0 for all");
            try {
                input.midi = media::readMidiFile(path, patch_.sampleRate, static_cast<int32_t>(track));
                // The path is recorded only once readMidiFile has succeeded.
                patch_.inputFiles.push_back(path);
            } catch (const std::exception& e) {
                fail(key(at, "midiFile"), e.what());
            }
        } else {
            input.value = valueBytes(entry, p.type, at);
            // The colour check runs only on a value that has already converted to bytes.
            warnOfHashedColour(p, entry, at);
        }
        patch_.inputs.push_back(std::move(input));
    }
}

// Colour pins read hexadecimal digits from the start, so "#rrggbb", as the panel's
// background is written, reads as no digits: black, transparent from seven characters
// on. It loads, since the text is a valid value, but it is surely not what was meant.
void PatchReader::warnOfHashedColour(const Endpoint& pin, const json& value, const std::string& where) {
    // An instance outside the patch's list gives no warning.
    if (pin.instance < 0 || static_cast<size_t>(pin.instance) >= patch_.instances.size()) return;
    const ModuleDescription& module = *patch_.instances[static_cast<size_t>(pin.instance)].module;
    const auto& pins = pin.side == Side::gui ? module.guiPins : module.processorPins;
    const bool colour = std::any_of(pins.begin(), pins.end(),
                                    [&](const PinDescription& p) { return p.index == pin.index && p.colour; });
    if (!colour || !value.is_string()) return;
    const std::string text = value.get<std::string>();
    // Leading whitespace is skipped, so " #ff8800" warns too, while an empty or all-blank text
    // does not.
    const size_t first = text.find_first_not_of(" \t\n\v\f\r");
    if (first == std::string::npos || text[first] != '#') return;
    // The warning quotes the text and the same text without the "#", so "#ff8800" suggests
    // "ff8800".
    patch_.warnings.push_back(patch_.file + ": " + where + ": " + json(text).dump() + " for " + pin.label +
                              ": a colour pin takes six or eight hexadecimal digits without \"#\" (" +
                              json(text.substr(first + 1)).dump() +
                              "); with it the colour is black, transparent from seven characters on");
}

}  // namespace kvxhost::engine
