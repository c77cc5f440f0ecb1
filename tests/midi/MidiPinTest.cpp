// MIDI pins inside a processor: what reaches onMidi from MidiData events, and what an
// output sends to the host.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "EventList.h"
#include "MidiPins.h"
#include "MpBase2.h"
#include "RecordingHost.h"
#include "RefPtr.h"

using kvx_test::EventList;
using kvx_test::HostCall;
using kvx_test::RecordingHost;

namespace {

// One onMidi call: the pin, its own copy of the bytes so nothing points into the event, and
// blockPosition() at that moment.
struct Received {
    int32_t pin;
    std::vector<uint8_t> bytes;
    int32_t position;
    // Member-wise equality lets EXPECT_EQ compare whole vectors of records.
    bool operator==(const Received& o) const { return pin == o.pin && bytes == o.bytes && position == o.position; }
};

// Pins: 0 MIDI in (default handler), 1 MIDI in (own handler), 2 MIDI out.
class MidiProbe final : public gmpi_sdk::MpBase2 {
public:
    // Pin indices follow registration order, giving in 0, inWithHandler 1 and out 2.
    MidiProbe() {
        registerPin(in);
        registerPin(inWithHandler, &MidiProbe::onOwnHandler);
        registerPin(out);
    }
    // Each message is recorded, then at most 16 bytes are echoed; the 11-byte sysex below fits
    // whole, and longer input would be cut to 16.
    void onMidi(int32_t pin, const uint8_t* data, int32_t size) override {
        received.push_back({pin, std::vector<uint8_t>(data, data + size), blockPosition()});
        // Echo on the output at the current position, from a buffer that dies here.
        uint8_t copy[16] = {};
        std::copy(data, data + std::min(size, 16), copy);
        out.sendMidi(copy, std::min(size, 16));
    }
    void pinsChanged() override { ++pinsChangedCalls; }
    // Pin 1 has its own handler, so its events reach this method and never appear in received.
    void onOwnHandler(const gmpi::TimedEvent* e) { ownHandlerTimes.push_back(e->time); }

    gmpi_sdk::MidiInPin in;
    gmpi_sdk::MidiInPin inWithHandler;
    gmpi_sdk::MidiOutPin out;
    std::vector<Received> received;
    std::vector<int32_t> ownHandlerTimes;
    int pinsChangedCalls = 0;
};

struct Fixture {
    // The destructor's release() returning 0 shows that, once the RefPtr lets go, no other
    // reference is left, including any held by the host.
    Fixture() { probe->attachHost(host.unknown()); }
    ~Fixture() { EXPECT_EQ(probe.detach()->release(), 0); }
    RecordingHost host;
    // adopt takes over the reference from new without adding one, which the 0 check depends on.
    gmpi_sdk::RefPtr<MidiProbe> probe = gmpi_sdk::RefPtr<MidiProbe>::adopt(new MidiProbe());
};

TEST(MidiPins, DescribeThemselves) {
    MidiProbe probe;
    // in and out report the same datatype and differ only in direction.
    EXPECT_EQ(probe.in.datatype(), 2);
    EXPECT_EQ(probe.out.datatype(), 2);
    EXPECT_EQ(probe.in.direction(), 0);
    EXPECT_EQ(probe.out.direction(), 1);
    EXPECT_EQ(probe.out.defaultHandler(), nullptr);
    // Index 2 comes from out being the third pin registered.
    EXPECT_EQ(probe.out.index(), 2);
}

TEST(MidiPins, InputForwardsEventBytesToOnMidiAndNeverCallsPinsChanged) {
    Fixture f;
    EventList events;
    const std::vector<uint8_t> sysex = {0xF0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 0xF7};
    events.midi(0, 0, {0x90, 0x3C, 0x40});
    events.add(5, gmpi::EVENT_MIDI, 0, sysex.data(), static_cast<int32_t>(sysex.size()));  // via pointer
    events.add(5, gmpi::EVENT_MIDI, 0, sysex.data(), 3, true);                             // size smaller than the data
    events.midi(9, 1, {0x80, 0x3C, 0x00});  // handled by the module's own handler
    f.probe->runBlock(16, events.first());

    // Order and positions follow the events: the note at 0, then both sysex forms at 5; the size-3
    // event forwards only F0 1 2.
    const std::vector<Received> expected = {{0, {0x90, 0x3C, 0x40}, 0}, {0, sysex, 5}, {0, {0xF0, 1, 2}, 5}};
    EXPECT_EQ(f.probe->received, expected);
    EXPECT_EQ(f.probe->ownHandlerTimes, std::vector<int32_t>{9});
    EXPECT_EQ(f.probe->pinsChangedCalls, 0);
}

TEST(MidiPins, InlineEventClaimingMoreThanItsInlineBytesIsCutToThem) {
    Fixture f;
    EventList events;
    events.midi(0, 0, {1, 2, 3, 4, 5, 6, 7, 8});
    gmpi::TimedEvent event = *events.first();
    // Only 8 bytes exist inline, so onMidi must receive just those 8.
    event.size = 1000;  // a lying host: only 8 bytes exist inline
    f.probe->runBlock(4, &event);
    ASSERT_EQ(f.probe->received.size(), 1u);
    EXPECT_EQ(f.probe->received[0].bytes.size(), 8u);
}

TEST(MidiPins, OutputSendsAtTheCurrentOrAGivenPosition) {
    Fixture f;
    EventList events;
    events.midi(7, 0, {0xB0, 7, 100});
    f.probe->runBlock(16, events.first());
    const uint8_t packet[8] = {0x40, 0x90, 60, 0, 0xFF, 0xFF, 0, 0};
    f.probe->out.sendMidi(packet, 8, 30);

    // Only sends on pin 2 are counted: the echo made during the block, at position 7, and the
    // explicit send at 30.
    const auto sent = f.host.valuesFor(2);
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0].position, 7);  // echo from onMidi, position -1
    EXPECT_EQ(sent[0].bytes, (std::vector<uint8_t>{0xB0, 7, 100}));
    EXPECT_EQ(sent[1].position, 30);
    EXPECT_EQ(sent[1].bytes, std::vector<uint8_t>(packet, packet + 8));
}

}  // namespace
