// Checks of a module's processor (kind 0): creation and release, interfaces, pins,
// processing over many block sizes and sample rates with random events, and the
// real-time rules of the audio thread's calls.
//
// Buffers: each audio pin gets a buffer of the largest block plus guard samples of a
// distinct bit pattern, checked after every block (writes past the block). Outputs
// whose last reported state is streaming are pre-filled with a sentinel NaN, so samples
// left unwritten show; a static output is refilled with its last sample, as a host
// holding it would. Halfway through a scenario every buffer moves (bindBuffer between
// blocks), and the old buffers must stay untouched.
//
// Real-time watch: armed around activate, runBlock, guiMessage and the bindBuffer
// calls that move buffers between blocks: those are the audio thread's calls. The
// first bindBuffer calls, before activate, are set-up, which hosts make from any thread.
// The sweep runs on an audio thread of its own (AudioThread), where the system call watch
// is armed around the same calls, and runBlock is timed for processor/cost.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <limits>
#include <map>
#include <memory>

#include "AudioThread.h"
#include "Checks.h"
#include "EventGenerator.h"
#include "Hosts.h"
#include "IMpPlugin.h"
#include "InterfaceIds.h"
#include "Random.h"
#include "RealTimeGuard.h"
#include "RefPtr.h"
#include "SyscallWatch.h"
#include "Tally.h"
#include "Trace.h"

namespace kvxhost::validate {

namespace {

using gmpi_sdk::RefPtr;

constexpr int32_t guardSamples = 64;
constexpr uint32_t unwrittenBits = 0x7FC0DEADu;  // a quiet NaN no computation produces
constexpr uint32_t guardBits = 0xFFA5A5A5u;
constexpr uint32_t movedBits = 0xFFB0B0B0u;
constexpr int32_t maxBlock = 4096;

float fromBits(uint32_t bits) {
    float f;
    std::memcpy(&f, &bits, 4);
    return f;
}
uint32_t bitsOf(float f) {
    uint32_t bits;
    std::memcpy(&bits, &f, 4);
    return bits;
}

// Host objects outlive every instance: a library that calls its host late must find it.
ProcessorHost& newHost(const ModuleDescription& module) {
    static auto* kept = new std::vector<std::unique_ptr<ProcessorHost>>();
    kept->push_back(std::make_unique<ProcessorHost>(module.processorPins));
    return *kept->back();
}

std::string pinText(const PinDescription& p) {
    return "pin " + std::to_string(p.index) + (p.name.empty() ? "" : " " + quoted(p.name));
}

// Creates, attaches and answers the IMpPlugin2 face (holding the one reference), or null.
RefPtr<gmpi::IMpPlugin2> createProcessor(Library& library, const ModuleDescription& module, ProcessorHost& host,
                                         bool withHost, Check& check) {
    RefPtr<gmpi::IMpUnknown> created;
    const int32_t r = withHost ? library.factory()->createWithHost(module.id.c_str(), 0, host.unknown(), created.put())
                               : library.factory()->createBare(module.id.c_str(), 0, created.put());
    const std::string call = withHost ? "createWithHost" : "createBare";
    if (r != gmpi::RESULT_OK || !created) {
        check.fail(call + "(" + quoted(module.idUtf8) + ", kind 0) answered " + resultName(r) +
                   (!created ? " with no instance" : "") + " (expected RESULT_OK and a processor)");
        return {};
    }
    RefPtr<gmpi::IMpPlugin2> plugin;
    const int32_t q = created->queryInterface(gmpi::MP_IID_PLUGIN2, plugin.put());
    if (q != gmpi::RESULT_OK || !plugin) {
        check.fail("the processor made by " + call + " does not answer IMpPlugin2 (expected it: a host drives it so)");
        return {};
    }
    if (!withHost) {
        const int32_t a = plugin->attachHost(host.unknown());
        if (a != gmpi::RESULT_OK)
            check.fail("attachHost answered " + std::string(resultName(a)) +
                       " for a host offering IProcessorHost and IProcessorHost2 (expected RESULT_OK)");
    }
    return plugin;
}

// Gives back the last reference, which must destroy the processor.
void releaseProcessor(RefPtr<gmpi::IMpPlugin2>& plugin, ProcessorHost& host, Check& check) {
    const int32_t left = plugin.detach()->release();
    host.instanceReleased();
    if (left != 0)
        check.fail("the last release of the processor answered " + std::to_string(left) + " (expected 0: destroyed)");
}

void checkHostReferences(ProcessorHost& host, Check& check, const std::string& how) {
    const int32_t leaked = host.leakedRefs();
    if (leaked > 0)
        check.fail("a processor made by " + how + " kept " + std::to_string(leaked) +
                   " reference(s) to host interfaces after its last release (expected every reference it took to "
                   "be released by then)");
    if (leaked < 0)
        check.fail("a processor made by " + how + " released " + std::to_string(-leaked) +
                   " more host reference(s) than it took (expected releases to match the references taken)");
}

void takeHostFindings(ProcessorHost& host, Tally& tally) {
    for (const std::string& text : host.findings.take()) {
        const size_t cut = text.find(" (in ");
        tally.note(text.substr(0, cut), text);
    }
}

// The first violation's stack, innermost first, as a report shows it.
std::string stackText(const realtime::Violation& v) {
    std::string text = "\n    stack of the first:";
    const size_t shown = std::min<size_t>(v.stack.size(), 12);
    bool unnamed = false;
    for (size_t i = 0; i < shown; ++i) {
        text += "\n      #" + std::to_string(i) + " " + v.stack[i];
        if (v.stack[i].find(": ") == std::string::npos && v.stack[i].find("+0x") != std::string::npos) unnamed = true;
    }
    if (unnamed) text += "\n    (frames without a name: addr2line -C -f -e LIBRARY OFFSET names them)";
    return text;
}

void noteViolation(Tally* tally, const char* call, const std::string& where) {
    realtime::RawViolation raw;
    realtime::lastRawViolation(raw);
    if (raw.count == 0 || tally == nullptr) return;
    const std::string key = std::string(call) + "/" + (raw.function != nullptr ? raw.function : "?");
    if (tally->has(key)) return tally->note(key, {});
    const realtime::Violation v = AudioThread::symbolise(raw);
    tally->note(key,
                std::string(call) + " called " + v.function +
                    " on the audio thread (expected no heap allocation, lock or sleep in the audio thread's calls); " +
                    std::to_string(v.count) + " such call(s) " + where + stackText(v));
}

void noteSyscalls(Tally* tally, const char* call, const std::string& where) {
    realtime::RawViolation raw;
    syscalls::lastRawViolation(raw);
    if (raw.count == 0 || tally == nullptr) return;
    const std::string key = std::string(call) + "/" + (raw.function != nullptr ? raw.function : "?");
    if (tally->has(key)) return tally->note(key, {});
    const realtime::Violation v = AudioThread::symbolise(raw);
    tally->note(key,
                std::string(call) + " made the system call " + v.function +
                    " on the audio thread (expected no file or socket I/O, wait, sleep or memory mapping in the audio "
                    "thread's calls: each can block); " +
                    std::to_string(v.count) + " such call(s) " + where + stackText(v));
}

struct Scenario {
    float sampleRate;
    int32_t blockSize;  // 0: a random size for every block
    int32_t blocks;
    bool withHost;
};

std::string blockSizeText(int32_t size) {
    return size == 0 ? "random block sizes" : "blocks of " + std::to_string(size);
}

std::string rateText(float rate) {
    char text[32];
    std::snprintf(text, sizeof text, "%g Hz", static_cast<double>(rate));
    return text;
}

std::vector<Scenario> scenarios(int strictness, Random& random) {
    const std::vector<int32_t> sizes = strictness >= 3 ? std::vector<int32_t>{1, 2, 3, 17, 64, 127, 2027, 4096, 0}
                                                       : std::vector<int32_t>{1, 2, 17, 2027, 4096, 0};
    const std::vector<float> rates{44100.0f, 8000.0f, 44123.5f, 192000.0f, 48000.0f, 22050.0f, 96000.0f};
    const int64_t samples = strictness <= 1 ? 8192 : strictness == 2 ? 24000 : 96000;
    const int32_t minBlocks = strictness <= 1 ? 4 : strictness == 2 ? 6 : 16;
    const int32_t maxBlocks = strictness <= 1 ? 1500 : strictness == 2 ? 3000 : 12000;
    std::vector<Scenario> out;
    size_t next = static_cast<size_t>(random.range(0, static_cast<int32_t>(rates.size()) - 1));
    const size_t ratesPerSize = strictness <= 1 ? 1 : strictness == 2 ? 2 : rates.size();
    for (int32_t size : sizes) {
        for (size_t r = 0; r < ratesPerSize; ++r) {
            const int64_t average = size == 0 ? maxBlock / 2 : size;
            const auto blocks = static_cast<int32_t>(std::clamp<int64_t>(samples / average, minBlocks, maxBlocks));
            out.push_back({rates[next++ % rates.size()], size, blocks, out.size() % 2 == 0});
        }
    }
    return out;
}

// Time spent in runBlock over one scenario of the sweep.
struct Cost {
    std::string scenario;
    int64_t nanoseconds = 0;
    int64_t samples = 0;
};

// What a sweep collects for the checks that report on it after processing; null: not wanted.
struct SweepFindings {
    Tally* realTime = nullptr;
    Tally* syscalls = nullptr;
    std::vector<Cost>* cost = nullptr;
};

class ScenarioRunner {
public:
    ScenarioRunner(CheckRunner& runner, Library& library, const ModuleDescription& module, Check& check,
                   Tally& problems, const SweepFindings& findings, Random& random)
        : runner_(runner), library_(library), module_(module), check_(check), problems_(problems),
          realTime_(findings.realTime), syscalls_(findings.syscalls), cost_(findings.cost), random_(random) {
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
    Tally* realTime_;
    Tally* syscalls_;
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

void ScenarioRunner::run(const Scenario& s, int index, int total) {
    const std::string scenarioText = blockSizeText(s.blockSize) + " at " + rateText(s.sampleRate) + ", " +
                                     (s.withHost ? "createWithHost" : "createBare and attachHost");
    runner_.at("scenario " + std::to_string(index + 1) + " of " + std::to_string(total) + ": " + scenarioText);
    ProcessorHost& host = newHost(module_);
    host.sampleRate = s.sampleRate;
    host.blockSize = s.blockSize == 0 ? maxBlock : s.blockSize;
    RefPtr<gmpi::IMpPlugin2> plugin = createProcessor(library_, module_, host, s.withHost, check_);
    if (!plugin) return;
    // The first block, where an instance sets itself up, is not timed.
    Cost* timing = nullptr;
    scenarioCost_ = nullptr;
    if (cost_ != nullptr) {
        cost_->push_back({blockSizeText(s.blockSize) + " at " + rateText(s.sampleRate), 0, 0});
        timing = &cost_->back();
    }

    prepareAudio(*plugin);
    set_ = 0;
    const bool movingBuffers = runner_.strictness() >= 2 && s.blocks >= 4;
    activate(*plugin, host, scenarioText);

    bool asleep = false;
    busyLeft_ = random_.range(1, 6);
    quietLeft_ = 0;
    for (int32_t b = 0; b < s.blocks; ++b) {
        if (b == 1) scenarioCost_ = timing;
        const int32_t count = blockCount(s);
        const std::string where = "block " + std::to_string(b + 1) + " of " + std::to_string(s.blocks) + " (" +
                                  std::to_string(count) + " samples; " + scenarioText + ")";
        host.where = where;
        setContext("runBlock, %s", where.c_str());
        std::vector<int32_t> toggleAt(audio_.size(), -1);
        const gmpi::TimedEvent* first = makeEvents(b, count, toggleAt);
        // An instance asleep gets no block until an event arrives; its buffers may move all
        // the same, and the old ones are checked at the end whether it ran or slept.
        if (!asleep || first != nullptr) {
            fillBuffers(host, count, toggleAt);
            asleep = runBlock(*plugin, host, count, first, where);
            checkBuffers(count, where);
            if (runner_.strictness() >= 2 && random_.chance(0.1)) sendGuiMessage(*plugin, host, where);
        }
        if (movingBuffers && b == s.blocks / 2) moveBuffers(*plugin, host, where);
    }
    if (movingBuffers) checkOldBuffers(scenarioText);
    scenarioCost_ = nullptr;
    releaseProcessor(plugin, host, check_);
    takeHostFindings(host, problems_);
}

// A fresh start for every audio pin, bound to its first buffer.
void ScenarioRunner::prepareAudio(gmpi::IMpPlugin2& plugin) {
    for (Audio& a : audio_) {
        a.streaming = false;
        a.constant = random_.chance(0.5) ? 0.0f : randomConstant();
        a.signal = random_.range(0, 2);
        a.amplitude = random_.chance(0.8) ? 1.0f : random_.chance(0.5) ? 0.001f : 10.0f;
        a.held = 0.0f;
        const int32_t r = plugin.bindBuffer(a.pin.index, a.buffers[0].data());
        if (r != gmpi::RESULT_OK)
            problems_.note("bind/" + std::to_string(a.pin.index), "bindBuffer refused described audio " +
                                                                      pinText(a.pin) + " with " + resultName(r) +
                                                                      " (expected RESULT_OK)");
    }
}

void ScenarioRunner::activate(gmpi::IMpPlugin2& plugin, ProcessorHost& host, const std::string& scenarioText) {
    host.where = "before the first block, " + scenarioText;
    setContext("activate, %s", scenarioText.c_str());
    host.enterAudioCall("activate", 0);
    const trace::Call traced("activate");
    realtime::arm();
    syscalls::arm();
    const int32_t activated = plugin.activate();
    syscalls::disarm();
    realtime::disarm();
    host.leaveAudioCall();
    noteViolation(realTime_, "activate", "(" + scenarioText + ")");
    noteSyscalls(syscalls_, "activate", "(" + scenarioText + ")");
    if (activated != gmpi::RESULT_OK)
        problems_.note("activate", "activate answered " + std::string(resultName(activated)) + " (expected RESULT_OK)");
}

// The scenario's block size, or a random one: often 1 or the largest, else in between.
int32_t ScenarioRunner::blockCount(const Scenario& s) {
    if (s.blockSize != 0) return s.blockSize;
    const int32_t pick = random_.range(0, 9);
    return pick == 0 ? 1 : pick == 1 ? maxBlock : random_.range(1, maxBlock);
}

// The block's events: busy stretches and quiet ones, so that sleeping instances get to
// sleep. Streaming toggles of audio inputs are kept in toggleAt (sample, or -1) for
// fillBuffers. Null when the block has no event.
const gmpi::TimedEvent* ScenarioRunner::makeEvents(int32_t block, int32_t count, std::vector<int32_t>& toggleAt) {
    events_.clear();
    bool busy = false;
    if (block == 0) {
        busy = true;
    } else if (busyLeft_ > 0) {
        busy = true;
        if (--busyLeft_ == 0) quietLeft_ = random_.range(1, 12);
    } else if (--quietLeft_ <= 0) {
        busyLeft_ = random_.range(1, 6);
    }
    if (block == 0) events_.add(0, gmpi::EVENT_STARTUP, -1, nullptr, 0, false);
    if (busy) {
        for (const PinDescription& p : controls_) {
            const int n = random_.chance(0.5) ? 0 : random_.chance(0.8) ? 1 : random_.range(2, 4);
            for (int i = 0; i < n; ++i)
                addRandomValue(events_, random_, p, random_.range(0, count - 1), runner_.strictness());
        }
        for (size_t i = 0; i < audio_.size(); ++i) {
            Audio& a = audio_[i];
            if (a.pin.output || !random_.chance(block == 0 ? 0.6 : 0.25)) continue;
            toggleAt[i] = random_.range(0, count - 1);
            events_.add(toggleAt[i], a.streaming ? gmpi::EVENT_STREAMING_STOP : gmpi::EVENT_STREAMING_START,
                        a.pin.index, nullptr, 0, false);
        }
    }
    return events_.link();
}

// Inputs get their signal (streaming or constant, switching at the toggles); outputs a
// sentinel where they are reported streaming, else the level they hold; every buffer its
// guard samples. A copy of each is kept to compare with afterwards.
void ScenarioRunner::fillBuffers(ProcessorHost& host, int32_t count, const std::vector<int32_t>& toggleAt) {
    for (size_t i = 0; i < audio_.size(); ++i) {
        Audio& a = audio_[i];
        float* buffer = a.buffers[set_].data();
        if (!a.pin.output) {
            for (int32_t n = 0; n < count; ++n) {
                if (n == toggleAt[i]) {
                    a.streaming = !a.streaming;
                    if (!a.streaming) a.constant = randomConstant();
                }
                buffer[n] = a.streaming ? streamingSample(a) : a.constant;
            }
        } else {
            a.streamingAtStart = host.reportedStreaming(a.pin.index, true);
            const float fill = a.streamingAtStart ? fromBits(unwrittenBits) : a.held;
            std::fill(buffer, buffer + count, fill);
        }
        std::fill(buffer + count, buffer + count + guardSamples, fromBits(guardBits));
        std::memcpy(a.copy.data(), buffer, static_cast<size_t>(count + guardSamples) * sizeof(float));
    }
}

bool ScenarioRunner::runBlock(gmpi::IMpPlugin2& plugin, ProcessorHost& host, int32_t count,
                              const gmpi::TimedEvent* first, const std::string& where) {
    host.enterAudioCall("runBlock", count);
    std::chrono::steady_clock::time_point started, ended;
    {
        const trace::Call traced("runBlock");
        realtime::arm();
        syscalls::arm();
        started = std::chrono::steady_clock::now();
        plugin.runBlock(count, first);
        ended = std::chrono::steady_clock::now();
        syscalls::disarm();
        realtime::disarm();
    }
    host.leaveAudioCall();
    if (scenarioCost_ != nullptr) {
        scenarioCost_->nanoseconds += std::chrono::duration_cast<std::chrono::nanoseconds>(ended - started).count();
        scenarioCost_->samples += count;
    }
    noteViolation(realTime_, "runBlock", "in " + where);
    noteSyscalls(syscalls_, "runBlock", "in " + where);
    const bool asleep = host.takeSleepRequest();
    takeHostFindings(host, problems_);
    return asleep;
}

// Guards untouched, inputs unchanged, outputs written while streaming and finite.
void ScenarioRunner::checkBuffers(int32_t count, const std::string& where) {
    for (Audio& a : audio_) {
        const float* buffer = a.buffers[set_].data();
        for (int32_t n = count; n < count + guardSamples; ++n) {
            if (bitsOf(buffer[n]) != guardBits) {
                problems_.note("guard/" + std::to_string(a.pin.index),
                               "runBlock wrote past the end of the block into audio " + pinText(a.pin) +
                                   "'s buffer, at sample " + std::to_string(n) + " of a block of " +
                                   std::to_string(count) + " (expected nothing written at or after sample " +
                                   std::to_string(count) + "), " + where);
                break;
            }
        }
        if (!a.pin.output) {
            if (std::memcmp(a.copy.data(), buffer, static_cast<size_t>(count) * sizeof(float)) != 0)
                problems_.note("input/" + std::to_string(a.pin.index),
                               "runBlock changed the samples of audio input " + pinText(a.pin) +
                                   " (expected inputs left as the host wrote them), " + where);
            continue;
        }
        int32_t unwritten = 0, firstUnwritten = -1, nonFinite = 0, firstNonFinite = -1;
        for (int32_t n = 0; n < count; ++n) {
            const uint32_t bits = bitsOf(buffer[n]);
            if (bits == unwrittenBits) {
                if (a.streamingAtStart && unwritten++ == 0) firstUnwritten = n;
            } else if (!std::isfinite(buffer[n]) && nonFinite++ == 0) {
                firstNonFinite = n;
            }
        }
        if (unwritten > 0)
            problems_.note("unwritten/" + std::to_string(a.pin.index),
                           "runBlock left " + std::to_string(unwritten) + " of " + std::to_string(count) +
                               " samples of audio output " + pinText(a.pin) + " unwritten (the first at sample " +
                               std::to_string(firstUnwritten) +
                               ") while the output was reported streaming (expected every sample written), " + where);
        if (nonFinite > 0)
            problems_.note("nonfinite/" + std::to_string(a.pin.index),
                           "runBlock wrote " + std::to_string(nonFinite) + " NaN or infinite sample(s) to audio " +
                               "output " + pinText(a.pin) + " (the first, " + std::to_string(buffer[firstNonFinite]) +
                               ", at sample " + std::to_string(firstNonFinite) +
                               ") while every input was finite (expected finite output), " + where);
        const float last = buffer[count - 1];
        a.held = std::isfinite(last) ? last : 0.0f;
    }
}

// A message as the GUI might send one between blocks: any id, up to 16 random bytes.
void ScenarioRunner::sendGuiMessage(gmpi::IMpPlugin2& plugin, ProcessorHost& host, const std::string& where) {
    uint8_t bytes[16];
    const int32_t size = random_.range(0, 16);
    for (int32_t i = 0; i < size; ++i) bytes[i] = static_cast<uint8_t>(random_.range(0, 255));
    const int32_t id = random_.chance(0.5) ? random_.range(0, 100) : random_.range(INT32_MIN, INT32_MAX);
    host.enterAudioCall("guiMessage", 0);
    const trace::Call traced("guiMessage");
    realtime::arm();
    syscalls::arm();
    const int32_t taken = plugin.guiMessage(id, size, size > 0 ? bytes : nullptr);
    syscalls::disarm();
    realtime::disarm();
    host.leaveAudioCall();
    noteViolation(realTime_, "guiMessage", "after " + where);
    noteSyscalls(syscalls_, "guiMessage", "after " + where);
    takeHostFindings(host, problems_);
    if (taken != 0 && taken != 1)
        problems_.note("guiMessage",
                       "guiMessage answered " + std::to_string(taken) + " (expected 1, taken, or 0, not taken)");
}

// Every buffer moves to its other copy between blocks; the old ones are marked.
void ScenarioRunner::moveBuffers(gmpi::IMpPlugin2& plugin, ProcessorHost& host, const std::string& where) {
    const int next = 1 - set_;
    host.enterAudioCall("bindBuffer", 0);
    realtime::arm();
    syscalls::arm();
    for (Audio& a : audio_) plugin.bindBuffer(a.pin.index, a.buffers[next].data());
    syscalls::disarm();
    realtime::disarm();
    host.leaveAudioCall();
    noteViolation(realTime_, "bindBuffer (moving a buffer between blocks)", "after " + where);
    noteSyscalls(syscalls_, "bindBuffer (moving a buffer between blocks)", "after " + where);
    for (Audio& a : audio_) std::fill(a.buffers[set_].begin(), a.buffers[set_].end(), fromBits(movedBits));
    set_ = next;
}

void ScenarioRunner::checkOldBuffers(const std::string& scenarioText) {
    for (Audio& a : audio_) {
        const std::vector<float>& old = a.buffers[1 - set_];
        for (size_t n = 0; n < old.size(); ++n) {
            if (bitsOf(old[n]) != movedBits) {
                problems_.note("stale/" + std::to_string(a.pin.index),
                               "after bindBuffer moved audio " + pinText(a.pin) +
                                   " to a new buffer, the old one was written at sample " + std::to_string(n) +
                                   " (expected the old buffer left alone), " + scenarioText);
                break;
            }
        }
    }
}

// A host need not bind every audio pin: a processor run with buffers missing (never
// bound, or rebound to null) must neither crash nor write anywhere but into the buffers
// it holds now, and there only within the block. Each way runs blocks of random sizes
// with random events (values, MIDI, streaming changes); the first crash ends the child,
// which reports it with the way and block it happened in.
class BindingRunner {
public:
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
        ProcessorHost& host = newHost(module_);
        host.sampleRate = 48000.0f;
        RefPtr<gmpi::IMpPlugin2> plugin = createProcessor(library_, module_, host, true, check_);
        if (!plugin) return;
        // A buffer not bound, or no longer, keeps its mark; a bound one its guard samples.
        for (size_t i = 0; i < audio_.size(); ++i) {
            buffers_[i].assign(static_cast<size_t>(maxBlock + guardSamples), fromBits(movedBits));
            if (bound[i]) plugin->bindBuffer(audio_[i].index, buffers_[i].data());
        }
        std::vector<bool> holding = bound;
        runner_.at("processor/binding: " + way + ", activate");
        host.enterAudioCall("activate", 0);
        plugin->activate();
        host.leaveAudioCall();
        const int blocks = rebind >= 0 ? 12 : 8;
        for (int b = 0; b < blocks; ++b) {
            if (rebind >= 0 && b == blocks / 2) {
                const auto pin = static_cast<size_t>(rebind);
                plugin->bindBuffer(audio_[pin].index, nullptr);
                std::fill(buffers_[pin].begin(), buffers_[pin].end(), fromBits(movedBits));
                holding[pin] = false;
            }
            const int32_t count = random_.chance(0.3) ? random_.range(1, 8) : random_.range(9, 512);
            runBlock(*plugin, host, way, b, count, holding);
        }
        releaseProcessor(plugin, host, check_);
        host.findings.take();
    }

private:
    void runBlock(gmpi::IMpPlugin2& plugin, ProcessorHost& host, const std::string& way, int block, int32_t count,
                  const std::vector<bool>& holding) {
        for (size_t i = 0; i < audio_.size(); ++i) {
            if (!holding[i]) continue;
            float* buffer = buffers_[i].data();
            for (int32_t n = 0; n < count; ++n)
                buffer[n] = audio_[i].output ? fromBits(unwrittenBits) : random_.between(-1.0f, 1.0f);
            std::fill(buffer + count, buffer + count + guardSamples, fromBits(guardBits));
        }
        events_.clear();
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
        setContext("runBlock in %s", where.c_str());
        host.enterAudioCall("runBlock", count);
        plugin.runBlock(count, events_.link());
        host.leaveAudioCall();
        for (size_t i = 0; i < audio_.size(); ++i) {
            const std::vector<float>& buffer = buffers_[i];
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
                break;
            }
        }
    }

public:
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

// Time per sample over the sweep: all of runBlock's time over all the samples, so that
// each scenario counts by the audio it processed; each scenario's own figure besides,
// where small blocks show what a call costs.
void reportCost(Check& check, const std::vector<Cost>& cost, double budget) {
    std::vector<Cost> merged;  // one per block size and rate, in sweep order
    int64_t nanoseconds = 0, samples = 0;
    for (const Cost& c : cost) {
        nanoseconds += c.nanoseconds;
        samples += c.samples;
        auto same = std::find_if(merged.begin(), merged.end(), [&](const Cost& m) { return m.scenario == c.scenario; });
        if (same == merged.end()) {
            merged.push_back(c);
        } else {
            same->nanoseconds += c.nanoseconds;
            same->samples += c.samples;
        }
    }
    if (samples == 0) {
        check.skip("no block ran, so there is nothing to time");
        return;
    }
    const double perSample = static_cast<double>(nanoseconds) / static_cast<double>(samples);
    check.figure("ns per sample", perSample);
    const Cost* slowest = nullptr;
    for (const Cost& m : merged) {
        if (m.samples == 0) continue;
        const double figure = static_cast<double>(m.nanoseconds) / static_cast<double>(m.samples);
        check.figure("ns per sample, " + m.scenario, figure);
        if (slowest == nullptr ||
            figure * static_cast<double>(slowest->samples) > static_cast<double>(slowest->nanoseconds))
            slowest = &m;
    }
    if (budget > 0 && perSample > budget) {
        char text[256];
        std::snprintf(text, sizeof text,
                      "runBlock took %.4g ns per sample over the processing sweep, above the budget of %.10g ns per "
                      "sample (--budget-ns-per-sample); the slowest, %.4g ns per sample, in ",
                      perSample, budget,
                      static_cast<double>(slowest->nanoseconds) / static_cast<double>(slowest->samples));
        check.fail(text + slowest->scenario);
    }
}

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

void runProcessorChecks(CheckRunner& runner, Library& library, const ModuleDescription& module) {
    const int strictness = runner.strictness();
    Random random(runner.seed() ^ 0x50524f43ull);

    runner.run("processor/lifecycle", [&](Check& check) {
        const int rounds = strictness <= 1 ? 3 : strictness == 2 ? 10 : 50;
        for (int i = 0; i < rounds; ++i) {
            ProcessorHost& host = newHost(module);
            RefPtr<gmpi::IMpPlugin2> plugin = createProcessor(library, module, host, i % 2 == 0, check);
            if (!plugin) return;
            releaseProcessor(plugin, host, check);
        }
        // Several alive at once, released in another order than made.
        std::vector<std::pair<RefPtr<gmpi::IMpPlugin2>, ProcessorHost*>> alive;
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
        std::vector<int32_t> probes{-1, INT32_MIN, highest + 1, highest + 2, highest + 1000, INT32_MAX};
        for (int32_t i = 0; i < highest; ++i)
            if (described.count(i) == 0) probes.push_back(i);
        for (int32_t index : probes) {
            if (described.count(index) != 0) continue;
            const int32_t r = plugin->bindBuffer(index, buffer.data());
            if (r == gmpi::RESULT_OK)
                check.fail("bindBuffer accepted pin " + std::to_string(index) +
                           ", which the description does not list (expected RESULT_FAIL)");
        }
        releaseProcessor(plugin, host, check);
    });

    // One sweep on the audio thread feeds processing and the checks that report on it after.
    Tally realTime, syscallFindings;
    std::vector<Cost> cost;
    bool swept = false;
    std::string syscallsOff;
    const auto runScenarios = [&](Check& check) {
        Tally problems;
        Random scenarioRandom(runner.seed() ^ 0x5343454eull);
        ScenarioRunner scenarioRunner(runner, library, module, check, problems, {&realTime, &syscallFindings, &cost},
                                      scenarioRandom);
        const std::vector<Scenario> list = scenarios(strictness, scenarioRandom);
        syscallsOff = AudioThread::run([&] {
            for (size_t i = 0; i < list.size(); ++i)
                scenarioRunner.run(list[i], static_cast<int>(i), static_cast<int>(list.size()));
        });
        problems.flush(check, "over every block of every scenario");
        swept = true;
    };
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
        syscallFindings.flush(check, "over every call of every scenario");
    });

    runner.run("processor/cost", [&](Check& check) {
        sweepIfSkipped();
        reportCost(check, cost, runner.budgetNsPerSample());
    });

    runner.run("processor/denormals", [&](Check& check) {
        // Below the default strictness they are findings to read, not failures.
        Check found;
        Random denormalRandom(runner.seed() ^ 0x44454e4full);
        DenormalRunner(library, module, found, denormalRandom).run();
        for (const Figure& f : found.figures()) check.figure(f.name, f.value);
        if (!found.notes().empty()) check.note(found.notes());
        if (!found.failed()) return;
        if (strictness >= 2)
            check.fail(found.message());
        else
            check.note(found.message() + "\n(a failure at strictness 2 and above)");
    });

    runner.run("processor/host-references", [&](Check& check) {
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
            for (int i = 0; i < 3; ++i) plugin->runBlock(64, nullptr);
            host.leaveAudioCall();
            releaseProcessor(plugin, host, check);
            checkHostReferences(host, check, withHost ? "createWithHost" : "createBare and attachHost");
            host.findings.take();
        }
    });

    runner.run("processor/binding", [&](Check& check) {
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
        binding.run("no buffer bound", std::vector<bool>(audio.size(), false), -1);
        binding.run("only the inputs bound", inputs, -1);
        binding.run("only the outputs bound", outputs, -1);
        for (size_t i = 0; i < audio.size(); ++i)
            binding.run("audio " + pinText(*audio[i]) + " rebound to null halfway",
                        std::vector<bool>(audio.size(), true), static_cast<int>(i));
        binding.problems_.flush(check, "over every block");
    });
}

}  // namespace kvxhost::validate
