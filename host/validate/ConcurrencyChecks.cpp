// module/concurrency: the module's two halves at once, as the application runs them. A
// processor runs blocks on an audio thread of its own while this (the user-interface)
// thread floods the GUI with pin values and both halves with messages, for a bounded
// time. Each instance is called from one thread only, one call at a time; the host
// objects relay what crosses, as the application does: the GUI's sendProcessorMessage to
// the processor's guiMessage before its next block, the processor's sendGuiMessage to the
// legacy GUI's processorMessage on this thread. Nothing relayed is ever dropped.
//
// Completeness and order can only be judged where the module answers what it is given.
// Before the flood, a quiet round finds those answers: a GUI that sends a value it
// received, in the same call, on one of its outputs, and a processor that answers a
// message with the same bytes by its next blocks. Under the flood every value and message
// on those paths carries a number, and the answers must come back complete and in order.
#include <sched.h>

#include <execinfo.h>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

#include "AudioCallWatch.h"
#include "Checks.h"
#include "EventGenerator.h"
#include "FloatEnvironment.h"
#include "Hosts.h"
#include "IMpPlugin.h"
#include "IMpUserInterface.h"
#include "InterfaceIds.h"
#include "Random.h"
#include "RealTimeGuard.h"
#include "RefPtr.h"
#include "Tally.h"
#include "Trace.h"

namespace kvxhost::validate {

namespace {

using gmpi_sdk::RefPtr;

constexpr int32_t maxBlock = 512;
constexpr int32_t guardSamples = 16;
constexpr int32_t echoId = 0x4B565843;       // a message id no module uses for anything else
constexpr uint32_t echoMagic = 0x6E756D62u;  // marks the numbered messages' payload
constexpr uint32_t valueBase = 1u << 22;     // numbered values start here, far from usual ones,
                                             // and stay exact as floats (below 2^24)
constexpr size_t slotBytes = 1024;
constexpr size_t ringSlots = 1024;

thread_local bool onAudioThread = false;

// Host objects outlive every instance: a library that calls its host late must find it.
ProcessorHost& keptProcessorHost(const ModuleDescription& module) {
    static auto* kept = new std::vector<std::unique_ptr<ProcessorHost>>();
    kept->push_back(std::make_unique<ProcessorHost>(module.processorPins));
    return *kept->back();
}

// Messages crossing between the threads: any number of producers (a GUI may call from a
// worker thread; they take turns on a lock), one consumer that never locks, so that the
// audio thread's side takes nothing but atomics.
class MessageRing {
public:
    struct Slot {
        int32_t id = 0;
        int32_t size = 0;  // the size sent; at most slotBytes are kept
        uint8_t data[slotBytes];
    };

    MessageRing() : slots_(new Slot[ringSlots]) {}

    // False when full: the caller decides whether to wait.
    bool push(int32_t id, int32_t size, const void* data) {
        const std::lock_guard<std::mutex> lock(producers_);
        return pushAlone(id, size, data);
    }
    // For the one producer that may not lock (the audio thread).
    bool pushAlone(int32_t id, int32_t size, const void* data) {
        const size_t tail = tail_.load(std::memory_order_relaxed);
        if (tail - head_.load(std::memory_order_acquire) >= ringSlots) return false;
        Slot& slot = slots_[tail % ringSlots];
        slot.id = id;
        slot.size = size;
        if (size > 0 && data != nullptr) std::memcpy(slot.data, data, std::min(static_cast<size_t>(size), slotBytes));
        tail_.store(tail + 1, std::memory_order_release);
        return true;
    }
    // Hands each waiting message to fn, oldest first; answers how many.
    template <typename Fn>
    size_t drain(Fn&& fn) {
        size_t head = head_.load(std::memory_order_relaxed);
        const size_t tail = tail_.load(std::memory_order_acquire);
        const size_t n = tail - head;
        for (; head != tail; ++head) {
            fn(slots_[head % ringSlots]);
            head_.store(head + 1, std::memory_order_release);
        }
        return n;
    }
    bool empty() const { return head_.load(std::memory_order_acquire) == tail_.load(std::memory_order_acquire); }
    size_t room() const {
        return ringSlots - (tail_.load(std::memory_order_acquire) - head_.load(std::memory_order_acquire));
    }

private:
    std::unique_ptr<Slot[]> slots_;
    std::atomic<size_t> head_{0};
    std::atomic<size_t> tail_{0};
    std::mutex producers_;
};

bool isNumbered(const MessageRing::Slot& slot, uint32_t& number) {
    if (slot.id != echoId || slot.size != 8) return false;
    uint32_t magic = 0;
    std::memcpy(&magic, slot.data, 4);
    std::memcpy(&number, slot.data + 4, 4);
    return magic == echoMagic;
}

// One numbered stream: the numbers sent, and the answers seen in order. Only its first
// fault is kept: what follows a lost message says little more.
struct Stream {
    std::string what;       // "the GUI's answers on pin 2 ... to values on pin 1 ...", ...
    uint32_t sent = 0;      // numbers 1..sent went out
    uint32_t expected = 1;  // the next answer due
    std::string fault;

    void answer(uint32_t number) {
        if (!fault.empty()) return;
        if (number == expected) {
            ++expected;
        } else if (number > expected) {
            fault = what + ": message " + std::to_string(expected) + " was lost (the answer to " +
                    std::to_string(number) + " came next) (expected every message answered, in the order sent)";
        } else if (number + 1 == expected) {
            fault = what + ": message " + std::to_string(number) +
                    " was answered twice (expected each message answered once)";
        } else {
            fault = what + ": the answer to message " + std::to_string(number) + " came after the answer to " +
                    std::to_string(expected - 1) + " (expected answers in the order sent)";
        }
    }
    void finish() {
        if (!fault.empty() || expected > sent) return;
        fault = what + ": " + std::to_string(sent - expected + 1) + " of " + std::to_string(sent) +
                " messages were never answered, the first " + std::to_string(expected) +
                " (expected every message answered)";
    }
};

std::vector<uint8_t> numberedValue(gmpi::PinDatatype datatype, uint32_t number) {
    number += valueBase;
    std::vector<uint8_t> bytes(4);
    if (datatype == gmpi::DATATYPE_FLOAT) {
        const auto v = static_cast<float>(number);
        std::memcpy(bytes.data(), &v, 4);
    } else {
        const auto v = static_cast<int32_t>(number);
        std::memcpy(bytes.data(), &v, 4);
    }
    return bytes;
}

bool valueNumber(gmpi::PinDatatype datatype, const std::vector<uint8_t>& bytes, uint32_t& number) {
    if (bytes.size() != 4) return false;
    if (datatype == gmpi::DATATYPE_FLOAT) {
        float v = 0;
        std::memcpy(&v, bytes.data(), 4);
        if (!(v >= static_cast<float>(valueBase) && v < 16777216.0f) ||
            v != static_cast<float>(static_cast<uint32_t>(v)))
            return false;
        number = static_cast<uint32_t>(v) - valueBase;
        return true;
    }
    int32_t v = 0;
    std::memcpy(&v, bytes.data(), 4);
    if (v < static_cast<int32_t>(valueBase)) return false;
    number = static_cast<uint32_t>(v) - valueBase;
    return true;
}

std::vector<uint8_t> randomGuiValue(Random& random, gmpi::PinDatatype datatype) {
    std::vector<uint8_t> bytes(4, 0);
    if (datatype == gmpi::DATATYPE_INT) {
        const int32_t v = random.range(-2, 40);
        std::memcpy(bytes.data(), &v, 4);
    } else if (datatype == gmpi::DATATYPE_FLOAT) {
        const float v = random.between(-1.5f, 1.5f);
        std::memcpy(bytes.data(), &v, 4);
    } else if (datatype == gmpi::DATATYPE_BOOL) {
        bytes.assign(1, random.chance(0.5) ? 1 : 0);
    } else if (datatype == gmpi::DATATYPE_TEXT) {
        bytes = randomTextBytes(random, 20);
    }
    return bytes;
}

class ConcurrencyRun final : public Relay {
public:
    ConcurrencyRun(CheckRunner& runner, Library& library, const ModuleDescription& module, Check& check)
        : runner_(runner), library_(library), module_(module), check_(check), random_(runner.seed() ^ 0x434f4e43ull),
          audioRandom_(runner.seed() ^ 0x41554449ull) {}

    void run(bool processor, int32_t guiKind);

    // [any thread] What the GUI sends: values are kept for this thread to look at after
    // the call that caused them; messages go to the processor.
    void relayValue(int32_t pin, int32_t size, const void* data) override {
        const std::lock_guard<std::mutex> lock(sentMutex_);
        const auto* bytes = static_cast<const uint8_t*>(data);
        if (sent_.size() < 4096) sent_.push_back({pin, std::vector<uint8_t>(bytes, bytes + std::max(size, 0))});
    }
    void relayMessage(int32_t id, int32_t size, const void* data) override {
        if (onAudioThread) {
            // The processor's sendGuiMessage, inside its call on the audio thread.
            if (size > 0 && static_cast<size_t>(size) > slotBytes) ++tooLong_;
            if (!toGui_.pushAlone(id, size, data)) ++relayFull_;
            if (id == echoId && firstEchoFrames_ == 0) firstEchoFrames_ = ::backtrace(echoFrames_, 48);
            return;
        }
        if (size > 0 && static_cast<size_t>(size) > slotBytes) ++tooLong_;
        pushToProcessor(id, size, data);
    }

private:
    struct Sent {
        int32_t pin;
        std::vector<uint8_t> bytes;
    };

    void createProcessor();
    void createGui(int32_t kind);
    void audioLoop();
    void runBlock(int32_t count, const gmpi::TimedEvent* first);
    void deliverToProcessor();
    void pushToProcessor(int32_t id, int32_t size, const void* data);
    void stopAudio(std::thread& audio);
    void deliverToGui(bool checkNumbers);
    std::vector<Sent> takeSent();
    void findEchoes();
    void flood(double seconds);
    void sendGuiValue(const PinDescription& pin, const std::vector<uint8_t>& bytes);
    std::string echoFunction();

    CheckRunner& runner_;
    Library& library_;
    const ModuleDescription& module_;
    Check& check_;
    Random random_;       // this thread's
    Random audioRandom_;  // the audio thread's
    Tally problems_;      // the audio thread's until joined, and this thread's after
    AudioCallWatch watch_{AudioCallFindings{&problems_, nullptr, &problems_}};

    ProcessorHost* processorHost_ = nullptr;
    RefPtr<gmpi::IMpPlugin2> plugin_;
    std::vector<PinDescription> audioPins_, controls_;
    std::vector<std::vector<float>> buffers_;
    BlockEvents events_;

    GuiHost* guiHost_ = nullptr;
    RefPtr<gmpi::IMpUnknown> gui_;
    int32_t guiKind_ = 0;
    std::vector<PinDescription> guiInputs_;

    MessageRing toProcessor_, toGui_;
    std::mutex sentMutex_;
    std::vector<Sent> sent_;
    std::atomic<bool> stop_{false};
    std::atomic<bool> audioDone_{false};
    std::thread::id uiThread_;
    std::atomic<int64_t> blocks_{0};
    std::vector<MessageRing::Slot> heldForGui_;  // taken while waiting for room, not yet delivered
    int64_t relayFull_ = 0;                      // the audio thread's until joined
    std::atomic<int64_t> tooLong_{0};
    void* echoFrames_[48] = {};
    int firstEchoFrames_ = 0;

    // Found by findEchoes: GUI input pin -> the output answering it; the processor's echo.
    std::map<int32_t, int32_t> guiEchoes_;
    std::map<int32_t, Stream> guiStreams_;
    bool processorEchoes_ = false;
    Stream processorStream_;
};

void ConcurrencyRun::createProcessor() {
    for (const PinDescription& p : module_.processorPins) {
        if (p.datatype == gmpi::DATATYPE_AUDIO)
            audioPins_.push_back(p);
        else if (!p.output)
            controls_.push_back(p);
    }
    processorHost_ = &keptProcessorHost(module_);
    processorHost_->sampleRate = 48000.0f;
    processorHost_->blockSize = maxBlock;
    processorHost_->relay = this;
    RefPtr<gmpi::IMpUnknown> created;
    const int32_t r =
        library_.factory()->createWithHost(module_.id.c_str(), 0, processorHost_->unknown(), created.put());
    if (r != gmpi::RESULT_OK || !created ||
        created->queryInterface(gmpi::MP_IID_PLUGIN2, plugin_.put()) != gmpi::RESULT_OK || !plugin_) {
        check_.fail("createWithHost(" + quoted(module_.idUtf8) + ", kind 0) gave no IMpPlugin2 (see registration)");
        plugin_.reset();
        return;
    }
    for (const PinDescription& p : audioPins_) {
        buffers_.emplace_back(static_cast<size_t>(maxBlock + guardSamples), 0.0f);
        plugin_->bindBuffer(p.index, buffers_.back().data());
    }
}

void ConcurrencyRun::createGui(int32_t kind) {
    guiKind_ = kind;
    guiHost_ = &newGuiHost(module_);
    guiHost_->relay = this;
    RefPtr<gmpi::IMpUnknown> created;
    const int32_t r = library_.factory()->createWithHost(module_.id.c_str(), kind, guiHost_->unknown(), created.put());
    const gmpi::MpGuid& iid = kind == 2 ? gmpi::MP_IID_USER_INTERFACE2B : gmpi::MP_IID_USER_INTERFACE;
    if (r != gmpi::RESULT_OK || !created || created->queryInterface(iid, gui_.put()) != gmpi::RESULT_OK || !gui_) {
        check_.fail("createWithHost(" + quoted(module_.idUtf8) + ", kind " + std::to_string(kind) +
                    ") gave no GUI face (see registration)");
        gui_.reset();
        return;
    }
    if (kind == 2) {
        auto* ui = static_cast<gmpi::IMpUserInterface2B*>(gui_.get());
        ui->attachHost(guiHost_->unknown());
        ui->initialize();
    }
    for (const PinDescription& p : module_.guiPins)
        if (!p.output) guiInputs_.push_back(p);
}

void ConcurrencyRun::deliverToProcessor() {
    toProcessor_.drain([this](const MessageRing::Slot& slot) {
        processorHost_->enterAudioCall("guiMessage", 0);
        watch_.watch(
            "guiMessage", [&] { plugin_->guiMessage(slot.id, slot.size, slot.size > 0 ? slot.data : nullptr); },
            [] { return std::string("while the GUI side was busy"); });
        processorHost_->leaveAudioCall();
    });
}

void ConcurrencyRun::runBlock(int32_t count, const gmpi::TimedEvent* first) {
    processorHost_->enterAudioCall("runBlock", count);
    watch_.watch(
        "runBlock", [&] { plugin_->runBlock(count, first); },
        [] { return std::string("while the GUI side was busy"); });
    processorHost_->leaveAudioCall();
}

// Blocks of random sizes with random control values until told to stop, and then until
// everything sent to the processor was delivered and a few blocks more for its answers.
void ConcurrencyRun::audioLoop() {
    onAudioThread = true;
    const realtime::AudioFloatScope floatRule;
    trace::nameThread("audio: module/concurrency");
    processorHost_->enterAudioCall("activate", 0);
    {
        const trace::Call traced("activate");
        plugin_->activate();
    }
    processorHost_->leaveAudioCall();
    int tail = 0;
    for (int64_t b = 0;;) {
        if (stop_.load(std::memory_order_acquire) && toProcessor_.empty() && ++tail > 4) break;
        // Room for whatever the processor answers in this block, else wait for the GUI side.
        if (toGui_.room() < ringSlots / 2) {
            sched_yield();
            continue;
        }
        deliverToProcessor();
        const int32_t count = audioRandom_.chance(0.2) ? audioRandom_.range(1, 8) : audioRandom_.range(9, maxBlock);
        events_.clear();
        if (b == 0) events_.add(0, gmpi::EVENT_STARTUP, -1, nullptr, 0, false);
        for (const PinDescription& p : controls_)
            if (audioRandom_.chance(0.3)) addRandomValue(events_, audioRandom_, p, audioRandom_.range(0, count - 1), 2);
        for (size_t i = 0; i < audioPins_.size(); ++i) {
            float* buffer = buffers_[i].data();
            for (int32_t n = 0; n < count; ++n)
                buffer[n] = audioPins_[i].output ? 0.0f : audioRandom_.between(-1.0f, 1.0f);
        }
        processorHost_->where = "block " + std::to_string(b + 1) + " of the concurrent run";
        setContext("runBlock, block %lld of the concurrent run", static_cast<long long>(b + 1));
        runBlock(count, events_.link());
        processorHost_->takeSleepRequest();
        blocks_.store(++b, std::memory_order_relaxed);
    }
    audioDone_.store(true, std::memory_order_release);
}

void ConcurrencyRun::pushToProcessor(int32_t id, int32_t size, const void* data) {
    // The audio thread always takes them in the end; this side may wait for it, keeping
    // what the processor sends meanwhile (the GUI may be inside a call: nothing is
    // delivered to it here), so that neither side waits for the other.
    // A GUI's worker thread only waits: what the processor sends is this thread's to take.
    const bool uiThread = std::this_thread::get_id() == uiThread_;
    while (!toProcessor_.push(id, size, data)) {
        if (!plugin_) return;  // nobody to take it: a GUI alone
        if (uiThread) toGui_.drain([this](const MessageRing::Slot& slot) { heldForGui_.push_back(slot); });
        std::this_thread::yield();
    }
}

// Stops the audio thread once it has delivered what is queued for the processor, taking
// what the processor sends meanwhile, so that it never waits for room that never comes.
void ConcurrencyRun::stopAudio(std::thread& audio) {
    stop_.store(true, std::memory_order_release);
    if (!audio.joinable()) return;
    while (!audioDone_.load(std::memory_order_acquire)) {
        deliverToGui(true);
        std::this_thread::yield();
    }
    audio.join();
}

// The processor's messages, to the legacy GUI (a GUI of the second generation has no
// slot for them), the numbered answers checked on the way.
void ConcurrencyRun::deliverToGui(bool checkNumbers) {
    const auto deliver = [&](const MessageRing::Slot& slot) {
        uint32_t number = 0;
        if (checkNumbers && processorEchoes_ && isNumbered(slot, number) && number != 0)
            processorStream_.answer(number);
        if (gui_ && guiKind_ == 1) {
            auto* ui = static_cast<gmpi::IMpUserInterface*>(gui_.get());
            const trace::Call traced("processorMessage");
            ui->processorMessage(slot.id, slot.size, slot.size > 0 ? slot.data : nullptr);
        }
    };
    for (const MessageRing::Slot& slot : heldForGui_) deliver(slot);
    heldForGui_.clear();
    toGui_.drain(deliver);
}

std::vector<ConcurrencyRun::Sent> ConcurrencyRun::takeSent() {
    const std::lock_guard<std::mutex> lock(sentMutex_);
    std::vector<Sent> out = std::move(sent_);
    sent_.clear();
    return out;
}

void ConcurrencyRun::sendGuiValue(const PinDescription& pin, const std::vector<uint8_t>& bytes) {
    const auto size = static_cast<int32_t>(bytes.size());
    const void* data = bytes.empty() ? nullptr : bytes.data();
    const trace::Call traced("receivePinValue and pinUpdated");
    if (guiKind_ == 2) {
        auto* ui = static_cast<gmpi::IMpUserInterface2B*>(gui_.get());
        ui->receivePinValue(pin.index, 0, size, data);
        ui->pinUpdated(pin.index, 0);
    } else {
        auto* ui = static_cast<gmpi::IMpUserInterface*>(gui_.get());
        ui->receivePinValue(pin.index, 0, size, data);
        ui->pinUpdated(pin.index, 0);
    }
}

// The quiet round: which GUI inputs are answered on an output in the same call, and
// whether the processor answers a message with the same bytes.
void ConcurrencyRun::findEchoes() {
    if (gui_) {
        for (const PinDescription& p : guiInputs_) {
            if (p.datatype != gmpi::DATATYPE_INT && p.datatype != gmpi::DATATYPE_FLOAT) continue;
            takeSent();
            const std::vector<uint8_t> probe = numberedValue(p.datatype, 0);
            sendGuiValue(p, probe);
            for (const Sent& s : takeSent()) {
                const auto out =
                    std::find_if(module_.guiPins.begin(), module_.guiPins.end(), [&](const PinDescription& o) {
                        return o.index == s.pin && o.output && o.datatype == p.datatype;
                    });
                if (out != module_.guiPins.end() && s.bytes == probe && guiEchoes_.count(p.index) == 0) {
                    guiEchoes_[p.index] = s.pin;
                    guiStreams_[p.index].what = "the GUI's answers on pin " + std::to_string(s.pin) + " " +
                                                quoted(out->name) + " to values on pin " + std::to_string(p.index) +
                                                " " + quoted(p.name);
                }
            }
        }
        deliverToGui(false);
    }
    if (plugin_) {
        const uint32_t probe[2] = {echoMagic, 0};
        pushToProcessor(echoId, 8, probe);
        // The audio thread is running: give it a few blocks to answer.
        const int64_t until = blocks_.load() + 6;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
        while (blocks_.load() < until && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
        const auto probed = [&](const MessageRing::Slot& slot) {
            uint32_t number = 1;
            if (isNumbered(slot, number) && number == 0) processorEchoes_ = true;
        };
        for (const MessageRing::Slot& slot : heldForGui_) probed(slot);
        heldForGui_.clear();
        toGui_.drain(probed);
        processorStream_.what = "the processor's answers (sendGuiMessage) to numbered guiMessage calls";
    }
}

void ConcurrencyRun::flood(double seconds) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    int64_t round = 0;
    while (std::chrono::steady_clock::now() < deadline) {
        ++round;
        if (gui_ && !guiInputs_.empty()) {
            const PinDescription& p =
                guiInputs_[static_cast<size_t>(random_.range(0, static_cast<int32_t>(guiInputs_.size()) - 1))];
            const auto echo = guiEchoes_.find(p.index);
            if (echo == guiEchoes_.end()) {
                sendGuiValue(p, randomGuiValue(random_, p.datatype));
                takeSent();
            } else {
                Stream& stream = guiStreams_[p.index];
                const uint32_t number = ++stream.sent;
                sendGuiValue(p, numberedValue(p.datatype, number));
                bool answered = false;
                for (const Sent& s : takeSent()) {
                    uint32_t got = 0;
                    if (s.pin != echo->second || !valueNumber(p.datatype, s.bytes, got)) continue;
                    answered = true;
                    stream.answer(got);
                }
                if (!answered && stream.fault.empty())
                    stream.fault = stream.what + ": value " + std::to_string(number) +
                                   " was not answered (expected each value answered in the call that delivered it, "
                                   "as in the quiet round)";
            }
        }
        // Numbered whether or not the processor answers them: a flood of messages either way.
        if (plugin_ && round % 2 == 0) {
            const uint32_t message[2] = {echoMagic, ++processorStream_.sent};
            pushToProcessor(echoId, 8, message);
        }
        deliverToGui(true);
    }
}

std::string ConcurrencyRun::echoFunction() {
    if (firstEchoFrames_ == 0) return std::string();
    realtime::RawViolation raw;
    raw.function = "sendGuiMessage";
    raw.count = 1;
    raw.frameCount = std::min(firstEchoFrames_, realtime::RawViolation::maxFrames);
    std::copy(echoFrames_, echoFrames_ + raw.frameCount, raw.frames);
    const realtime::Violation v = realtime::symbolise(raw);
    std::string text = v.stack.empty() ? std::string() : "\nthe processor's first answer was sent from:";
    for (size_t i = 0; i < std::min<size_t>(v.stack.size(), 6); ++i)
        text += "\n  #" + std::to_string(i) + " " + v.stack[i];
    return text;
}

void ConcurrencyRun::run(bool processor, int32_t guiKind) {
    if (processor) createProcessor();
    if (guiKind != 0) createGui(guiKind);
    if (!plugin_ && !gui_) return;
    const double seconds = runner_.strictness() <= 1 ? 0.25 : runner_.strictness() == 2 ? 0.5 : 2.0;
    char howLong[64];
    std::snprintf(howLong, sizeof howLong, "over %g s of concurrent traffic", seconds);
    runner_.at("module/concurrency: the processor on its own thread, the GUI flooded on this one");
    uiThread_ = std::this_thread::get_id();
    std::thread audio;
    if (plugin_) audio = std::thread([this] { audioLoop(); });
    try {
        findEchoes();
        flood(seconds);
        stopAudio(audio);
    } catch (...) {
        stop_ = true;
        while (audio.joinable() && !audioDone_.load()) {
            toGui_.drain([](const MessageRing::Slot&) {});
            std::this_thread::yield();
        }
        if (audio.joinable()) audio.join();
        throw;
    }
    deliverToGui(true);
    if (guiStreams_.empty() && !processorEchoes_)
        check_.judgedNothing(
            std::string("no numbered path: in the quiet round the GUI answered no value on an output and the "
                        "processor answered no message, so whether everything arrives, complete and in order, under "
                        "the flood was not judged") +
            (realtime::available() ? "; the real-time rules were kept on the audio thread" : ""));
    for (const auto& [pin, stream] : guiStreams_)
        if (!stream.fault.empty()) check_.fail(stream.fault + ", " + howLong);
    if (processorEchoes_) {
        processorStream_.finish();
        if (!processorStream_.fault.empty()) check_.fail(processorStream_.fault + ", " + howLong + echoFunction());
    }
    if (relayFull_ > 0)
        check_.fail("the processor sent " + std::to_string(relayFull_) +
                    " messages more than the GUI side could take (over " + std::to_string(ringSlots / 2) +
                    " in one block)");
    if (tooLong_.load() > 0)
        problems_.note("long", std::to_string(tooLong_.load()) + " message(s) longer than " +
                                   std::to_string(slotBytes) + " bytes were relayed cut short");
    for (const std::string& text :
         processorHost_ != nullptr ? processorHost_->findings.take() : std::vector<std::string>{})
        problems_.note(text.substr(0, text.find(" (in ")), text);
    for (const std::string& text : guiHost_ != nullptr ? guiHost_->findings.take() : std::vector<std::string>{})
        problems_.note(text.substr(0, 60), text);
    problems_.flush(check_, howLong);
    if (plugin_) {
        plugin_.detach()->release();
        processorHost_->instanceReleased();
    }
    if (gui_) {
        gui_.detach()->release();
        guiHost_->instanceReleased();
    }
}

}  // namespace

void runConcurrencyCheck(CheckRunner& runner, Library& library, const ModuleDescription& module,
                         const std::vector<int32_t>& creatable) {
    const auto has = [&](int32_t kind) {
        return std::find(creatable.begin(), creatable.end(), kind) != creatable.end();
    };
    runner.run("module/concurrency", [&](Check& check) {
        if (!has(0)) {
            check.skip("the module has no processor to run against its GUI");
            return;
        }
        ConcurrencyRun run(runner, library, module, check);
        run.run(true, has(2) ? 2 : has(1) ? 1 : 0);
    });
}

}  // namespace kvxhost::validate
