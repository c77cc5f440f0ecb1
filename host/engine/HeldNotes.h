// HeldNotes: the notes a processor's MIDI output has started and not yet ended, so that a
// host that takes the processor away (a live host swapping in a rebuilt library) can end
// them downstream: a synthesiser that heard a Note On and never hears its Note Off plays
// on for ever.
//
// It reads what the output sends in the three forms a processor may send a note: MIDI 1.0
// bytes (0x9n note velocity, and 0x8n or a velocity of 0 to end it), and Universal MIDI
// Packets of type 2 (MIDI 1.0 channel voice, 4 bytes) and type 4 (MIDI 2.0 channel voice,
// 8 bytes), the packet's bytes most significant first. Each note is ended in the form that
// started it. Fixed capacity, no allocation: [audio thread].
#pragma once

#include <array>
#include <cstdint>

namespace kvxhost::engine {

class HeldNotes {
public:
    static constexpr size_t capacity = 128;

    // What the output sent.
    void hear(const void* data, int32_t size) noexcept {
        Note note{};
        bool on = false;
        if (!read(static_cast<const uint8_t*>(data), size, note, on)) return;
        for (size_t i = 0; i < count_; ++i)
            if (notes_[i].same(note)) {
                if (!on) notes_[i] = notes_[--count_];
                return;
            }
        if (!on) return;
        if (count_ == capacity) {
            ++overflowed_;
            return;
        }
        notes_[count_++] = note;
    }

    // Ends every held note: f(bytes, size) once for each, with its Note Off. Holds none after.
    template <class F>
    void release(F&& f) noexcept {
        const size_t held = count_;
        count_ = 0;
        for (size_t i = 0; i < held; ++i) {
            const Note& n = notes_[i];
            const auto status = static_cast<uint8_t>(0x80 | n.channel);
            if (n.form == 1) {
                const uint8_t off[3] = {status, n.note, 0};
                f(off, 3);
            } else if (n.form == 2) {
                const uint8_t off[4] = {static_cast<uint8_t>(0x20 | n.group), status, n.note, 0};
                f(off, 4);
            } else {
                const uint8_t off[8] = {static_cast<uint8_t>(0x40 | n.group), status, n.note, 0, 0, 0, 0, 0};
                f(off, 8);
            }
        }
    }

    size_t held() const noexcept { return count_; }
    // Notes started while `capacity` were held: those are not ended by release().
    int64_t overflowed() const noexcept { return overflowed_; }

private:
    struct Note {
        uint8_t form;  // 1 MIDI 1.0 bytes, 2 or 4 the packet's message type
        uint8_t group, channel, note;
        bool same(const Note& o) const noexcept {
            return form == o.form && group == o.group && channel == o.channel && note == o.note;
        }
    };

    static bool read(const uint8_t* b, int32_t size, Note& note, bool& on) noexcept {
        if (b == nullptr || size < 3) return false;
        if ((b[0] & 0x80) != 0) {  // MIDI 1.0: a status byte first
            const uint8_t kind = b[0] & 0xF0;
            if (kind != 0x90 && kind != 0x80) return false;
            note = {1, 0, static_cast<uint8_t>(b[0] & 0x0F), static_cast<uint8_t>(b[1] & 0x7F)};
            on = kind == 0x90 && b[2] != 0;
            return true;
        }
        const uint8_t type = b[0] >> 4;
        if ((type != 2 || size != 4) && (type != 4 || size != 8)) return false;
        const uint8_t kind = b[1] & 0xF0;
        if (kind != 0x90 && kind != 0x80) return false;
        note = {type, static_cast<uint8_t>(b[0] & 0x0F), static_cast<uint8_t>(b[1] & 0x0F),
                static_cast<uint8_t>(b[2] & 0x7F)};
        // A MIDI 1.0 Note On of velocity 0 ends the note; a MIDI 2.0 one does not.
        on = kind == 0x90 && (type == 4 || b[3] != 0);
        return true;
    }

    std::array<Note, capacity> notes_{};
    size_t count_ = 0;
    int64_t overflowed_ = 0;
};

}  // namespace kvxhost::engine
