// The child's side of `validate --trace`: each check and each call into the library, with
// when it started and how long it took, as Chrome trace events (one JSON object a line,
// which the parent joins into the run's trace file).
//
// Calls are recorded from any thread into a buffer made when tracing starts, without
// allocating or locking (the audio thread's calls are among them), and written out at the
// end of each check, when no thread of the validator is calling the library. Times are
// the steady clock's, which parent and children share, so that every process of a run
// lines up on one time axis.
#pragma once

#include <cstdint>
#include <string>

namespace kvxhost::validate::trace {

// Starts tracing into an empty regular file the parent made; answers what is wrong with
// the path, or an empty text. Without it every call below does nothing.
std::string open(const std::string& path);
bool enabled();
int64_t nowNs();

// [any thread] One call into the library; name must outlive the process (a literal).
void call(const char* name, int64_t startNs, int64_t endNs) noexcept;
// [the main thread] A check, and what this thread is called in the trace viewer.
void check(const std::string& name, int64_t startNs, int64_t endNs);
void nameThread(const char* name);
// [the main thread, no other thread calling] Writes what was recorded since the last flush.
void flush();

// [any process, off the audio thread] One complete event (a span) as a line of the trace
// file, without the newline; the parent writes its own (children, checks that crashed) so.
std::string span(const std::string& name, const char* category, int64_t startNs, int64_t endNs, int32_t process,
                 int32_t thread);

// Records the call it is alive for.
class Call {
public:
    explicit Call(const char* name) noexcept : name_(name), start_(enabled() ? nowNs() : 0) {}
    ~Call() {
        if (start_ != 0) call(name_, start_, nowNs());
    }
    Call(const Call&) = delete;
    Call& operator=(const Call&) = delete;

private:
    const char* name_;
    int64_t start_;
};

}  // namespace kvxhost::validate::trace
