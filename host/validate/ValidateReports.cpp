/*
 * Turns the outcomes into output. printOutcomes prints one library's results and counts them into
 * Tallies, and printTimes lists the children slowest first. writeReports stages the JSON and JUnit
 * reports, finishes the trace, then commits them all together. TraceWriter streams the trace to a
 * temporary file as each library finishes, under a size limit. reportProblem runs before anything
 * starts and uses isReport, so an existing file is taken only when it already is a report of the
 * same kind.
 */
#include "ValidateReports.h"

#include <fcntl.h>
#include <signal.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <random>
#include <set>
#include <sstream>
#include <stdexcept>
#include <thread>
#include <tuple>

#include "Checks.h"
#include "Child.h"
#include "ChildFiles.h"
#include "ChildProcess.h"
#include "CommandLine.h"
#include "DescriptionSchema.h"
#include "Destinations.h"
#include "JsonText.h"
#include "Library.h"
#include "OutputFile.h"
#include "ProcessGuard.h"
#include "Random.h"
#include "RegularFile.h"
#include "ScratchFile.h"
#include "Trace.h"

namespace kvxhost::validate {

namespace {

// A measurement as the text report shows it: four significant digits are plenty.
std::string figureText(double value) {
    char text[48];
    // For example, 3.14159 prints as "3.142".
    std::snprintf(text, sizeof text, "%.4g", value);
    return text;
}

void printIndented(const std::string& text, const char* indent) {
    // Each line of a multi-line message gets the indent; an empty text prints nothing.
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line)) std::printf("%s%s\n", indent, line.c_str());
}

// Escapes all five XML special characters, so the result can stand both in attributes and in
// element content.
std::string xmlText(const std::string& text) {
    std::string out;
    for (const char c : text) {
        switch (c) {
            case '&': out += "&amp;"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            case '"': out += "&quot;"; break;
            case '\'': out += "&apos;"; break;
            default:
                // XML 1.0 has no other control characters, not even escaped.
                out += static_cast<unsigned char>(c) < 0x20 && c != '\t' && c != '\n' && c != '\r' ? '?' : c;
        }
    }
    return out;
}

std::string secondsText(double seconds) {
    char text[32];
    std::snprintf(text, sizeof text, "%.3f", seconds);
    return text;
}

// The top level always has "results" and "seed", the two keys isReport looks for when deciding
// whether an existing file may be replaced.
std::string jsonReport(const ValidateOptions& o, const std::vector<CheckOutcome>& all,
                       const std::vector<ChildTime>& times, const Tallies& tallies, double seconds) {
    nlohmann::json report;
    report["tool"] = "kvxhost validate";
    report["version"] = version();
    report["seed"] = o.seed;
    report["strictness"] = o.strictness;
    report["timeout"] = o.timeoutSeconds;
    // Present only when a budget was given, as in rerunCommand.
    if (o.budgetNsPerSample > 0) report["budget_ns_per_sample"] = o.budgetNsPerSample;
    report["passed"] = tallies.passed;
    report["failed"] = tallies.failed;
    report["skipped"] = tallies.skipped;
    report["noted"] = tallies.noted;
    report["seconds"] = seconds;
    report["jobs"] = o.jobs;
    report["repeat"] = o.repeat;
    report["shuffle"] = o.shuffle;
    report["children"] = nlohmann::json::array();
    for (const ChildTime& t : times)
        report["children"].push_back(
            {{"library", t.library}, {"module", t.module}, {"round", t.round}, {"seconds", t.seconds}});
    report["results"] = nlohmann::json::array();
    for (const CheckOutcome& r : all) {
        nlohmann::json j{{"library", r.library},
                         {"module", r.module},
                         {"check", r.check},
                         {"status", r.status},
                         {"seconds", r.seconds}};
        // The round appears only with --repeat above 1, so a single run's report has no round
        // field.
        if (o.repeat > 1) j["round"] = r.round;
        if (!r.message.empty()) j["message"] = r.message;
        // Each failure carries its rerun command, the same one the text report prints.
        if (r.status == "FAIL") j["rerun"] = rerunCommand(o, r);
        if (!r.figures.empty()) {
            j["figures"] = nlohmann::json::object();
            // Figure names become keys; two figures with the same name leave the later value.
            for (const Figure& f : r.figures) j["figures"][f.name] = f.value;
        }
        report["results"].push_back(j);
    }
    // With the replace handler, invalid UTF-8 in a message becomes a replacement character instead
    // of an exception at the end of the run.
    return report.dump(2, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
}

// One test suite per library, one test case per check of each module.
std::string junitReport(const ValidateOptions& o, const std::vector<CheckOutcome>& all, const Tallies& tallies,
                        double seconds) {
    std::string xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
    xml += "<testsuites name=\"kvxhost validate\" tests=\"" + std::to_string(all.size()) + "\" failures=\"" +
           std::to_string(tallies.failed) + "\" skipped=\"" + std::to_string(tallies.skipped + tallies.noted) +
           "\" time=\"" + secondsText(seconds) + "\">\n";
    for (const std::string& library : o.libraries) {
        int tests = 0, failures = 0, skipped = 0;
        double time = 0;
        std::string cases;
        // The base name without ".kvx": "/p/Echo.kvx" gives "Echo"; with no '/', rfind gives npos,
        // npos + 1 is 0, and the whole path is kept.
        std::string name = library.substr(library.rfind('/') + 1);
        if (name.size() > 4 && name.compare(name.size() - 4, 4, ".kvx") == 0) name.resize(name.size() - 4);
        // Outcomes of every round go into their library's suite; the round suffix keeps their
        // names apart.
        for (const CheckOutcome& r : all) {
            if (r.library != library) continue;
            ++tests;
            time += r.seconds;
            const std::string round = o.repeat > 1 ? " (round " + std::to_string(r.round) + ")" : "";
            // The classname is the library name and module joined by a dot, such as "Echo.delay",
            // or the library name alone for outcomes with no module.
            cases += "    <testcase classname=\"" + xmlText(r.module.empty() ? name : name + "." + r.module) +
                     "\" name=\"" + xmlText(r.check + round) + "\" time=\"" + secondsText(r.seconds) + "\"";
            if (r.status == "PASS") {
                cases += "/>\n";
                continue;
            }
            // Only the first line goes into the message attribute; the whole message, the seed and
            // the rerun command go into the element.
            const std::string firstLine = r.message.substr(0, r.message.find('\n'));
            if (r.status == "FAIL") {
                ++failures;
                cases += ">\n      <failure message=\"" + xmlText(firstLine) + "\">" +
                         xmlText(r.message + "\nseed " + std::to_string(o.seed) + "; rerun: " + rerunCommand(o, r)) +
                         "</failure>\n    </testcase>\n";
            } else {
                // JUnit knows no fourth verdict: a check that judged nothing is not a pass.
                ++skipped;
                cases += ">\n      <skipped message=\"" +
                         xmlText((r.status == "NOTE" ? "not judged: " : "") + firstLine) + "\"/>\n    </testcase>\n";
            }
        }
        xml += "  <testsuite name=\"" + xmlText(library) + "\" tests=\"" + std::to_string(tests) + "\" failures=\"" +
               std::to_string(failures) + "\" skipped=\"" + std::to_string(skipped) + "\" time=\"" + secondsText(time) +
               "\">\n    <properties>\n      <property name=\"seed\" value=\"" + std::to_string(o.seed) +
               "\"/>\n      <property name=\"strictness\" value=\"" + std::to_string(o.strictness) +
               "\"/>\n      <property name=\"version\" value=\"" + xmlText(version()) + "\"/>\n    </properties>\n" +
               cases + "  </testsuite>\n";
    }
    return xml + "</testsuites>\n";
}

// The Chrome trace event format: an object with "traceEvents". The tool's mark comes
// first, so that an earlier trace is told by its first bytes, however large it is.
constexpr const char* traceMark = "{\"otherData\":{\"tool\":\"kvxhost validate\"";

bool isReport(RegularFile& file, ReportKind kind) {
    if (kind == ReportKind::trace) {
        // Traces grow large: the mark at the start tells.
        const std::string mark = traceMark;
        std::string start(mark.size(), '\0');
        // A file shorter than the mark fails the length comparison before any bytes are compared.
        return ::pread(file.descriptor(), start.data(), start.size(), 0) == static_cast<ssize_t>(start.size()) &&
               start == mark;
    }
    const bool json = kind == ReportKind::json;
    // Far larger than any report: not one, and not read into memory to find out.
    if (file.size() > (int64_t{256} << 20)) return false;
    const std::vector<uint8_t> bytes = file.readAll();
    const std::string text(bytes.begin(), bytes.end());
    if (json) {
        try {
            const nlohmann::json doc = parseJson(text, file.path(), {SIZE_MAX, jsonMaxDepth, "report"});
            // A JSON object with "results" and "seed" counts as an earlier report, since
            // jsonReport always writes both.
            return doc.is_object() && doc.contains("results") && doc.contains("seed");
        } catch (const std::runtime_error&) {
            return false;  // not JSON, or not one of ours
        }
    }
    // A JUnit report is recognised by the root element junitReport writes, found anywhere in the
    // text.
    return text.find("<testsuites name=\"kvxhost validate\"") != std::string::npos;
}

}  // namespace

// Starts with the seed and strictness, then adds --timeout and --memory-limit only when they
// differ from their defaults, and the budget only when one was given.
std::string rerunCommand(const ValidateOptions& o, const CheckOutcome& r) {
    std::string command =
        "kvxhost validate --seed " + std::to_string(o.seed) + " --strictness " + std::to_string(o.strictness);
    if (o.timeoutSeconds != defaultTimeout) {
        char seconds[32];
        // %g prints 7.5 as "7.5" and 120 as "120".
        std::snprintf(seconds, sizeof seconds, "%g", o.timeoutSeconds);
        command += std::string(" --timeout ") + seconds;
    }
    if (o.budgetNsPerSample > 0) {
        char budget[48];
        std::snprintf(budget, sizeof budget, "%.10g", o.budgetNsPerSample);
        command += std::string(" --budget-ns-per-sample ") + budget;
    }
    if (o.memoryMiB != defaultChildMemoryMiB) command += " --memory-limit " + std::to_string(o.memoryMiB);
    if (!r.module.empty()) command += " --module " + shellQuote(r.module);
    // Outcomes named "process" or "processes" cannot be narrowed to one check, so the user's own
    // --skip, --only and --disable-file are repeated instead. Any other failure gets --only with
    // its check's name; for example, module Echo and check gui/layout add --module and --only with
    // those names quoted, then the library.
    if (r.check != "process" && r.check != "processes") {
        command += " --only " + shellQuote(r.check);
    } else {
        for (const std::string& p : o.skip) command += " --skip " + shellQuote(p);
        for (const std::string& p : o.only) command += " --only " + shellQuote(p);
        if (!o.disableFile.empty()) command += " --disable-file " + shellQuote(o.disableFile);
    }
    return command + " " + shellQuote(r.library);
}

// Takes the times by value, so sorting leaves the caller's list in its order.
void printTimes(const ValidateOptions& o, std::vector<ChildTime> times) {
    if (times.empty()) return;
    // Slowest first; the sort is stable, so equal times keep the order in which the children were
    // gathered.
    std::stable_sort(times.begin(), times.end(),
                     [](const ChildTime& a, const ChildTime& b) { return a.seconds > b.seconds; });
    std::printf("\ntime of each child process:\n");
    for (const ChildTime& t : times) {
        std::printf("  %7.2f s  %s %s", t.seconds, t.library.c_str(),
                    t.module.empty() ? "(library checks)" : quoted(t.module).c_str());
        if (o.repeat > 1) std::printf(", round %d", t.round);
        std::printf("\n");
    }
}

// One library's outcomes, grouped by module, failures with how to rerun them.
void printOutcomes(const ValidateOptions& o, const std::vector<CheckOutcome>& outcomes, Tallies& tallies) {
    // Starts at a value unlike the empty name, so the first outcome always sets currentModule.
    // Outcomes with no module print no header, and each module prints its header where its
    // outcomes begin.
    std::string currentModule = "\x01";
    for (const CheckOutcome& r : outcomes) {
        if (r.module != currentModule) {
            currentModule = r.module;
            if (!r.module.empty()) std::printf("  module %s\n", quoted(r.module).c_str());
        }
        const char* indent = r.module.empty() ? "  " : "    ";
        std::printf("%s%s  %s\n", indent, r.status.c_str(), r.check.c_str());
        if (r.status == "FAIL") {
            const std::string pad = std::string(indent) + "      ";
            printIndented(r.message, pad.c_str());
            std::printf("%sseed %llu; rerun: %s\n", pad.c_str(), static_cast<unsigned long long>(o.seed),
                        rerunCommand(o, r).c_str());
            // Tallies are counted here, as the outcomes are printed.
            ++tallies.failed;
        } else if (r.status == "SKIP") {
            if (!r.message.empty()) std::printf("%s      (%s)\n", indent, r.message.c_str());
            ++tallies.skipped;
        } else if (r.status == "NOTE") {
            printIndented(r.message, (std::string(indent) + "      ").c_str());
            ++tallies.noted;
        } else {
            if (!r.message.empty()) printIndented(r.message, (std::string(indent) + "      ").c_str());
            ++tallies.passed;
        }
        for (const Figure& f : r.figures)
            std::printf("%s      %s: %s\n", indent, f.name.c_str(), figureText(f.value).c_str());
    }
    std::fflush(stdout);
}

// The header goes to the output file's temporary path, and the events follow as libraries finish;
// finish closes the array. The mark is written first, so isReport can recognise the file on a
// later run.
TraceWriter::TraceWriter(const ValidateOptions& o) : o_(o), file_(std::make_unique<media::OutputFile>(o.tracePath)) {
    out_.open(file_->temporaryPath(), std::ios::binary | std::ios::trunc);
    out_ << traceMark << ",\"seed\":\"" << o.seed << "\",\"strictness\":" << o.strictness
         << ",\"limitMiB\":" << o.traceLimitMiB << "},\n\"displayTimeUnit\":\"ns\",\n\"traceEvents\":[";
}

TraceWriter::~TraceWriter() = default;

void TraceWriter::add(const std::string& events) {
    // A limit of 256 MiB gives 268435456 bytes.
    const uint64_t limit = o_.traceLimitMiB << 20;
    size_t start = 0;
    while (start < events.size()) {
        size_t end = events.find('\n', start);
        if (end == std::string::npos) end = events.size();
        // An empty line, from two newlines in a row, is passed over and not counted as dropped.
        if (end > start) {
            // Each line is judged alone: a line that would go over the limit is dropped and
            // counted, while a shorter later line may still fit.
            if (bytes_ + (end - start) > limit) {
                ++dropped_;
            } else {
                // The first event needs no comma; each later event is separated from the one
                // before it.
                out_ << (first_ ? "\n" : ",\n");
                out_.write(events.data() + static_cast<std::ptrdiff_t>(start),
                           static_cast<std::streamsize>(end - start));
                // Two more bytes are counted for the comma and newline, even for the first event,
                // whose prefix is one byte.
                bytes_ += end - start + 2;
                first_ = false;
            }
        }
        start = end + 1;
    }
}

media::OutputFile& TraceWriter::finish() {
    // Closes the events array and the top-level object; droppedEvents records how many events the
    // limit left out.
    out_ << "\n],\n\"droppedEvents\":" << dropped_ << "}\n";
    out_.close();
    // Checked after close, so a failure in the final write is caught too.
    if (!out_) throw std::runtime_error(o_.tracePath + ": cannot write the trace");
    if (dropped_ > 0)
        std::fprintf(stderr,
                     "kvxhost validate: the trace reached its limit of %llu MiB (--trace-limit): %lld events of later "
                     "children were left out\n",
                     static_cast<unsigned long long>(o_.traceLimitMiB), static_cast<long long>(dropped_));
    // The file is returned uncommitted; writeReports commits it together with the other reports.
    return *file_;
}

bool writeReports(const ValidateOptions& o, const std::vector<CheckOutcome>& all, const std::vector<ChildTime>& times,
                  const Tallies& tallies, double seconds, TraceWriter* trace) {
    try {
        // Each report is written to its OutputFile's temporary path first; a failed write throws
        // before commitTogether is reached.
        std::vector<std::unique_ptr<media::OutputFile>> files;
        const auto write = [&files](const std::string& path, const std::string& text) {
            files.push_back(std::make_unique<media::OutputFile>(path));
            std::ofstream out(files.back()->temporaryPath(), std::ios::binary | std::ios::trunc);
            out << text;
            out.close();
            if (!out) throw std::runtime_error(path + ": cannot write the report");
        };
        if (!o.jsonPath.empty()) write(o.jsonPath, jsonReport(o, all, times, tallies, seconds));
        if (!o.junitPath.empty()) write(o.junitPath, junitReport(o, all, tallies, seconds));
        std::vector<media::OutputFile*> placed;
        for (auto& file : files) placed.push_back(file.get());
        // The trace is finished last, after the JSON and JUnit texts are written.
        if (trace != nullptr) placed.push_back(&trace->finish());
        media::OutputFile::commitTogether(placed);
        return true;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "kvxhost validate: %s\n", e.what());
        return false;
    }
}

std::string reportProblem(const std::string& option, const std::string& path, ReportKind kind,
                          media::Destinations& destinations) {
    // A report path ending in ".kvx" is refused outright, so a command such as --json Echo.kvx
    // never overwrites a library.
    if (path.size() >= 4 && path.compare(path.size() - 4, 4, ".kvx") == 0)
        return option + " " + path + ": a report never goes over a library; name the report before the libraries (" +
               option + " FILE or " + option + "=FILE)";
    media::Destinations::Kind report;
    report.what = kind == ReportKind::json    ? "the JSON report"
                  : kind == ReportKind::junit ? "the JUnit report"
                                              : "the trace";
    // isEarlier lets Destinations take an existing file only when it is a report of this same
    // kind.
    report.isEarlier = [kind](RegularFile& file) { return isReport(file, kind); };
    report.earlierWhat = kind == ReportKind::json    ? "a kvxhost validate JSON report"
                         : kind == ReportKind::junit ? "a kvxhost validate JUnit report"
                                                     : "a kvxhost validate trace";
    try {
        destinations.check(path, report);
    } catch (const std::exception& e) {
        // The option is put in front of the message Destinations gives.
        return option + " " + e.what();
    }
    return std::string();
}

}  // namespace kvxhost::validate
