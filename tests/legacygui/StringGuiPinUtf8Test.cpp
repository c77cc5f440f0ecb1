// A text pin of a legacy GUI assigned UTF-8 text: converted, compared with what it
// holds and, when different, sent through IGuiHost slot 3 with voice 0.
#include <gtest/gtest.h>

#include "MpGuiBase.h"
#include "RecordingGuiHost.h"
#include "StringGuiPin.h"

using kvx_test::GuiHostCall;
using kvx_test::RecordingGuiHost;

namespace {

class TextGui final : public gmpi_sdk::MpGuiBase {
public:
    TextGui() {
        registerGuiPin(first);
        registerGuiPin(text, &TextGui::onText);
    }
    void onText(int32_t voice) { notified.push_back(voice); }

    gmpi_sdk::MpGuiPin<int32_t> first;
    gmpi_sdk::StringGuiPin text;
    std::vector<int32_t> notified;
};

TEST(StringGuiPinUtf8, SendsTheConvertedTextOnlyWhenItChanges) {
    RecordingGuiHost host;
    auto* gui = new TextGui();
    ASSERT_EQ(gui->attachHost(host.unknown()), gmpi::RESULT_OK);

    gui->text = std::string(
        "A\xE2\x99\xAF"
        "4");  // A♯4
    gui->text = std::string(
        "A\xE2\x99\xAF"
        "4");
    gui->text = std::u16string(u"A\u266F4");  // the same text in UTF-16
    gui->text = std::string("");

    const auto sent = host.valuesFor(1);
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0].asText(), u"A\u266F4");
    EXPECT_EQ(sent[0].bytes.size(), 6u);
    EXPECT_EQ(sent[0].face, GuiHostCall::GUI_HOST);
    EXPECT_EQ(sent[0].voice, 0);
    EXPECT_TRUE(sent[1].bytes.empty());

    // Values from the host are stored without being sent back; the callback runs on notification.
    const char16_t hello[] = u"hi";
    EXPECT_EQ(gui->receivePinValue(1, 3, 4, hello), gmpi::RESULT_OK);
    EXPECT_EQ(gui->pinUpdated(1, 3), gmpi::RESULT_OK);
    EXPECT_EQ(gui->text.getValue(), u"hi");
    EXPECT_EQ(gui->notified, std::vector<int32_t>{3});
    EXPECT_EQ(host.valuesFor(1).size(), 2u);
    EXPECT_EQ(gui->release(), 0);
}

TEST(StringGuiPinUtf8, BeforeAttachNothingIsSentAndNothingBreaks) {
    auto* gui = new TextGui();
    gui->text = std::string("C4");
    EXPECT_EQ(gui->text.getValue(), u"C4");
    EXPECT_EQ(gui->release(), 0);
}

}  // namespace
