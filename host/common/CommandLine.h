// The command line of every kvxhost command, read by CLI11, so that values and their
// types and ranges, --opt=value, unknown options and --help behave alike in each:
//
//   kvxhost <command> --help    the usage line, what the command does, its arguments and
//                               options, notes; on standard output, exit status 0
//   a usage error               "kvxhost <command>: <what is wrong>", the usage line and a
//                               pointer to --help; on standard error, exit status 2
//
// A value is checked as text before it is converted (see the validators below), so that
// "--strictness 2x" or "--seed -1" is refused with what was expected rather than read as
// something else.
#pragma once

#include <CLI/CLI.hpp>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace kvxhost {

class CommandLine {
public:
    // usage: the arguments after "kvxhost <command>", e.g. "[options] LIB.kvx...".
    // description: what the command does (paragraphs). notes: after the options.
    CommandLine(const std::string& command, const std::string& usage, const std::string& description,
                const std::string& notes = "");

    CLI::App& app() { return app_; }
    const std::string& command() const { return command_; }

    // -1: go on with the command. Otherwise the exit status once the help or the usage
    // error has been printed.
    int parse(const std::vector<std::string>& args);
    // Prints a usage error found after parsing; answers 2.
    int usageError(const std::string& what) const;

private:
    std::string command_;
    std::string usage_;
    CLI::App app_;
};

// Validators for numbers written on the command line. Each names what it expected in
// its message: "--window-ms: expected a length in milliseconds above 0, not '0'".
// A number, never NaN; infinities only where accept lets them through.
CLI::Validator numberValidator(const std::string& expected, std::function<bool(double)> accept = {});
// Digits only (a leading '-' where min is below 0), from min to max.
CLI::Validator wholeNumberValidator(const std::string& expected, int64_t min, int64_t max);
// Digits only, up to the largest 64-bit unsigned number; "0x" hexadecimal too.
CLI::Validator unsignedValidator(const std::string& expected);
// A folder that exists.
CLI::Validator folderValidator();

// The version of kvxhost, as `kvxhost --version` prints it.
const char* version();

// Where the build puts the libraries, as seen from kvxhost: build/bin/kvxhost -> build/kvx.
// The last folder a command looks in for a patch's libraries.
std::string defaultLibraryFolder();

}  // namespace kvxhost
