// MidiSink: where a MIDI converter delivers each packet it produces. A non-owning
// reference to a callable taking (message_view, timestamp): two pointers, copied
// freely, never allocating, so it can be called on the audio thread.
//
//   MidiSink::bind<&MyModule::onPacket>(this)  a member function of a living object
//   MidiSink::to(callable)                     any callable the caller keeps alive
//
// Calling an empty sink does nothing: it runs on the audio thread, where nothing may
// throw, so a packet made for no one is dropped.
#pragma once

#include <cstdint>
#include <type_traits>

#include "MidiMessageView.h"

namespace gmpi {
namespace midi {

class MidiSink {
public:
    using Function = void (*)(void* context, message_view packet, int32_t timestamp);

    constexpr MidiSink() noexcept = default;
    constexpr MidiSink(void* context, Function function) noexcept : context_(context), function_(function) {}

    template <auto Method, class Object>
    static MidiSink bind(Object* object) noexcept {
        return MidiSink(object, [](void* context, message_view packet, int32_t timestamp) {
            (static_cast<Object*>(context)->*Method)(packet, timestamp);
        });
    }

    // The callable must outlive every call through the sink; temporaries are refused.
    template <class Callable>
    static MidiSink to(Callable& callable) noexcept {
        return MidiSink(const_cast<void*>(static_cast<const void*>(&callable)),
                        [](void* context, message_view packet, int32_t timestamp) {
                            (*static_cast<Callable*>(context))(packet, timestamp);
                        });
    }
    template <class Callable>
    static MidiSink to(const Callable&&) = delete;

    explicit constexpr operator bool() const noexcept { return function_ != nullptr; }

    // [audio thread] The callable must not throw either.
    void operator()(message_view packet, int32_t timestamp) const noexcept {
        if (function_ != nullptr) function_(context_, packet, timestamp);
    }

private:
    void* context_ = nullptr;
    Function function_ = nullptr;
};

}  // namespace midi
}  // namespace gmpi
