// The image metadata reader on files of chosen bytes and reported sizes: the record each
// content gives (tokenising, every keyword, comments, carriage returns, saturation), what
// a host's odd file sizes and failures leave, and the metadata and mask file names.
#include <gtest/gtest.h>

#include <climits>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "HostFiles.h"
#include "ImageMetadata.h"

using gmpi_gui::ImageMetadata;
using kvxhost::HostFiles;

namespace {

using namespace std::string_literals;

// Reads bytes (with a reported size, when given) through a host file object.
ImageMetadata readFile(HostFiles& files, const std::string& bytes, std::optional<int64_t> reportedSize = {}) {
    // Each call stores the file under the same path, so one HostFiles can be read several times,
    // as AOneLineFileOfTenMegabytes does.
    files.files["/m.txt"] = HostFiles::Content{bytes, reportedSize};
    gmpi::IMpUnknown* file = nullptr;
    files.openFile("/m.txt", &file);
    ImageMetadata record;
    record.imageSize = {7, 7};  // the reader resets every field, this one too
    // The seeded 640x480 must not survive; a file that gives no frame_size leaves the default
    // width of 10 that the size cases expect.
    record.frameSize = {640, 480};
    // The opened object is handed over as a host file, and the reader both reads it and lets it
    // go.
    gmpi_gui::readImageMetadata(record, static_cast<gmpi::IHostFile*>(file));
    EXPECT_EQ(files.openFiles(), 0) << "the reader releases the file";
    EXPECT_TRUE(files.faults().empty()) << ::testing::PrintToString(files.faults());
    return record;
}

// Flattens every field into one string, so a failed comparison prints the whole record at once,
// imageSize included, and shows any field that was not reset.
std::string describe(const ImageMetadata& m) {
    return "type " + std::to_string(m.type) + ", frame " + std::to_string(m.frameSize.width) + "x" +
           std::to_string(m.frameSize.height) + ", padding l" + std::to_string(m.padding.left) + " r" +
           std::to_string(m.padding.right) + " t" + std::to_string(m.padding.top) + " b" +
           std::to_string(m.padding.bottom) + ", range " + std::to_string(m.handleRange.start) + ".." +
           std::to_string(m.handleRange.end) + ", response " + std::to_string(m.mouseResponse) + ", segments " +
           std::to_string(m.segmentCount) + ", key " + std::to_string(m.transparentPixel.x) + "," +
           std::to_string(m.transparentPixel.y) + ", handle " + std::to_string(m.handleRect.left) + " " +
           std::to_string(m.handleRect.top) + " " + std::to_string(m.handleRect.right) + " " +
           std::to_string(m.handleRect.bottom) + ", image " + std::to_string(m.imageSize.width) + "x" +
           std::to_string(m.imageSize.height);
}

// One file content and the changes it should make to a default record.
struct ReadCase {
    const char* name;
    std::string bytes;
    std::function<void(ImageMetadata&)> expect;  // applied to a record of initial values
};

// Parameterised over ReadCase, so each content runs as its own named test.
class MetadataRead : public ::testing::TestWithParam<ReadCase> {};

TEST_P(MetadataRead, GivesTheRecord) {
    HostFiles files;
    ImageMetadata expected;
    // A case without expect wants the default record: the content gave nothing, or every line it
    // gave was refused.
    if (GetParam().expect) GetParam().expect(expected);
    EXPECT_EQ(describe(readFile(files, GetParam().bytes)), describe(expected));
}

using M = ImageMetadata;
// Shorthands for expect lambdas that change one field, used by the one-field cases below.
const auto slider = [](M& m) { m.type = gmpi_gui::typeSlider; };
const auto frame = [](uint32_t w, uint32_t h) { return [=](M& m) { m.frameSize = {w, h}; }; };
const auto response = [](gmpi_gui::MouseResponse r) { return [=](M& m) { m.mouseResponse = r; }; };

// Test names come from each case's name, so every name must be unique and usable as an identifier.
// In the cases, padding's four values fill top, bottom, left, right, and the record prints them as
// left, right, top, bottom. orientation and mouse_response are decided by the first letter of
// their word, except that "red" gives reversed.
INSTANTIATE_TEST_SUITE_P(
    Contents, MetadataRead,
    ::testing::Values(
        ReadCase{"Empty", "", nullptr},
        ReadCase{"FaderExample",
                 "; fader skin\ntype slider\nframe_size 40, 200\nhandle_rect 0 200 40 230\nhandle_range 10 160\n"
                 "orientation vertical\n",
                 [](M& m) {
                     // The leading ";" line is skipped as a comment, and the comma after 40 only
                     // separates the two values.
                     m.type = gmpi_gui::typeSlider;
                     m.frameSize = {40, 200};
                     // handle_rect's four values go in as left, top, right, bottom.
                     m.handleRect = {0, 200, 40, 230};
                     m.handleRange.start = 10;
                     m.handleRange.end = 160;
                     // "orientation vertical" sets the mouse response, the same field that tiled
                     // and mouse_response write.
                     m.mouseResponse = gmpi_gui::responseVertical;
                 }},
        ReadCase{"PaddingIsTopBottomLeftRight", "padding 1 2 3 4",
                 [](M& m) { m.padding = {3, 4, 1, 2}; }},
        ReadCase{"SegmentSetsTheRange", "segment 3 -4", [](M& m) { m.handleRange = {-4, 3}; }},
        ReadCase{"SegmentCountAndLineEndLength", "segment_count 7.9\nline_end_length -3",
                 [](M& m) { m.segmentCount = -3.0f; }},
        ReadCase{"SegmentCountTruncates", "segment_count 7.9", [](M& m) { m.segmentCount = 7.0f; }},
        ReadCase{"TransparentPixel", "transparent_pixel 5 6", [](M& m) { m.transparentPixel = {5, 6}; }},
        ReadCase{"TypeWords", "type knob\ntype button", [](M& m) { m.type = gmpi_gui::typeButton; }},
        ReadCase{"TypeAnimated", "type slider\ntype animated", nullptr},
        ReadCase{"TypeBargraphQuoted", "type 'bargraph'", [](M& m) { m.type = gmpi_gui::typeBargraph; }},
        ReadCase{"TypeDoubleQuoted", "type \"slider\"", slider},
        ReadCase{"QuotedWordWithABlank", "type 'bar graph'", nullptr},
        ReadCase{"QuoteNeverClosed", "type 'slider", slider},
        ReadCase{"TypeIsCaseSensitive", "type Slider\nTYPE slider\ntype sliders", nullptr},
        ReadCase{"OrientationRows", "orientation rows", response(gmpi_gui::responseRotary)},
        ReadCase{"OrientationRed", "orientation red", response(gmpi_gui::responseReversed)},
        ReadCase{"OrientationR", "orientation r", response(gmpi_gui::responseRotary)},
        ReadCase{"TiledTrue", "tiled true", response(gmpi_gui::responseVertical)},
        ReadCase{"TiledFalse", "tiled false", response(gmpi_gui::responseHorizontal)},
        ReadCase{"MouseResponseClick", "mouse_response click", response(gmpi_gui::responseClick)},
        ReadCase{"MouseResponseStepped", "mouse_response s", response(gmpi_gui::responseStepped)},
        ReadCase{"UnknownFirstLetterKeeps", "orientation click\norientation Vertical\norientation ''",
                 response(gmpi_gui::responseClick)},
        ReadCase{"TooFewValues", "handle_range 5\nframe_size 3\npadding 1 2 3\ntype", nullptr},
        ReadCase{"ExtraValuesIgnored", "frame_size 1 2 3", frame(1, 2)},
        ReadCase{"LaterLinesWin", "frame_size 1 1\nframe_size 2 2", frame(2, 2)},
        ReadCase{"CommentOnlyAtTheVeryStart", ";frame_size 5 5\n ;frame_size 6 6\n;\nframe_size 7 7", frame(7, 7)},
        ReadCase{"CommaAfterToken", "frame_size 1,2", frame(1, 2)},
        ReadCase{"CommaAfterSpaces", "frame_size 1 ,2", frame(1, 2)},
        ReadCase{"CommaThenSpace", "frame_size 1, 2", frame(1, 2)},
        ReadCase{"TwoCommasMakeATokenOfAComma", "frame_size 1,,2", frame(1, 0)},
        ReadCase{"TabThenComma", "frame_size 1\t,2", frame(1, 0)},
        ReadCase{"SpacesAndCommasRun", "frame_size 1  , ,2", frame(1, 0)},
        ReadCase{"QuoteEndsAToken", "frame_size 3'4'", frame(3, 4)},
        ReadCase{"HexReadsItsPrefix", "frame_size 0x20 16", frame(0, 16)},
        ReadCase{"SignsAndBlanksInQuotes", "frame_size ' +12' '-0'", frame(12, 0)},
        ReadCase{"Saturation", "transparent_pixel 99999999999999999999 -99999999999",
                 [](M& m) { m.transparentPixel = {INT_MAX, INT_MIN}; }},
        ReadCase{"NegativeUnsignedKeepsItsPattern", "frame_size -1 4294967296", frame(4294967295u, 2147483647u)},
        ReadCase{"CarriageReturnLineFeeds", "type slider\r\nframe_size 3 4\r\n", [](M& m) {
                     // A carriage return before each line feed is dropped, so "slider" and "4"
                     // keep no trailing byte.
                     m.type = gmpi_gui::typeSlider;
                     m.frameSize = {3, 4};
                 }},
        ReadCase{"LastLineWithCarriageReturn", "frame_size 3 4\r", frame(3, 4)},
        // The one carriage return before a line feed is dropped, so a quote left open
        // ends before it; at the end of the file it stays and joins the quoted word.
        ReadCase{"OpenQuoteBeforeCarriageReturnLineFeed", "type 'slider\r\n", slider},
        ReadCase{"OpenQuoteBeforeAFinalCarriageReturn", "type 'slider\r", nullptr},
        ReadCase{"TwoCarriageReturns", "type slider\r\r\nframe_size 3 4", [](M& m) {
                     // After one carriage return is dropped, the other still ends the word, since
                     // the type reads as slider.
                     m.type = gmpi_gui::typeSlider;
                     m.frameSize = {3, 4};
                 }},
        ReadCase{"ByteOrderMarkLosesTheFirstLine", "\xEF\xBB\xBFtype slider\nframe_size 5 6", frame(5, 6)},
        ReadCase{"ZeroByteEndsTheLine", "frame_size 7\0 8\nsegment_count 2\n\0type slider"s,
                 [](M& m) { m.segmentCount = 2.0f; }},
        ReadCase{"BinaryBytes", "\xff\xfe\x01\x80 \x7f\ntype\xa0slider\nframe_size\x0b" "9\f8", frame(9, 8)}),
    [](const auto& p) { return std::string(p.param.name); });

// Tokens past the values a keyword needs are skipped, however long the line runs.
TEST(Metadata, AOneLineFileOfTenMegabytes) {
    HostFiles files;
    const std::string longLine = "frame_size 5 6 " + std::string(10 * 1024 * 1024, 'x');
    EXPECT_EQ(readFile(files, longLine).frameSize.height, 6u);
    // Ten million commas follow "slider" on one line, and the frame_size line after them must
    // still be reached and read.
    const std::string manyTokens = "type slider" + std::string(10 * 1024 * 1024, ',') + "\nframe_size 3 4";
    const ImageMetadata m = readFile(files, manyTokens);
    EXPECT_EQ(m.type, gmpi_gui::typeSlider);
    EXPECT_EQ(m.frameSize.width, 3u);
}

// What the host's file reports and delivers, and what the reader asks for and makes of it.
TEST(Metadata, TrustsTheReportedSizeOnlyWithinBounds) {
    struct Case {
        const char* name;
        std::string bytes;
        std::optional<int64_t> reported;
        const char* refused;
        std::vector<int64_t> reads;  // the counts read asked for
        uint32_t width;              // the frame width the file gave
    };
    // The text is 26 bytes: "frame_size 3 4\n" is 15 and "type slider" is 11.
    const std::string text = "frame_size 3 4\ntype slider";
    for (const Case& c : {
             // With no reported size the fake reports the real 26. A larger size is asked for in
             // full and the 26 delivered still parse. A size of 15 stops at "frame_size 3 4 " and
             // never sees the second line. Zero, negative and refused sizes read nothing, and
             // sizes past the bound are cut to maxMetadataBytes.
             Case{"Exact", text, std::nullopt, nullptr, {26}, 3},
             Case{"LargerThanDelivered", text, 1000, nullptr, {1000}, 3},
             Case{"SmallerThanTheFile", "frame_size 3 4 5\nframe_size 7 7", 15, nullptr, {15}, 3},
             Case{"Zero", text, 0, nullptr, {}, 10},
             Case{"Negative", text, -5, nullptr, {}, 10},
             Case{"Huge", text, int64_t{1} << 40, nullptr, {gmpi_gui::maxMetadataBytes}, 3},
             Case{"Largest", text, INT64_MAX, nullptr, {gmpi_gui::maxMetadataBytes}, 3},
             Case{"SizeRefused", text, std::nullopt, "getFileSize", {}, 10},
             Case{"ReadRefused", text, std::nullopt, "read", {26}, 10},
         }) {
        SCOPED_TRACE(c.name);
        HostFiles files;
        // Makes the one named host operation fail and lets every other one succeed.
        if (c.refused) files.refuse = [&](const std::string& op) { return op == c.refused; };
        const ImageMetadata m = readFile(files, c.bytes, c.reported);
        std::vector<int64_t> reads;
        // Collects the byte count of each read request in order, so a case that never reads
        // expects an empty list.
        for (const auto& call : files.callsOf("read")) reads.push_back(call.count);
        EXPECT_EQ(reads, c.reads);
        EXPECT_EQ(m.frameSize.width, c.width);
    }
}

// With no file at all, every field still goes back to its default.
TEST(Metadata, ANullFileResetsTheRecord) {
    ImageMetadata record;
    record.frameSize = {1, 2};
    record.imageSize = {3, 4};
    gmpi_gui::readImageMetadata(record, nullptr);
    EXPECT_EQ(describe(record), describe(ImageMetadata{}));
}

// Only the part after the last dot that follows the last slash or backslash is replaced.
// "skins.old/knob" gains ".txt" whole, "knob." and ".bmp" lose their dot and what follows, and ""
// becomes ".txt".
TEST(Metadata, FileNamesReplaceTheExtension) {
    struct Case {
        const char* image;
        const char* metadata;
        const char* mask;
    };
    for (const Case& c : {Case{"knob.png", "knob.txt", "knob_mask.bmp"}, Case{"knob", "knob.txt", "knob_mask.bmp"},
                          Case{"skins.old/knob", "skins.old/knob.txt", "skins.old/knob_mask.bmp"},
                          Case{"skins.old\\knob", "skins.old\\knob.txt", "skins.old\\knob_mask.bmp"},
                          Case{"a.b/c.d.bmp", "a.b/c.d.txt", "a.b/c.d_mask.bmp"}, Case{".bmp", ".txt", "_mask.bmp"},
                          Case{"knob.", "knob.txt", "knob_mask.bmp"}, Case{"", ".txt", "_mask.bmp"},
                          Case{"\xc3\xa9.png", "\xc3\xa9.txt", "\xc3\xa9_mask.bmp"}}) {
        SCOPED_TRACE(c.image);
        EXPECT_EQ(gmpi_gui::metadataFileName(c.image), c.metadata);
        // The mask name is the metadata name's stem with "_mask.bmp" in place of ".txt".
        EXPECT_EQ(gmpi_gui::maskFileName(c.image), c.mask);
    }
}

}  // namespace
