// Checks of a module's processor (kind 0): creation and release, interfaces, pins,
// processing over many block sizes and sample rates with random events, and the
// real-time rules of the audio thread's calls.
//
// The processing sweep those checks share is ScenarioRunner's; processor/cost and
// processor/denormals, which time the processor, have a file each.
#include <algorithm>
#include <map>
#include <memory>

#include "AudioThread.h"
#include "Checks.h"
#include "CostCheck.h"
#include "DenormalsCheck.h"
#include "EventGenerator.h"
#include "FloatEnvironment.h"
#include "Hosts.h"
#include "IMpPlugin.h"
#include "InterfaceIds.h"
#include "ProcessorDriving.h"
#include "Random.h"
#include "RealTimeGuard.h"
#include "RefPtr.h"
#include "ScenarioRunner.h"
#include "Tally.h"

namespace kvxhost::validate {

namespace {

using gmpi_sdk::RefPtr;

// A host need not bind every audio pin: a processor run with buffers missing (never
// bound, or rebound to null) must neither crash nor write anywhere but into the buffers
// it holds now, and there only within the block. Each way runs blocks of random sizes
// with random events (values, MIDI, streaming changes); the first crash ends the child,
// which reports it with the way and block it happened in.
class BindingRunner {
public:
    // Sorts the pins: audio pins of both directions get a buffer each, in the same order as
    // audio_; non-audio inputs get random values; non-audio outputs are not used.
    BindingRunner(CheckRunner& runner, Library& library, const ModuleDescription& module, Check& check, Random& random)
        : runner_(runner), library_(library), module_(module), check_(check), random_(random) {
        for (const PinDescription& p : module.processorPins) {
            if (p.datatype == gmpi::DATATYPE_AUDIO)
                audio_.push_back(p);
            else if (!p.output)
                controls_.push_back(p);
        }
        buffers_.resize(audio_.size());
    }

    // Binds the buffers `bound` says, runs blocks, then (when `rebind` names an audio pin)
    // rebinds that pin to null and runs more.
    void run(const std::string& way, const std::vector<bool>& bound, int rebind) {
        // Each way gets a new host and instance, so nothing bound in one way carries over to the
        // next.
        ProcessorHost& host = newHost(module_);
        host.sampleRate = 48000.0f;
        RefPtr<gmpi::IMpPlugin2> plugin = createProcessor(library_, module_, host, true, check_);
        if (!plugin) return;
        // A buffer not bound, or no longer, keeps its mark; a bound one its guard samples.
        for (size_t i = 0; i < audio_.size(); ++i) {
            // Every buffer is filled whole with the moved mark. A buffer never bound keeps that
            // mark, and runBlock refreshes the block and guard span of bound buffers before each
            // block.
            buffers_[i].assign(static_cast<size_t>(maxBlock + guardSamples), fromBits(movedBits));
            if (bound[i]) plugin->bindBuffer(audio_[i].index, buffers_[i].data());
        }
        std::vector<bool> holding = bound;
        runner_.at("processor/binding: " + way + ", activate");
        host.enterAudioCall("activate", 0);
        plugin->activate();
        host.leaveAudioCall();
        // With a rebind there are 12 blocks, and the pin is unbound before block 6, so six blocks
        // run with it bound and six without. Otherwise there are 8 blocks.
        const int blocks = rebind >= 0 ? 12 : 8;
        for (int b = 0; b < blocks; ++b) {
            if (rebind >= 0 && b == blocks / 2) {
                const auto pin = static_cast<size_t>(rebind);
                plugin->bindBuffer(audio_[pin].index, nullptr);
                // The old buffer is refilled with the moved mark after unbinding, so any later
                // write anywhere in it shows the processor still writes through the old pointer.
                std::fill(buffers_[pin].begin(), buffers_[pin].end(), fromBits(movedBits));
                holding[pin] = false;
            }
            // About three blocks in ten are short (range 1 to 8); the rest use range 9 to 512.
            // Short blocks test edges close to the guard span.
            const int32_t count = random_.chance(0.3) ? random_.range(1, 8) : random_.range(9, 512);
            runBlock(*plugin, host, way, b, count, holding);
        }
        releaseProcessor(plugin, host, check_);
        // The host's findings are taken and dropped. This check judges only writes outside the
        // buffers held now.
        host.findings.take();
    }

private:
    void runBlock(gmpi::IMpPlugin2& plugin, ProcessorHost& host, const std::string& way, int block, int32_t count,
                  const std::vector<bool>& holding) {
        // Only buffers held now are refreshed: inputs get random samples, outputs get the
        // unwritten mark, and the guardSamples after the block get the guard mark.
        for (size_t i = 0; i < audio_.size(); ++i) {
            if (!holding[i]) continue;
            float* buffer = buffers_[i].data();
            for (int32_t n = 0; n < count; ++n)
                buffer[n] = audio_[i].output ? fromBits(unwrittenBits) : random_.between(-1.0f, 1.0f);
            std::fill(buffer + count, buffer + count + guardSamples, fromBits(guardBits));
        }
        events_.clear();
        // The startup event goes only into the first block of each run.
        if (block == 0) events_.add(0, gmpi::EVENT_STARTUP, -1, nullptr, 0, false);
        for (const PinDescription& p : controls_)
            if (random_.chance(0.5)) addRandomValue(events_, random_, p, random_.range(0, count - 1), 2);
        for (const PinDescription& p : audio_)
            if (!p.output && random_.chance(0.3))
                events_.add(random_.range(0, count - 1),
                            random_.chance(0.5) ? gmpi::EVENT_STREAMING_START : gmpi::EVENT_STREAMING_STOP, p.index,
                            nullptr, 0, false);
        const std::string where = way + ", block " + std::to_string(block) + " of " + std::to_string(count);
        runner_.at("processor/binding: " + where);
        // The context is set before the call, so a crash inside runBlock can be reported with its
        // way and block.
        setContext("runBlock in %s", where.c_str());
        host.enterAudioCall("runBlock", count);
        plugin.runBlock(count, events_.link());
        host.leaveAudioCall();
        for (size_t i = 0; i < audio_.size(); ++i) {
            const std::vector<float>& buffer = buffers_[i];
            // For a held buffer, only the guard span after the block is checked, against the guard
            // mark. A released or never-bound buffer is checked in full against the moved mark.
            // With count 100 and held, samples 100 up to 100 + guardSamples are checked.
            const uint32_t untouched = holding[i] ? guardBits : movedBits;
            const size_t from = holding[i] ? static_cast<size_t>(count) : 0;
            const size_t to = holding[i] ? static_cast<size_t>(count + guardSamples) : buffer.size();
            for (size_t n = from; n < to; ++n) {
                if (bitsOf(buffer[n]) == untouched) continue;
                problems_.note("binding/" + way + "/" + std::to_string(audio_[i].index),
                               "runBlock wrote into audio " + pinText(audio_[i]) + "'s " +
                                   (holding[i] ? "buffer past the end of the block"
                                               : "old buffer after it was rebound to null") +
                                   ", at sample " + std::to_string(n) +
                                   " (expected writes only into the buffers bound now, " + "within the block), " +
                                   where);
                // Only the first bad sample of each buffer is noted per block. The tally key names
                // the way and the pin.
                break;
            }
        }
    }

public:
    // Public so that processor/binding can flush it once, after every way has run.
    Tally problems_;

private:
    CheckRunner& runner_;
    Library& library_;
    const ModuleDescription& module_;
    Check& check_;
    Random& random_;
    std::vector<PinDescription> audio_;
    std::vector<PinDescription> controls_;
    std::vector<std::vector<float>> buffers_;
    BlockEvents events_;
};

}  // namespace

void runProcessorChecks(CheckRunner& runner, Library& library, const ModuleDescription& module) {
    const int strictness = runner.strictness();
    // Each family of checks seeds its own Random from the run's seed with a different constant, so
    // its stream can be repeated and is kept apart from the others.
    Random random(runner.seed() ^ 0x50524f43ull);

    runner.run("processor/lifecycle", [&](Check& check) {
        // Runs 3 rounds at strictness 1 or below, 10 at 2, and 50 above. Even rounds create the
        // processor with its host, odd rounds without.
        const int rounds = strictness <= 1 ? 3 : strictness == 2 ? 10 : 50;
        for (int i = 0; i < rounds; ++i) {
            ProcessorHost& host = newHost(module);
            RefPtr<gmpi::IMpPlugin2> plugin = createProcessor(library, module, host, i % 2 == 0, check);
            if (!plugin) return;
            releaseProcessor(plugin, host, check);
        }
        // Several alive at once, released in another order than made.
        std::vector<std::pair<RefPtr<gmpi::IMpPlugin2>, ProcessorHost*>> alive;
        // Four processors with hosts are made, and creation alternates the other way from the
        // rounds above. They are released in the order 1, 3, 0, 2; each index is checked against
        // alive.size() because failed creations leave fewer.
        for (int i = 0; i < 4; ++i) {
            ProcessorHost& host = newHost(module);
            if (auto p = createProcessor(library, module, host, i % 2 == 1, check))
                alive.push_back({std::move(p), &host});
        }
        for (size_t k : {size_t{1}, size_t{3}, size_t{0}, size_t{2}})
            if (k < alive.size()) releaseProcessor(alive[k].first, *alive[k].second, check);
    });

    runner.run("processor/interfaces", [&](Check& check) {
        ProcessorHost& host = newHost(module);
        RefPtr<gmpi::IMpPlugin2> plugin = createProcessor(library, module, host, true, check);
        if (!plugin) return;
        // IMpPlugin2 is required; IMpPlugin and legacy initialization are optional; the GUI and
        // factory interfaces must be refused.
        checkInterfaces(check, plugin.get(), {{gmpi::MP_IID_PLUGIN2, "IMpPlugin2"}},
                        {{gmpi::MP_IID_PLUGIN, "IMpPlugin"},
                         {gmpi::MP_IID_LEGACY_INITIALIZATION, "IMpLegacyInitialization"}},
                        {{gmpi::MP_IID_USER_INTERFACE2B, "IMpUserInterface2B"},
                         {gmpi::MP_IID_USER_INTERFACE, "IMpUserInterface"},
                         {gmpi::MP_IID_FACTORY2, "IMpFactory2"}});
        releaseProcessor(plugin, host, check);
    });

    runner.run("processor/pins", [&](Check& check) {
        ProcessorHost& host = newHost(module);
        RefPtr<gmpi::IMpPlugin2> plugin = createProcessor(library, module, host, true, check);
        if (!plugin) return;
        std::vector<float> buffer(static_cast<size_t>(maxBlock + guardSamples), 0.0f);
        int32_t highest = -1;
        std::map<int32_t, const PinDescription*> described;
        for (const PinDescription& p : module.processorPins) {
            described[p.index] = &p;
            highest = std::max(highest, p.index);
            if (p.datatype != gmpi::DATATYPE_AUDIO) continue;
            const int32_t r = plugin->bindBuffer(p.index, buffer.data());
            if (r != gmpi::RESULT_OK)
                check.fail("bindBuffer refused audio " + pinText(p) + ", which the description lists (at " + p.field +
                           ".index), with " + resultName(r) + " (expected RESULT_OK)");
        }
        // The probes are negative and extreme indices, indices just past the highest described
        // one, and every gap below it. For pins 0, 1 and 4, indices 2 and 3 are added.
        std::vector<int32_t> probes{-1, INT32_MIN, highest + 1, highest + 2, highest + 1000, INT32_MAX};
        for (int32_t i = 0; i < highest; ++i)
            if (described.count(i) == 0) probes.push_back(i);
        for (int32_t index : probes) {
            // Described pins are skipped, including described non-audio pins and probes that
            // overlap a described index.
            if (described.count(index) != 0) continue;
            const int32_t r = plugin->bindBuffer(index, buffer.data());
            // Only acceptance is a finding. Any refusing answer passes, even though the message
            // names RESULT_FAIL.
            if (r == gmpi::RESULT_OK)
                check.fail("bindBuffer accepted pin " + std::to_string(index) +
                           ", which the description does not list (expected RESULT_FAIL)");
        }
        releaseProcessor(plugin, host, check);
    });

    // One sweep on the audio thread feeds processing and the checks that report on it after.
    Tally realTime, syscallFindings, floatControl;
    std::vector<Cost> cost;
    bool swept = false;
    int64_t callsWatched = 0;
    std::string syscallsOff;
    const auto runScenarios = [&](Check& check) {
        Tally problems;
        Random scenarioRandom(runner.seed() ^ 0x5343454eull);
        ScenarioRunner scenarioRunner(runner, library, module, check, problems,
                                      {{&realTime, &syscallFindings, &floatControl}, &cost}, scenarioRandom);
        const std::vector<Scenario> list = scenarios(strictness, scenarioRandom);
        // AudioThread::run returns a text; processor/syscalls skips when it is not empty and gives
        // that text as the reason.
        syscallsOff = AudioThread::run([&] {
            for (size_t i = 0; i < list.size(); ++i)
                scenarioRunner.run(list[i], static_cast<int>(i), static_cast<int>(list.size()));
        });
        problems.flush(check, "over every block of every scenario");
        callsWatched = scenarioRunner.callsWatched();
        swept = true;
    };
    const char* const noCalls = "no call into the processor ran: it could not be created (see processor/processing)";
    // A check after processing that finds it skipped sweeps for itself, keeping only its own findings.
    const auto sweepIfSkipped = [&] {
        if (swept) return;
        Check ignored;
        runScenarios(ignored);
    };

    runner.run("processor/processing", [&](Check& check) { runScenarios(check); });

    // A Windows library run through a bridge does its work in the bridge's process under
    // wine, where this process's watch sees none of its calls: only the hand-off would be
    // judged, which says nothing of the library.
    const char* const bridgedWhy =
        "the library runs in a bridge process under wine, whose calls this process cannot watch";
    runner.run("processor/realtime", [&](Check& check) {
        if (library.bridged()) {
            check.skip(bridgedWhy);
            return;
        }
        if (!realtime::available()) {
            check.skip("the real-time watch is compiled out of sanitizer builds (their allocator replaces it)");
            return;
        }
        sweepIfSkipped();
        // callsWatched is 0 when no call ran, and an empty tally would then say nothing about the
        // processor.
        if (callsWatched == 0) return check.judgedNothing(noCalls);
        realTime.flush(check, "over every call of every scenario");
    });

    runner.run("processor/syscalls", [&](Check& check) {
        if (library.bridged()) {
            check.skip(bridgedWhy);
            return;
        }
        sweepIfSkipped();
        if (!syscallsOff.empty()) {
            check.skip("off: " + syscallsOff);
            return;
        }
        if (callsWatched == 0) return check.judgedNothing(noCalls);
        syscallFindings.flush(check, "over every call of every scenario");
    });

    runner.run("processor/cost", [&](Check& check) {
        sweepIfSkipped();
        reportCost(check, cost, runner.budgetNsPerSample());
    });

    runner.run("processor/denormals", [&](Check& check) {
        DenormalFindings found;
        Random denormalRandom(runner.seed() ^ 0x44454e4full);
        checkDenormals(library, module, found, denormalRandom);
        // A control word left changed fails everywhere: every module after it runs otherwise.
        floatControl.flush(check, "over every call of every scenario of processor/processing");
        found.floatControl.flush(check, "over every call of this check");
        for (const Figure& f : found.output.figures()) check.figure(f.name, f.value);
        if (!found.output.notes().empty()) check.note(found.output.notes());
        if (!found.output.failed()) return;
        // Below the default strictness subnormal output is a finding to read, not a failure.
        if (strictness >= 2)
            check.fail(found.output.message());
        else
            check.note(found.output.message() + "\n(a failure at strictness 2 and above)");
    });

    runner.run("processor/host-references", [&](Check& check) {
        const realtime::AudioFloatScope floatRule;
        // Both ways of attaching a host, createWithHost and createBare then attachHost, are run.
        // After release, the references kept to each host are checked.
        for (bool withHost : {true, false}) {
            ProcessorHost& host = newHost(module);
            host.sampleRate = 48000.0f;
            RefPtr<gmpi::IMpPlugin2> plugin = createProcessor(library, module, host, withHost, check);
            if (!plugin) return;
            std::vector<std::vector<float>> buffers;
            for (const PinDescription& p : module.processorPins) {
                if (p.datatype != gmpi::DATATYPE_AUDIO) continue;
                buffers.emplace_back(static_cast<size_t>(64 + guardSamples), 0.0f);
                plugin->bindBuffer(p.index, buffers.back().data());
            }
            host.enterAudioCall("activate", 0);
            plugin->activate();
            BlockEvents events;
            events.add(0, gmpi::EVENT_STARTUP, -1, nullptr, 0, false);
            host.enterAudioCall("runBlock", 64);
            plugin->runBlock(64, events.link());
            // After the first block, which carries startup, three more blocks run with no event
            // list.
            for (int i = 0; i < 3; ++i) plugin->runBlock(64, nullptr);
            host.leaveAudioCall();
            releaseProcessor(plugin, host, check);
            checkHostReferences(host, check, withHost ? "createWithHost" : "createBare and attachHost");
            // Host findings are dropped: this check judges only the references kept to the host.
            host.findings.take();
        }
    });

    runner.run("processor/binding", [&](Check& check) {
        const realtime::AudioFloatScope floatRule;
        Random bindingRandom(runner.seed() ^ 0x42494e44ull);
        BindingRunner binding(runner, library, module, check, bindingRandom);
        std::vector<const PinDescription*> audio;
        std::vector<bool> inputs, outputs;
        for (const PinDescription& p : module.processorPins) {
            if (p.datatype != gmpi::DATATYPE_AUDIO) continue;
            audio.push_back(&p);
            inputs.push_back(!p.output);
            outputs.push_back(p.output);
        }
        if (audio.empty()) {
            check.skip("the module has no audio pins");
            return;
        }
        // The ways are: no buffer bound, only inputs bound, only outputs bound, then one run per
        // audio pin with every buffer bound and that pin unbound halfway.
        binding.run("no buffer bound", std::vector<bool>(audio.size(), false), -1);
        binding.run("only the inputs bound", inputs, -1);
        binding.run("only the outputs bound", outputs, -1);
        for (size_t i = 0; i < audio.size(); ++i)
            binding.run("audio " + pinText(*audio[i]) + " rebound to null halfway",
                        std::vector<bool>(audio.size(), true), static_cast<int>(i));
        // The findings of every way are reported together, once.
        binding.problems_.flush(check, "over every block");
    });
}

}  // namespace kvxhost::validate
