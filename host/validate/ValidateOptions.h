// validate's command line: what the user asked for, read and checked before anything runs
// (patterns that name nothing and disable files are usage errors), and the questions the
// run asks of it (is this module wanted, which entry of the disable file disables this).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "ChildProcess.h"
#include "CommandLine.h"

namespace kvxhost::validate {

constexpr double defaultTimeout = 60.0;

// A check pattern of the --disable-file, with why it is disabled and where it was read.
struct Disabled {
    std::string pattern;
    std::string reason;
    int line = 0;
};

struct ValidateOptions {
    std::vector<std::string> libraries;
    uint64_t seed = 0;
    int strictness = 2;
    double budgetNsPerSample = 0;
    std::vector<std::string> skip;
    std::vector<std::string> only;
    std::vector<std::string> modules;
    double timeoutSeconds = defaultTimeout;
    uint64_t memoryMiB = defaultChildMemoryMiB;
    std::string jsonPath;
    std::string junitPath;
    std::string tracePath;
    uint64_t traceLimitMiB = 256;
    bool list = false;
    std::string disableFile;
    std::vector<Disabled> disabled;
    int jobs = 0;  // children at once; 0: one per core
    int repeat = 1;
    bool shuffle = false;
    // Child mode.
    bool child = false;
    bool libraryChecks = false;
    std::string moduleId;
    std::string resultPath;
    std::string traceEvents;
};

// Reads the command line; -1 to go on, else the exit status (help, a usage error).
int parseOptions(const std::vector<std::string>& args, ValidateOptions& o, CommandLine& line);

bool moduleWanted(const ValidateOptions& o, const std::string& id);
// The entry of the --disable-file that disables this check of this module, if any.
const Disabled* disabledBy(const ValidateOptions& o, const std::string& module, const std::string& check);
// "disabled: <reason> (<file>:<line>)".
std::string disabledText(const ValidateOptions& o, const Disabled& d);
bool skippedModule(const ValidateOptions& o, const std::string& id);

// A --module, --skip or --only pattern that names nothing is a mistake, not a wish: the
// run would check everything, or nothing, and pass.
std::string patternProblem(const ValidateOptions& o);

// The --disable-file: a pattern a line, the reason after '#'; blank lines and lines that
// are only a comment are ignored. Throws naming the file and line.
std::vector<Disabled> readDisableFile(const std::string& path);

}  // namespace kvxhost::validate
