// kvxhost: the reference host. Loads plug-in libraries at run time (never links them)
// and drives them only through their binary interface.
#include <cstdio>
#include <string>
#include <vector>

#include "DiffCommand.h"
#include "InfoCommand.h"
#include "RunCommand.h"
#include "ValidateCommand.h"

namespace {

void printUsage(FILE* to) {
    std::fputs(
        "usage: kvxhost <command> [arguments]\n"
        "\n"
        "commands:\n"
        "  run PATCH.json [-o DIR]      run a patch offline: audio to WAV files, events to a log\n"
        "  validate LIB.kvx...          check libraries against the binary interface and the\n"
        "                               real-time rules (kvxhost validate --help for options)\n"
        "  diff A.wav B.wav             compare two renders [--tolerance-db -50]; PNGs as images\n"
        "  info LIB.kvx...              print each library's SDK version and build text, and\n"
        "                               create and release every module kind it describes\n"
        "                               (naming the GUIs that draw: graphics GUIs)\n",
        to);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        printUsage(stderr);
        return 2;
    }
    const std::string command = argv[1];
    const std::vector<std::string> args(argv + 2, argv + argc);
    if (command == "run") return kvxhost::runRun(args);
    if (command == "validate") return kvxhost::runValidate(args);
    if (command == "diff") return kvxhost::runDiff(args);
    if (command == "info") return kvxhost::runInfo(args);
    if (command == "help" || command == "--help" || command == "-h") {
        printUsage(stdout);
        return 0;
    }
    std::fprintf(stderr, "kvxhost: unknown command '%s'\n\n", command.c_str());
    printUsage(stderr);
    return 2;
}
