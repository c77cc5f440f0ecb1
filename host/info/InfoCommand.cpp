// kvxhost info: what a library is and holds. Each library is loaded in a child process
// of its own (kvxhost info --child, a ChildProcess), with a time and a memory limit, so
// that a library that crashes, hangs, ends the process, forks or allocates without end
// at load or at creation is reported as such and the listing goes on with the next one.
//
// The child writes its report on its standard output, a pipe to the parent, one line at
// a time, as it goes; lines starting with a control byte say what it is about to do
// ("\x01" step) and that it finished ("\x02" failures), so that the parent can tell where
// a child that ended early was.
#include "InfoCommand.h"

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <new>
#include <stdexcept>

#include "ChildProcess.h"
#include "CommandLine.h"
#include "Library.h"
#include "ModuleKind.h"
#include "ProcessGuard.h"
#include "RefPtr.h"
#include "RegularFile.h"
#include "ScratchFile.h"

namespace kvxhost {

namespace {

constexpr char stepMark = '\x01';
constexpr char doneMark = '\x02';
constexpr char errorMark = '\x03';

struct InfoOptions {
    std::vector<std::string> libraries;
    double timeoutSeconds = 30;
    uint64_t memoryMiB = defaultChildMemoryMiB;
    bool child = false;
};

const char* kindText(int32_t kind) {
    switch (kind) {
        case 0: return "kind 0 (processor)";
        case 1: return "kind 1 (legacy GUI)";
        case 2: return "kind 2 (GUI)";
        default: return "an unknown kind";
    }
}

// The child's side of the pipe: whole lines, written at once, so none is lost to a crash.
class Report {
public:
    explicit Report(int fd) : fd_(fd) {}
    void line(const std::string& text) { write(text + "\n"); }
    void step(const std::string& text) {
        step_ = text;
        write(std::string(1, stepMark) + text + "\n");
    }
    const std::string& lastStep() const { return step_; }
    // Each line of a text of several marked, so that none is taken for the listing.
    void error(const std::string& text) {
        std::string marked(1, errorMark);
        for (char c : text) marked += c == '\n' ? std::string("\n") + errorMark : std::string(1, c);
        write(marked + "\n");
    }
    void done(int failures) { write(std::string(1, doneMark) + std::to_string(failures) + "\n"); }

private:
    void write(const std::string& text) { writeAll(fd_, text.data(), text.size()); }
    int fd_;
    std::string step_;
};

void printPins(Report& report, const char* side, const std::vector<PinDescription>& pins) {
    if (pins.empty()) return;
    report.line(std::string("    ") + side + " pins:");
    size_t nameWidth = 4;
    for (const PinDescription& p : pins) nameWidth = std::max(nameWidth, p.name.size());
    for (const PinDescription& p : pins) {
        char text[512];
        std::snprintf(text, sizeof text, "      %3d  %-*s  %-3s  %-5s", p.index, static_cast<int>(nameWidth),
                      p.name.c_str(), p.output ? "out" : "in", gmpi::pinDatatypeName(p.datatype));
        std::string line = text;
        if (!p.note.empty()) line += "  " + p.note;
        while (!line.empty() && line.back() == ' ') line.pop_back();
        report.line(line);
    }
}

// The child's work: everything that runs library code. Answers the failures counted.
int describeLibrary(const std::string& path, Report& report) {
    // Read first, so that a description that cannot be read is blamed, not the library.
    report.step("reading the module description " + descriptionPath(path));
    const std::vector<ModuleDescription> modules = readDescription(path);
    report.step("loading the library");
    Library library(path);
    int32_t version = 0;
    char16_t text[128] = {};
    report.step("asking the factory for its SDK version");
    library.factory()->describeSdk(&version, 128, text);
    report.line(path);
    report.line("  SDK version " + std::to_string(version) + ", built with \"" + toUtf8(text) + "\"");
    int failures = 0;
    if (modules.empty()) {
        report.error(descriptionPath(path) +
                     ": lists no modules, so nothing of the library can be used; a description names every module "
                     "the library registers, with its kinds and pins");
        ++failures;
    }
    int unknownModules = 0;
    for (const ModuleDescription& module : modules) {
        std::string kinds;
        for (int32_t kind : module.kinds) kinds += (kinds.empty() ? "" : ", ") + std::to_string(kind);
        report.line("  module \"" + module.idUtf8 + "\" (kinds " + kinds + ")");
        for (const std::string& note : module.notes) report.line("    " + note);
        printPins(report, "processor", module.processorPins);
        printPins(report, "GUI", module.guiPins);
        if (module.guiOpenInputsFrom >= 0)
            report.line("    GUI inputs " + std::to_string(module.guiOpenInputsFrom) + " to " +
                        (module.guiOpenInputsTo < 0 ? std::string("any") : std::to_string(module.guiOpenInputsTo)) +
                        ": " + gmpi::pinDatatypeName(module.guiOpenInputsDatatype) + ", any number of them");
        if (module.guiKeepsTime)
            report.line("    its GUI keeps wall-clock time: run patches with it in real time (\"realtime\": true)");
        int unsupported = 0;
        for (int32_t kind : module.kinds) {
            report.step(std::string("creating module \"") + module.idUtf8 + "\" " + kindText(kind));
            gmpi_sdk::RefPtr<gmpi::IMpUnknown> instance;
            const int32_t created = library.factory()->createBare(module.id.c_str(), kind, instance.put());
            if (created != gmpi::RESULT_OK || !instance) {
                report.line(std::string("    ") + kindText(kind) + ": create " +
                            (!instance && created == gmpi::RESULT_OK ? "returned no instance" : resultName(created)));
                if (created == gmpi::RESULT_UNSUPPORTED) ++unsupported;
                ++failures;
                continue;
            }
            // What it turned out to be: a kind-2 GUI that answers the graphics face draws.
            const std::string made = "kind " + std::to_string(kind) + " (" + kindName(instance.get(), kind) + ")";
            report.step(std::string("releasing module \"") + module.idUtf8 + "\" " + made);
            const int32_t left = instance.detach()->release();
            report.line("    " + made + ": created and released" + (left == 0 ? "" : " (release did not destroy it)"));
            if (left != 0) ++failures;
        }
        if (!module.kinds.empty() && unsupported == static_cast<int>(module.kinds.size())) ++unknownModules;
    }
    // A library that knows none of the modules its description names was most likely given
    // another library's description; one that knows some lacks the others.
    if (unknownModules > 0 && unknownModules == static_cast<int>(modules.size()))
        report.error(path + ": has none of the modules its description " + descriptionPath(path) +
                     " names (every create answered unsupported): is that the description of another library?");
    else if (unknownModules > 0)
        report.error(path + ": " + std::to_string(unknownModules) + " of the modules its description " +
                     descriptionPath(path) + " names are not in the library (create answered unsupported)");
    report.step("unloading the library");
    return failures;
}

// What a child wrote on standard error: its library's words, kept to the last 64 KiB.
std::string readErrors(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (text.size() > 65536) text = "...\n" + text.substr(text.size() - 65536);
    return text;
}

// The child's side: the report on standard output.
int runChild(const std::string& path) {
    guard::asChild();
    Report report(STDOUT_FILENO);
    int failures = 1;
    try {
        failures = describeLibrary(path, report);
    } catch (const std::bad_alloc&) {
        report.error(path + ": ran out of memory while " + report.lastStep() + memoryLimitNote());
    } catch (const std::exception& e) {
        report.error(e.what());
    }
    report.done(failures);
    return 0;
}

// Runs one library's child and prints what it reports; answers whether all was well.
bool infoLibrary(const std::string& path, const InfoOptions& options) {
    // Refused at once: loading a FIFO would wait for a writer.
    RegularFile(path, "library");
    std::string pending, step = "starting";
    std::vector<std::string> errors;
    bool done = false;
    int failures = 0;
    const auto take = [&](const std::string& piece) {
        pending += piece;
        size_t start = 0;
        for (size_t end; (end = pending.find('\n', start)) != std::string::npos; start = end + 1) {
            const std::string line = pending.substr(start, end - start);
            if (!line.empty() && line[0] == stepMark) {
                step = line.substr(1);
            } else if (!line.empty() && line[0] == errorMark) {
                errors.push_back(line.substr(1));
            } else if (!line.empty() && line[0] == doneMark) {
                done = true;
                failures = std::atoi(line.c_str() + 1);
            } else {
                std::printf("%s\n", line.c_str());
            }
        }
        pending.erase(0, start);
        std::fflush(stdout);
    };
    // What the library says on standard error is passed on, after what the child reported.
    const ScratchFile errorFile("kvxhost-info", "stderr");
    ChildOptions childOptions;
    childOptions.errorFile = errorFile.path();
    childOptions.memoryLimitMiB = options.memoryMiB;
    ChildProcess child({"kvxhost", "info", "--child", path}, childOptions);
    const bool hung =
        !child.waitUntil(ChildProcess::Clock::now() + std::chrono::duration_cast<ChildProcess::Clock::duration>(
                                                          std::chrono::duration<double>(options.timeoutSeconds)),
                         take);
    if (hung) child.kill(take);
    const int status = child.status();
    const std::string errorText = readErrors(errorFile.path());
    std::fputs(errorText.c_str(), stderr);

    for (size_t i = 0; i < errors.size(); ++i)
        std::fprintf(stderr, "%s%s\n",
                     i > 0 && errors[i].rfind("  ", 0) == 0 ? "" : "kvxhost info: ", errors[i].c_str());
    if (child.strays() > 0) std::fprintf(stderr, "kvxhost info: %s: %s\n", path.c_str(), child.straysText().c_str());
    if (done && !hung && WIFEXITED(status) && WEXITSTATUS(status) == 0)
        return failures == 0 && errors.empty() && child.strays() == 0;
    std::string what;
    if (hung) {
        char seconds[32];
        std::snprintf(seconds, sizeof seconds, "%g", options.timeoutSeconds);
        what = std::string("hung: no answer within ") + seconds + " s";
    } else if (WIFSIGNALED(status)) {
        what = child.endingText() + child.memoryNote(errorText);
    } else {
        what = "ended the process with exit status " + std::to_string(WEXITSTATUS(status)) +
               " (a library must never end its host)";
    }
    std::fprintf(stderr, "kvxhost info: %s: %s while %s\n", path.c_str(), what.c_str(), step.c_str());
    return false;
}

}  // namespace

int runInfo(const std::vector<std::string>& args) {
    InfoOptions options;
    CommandLine line("info", "[options] LIB.kvx...",
                     "Prints each library's SDK version and build text and, from its module\n"
                     "description, each module with its pins (index, name, direction, datatype) and\n"
                     "what a user needs to know about them; then creates and releases every kind\n"
                     "the description lists. Each library is loaded in a child process of its own,\n"
                     "so one that crashes, hangs, ends the process, starts processes or takes\n"
                     "memory without end is reported and the listing goes on.",
                     "exit status: 0 when every library loaded and every described kind was created\n"
                     "and released; 1 otherwise; 2 on a usage error\n");
    CLI::App& app = line.app();
    app.add_option("LIB.kvx", options.libraries, "the libraries")->required()->type_name("");
    app.add_option("--timeout", options.timeoutSeconds,
                   "time allowed to each library before it counts as\nhung, in seconds (default 30)")
        ->type_name("SEC")
        ->check(numberValidator("a positive number of seconds", [](double s) { return std::isfinite(s) && s > 0; }));
    app.add_option("--memory-limit", options.memoryMiB, memoryLimitHelp())
        ->type_name("MIB")
        ->check(wholeNumberValidator("a number of MiB from 0 (no limit) to 1048576", 0, 1 << 20));
    // The child's side, started by the parent: not for users.
    app.add_flag("--child", options.child)->group("");
    const int status = line.parse(args);
    if (status >= 0) return status;
    if (options.child) {
        if (options.libraries.size() != 1) {
            std::fputs("kvxhost info --child: needs one library\n", stderr);
            return 2;
        }
        return runChild(options.libraries[0]);
    }

    int failures = 0;
    for (const std::string& path : options.libraries) {
        try {
            if (!infoLibrary(path, options)) ++failures;
        } catch (const std::exception& e) {
            std::fprintf(stderr, "kvxhost info: %s\n", e.what());
            ++failures;
        }
    }
    return failures == 0 ? 0 : 1;
}

}  // namespace kvxhost
