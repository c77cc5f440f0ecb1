// kvxhost's calls on the library's objects, made here as kvxhost made them: each argument
// as it was given (null pointers stay null), out-arguments starting from the caller's
// value, and what the library wrote sent back. The encoding of each slot is the one
// LibraryProxies.cpp writes on the Linux side.
#include <cstring>
#include <vector>

#include "BridgeProgram.h"
#include "FloatWord.h"
#include "ICompletionCallback.h"
#include "IMpFactory.h"
#include "IMpGraphics.h"
#include "IMpPlugin.h"
#include "IMpUserInterface.h"
#include "IString.h"
#include "InterfaceIds.h"
#include "Kinds.h"

namespace kvxbridge {

// Graphics calls are handed to this with the same frame, reader, writer and borrows as the other
// dispatchers.
uint32_t dispatchGraphics(Peer& peer, gmpi_gui_api::IMpGraphics4* graphics, const Frame& call, Reader& in, Writer& out,
                          Borrows& borrows) noexcept;

namespace {}  // namespace

// A host may call a created object through the face its pointer is without asking
// (an instance's pointer is its processor or GUI face): the proxy kvxhost makes must
// present that face. Found by asking for each face a library implements, most derived
// first, which one answers with the very pointer; the references asked for are given back.
Kind primaryKind(gmpi::IMpUnknown* object) noexcept {
    // A null object has no face to present.
    if (object == nullptr) return kindUnknown;
    // Most derived faces come first, so an object whose own pointer answers both PLUGIN2 and
    // PLUGIN is labelled kindPlugin2.
    static const gmpi::MpGuid faces[] = {gmpi::MP_IID_PLUGIN2,          gmpi::MP_IID_PLUGIN,
                                         gmpi::MP_IID_USER_INTERFACE2B, gmpi::MP_IID_USER_INTERFACE,
                                         gmpi::MP_IID_GRAPHICS4,        gmpi::MP_IID_FACTORY2,
                                         gmpi::MP_IID_FACTORY,          gmpi::MP_IID_COMPLETION_CALLBACK,
                                         gmpi::MP_IID_STRING,           gmpi::MP_IID_LEGACY_INITIALIZATION};
    for (const gmpi::MpGuid& iid : faces) {
        void* face = nullptr;
        if (object->queryInterface(iid, &face) != gmpi::RESULT_OK || face == nullptr) continue;
        // Only the pointer is compared, so the reference queryInterface added is given back at
        // once.
        static_cast<gmpi::IMpUnknown*>(face)->release();
        // A match means a host holding the bare pointer would be calling this face.
        if (face == object) return kindOfInterface(iid);
    }
    // No listed face answers with the object's own pointer.
    return kindUnknown;
}

namespace {

// The untouched mark means the library never wrote the out pointer, so touched is sent false; a
// kindUnknown request falls back to primaryKind to choose the proxy kind.
void putOutObject(Peer& peer, Writer& out, void* object, Kind kind) noexcept {
    const bool touched = object != untouchedMark();
    auto* unknown = touched ? static_cast<gmpi::IMpUnknown*>(object) : nullptr;
    peer.putOut(out, touched, unknown, kind == kindUnknown ? primaryKind(unknown) : kind);
}

uint32_t callFactory(Peer& peer, gmpi::IMpFactory2* factory, const Frame& call, Reader& in, Writer& out,
                     Borrows& borrows) noexcept {
    switch (call.slot) {
        // Slots 3 and 5 share decoding: slot 3 also takes a lent host object and calls
        // createWithHost, slot 5 calls createBare.
        case 3:
        case 5: {
            const char16_t* id = in.getText<char16_t>();
            const auto kind = in.get<int32_t>();
            gmpi::IMpUnknown* host = call.slot == 3 ? peer.takeLent(in, borrows) : nullptr;
            const bool nullOut = in.get<uint32_t>() != 0;
            // Checked after every get, since a reader past the end gives zeros rather than
            // stopping; the call is refused before the library sees those values.
            if (!in.ok()) return statusTooLarge;
            // Starts as the mark so putOutObject can tell whether the library wrote an object.
            void* made = untouchedMark();
            const int32_t result = call.slot == 3 ? factory->createWithHost(id, kind, host, nullOut ? nullptr : &made)
                                                  : factory->createBare(id, kind, nullOut ? nullptr : &made);
            out.put<int32_t>(result);
            putOutObject(peer, out, made, kindUnknown);
            return statusDone;
        }
        case 4: {
            // Flags for null version and text pointers come with the caller's starting version and
            // capacity.
            const bool nullVersion = in.get<uint32_t>() != 0;
            int32_t version = in.get<int32_t>();
            int32_t capacity = in.get<int32_t>();
            const bool nullText = in.get<uint32_t>() != 0;
            // Units the library did not write keep a mark, so that only what it wrote goes back.
            constexpr int32_t mostUnits = 1 << 20;
            if (capacity > mostUnits) capacity = mostUnits;
            std::vector<char16_t> text;
            try {
                // Each unit is filled with the 0xFFFF mark; allocation failure is reported as too
                // large.
                if (!nullText && capacity > 0) text.assign(static_cast<size_t>(capacity), char16_t(0xFFFF));
            } catch (...) {
                return statusTooLarge;
            }
            // With a capacity of zero or less the library still gets a non-null pointer when the
            // caller's was non-null.
            char16_t none = 0xFFFF;  // a buffer of no units: nothing of it goes back
            const int32_t result = factory->describeSdk(nullVersion ? nullptr : &version, capacity,
                                                        nullText ? nullptr : (text.empty() ? &none : text.data()));
            size_t written = text.size();
            while (written > 0 && text[written - 1] == char16_t(0xFFFF)) --written;
            out.put<int32_t>(result);
            out.put<int32_t>(version);
            out.putBlock(text.data(), static_cast<int64_t>(written * sizeof(char16_t)));
            return statusDone;
        }
        default: return statusUnsupported;
    }
}

// A runBlock's events arrive as TimedEvent records whose data field holds 1 + the offset of
// their bytes from the first record (0 for none); the links are made here.
const gmpi::TimedEvent* linkEvents(Reader& in, int32_t* count) noexcept {
    *count = in.get<int32_t>();
    // The record count, then the byte length of the whole region that holds records and their
    // data.
    const auto events = in.get<int32_t>();
    const auto total = in.get<int64_t>();
    // Negative counts or lengths refuse the events.
    if (events < 0 || total < 0) return nullptr;
    // The region is used in place in the frame buffer, and the records are rewritten there.
    auto* bytes = const_cast<uint8_t*>(in.take(static_cast<uint64_t>(total)));
    // The records themselves must fit within the region.
    if (bytes == nullptr || static_cast<uint64_t>(events) * sizeof(gmpi::TimedEvent) > static_cast<uint64_t>(total))
        return nullptr;
    auto* records = reinterpret_cast<gmpi::TimedEvent*>(bytes);
    for (int32_t i = 0; i < events; ++i) {
        uintptr_t at = 0;
        // The data field holds a pointer-sized offset, read by copy rather than as a pointer.
        std::memcpy(&at, &records[i].data, sizeof at);
        // 0 means no data; otherwise at - 1 is the offset from the first record, so at = 1 points
        // at the region's first byte.
        records[i].data = at == 0 ? nullptr : reinterpret_cast<const char*>(bytes + (at - 1));
        // Records are chained in order, the last ending the list.
        records[i].next = i + 1 < events ? &records[i + 1] : nullptr;
    }
    // No events gives a null list.
    return events > 0 ? records : nullptr;
}

// IMpPlugin2 (attach at 3) and IMpPlugin (none): the same calls, `shift` slots apart.
template <class Plugin>
uint32_t callPlugin(Peer& peer, Plugin* plugin, uint32_t slot, Reader& in, Writer& out, Borrows& borrows) noexcept {
    switch (slot) {
        case 3: out.put<int32_t>(plugin->activate()); return statusDone;
        case 4: {
            const auto pin = in.get<int32_t>();
            const auto offset = in.get<uint64_t>();
            // The buffer lies in the memory shared with the peer, at the offset the caller sent.
            out.put<int32_t>(plugin->bindBuffer(pin, sharedFloats(peer, offset)));
            return statusDone;
        }
        case 5: {
            // The caller's floating-point control word.
            const auto word = in.get<uint32_t>();
            int32_t count = 0;
            const gmpi::TimedEvent* first = linkEvents(in, &count);
            // Refused before any batching state changes when the events did not decode.
            if (!in.ok()) return statusTooLarge;
            Serving* serving = peer.currentServing();
            // Host calls made inside runBlock are batched from the current top, so the reply can
            // name the range they fill.
            serving->batching = true;
            serving->batchStart = serving->top;
            // The thread's own word is saved and restored around the block; the word the block
            // leaves is sent back.
            const uint32_t own = floatWord();
            setFloatWord(word);
            plugin->runBlock(count, first);
            const uint32_t left = floatWord();
            setFloatWord(own);
            serving->batching = false;
            // Reply: start and end of the batched records, then the block's final control word.
            out.put<uint64_t>(serving->batchStart);
            out.put<uint64_t>(serving->top);
            out.put<uint32_t>(left);
            return statusDone;
        }
        case 6: {
            const auto id = in.get<int32_t>();
            int64_t size = 0;
            const uint8_t* data = in.getBlock(&size);
            if (!in.ok()) return statusTooLarge;
            out.put<int32_t>(plugin->guiMessage(id, static_cast<int32_t>(size), data));
            return statusDone;
        }
        // borrows is unused in these slots.
        default: (void)borrows; return statusUnsupported;
    }
}

uint32_t callUserInterface2(Peer& peer, gmpi::IMpUserInterface2B* gui, const Frame& call, Reader& in, Writer& out,
                            Borrows& borrows) noexcept {
    switch (call.slot) {
        case 3: {
            // Slot 3 lends the host object to attachHost.
            gmpi::IMpUnknown* host = peer.takeLent(in, borrows);
            out.put<int32_t>(gui->attachHost(host));
            return statusDone;
        }
        case 4: out.put<int32_t>(gui->initialize()); return statusDone;
        case 5: {
            const auto pin = in.get<int32_t>();
            const auto voice = in.get<int32_t>();
            int64_t size = 0;
            const uint8_t* data = in.getBlock(&size);
            if (!in.ok()) return statusTooLarge;
            // The block's count is narrowed to int32 for the library's size argument.
            out.put<int32_t>(gui->receivePinValue(pin, voice, static_cast<int32_t>(size), data));
            return statusDone;
        }
        case 6: out.put<int32_t>(gui->reservedOperation()); return statusDone;
        case 7:
        // Slots 7 and 9 share decoding: coordinates, then a lent object, calling fillContextMenu
        // or queryToolTip.
        case 9: {
            const auto x = in.get<float>();
            const auto y = in.get<float>();
            gmpi::IMpUnknown* object = peer.takeLent(in, borrows);
            out.put<int32_t>(call.slot == 7 ? gui->fillContextMenu(x, y, object) : gui->queryToolTip(x, y, object));
            return statusDone;
        }
        case 8: out.put<int32_t>(gui->contextItemChosen(in.get<int32_t>())); return statusDone;
        case 10: {
            const auto pin = in.get<int32_t>();
            const auto voice = in.get<int32_t>();
            out.put<int32_t>(gui->pinUpdated(pin, voice));
            return statusDone;
        }
        default: return statusUnsupported;
    }
}

uint32_t callUserInterface(gmpi::IMpUserInterface* gui, const Frame& call, Reader& in, Writer& out) noexcept {
    switch (call.slot) {
        case 3: out.put<int32_t>(gui->reservedA()); return statusDone;
        case 4:
        // Slots 4 and 6 share decoding; only slot 4 reads a voice, slot 6 passes 0 and calls
        // processorMessage.
        case 6: {
            const auto a = in.get<int32_t>();
            const auto voice = call.slot == 4 ? in.get<int32_t>() : 0;
            int64_t size = 0;
            const uint8_t* data = in.getBlock(&size);
            if (!in.ok()) return statusTooLarge;
            out.put<int32_t>(call.slot == 4 ? gui->receivePinValue(a, voice, static_cast<int32_t>(size), data)
                                            : gui->processorMessage(a, static_cast<int32_t>(size), data));
            return statusDone;
        }
        case 5: {
            const auto pin = in.get<int32_t>();
            const auto voice = in.get<int32_t>();
            out.put<int32_t>(gui->pinUpdated(pin, voice));
            return statusDone;
        }
        case 7: out.put<int32_t>(gui->reservedB()); return statusDone;
        case 8: out.put<int32_t>(gui->reservedC()); return statusDone;
        default: return statusUnsupported;
    }
}

uint32_t callString(gmpi::IString* text, const Frame& call, Reader& in, Writer& out) noexcept {
    switch (call.slot) {
        case 3: {
            int64_t count = 0;
            const uint8_t* bytes = in.getBlock(&count);
            if (!in.ok()) return statusTooLarge;
            // The block's count is narrowed to int32; a block sent null reaches assign as a null
            // pointer.
            out.put<int32_t>(text->assign(reinterpret_cast<const char*>(bytes), static_cast<int32_t>(count)));
            return statusDone;
        }
        case 4: out.put<int32_t>(text->length()); return statusDone;
        case 5: {
            // The length is asked first and used as the block's count; a null bytes() sends an
            // absent block of 0.
            const int32_t length = text->length();
            const char* bytes = text->bytes();
            out.putBlock(bytes, bytes != nullptr ? length : 0);
            return statusDone;
        }
        default: return statusUnsupported;
    }
}

}  // namespace

uint32_t BridgeProgram::dispatch(const Frame& call, Reader& in, Writer& out, Borrows& borrows) noexcept {
    // No reply is written: the library is unloaded and the process ends here.
    if (call.slot == opShutdown) {
        // The library unloads as it would from the host (its static objects go), and the
        // bridge ends; kvxhost waits for the end, not for a reply.
        FreeLibrary(library_);
        TerminateProcess(GetCurrentProcess(), 0);
    }
    // The target is the object's address in this process, as the far side received it.
    void* object = reinterpret_cast<void*>(static_cast<uintptr_t>(call.target));
    if (object == nullptr) return statusUnsupported;
    switch (static_cast<Kind>(call.kind)) {
        case kindFactory: return callFactory(*this, static_cast<gmpi::IMpFactory2*>(object), call, in, out, borrows);
        case kindPlugin2: {
            auto* plugin = static_cast<gmpi::IMpPlugin2*>(object);
            // IMpPlugin2's slot 3 is attachHost, handled here; its later slots sit one above
            // IMpPlugin's, so slot 4 becomes case 3 (activate).
            if (call.slot == 3) {
                gmpi::IMpUnknown* host = takeLent(in, borrows);
                out.put<int32_t>(plugin->attachHost(host));
                return statusDone;
            }
            return callPlugin(*this, plugin, call.slot - 1, in, out, borrows);
        }
        case kindPlugin: return callPlugin(*this, static_cast<gmpi::IMpPlugin*>(object), call.slot, in, out, borrows);
        case kindLegacyInitialization: {
            if (call.slot != 3) return statusUnsupported;
            gmpi::IMpUnknown* host = takeLent(in, borrows);
            int32_t result = gmpi::RESULT_FAIL;
            // An exception from attachHost is caught so this noexcept dispatch still replies.
            try {
                result = static_cast<gmpi::IMpLegacyInitialization*>(object)->attachHost(host);
            } catch (...) {
                // What the factory answers when it catches the same.
                result = gmpi::RESULT_FAIL;
            }
            out.put<int32_t>(result);
            return statusDone;
        }
        case kindUserInterface2:
            return callUserInterface2(*this, static_cast<gmpi::IMpUserInterface2B*>(object), call, in, out, borrows);
        case kindUserInterface: return callUserInterface(static_cast<gmpi::IMpUserInterface*>(object), call, in, out);
        case kindGraphics:
            return dispatchGraphics(*this, static_cast<gmpi_gui_api::IMpGraphics4*>(object), call, in, out, borrows);
        case kindCompletionCallback:
            if (call.slot != 3) return statusUnsupported;
            // notifyCompletion returns nothing, so 0 is written as the result the caller reads.
            static_cast<gmpi_gui::ICompletionCallback*>(object)->notifyCompletion(in.get<int32_t>());
            out.put<int32_t>(0);
            return statusDone;
        case kindString: return callString(static_cast<gmpi::IString*>(object), call, in, out);
        default: return statusUnsupported;
    }
}

}  // namespace kvxbridge
