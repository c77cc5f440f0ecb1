// The host's event record: one block's events arrive as a list ordered by time.
#pragma once

#include <cstddef>
#include <cstdint>

namespace gmpi {

enum EventKind : int32_t {
    EVENT_PIN_VALUE = 100,        // PinValue: a control pin's new value
    EVENT_STREAMING_START = 101,  // StreamingStart: an audio input starts changing
    EVENT_STREAMING_STOP = 102,   // StreamingStop: an audio input becomes constant
    EVENT_MIDI = 103,             // MidiData: MIDI bytes for a MIDI input
    EVENT_STARTUP = 104,          // Startup: outputs announce their initial state
};

/// One event of a block: a pin's value, a streaming change or MIDI bytes, at a sample.
/// [audio thread] Lives for the runBlock call that carries it; a pin's handler reads it.
struct TimedEvent {
    int32_t time;            ///< sample offset within the block
    int32_t kind;            ///< EventKind
    int32_t pin;             ///< pin index
    int32_t size;            ///< data bytes
    char inlineData[8];      ///< the data when it fits and `data` is null
    const char* data;        ///< the data, or null when inline
    const TimedEvent* next;  ///< the block's next event, or null

    /// The bytes of this event; inline when no pointer was given.
    const void* bytes() const noexcept { return data != nullptr ? static_cast<const void*>(data) : inlineData; }
    /// The byte count that may safely be read from bytes(): never negative, and never
    /// more than the inline storage when the data is inline.
    int32_t safeSize() const noexcept {
        if (size <= 0) return 0;
        if (data == nullptr && size > static_cast<int32_t>(sizeof(inlineData)))
            return static_cast<int32_t>(sizeof(inlineData));
        return size;
    }
};
static_assert(sizeof(TimedEvent) == 40, "TimedEvent crosses the binary interface");
static_assert(offsetof(TimedEvent, inlineData) == 16 && offsetof(TimedEvent, data) == 24 &&
                  offsetof(TimedEvent, next) == 32,
              "TimedEvent field offsets are fixed");

}  // namespace gmpi
