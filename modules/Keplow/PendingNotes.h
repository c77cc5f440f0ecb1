// PendingNotes: the MIDI 1.0 messages Keplow's GUI has asked for and the processor has
// not sent yet. A fixed-capacity FIFO, because it is filled in guiMessage and drained
// in the process routine, both on the audio thread, where nothing may allocate.
//
// When it fills up, note-ons are refused first: the last slots are kept for note-offs,
// so a key released while the queue is crowded still ends its note. A note-off is
// refused only when every slot is taken.
#pragma once

#include <array>
#include <cstdint>

struct PendingNote {
    uint8_t bytes[3];  // status, note, velocity
};

class PendingNotes {
public:
    static constexpr int32_t capacity = 64;
    static constexpr int32_t noteOffReserve = 16;

    // [audio thread] false when the message was refused (see above).
    bool tryPush(const PendingNote& message) noexcept {
        const bool noteOn = (message.bytes[0] & 0xF0) == 0x90;
        const int32_t limit = noteOn ? capacity - noteOffReserve : capacity;
        if (size_ >= limit) return false;
        items_[static_cast<size_t>((head_ + size_) % capacity)] = message;
        ++size_;
        return true;
    }

    int32_t size() const noexcept { return size_; }
    // The i-th oldest message, 0 <= i < size().
    const PendingNote& at(int32_t i) const noexcept { return items_[static_cast<size_t>((head_ + i) % capacity)]; }
    // Forgets the count oldest messages (at most size()).
    void dropFront(int32_t count) noexcept {
        if (count > size_) count = size_;
        if (count <= 0) return;
        head_ = (head_ + count) % capacity;
        size_ -= count;
    }

private:
    std::array<PendingNote, capacity> items_{};
    int32_t head_ = 0;
    int32_t size_ = 0;
};
