// What a patch may say that loads and runs but is most likely a mistake is a warning on
// the error stream, naming the file and the place; the run goes on.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "LoadedLibrary.h"
#include "RunHarness.h"

namespace {

using kvx_test::ScratchFolder;

// A colour pin takes hexadecimal digits alone; "#rrggbb", the panel background's form,
// reads as no digits. Only text pins described as colours are looked at, in the inputs
// and the timeline alike.
TEST(PatchWarnings, AColourPinsValueWithAHashIsNamed) {
    ScratchFolder scratch;
    scratch.write("patch.json", R"({"duration": 0.01,
      "modules": {"t": {"library": "Tarnwell"}},
      "inputs": {"t.Top Colour": "#6A7484", "t.Bottom Colour": "2A3038", "t.Hint": "#1 of 3"},
      "timeline": [{"at": 0, "pin": "t.Text Colour", "value": " #FFF"},
                   {"at": 0, "pin": "t.Text Colour", "value": "80F0F0F0"}]})");
    const auto r = kvx_test::renderIn(scratch, scratch.file("patch.json"));
    ASSERT_EQ(r.run.status, 0) << r.run.err;
    const std::string patch = scratch.file("patch.json");
    const std::vector<std::string> expected{
        "kvxhost run: warning: " + patch +
            R"(: inputs["t.Top Colour"]: "#6A7484" for t.gui.Top Colour: a colour pin )"
            R"(takes six or eight hexadecimal digits without "#" ("6A7484"); with it the colour is black, )"
            "transparent from seven characters on",
        "kvxhost run: warning: " + patch +
            R"(: timeline[0].value: " #FFF" for t.gui.Text Colour: a colour pin )"
            R"(takes six or eight hexadecimal digits without "#" ("FFF"); with it the colour is black, )"
            "transparent from seven characters on"};
    std::vector<std::string> warnings;
    std::istringstream err(r.run.err);
    for (std::string line; std::getline(err, line);)
        if (line.find("warning") != std::string::npos) warnings.push_back(line);
    EXPECT_EQ(warnings, expected) << r.run.err;
}

// Whether a pin is a colour comes from the module's description, which must say it plainly.
TEST(PatchWarnings, ADescriptionsColourMarkIsTrueOrFalse) {
    ScratchFolder scratch;
    std::filesystem::copy_file(kvx_test::libraryPath("Tarnwell"), scratch.file("Odd.kvx"));
    scratch.write("Odd.json", R"({"modules": [{"id": "Tarnwell", "kinds": [2], "gui": {"pins": [
      {"index": 0, "name": "Hint", "direction": "in", "datatype": "text", "colour": "yes"}]}}]})");
    scratch.write("patch.json", R"({"duration": 0.01, "modules": {"t": {"library": "./Odd.kvx"}}})");
    const auto r = kvx_test::renderIn(scratch, scratch.file("patch.json"));
    EXPECT_EQ(r.run.status, 1);
    EXPECT_NE(r.run.err.find("Odd.json: the module description breaks its schema"), std::string::npos) << r.run.err;
    EXPECT_NE(r.run.err.find(R"(at modules[0].gui.pins[0].colour: "yes" is string (expected boolean))"),
              std::string::npos)
        << r.run.err;
}

}  // namespace
