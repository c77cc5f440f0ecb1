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

/// Where converted MIDI goes: a function and its context, called with each packet.
/// [audio thread] Called from runBlock; allocates nothing.
class MidiSink {
public:
    /// The function a sink calls.
    using Function = void (*)(void* context, message_view packet, int32_t timestamp);

    /// A sink that drops everything.
    constexpr MidiSink() noexcept = default;
    /// A sink calling function(context, ...).
    constexpr MidiSink(void* context, Function function) noexcept : context_(context), function_(function) {}

    /// A sink calling object->Method(packet, timestamp); the object must outlive it.
    template <auto Method, class Object>
    static MidiSink bind(Object* object) noexcept {
        return MidiSink(object, [](void* context, message_view packet, int32_t timestamp) {
            (static_cast<Object*>(context)->*Method)(packet, timestamp);
        });
    }

    /// The callable must outlive every call through the sink; temporaries are refused.
    template <class Callable>
    static MidiSink to(Callable& callable) noexcept {
        return MidiSink(const_cast<void*>(static_cast<const void*>(&callable)),
                        [](void* context, message_view packet, int32_t timestamp) {
                            (*static_cast<Callable*>(context))(packet, timestamp);
                        });
    }
    template <class Callable>
    static MidiSink to(const Callable&&) = delete;

    /// Whether calls reach a function.
    explicit constexpr operator bool() const noexcept { return function_ != nullptr; }

    /// [audio thread] The callable must not throw either.
    void operator()(message_view packet, int32_t timestamp) const noexcept {
        if (function_ != nullptr) function_(context_, packet, timestamp);
    }

private:
    void* context_ = nullptr;
    Function function_ = nullptr;
};

}  // namespace midi
}  // namespace gmpi
