// Pins: what values they store from events, what they send, and the instance faces.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "EventList.h"
#include "InterfaceIds.h"
#include "ProbeModule.h"
#include "RecordingHost.h"
#include "RefPtr.h"

using namespace gmpi;
using kvx_test::EventList;
using kvx_test::HostCall;
using kvx_test::ProbeModule;
using kvx_test::RecordingHost;

namespace {

// Owns one probe attached to a recording host and kept running with forceSleep(false). The
// destructor checks that the last release returns 0, so the test kept no extra reference.
struct Attached {
    Attached() {
        probe->attachHost(host.unknown());
        probe->forceSleep(false);
    }
    ~Attached() { EXPECT_EQ(probe.detach()->release(), 0); }
    RecordingHost host;
    gmpi_sdk::RefPtr<ProbeModule> probe = gmpi_sdk::RefPtr<ProbeModule>::adopt(new ProbeModule());
};

struct RawCase {
    const char* name;
    // Pin 0 is an int input, 2 a bool input and 6 a float input.
    int32_t pin;  // 0 int, 2 bool, 6 float
    std::vector<uint8_t> bytes;
    int32_t declaredSize;   // may differ from the bytes given
    bool viaPointer;        // otherwise inline, whatever the declared size
    // The expected bits assume the bytes are read in memory order onto a little-endian value, so
    // {1, 2, 3, 4} reads as 0x04030201.
    uint32_t expectedBits;  // int/float bits, or the bool's stored byte
};

class PinValueEvent : public ::testing::TestWithParam<RawCase> {};

TEST_P(PinValueEvent, StoresOnlyWhatFitsTheValue) {
    Attached a;
    const RawCase& c = GetParam();
    // Pre-set every value to a known pattern so partial writes show.
    EventList preset;
    // Int 0x11111111 and bool true are preset and dispatched in a first block, so any write of
    // fewer bytes leaves visible leftovers.
    preset.value(0, 0, int32_t(0x11111111)).value(0, 2, true);
    a.probe->runBlock(4, preset.first());
    EventList events;
    std::vector<uint8_t> data = c.bytes;
    // Padding to 64 bytes of 0xEE means a read past the declared size would show up as EE bytes in
    // the stored value.
    data.resize(64, 0xEE);  // guard bytes beyond the declared payload
    if (c.viaPointer) {
        events.add(1, EVENT_PIN_VALUE, c.pin, data.data(), c.declaredSize, true);
    } else {
        events.inlineWithSize(1, EVENT_PIN_VALUE, c.pin, data.data(), c.declaredSize);
    }
    a.probe->runBlock(4, events.first());
    uint32_t bits = 0;
    if (c.pin == 0) {
        const int32_t v = a.probe->intIn.getValue();
        std::memcpy(&bits, &v, 4);
    } else if (c.pin == 2) {
        // raw() gives the stored bool byte itself, so a kept value of 2 can be told apart from 1.
        bits = a.probe->boolIn.raw();
    } else {
        const float v = a.probe->floatIn.getValue();
        std::memcpy(&bits, &v, 4);
    }
    EXPECT_EQ(bits, c.expectedBits);
}

// IntShort replaces only the lowest byte of 0x11111111, giving 0x111111AB. Four-byte bools become
// 1 if any byte is nonzero, while shorter bools keep their first byte. Float bits 0x3FC00000 are
// 1.5f.
INSTANTIATE_TEST_SUITE_P(
    Sizes, PinValueEvent,
    ::testing::Values(RawCase{"IntExact", 0, {6, 0, 0, 0}, 4, false, 6},
                      RawCase{"IntViaPointer", 0, {7, 0, 0, 0}, 4, true, 7},
                      RawCase{"IntTooLongKeepsFourBytes", 0, {1, 2, 3, 4, 5, 6, 7, 8}, 32, true, 0x04030201},
                      RawCase{"IntTooLongInlineKeepsFourBytes", 0, {1, 2, 3, 4, 5, 6, 7, 8}, 200, false, 0x04030201},
                      RawCase{"IntShortReplacesFirstBytes", 0, {0xAB}, 1, false, 0x111111AB},
                      RawCase{"IntEmptyChangesNothing", 0, {}, 0, false, 0x11111111},
                      RawCase{"IntNegativeSizeChangesNothing", 0, {9, 9, 9, 9}, -4, false, 0x11111111},
                      RawCase{"BoolFourBytesTwoIsTrue", 2, {2, 0, 0, 0}, 4, false, 1},
                      RawCase{"BoolFourBytesHighByteIsTrue", 2, {0, 0, 0, 1}, 4, false, 1},
                      RawCase{"BoolFourBytesZeroIsFalse", 2, {0, 0, 0, 0}, 4, false, 0},
                      RawCase{"BoolOneByteKeepsTheByte", 2, {2}, 1, false, 2},
                      RawCase{"BoolOneByteZero", 2, {0}, 1, false, 0},
                      RawCase{"BoolTwoBytesTakesTheFirst", 2, {0, 1}, 2, false, 0},
                      RawCase{"FloatExact", 6, {0x00, 0x00, 0xC0, 0x3F}, 4, false, 0x3FC00000}),
    [](const auto& p) { return std::string(p.param.name); });

TEST(ControlOutput, AssignSendsOnlyChangesAtTheGivenPosition) {
    Attached a;
    // Assigning a value equal to the current one sends nothing to the host.
    a.probe->intOut.assignValue(0);  // unchanged from the initial 0
    EXPECT_TRUE(a.host.calls.empty());
    EventList events;
    events.value(5, 1, 1);
    a.probe->runBlock(10, events.first());  // leaves blockPosition at 5 afterwards? no: restored to event time
    a.probe->intOut.assignValue(6);
    // The repeated 6 is unchanged, so only one value is sent for it.
    a.probe->intOut.assignValue(6);
    // An explicit position overrides the current block position in the sent call.
    a.probe->intOut.assignValue(7, 1234);
    // Pin 5 is intOut, so only its value calls are collected.
    const auto sent = a.host.valuesFor(5);
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0].asInt(), 6);
    EXPECT_EQ(sent[0].position, a.probe->blockPosition());
    EXPECT_EQ(sent[0].bytes.size(), 4u);
    EXPECT_EQ(sent[1].asInt(), 7);
    EXPECT_EQ(sent[1].position, 1234);
}

TEST(AudioOutput, GoingStaticCountsDownOneBlockAndReportsEveryCall) {
    Attached a;
    a.host.blockSize = 96;
    // Every call is reported, including a second false with no change in between.
    a.probe->audioOut.changeStreaming(true, 3);
    // A negative position is reported as 0. Going static sets the countdown to the host's block
    // size, here 96.
    a.probe->audioOut.changeStreaming(false, -1);
    EXPECT_EQ(a.probe->countdown(), 96);
    a.probe->audioOut.changeStreaming(false, 7);
    const auto reports = a.host.callsOf(HostCall::PIN_STREAMING);
    ASSERT_EQ(reports.size(), 3u);
    EXPECT_TRUE(reports[0].streaming);
    EXPECT_EQ(reports[0].position, 3);
    EXPECT_FALSE(reports[1].streaming);
    EXPECT_EQ(reports[1].position, 0);
    EXPECT_FALSE(reports[2].streaming);
    EXPECT_EQ(reports[2].position, 7);
    EXPECT_EQ(reports[2].pin, 4);
}

TEST(AudioInput, StopWhileStaticStillRaisesTheCountdown) {
    Attached a;
    std::vector<float> in(8, 0.25f);
    a.probe->bindBuffer(3, in.data());
    // Before any streaming event, the input counts as updated on every instant.
    EXPECT_TRUE(a.probe->audioIn.updatedNow());  // true until its first streaming event
    EventList events;
    events.streaming(2, 3, false);
    a.probe->runBlock(8, events.first());
    EXPECT_FALSE(a.probe->audioIn.isStreaming());
    EXPECT_FALSE(a.probe->audioIn.updatedNow());
    EXPECT_GE(a.probe->countdown(), 0);
    // After a stop the value is still read from the bound buffer, whose samples are all 0.25.
    EXPECT_FLOAT_EQ(a.probe->audioIn.getValue(), 0.25f);
}

TEST(Instance, BindBufferRefusesIndicesNoPinHas) {
    Attached a;
    float buffer[4] = {};
    for (int32_t pin : {3, 4, 0}) EXPECT_EQ(a.probe->bindBuffer(pin, buffer), RESULT_OK) << pin;
    // Only indices 0 to 6 were registered, so 7, negatives and very large indices fail. Pin 0
    // accepts a buffer even though it is not audio.
    for (int32_t pin : {7, -1, 1 << 30, INT32_MIN}) EXPECT_EQ(a.probe->bindBuffer(pin, buffer), RESULT_FAIL) << pin;
}

TEST(Instance, QueryInterfaceAnswersEachFaceOfOneCountedObject) {
    auto* probe = new ProbeModule();
    struct Face {
        MpGuid iid;
        void* expected;
    };
    const Face faces[] = {{MP_IID_UNKNOWN, static_cast<IMpPlugin*>(probe)},
                          {MP_IID_PLUGIN, static_cast<IMpPlugin*>(probe)},
                          {MP_IID_PLUGIN2, static_cast<IMpPlugin2*>(probe)},
                          {MP_IID_LEGACY_INITIALIZATION, static_cast<IMpLegacyInitialization*>(probe)}};
    // count tracks the references held: the one from construction, plus one for each successful
    // queryInterface.
    int32_t count = 1;
    for (const Face& f : faces) {
        void* out = nullptr;
        EXPECT_EQ(probe->queryInterface(f.iid, &out), RESULT_OK);
        EXPECT_EQ(out, f.expected);
        // Example: with count 1, the query holds 2 references and addRef makes 3, which equals
        // ++count + 1. The --count, release and ++count that follow leave count 2, equal to the
        // references now held.
        EXPECT_EQ(probe->addRef(), ++count + 1);
        --count;
        probe->release();
        ++count;
    }
    void* out = reinterpret_cast<void*>(0x1);
    // An unsupported interface also writes null into the out pointer.
    EXPECT_EQ(probe->queryInterface(MP_IID_USER_INTERFACE, &out), RESULT_UNSUPPORTED);
    EXPECT_EQ(out, nullptr);
    EXPECT_EQ(probe->queryInterface(MP_IID_PLUGIN, nullptr), RESULT_FAIL);
    while (count > 1) EXPECT_EQ(probe->release(), --count);
    EXPECT_EQ(probe->release(), 0);
}

TEST(Instance, AttachHostKeepsWhatTheHostOffersAndReleasesItOnDestruction) {
    for (bool offer2 : {true, false}) {
        RecordingHost host;
        host.offerHost2 = offer2;
        auto probe = gmpi_sdk::RefPtr<ProbeModule>::adopt(new ProbeModule());
        EXPECT_EQ(probe->attachHost(host.unknown()), RESULT_OK);
        // The probe keeps one host reference, or two when the host also offers its second
        // interface. Destroying the probe releases both.
        EXPECT_EQ(host.leakedRefs(), offer2 ? 2 : 1);
        probe.reset();
        EXPECT_EQ(host.leakedRefs(), 0);
    }
    RecordingHost bare;
    bare.offerHost = false;
    auto probe = gmpi_sdk::RefPtr<ProbeModule>::adopt(new ProbeModule());
    // A host offering neither face is unsupported, and a null host fails outright.
    EXPECT_EQ(probe->attachHost(bare.unknown()), RESULT_UNSUPPORTED);
    EXPECT_EQ(probe->attachHost(nullptr), RESULT_FAIL);
    probe->intOut.assignValue(3);  // no host: nothing to call, nothing breaks
}

}  // namespace
