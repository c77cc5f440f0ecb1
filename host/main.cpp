// kvxhost: the reference host. Loads plug-in libraries at run time (never links them)
// and drives them only through their binary interface.
#include <cstdio>
#include <string>
#include <vector>

#include "CommandLine.h"
#include "DiffCommand.h"
#include "FuzzCommand.h"
#include "InfoCommand.h"
#include "LiveCommand.h"
#include "ProcessGuard.h"
#include "RunCommand.h"
#include "ValidateCommand.h"

namespace {

// Writes the command list to the given stream: stdout when help is asked for, stderr after a usage
// error.
void printUsage(FILE* to) {
    std::fputs(
        "usage: kvxhost <command> [arguments]\n"
        "\n"
        "commands:\n"
        "  run PATCH.json [-o DIR]      run a patch offline: audio to WAV files, events to a log\n"
        "  live PATCH.json              play a patch live: its panel in a window, audio and MIDI\n"
        "                               through JACK (or --driver dummy), the real-time watch on\n"
        "                               the audio thread\n"
        "  validate LIB.kvx...          check libraries against the binary interface and the\n"
        "                               real-time rules\n"
        "  fuzz LIB.kvx...              fuzz every module for a while, each in a child process;\n"
        "                               a failure is reduced and written as a patch\n"
        "  diff A.wav B.wav             compare two renders within tolerances; PNGs as images\n"
        "  info LIB.kvx...              print each library's SDK version, build text and modules\n"
        "                               with their pins (naming the GUIs that draw: graphics\n"
        "                               GUIs), and create and release every kind\n"
        "\n"
        "kvxhost <command> --help describes a command; kvxhost --version prints the version.\n",
        to);
}

// Picks the runner for the first argument; the runner's return value becomes the process's exit
// status.
int dispatch(const std::string& command, const std::vector<std::string>& args) {
    if (command == "run") return kvxhost::runRun(args);
    if (command == "live") return kvxhost::runLive(args);
    if (command == "validate") return kvxhost::runValidate(args);
    if (command == "fuzz") return kvxhost::runFuzz(args);
    if (command == "diff") return kvxhost::runDiff(args);
    if (command == "info") return kvxhost::runInfo(args);
    // Help and version are handled here, not by a runner, and both end with status 0.
    if (command == "help" || command == "--help" || command == "-h") {
        printUsage(stdout);
        return 0;
    }
    if (command == "--version") {
        std::printf("kvxhost %s\n", kvxhost::version());
        return 0;
    }
    // An unknown command names itself, prints the usage on stderr and exits with 2, as a missing
    // command does.
    std::fprintf(stderr, "kvxhost: unknown command '%s'\n\n", command.c_str());
    printUsage(stderr);
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    // With no command there is nothing to dispatch, so main prints the usage and exits with 2.
    if (argc < 2) {
        printUsage(stderr);
        return 2;
    }
    const std::string command = argv[1];
    // The guard is labelled with the command and installed before the command runs. finished() is
    // called only after dispatch returns.
    kvxhost::guard::install("kvxhost " + command);
    // The runner gets only what follows the command: "kvxhost run p.json -o out" passes {"p.json",
    // "-o", "out"}.
    const int status = dispatch(command, std::vector<std::string>(argv + 2, argv + argc));
    kvxhost::guard::finished();
    return status;
}
