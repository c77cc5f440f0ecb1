// GUI pins: how each type takes raw values from the host (including sizes that do not
// fit the value), and what an assignment sends to the host.
#include <gtest/gtest.h>

#include <cstring>
#include <new>
#include <vector>

#include "ProbeGui.h"
#include "RecordingGuiHost.h"
#include "RefPtr.h"

using gmpi_sdk::MpGuiPin;
using gmpi_sdk::StringGuiPin;
using kvx_test::GuiHostCall;
using kvx_test::ProbeGui;
using kvx_test::RecordingGuiHost;

namespace {

using Bytes = std::vector<uint8_t>;

// The four bytes of the value in native order, as the host would deliver them.
Bytes bytesOf(int32_t v) {
    Bytes b(4);
    std::memcpy(b.data(), &v, 4);
    return b;
}
Bytes bytesOf(float v) {
    Bytes b(4);
    std::memcpy(b.data(), &v, 4);
    return b;
}
// UTF-16 code units, two bytes each, with no terminator. The copy is skipped when empty because
// data() of an empty vector may be null, and memcpy requires valid pointers even for zero bytes.
Bytes bytesOf(const std::u16string& text) {
    Bytes b(text.size() * 2);
    if (!b.empty()) std::memcpy(b.data(), text.data(), b.size());
    return b;
}

// `answer` is what storeRawValue returns (whether it reports a change), and `stored` is the value
// afterwards.
template <class T>
struct StoreCase {
    const char* name;
    T initial;
    Bytes delivered;
    bool answer;
    T stored;
};

// For each case, the initial value is put into the pin through storeRawValue itself, using the raw
// bytes of a second pin that was assigned that value. Then the case's bytes are delivered with
// voice 7.
template <class Pin, class T>
void runStoreCases(const std::vector<StoreCase<T>>& cases) {
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Pin pin;
        const Bytes initial = [&] {
            Pin seed;
            seed = c.initial;
            return Bytes(static_cast<const uint8_t*>(seed.getData()),
                         static_cast<const uint8_t*>(seed.getData()) + seed.getSize());
        }();
        // The result of this seeding store does not matter and is ignored.
        pin.storeRawValue(0, static_cast<int32_t>(initial.size()), initial.data());
        EXPECT_EQ(pin.storeRawValue(7, static_cast<int32_t>(c.delivered.size()), c.delivered.data()), c.answer);
        EXPECT_EQ(pin.getValue(), c.stored);
    }
}

}  // namespace

// One byte is read as that byte, exactly four bytes as an int32, and any other non-zero size as
// the first byte. The 4-byte form always reports a change. On a little-endian machine the bytes of
// 256 are 00 01 00 00, so reading only the first byte would give false; true shows that all four
// are read.
TEST(GuiPin, BoolTakesOneByteOrAFourByteInt) {
    runStoreCases<MpGuiPin<bool>, bool>({
        {"same byte is no change", true, {1}, false, true},
        {"new byte", false, {1}, true, true},
        {"four bytes holding 2", false, bytesOf(int32_t{2}), true, true},
        {"four bytes holding 256", false, bytesOf(int32_t{256}), true, true},
        {"four bytes holding 0", true, bytesOf(int32_t{0}), true, false},
        {"four equal bytes still answer changed", true, bytesOf(int32_t{1}), true, true},
        {"a byte of 2 reads as true", false, {2}, true, true},
        {"two bytes: the first decides", true, {0, 1}, true, false},
        // More than 4 bytes are no int: the first byte decides, and nothing more is read.
        {"five bytes: the first decides", true, {0, 1, 1, 1, 1}, true, false},
        {"eight bytes starting with 1", false, {1, 0, 0, 0, 0, 0, 0, 0}, true, true},
        {"no bytes change nothing", true, {}, false, true},
    });
}

// Fewer than four bytes overwrite only the leading bytes in memory. On a little-endian machine, AA
// BB over 0x11223344 gives 0x1122BBAA.
TEST(GuiPin, IntAndFloatNeverTakeMoreThanFourBytes) {
    runStoreCases<MpGuiPin<int32_t>, int32_t>({
        {"same value is no change", 5, bytesOf(int32_t{5}), false, 5},
        {"new value", 5, bytesOf(int32_t{6}), true, 6},
        {"two bytes replace the low two", 0x11223344, {0xAA, 0xBB}, true, 0x1122BBAA},
        {"eight bytes: only the first four", 0, {1, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF}, true, 1},
    });
    // The four bytes of 2.5 followed by six surplus bytes, ten in all.
    Bytes longFloat = bytesOf(2.5f);
    longFloat.insert(longFloat.end(), {9, 9, 9, 9, 9, 9});
    runStoreCases<MpGuiPin<float>, float>({
        {"same value is no change", 1.0f, bytesOf(1.0f), false, 1.0f},
        {"ten bytes: only the first four", 0.0f, longFloat, true, 2.5f},
    });
}

// The byte count is halved and a trailing odd byte is dropped: 7 bytes become 3 units, "abc". An
// odd size always reports a change, even when the stored text comes out the same. Length comes
// from the size, so zero code units are kept.
TEST(GuiPin, TextTakesWholeCodeUnits) {
    Bytes sevenBytes = bytesOf(u"abcd");
    sevenBytes.pop_back();
    runStoreCases<StringGuiPin, std::u16string>({
        {"same text is no change", u"abc", bytesOf(u"abc"), false, u"abc"},
        {"seven bytes are three code units", u"", sevenBytes, true, u"abc"},
        {"an odd size is never equal", u"abc", sevenBytes, true, u"abc"},
        {"no bytes empty the text", u"abc", {}, true, u""},
        {"a single byte is no code unit", u"x", {0x41}, true, u""},
        {"embedded zero code units are kept", u"", bytesOf(std::u16string(u"a\0b", 3)), true,
         std::u16string(u"a\0b", 3)},
    });
}

// The text starts one byte into the buffer, so it is not aligned for char16_t and must be copied
// bytewise. getSize reports 6 bytes, yet a terminator follows the three units.
TEST(GuiPin, TextFromAnOddAddressIsCopiedWhole) {
    Bytes buffer(1 + 6);
    std::memcpy(buffer.data() + 1, u"xyz", 6);
    StringGuiPin pin;
    EXPECT_TRUE(pin.storeRawValue(0, 6, buffer.data() + 1));
    EXPECT_EQ(pin.getValue(), u"xyz");
    EXPECT_EQ(pin.getSize(), 6);
    EXPECT_EQ(static_cast<const char16_t*>(pin.getData())[3], u'\0') << "the stored text stays terminated";
}

// Surplus bytes must not land in the pin object past its value, not even in padding:
// the pin is built in a buffer of marked bytes and the marks are checked.
namespace {
// The pin is placement-built in storage filled with 0xAB, then given 64 bytes of 0x11. Bytes
// before the value are overwritten by the constructor, so only bytes from the end of the value
// onward are checked. The 16 extra bytes extend the check past the object itself.
template <class T>
void expectSurplusLeavesEverythingAfterTheValueAlone(T expected) {
    struct Exposed : MpGuiPin<T> {
        size_t valueOffset() const {
            return static_cast<size_t>(reinterpret_cast<const char*>(&this->value_) -
                                       reinterpret_cast<const char*>(this));
        }
    };
    alignas(Exposed) unsigned char storage[sizeof(Exposed) + 16];
    std::memset(storage, 0xAB, sizeof storage);
    auto* pin = new (storage) Exposed;
    const size_t end = pin->valueOffset() + sizeof(T);
    const Bytes surplus(64, 0x11);
    pin->storeRawValue(0, static_cast<int32_t>(surplus.size()), surplus.data());
    EXPECT_EQ(pin->getValue(), expected);
    for (size_t i = end; i < sizeof storage; ++i) EXPECT_EQ(storage[i], 0xAB) << "byte " << i;
    // Placement new leaves destruction to the caller.
    pin->~Exposed();
}
}  // namespace

TEST(GuiPin, SurplusBytesLeaveEverythingAfterTheValueAlone) {
    // Four bytes of 0x11 give 0x11111111. For bool, more than four bytes means the first byte
    // decides, and 0x11 is non-zero, so the result is true.
    expectSurplusLeavesEverythingAfterTheValueAlone<int32_t>(0x11111111);
    expectSurplusLeavesEverythingAfterTheValueAlone<bool>(true);
}

class PinAssignment : public ::testing::Test {
protected:
    // Every test starts with the host bound, so assignments are sent.
    void SetUp() override { gui->attachHost(host.unknown()); }
    // Declared before `gui`, so the host outlives the GUI's release of it.
    RecordingGuiHost host;
    ProbeGui* probe = new ProbeGui;
    gmpi_sdk::RefPtr<gmpi::IMpUserInterface2B> gui = gmpi_sdk::RefPtr<gmpi::IMpUserInterface2B>::adopt(probe);
};

// The first assignment of 5 is a change from 0 and is sent, then cleared. The repeated 5 and the
// second true send nothing, leaving four calls in order. A bool is sent as one byte.
TEST_F(PinAssignment, SendsOnlyChangesWithIndexSizeBytesAndVoiceZero) {
    probe->intPin = 5;
    host.clear();
    probe->intPin = 5;
    EXPECT_EQ(host.callCount(), 0u);
    probe->intPin = 6;
    probe->boolPin = true;
    probe->boolPin = true;
    probe->floatPin = 0.25f;
    probe->explicitPin = -3;
    const auto calls = host.calls();
    ASSERT_EQ(calls.size(), 4u);
    EXPECT_EQ(calls[0].pin, 1);
    EXPECT_EQ(calls[0].bytes, bytesOf(int32_t{6}));
    EXPECT_EQ(calls[1].pin, 0);
    EXPECT_EQ(calls[1].bytes, Bytes{1});
    EXPECT_EQ(calls[2].pin, 2);
    EXPECT_EQ(calls[2].bytes, bytesOf(0.25f));
    EXPECT_EQ(calls[3].pin, 10);
    EXPECT_EQ(calls[3].asInt(), -3);
    for (const auto& c : calls) {
        EXPECT_EQ(c.voice, 0);
        EXPECT_EQ(c.kind, GuiHostCall::PIN_VALUE);
    }
}

TEST_F(PinAssignment, TextIsSentWithoutTerminatorAndEmptyTextHasSizeZero) {
    probe->textPin = u"h\u00e9llo";
    probe->textPin = u"h\u00e9llo";
    probe->textPin = u"";
    const auto calls = host.valuesFor(3);
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0].bytes.size(), 10u);
    EXPECT_EQ(calls[0].asText(), u"h\u00e9llo");
    EXPECT_TRUE(calls[1].bytes.empty());
}

// Only the value 4 is copied. The target keeps index 11 and sends under that index.
TEST_F(PinAssignment, AssigningOnePinToAnotherCopiesTheValueOnly) {
    probe->intPin = 4;
    probe->afterExplicit = probe->intPin;
    EXPECT_EQ(probe->afterExplicit.getValue(), 4);
    EXPECT_EQ(probe->afterExplicit.getIndex(), 11);
    EXPECT_EQ(host.valuesFor(11).size(), 1u);
}

// The host's 7 is stored without being sent back, so assigning 7 afterwards is no change.
TEST_F(PinAssignment, ValuesFromTheHostAreNeverEchoed) {
    const int32_t seven = 7;
    gui->receivePinValue(1, 0, 4, &seven);
    gui->pinUpdated(1, 0);
    EXPECT_EQ(host.callCount(), 0u);
    probe->intPin = 7;
    EXPECT_EQ(host.callCount(), 0u) << "7 is already the stored value";
}
