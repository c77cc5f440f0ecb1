/*
 * Builds one block's events for a processor under test. addRandomValue picks a value by the pin's
 * datatype (a MIDI message from randomMidi, UTF-16 text from randomTextBytes, or a four-byte int,
 * float or bool) and passes it to BlockEvents::add. add keeps small data inline and copies longer
 * or pointed data into its own payloads. link orders the events by time and chains them, so it
 * belongs after the last add; clear drops events and payloads together.
 */
#include "EventGenerator.h"

#include <algorithm>
#include <climits>
#include <cstring>

namespace kvxhost::validate {

void BlockEvents::clear() {
    events_.clear();
    payloads_.clear();
}

// Payloads sit in a deque, whose emplace_back never moves earlier vectors, so every e.data stays
// valid until clear(). A size of zero or less leaves both inline data and data as zeroed by e{}.
void BlockEvents::add(int32_t time, int32_t kind, int32_t pin, const uint8_t* data, int32_t size, bool pointed) {
    gmpi::TimedEvent e{};
    e.time = time;
    e.kind = kind;
    e.pin = pin;
    e.size = size;
    if (size > 0) {
        if (size <= 8 && !pointed) {
            std::memcpy(e.inlineData, data, static_cast<size_t>(size));
        } else {
            payloads_.emplace_back(data, data + size);
            e.data = reinterpret_cast<const char*>(payloads_.back().data());
        }
    }
    events_.push_back(e);
}

// The next pointers point into events_, so an add after link may reallocate the vector and leave
// them dangling. The stable sort keeps equal times in the order added: A then B, both at time 5,
// stay A then B.
const gmpi::TimedEvent* BlockEvents::link() {
    if (events_.empty()) return nullptr;
    std::stable_sort(events_.begin(), events_.end(),
                     [](const gmpi::TimedEvent& a, const gmpi::TimedEvent& b) { return a.time < b.time; });
    for (size_t i = 0; i + 1 < events_.size(); ++i) events_[i].next = &events_[i + 1];
    events_.back().next = nullptr;
    return &events_.front();
}

std::vector<uint8_t> randomMidi(Random& random) {
    const auto byte7 = [&] { return static_cast<uint8_t>(random.range(0, 127)); };
    const auto channel = [&] { return static_cast<uint8_t>(random.range(0, 15)); };
    // range is inclusive here (picks has 13 entries for range(0, 12)), so 0..13 gives 14 outcomes.
    // Cases 1 and 2 both give Note On, making it twice as likely as any other single case, and 13
    // falls to the default volume controller.
    switch (random.range(0, 13)) {
        case 0: return {static_cast<uint8_t>(0x80 | channel()), byte7(), byte7()};
        case 1:
        case 2: return {static_cast<uint8_t>(0x90 | channel()), byte7(), byte7()};
        case 3: return {static_cast<uint8_t>(0x90 | channel()), byte7(), 0};  // a Note Off in disguise
        case 4: return {static_cast<uint8_t>(0xA0 | channel()), byte7(), byte7()};
        case 5: {
            // Controllers, the parameter-number ones among them.
            static const uint8_t picks[] = {1, 6, 7, 10, 38, 64, 98, 99, 100, 101, 120, 121, 123};
            // Half the time the controller comes from the list, otherwise it is any 7-bit number.
            const uint8_t cc = random.chance(0.5) ? picks[random.range(0, 12)] : byte7();
            return {static_cast<uint8_t>(0xB0 | channel()), cc, byte7()};
        }
        case 6: return {static_cast<uint8_t>(0xC0 | channel()), byte7()};
        case 7: return {static_cast<uint8_t>(0xD0 | channel()), byte7()};
        case 8: return {static_cast<uint8_t>(0xE0 | channel()), byte7(), byte7()};
        case 9: {
            std::vector<uint8_t> sysex{0xF0};
            // 0..20 data bytes make a message of 2..22 bytes. Anything over 6 data bytes exceeds
            // 8, which addRandomValue then forces to be pointed.
            const int n = random.range(0, 20);
            for (int i = 0; i < n; ++i) sysex.push_back(byte7());
            sysex.push_back(0xF7);
            return sysex;
        }
        case 10: {
            static const uint8_t realTime[] = {0xF8, 0xFA, 0xFB, 0xFC, 0xFE, 0xFF};
            return {realTime[random.range(0, 5)]};
        }
        case 11: {  // MIDI 2.0 channel voice: Note On/Off or a controller
            const uint8_t group = static_cast<uint8_t>(random.range(0, 15));
            static const uint8_t opcodes[] = {0x80, 0x90, 0xB0, 0xD0, 0xE0};
            const uint8_t opcode = opcodes[random.range(0, 4)];
            // Eight bytes: group, opcode with channel, a 7-bit index, a zero byte, then four
            // random bytes.
            return {static_cast<uint8_t>(0x40 | group),
                    static_cast<uint8_t>(opcode | channel()),
                    byte7(),
                    0,
                    static_cast<uint8_t>(random.range(0, 255)),
                    static_cast<uint8_t>(random.range(0, 255)),
                    static_cast<uint8_t>(random.range(0, 255)),
                    static_cast<uint8_t>(random.range(0, 255))};
        }
        case 12:  // MIDI 1.0 channel voice in a 32-bit packet
            return {static_cast<uint8_t>(0x20 | random.range(0, 15)), static_cast<uint8_t>(0x90 | channel()), byte7(),
                    byte7()};
        default: return {static_cast<uint8_t>(0xB0 | channel()), 7, byte7()};
    }
}

std::vector<uint8_t> randomTextBytes(Random& random, int maxUnits) {
    static const char16_t pieces[] = u"abcXYZ019 ,=-;:.\u00e9\u4e2d";
    std::u16string text;
    const int n = random.range(0, maxUnits);
    for (int i = 0; i < n; ++i) {
        // Each unit has a 3% chance of becoming a two-unit pair instead, so the text may hold up
        // to 2 × maxUnits code units.
        if (random.chance(0.03)) {
            text += u'\xD83D';  // a surrogate pair
            text += u'\xDE00';
            continue;
        }
        // The literal's array counts its terminating zero: 18 characters plus the null make 19
        // elements, and 19 − 2 = 17 is the index of the last real character.
        text += pieces[random.range(0, static_cast<int32_t>(sizeof pieces / sizeof pieces[0]) - 2)];
    }
    // Two bytes per code unit in the machine's own order. Empty text gives an empty vector and
    // skips the memcpy.
    std::vector<uint8_t> bytes(text.size() * 2);
    if (!bytes.empty()) std::memcpy(bytes.data(), text.data(), bytes.size());
    return bytes;
}

void addRandomValue(BlockEvents& events, Random& random, const PinDescription& pin, int32_t time, int strictness) {
    // Drawn before the datatype, so one value in five of any size goes through a payload.
    const bool pointed = random.chance(0.2);
    if (pin.datatype == gmpi::DATATYPE_MIDI) {
        const std::vector<uint8_t> bytes = randomMidi(random);
        events.add(time, gmpi::EVENT_MIDI, pin.index, bytes.data(), static_cast<int32_t>(bytes.size()),
                   pointed || bytes.size() > 8);
        return;
    }
    uint8_t data[4] = {};
    int32_t size = 4;
    if (pin.datatype == gmpi::DATATYPE_INT) {
        // The range -2..130 reaches just past the 7-bit span at both ends. Only strictness 2 or
        // more adds the 5% extremes.
        int32_t v = random.range(-2, 130);
        if (strictness >= 2 && random.chance(0.05)) {
            static const int32_t extremes[] = {INT32_MIN, INT32_MAX, -1000000, 1000000, 0};
            v = extremes[random.range(0, 4)];
        }
        std::memcpy(data, &v, 4);
    } else if (pin.datatype == gmpi::DATATYPE_FLOAT) {
        float v = random.between(-1.5f, 1.5f);
        if (strictness >= 2 && random.chance(0.05)) {
            static const float extremes[] = {0.0f, 1e6f, -1e6f, 1e-30f, 1000.0f};
            v = extremes[random.range(0, 4)];
        }
        std::memcpy(data, &v, 4);
    } else if (pin.datatype == gmpi::DATATYPE_BOOL) {
        const bool v = random.chance(0.5);
        // 70% of bools are one byte of 0 or 1. The rest are four-byte ints, with true given as any
        // value from 1 to 1000.
        if (random.chance(0.7)) {
            size = 1;
            data[0] = v ? 1 : 0;
        } else {
            const int32_t wide = v ? random.range(1, 1000) : 0;
            std::memcpy(data, &wide, 4);
        }
    } else if (pin.datatype == gmpi::DATATYPE_TEXT) {
        const std::vector<uint8_t> bytes = randomTextBytes(random, 24);
        events.add(time, gmpi::EVENT_PIN_VALUE, pin.index, bytes.data(), static_cast<int32_t>(bytes.size()),
                   pointed || bytes.size() > 8);
        return;
    } else {
        return;  // audio pins get streaming events, not values
    }
    events.add(time, gmpi::EVENT_PIN_VALUE, pin.index, data, size, pointed);
}

}  // namespace kvxhost::validate
