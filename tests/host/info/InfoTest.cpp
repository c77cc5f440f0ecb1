// kvxhost info names what each described kind of a library is once created, telling
// the GUIs that draw (graphics GUIs) from those that work on their pins alone.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Subprocess.h"

namespace {

TEST(Info, NamesEachKindAndTheGuisThatDraw) {
    const std::vector<std::string> expected{
        "module \"Keplow\" kind 0 (processor): created and released",
        "module \"Keplow\" kind 2 (graphics GUI): created and released",
        "module \"Tarnwell\" kind 2 (graphics GUI): created and released",
        "module \"Glimmox\" kind 2 (graphics GUI): created and released",
        "module \"Strovel\" kind 2 (graphics GUI): created and released",
        "module \"Lumbrel\" kind 2 (GUI): created and released",
        "module \"CapsotteX\" kind 1 (legacy GUI): created and released",
    };
    std::vector<std::string> argv{KVXHOST, "info"};
    for (const char* library : {"Keplow", "Tarnwell", "Glimmox", "Strovel", "Lumbrel", "Capsotte"})
        argv.push_back(std::string(KVX_DIR) + "/" + library + ".kvx");
    const kvx_test::Finished run = kvx_test::runProgram(argv);
    EXPECT_EQ(run.status, 0) << run.err;
    for (const std::string& line : expected)
        EXPECT_NE(run.out.find(line), std::string::npos) << line << "\n" << run.out;
}

}  // namespace
