// The processing sweep: every processor check that runs blocks over many block sizes and
// sample rates with random events shares one sweep, on the audio thread (AudioThread).
//
// Buffers: each audio pin gets a buffer of the largest block plus guard samples of a
// distinct bit pattern, checked after every block (writes past the block). Outputs
// whose last reported state is streaming are pre-filled with a sentinel NaN, so samples
// left unwritten show; a static output is refilled with its last sample, as a host
// holding it would. Halfway through a scenario every buffer moves (bindBuffer between
// blocks), and the old buffers must stay untouched.
//
// The audio-call watch (AudioCallWatch) is around activate, runBlock, guiMessage and the
// bindBuffer calls that move buffers between blocks: those are the audio thread's calls.
// The first bindBuffer calls, before activate, are set-up, which hosts make from any
// thread. The sweep runs on an audio thread of its own (AudioThread), where the system call
// filter is, and runBlock is timed for processor/cost.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "AudioCallWatch.h"
#include "Checks.h"
#include "EventGenerator.h"
#include "Hosts.h"
#include "IMpPlugin.h"
#include "ProcessorDriving.h"
#include "Random.h"
#include "Tally.h"

namespace kvxhost::validate {

struct Scenario {
    float sampleRate;
    int32_t blockSize;  // 0: a random size for every block
    int32_t blocks;
    bool withHost;
};

std::string blockSizeText(int32_t size);
std::string rateText(float rate);

// The scenarios of a sweep at this strictness, their rates drawn from random.
std::vector<Scenario> scenarios(int strictness, Random& random);

// Time spent in runBlock over one scenario of the sweep.
struct Cost {
    std::string scenario;
    int64_t nanoseconds = 0;
    int64_t samples = 0;
};

// What a sweep collects for the checks that report on it after processing; null: not wanted.
struct SweepFindings {
    AudioCallFindings calls;  // of the audio-call watch
    std::vector<Cost>* cost = nullptr;
};

class ScenarioRunner {
public:
    ScenarioRunner(CheckRunner& runner, Library& library, const ModuleDescription& module, Check& check,
                   Tally& problems, const SweepFindings& findings, Random& random)
        : runner_(runner), library_(library), module_(module), check_(check), problems_(problems),
          watch_(findings.calls), cost_(findings.cost), random_(random) {
        for (const PinDescription& p : module.processorPins) {
            if (p.datatype == gmpi::DATATYPE_AUDIO) {
                Audio a;
                a.pin = p;
                for (auto& b : a.buffers) b.assign(static_cast<size_t>(maxBlock + guardSamples), 0.0f);
                a.copy.assign(static_cast<size_t>(maxBlock + guardSamples), 0.0f);
                audio_.push_back(std::move(a));
            } else if (!p.output) {
                controls_.push_back(p);
            }
        }
    }

    void run(const Scenario& s, int index, int total);
    // Calls into the processor the audio-call watch saw: none means nothing was judged.
    int64_t callsWatched() const { return watch_.calls(); }

private:
    // The steps of a scenario, in order; the state they share is below.
    void prepareAudio(gmpi::IMpPlugin2& plugin);
    void activate(gmpi::IMpPlugin2& plugin, ProcessorHost& host, const std::string& scenarioText);
    int32_t blockCount(const Scenario& s);
    const gmpi::TimedEvent* makeEvents(int32_t block, int32_t count, std::vector<int32_t>& toggleAt);
    void fillBuffers(ProcessorHost& host, int32_t count, const std::vector<int32_t>& toggleAt);
    // Answers whether the instance asked to sleep.
    bool runBlock(gmpi::IMpPlugin2& plugin, ProcessorHost& host, int32_t count, const gmpi::TimedEvent* first,
                  const std::string& where);
    void checkBuffers(int32_t count, const std::string& where);
    void sendGuiMessage(gmpi::IMpPlugin2& plugin, ProcessorHost& host, const std::string& where);
    void moveBuffers(gmpi::IMpPlugin2& plugin, ProcessorHost& host, const std::string& where);
    void checkOldBuffers(const std::string& scenarioText);

    struct Audio {
        PinDescription pin;
        std::vector<float> buffers[2];
        std::vector<float> copy;
        bool streaming = false;  // inputs: the state we announced
        float constant = 0.0f;   // inputs: the value while static
        int signal = 0;
        double phase = 0.0;
        float amplitude = 1.0f;
        float held = 0.0f;  // outputs: the last sample, held while static
        bool streamingAtStart = true;
    };

    float streamingSample(Audio& a) {
        switch (a.signal) {
            case 0: return random_.between(-a.amplitude, a.amplitude);
            case 1: a.phase += 0.0123; return a.amplitude * static_cast<float>(std::sin(a.phase));
            default:
                a.phase += 0.001;
                if (a.phase > 1.0) a.phase -= 2.0;
                return a.amplitude * static_cast<float>(a.phase);
        }
    }
    float randomConstant() {
        static const float picks[] = {0.0f, 1.0f, -1.0f, 0.5f, 10.0f, 1e-20f, 100.0f};
        return random_.chance(0.5) ? picks[random_.range(0, 6)] : random_.between(-2.0f, 2.0f);
    }

    CheckRunner& runner_;
    Library& library_;
    const ModuleDescription& module_;
    Check& check_;
    Tally& problems_;
    AudioCallWatch watch_;
    std::vector<Cost>* cost_;
    Cost* scenarioCost_ = nullptr;
    Random& random_;
    std::vector<Audio> audio_;
    std::vector<PinDescription> controls_;
    BlockEvents events_;
    int set_ = 0;        // which of each audio pin's two buffers is bound
    int busyLeft_ = 0;   // blocks of events still to come before a quiet stretch
    int quietLeft_ = 0;  // blocks without events still to come
};

}  // namespace kvxhost::validate
