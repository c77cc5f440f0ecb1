// Every command of kvxhost reads its command line alike: --help, unknown options, values
// written as "--opt value" or "--opt=value", values of the wrong type or out of range.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Subprocess.h"

namespace {

struct Command {
    const char* name;
    const char* usage;                // the first line of --help
    std::vector<std::string> valued;  // an option and a value it refuses
    const char* refusal;
    std::vector<std::string> files;  // what the command takes besides options
};

// clang-format off
const std::vector<Command> commands{
    {"run", "usage: kvxhost run PATCH.json [options]", {"--block-size", "64x"},
     "--block-size: expected a block size from 1 to 65536 samples, not '64x'", {"p.json"}},
    {"validate", "usage: kvxhost validate [options] LIB.kvx...", {"--strictness", "2.5"},
     "--strictness: expected 1, 2 or 3, not '2.5'", {"a.kvx"}},
    {"diff", "usage: kvxhost diff A.wav B.wav [options]", {"--window-ms", "-5"},
     "--window-ms: expected a length in milliseconds above 0 (e.g. 20), not '-5'", {"a.wav", "b.wav"}},
    {"info", "usage: kvxhost info [options] LIB.kvx...", {"--timeout", "never"},
     "--timeout: expected a positive number of seconds, not 'never'", {"a.kvx"}},
};
// clang-format on

kvx_test::Finished kvxhost(const std::string& command, const std::vector<std::string>& args) {
    std::vector<std::string> argv{KVXHOST, command};
    argv.insert(argv.end(), args.begin(), args.end());
    return kvx_test::runProgram(argv);
}

TEST(CommandLine, EveryCommandReadsItsOptionsAlike) {
    for (const Command& c : commands) {
        SCOPED_TRACE(c.name);
        const std::string prefix = std::string("kvxhost ") + c.name + ": ";

        const auto help = kvxhost(c.name, {"--help"});
        EXPECT_EQ(help.status, 0);
        EXPECT_EQ(help.out.rfind(std::string(c.usage) + "\n", 0), 0u) << help.out;
        EXPECT_NE(help.out.find(c.valued[0]), std::string::npos) << help.out;
        EXPECT_NE(help.out.find("exit status"), std::string::npos) << help.out;

        std::vector<std::string> args{"--bogus"};
        args.insert(args.end(), c.files.begin(), c.files.end());
        const auto unknown = kvxhost(c.name, args);
        EXPECT_EQ(unknown.status, 2);
        EXPECT_EQ(unknown.err.rfind(prefix + "unknown option --bogus\n" + c.usage + "\n", 0), 0u) << unknown.err;

        args = c.files;
        args.push_back(c.valued[0]);
        const auto missing = kvxhost(c.name, args);
        EXPECT_EQ(missing.status, 2);
        EXPECT_NE(missing.err.find(prefix + c.valued[0] + " needs a value"), std::string::npos) << missing.err;

        // "--opt value" and "--opt=value" are one thing; the text is checked, not guessed at.
        for (const auto& option :
             std::vector<std::vector<std::string>>{{c.valued[0], c.valued[1]}, {c.valued[0] + "=" + c.valued[1]}}) {
            args = option;
            args.insert(args.end(), c.files.begin(), c.files.end());
            const auto refused = kvxhost(c.name, args);
            EXPECT_EQ(refused.status, 2);
            EXPECT_NE(refused.err.find(prefix + c.refusal), std::string::npos) << refused.err;
        }
    }
}

TEST(CommandLine, TheHostSaysItsVersion) {
    const auto run = kvx_test::runProgram({KVXHOST, "--version"});
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out.rfind("kvxhost ", 0), 0u) << run.out;
}

}  // namespace
