// validate's reports: the text on standard output, a library at a time as it completes,
// with the command that reruns each failure; the JSON and JUnit reports and the Chrome trace,
// written whole and put in place together; and which files a report may replace.
#pragma once

#include <fstream>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "Child.h"
#include "Destinations.h"
#include "OutputFile.h"
#include "RegularFile.h"
#include "ValidateOptions.h"

namespace kvxhost::validate {

struct CheckOutcome {
    std::string library;
    std::string module;  // empty: the library as a whole
    std::string check;
    std::string status;  // PASS, FAIL, SKIP, NOTE (see Check)
    std::string message;
    double seconds = 0;  // how long the check ran
    std::vector<Figure> figures{};
    int round = 1;  // of --repeat
};

struct Tallies {
    int passed = 0, failed = 0, skipped = 0, noted = 0;
};

// How long one child took, for the summary and the JSON report.
struct ChildTime {
    std::string library;
    std::string module;  // empty: the library's own checks
    int round = 1;
    double seconds = 0;
    std::string traceEvents;  // with --trace, until written
};

// Every option that shaped the run of this outcome, so that the line repeats it.
std::string rerunCommand(const ValidateOptions& o, const CheckOutcome& r);
// Each child's wall time, slowest first, so that what makes a run long is seen at once.
void printTimes(const ValidateOptions& o, std::vector<ChildTime> times);
// One library's outcomes, grouped by module, failures with how to rerun them.
void printOutcomes(const ValidateOptions& o, const std::vector<CheckOutcome>& outcomes, Tallies& tallies);
// The --trace, written as the run goes, a library at a time, into the file's temporary
// place: the children's events are kept in memory only until their library is printed, and
// no more than --trace-limit MiB of them are written; the rest are counted, in the trace and
// on standard error, so a long --repeat cannot grow it without end.
class TraceWriter {
public:
    explicit TraceWriter(const ValidateOptions& o);  // throws when the file cannot be made
    ~TraceWriter();
    TraceWriter(const TraceWriter&) = delete;
    TraceWriter& operator=(const TraceWriter&) = delete;
    // A child's events, one JSON object a line.
    void add(const std::string& events);
    // The trace's end, and the file to put in place with the other reports.
    media::OutputFile& finish();
    int64_t dropped() const { return dropped_; }

private:
    const ValidateOptions& o_;
    std::unique_ptr<media::OutputFile> file_;
    std::ofstream out_;
    uint64_t bytes_ = 0;
    bool first_ = true;
    int64_t dropped_ = 0;
};

// The reports asked for, written whole and put in place together (the trace, written as the
// run went, among them). False when they cannot be (said on stderr).
bool writeReports(const ValidateOptions& o, const std::vector<CheckOutcome>& all, const std::vector<ChildTime>& times,
                  const Tallies& tallies, double seconds, TraceWriter* trace);

// Whether an existing file is an earlier report of the kind, which a report may replace.
enum class ReportKind { json, junit, trace };
// A report may replace an earlier report of its kind, and nothing else (Destinations):
// never a library or a description, a file of another kind, or anything but a regular
// file. Empty when the path may take the report.
std::string reportProblem(const std::string& option, const std::string& path, ReportKind kind,
                          media::Destinations& destinations);

}  // namespace kvxhost::validate
