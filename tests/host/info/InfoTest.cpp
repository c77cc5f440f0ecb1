// kvxhost info names what each described kind of a library is once created, telling
// the GUIs that draw (graphics GUIs) from those that work on their pins alone.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Subprocess.h"

namespace {

TEST(Info, NamesEachKindAndTheGuisThatDraw) {
    struct Made {
        const char* module;
        const char* line;
    };
    const std::vector<Made> expected{
        {"Keplow", "kind 0 (processor): created and released"},
        {"Keplow", "kind 2 (graphics GUI): created and released"},
        {"Tarnwell", "kind 2 (graphics GUI): created and released"},
        {"Glimmox", "kind 2 (graphics GUI): created and released"},
        {"Strovel", "kind 2 (graphics GUI): created and released"},
        {"Lumbrel", "kind 2 (GUI): created and released"},
        {"CapsotteX", "kind 1 (legacy GUI): created and released"},
    };
    std::vector<std::string> argv{KVXHOST, "info"};
    for (const char* library : {"Keplow", "Tarnwell", "Glimmox", "Strovel", "Lumbrel", "Capsotte"})
        argv.push_back(std::string(KVX_DIR) + "/" + library + ".kvx");
    const kvx_test::Finished run = kvx_test::runProgram(argv);
    EXPECT_EQ(run.status, 0) << run.err;
    for (const Made& made : expected) {
        // The line belongs to its module: after the module's heading, before the next one.
        const size_t heading = run.out.find(std::string("  module \"") + made.module + "\" (");
        ASSERT_NE(heading, std::string::npos) << made.module << "\n" << run.out;
        const size_t next = run.out.find("  module \"", heading + 1);
        const size_t line = run.out.find(made.line, heading);
        EXPECT_LT(line, next) << made.module << ": " << made.line << "\n" << run.out;
    }
}

}  // namespace
