// kvxhost validate: the parent side. It reads each library's module description,
// then runs the checks in child processes (this executable again, with --child): one
// for the library as a whole and one per described module, so that a crash or a hang
// is that module's failure and the run goes on. It gathers the children's result
// files into one report (and, with --json, a machine-readable one).
#include "ValidateCommand.h"

#include <fcntl.h>
#include <signal.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <random>
#include <set>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "Checks.h"
#include "Child.h"
#include "Library.h"

namespace kvxhost {

namespace {

using validate::ChildSettings;

const char* const usage =
    "usage: kvxhost validate [options] LIB.kvx...\n"
    "\n"
    "Checks plug-in libraries through their binary interface: the factory and its\n"
    "registrations, every described module and kind created and released repeatedly,\n"
    "queryInterface and reference counting, the description against the library (pins\n"
    "accepted and refused), processing over block sizes 1 to 4096 and sample rates 8000\n"
    "to 192000 Hz with random valid events (guard samples, unwritten outputs, NaN and\n"
    "infinity), GUI pin traffic, host references given back, and the real-time rules:\n"
    "no allocation, lock or sleep in the audio thread's calls. Drawn GUIs are driven\n"
    "through recording graphics services (graphics/*): their faces, layout, rendering\n"
    "at sizes from 0 x 0 to very large (every object released, clips balanced), random\n"
    "pointer, wheel and hover input (no NaN, no capture kept) and popup menus completed\n"
    "chosen, cancelled and late; image controls once per generated in-memory skin.\n"
    "Each module runs in a child process of its own, so a crash or a hang is reported\n"
    "as its failure.\n"
    "\n"
    "options:\n"
    "  --seed N          seed of the random blocks, events and values (default: a new one,\n"
    "                    printed); the same seed repeats a run exactly\n"
    "  --strictness L    1 quick, 2 default, 3 exhaustive (more rounds, rates and sizes)\n"
    "  --skip PATTERN    skip checks or modules whose name matches (shell pattern, e.g.\n"
    "                    'processor/realtime', 'gui/*', 'My Quorve'); may repeat\n"
    "  --only PATTERN    run only the checks that match; may repeat\n"
    "  --module ID       validate only the modules with this ID (pattern); may repeat\n"
    "  --timeout SEC     time allowed to each child process before it counts as hung (60)\n"
    "  --json FILE       write a machine-readable report\n"
    "  --help            this text\n"
    "\n"
    "Exit status: 0 when every check passed (or was skipped), 1 when any failed, 2 for\n"
    "a usage error.\n";

struct Options {
    std::vector<std::string> libraries;
    uint64_t seed = 0;
    int strictness = 2;
    std::vector<std::string> skip;
    std::vector<std::string> only;
    std::vector<std::string> modules;
    double timeoutSeconds = 60.0;
    std::string jsonPath;
    // Child mode.
    bool child = false;
    bool libraryChecks = false;
    std::string moduleId;
    std::string resultPath;
};

struct Outcome {
    std::string library;
    std::string module;  // empty: the library as a whole
    std::string check;
    std::string status;  // PASS, FAIL, SKIP
    std::string message;
};

bool parseOptions(const std::vector<std::string>& args, Options& o, std::string& error, bool& help) {
    bool seedGiven = false;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        const auto value = [&](const char* name) -> const std::string* {
            if (i + 1 >= args.size()) {
                error = std::string(name) + " needs a value";
                return nullptr;
            }
            return &args[++i];
        };
        try {
            if (a == "--help" || a == "-h") {
                help = true;
            } else if (a == "--seed") {
                const std::string* v = value("--seed");
                if (v == nullptr) return false;
                size_t used = 0;
                o.seed = std::stoull(*v, &used, 0);
                if (used != v->size()) throw std::invalid_argument(*v);
                seedGiven = true;
            } else if (a == "--strictness") {
                const std::string* v = value("--strictness");
                if (v == nullptr) return false;
                o.strictness = std::stoi(*v);
                if (o.strictness < 1 || o.strictness > 3) {
                    error = "--strictness takes 1, 2 or 3";
                    return false;
                }
            } else if (a == "--skip") {
                const std::string* v = value("--skip");
                if (v == nullptr) return false;
                o.skip.push_back(*v);
            } else if (a == "--only") {
                const std::string* v = value("--only");
                if (v == nullptr) return false;
                o.only.push_back(*v);
            } else if (a == "--module") {
                const std::string* v = value("--module");
                if (v == nullptr) return false;
                o.modules.push_back(*v);
            } else if (a == "--timeout") {
                const std::string* v = value("--timeout");
                if (v == nullptr) return false;
                o.timeoutSeconds = std::stod(*v);
                if (!(o.timeoutSeconds > 0)) {
                    error = "--timeout takes a positive number of seconds";
                    return false;
                }
            } else if (a == "--json") {
                const std::string* v = value("--json");
                if (v == nullptr) return false;
                o.jsonPath = *v;
            } else if (a == "--child") {
                o.child = true;
            } else if (a == "--library-checks") {
                o.libraryChecks = true;
            } else if (a == "--module-id") {
                const std::string* v = value("--module-id");
                if (v == nullptr) return false;
                o.moduleId = *v;
            } else if (a == "--result") {
                const std::string* v = value("--result");
                if (v == nullptr) return false;
                o.resultPath = *v;
            } else if (!a.empty() && a[0] == '-') {
                error = "unknown option " + a;
                return false;
            } else {
                o.libraries.push_back(a);
            }
        } catch (const std::exception&) {
            error = "cannot read the value of " + a;
            return false;
        }
    }
    if (!seedGiven) o.seed = (static_cast<uint64_t>(std::random_device{}()) << 20) ^ std::random_device{}();
    return true;
}

std::string shellQuote(const std::string& text) {
    bool plain = !text.empty();
    for (char c : text)
        if (!(isalnum(static_cast<unsigned char>(c)) || std::strchr("/._-+=:,", c) != nullptr)) plain = false;
    if (plain) return text;
    std::string out = "'";
    for (char c : text) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

std::string signalText(int sig) {
    const char* abbrev = sigabbrev_np(sig);
    const char* description = sigdescr_np(sig);
    return std::string("SIG") + (abbrev != nullptr ? abbrev : std::to_string(sig)) +
           (description != nullptr ? std::string(" (") + description + ")" : "");
}

std::string readTail(const std::string& path, size_t lines) {
    std::ifstream in(path);
    std::vector<std::string> all;
    std::string line;
    while (std::getline(in, line)) all.push_back(line);
    std::string out;
    for (size_t i = all.size() > lines ? all.size() - lines : 0; i < all.size(); ++i) out += "\n      | " + all[i];
    return out;
}

std::vector<std::string> splitTabs(const std::string& line) {
    std::vector<std::string> fields;
    size_t start = 0;
    while (true) {
        const size_t tab = line.find('\t', start);
        fields.push_back(validate::unescapeField(line.substr(start, tab - start)));
        if (tab == std::string::npos) break;
        start = tab + 1;
    }
    return fields;
}

std::string tempPath(const char* what) {
    const char* dir = std::getenv("TMPDIR");
    std::string pattern =
        std::string(dir != nullptr && *dir != '\0' ? dir : "/tmp") + "/kvxhost-validate-" + what + "-XXXXXX";
    std::vector<char> buffer(pattern.begin(), pattern.end());
    buffer.push_back('\0');
    const int fd = mkstemp(buffer.data());
    if (fd < 0) throw std::runtime_error("cannot make a temporary file in " + pattern);
    close(fd);
    return buffer.data();
}

// Runs one child and turns its result file (and its end) into outcomes.
std::vector<Outcome> runChildProcess(const Options& o, const std::string& library, const std::string& moduleId,
                                     bool libraryChecks) {
    const std::string results = tempPath("results");
    const std::string errors = tempPath("stderr");
    std::vector<std::string> args{"kvxhost",
                                  "validate",
                                  "--child",
                                  "--result",
                                  results,
                                  "--seed",
                                  std::to_string(o.seed),
                                  "--strictness",
                                  std::to_string(o.strictness)};
    if (libraryChecks) {
        args.push_back("--library-checks");
    } else {
        args.push_back("--module-id");
        args.push_back(moduleId);
    }
    for (const std::string& p : o.skip) args.insert(args.end(), {"--skip", p});
    for (const std::string& p : o.only) args.insert(args.end(), {"--only", p});
    args.push_back(library);
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);

    std::fflush(nullptr);
    const pid_t pid = fork();
    if (pid < 0) throw std::runtime_error(std::string("cannot start a child process: ") + strerror(errno));
    if (pid == 0) {
        const int fd = ::open(errors.c_str(), O_WRONLY | O_TRUNC);
        if (fd >= 0) {
            dup2(fd, 1);
            dup2(fd, 2);
            close(fd);
        }
        execv("/proc/self/exe", argv.data());
        _exit(127);
    }
    int status = 0;
    bool hung = false;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(o.timeoutSeconds);
    while (true) {
        const pid_t done = waitpid(pid, &status, WNOHANG);
        if (done == pid) break;
        if (std::chrono::steady_clock::now() >= deadline) {
            hung = true;
            // Ask it where it is, then end it.
            kill(pid, SIGUSR1);
            const auto grace = std::chrono::steady_clock::now() + std::chrono::seconds(2);
            while (waitpid(pid, &status, WNOHANG) != pid) {
                if (std::chrono::steady_clock::now() >= grace) {
                    kill(pid, SIGKILL);
                    waitpid(pid, &status, 0);
                    break;
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            }
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }

    std::vector<Outcome> outcomes;
    std::string running, lastAt, crashContext, hangContext, crashSignal;
    bool finished = false;
    {
        std::ifstream in(results);
        std::string line;
        while (std::getline(in, line)) {
            const std::vector<std::string> f = splitTabs(line);
            if (f[0] == "BEGIN" && f.size() >= 2) {
                running = f[1];
                lastAt.clear();
            } else if (f[0] == "AT" && f.size() >= 3) {
                lastAt = f[2];
            } else if (f[0] == "RESULT" && f.size() >= 4) {
                outcomes.push_back({library, moduleId, f[1], f[2], f[3]});
                running.clear();
            } else if (f[0] == "CRASH" && f.size() >= 4) {
                crashSignal = f[1];
                crashContext = f[3];
            } else if (f[0] == "HANG" && f.size() >= 3) {
                hangContext = f[2];
            } else if (f[0] == "DONE") {
                finished = true;
            }
        }
    }
    const bool cleanExit = !hung && WIFEXITED(status) && WEXITSTATUS(status) == 0;
    if (!finished || !cleanExit) {
        std::string what;
        const std::string where = !hangContext.empty() ? hangContext : !crashContext.empty() ? crashContext : lastAt;
        if (hung) {
            char seconds[32];
            std::snprintf(seconds, sizeof seconds, "%g", o.timeoutSeconds);
            what = std::string("hung: no answer within ") + seconds + " s (expected every call to return)";
        } else if (WIFSIGNALED(status)) {
            what = "crashed with " + signalText(WTERMSIG(status));
        } else if (WIFEXITED(status)) {
            what = "the child process ended with exit status " + std::to_string(WEXITSTATUS(status)) +
                   (finished ? " after its checks" : " before its checks were done");
        }
        if (!running.empty()) what += " during check " + running;
        if (!where.empty()) what += ", at " + where;
        if (!hung) {
            const std::string tail = readTail(errors, 25);
            if (!tail.empty()) what += "\n    its standard error ends with:" + tail;
        }
        what += "\n    (checks after this one did not run)";
        outcomes.push_back({library, moduleId, running.empty() ? "process" : running, "FAIL", what});
    }
    std::remove(results.c_str());
    std::remove(errors.c_str());
    return outcomes;
}

// What the description itself must satisfy before any module runs.
void checkDescription(const std::string& library, const std::vector<ModuleDescription>& modules,
                      std::vector<Outcome>& outcomes) {
    std::string problems;
    std::set<std::string> ids;
    for (const ModuleDescription& m : modules) {
        if (!ids.insert(m.idUtf8).second) problems += "\nmodule " + validate::quoted(m.idUtf8) + " is described twice";
        if (m.kinds.empty()) problems += "\nmodule " + validate::quoted(m.idUtf8) + " lists no kinds";
        for (int32_t k : m.kinds)
            if (k < 0 || k > 2)
                problems += "\nmodule " + validate::quoted(m.idUtf8) + " lists kind " + std::to_string(k) +
                            " (expected 0 processor, 1 legacy GUI or 2 GUI)";
        for (const auto* side : {&m.processorPins, &m.guiPins}) {
            std::set<int32_t> seen;
            for (const PinDescription& p : *side) {
                if (!seen.insert(p.index).second)
                    problems += "\nmodule " + validate::quoted(m.idUtf8) + " describes pin " + std::to_string(p.index) +
                                " twice on one side";
                if (side == &m.guiPins && (p.datatype == gmpi::DATATYPE_AUDIO || p.datatype == gmpi::DATATYPE_MIDI))
                    problems += "\nmodule " + validate::quoted(m.idUtf8) + " GUI pin " + std::to_string(p.index) +
                                " is " + gmpi::pinDatatypeName(p.datatype) +
                                " (expected a GUI datatype: text, bool, float or int)";
            }
        }
    }
    if (modules.empty()) problems += "\nthe description lists no modules";
    outcomes.push_back(
        {library, "", "description", problems.empty() ? "PASS" : "FAIL", problems.empty() ? "" : problems.substr(1)});
}

bool moduleWanted(const Options& o, const std::string& id) {
    if (o.modules.empty()) return true;
    for (const std::string& p : o.modules)
        if (p == id || validate::patternMatches(p, id, "")) return true;
    return false;
}

std::string rerunCommand(const Options& o, const Outcome& r) {
    std::string command =
        "kvxhost validate --seed " + std::to_string(o.seed) + " --strictness " + std::to_string(o.strictness);
    if (!r.module.empty()) command += " --module " + shellQuote(r.module);
    if (r.check != "process") command += " --only " + shellQuote(r.check);
    return command + " " + shellQuote(r.library);
}

void printIndented(const std::string& text, const char* indent) {
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line)) std::printf("%s%s\n", indent, line.c_str());
}

int runChildMode(const Options& o) {
    if (o.libraries.size() != 1 || o.resultPath.empty()) {
        std::fputs("kvxhost validate --child: needs --result FILE and one library\n", stderr);
        return 2;
    }
    ChildSettings s;
    s.libraryPath = o.libraries[0];
    s.moduleId = o.moduleId;
    s.libraryChecks = o.libraryChecks;
    s.seed = o.seed;
    s.strictness = o.strictness;
    s.skip = o.skip;
    s.only = o.only;
    s.resultPath = o.resultPath;
    return validate::runChild(s);
}

bool skippedModule(const Options& o, const std::string& id) {
    for (const std::string& p : o.skip)
        if (validate::patternMatches(p, id, "")) return true;
    return false;
}

// Every outcome for one library: its description, the library-wide child, and (when the
// library loads and is described) one child per wanted module.
std::vector<Outcome> validateLibrary(const Options& o, const std::string& library) {
    std::vector<Outcome> outcomes;
    std::vector<ModuleDescription> modules;
    bool described = true;
    try {
        modules = readDescription(library);
        checkDescription(library, modules, outcomes);
    } catch (const std::exception& e) {
        described = false;
        outcomes.push_back({library, "", "description", "FAIL",
                            std::string(e.what()) + " (expected the module description, <library>.json with "
                                                    "\"modules\": [{\"id\", \"kinds\", ...}], beside the library)"});
    }
    try {
        std::vector<Outcome> libraryOutcomes = runChildProcess(o, library, "", true);
        bool loaded = true;
        for (const Outcome& r : libraryOutcomes)
            if ((r.check == "library/load" || r.check == "process") && r.status == "FAIL") loaded = false;
        outcomes.insert(outcomes.end(), libraryOutcomes.begin(), libraryOutcomes.end());
        if (!loaded || !described) return outcomes;
        for (const ModuleDescription& m : modules) {
            if (!moduleWanted(o, m.idUtf8)) continue;
            if (skippedModule(o, m.idUtf8)) {
                outcomes.push_back({library, m.idUtf8, "module", "SKIP", "skipped by --skip"});
                continue;
            }
            std::vector<Outcome> moduleOutcomes = runChildProcess(o, library, m.idUtf8, false);
            outcomes.insert(outcomes.end(), moduleOutcomes.begin(), moduleOutcomes.end());
        }
    } catch (const std::exception& e) {
        outcomes.push_back({library, "", "process", "FAIL", e.what()});
    }
    return outcomes;
}

struct Tallies {
    int passed = 0, failed = 0, skipped = 0;
};

// One library's outcomes, grouped by module, failures with how to rerun them.
void printOutcomes(const Options& o, const std::vector<Outcome>& outcomes, Tallies& tallies) {
    std::string currentModule = "\x01";
    for (const Outcome& r : outcomes) {
        if (r.module != currentModule) {
            currentModule = r.module;
            if (!r.module.empty()) std::printf("  module %s\n", validate::quoted(r.module).c_str());
        }
        const char* indent = r.module.empty() ? "  " : "    ";
        std::printf("%s%s  %s\n", indent, r.status.c_str(), r.check.c_str());
        if (r.status == "FAIL") {
            const std::string pad = std::string(indent) + "      ";
            printIndented(r.message, pad.c_str());
            std::printf("%sseed %llu; rerun: %s\n", pad.c_str(), static_cast<unsigned long long>(o.seed),
                        rerunCommand(o, r).c_str());
            ++tallies.failed;
        } else if (r.status == "SKIP") {
            if (!r.message.empty()) std::printf("%s      (%s)\n", indent, r.message.c_str());
            ++tallies.skipped;
        } else {
            ++tallies.passed;
        }
    }
    std::fflush(stdout);
}

// False when the file cannot be written (said on stderr).
bool writeJsonReport(const Options& o, const std::vector<Outcome>& all, const Tallies& tallies, double seconds) {
    nlohmann::json report;
    report["seed"] = o.seed;
    report["strictness"] = o.strictness;
    report["passed"] = tallies.passed;
    report["failed"] = tallies.failed;
    report["skipped"] = tallies.skipped;
    report["seconds"] = seconds;
    report["results"] = nlohmann::json::array();
    for (const Outcome& r : all) {
        nlohmann::json j{{"library", r.library}, {"module", r.module}, {"check", r.check}, {"status", r.status}};
        if (!r.message.empty()) j["message"] = r.message;
        if (r.status == "FAIL") j["rerun"] = rerunCommand(o, r);
        report["results"].push_back(j);
    }
    std::ofstream out(o.jsonPath);
    out << report.dump(2) << "\n";
    if (out) return true;
    std::fprintf(stderr, "kvxhost validate: cannot write %s\n", o.jsonPath.c_str());
    return false;
}

}  // namespace

int runValidate(const std::vector<std::string>& args) {
    Options o;
    std::string error;
    bool help = false;
    if (!parseOptions(args, o, error, help)) {
        std::fprintf(stderr, "kvxhost validate: %s\n\n%s", error.c_str(), usage);
        return 2;
    }
    if (help) {
        std::fputs(usage, stdout);
        return 0;
    }
    if (o.child) return runChildMode(o);
    if (o.libraries.empty()) {
        std::fprintf(stderr, "kvxhost validate: name at least one library (.kvx)\n\n%s", usage);
        return 2;
    }

    const auto started = std::chrono::steady_clock::now();
    std::printf("kvxhost validate: seed %llu, strictness %d\n", static_cast<unsigned long long>(o.seed), o.strictness);
    std::vector<Outcome> all;
    Tallies tallies;
    for (const std::string& library : o.libraries) {
        std::printf("%s\n", library.c_str());
        const std::vector<Outcome> outcomes = validateLibrary(o, library);
        printOutcomes(o, outcomes, tallies);
        all.insert(all.end(), outcomes.begin(), outcomes.end());
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    std::printf("\nkvxhost validate: seed %llu, %.1f s\n", static_cast<unsigned long long>(o.seed), seconds);
    std::printf("%d passed, %d failed, %d skipped\n", tallies.passed, tallies.failed, tallies.skipped);
    if (!o.jsonPath.empty() && !writeJsonReport(o, all, tallies, seconds)) return 1;
    return tallies.failed == 0 ? 0 : 1;
}

}  // namespace kvxhost
