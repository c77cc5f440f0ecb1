/*
 * Checks an audio driver's configuration before use and waits for an unfinished callback, telling
 * how long it has waited. checkConfig throws AudioDriverError at its first finding: a nameless
 * client, an empty or repeated port name, or a rate, period or MIDI capacity out of range.
 * waitUntilDone polls its predicate every millisecond and returns only once it holds.
 */
#include "AudioDriver.h"

#include <chrono>
#include <cstdio>
#include <set>
#include <thread>

namespace kvxhost::live::audio {

namespace {

// Beyond these a configuration is a mistake, not a wish: no server runs at a higher rate
// or a longer period, and a longer MIDI list per period is memory for nothing.
constexpr int32_t maxSampleRate = 768000;
constexpr int32_t maxPeriodFrames = 8192;
constexpr int32_t maxMidiEventCapacity = 1 << 16;

}  // namespace

void checkConfig(const AudioDriverConfig& config) {
    if (config.clientName.empty()) throw AudioDriverError("the audio client needs a name");
    // One set across all three port lists, so an audio output and a MIDI input with the same name
    // also clash.
    std::set<std::string> names;
    const auto check = [&](const std::vector<std::string>& ports, const char* kind) {
        for (size_t i = 0; i < ports.size(); ++i) {
            if (ports[i].empty())
                throw AudioDriverError(std::string(kind) + " port " + std::to_string(i + 1) + " has no name");
            if (!names.insert(ports[i]).second)
                throw AudioDriverError("two ports are named \"" + ports[i] + "\"; each port needs a name of its own");
        }
    };
    check(config.audioInputs, "audio input");
    check(config.audioOutputs, "audio output");
    check(config.midiInputs, "MIDI input");
    // Zero and negative values are refused as well: 0 Hz or 800000 Hz fails, 48000 passes.
    if (config.sampleRate <= 0 || config.sampleRate > maxSampleRate)
        throw AudioDriverError("sample rate " + std::to_string(config.sampleRate) + " Hz is out of range (1 to " +
                               std::to_string(maxSampleRate) + ")");
    if (config.periodFrames <= 0 || config.periodFrames > maxPeriodFrames)
        throw AudioDriverError("period of " + std::to_string(config.periodFrames) + " frames is out of range (1 to " +
                               std::to_string(maxPeriodFrames) + ")");
    // A capacity of 0 is accepted, unlike a zero rate or period.
    if (config.midiEventCapacity < 0 || config.midiEventCapacity > maxMidiEventCapacity)
        throw AudioDriverError("room for " + std::to_string(config.midiEventCapacity) +
                               " MIDI messages a period is out of range (0 to " + std::to_string(maxMidiEventCapacity) +
                               ")");
}

void waitUntilDone(const std::function<bool()>& done, const std::string& what,
                   const std::function<void(const std::string&)>& say) noexcept {
    using Clock = std::chrono::steady_clock;
    const auto started = Clock::now();
    // The first message comes after 2 s, then every 5 s: at about 2, 7, 12 s of waiting.
    auto nextWord = started + std::chrono::seconds(2);
    while (!done()) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        const auto now = Clock::now();
        if (now < nextWord) continue;
        nextWord = now + std::chrono::seconds(5);
        const auto waited = std::chrono::duration_cast<std::chrono::seconds>(now - started).count();
        const std::string message = "still waiting after " + std::to_string(waited) + " s for " + what +
                                    " (a period has not come back from the callback)";
        try {
            if (say) {
                say(message);
                // Skips the standard-error line, so each message goes out once.
                continue;
            }
        } catch (...) {
            // Whatever the listener could not take, the standard error stream still can.
        }
        // Reached when no listener was given or the listener threw, so the wait is still reported.
        std::fprintf(stderr, "%s\n", message.c_str());
    }
}

}  // namespace kvxhost::live::audio
