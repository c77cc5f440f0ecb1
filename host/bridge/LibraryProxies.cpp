/*
 * Proxies through which kvxhost calls the library's objects living in the bridge. Each method
 * packs its arguments into a Call for one slot, sends it, and reads back an int32 result and any
 * out-values, answering RESULT_FAIL when the send fails. Objects the host passes in are put as
 * lent; objects the library hands back are taken as owned. ProcessorCalls serves both plugin
 * faces: it gives host audio buffers that lie outside shared memory a shadow copy, filled before
 * each block and copied back after it. It also replays the processor-host calls the library
 * batched during the block. makeLibraryProxy picks the proxy class from the kind.
 */
#include "LibraryProxies.h"

#include <cstring>
#include <string>

#include "FloatWord.h"
#include "HostInterfaces.h"
#include "ICompletionCallback.h"
#include "IMpFactory.h"
#include "IMpPlugin.h"
#include "IMpUserInterface.h"
#include "IString.h"
#include "SharedMemory.h"

namespace kvxbridge {

// kindGraphics proxies are built by this function, which is defined with the graphics proxy.
Proxy* makeGraphicsProxy(Peer& peer, uint64_t address, Kind kind) noexcept;

namespace {

// *out written back only when the library wrote it.
void takeOutObject(Peer& peer, Reader& reply, void** out) noexcept {
    // The object field is read even when touched is false, so the reply is consumed the same way
    // whether or not the library wrote it.
    const bool touched = reply.get<uint32_t>() != 0;
    gmpi::IMpUnknown* object = peer.takeOwned(reply);
    if (touched && out != nullptr) *out = object;
}

// Answers only the IMpUnknown members the macro supplies.
class UnknownProxy final : public gmpi::IMpUnknown, public Proxy {
public:
    using Proxy::Proxy;
    KVXBRIDGE_PROXY_UNKNOWN(gmpi::IMpUnknown)
};

class FactoryProxy final : public gmpi::IMpFactory2, public Proxy {
public:
    using Proxy::Proxy;
    KVXBRIDGE_PROXY_UNKNOWN(gmpi::IMpFactory2)

    int32_t createWithHost(const char16_t* id, int32_t kind, gmpi::IMpUnknown* host, void** out) noexcept override {
        Call call(peer(), address(), this->kind(), 3);
        call.args().putText(id);
        call.args().put(kind);
        peer().putLent(call.args(), host, kindUnknown);
        call.args().put<uint32_t>(out == nullptr ? 1u : 0u);
        return finish(call, out);
    }
    int32_t describeSdk(int32_t* version, int32_t capacity, char16_t* text) noexcept override {
        Call call(peer(), address(), kind(), 4);
        // The version is sent with a null flag and a starting value (0 when absent). The text
        // buffer sends only its null flag and capacity, not its contents.
        call.args().put<uint32_t>(version == nullptr ? 1u : 0u);
        call.args().put<int32_t>(version != nullptr ? *version : 0);
        call.args().put(capacity);
        call.args().put<uint32_t>(text == nullptr ? 1u : 0u);
        if (!call.send()) return gmpi::RESULT_FAIL;
        const auto result = call.reply().get<int32_t>();
        const auto written = call.reply().get<int32_t>();
        int64_t bytes = 0;
        const uint8_t* units = call.reply().getBlock(&bytes);
        if (version != nullptr) *version = written;
        // capacity counts char16_t units, so the room is twice that in bytes. With capacity 16 the
        // room is 32 bytes, and a 40-byte reply copies only 32. No terminator is added beyond what
        // the copied bytes hold.
        const int64_t room = capacity > 0 ? static_cast<int64_t>(capacity) * 2 : 0;
        if (text != nullptr && units != nullptr && bytes > 0)
            std::memcpy(text, units, static_cast<size_t>(bytes < room ? bytes : room));
        return result;
    }
    int32_t createBare(const char16_t* id, int32_t kind, void** out) noexcept override {
        Call call(peer(), address(), this->kind(), 5);
        call.args().putText(id);
        call.args().put(kind);
        call.args().put<uint32_t>(out == nullptr ? 1u : 0u);
        return finish(call, out);
    }

private:
    // A failed send still clears *out, so the caller never keeps an uninitialised pointer. A
    // successful one reads the result and then the object.
    int32_t finish(Call& call, void** out) noexcept {
        if (!call.send()) {
            if (out != nullptr) *out = nullptr;
            return gmpi::RESULT_FAIL;
        }
        const auto result = call.reply().get<int32_t>();
        takeOutObject(peer(), call.reply(), out);
        return result;
    }
};

// The processor faces' shared work: buffers and blocks. `first` is the slot of activate.
class ProcessorCalls {
public:
    // first is activate's slot; bindBuffer, runBlock and guiMessage use first + 1, first + 2 and
    // first + 3.
    ProcessorCalls(Proxy& proxy, uint32_t first) : proxy_(proxy), first_(first) {}
    // Each shadow is released with the byte size it was allocated with: capacity in samples times
    // sizeof(float).
    ~ProcessorCalls() {
        SharedMemory& memory = SharedMemory::instance();
        for (int i = 0; i < shadowCount_; ++i) memory.release(shadows_[i].offset, shadows_[i].capacity * sizeof(float));
    }
    ProcessorCalls(const ProcessorCalls&) = delete;
    ProcessorCalls& operator=(const ProcessorCalls&) = delete;

    int32_t activate() noexcept { return call0(first_); }

    // [audio thread] Allocates nothing but a shadow for a buffer met for the first time.
    int32_t bindBuffer(int32_t pin, float* buffer) noexcept {
        // UINT64_MAX is the offset sent when the pin is to see no buffer.
        const uint64_t offset = offsetFor(pin, buffer);
        Call call(proxy_.peer(), proxy_.address(), proxy_.kind(), first_ + 1);
        call.args().put(pin);
        call.args().put(offset);
        return call.send() ? call.reply().get<int32_t>() : gmpi::RESULT_FAIL;
    }

    // [audio thread] No allocation, lock or system call but the futex hand-off (and a
    // shadow that has to grow for a block longer than any before).
    void runBlock(int32_t count, const gmpi::TimedEvent* first) noexcept {
        if (count > 0) {
            for (int i = 0; i < shadowCount_; ++i) {
                Shadow& s = shadows_[i];
                // Each shadow grows before the copy when this block is longer than its capacity.
                // The host's first count samples are then copied in, so the library reads the
                // host's input.
                if (static_cast<uint64_t>(count) > s.capacity) grow(s, static_cast<uint64_t>(count));
                std::memcpy(shadowData(s), s.host, static_cast<size_t>(count) * sizeof(float));
            }
        }
        {
            Call call(proxy_.peer(), proxy_.address(), proxy_.kind(), first_ + 2);
            // The current floating-point control word travels with the block. The word the reply
            // carries is applied only when the reply was read without error.
            call.args().put<uint32_t>(floatWord());
            putEvents(call.args(), count, first);
            if (call.send()) {
                // The reply carries the start and end, in this call's channel buffer, of
                // processor-host calls the library batched during the block, plus the word.
                const auto start = call.reply().get<uint64_t>();
                const auto end = call.reply().get<uint64_t>();
                const auto word = call.reply().get<uint32_t>();
                if (call.reply().ok()) setFloatWord(word);
                if (end > start) {
                    Peer& peer = proxy_.peer();
                    // The batch is replayed on this thread, with nested calls placed above end so
                    // they do not overwrite it. Nothing is replayed if end lies past the channel's
                    // capacity.
                    const ServingScope above(peer, call.channel(), end);
                    const uint8_t* base = peer.memory() + peer.channel(call.channel()).buffer;
                    if (end <= peer.channel(call.channel()).capacity) replayProcessorCalls(base + start, base + end);
                }
            }
        }
        // After the block, every shadow is copied back into its host buffer, so what the library
        // wrote reaches the host.
        if (count > 0)
            for (int i = 0; i < shadowCount_; ++i)
                std::memcpy(shadows_[i].host, shadowData(shadows_[i]), static_cast<size_t>(count) * sizeof(float));
    }

    int32_t guiMessage(int32_t id, int32_t size, const void* data) noexcept {
        Call call(proxy_.peer(), proxy_.address(), proxy_.kind(), first_ + 3);
        call.args().put(id);
        call.args().putBlock(data, size);
        return call.send() ? call.reply().get<int32_t>() : gmpi::RESULT_FAIL;
    }

private:
    // A host buffer outside shared memory, mirrored in shared memory at offset.
    struct Shadow {
        float* host = nullptr;
        uint64_t offset = 0;
        uint64_t capacity = 0;  // samples
        int32_t pins = 0;       // pins bound to it now
    };
    // Once all 256 shadows are in use by pins, further outside buffers are refused.
    static constexpr int maxShadows = 256;
    // 4096 samples, which is 16384 bytes of shared memory for a new shadow.
    static constexpr uint64_t firstCapacity = 4096;

    int32_t call0(uint32_t slot) noexcept {
        Call call(proxy_.peer(), proxy_.address(), proxy_.kind(), slot);
        return call.send() ? call.reply().get<int32_t>() : gmpi::RESULT_FAIL;
    }
    static float* shadowData(const Shadow& s) noexcept {
        return static_cast<float*>(SharedMemory::instance().at(s.offset));
    }

    // Where the bridge finds the buffer bound to a pin: itself, when it lies in the shared
    // memory; else a shadow (one per buffer, shared by the pins bound to it).
    uint64_t offsetFor(int32_t pin, float* buffer) noexcept {
        // The pin is unbound first, so rebinding it to another buffer drops its count on the old
        // shadow. The search then tries a shadow already mirroring this buffer, then reuses one
        // with no pins (keeping its offset and capacity), and only then allocates a new one.
        unbind(pin);
        if (buffer == nullptr) return UINT64_MAX;
        SharedMemory& memory = SharedMemory::instance();
        if (memory.contains(buffer, sizeof(float))) return memory.offsetOf(buffer);
        Shadow* shadow = nullptr;
        for (int i = 0; i < shadowCount_ && shadow == nullptr; ++i)
            if (shadows_[i].host == buffer) shadow = &shadows_[i];
        for (int i = 0; i < shadowCount_ && shadow == nullptr; ++i)
            if (shadows_[i].pins == 0) {
                shadow = &shadows_[i];
                shadow->host = buffer;
            }
        if (shadow == nullptr) {
            if (shadowCount_ == maxShadows) return UINT64_MAX;  // refused: the pin sees no buffer
            shadow = &shadows_[shadowCount_++];
            shadow->host = buffer;
            shadow->capacity = firstCapacity;
            shadow->offset = memory.allocateFresh(firstCapacity * sizeof(float));
            // An offset of 0 means the allocation failed. The slot just taken is given back and
            // the pin sees no buffer.
            if (shadow->offset == 0) {
                --shadowCount_;
                return UINT64_MAX;
            }
        }
        ++shadow->pins;
        // The 1-based index is recorded only for pins 0 to 4095. That record is what unbind and
        // grow use to find a pin's shadow.
        if (pin >= 0 && pin < maxPins) pinShadow_[pin] = static_cast<int16_t>(shadow - shadows_ + 1);
        return shadow->offset;
    }
    void unbind(int32_t pin) noexcept {
        if (pin < 0 || pin >= maxPins || pinShadow_[pin] == 0) return;
        --shadows_[pinShadow_[pin] - 1].pins;
        pinShadow_[pin] = 0;
    }
    // A block longer than the shadow: a larger one, bound again to the pins of the old one.
    void grow(Shadow& s, uint64_t count) noexcept {
        uint64_t capacity = s.capacity;
        while (capacity < count) capacity *= 2;
        SharedMemory& memory = SharedMemory::instance();
        const uint64_t offset = memory.allocateFresh(capacity * sizeof(float));
        if (offset == 0) return;
        const uint64_t old = s.offset;
        const uint64_t oldCapacity = s.capacity;
        s.offset = offset;
        s.capacity = capacity;
        const int index = static_cast<int>(&s - shadows_) + 1;
        // Each pin recorded on this shadow is bound again to the new offset through the bindBuffer
        // slot, with the results ignored. Only then is the old memory released.
        for (int32_t pin = 0; pin < maxPins; ++pin) {
            if (pinShadow_[pin] != index) continue;
            Call call(proxy_.peer(), proxy_.address(), proxy_.kind(), first_ + 1);
            call.args().put(pin);
            call.args().put(offset);
            call.send();
        }
        memory.release(old, oldCapacity * sizeof(float));
    }

    // count; events (-1 when first is null); their bytes: TimedEvent records with the
    // data field holding 1 + the offset of their bytes from the first record, then the bytes.
    static void putEvents(Writer& out, int32_t count, const gmpi::TimedEvent* first) noexcept {
        // Counting stops at 4194304 events. Each event's bytes are padded to 8. For example, two
        // events, one with 5 bytes of data, give a total of 2 * sizeof(TimedEvent) + 8, and that
        // event's data field holds 2 * sizeof(TimedEvent) + 1.
        constexpr int64_t mostEvents = 1 << 22;  // a list that loops is cut here
        int64_t events = 0;
        uint64_t dataBytes = 0;
        for (const gmpi::TimedEvent* e = first; e != nullptr && events < mostEvents; e = e->next, ++events)
            if (e->data != nullptr && e->size > 0) dataBytes += alignUp(static_cast<uint64_t>(e->size), 8);
        const uint64_t total = static_cast<uint64_t>(events) * sizeof(gmpi::TimedEvent) + dataBytes;
        out.put(count);
        // -1 marks a null list; an empty count of 0 cannot arise here, since a non-null first
        // counts at least one event.
        out.put<int32_t>(first == nullptr ? -1 : static_cast<int32_t>(events));
        out.put<int64_t>(static_cast<int64_t>(total));
        uint8_t* room = out.reserve(total);
        // When the room cannot be reserved, nothing follows the header.
        if (room == nullptr) return;
        auto* records = reinterpret_cast<gmpi::TimedEvent*>(room);
        uint64_t at = static_cast<uint64_t>(events) * sizeof(gmpi::TimedEvent);
        int64_t i = 0;
        for (const gmpi::TimedEvent* e = first; e != nullptr && i < events; e = e->next, ++i) {
            // Records are built in a copy. next is cleared and data replaced by the 1-based
            // offset, since host pointers mean nothing to the bridge. A value of 0 keeps a null
            // data pointer distinguishable.
            gmpi::TimedEvent copy = *e;
            uintptr_t data = 0;
            if (e->data != nullptr) {
                data = static_cast<uintptr_t>(at + 1);
                if (e->size > 0) {
                    std::memcpy(room + at, e->data, static_cast<size_t>(e->size));
                    at += alignUp(static_cast<uint64_t>(e->size), 8);
                }
            }
            std::memcpy(&copy.data, &data, sizeof data);
            copy.next = nullptr;
            std::memcpy(&records[i], &copy, sizeof copy);
        }
    }

    static constexpr int32_t maxPins = 4096;
    Proxy& proxy_;
    const uint32_t first_;
    Shadow shadows_[maxShadows];
    int shadowCount_ = 0;
    // int16_t holds the largest value stored, 1 + 255.
    int16_t pinShadow_[maxPins] = {};  // 1 + the shadow of each pin, 0 for none
};

class Plugin2Proxy final : public gmpi::IMpPlugin2, public Proxy {
public:
    // Slot 3 is attachHost, so the shared processor slots start at 4.
    Plugin2Proxy(Peer& peer, uint64_t address, Kind kind) : Proxy(peer, address, kind), calls_(*this, 4) {}
    KVXBRIDGE_PROXY_UNKNOWN(gmpi::IMpPlugin2)

    int32_t attachHost(gmpi::IMpUnknown* host) noexcept override {
        Call call(peer(), address(), kind(), 3);
        peer().putLent(call.args(), host, kindUnknown);
        return call.send() ? call.reply().get<int32_t>() : gmpi::RESULT_FAIL;
    }
    int32_t activate() noexcept override { return calls_.activate(); }
    int32_t bindBuffer(int32_t pin, float* buffer) noexcept override { return calls_.bindBuffer(pin, buffer); }
    void runBlock(int32_t count, const gmpi::TimedEvent* first) noexcept override { calls_.runBlock(count, first); }
    int32_t guiMessage(int32_t id, int32_t size, const void* data) noexcept override {
        return calls_.guiMessage(id, size, data);
    }

private:
    ProcessorCalls calls_;
};

class PluginProxy final : public gmpi::IMpPlugin, public Proxy {
public:
    // IMpPlugin has no attachHost, so the shared processor slots start at 3.
    PluginProxy(Peer& peer, uint64_t address, Kind kind) : Proxy(peer, address, kind), calls_(*this, 3) {}
    KVXBRIDGE_PROXY_UNKNOWN(gmpi::IMpPlugin)

    int32_t activate() noexcept override { return calls_.activate(); }
    int32_t bindBuffer(int32_t pin, float* buffer) noexcept override { return calls_.bindBuffer(pin, buffer); }
    void runBlock(int32_t count, const gmpi::TimedEvent* first) noexcept override { calls_.runBlock(count, first); }
    int32_t guiMessage(int32_t id, int32_t size, const void* data) noexcept override {
        return calls_.guiMessage(id, size, data);
    }

private:
    ProcessorCalls calls_;
};

class LegacyInitializationProxy final : public gmpi::IMpLegacyInitialization, public Proxy {
public:
    using Proxy::Proxy;
    KVXBRIDGE_PROXY_UNKNOWN(gmpi::IMpLegacyInitialization)

    // What the library threw is caught in the bridge and answered as RESULT_FAIL.
    int32_t attachHost(gmpi::IMpUnknown* host) override {
        Call call(peer(), address(), kind(), 3);
        peer().putLent(call.args(), host, kindUnknown);
        return call.send() ? call.reply().get<int32_t>() : gmpi::RESULT_FAIL;
    }
};

// Shared by both user-interface faces, which differ only in the slot. The arguments are pin, voice
// and the data as a block.
int32_t pinValue(Proxy& proxy, uint32_t slot, int32_t pin, int32_t voice, int32_t size, const void* data) noexcept {
    Call call(proxy.peer(), proxy.address(), proxy.kind(), slot);
    call.args().put(pin);
    call.args().put(voice);
    call.args().putBlock(data, size);
    return call.send() ? call.reply().get<int32_t>() : gmpi::RESULT_FAIL;
}

class UserInterface2Proxy final : public gmpi::IMpUserInterface2B, public Proxy {
public:
    using Proxy::Proxy;
    KVXBRIDGE_PROXY_UNKNOWN(gmpi::IMpUserInterface2B)

    int32_t attachHost(gmpi::IMpUnknown* host) noexcept override { return lend(3, host); }
    int32_t initialize() noexcept override { return callPlain(4); }
    int32_t receivePinValue(int32_t pin, int32_t voice, int32_t size, const void* data) noexcept override {
        return pinValue(*this, 5, pin, voice, size, data);
    }
    int32_t reservedOperation() noexcept override { return callPlain(6); }
    int32_t fillContextMenu(float x, float y, gmpi::IMpUnknown* sink) noexcept override { return at(7, x, y, sink); }
    int32_t contextItemChosen(int32_t selection) noexcept override { return callPlain(8, selection); }
    int32_t queryToolTip(float x, float y, gmpi::IMpUnknown* text) noexcept override { return at(9, x, y, text); }
    int32_t pinUpdated(int32_t pin, int32_t voice) noexcept override { return callPlain(10, pin, voice); }

private:
    int32_t lend(uint32_t slot, gmpi::IMpUnknown* object) noexcept {
        Call call(peer(), address(), kind(), slot);
        peer().putLent(call.args(), object, kindUnknown);
        return call.send() ? call.reply().get<int32_t>() : gmpi::RESULT_FAIL;
    }
    // The coordinates go first, then the object as lent.
    int32_t at(uint32_t slot, float x, float y, gmpi::IMpUnknown* object) noexcept {
        Call call(peer(), address(), kind(), slot);
        call.args().put(x);
        call.args().put(y);
        peer().putLent(call.args(), object, kindUnknown);
        return call.send() ? call.reply().get<int32_t>() : gmpi::RESULT_FAIL;
    }
};

class UserInterfaceProxy final : public gmpi::IMpUserInterface, public Proxy {
public:
    using Proxy::Proxy;
    KVXBRIDGE_PROXY_UNKNOWN(gmpi::IMpUserInterface)

    int32_t reservedA() noexcept override { return callPlain(3); }
    int32_t receivePinValue(int32_t pin, int32_t voice, int32_t size, const void* data) noexcept override {
        return pinValue(*this, 4, pin, voice, size, data);
    }
    int32_t pinUpdated(int32_t pin, int32_t voice) noexcept override { return callPlain(5, pin, voice); }
    int32_t processorMessage(int32_t id, int32_t size, const void* data) noexcept override {
        Call call(peer(), address(), kind(), 6);
        call.args().put(id);
        call.args().putBlock(data, size);
        return call.send() ? call.reply().get<int32_t>() : gmpi::RESULT_FAIL;
    }
    int32_t reservedB() noexcept override { return callPlain(7); }
    int32_t reservedC() noexcept override { return callPlain(8); }
};

class CompletionCallbackProxy final : public gmpi_gui::ICompletionCallback, public Proxy {
public:
    using Proxy::Proxy;
    KVXBRIDGE_PROXY_UNKNOWN(gmpi_gui::ICompletionCallback)

    void notifyCompletion(int32_t result) noexcept override { callPlain(3, result); }
};

class StringProxy final : public gmpi::IString, public Proxy {
public:
    using Proxy::Proxy;
    KVXBRIDGE_PROXY_UNKNOWN(gmpi::IString)

    int32_t assign(const char* bytes, int32_t count) noexcept override {
        Call call(peer(), address(), kind(), 3);
        call.args().putBlock(bytes, count);
        return call.send() ? call.reply().get<int32_t>() : gmpi::RESULT_FAIL;
    }
    int32_t length() noexcept override { return callPlain(4); }
    // The answer is nullptr when the send fails, when the reply has no block, or when copying into
    // held_ throws. Otherwise the pointer stays valid only until the next bytes() call on this
    // proxy.
    const char* bytes() noexcept override {
        Call call(peer(), address(), kind(), 5);
        if (!call.send()) return nullptr;
        int64_t count = 0;
        const uint8_t* text = call.reply().getBlock(&count);
        if (text == nullptr) return nullptr;
        try {
            held_.assign(reinterpret_cast<const char*>(text), count > 0 ? static_cast<size_t>(count) : 0);
        } catch (...) {
            return nullptr;
        }
        return held_.c_str();
    }

private:
    std::string held_;  // what bytes() answered, until the next call
};

}  // namespace

// Walks fixed-size BatchedCall records, each followed by its data padded to 8 bytes, with a flag
// bit in slot marking null data. It stops at a trailing partial record or at data that would run
// past to. A null target is skipped, but its data is still stepped over. Results are discarded,
// and slot 4 takes its streaming flag from size.
void replayProcessorCalls(const uint8_t* from, const uint8_t* to) noexcept {
    while (to - from >= static_cast<ptrdiff_t>(sizeof(BatchedCall))) {
        BatchedCall call{};
        std::memcpy(&call, from, sizeof call);
        from += sizeof call;
        const bool nullData = (call.slot & batchedNullData) != 0;
        const uint64_t bytes = !nullData && call.size > 0 ? alignUp(static_cast<uint64_t>(call.size), 8) : 0;
        if (bytes > static_cast<uint64_t>(to - from)) return;
        const void* data = nullData ? nullptr : from;
        from += bytes;
        auto* host = reinterpret_cast<gmpi::IProcessorHost*>(static_cast<uintptr_t>(call.target));
        if (host == nullptr) continue;
        switch (call.slot & ~batchedNullData) {
            case 3: host->sendPinValue(call.a, call.b, call.size, data); break;
            case 4: host->sendPinStreaming(call.a, call.b, call.size != 0); break;
            case 5: host->requestSleep(); break;
            case 6: host->sendGuiMessage(call.a, call.size, data); break;
            default: break;
        }
    }
}

// An unlisted kind or a failed allocation gives nullptr. kindGraphics is built by
// makeGraphicsProxy.
Proxy* makeLibraryProxy(Peer& peer, uint64_t address, Kind kind) noexcept {
    try {
        switch (kind) {
            case kindUnknown: return new UnknownProxy(peer, address, kind);
            case kindFactory: return new FactoryProxy(peer, address, kind);
            case kindPlugin: return new PluginProxy(peer, address, kind);
            case kindPlugin2: return new Plugin2Proxy(peer, address, kind);
            case kindLegacyInitialization: return new LegacyInitializationProxy(peer, address, kind);
            case kindUserInterface2: return new UserInterface2Proxy(peer, address, kind);
            case kindUserInterface: return new UserInterfaceProxy(peer, address, kind);
            case kindCompletionCallback: return new CompletionCallbackProxy(peer, address, kind);
            case kindString: return new StringProxy(peer, address, kind);
            case kindGraphics: return makeGraphicsProxy(peer, address, kind);
            default: return nullptr;
        }
    } catch (...) {
        return nullptr;
    }
}

}  // namespace kvxbridge
