/*
 * Records timed events as Chrome trace JSON lines into a file the parent created. Checks and
 * thread names are written at once. Library calls go into a fixed array, where each call claims
 * its slot through an atomic counter, and flush writes them out. open must succeed first: until
 * then fd stays -1 and every entry point returns at once. Calls beyond the array's capacity only
 * add to a counter, which flush turns into one instant event before it resets both counters for
 * the next check.
 */
#include "Trace.h"

#include "RegularFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>

#include <nlohmann/json.hpp>

namespace kvxhost::validate::trace {

namespace {

struct Event {
    const char* name;
    int64_t start;
    int64_t end;
    int32_t thread;
};

// The first calls of each check; the rest are counted (an instant event says how many), so
// that a run over every library stays a file a viewer opens: a check may make millions.
constexpr size_t capacity = size_t{1} << 14;

int fd = -1;
std::unique_ptr<Event[]> events;
// Counts claims, not stored events: it may pass capacity, so readers clamp it.
std::atomic<size_t> used{0};
std::atomic<int64_t> dropped{0};
int32_t processId = 0;

std::string jsonString(const std::string& text) {
    // The JSON library quotes and escapes the text, and replaces invalid UTF-8 instead of
    // throwing.
    return nlohmann::json(text).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

int32_t threadId() noexcept {
    // The kernel is asked once per thread; later calls read the cached thread_local value.
    thread_local const auto id = static_cast<int32_t>(::syscall(SYS_gettid));
    return id;
}

void writeAll(const std::string& text) { kvxhost::writeAll(fd, text.data(), text.size()); }

// Microseconds with the nanoseconds kept, so that events nest exactly as they happened.
std::string micros(int64_t ns) {
    char text[40];
    // 1234567 ns gives "1234.567"; the remainder is padded to three digits, so 5 ns gives "0.005".
    std::snprintf(text, sizeof text, "%lld.%03lld", static_cast<long long>(ns / 1000),
                  static_cast<long long>(ns % 1000));
    return text;
}

std::string event(const std::string& name, const char* category, int64_t start, int64_t end, int32_t thread) {
    return span(name, category, start, end, processId, thread) + "\n";
}

}  // namespace

std::string span(const std::string& name, const char* category, int64_t startNs, int64_t endNs, int32_t process,
                 int32_t thread) {
    return "{\"name\":" + jsonString(name) + ",\"cat\":\"" + category + "\",\"ph\":\"X\",\"ts\":" + micros(startNs) +
           ",\"dur\":" + micros(endNs - startNs) + ",\"pid\":" + std::to_string(process) +
           ",\"tid\":" + std::to_string(thread) + "}";
}

std::string open(const std::string& path) {
    // Like the result file: only the empty regular file the parent made.
    struct stat status {};
    // O_NOFOLLOW refuses a symbolic link, and O_NONBLOCK keeps a FIFO from blocking the open; the
    // fstat below then turns away anything that is not an empty regular file.
    const int f = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC | O_NOCTTY | O_NONBLOCK | O_NOFOLLOW);
    if (f < 0) return std::strerror(errno);
    if (::fstat(f, &status) != 0 || !S_ISREG(status.st_mode) || status.st_size != 0) {
        ::close(f);
        return "the file is not an empty regular file, so not one this validator made";
    }
    fd = f;
    // Allocated here, once, so that call never allocates.
    events.reset(new Event[capacity]);
    processId = static_cast<int32_t>(::getpid());
    return std::string();
}

bool enabled() { return fd >= 0; }

int64_t nowNs() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

void call(const char* name, int64_t startNs, int64_t endNs) noexcept {
    if (fd < 0) return;
    // Relaxed ordering is enough: each thread only needs a slot of its own, and flush runs when no
    // thread is calling.
    const size_t at = used.fetch_add(1, std::memory_order_relaxed);
    if (at >= capacity) {
        dropped.fetch_add(1, std::memory_order_relaxed);
        return;
    }
    events[at] = {name, startNs, endNs, threadId()};
}

void check(const std::string& name, int64_t startNs, int64_t endNs) {
    if (fd < 0) return;
    writeAll(event(name, "check", startNs, endNs, threadId()));
}

void nameThread(const char* name) {
    if (fd < 0) return;
    writeAll("{\"name\":\"thread_name\",\"ph\":\"M\",\"pid\":" + std::to_string(processId) +
             ",\"tid\":" + std::to_string(threadId()) + ",\"args\":{\"name\":" + jsonString(name) + "}}\n");
}

void flush() {
    if (fd < 0) return;
    // Clamped because used also counts the claims that were dropped.
    const size_t n = std::min(used.load(), capacity);
    std::string text;
    for (size_t i = 0; i < n; ++i) {
        text += event(events[i].name, "call", events[i].start, events[i].end, events[i].thread);
        // Written in pieces of about 1 MiB, so the text never holds the whole buffer at once.
        if (text.size() > (size_t{1} << 20)) {
            writeAll(text);
            text.clear();
        }
    }
    const int64_t lost = dropped.exchange(0);
    if (lost > 0)
        text += "{\"name\":" + jsonString(std::to_string(lost) + " more calls, not traced") +
                ",\"cat\":\"call\",\"ph\":\"i\",\"s\":\"t\",\"ts\":" + micros(nowNs()) +
                ",\"pid\":" + std::to_string(processId) + ",\"tid\":" + std::to_string(threadId()) + "}\n";
    writeAll(text);
    // Reset last, so the next check's calls start again at slot 0 with the full capacity.
    used.store(0);
}

}  // namespace kvxhost::validate::trace
