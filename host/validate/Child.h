// The validator's child side: one process per (library, module), or one for the
// library-wide checks, started by the parent as `kvxhost validate --child ...`. It runs
// the checks in order and writes each outcome to the result file as soon as it is
// known, so that when the library crashes or hangs the parent still knows what passed
// and which check (and which block of it) was running.
//
// Result file lines, fields split by tabs, text escaped (\t \n \\):
//   BEGIN  check  nanoseconds      a check started (the steady clock's time)
//   AT     check  context          where in the check we are (coarse; for hangs)
//   FIGURE check  name  value       a measurement of the check (before its RESULT)
//   RESULT check  PASS|FAIL|SKIP|NOTE  message  seconds
//   CRASH  signal  check  context   written by the signal handler (fine-grained context)
//   HANG   check  context           written when the parent asks a hung child for it
//   DONE                            every check ran
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "Library.h"

namespace kvxhost::validate {

struct ChildSettings {
    std::string libraryPath;
    std::string moduleId;        // UTF-8; empty with libraryChecks
    bool libraryChecks = false;  // the checks of the library as a whole
    uint64_t seed = 0;           // the run's seed; the child derives its own from it
    int strictness = 2;
    double budgetNsPerSample = 0;  // 0: none
    std::vector<std::string> skip;
    std::vector<std::string> only;
    std::string resultPath;
    std::string tracePath;  // empty: no trace
};

int runChild(const ChildSettings& settings);

// The seed of one module's child, from the run's seed and the names.
uint64_t moduleSeed(uint64_t runSeed, const std::string& libraryPath, const std::string& moduleId);

// fnmatch-style: does a skip or only pattern name this check of this module?
bool patternMatches(const std::string& pattern, const std::string& moduleId, const std::string& check);

// A measurement a check reports beside its outcome, e.g. "ns per sample".
struct Figure {
    std::string name;
    double value = 0;
};

// One check's findings. Keeps the first few failure texts and counts the rest.
//
// A check ends in one of four verdicts: FAIL when it found a fault; PASS only when it judged
// and found nothing; SKIP when it did not run (filtered out, or nothing of the module it
// applies to); NOTE when it ran but judged nothing, with why (a time measured with no budget
// to hold it to, a module with no path to number). No check says PASS without having judged.
class Check {
public:
    void fail(const std::string& message);
    void skip(const std::string& reason) { skipped_ = reason; }
    // Ran, and judged nothing: a NOTE with the reason (unless it failed all the same).
    void judgedNothing(const std::string& reason) { unjudged_ = reason; }
    // What a passing check still has to say (a finding below the strictness that fails it).
    void note(const std::string& message) { notes_ += (notes_.empty() ? "" : "\n") + message; }
    void figure(const std::string& name, double value) { figures_.push_back({name, value}); }
    const std::string& notes() const { return notes_; }
    const std::vector<Figure>& figures() const { return figures_; }
    bool failed() const { return failures_ > 0; }
    int64_t failures() const { return failures_; }
    const std::string& skipReason() const { return skipped_; }
    const std::string& unjudgedReason() const { return unjudged_; }
    std::string message() const;

private:
    static constexpr size_t kept_ = 6;
    std::vector<std::string> messages_;
    int64_t failures_ = 0;
    std::string skipped_;
    std::string unjudged_;
    std::string notes_;
    std::vector<Figure> figures_;
};

// Where the running check is, for crash reports: kept in a fixed buffer and read by the
// signal handler. Formatting allocates nothing.
void setContext(const char* format, ...) __attribute__((format(printf, 1, 2)));
const char* context();

// Escaping for the result file.
std::string escapeField(const std::string& text);
std::string unescapeField(const std::string& text);

}  // namespace kvxhost::validate
