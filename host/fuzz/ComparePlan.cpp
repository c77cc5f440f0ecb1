/*
 * Draws one comparison patch from a seed. makeComparePlan places one to four instances of the
 * given targets, each with its own fuzz plan, lays the drawing ones in a row on a panel, and
 * merges their inputs and timelines under per-instance names. It then draws connections,
 * parameters, input signals and the files those signals read. Next it prunes constant inputs and
 * timeline entries that other parts of the patch make meaningless, and lists the outputs the plays
 * must agree on. Every choice comes from the one Random seeded at the start, in a fixed order, so
 * moving a draw changes everything drawn after it for the same seed. comparePatchText renders the
 * result with one timeline entry a line.
 */
#include "ComparePlan.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <optional>
#include <set>

#include "EventGenerator.h"
#include "FuzzPlan.h"
#include "Random.h"

namespace kvxhost::fuzz {

namespace {

using json = nlohmann::ordered_json;
using validate::Random;

// The smallest period a live driver takes.
constexpr int32_t smallestLiveBlock = 16;
// The longest run: a comparison plays each patch three times, and a few hundred of them
// belong in a test; bursts and values at every sample fit well inside it.
constexpr int64_t longestRun = 32768;

// One endpoint that a connection, parameter or input can name. described is null for the open GUI
// inputs, which have no description. instance indexes the placed instances, and name is what the
// patch writes.
struct Pin {
    int32_t instance;
    bool gui;
    const PinDescription* described;
    int32_t index;
    gmpi::PinDatatype type;
    bool output;
    std::string name;  // "tickwen0.processor.2"
};

// One drawn instance. processor and gui say which halves of the module the patch creates; x, width
// and height are set only when onPanel.
struct Placed {
    std::string name;
    const CompareTarget* target;
    bool processor = false, gui = false, onPanel = false;
    float x = 0, width = 0, height = 0;  // on the panel
    Plan plan;                           // the fuzzer's plan of this instance
};

// Keeps the id's letters and digits, lowercased, or "m" when none are left, then appends the
// instance's position: an id "Osc-2" at position 1 gives "osc21". With at most four instances the
// position is one digit, so two positions never give the same name.
std::string instanceName(const ModuleDescription& module, size_t i) {
    std::string name;
    for (char c : module.idUtf8)
        if (std::isalnum(static_cast<unsigned char>(c))) name += static_cast<char>(std::tolower(c));
    return (name.empty() ? std::string("m") : name) + std::to_string(i);
}

// The datatypes a value, a parameter or a control track can carry; audio and MIDI are not among
// them.
bool isControl(gmpi::PinDatatype type) {
    return type == gmpi::DATATYPE_BOOL || type == gmpi::DATATYPE_INT || type == gmpi::DATATYPE_FLOAT ||
           type == gmpi::DATATYPE_TEXT;
}

// A value a user could set: what both hosts must agree on is the engine, not the extremes.
json tameValue(Random& r, gmpi::PinDatatype type) {
    // Ints fall in -3..12. Floats are a whole 0 or 1 three times in ten, otherwise in -2..2. Text
    // is one of five fixed strings.
    switch (type) {
        case gmpi::DATATYPE_BOOL: return r.chance(0.5);
        case gmpi::DATATYPE_INT: return r.range(-3, 12);
        case gmpi::DATATYPE_FLOAT: return r.chance(0.3) ? json(r.range(0, 1)) : json(r.between(-2.0f, 2.0f));
        default: {
            static const char* const texts[] = {"", "A,B,C", "Off,Low,High", "x", "FF8000"};
            return texts[r.range(0, 4)];
        }
    }
}

// The patch's form of a time in samples: an object with one key.
json samples(int64_t n) { return json{{"samples", n}}; }

// A time inside the run, as the patch writes one.
json anyTime(Random& r, int64_t length) {
    // Falls in 0..length-1. length is never zero here, since the duration is clamped to at least
    // blockSize/2+1.
    return samples(static_cast<int64_t>(r.next() % static_cast<uint64_t>(length)));
}

// What feeds an audio input in place of the plan's level: each kind of signal the patch
// format has. Files are written beside the patch (files).
json signalFor(Random& r, const ComparePlan& plan, std::vector<CompareFile>& files) {
    const int64_t length = plan.durationSamples;
    // Five kinds of signal: sine, noise, impulses, steps, or a channel of the shared WAV file.
    switch (r.range(0, 4)) {
        case 0: {
            json s{{"sine", r.between(1.0f, 2000.0f)}, {"amplitude", r.between(0.0f, 1.0f)}};
            if (r.chance(0.5)) s["phase"] = r.between(0.0f, 1.0f);
            if (r.chance(0.3)) s["offset"] = r.between(-0.5f, 0.5f);
            return s;
        }
        case 1: return {{"noise", r.between(0.0f, 1.0f)}, {"seed", r.range(0, 1000)}};
        case 2: {
            if (r.chance(0.5)) {
                json times = json::array();
                for (int i = r.range(1, 6); i > 0; --i) times.push_back(anyTime(r, length));
                return {{"impulse", times}, {"amplitude", r.between(-1.0f, 1.0f)}};
            }
            // A train: periods long enough that a day of it stays small.
            const int64_t every =
                std::max<int64_t>(static_cast<int64_t>(plan.sampleRate / 10), r.range(1, 8) * length / 8 + 1);
            // every is at least a tenth of a second, otherwise k eighths of the run plus one. At
            // 48000 Hz over 8000 samples, k = 3 gives max(4800, 3001) = 4800 samples.
            return {{"impulse", anyTime(r, length)}, {"every", samples(every)}, {"amplitude", r.between(0.1f, 1.0f)}};
        }
        case 3: {
            json steps = json::array();
            for (int i = r.range(1, 5); i > 0; --i) steps.push_back({anyTime(r, length), r.between(-1.0f, 1.0f)});
            return {{"steps", steps}};
        }
        default: {
            // One WAV file serves every file-fed input; it is made on the first such draw and kept
            // at the front of files. A MIDI file pushed earlier can sit at the front with no
            // samples, so that case also makes the WAV and inserts it ahead.
            if (files.empty() || files.front().samples.empty()) {
                // Shorter or longer than the run, at a rate of its own (resampled), with
                // one or two channels.
                CompareFile wav;
                wav.name = "in.wav";
                wav.channels = r.range(1, 2);
                static const int32_t rates[] = {8000, 22050, 44100, 48000, 96000};
                wav.sampleRate = r.chance(0.5) ? static_cast<int32_t>(plan.sampleRate) : rates[r.range(0, 4)];
                // Between 1 and 2·length+1 frames, so the file may end well before the run or
                // outlast it. length is at most longestRun, so the int32 arithmetic cannot
                // overflow.
                const auto frames = static_cast<size_t>(r.range(1, 2 * static_cast<int32_t>(length) + 1));
                const double frequency = r.between(20.0f, 3000.0f);
                // A sine of amplitude 0.5 at the drawn frequency times the channel number, so the
                // two channels of a stereo file differ.
                for (size_t f = 0; f < frames; ++f)
                    for (int32_t c = 0; c < wav.channels; ++c)
                        wav.samples.push_back(
                            static_cast<float>(0.5 * std::sin(6.283185307179586 * frequency * static_cast<double>(f) /
                                                              wav.sampleRate * (c + 1))));
                files.insert(files.begin(), std::move(wav));
            }
            // The channel is 1-based, up to the shared file's channel count.
            json s{{"file", "in.wav"}, {"channel", r.range(1, files.front().channels)}};
            if (r.chance(0.5)) s["gain"] = r.between(-2.0f, 2.0f);
            return s;
        }
    }
}

// A standard MIDI file of one track: a few notes and a controller, 96 ticks a quarter at the
// default tempo.
CompareFile midiFile(Random& r) {
    std::vector<uint8_t> track;
    // Appends ticks as a MIDI variable-length quantity: seven bits a byte, most significant first,
    // with the top bit set on every byte but the last. 200 becomes 0x81 0x48.
    const auto delta = [&](uint32_t ticks) {
        uint8_t bytes[4];
        int n = 0;
        bytes[n++] = static_cast<uint8_t>(ticks & 0x7f);
        while ((ticks >>= 7) != 0) bytes[n++] = static_cast<uint8_t>(0x80 | (ticks & 0x7f));
        while (n > 0) track.push_back(bytes[--n]);
    };
    // Each note is a note-on with a random velocity, a delay, and a note-off of the same key. It
    // is sometimes followed at once by a value for controller 7.
    for (int i = r.range(1, 6); i > 0; --i) {
        const auto note = static_cast<uint8_t>(r.range(30, 90));
        delta(static_cast<uint32_t>(r.range(0, 100)));
        track.insert(track.end(), {0x90, note, static_cast<uint8_t>(r.range(1, 127))});
        delta(static_cast<uint32_t>(r.range(0, 100)));
        track.insert(track.end(), {0x80, note, 0});
        if (r.chance(0.3)) {
            delta(0);
            track.insert(track.end(), {0xB0, 7, static_cast<uint8_t>(r.range(0, 127))});
        }
    }
    delta(0);
    // The end-of-track event a track must close with.
    track.insert(track.end(), {0xFF, 0x2F, 0x00});
    CompareFile file;
    file.name = "in.mid";
    // Header chunk of length 6: format 0, one track, 96 ticks a quarter. Then the track chunk's
    // tag, with its length after it.
    file.bytes = {'M', 'T', 'h', 'd', 0, 0, 0, 6, 0, 0, 0, 1, 0, 96, 'M', 'T', 'r', 'k'};
    const auto size = static_cast<uint32_t>(track.size());
    // The track length, big-endian, as the format requires.
    for (int shift = 24; shift >= 0; shift -= 8) file.bytes.push_back(static_cast<uint8_t>(size >> shift));
    file.bytes.insert(file.bytes.end(), track.begin(), track.end());
    return file;
}

// "m.processor.3" of the instance's own plan, as this patch names it.
std::string renamed(const std::string& pin, const std::string& instance) {
    // A name beginning "m." gets the instance name in place of the "m" and keeps the dot, so
    // "m.gui.2" for "osc21" becomes "osc21.gui.2". Any other name passes through unchanged.
    return pin.rfind("m.", 0) == 0 ? instance + pin.substr(1) : pin;
}

json shifted(const json& point, float x) {
    // Moves a two-element point right by the instance's panel x; anything of another shape is
    // returned unchanged.
    if (!point.is_array() || point.size() != 2) return point;
    return json::array({point[0].get<double>() + x, point[1]});
}

}  // namespace

ComparePlan makeComparePlan(uint64_t seed, const std::vector<CompareTarget>& targets) {
    Random r(seed);
    ComparePlan plan;
    plan.seed = seed;
    // With no targets only the seed is set: no patch is drawn and durationSamples stays 0.
    if (targets.empty()) return plan;

    // One to four instances. Each picks its target with replacement, so a module can appear more
    // than once.
    std::vector<Placed> placed(static_cast<size_t>(r.range(1, 4)));
    float panelWidth = 0, panelHeight = 0;
    for (size_t i = 0; i < placed.size(); ++i) {
        Placed& p = placed[i];
        p.target = &targets[static_cast<size_t>(r.range(0, static_cast<int32_t>(targets.size()) - 1))];
        const ModuleDescription& module = p.target->module;
        p.name = instanceName(module, i);
        // Kind 0 is the processor; any other kind counts as the GUI half.
        for (int32_t kind : module.kinds) {
            p.processor = p.processor || kind == 0;
            p.gui = p.gui || kind > 0;
        }
        // Sometimes one half alone: the other half's pins and messages go nowhere.
        if (p.processor && p.gui && r.chance(0.3)) (r.chance(0.5) ? p.processor : p.gui) = false;
        // Only a GUI the caller found to draw can go on the panel, and then four times in five.
        p.onPanel = p.gui && p.target->draws && r.chance(0.8);
        // Each instance's plan comes from a seed derived from the comparison seed and its
        // position, not from r, so it does not depend on what r has drawn.
        p.plan = makePlan(executionSeed(seed, i), p.target->library, module, p.onPanel);
        // Panel instances sit in one row from x = 0. Widths 100 and 60 give x = 0 and 100, and a
        // panel 160 wide as tall as the tallest.
        if (p.onPanel) {
            p.x = panelWidth;
            p.width = p.plan.width;
            p.height = p.plan.height;
            panelWidth += p.width;
            panelHeight = std::max(panelHeight, p.height);
        }
    }
    // The first instance's settings, in what a live driver takes.
    const Plan& first = placed.front().plan;
    // Sample rate, block size and duration all come from the first instance's plan, adjusted for a
    // live driver.
    plan.sampleRate = first.sampleRate;
    plan.blockSize = std::max(smallestLiveBlock, first.blockSize);
    // At least half a block plus one sample, and at most longestRun. A first plan of 10 samples
    // with blocks of 64 plays 33.
    plan.durationSamples = std::clamp<int64_t>(first.durationSamples, plan.blockSize / 2 + 1, longestRun);

    json& patch = plan.patch;
    patch["sampleRate"] = plan.sampleRate;
    patch["blockSize"] = plan.blockSize;
    patch["durationSamples"] = plan.durationSamples;
    // The panel is declared only when some instance is on it.
    if (panelWidth > 0) patch["panel"] = {{"size", {panelWidth, panelHeight}}};
    json modules = json::object();
    for (const Placed& p : placed) {
        json m{{"library", p.target->library}, {"id", p.target->module.idUtf8}};
        json kinds = json::array();
        for (int32_t kind : p.target->module.kinds)
            if ((kind == 0 && p.processor) || (kind > 0 && p.gui)) kinds.push_back(kind);
        m["kinds"] = kinds;
        // The rectangle as x, y, width, height, with y always 0.
        if (p.onPanel) m["rect"] = {p.x, 0, p.width, p.height};
        modules[p.name] = m;
    }
    patch["modules"] = modules;

    // Every pin of the patch, Lumbrel-like open GUI inputs by a few of their indexes.
    std::vector<Pin> pins;
    // Collects every pin of the kept halves, named instance.processor.index or instance.gui.index.
    // That is the same form renamed gives the instance plans' pin names.
    for (size_t i = 0; i < placed.size(); ++i) {
        const Placed& p = placed[i];
        const ModuleDescription& module = p.target->module;
        const auto instance = static_cast<int32_t>(i);
        if (p.processor)
            for (const PinDescription& d : module.processorPins)
                pins.push_back({instance, false, &d, d.index, d.datatype, d.output,
                                p.name + ".processor." + std::to_string(d.index)});
        if (p.gui) {
            for (const PinDescription& d : module.guiPins)
                pins.push_back(
                    {instance, true, &d, d.index, d.datatype, d.output, p.name + ".gui." + std::to_string(d.index)});
            // Four open GUI inputs, with no PinDescription, are added counting up from the
            // module's first open index. Each is an input of its open datatype.
            if (module.guiOpenInputsFrom >= 0)
                for (int32_t k = 0; k < 4; ++k) {
                    const int32_t index = module.guiOpenInputsFrom + k;
                    pins.push_back({instance, true, nullptr, index, module.guiOpenInputsDatatype, false,
                                    p.name + ".gui." + std::to_string(index)});
                }
        }
    }

    // The instances' own plans: their audio levels and timelines, renamed and, on the panel,
    // moved to their place; what falls after the end of this run is left out.
    json inputs = json::object();
    std::vector<json> timeline;
    for (const Placed& p : placed) {
        // An instance's input levels are kept only if its processor is. Its timeline loses entries
        // at or after the end, pin entries of a dropped half, and gestures of instances off the
        // panel; gestures of instances on the panel are shifted right by its x.
        const json own = patchOf(p.plan);
        if (own.contains("inputs"))
            for (const auto& [pin, level] : own["inputs"].items())
                if (p.processor) inputs[renamed(pin, p.name)] = level;
        if (own.contains("timeline"))
            for (const json& entry : own["timeline"]) {
                if (entry["sample"].get<int64_t>() >= plan.durationSamples) continue;
                json e = entry;
                if (e.contains("pin")) {
                    const std::string pin = e["pin"].get<std::string>();
                    if ((pin.rfind("m.gui.", 0) == 0 && !p.gui) || (pin.rfind("m.processor.", 0) == 0 && !p.processor))
                        continue;
                    e["pin"] = renamed(pin, p.name);
                } else {
                    if (!p.onPanel) continue;
                    for (const char* key : {"point", "hover", "contextMenu"})
                        if (e.contains(key)) e[key] = shifted(e[key], p.x);
                }
                timeline.push_back(std::move(e));
            }
    }

    // Connections: processor outputs to inputs (an instance's own among them, and loops),
    // outputs to GUI pins, GUI pins to each other and to processor inputs.
    std::set<std::string> fedAudio;  // audio inputs a connection feeds
    json connections = json::array();
    std::set<std::pair<std::string, std::string>> connected;
    // Up to three attempts an instance, none when there are no pins. A failed attempt still
    // consumes draws, so there can be fewer connections than attempts.
    const int attempts = pins.empty() ? 0 : r.range(0, 3 * static_cast<int32_t>(placed.size()));
    for (int a = 0; a < attempts; ++a) {
        const Pin& from = pins[static_cast<size_t>(r.range(0, static_cast<int32_t>(pins.size()) - 1))];
        // A source is a GUI pin of either direction or a processor output.
        if (!from.gui && !from.output) continue;
        std::vector<const Pin*> candidates;
        for (const Pin& to : pins) {
            // A target has the same datatype and is not the source or a processor output. GUI
            // audio pins take nothing. A processor audio input takes at most one source, from the
            // processor side. A GUI source reaches the processor only on control datatypes.
            if (to.type != from.type || &to == &from || (!to.gui && to.output)) continue;
            if (to.gui && to.type == gmpi::DATATYPE_AUDIO) continue;
            if (!to.gui && to.type == gmpi::DATATYPE_AUDIO && (from.gui || fedAudio.count(to.name) != 0)) continue;
            if (from.gui && !to.gui && !isControl(to.type)) continue;
            candidates.push_back(&to);
        }
        if (candidates.empty()) continue;
        const Pin& to = *candidates[static_cast<size_t>(r.range(0, static_cast<int32_t>(candidates.size()) - 1))];
        // A pair drawn twice is kept once; the attempt is spent either way.
        if (!connected.insert({from.name, to.name}).second) continue;
        connections.push_back({from.name, to.name});
        // Recording the fed audio input stops later attempts from feeding it again; below, it also
        // removes that input's level.
        if (!to.gui && to.type == gmpi::DATATYPE_AUDIO) fedAudio.insert(to.name);
    }

    // Parameters, each linked to GUI pins and processor inputs of its datatype.
    json parameters = json::object();
    std::set<std::string> linked;
    // Four times in ten, one or two parameters. A datatype with no free pin draws none.
    for (int k = r.chance(0.4) ? r.range(1, 2) : 0; k > 0; --k) {
        static const gmpi::PinDatatype types[] = {gmpi::DATATYPE_BOOL, gmpi::DATATYPE_INT, gmpi::DATATYPE_FLOAT,
                                                  gmpi::DATATYPE_TEXT};
        const gmpi::PinDatatype type = types[r.range(0, 3)];
        std::vector<const Pin*> candidates;
        for (const Pin& pin : pins)
            if (pin.type == type && (pin.gui || !pin.output) && linked.count(pin.name) == 0) candidates.push_back(&pin);
        if (candidates.empty()) continue;
        // Names count the parameters made so far, so a skipped parameter leaves no gap.
        const std::string name = "p" + std::to_string(parameters.size());
        json parameter{{"datatype", gmpi::pinDatatypeName(type)}};
        std::optional<std::pair<double, double>> range;
        // Ints and floats get a range six times in ten. An int range starts in -2..3 and is 0..10
        // wide; a float range starts in -1..0.5 and is 0..2 wide.
        if ((type == gmpi::DATATYPE_INT || type == gmpi::DATATYPE_FLOAT) && r.chance(0.6)) {
            const double low =
                type == gmpi::DATATYPE_INT ? static_cast<double>(r.range(-2, 3)) : r.between(-1.0f, 0.5f);
            const double high =
                low + (type == gmpi::DATATYPE_INT ? static_cast<double>(r.range(0, 10)) : r.between(0.0f, 2.0f));
            range = {low, high};
            parameter["range"] = {low, high};
        }
        // Seven times in ten a default: inside the range if there is one, else a tame value. The
        // float default is clamped because low plus a fraction of the width, rounded to float, can
        // land just outside.
        if (r.chance(0.7)) {
            // Inside the range, as the reader holds a default to be.
            if (range && type == gmpi::DATATYPE_INT)
                parameter["default"] = r.range(static_cast<int32_t>(range->first), static_cast<int32_t>(range->second));
            else if (range)
                parameter["default"] =
                    std::clamp(static_cast<float>(range->first + r.unit() * (range->second - range->first)),
                               static_cast<float>(range->first), static_cast<float>(range->second));
            else
                parameter["default"] = tameValue(r, type);
        }
        parameters[name] = parameter;
        // Links one to three distinct candidates, each in a random direction. Each is removed as
        // it is taken and added to linked, so no pin is linked twice across parameters.
        for (int n = r.range(1, 3); n > 0 && !candidates.empty(); --n) {
            const size_t at = static_cast<size_t>(r.range(0, static_cast<int32_t>(candidates.size()) - 1));
            const Pin& pin = *candidates[at];
            candidates.erase(candidates.begin() + static_cast<std::ptrdiff_t>(at));
            linked.insert(pin.name);
            connections.push_back(r.chance(0.5) ? json{name, pin.name} : json{pin.name, name});
        }
        // The timeline sets it, values beyond its range among them.
        for (int n = r.range(0, 4); n > 0; --n) {
            json value = tameValue(r, type);
            // Three times in ten an int value is redrawn from -50..50, so it may fall outside the
            // parameter's range.
            if (type == gmpi::DATATYPE_INT && r.chance(0.3)) value = r.range(-50, 50);
            // anyTime's object is unwrapped, because timeline entries give their time as a bare
            // sample number.
            timeline.push_back(
                {{"sample", anyTime(r, plan.durationSamples)["samples"]}, {"pin", name}, {"value", value}});
        }
    }

    // Audio inputs: each fed, by a connection, a level (the plan's) or a signal; MIDI inputs
    // by bytes or a MIDI file besides the timeline's values.
    for (const Pin& pin : pins) {
        // Only processor inputs are fed here; GUI pins and outputs get no input.
        if (pin.gui || pin.output) continue;
        if (pin.type == gmpi::DATATYPE_AUDIO) {
            // An audio input that a connection feeds drops any level its instance plan gave it.
            if (fedAudio.count(pin.name) != 0) {
                inputs.erase(pin.name);
                continue;
            }
            // An audio input with no level, and four in ten with one, get a signal instead. So
            // every processor audio input no connection feeds ends with a level or a signal.
            if (!inputs.contains(pin.name) || r.chance(0.4)) inputs[pin.name] = signalFor(r, plan, plan.files);
        } else if (pin.type == gmpi::DATATYPE_MIDI && !r.chance(0.6)) {
            // Four MIDI inputs in ten are fed, unless a connection already targets them. Half get
            // the shared MIDI file, added to files once; half get a single note-on.
            bool fed = false;
            for (const auto& c : connections) fed = fed || c[1] == pin.name;
            if (fed) continue;
            if (r.chance(0.5)) {
                if (std::none_of(plan.files.begin(), plan.files.end(),
                                 [](const CompareFile& f) { return f.name == "in.mid"; }))
                    plan.files.push_back(midiFile(r));
                inputs[pin.name] = {{"midiFile", "in.mid"}};
            } else {
                // Three bytes: a note-on on the first channel with a random key and a nonzero
                // velocity.
                inputs[pin.name] = json::array({0x90, r.range(0, 127), r.range(1, 127)});
            }
        } else if (isControl(pin.type) && linked.count(pin.name) == 0 && r.chance(0.2)) {
            // Two control inputs in ten that no parameter links get a constant value.
            inputs[pin.name] = tameValue(r, pin.type);
        }
    }
    // A pin a parameter feeds starts from the parameter; a level set on the timeline needs a
    // constant level to set.
    for (const std::string& pin : linked) inputs.erase(pin);
    // Drops numeric timeline values on processor audio inputs that lack a constant numeric input,
    // such as those fed by a signal or a connection. Entries on other pins, gestures and snapshots
    // stay.
    timeline.erase(std::remove_if(timeline.begin(), timeline.end(),
                                  [&](const json& e) {
                                      if (!e.contains("pin") || !e["value"].is_number()) return false;
                                      const std::string pin = e["pin"].get<std::string>();
                                      const bool audio = std::any_of(pins.begin(), pins.end(), [&](const Pin& p) {
                                          return p.name == pin && !p.gui && p.type == gmpi::DATATYPE_AUDIO;
                                      });
                                      return audio && (!inputs.contains(pin) || !inputs[pin].is_number());
                                  }),
                   timeline.end());

    // Snapshots of the panel, compared as files.
    if (panelWidth > 0)
        for (int n = r.range(0, 2); n > 0; --n) {
            // Counting down from n gives distinct names, snapshot-2.png then snapshot-1.png, each
            // also listed as an output to compare.
            const std::string file = "snapshot-" + std::to_string(n) + ".png";
            timeline.push_back({{"sample", anyTime(r, plan.durationSamples)["samples"]}, {"snapshot", file}});
            plan.outputs.push_back(file);
        }

    // Stable, so entries at one sample keep their gathered order: instance timelines, then
    // parameter values, then snapshots.
    std::stable_sort(timeline.begin(), timeline.end(), [](const json& a, const json& b) {
        return a["sample"].get<int64_t>() < b["sample"].get<int64_t>();
    });
    // Empty sections are left out of the patch.
    if (!parameters.empty()) patch["parameters"] = parameters;
    if (!connections.empty()) patch["connections"] = connections;
    if (!inputs.empty()) patch["inputs"] = inputs;
    if (!timeline.empty()) patch["timeline"] = timeline;

    json outputs = json::object();
    json audio = json::array();
    for (const Pin& pin : pins)
        if (!pin.gui && pin.output && pin.type == gmpi::DATATYPE_AUDIO) audio.push_back(pin.name);
    if (!audio.empty()) {
        outputs["audio"] = {{"out.wav", audio}};
        plan.outputs.push_back("out.wav");
    }
    std::vector<const Pin*> controls;
    for (const Pin& pin : pins)
        if (!pin.gui && pin.output && isControl(pin.type)) controls.push_back(&pin);
    // Half the time, one processor control output drawn at random is tracked to a CSV or JSON
    // Lines file.
    if (!controls.empty() && r.chance(0.5)) {
        const std::string file = r.chance(0.5) ? "track.csv" : "track.jsonl";
        outputs["controls"] = {
            {file, controls[static_cast<size_t>(r.range(0, static_cast<int32_t>(controls.size()) - 1))]->name}};
        plan.outputs.push_back(file);
    }
    // The event log is always written, so every patch has at least one output to compare.
    outputs["log"] = "log.jsonl";
    plan.outputs.push_back("log.jsonl");
    patch["outputs"] = outputs;

    // Tags instances that lack a half: GUI only when the processor is absent. Processor only when
    // the GUI is absent from a module with more than one kind.
    for (const Placed& p : placed)
        plan.summary += (plan.summary.empty() ? "" : ", ") + p.name +
                        (!p.processor                                  ? " (GUI only)"
                         : !p.gui && p.target->module.kinds.size() > 1 ? " (processor only)"
                                                                       : "");
    plan.summary += "; " + json(plan.sampleRate).dump() + " Hz, blocks of " + std::to_string(plan.blockSize) + ", " +
                    std::to_string(plan.durationSamples) + " samples, " + std::to_string(timeline.size()) +
                    " timeline entries, " + std::to_string(connections.size()) + " connections";
    return plan;
}

// Writes the top-level keys in insertion order, each on its own line with a compact value. The
// timeline is the exception: one entry a line.
std::string comparePatchText(const ComparePlan& plan) {
    std::string text = "{";
    bool first = true;
    for (const auto& [key, value] : plan.patch.items()) {
        text += std::string(first ? "" : ",") + "\n  " + json(key).dump() + ": ";
        first = false;
        if (key != "timeline") {
            text += value.dump();
            continue;
        }
        text += "[";
        for (size_t i = 0; i < value.size(); ++i) text += std::string(i == 0 ? "" : ",") + "\n    " + value[i].dump();
        text += "\n  ]";
    }
    return text + "\n}\n";
}

}  // namespace kvxhost::fuzz
