/*
 * Builds each kvxhost command's CLI11 parser with a help layout that puts the usage line first. It
 * turns CLI11's parse exceptions into one-line usage errors on standard error with exit status 2,
 * and supplies validators that check a value's text for form and range before CLI11 converts it. A
 * caller constructs a CommandLine, adds options through app(), then calls parse once with the
 * words after the command name. An answer of -1 means go on; anything else is the exit status to
 * return.
 */
#include "CommandLine.h"

#include <unistd.h>

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace kvxhost {

namespace {

// CLI11's layout, with the project's usage line first and the description after it.
class HelpLayout final : public CLI::Formatter {
public:
    // A 28-column option-name column, and the text CLI11 would print after required options set to
    // empty.
    explicit HelpLayout(std::string usage) : usage_(std::move(usage)) {
        column_width(28);
        label("REQUIRED", "");
    }
    std::string make_usage(const CLI::App*, std::string) const override { return usage_ + "\n"; }
    // Assembled as usage line, description, positionals, option groups, then the footer (the
    // notes).
    std::string make_help(const CLI::App* app, std::string name, CLI::AppFormatMode mode) const override {
        std::string help = make_usage(app, name);
        if (!app->get_description().empty()) help += "\n" + app->get_description() + "\n";
        // Every run of three or more newlines then shrinks to two, because each search restarts
        // where the character was erased: "\n\n\n\n" loses two and leaves a single blank line.
        help += make_positionals(app) + make_groups(app, mode);
        // CLI11 ends one group and starts the next with a blank line each.
        for (size_t gap = help.find("\n\n\n"); gap != std::string::npos; gap = help.find("\n\n\n", gap))
            help.erase(gap, 1);
        // Trailing newlines are stripped first, so exactly one blank line separates the options
        // from the notes whatever the last group ended with.
        const std::string footer = make_footer(app);
        if (!footer.empty()) {
            while (!help.empty() && help.back() == '\n') help.pop_back();
            help += "\n\n" + footer;
        }
        return help;
    }

private:
    std::string usage_;
};

// Form shared by the number validators, e.g. "expected a seed, not '-1'".
std::string refusal(const std::string& expected, const std::string& text) {
    return "expected " + expected + ", not '" + text + "'";
}

// False when from is at or past the end, so an empty text or a lone "-" is refused.
bool digitsOnly(const std::string& text, size_t from) {
    if (from >= text.size()) return false;
    for (size_t i = from; i < text.size(); ++i)
        if (text[i] < '0' || text[i] > '9') return false;
    return true;
}

}  // namespace

// usage_ and app_ are built from command_, which works only because the members are declared in
// that order.
CommandLine::CommandLine(const std::string& command, const std::string& usage, const std::string& description,
                         const std::string& notes)
    : command_("kvxhost " + command), usage_("usage: " + command_ + " " + usage), app_(description, command_) {
    app_.formatter(std::make_shared<HelpLayout>(usage_));
    app_.set_help_flag("-h,--help", "print this help and exit");
    if (!notes.empty()) app_.footer(notes);
    // Applies to options added after construction: their defaults are not captured for the help
    // text.
    app_.option_defaults()->always_capture_default(false);
}

int CommandLine::parse(const std::vector<std::string>& args) {
    // CLI11 takes the first element as the program name, so the command's name goes there and the
    // arguments follow; the pointers stay valid because args outlives the parse.
    std::vector<const char*> argv{command_.c_str()};
    for (const std::string& a : args) argv.push_back(a.c_str());
    try {
        app_.parse(static_cast<int>(argv.size()), argv.data());
    } catch (const CLI::CallForHelp&) {
        std::fputs(app_.help().c_str(), stdout);
        return 0;
    } catch (const CLI::ArgumentMismatch& e) {
        // "--seed: 1 required N missing"
        const std::string what = e.what();
        // "--seed: 1 required N missing" becomes "--seed needs a value"; any other mismatch is
        // passed on as CLI11 worded it.
        const auto colon = what.find(':');
        const bool missing = what.find(" required ") != std::string::npos && what.find(" missing") != std::string::npos;
        return usageError(missing && colon != std::string::npos ? what.substr(0, colon) + " needs a value" : what);
    } catch (const CLI::ExtrasError&) {
        // Named by the first word left over, in the order given: an unknown option's value
        // is no argument of its own.
        const std::vector<std::string> extras = app_.remaining();
        // With "stray --frob" left over, the option wins: "unknown option --frob" rather than
        // "unexpected argument stray".
        const auto option =
            std::find_if(extras.begin(), extras.end(), [](const std::string& word) { return word.rfind('-', 0) == 0; });
        if (option != extras.end()) return usageError("unknown option " + *option);
        return usageError("unexpected argument " + (extras.empty() ? std::string() : extras.front()));
    } catch (const CLI::ParseError& e) {
        return usageError(e.what());
    }
    // Parsing succeeded; the caller continues with the command.
    return -1;
}

int CommandLine::usageError(const std::string& what) const {
    std::fprintf(stderr, "%s: %s\n%s\n(%s --help for more)\n", command_.c_str(), what.c_str(), usage_.c_str(),
                 command_.c_str());
    return 2;
}

// The whole text must be consumed, so "2x" stops at 'x' and is refused. NaN is always refused, and
// ERANGE refuses overflow and underflow alike ("1e400", "1e-400"). Without accept only finite
// values pass; with it, accept alone decides, infinities included.
CLI::Validator numberValidator(const std::string& expected, std::function<bool(double)> accept) {
    return CLI::Validator(
        [expected, accept](std::string& text) -> std::string {
            if (text.empty()) return refusal(expected, text);
            char* end = nullptr;
            errno = 0;
            const double value = std::strtod(text.c_str(), &end);
            const bool read = end == text.c_str() + text.size() && !std::isnan(value) && errno != ERANGE;
            const bool accepted = accept ? accept(value) : std::isfinite(value);
            return read && accepted ? std::string() : refusal(expected, text);
        },
        "");
}

// Digits are checked before strtoll, so '+' or spaces never reach it, and "-0" is refused whenever
// min is 0 or more. With min 1, max 100: "0" reads as 0, below min, refused.
CLI::Validator wholeNumberValidator(const std::string& expected, int64_t min, int64_t max) {
    return CLI::Validator(
        [expected, min, max](std::string& text) -> std::string {
            const bool negative = !text.empty() && text[0] == '-';
            if (!digitsOnly(text, negative ? 1 : 0) || (negative && min >= 0)) return refusal(expected, text);
            errno = 0;
            const long long value = std::strtoll(text.c_str(), nullptr, 10);
            if (errno == ERANGE || value < min || value > max) return refusal(expected, text);
            return std::string();
        },
        "");
}

// "0x" needs at least one hex digit after it; a bare "0x" fails the decimal check on 'x'. ERANGE
// refuses "18446744073709551616" (2^64). The converted value is discarded; only the check matters
// here.
CLI::Validator unsignedValidator(const std::string& expected) {
    return CLI::Validator(
        [expected](std::string& text) -> std::string {
            const bool hexadecimal = text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
            bool plain = hexadecimal ? text.find_first_not_of("0123456789abcdefABCDEF", 2) == std::string::npos
                                     : digitsOnly(text, 0);
            if (plain) {
                errno = 0;
                std::strtoull(text.c_str(), nullptr, hexadecimal ? 16 : 10);
                plain = errno != ERANGE;
            }
            return plain ? std::string() : refusal(expected, text);
        },
        "");
}

// stat follows symbolic links, so a link to a folder passes.
CLI::Validator folderValidator() {
    return CLI::Validator(
        [](std::string& text) -> std::string {
            struct stat status {};
            if (::stat(text.c_str(), &status) != 0) return "no folder " + text + ": " + std::strerror(errno);
            if (!S_ISDIR(status.st_mode)) return text + " is not a folder";
            return std::string();
        },
        "");
}

const char* version() { return KVXHOST_VERSION; }

// Drops the last two path parts: /x/build/bin/kvxhost gives /x/build, then /x/build/kvx. readlink
// writes no terminator, so n is the length. When the link cannot be read, the relative "kvx" is
// answered.
std::string defaultLibraryFolder() {
    char self[4096];
    const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    if (n <= 0) return "kvx";
    std::string path(self, static_cast<size_t>(n));
    path = path.substr(0, path.rfind('/'));
    return path.substr(0, path.rfind('/')) + "/kvx";
}

}  // namespace kvxhost
