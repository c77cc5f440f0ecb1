// The library's calls on kvxhost's objects, made here on the thread the bridge's call came
// for: each argument as the library gave it, out-arguments starting from the library's
// value. The encoding of each slot is the one the bridge's HostProxies.cpp writes.
#include "Bridge.h"
#include "HostInterfaces.h"
#include "IString.h"
#include "LibraryProxies.h"

namespace kvxbridge {

// Bridge::dispatch hands every kind it does not list to this function, passing the same frame,
// reader, writer and borrows it received.
uint32_t dispatchDrawing(Peer& peer, const Frame& call, Reader& in, Writer& out, Borrows& borrows) noexcept;

namespace {

// Reads a u32 flag first; nonzero means the library passed a null out-pointer, so no starting
// value follows and ask gets nullptr. Otherwise the library's value is read and handed in to be
// overwritten. The reply is always the int32 result followed by the value. For example, a
// block-size query that starts at 512 replies with the result and 512, unless the host wrote a new
// value; with a null out-pointer it replies with T{}.
template <class T>
uint32_t answerQuery(Reader& in, Writer& out, int32_t (*ask)(void*, T*), void* object) noexcept {
    const bool nullOut = in.get<uint32_t>() != 0;
    T value = nullOut ? T{} : in.get<T>();
    out.put<int32_t>(ask(object, nullOut ? nullptr : &value));
    out.put<T>(value);
    return statusDone;
}

// Slots 3 to 8 are IProcessorHost's methods. Each case reads its arguments in the order the bridge
// wrote them, so a change here must be matched on the writing side.
uint32_t callProcessorHost(gmpi::IProcessorHost* host, const Frame& call, Reader& in, Writer& out) noexcept {
    switch (call.slot) {
        case 3: {
            const auto position = in.get<int32_t>();
            const auto pin = in.get<int32_t>();
            int64_t size = 0;
            // The block's length arrives as 64 bits and is narrowed to the int32 the host method
            // takes.
            const uint8_t* data = in.getBlock(&size);
            out.put<int32_t>(host->sendPinValue(position, pin, static_cast<int32_t>(size), data));
            return statusDone;
        }
        case 4: {
            const auto position = in.get<int32_t>();
            const auto pin = in.get<int32_t>();
            const auto streaming = in.get<int32_t>();
            // The streaming flag travels as an int32; any nonzero value means true.
            out.put<int32_t>(host->sendPinStreaming(position, pin, streaming != 0));
            return statusDone;
        }
        case 5: out.put<int32_t>(host->requestSleep()); return statusDone;
        case 6: {
            const auto id = in.get<int32_t>();
            int64_t size = 0;
            const uint8_t* data = in.getBlock(&size);
            out.put<int32_t>(host->sendGuiMessage(id, static_cast<int32_t>(size), data));
            return statusDone;
        }
        case 7:
            return answerQuery<int32_t>(
                in, out, [](void* h, int32_t* v) { return static_cast<gmpi::IProcessorHost*>(h)->queryBlockSize(v); },
                host);
        case 8:
            return answerQuery<float>(
                in, out, [](void* h, float* v) { return static_cast<gmpi::IProcessorHost*>(h)->querySampleRate(v); },
                host);
        // An unlisted slot writes nothing and reports statusUnsupported.
        default: return statusUnsupported;
    }
}

// Shared by IGuiHost and IGuiHost2. When transmit is true, it reads the pin, the block and then a
// voice that follows the block. When false, it reads an id and a block and sends them as a
// processor message.
template <class Host>
uint32_t transmitOrMessage(Host* host, bool transmit, Reader& in, Writer& out) noexcept {
    const auto first = in.get<int32_t>();
    int64_t size = 0;
    const uint8_t* data = in.getBlock(&size);
    if (transmit) {
        const auto voice = in.get<int32_t>();
        out.put<int32_t>(host->transmitPinValue(first, static_cast<int32_t>(size), data, voice));
    } else {
        out.put<int32_t>(host->sendProcessorMessage(first, static_cast<int32_t>(size), data));
    }
    return statusDone;
}

// Slots 3 and 6 share transmitOrMessage. The reserved slots 4, 5 and 7 take no arguments and only
// return the host's int32.
uint32_t callGuiHost2(Peer& peer, gmpi::IGuiHost2* host, const Frame& call, Reader& in, Writer& out,
                      Borrows& borrows) noexcept {
    switch (call.slot) {
        case 3: return transmitOrMessage(host, true, in, out);
        case 4: out.put<int32_t>(host->reservedSlot4()); return statusDone;
        case 5: out.put<int32_t>(host->reservedSlot5()); return statusDone;
        case 6: return transmitOrMessage(host, false, in, out);
        case 7: out.put<int32_t>(host->reservedSlot7()); return statusDone;
        case 8: {
            const char* name = in.getText<char>();
            const char* type = in.getText<char>();
            // The library's text object arrives as a lent reference. takeLent turns it into an
            // object this side can call, using this call's borrows.
            gmpi::IMpUnknown* text = peer.takeLent(in, borrows);
            out.put<int32_t>(host->findResourcePath(name, type, text));
            return statusDone;
        }
        case 9: {
            const char* path = in.getText<char>();
            const bool nullOut = in.get<uint32_t>() != 0;
            gmpi::IMpUnknown* file = nullptr;
            // file stays nullptr when the library passed no out-pointer or the host wrote none.
            // The result is then followed by that object, which is put as owned and tagged
            // kindHostFile.
            const int32_t result = host->openFile(path, nullOut ? nullptr : &file);
            out.put<int32_t>(result);
            peer.putOwned(out, file, kindHostFile);
            return statusDone;
        }
        default: return statusUnsupported;
    }
}

uint32_t callHostFile(gmpi::IHostFile* file, const Frame& call, Reader& in, Writer& out) noexcept {
    switch (call.slot) {
        // The reply layout is a placeholder result, the null flag, the count, and then count bytes
        // reserved in the reply. file->read fills those bytes in place, and only afterwards is the
        // real result copied into the placeholder.
        case 3: {
            const bool nullBuffer = in.get<uint32_t>() != 0;
            const auto count = in.get<int64_t>();
            const auto zero = in.get<int32_t>();
            out.put<int32_t>(0);
            uint8_t* result = out.position() - 8;
            out.put<uint64_t>(nullBuffer ? 0u : 1u);
            out.put<int64_t>(count);
            uint8_t* room = nullBuffer || count <= 0 ? nullptr : out.reserve(static_cast<uint64_t>(count));
            // If the room for a non-null read of positive size cannot be reserved, the call ends
            // with statusTooLarge before the host's read runs.
            if (!nullBuffer && count > 0 && room == nullptr) return statusTooLarge;
            const int32_t answer = file->read(room, count, zero);
            // memcpy writes the answer through a byte pointer, which needs no alignment at result.
            std::memcpy(result, &answer, sizeof answer);
            return statusDone;
        }
        case 4: out.put<int32_t>(file->reservedSlot4()); return statusDone;
        case 5:
            return answerQuery<int64_t>(
                in, out, [](void* f, int64_t* v) { return static_cast<gmpi::IHostFile*>(f)->getFileSize(v); }, file);
        default: return statusUnsupported;
    }
}

// Slot 3 assigns from a block, slot 4 returns the length, and slot 5 returns the bytes as a block.
uint32_t callString(gmpi::IString* text, const Frame& call, Reader& in, Writer& out) noexcept {
    switch (call.slot) {
        case 3: {
            int64_t count = 0;
            const uint8_t* bytes = in.getBlock(&count);
            out.put<int32_t>(text->assign(reinterpret_cast<const char*>(bytes), static_cast<int32_t>(count)));
            return statusDone;
        }
        case 4: out.put<int32_t>(text->length()); return statusDone;
        case 5: {
            const int32_t length = text->length();
            const char* bytes = text->bytes();
            // When bytes() is null, an empty block is still written, so the reader always finds a
            // block in slot 5's reply.
            out.putBlock(bytes, bytes != nullptr ? length : 0);
            return statusDone;
        }
        default: return statusUnsupported;
    }
}

}  // namespace

// The flush op replays a batch of processor-host calls that lies between start and end in the
// buffer of the channel now being served. It refuses if nothing is being served, if end passes the
// channel's capacity, or if start is after end. Equal bounds replay nothing.
uint32_t Bridge::dispatch(const Frame& call, Reader& in, Writer& out, Borrows& borrows) noexcept {
    if (call.slot == opFlushProcessorCalls) {
        const auto start = in.get<uint64_t>();
        const auto end = in.get<uint64_t>();
        Serving* serving = currentServing();
        if (serving == nullptr || end > channel(serving->channel).capacity || start > end) return statusUnsupported;
        const uint8_t* base = memory() + channel(serving->channel).buffer;
        // Calls made meanwhile nest above the batch.
        const ServingScope above(*this, serving->channel, serving->top > end ? serving->top : end);
        replayProcessorCalls(base + start, base + end);
        // The replayed calls' own results are discarded, and the flush itself always answers 0.
        out.put<int32_t>(0);
        return statusDone;
    }
    // The target is the object's address as a 64-bit value. A null target is refused, and
    // call.kind alone decides which interface the address is cast to.
    void* object = reinterpret_cast<void*>(static_cast<uintptr_t>(call.target));
    if (object == nullptr) return statusUnsupported;
    switch (static_cast<Kind>(call.kind)) {
        case kindProcessorHost: return callProcessorHost(static_cast<gmpi::IProcessorHost*>(object), call, in, out);
        case kindGuiHost: {
            auto* host = static_cast<gmpi::IGuiHost*>(object);
            // IGuiHost has only two slots: 3 transmits a pin value and 4 sends a processor
            // message. IGuiHost2 uses slot 6 for the message instead.
            if (call.slot == 3 || call.slot == 4) return transmitOrMessage(host, call.slot == 3, in, out);
            return statusUnsupported;
        }
        case kindGuiHost2: return callGuiHost2(*this, static_cast<gmpi::IGuiHost2*>(object), call, in, out, borrows);
        case kindHostFile: return callHostFile(static_cast<gmpi::IHostFile*>(object), call, in, out);
        case kindString: return callString(static_cast<gmpi::IString*>(object), call, in, out);
        case kindContextItemSink: {
            if (call.slot != 3) return statusUnsupported;
            const char* text = in.getText<char>();
            const auto id = in.get<int32_t>();
            const auto flags = in.get<int32_t>();
            out.put<int32_t>(static_cast<gmpi::IContextItemSink*>(object)->addContextItem(text, id, flags));
            return statusDone;
        }
        // Every kind not listed above, including unknown values, goes to the drawing dispatcher.
        default: return dispatchDrawing(*this, call, in, out, borrows);
    }
}

}  // namespace kvxbridge
