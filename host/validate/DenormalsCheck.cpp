#include "DenormalsCheck.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "AudioCallWatch.h"
#include "Checks.h"
#include "EventGenerator.h"
#include "FloatEnvironment.h"
#include "Hosts.h"
#include "IMpPlugin.h"
#include "ProcessorDriving.h"
#include "RefPtr.h"

namespace kvxhost::validate {

namespace {

using gmpi_sdk::RefPtr;

// A subnormal by its bits: the thread runs with denormals-are-zero, under which a
// floating-point comparison (fpclassify's) takes a subnormal for zero.
bool subnormalBits(uint32_t bits) { return (bits & 0x7F800000u) == 0 && (bits & 0x007FFFFFu) != 0; }

// A subnormal in words, made from its bits: converting it to double would flush it here.
std::string valueText(uint32_t bits) {
    const double magnitude = std::ldexp(static_cast<double>(bits & 0x007FFFFFu), -149);
    char value[32];
    std::snprintf(value, sizeof value, "%g", (bits & 0x80000000u) != 0 ? -magnitude : magnitude);
    return value;
}

// Subnormal numbers under the host's rule (FloatEnvironment.h), on one instance with its pins
// at their defaults, every call through the audio-call watch:
//   - no subnormal output reaches other modules, on an audio output or a float output, from
//     normal input (noise, then the silence where filter and reverb tails decay). Under
//     flush-to-zero arithmetic makes none, so one comes from a module that turns flushing off
//     for its own work or writes the values itself;
//   - no call leaves the control word changed (the watch's finding, a failure everywhere);
//   - what subnormal input costs, against normal input: a figure, and a note when it is
//     more than twice as much, never a failure. Under denormals-are-zero the CPU reads them as
//     zero, so a slowdown is the module's own doing (testing its samples), and costs only
//     where such input comes, which the host's rule makes rare.
// For the timing, blocks of normal input (noise) and of subnormal input (random subnormals,
// and a signal decaying into them) run in turn; the fastest of several rounds of each is what
// the processor costs with the least interference from the machine, and each round runs
// enough blocks to be well above the clock's resolution.
// A sanitizer build is another program than the one users load: its times are noted as such.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool timesAreTheModules = false;
#else
constexpr bool timesAreTheModules = true;
#endif

class DenormalRunner final : public Relay {
public:
    DenormalRunner(Library& library, const ModuleDescription& module, DenormalFindings& found, Random& random)
        : library_(library), module_(module), found_(found), random_(random),
          watch_({nullptr, nullptr, &found.floatControl}) {
        for (const PinDescription& p : module.processorPins) {
            if (p.datatype == gmpi::DATATYPE_AUDIO) (p.output ? outputs_ : inputs_).push_back(&p);
            if (p.datatype == gmpi::DATATYPE_FLOAT && p.output) floatOutputs_.push_back(&p);
        }
        // Room past the block: a processor that writes there is processing's finding, not a
        // reason to overrun the heap here.
        outputBuffers_.assign(outputs_.size(), std::vector<float>(block + guardSamples, 0.0f));
        normal_.resize(block + guardSamples);
        silence_.assign(block + guardSamples, 0.0f);
        for (float& x : normal_) x = random_.between(-1.0f, 1.0f);
        // Half random subnormals of either sign, half a decay from just above the smallest
        // normal number down through the subnormals (made by bits: the rule would flush it).
        subnormal_.resize(block + guardSamples);
        for (int32_t n = 0; n < block / 2; ++n) {
            const auto bits =
                static_cast<uint32_t>(random_.range(1, 0x7FFFFF)) | (random_.chance(0.5) ? 0x80000000u : 0);
            subnormal_[static_cast<size_t>(n)] = fromBits(bits);
        }
        double decaying = 4.0 * static_cast<double>(std::numeric_limits<float>::min());
        for (int32_t n = block / 2; n < block; ++n) {
            subnormal_[static_cast<size_t>(n)] = static_cast<float>(decaying);
            decaying *= 0.97;
        }
    }

    void run() {
        const realtime::AudioFloatScope floatRule;
        ProcessorHost& host = newHost(module_);
        host.sampleRate = 48000.0f;
        host.blockSize = block;
        host.relay = this;
        plugin_ = createProcessor(library_, module_, host, true, found_.output);
        if (!plugin_) return;
        for (size_t i = 0; i < outputs_.size(); ++i) plugin_->bindBuffer(outputs_[i]->index, outputBuffers_[i].data());
        bindInputs(normal_);
        setContext("processor/denormals: normal input, then silence");
        host.enterAudioCall("activate", 0);
        watch_.watch(
            "activate", [&] { plugin_->activate(); }, [] { return std::string("(processor/denormals)"); });
        BlockEvents events;
        events.add(0, gmpi::EVENT_STARTUP, -1, nullptr, 0, false);
        for (const PinDescription* p : inputs_) events.add(0, gmpi::EVENT_STREAMING_START, p->index, nullptr, 0, false);
        host.enterAudioCall("runBlock", block);
        for (block_ = 0; block_ < normalBlocks + silentBlocks; ++block_) {
            if (block_ == normalBlocks) bindInputs(silence_);
            runBlock(block_ == 0 ? events.link() : nullptr, "of normal input, then silence");
            findSubnormalOutput();
        }
        judgeOutput();
        if (inputs_.empty())
            found_.output.note("no audio input to give subnormals to: the timing with subnormal input is not made");
        else
            timeSubnormalInput();
        host.leaveAudioCall();
        host.relay = nullptr;
        const int32_t left = plugin_.detach()->release();
        host.instanceReleased();
        if (left != 0)
            found_.output.fail("the last release of the processor answered " + std::to_string(left) + " (expected 0)");
        host.findings.take();
    }

    // [audio thread] A value the processor sent on an output pin.
    void relayValue(int32_t pin, int32_t size, const void* data) override {
        if (size != 4 || data == nullptr || block_ < 0) return;
        const auto output = std::find_if(floatOutputs_.begin(), floatOutputs_.end(),
                                         [pin](const PinDescription* p) { return p->index == pin; });
        if (output == floatOutputs_.end()) return;
        uint32_t bits = 0;
        std::memcpy(&bits, data, 4);
        if (!subnormalBits(bits)) return;
        if (subnormalSamples_++ == 0)
            firstSubnormal_ =
                valueText(bits) + ", on float output " + pinText(**output) + " in block " + std::to_string(block_ + 1);
        sentInBlock_ = true;
    }
    void relayMessage(int32_t, int32_t, const void*) override {}

private:
    static constexpr int32_t block = 512;
    static constexpr int normalBlocks = 32;
    static constexpr int silentBlocks = 160;  // long enough for a slow decay to reach the subnormals
    static constexpr int rounds = 9;
    static constexpr int64_t enoughNanoseconds = 4'000'000;
    static constexpr int maxBlocks = 16384;
    // A difference below this is lost in the noise of a shared machine, and costs nothing
    // anyone hears.
    static constexpr double noticeableNanoseconds = 2.0;

    void bindInputs(std::vector<float>& samples) {
        for (const PinDescription* p : inputs_) plugin_->bindBuffer(p->index, samples.data());
    }

    void runBlock(const gmpi::TimedEvent* first, const char* what) {
        watch_.watch(
            "runBlock", [&] { plugin_->runBlock(block, first); },
            [&] {
                return "in a block of " + std::to_string(block) + " samples at 48000 Hz " + what +
                       " (processor/denormals)";
            });
    }

    void findSubnormalOutput() {
        bool inBlock = std::exchange(sentInBlock_, false);
        for (size_t i = 0; i < outputs_.size(); ++i) {
            for (int32_t n = 0; n < block; ++n) {
                const float x = outputBuffers_[i][static_cast<size_t>(n)];
                if (!subnormalBits(bitsOf(x))) continue;
                inBlock = true;
                if (subnormalSamples_++ > 0) continue;
                firstSubnormal_ = valueText(bitsOf(x)) + ", on audio output " + pinText(*outputs_[i]) + " at sample " +
                                  std::to_string(n) + " of block " + std::to_string(block_ + 1);
            }
        }
        if (inBlock) ++subnormalBlocks_;
    }

    void judgeOutput() {
        if (outputs_.empty() && floatOutputs_.empty()) {
            found_.output.note("no audio or float output for a subnormal to reach other modules by: not judged");
            return;
        }
        if (subnormalSamples_ == 0) return;
        found_.output.fail(
            "runBlock wrote " + std::to_string(subnormalSamples_) + " subnormal value(s) in " +
            std::to_string(subnormalBlocks_) + " of " + std::to_string(normalBlocks + silentBlocks) + " blocks of " +
            std::to_string(block) + " samples at 48000 Hz, the first, " + firstSubnormal_ + ", with " +
            (inputs_.empty()
                 ? std::string("the pins at their defaults")
                 : "noise of up to 1 on the inputs, then silence from block " + std::to_string(normalBlocks + 1)) +
            " (expected none: under flush-to-zero and denormals-are-zero, which hosts set on their audio threads, "
            "arithmetic makes none, so these come from turning flushing off for the module's own work or from "
            "writing them; every module they reach that runs without flushing pays for each)");
    }

    int64_t time(std::vector<float>& samples, int blocks) {
        bindInputs(samples);
        const auto started = std::chrono::steady_clock::now();
        for (int b = 0; b < blocks; ++b) runBlock(nullptr, "of normal or subnormal input, timed");
        return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - started).count();
    }

    void timeSubnormalInput() {
        setContext("processor/denormals: timing blocks of normal and subnormal input");
        block_ = -1;          // values sent while timing are not findings: the input is not normal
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
        found_.output.figure("ns per sample, normal input", normalPerSample);
        found_.output.figure("ns per sample, subnormal input", subnormalPerSample);
        found_.output.figure("subnormal to normal time", ratio);
        if (ratio > 2.0 && subnormalPerSample - normalPerSample >= noticeableNanoseconds) {
            char text[400];
            std::snprintf(text, sizeof text,
                          "runBlock took %.3g times as long with subnormal input as with normal input (%.4g against "
                          "%.4g ns per sample, the fastest of %d rounds of %d blocks of %d samples at 48000 Hz, under "
                          "flush-to-zero and denormals-are-zero); a figure, not a fault: with the host's rule the CPU "
                          "reads them as zero, so the module's own code treats them apart",
                          ratio, subnormalPerSample, normalPerSample, rounds, blocks, block);
            found_.output.note(timesAreTheModules ? std::string(text)
                                                  : std::string(text) +
                                                        "; in a sanitizer build, whose instrumentation sets the "
                                                        "times as much as the module does");
        }
    }

    Library& library_;
    const ModuleDescription& module_;
    DenormalFindings& found_;
    Random& random_;
    AudioCallWatch watch_;
    std::vector<const PinDescription*> inputs_, outputs_, floatOutputs_;
    std::vector<std::vector<float>> outputBuffers_;
    std::vector<float> normal_, silence_, subnormal_;
    RefPtr<gmpi::IMpPlugin2> plugin_;
    int block_ = -1;  // of normal input then silence, while they run
    bool sentInBlock_ = false;
    int64_t subnormalSamples_ = 0;
    int subnormalBlocks_ = 0;
    std::string firstSubnormal_;
};

}  // namespace

void checkDenormals(Library& library, const ModuleDescription& module, DenormalFindings& found, Random& random) {
    DenormalRunner(library, module, found, random).run();
}

}  // namespace kvxhost::validate
