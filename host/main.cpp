// kvxhost: the reference host. Loads plug-in libraries at run time (never links them)
// and drives them only through their binary interface.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "InfoCommand.h"

namespace {

void printUsage(FILE* to) {
    std::fputs(
        "usage: kvxhost <command> [arguments]\n"
        "\n"
        "commands:\n"
        "  info LIB.kvx...   print each library's SDK version and build text, and create and\n"
        "                    release every module kind its description names\n",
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
    if (command == "info") return kvxhost::runInfo(args);
    if (command == "help" || command == "--help" || command == "-h") {
        printUsage(stdout);
        return 0;
    }
    std::fprintf(stderr, "kvxhost: unknown command '%s'\n\n", command.c_str());
    printUsage(stderr);
    return 2;
}
