#include "DenormalsCheck.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <limits>
#include <string>
#include <vector>

#include "Checks.h"
#include "EventGenerator.h"
#include "Hosts.h"
#include "IMpPlugin.h"
#include "ProcessorDriving.h"
#include "RefPtr.h"

namespace kvxhost::validate {

namespace {

using gmpi_sdk::RefPtr;

// Subnormal numbers, on one instance with its pins at their defaults: no subnormal
// output from normal input (noise, then the silence where filter and reverb tails decay),
// and no great slowdown with subnormal input. For the timing, blocks of normal input
// (noise) and of subnormal input (random subnormals, and a signal decaying into them)
// run in turn; the fastest of several rounds of each is what the processor costs with
// the least interference from the machine, and each round runs enough blocks to be well
// above the clock's resolution.
// A sanitizer build is another program than the one users load: an instrumented loop
// slowed by subnormals says nothing of the library built for them.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool timesAreTheModules = false;
#else
constexpr bool timesAreTheModules = true;
#endif

class DenormalRunner {
public:
    DenormalRunner(Library& library, const ModuleDescription& module, Check& found, Random& random)
        : library_(library), module_(module), found_(found), random_(random) {
        for (const PinDescription& p : module.processorPins)
            if (p.datatype == gmpi::DATATYPE_AUDIO) (p.output ? outputs_ : inputs_).push_back(&p);
        // Room past the block: a processor that writes there is processing's finding, not a
        // reason to overrun the heap here.
        outputBuffers_.assign(outputs_.size(), std::vector<float>(block + guardSamples, 0.0f));
        normal_.resize(block + guardSamples);
        silence_.assign(block + guardSamples, 0.0f);
        for (float& x : normal_) x = random_.between(-1.0f, 1.0f);
        // Half random subnormals of either sign, half a decay from just above the smallest
        // normal number down through the subnormals.
        subnormal_.resize(block + guardSamples);
        for (int32_t n = 0; n < block / 2; ++n) {
            const auto bits =
                static_cast<uint32_t>(random_.range(1, 0x7FFFFF)) | (random_.chance(0.5) ? 0x80000000u : 0);
            subnormal_[static_cast<size_t>(n)] = fromBits(bits);
        }
        float decaying = 4.0f * std::numeric_limits<float>::min();
        for (int32_t n = block / 2; n < block; ++n) {
            subnormal_[static_cast<size_t>(n)] = decaying;
            decaying *= 0.97f;
        }
    }

    void run() {
        ProcessorHost& host = newHost(module_);
        host.sampleRate = 48000.0f;
        host.blockSize = block;
        plugin_ = createProcessor(library_, module_, host, true, found_);
        if (!plugin_) return;
        for (size_t i = 0; i < outputs_.size(); ++i) plugin_->bindBuffer(outputs_[i]->index, outputBuffers_[i].data());
        bindInputs(normal_);
        setContext("processor/denormals: normal input, then silence");
        host.enterAudioCall("activate", 0);
        plugin_->activate();
        BlockEvents events;
        events.add(0, gmpi::EVENT_STARTUP, -1, nullptr, 0, false);
        for (const PinDescription* p : inputs_) events.add(0, gmpi::EVENT_STREAMING_START, p->index, nullptr, 0, false);
        host.enterAudioCall("runBlock", block);
        for (int b = 0; b < normalBlocks + silentBlocks; ++b) {
            if (b == normalBlocks) bindInputs(silence_);
            plugin_->runBlock(block, b == 0 ? events.link() : nullptr);
            findSubnormalOutput(b);
        }
        if (subnormalSamples_ > 0)
            found_.fail("runBlock wrote " + std::to_string(subnormalSamples_) + " subnormal sample(s) in " +
                        std::to_string(subnormalBlocks_) + " of " + std::to_string(normalBlocks + silentBlocks) +
                        " blocks of " + std::to_string(block) + " samples at 48000 Hz, the first, " + firstSubnormal_ +
                        " (expected them flushed to zero, e.g. in filter state: every module they reach slows "
                        "down), with " +
                        (inputs_.empty() ? std::string("the pins at their defaults")
                                         : "noise of up to 1 on the inputs, then silence from block " +
                                               std::to_string(normalBlocks + 1)));
        if (inputs_.empty())
            found_.note("no audio input to give subnormals to: the timing with subnormal input is not made");
        else
            timeSubnormalInput();
        host.leaveAudioCall();
        const int32_t left = plugin_.detach()->release();
        host.instanceReleased();
        if (left != 0)
            found_.fail("the last release of the processor answered " + std::to_string(left) + " (expected 0)");
        host.findings.take();
    }

private:
    static constexpr int32_t block = 512;
    static constexpr int normalBlocks = 32;
    static constexpr int silentBlocks = 160;  // long enough for a slow decay to reach the subnormals
    static constexpr int rounds = 9;
    static constexpr int64_t enoughNanoseconds = 4'000'000;
    static constexpr int maxBlocks = 16384;
    // A difference below this is lost in the noise of a shared machine, and costs nothing
    // anyone hears: a module that cheap is never failed for it.
    static constexpr double noticeableNanoseconds = 2.0;

    void bindInputs(std::vector<float>& samples) {
        for (const PinDescription* p : inputs_) plugin_->bindBuffer(p->index, samples.data());
    }

    void findSubnormalOutput(int b) {
        bool inBlock = false;
        for (size_t i = 0; i < outputs_.size(); ++i) {
            for (int32_t n = 0; n < block; ++n) {
                const float x = outputBuffers_[i][static_cast<size_t>(n)];
                if (std::fpclassify(x) != FP_SUBNORMAL) continue;
                inBlock = true;
                if (subnormalSamples_++ > 0) continue;
                char value[32];
                std::snprintf(value, sizeof value, "%g", static_cast<double>(x));
                firstSubnormal_ = std::string(value) + ", on audio output " + pinText(*outputs_[i]) + " at sample " +
                                  std::to_string(n) + " of block " + std::to_string(b + 1);
            }
        }
        if (inBlock) ++subnormalBlocks_;
    }

    int64_t time(std::vector<float>& samples, int blocks) {
        bindInputs(samples);
        const auto started = std::chrono::steady_clock::now();
        for (int b = 0; b < blocks; ++b) plugin_->runBlock(block, nullptr);
        return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - started).count();
    }

    void timeSubnormalInput() {
        setContext("processor/denormals: timing blocks of normal and subnormal input");
        time(subnormal_, 8);  // warm: caches, branch predictors, and whatever the processor sets up late
        int blocks = 1;
        while (blocks < maxBlocks && time(normal_, blocks) < enoughNanoseconds) blocks *= 2;
        int64_t fastestNormal = INT64_MAX, fastestSubnormal = INT64_MAX;
        for (int r = 0; r < rounds; ++r) {
            // In turn, each first every other round: a machine slower for a moment hits both.
            if (r % 2 == 0) fastestNormal = std::min(fastestNormal, time(normal_, blocks));
            fastestSubnormal = std::min(fastestSubnormal, time(subnormal_, blocks));
            if (r % 2 == 1) fastestNormal = std::min(fastestNormal, time(normal_, blocks));
        }
        const double samples = static_cast<double>(blocks) * block;
        const double normalPerSample = static_cast<double>(fastestNormal) / samples;
        const double subnormalPerSample = static_cast<double>(fastestSubnormal) / samples;
        const double ratio = subnormalPerSample / std::max(normalPerSample, 1e-3);
        found_.figure("ns per sample, normal input", normalPerSample);
        found_.figure("ns per sample, subnormal input", subnormalPerSample);
        found_.figure("subnormal to normal time", ratio);
        if (ratio > 2.0 && subnormalPerSample - normalPerSample >= noticeableNanoseconds) {
            char text[320];
            std::snprintf(text, sizeof text,
                          "runBlock took %.3g times as long with subnormal input as with normal input (%.4g against "
                          "%.4g ns per sample, the fastest of %d rounds of %d blocks of %d samples at 48000 Hz; "
                          "expected at most twice as long: flush subnormals to zero, e.g. in filter state)",
                          ratio, subnormalPerSample, normalPerSample, rounds, blocks, block);
            if (timesAreTheModules)
                found_.fail(text);
            else
                found_.note(std::string(text) +
                            "; not judged in a sanitizer build, whose instrumentation sets the times as much as the "
                            "module does");
        }
    }

    Library& library_;
    const ModuleDescription& module_;
    Check& found_;
    Random& random_;
    std::vector<const PinDescription*> inputs_, outputs_;
    std::vector<std::vector<float>> outputBuffers_;
    std::vector<float> normal_, silence_, subnormal_;
    RefPtr<gmpi::IMpPlugin2> plugin_;
    int64_t subnormalSamples_ = 0;
    int subnormalBlocks_ = 0;
    std::string firstSubnormal_;
};

}  // namespace

void checkDenormals(Library& library, const ModuleDescription& module, Check& found, Random& random) {
    DenormalRunner(library, module, found, random).run();
}

}  // namespace kvxhost::validate
