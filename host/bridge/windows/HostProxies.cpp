/*
 * Stands in, inside the bridge, for host objects that live across the channel: each proxy slot
 * builds a Call from the peer, the object's address, its kind and the slot number, writes the
 * arguments in the order the far side reads them, sends, and reads back an int32 result, answering
 * RESULT_FAIL when the send fails. The four processor-host slots sendPinValue, sendPinStreaming,
 * requestSleep and sendGuiMessage first try batch, which writes a record into the room the peer
 * offers during a runBlock and answers RESULT_OK with no round trip. Out-arguments travel as a
 * flag that is 1 when the caller's pointer was null, then the caller's starting value, and are
 * written back from the reply only to a non-null pointer. makeHostProxy picks the proxy class by
 * kind.
 */
#include "HostProxies.h"

#include <cstring>
#include <string>

namespace kvxbridge {

namespace {

// A text kept here for the pointer a bytes() slot answers: valid until the next call.
class HeldText {
public:
    // Null bytes or a count of zero or less store an empty text; otherwise exactly count bytes are
    // copied and std::string adds the terminator, so set(p, 3) yields a three-character
    // zero-terminated copy. The pointer returned lasts only until the next set, since assign may
    // reallocate.
    const char* set(const char* bytes, int64_t count) {
        text_.assign(bytes != nullptr && count > 0 ? bytes : "",
                     bytes != nullptr && count > 0 ? static_cast<size_t>(count) : 0);
        return text_.c_str();
    }

private:
    // Owns the copy whose pointer bytes() hands out.
    std::string text_;
};

// Stands for a host object given only as a bare IMpUnknown.
class UnknownProxy final : public gmpi::IMpUnknown, public Proxy {
public:
    using Proxy::Proxy;
    KVXBRIDGE_PROXY_UNKNOWN(gmpi::IMpUnknown)
};

class ProcessorHostProxy final : public gmpi::IProcessorHost, public Proxy {
public:
    using Proxy::Proxy;
    KVXBRIDGE_PROXY_UNKNOWN(gmpi::IProcessorHost)

    int32_t sendPinValue(int32_t position, int32_t pin, int32_t size, const void* data) noexcept override {
        // Slot 3 in the batch record: position and pin in the two int fields, size and the bytes
        // as given.
        if (batch(3, position, pin, size, data)) return gmpi::RESULT_OK;
        // Outside a runBlock the same slot goes as a round trip: position, pin, then the bytes as
        // a block with a presence flag and count.
        Call call(peer(), address(), kind(), 3);
        call.args().put(position);
        call.args().put(pin);
        call.args().putBlock(data, size);
        return call.send() ? call.reply().get<int32_t>() : gmpi::RESULT_FAIL;
    }
    int32_t sendPinStreaming(int32_t position, int32_t pin, bool streaming) noexcept override {
        // The streaming flag rides in the size field as 1 or 0 with null data, so the record
        // carries the null-data bit and no payload.
        if (batch(4, position, pin, streaming ? 1 : 0, nullptr)) return gmpi::RESULT_OK;
        return callPlain(4, position, pin, static_cast<int32_t>(streaming ? 1 : 0));
    }
    int32_t requestSleep() noexcept override {
        // Takes no arguments, so every record field is zero.
        if (batch(5, 0, 0, 0, nullptr)) return gmpi::RESULT_OK;
        return callPlain(5);
    }
    int32_t sendGuiMessage(int32_t id, int32_t size, const void* data) noexcept override {
        // The message id takes the first int field and the second is left zero.
        if (batch(6, id, 0, size, data)) return gmpi::RESULT_OK;
        Call call(peer(), address(), kind(), 6);
        call.args().put(id);
        call.args().putBlock(data, size);
        return call.send() ? call.reply().get<int32_t>() : gmpi::RESULT_FAIL;
    }
    // Slots 7 and 8 share query, differing only in the value type read back (int32 here, float
    // below).
    int32_t queryBlockSize(int32_t* out) noexcept override { return query(7, out); }
    int32_t querySampleRate(float* out) noexcept override { return query(8, out); }

private:
    // Into the batch of the runBlock being served; false when there is none (or the data
    // does not fit a channel, which a call then refuses as too large).
    bool batch(uint32_t slot, int32_t a, int32_t b, int32_t size, const void* data) noexcept {
        // Payload length: zero when data is null or size is zero or negative, so such a record is
        // header only while size itself still travels unchanged.
        const uint64_t bytes = data != nullptr && size > 0 ? static_cast<uint64_t>(size) : 0;
        // The payload is rounded up to 8 bytes so the next record starts aligned; for example size
        // 5 asks for sizeof(BatchedCall) + 8. A null answer means no runBlock is being served or
        // the record does not fit.
        uint8_t* room = peer().batchRoom(sizeof(BatchedCall) + alignUp(bytes, 8));
        if (room == nullptr) return false;
        // The null-data bit is ORed into the slot so the far side can tell null data from present
        // but empty data.
        const BatchedCall call{address(), slot | (data == nullptr ? batchedNullData : 0u), a, b, size};
        std::memcpy(room, &call, sizeof call);
        // The payload follows the header directly, inside the padded room.
        if (bytes > 0) std::memcpy(room + sizeof call, data, static_cast<size_t>(bytes));
        return true;
    }
    template <class T>
    int32_t query(uint32_t slot, T* out) noexcept {
        Call call(peer(), address(), kind(), slot);
        call.args().put<uint32_t>(out == nullptr ? 1u : 0u);
        if (out != nullptr) call.args().put(*out);
        if (!call.send()) return gmpi::RESULT_FAIL;
        const auto result = call.reply().get<int32_t>();
        const T value = call.reply().get<T>();
        // The value is read from the reply in every case but written back only to a non-null
        // pointer.
        if (out != nullptr) *out = value;
        return result;
    }
};

// Offers nothing past the IMpUnknown slots.
class ProcessorHost2Proxy final : public gmpi::IProcessorHost2, public Proxy {
public:
    using Proxy::Proxy;
    KVXBRIDGE_PROXY_UNKNOWN(gmpi::IProcessorHost2)
};

// transmitPinValue and sendProcessorMessage, shared by both GUI host generations.
int32_t transmit(Proxy& proxy, uint32_t slot, int32_t pin, int32_t size, const void* data, int32_t voice) noexcept {
    // Arguments go pin, bytes as a block, then voice, the order both GUI host proxies rely on.
    Call call(proxy.peer(), proxy.address(), proxy.kind(), slot);
    call.args().put(pin);
    call.args().putBlock(data, size);
    call.args().put(voice);
    return call.send() ? call.reply().get<int32_t>() : gmpi::RESULT_FAIL;
}

// The id, then the bytes as a block; the slot number differs between GUI host generations (4 in
// IGuiHost, 6 in IGuiHost2).
int32_t message(Proxy& proxy, uint32_t slot, int32_t id, int32_t size, const void* data) noexcept {
    Call call(proxy.peer(), proxy.address(), proxy.kind(), slot);
    call.args().put(id);
    call.args().putBlock(data, size);
    return call.send() ? call.reply().get<int32_t>() : gmpi::RESULT_FAIL;
}

class GuiHostProxy final : public gmpi::IGuiHost, public Proxy {
public:
    using Proxy::Proxy;
    KVXBRIDGE_PROXY_UNKNOWN(gmpi::IGuiHost)

    int32_t transmitPinValue(int32_t pin, int32_t size, const void* data, int32_t voice) noexcept override {
        return transmit(*this, 3, pin, size, data, voice);
    }
    int32_t sendProcessorMessage(int32_t id, int32_t size, const void* data) noexcept override {
        return message(*this, 4, id, size, data);
    }
};

class GuiHost2Proxy final : public gmpi::IGuiHost2, public Proxy {
public:
    using Proxy::Proxy;
    KVXBRIDGE_PROXY_UNKNOWN(gmpi::IGuiHost2)

    int32_t transmitPinValue(int32_t pin, int32_t size, const void* data, int32_t voice) noexcept override {
        return transmit(*this, 3, pin, size, data, voice);
    }
    // Each of these slots is forwarded as a plain call with no arguments.
    int32_t reservedSlot4() noexcept override { return callPlain(4); }
    int32_t reservedSlot5() noexcept override { return callPlain(5); }
    int32_t sendProcessorMessage(int32_t id, int32_t size, const void* data) noexcept override {
        return message(*this, 6, id, size, data);
    }
    int32_t reservedSlot7() noexcept override { return callPlain(7); }
    // name and type may be null and then travel as texts of -1 units; the text object is lent to
    // the far side under kindUnknown.
    int32_t findResourcePath(const char* name, const char* type, gmpi::IMpUnknown* text) noexcept override {
        Call call(peer(), address(), kind(), 8);
        call.args().putText(name);
        call.args().putText(type);
        peer().putLent(call.args(), text, kindUnknown);
        return call.send() ? call.reply().get<int32_t>() : gmpi::RESULT_FAIL;
    }
    int32_t openFile(const char* path, gmpi::IMpUnknown** out) noexcept override {
        Call call(peer(), address(), kind(), 9);
        call.args().putText(path);
        call.args().put<uint32_t>(out == nullptr ? 1u : 0u);
        // On a failed send the caller's out pointer is cleared before failing, so it never keeps a
        // stale value.
        if (!call.send()) {
            if (out != nullptr) *out = nullptr;
            return gmpi::RESULT_FAIL;
        }
        const auto result = call.reply().get<int32_t>();
        // The object the far side returned is read after the result and taken as owned, whether or
        // not out is null.
        gmpi::IMpUnknown* file = peer().takeOwned(call.reply());
        if (out != nullptr) *out = file;
        return result;
    }
};

class HostFileProxy final : public gmpi::IHostFile, public Proxy {
public:
    using Proxy::Proxy;
    KVXBRIDGE_PROXY_UNKNOWN(gmpi::IHostFile)

    int32_t read(void* buffer, int64_t count, int32_t zero) noexcept override {
        Call call(peer(), address(), kind(), 3);
        call.args().put<uint32_t>(buffer == nullptr ? 1u : 0u);
        call.args().put(count);
        call.args().put(zero);
        if (!call.send()) return gmpi::RESULT_FAIL;
        const auto result = call.reply().get<int32_t>();
        int64_t got = 0;
        const uint8_t* bytes = call.reply().getBlock(&got);
        // Copies the number of bytes the reply carries, and only into a non-null buffer.
        if (buffer != nullptr && bytes != nullptr && got > 0) std::memcpy(buffer, bytes, static_cast<size_t>(got));
        return result;
    }
    int32_t reservedSlot4() noexcept override { return callPlain(4); }
    // Same pattern as query, with the caller's starting int64 size sent and the reply's written
    // back only to a non-null out.
    int32_t getFileSize(int64_t* out) noexcept override {
        Call call(peer(), address(), kind(), 5);
        call.args().put<uint32_t>(out == nullptr ? 1u : 0u);
        if (out != nullptr) call.args().put(*out);
        if (!call.send()) return gmpi::RESULT_FAIL;
        const auto result = call.reply().get<int32_t>();
        const auto size = call.reply().get<int64_t>();
        if (out != nullptr) *out = size;
        return result;
    }
};

class StringProxy final : public gmpi::IString, public Proxy {
public:
    using Proxy::Proxy;
    KVXBRIDGE_PROXY_UNKNOWN(gmpi::IString)

    int32_t assign(const char* bytes, int32_t count) noexcept override {
        // The bytes go as a block, so null bytes arrive as absent rather than empty.
        Call call(peer(), address(), kind(), 3);
        call.args().putBlock(bytes, count);
        return call.send() ? call.reply().get<int32_t>() : gmpi::RESULT_FAIL;
    }
    int32_t length() noexcept override { return callPlain(4); }
    // Fetches the far string's bytes and keeps a local copy in held_, since the reply lives only
    // as long as the call; the pointer stays valid until the next bytes() on this proxy. A failed
    // send or an absent block gives null.
    const char* bytes() noexcept override {
        Call call(peer(), address(), kind(), 5);
        if (!call.send()) return nullptr;
        int64_t count = 0;
        const uint8_t* text = call.reply().getBlock(&count);
        if (text == nullptr) return nullptr;
        // set may throw on allocation; the catch keeps this noexcept slot answering null instead.
        try {
            return held_.set(reinterpret_cast<const char*>(text), count);
        } catch (...) {
            return nullptr;
        }
    }

private:
    HeldText held_;
};

class ContextItemSinkProxy final : public gmpi::IContextItemSink, public Proxy {
public:
    using Proxy::Proxy;
    KVXBRIDGE_PROXY_UNKNOWN(gmpi::IContextItemSink)

    int32_t addContextItem(const char* text, int32_t id, int32_t flags) noexcept override {
        // A null text travels as a unit count of -1, then id and flags.
        Call call(peer(), address(), kind(), 3);
        call.args().putText(text);
        call.args().put(id);
        call.args().put(flags);
        return call.send() ? call.reply().get<int32_t>() : gmpi::RESULT_FAIL;
    }
};

}  // namespace

Proxy* makeDrawingProxy(Peer& peer, uint64_t address, Kind kind) noexcept;

// Kinds this file has no class for go to makeDrawingProxy; a throwing new is caught and answers
// null.
Proxy* makeHostProxy(Peer& peer, uint64_t address, Kind kind) noexcept {
    try {
        switch (kind) {
            case kindUnknown: return new UnknownProxy(peer, address, kind);
            case kindProcessorHost: return new ProcessorHostProxy(peer, address, kind);
            case kindProcessorHost2: return new ProcessorHost2Proxy(peer, address, kind);
            case kindGuiHost: return new GuiHostProxy(peer, address, kind);
            case kindGuiHost2: return new GuiHost2Proxy(peer, address, kind);
            case kindHostFile: return new HostFileProxy(peer, address, kind);
            case kindString: return new StringProxy(peer, address, kind);
            case kindContextItemSink: return new ContextItemSinkProxy(peer, address, kind);
            default: return makeDrawingProxy(peer, address, kind);
        }
    } catch (...) {
        return nullptr;
    }
}

}  // namespace kvxbridge
