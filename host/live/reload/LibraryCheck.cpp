#include "LibraryCheck.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <stdexcept>

#include "Library.h"
#include "ProcessGuard.h"
#include "RegularFile.h"
#include "Text.h"

namespace kvxhost::live::reload {

namespace {

void writeAll(int fd, const std::string& text) { kvxhost::writeAll(fd, text.data(), text.size()); }

// The child's work: each step is told before it starts, so a crash is blamed on it.
[[noreturn]] void runChild(const std::string& library, const std::vector<Creation>& creations, int fd) {
    try {
        writeAll(fd, "loading the library\n");
        Library loaded(library);
        for (const Creation& creation : creations) {
            writeAll(fd, "creating " + creation.what + "\n");
            gmpi_sdk::RefPtr<gmpi::IMpUnknown> instance;
            const int32_t created = loaded.factory()->createBare(creation.id.c_str(), creation.kind, instance.put());
            if (created != gmpi::RESULT_OK || !instance) {
                writeAll(fd, "!" + creation.what + ": create " +
                                 (created == gmpi::RESULT_OK ? "returned no instance" : resultName(created)) + "\n");
                _exit(0);
            }
            writeAll(fd, "releasing " + creation.what + "\n");
        }
        writeAll(fd, "unloading the library\n");
    } catch (const std::exception& e) {
        writeAll(fd, std::string("!") + e.what() + "\n");
        _exit(0);
    }
    writeAll(fd, "=\n");
    _exit(0);
}

// Reads the child's lines until it closes its end or the time is up; answers the lines.
std::vector<std::string> readLines(int fd, std::chrono::milliseconds limit, bool& hung) {
    std::vector<std::string> lines;
    std::string pending;
    const auto deadline = std::chrono::steady_clock::now() + limit;
    hung = false;
    for (;;) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            hung = true;
            break;
        }
        pollfd p{fd, POLLIN, 0};
        const int ready = ::poll(&p, 1, static_cast<int>(left.count()) + 1);
        if (ready < 0 && errno == EINTR) continue;
        if (ready <= 0) continue;
        char buffer[4096];
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        pending.append(buffer, static_cast<size_t>(n));
        for (size_t end; (end = pending.find('\n')) != std::string::npos; pending.erase(0, end + 1))
            lines.push_back(pending.substr(0, end));
    }
    if (!pending.empty()) lines.push_back(pending);
    return lines;
}

std::string ending(int status, bool hung, std::chrono::milliseconds limit) {
    if (hung) return "hung: no answer within " + std::to_string(limit.count()) + " ms";
    if (WIFSIGNALED(status)) return "crashed with " + guard::signalText(WTERMSIG(status));
    return "ended its process with exit status " + std::to_string(WEXITSTATUS(status));
}

}  // namespace

std::string tryInChild(const std::string& library, const std::vector<Creation>& creations,
                       std::chrono::milliseconds limit) {
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0) return std::string("cannot try the library: pipe: ") + std::strerror(errno);
    std::fflush(nullptr);
    guard::InterruptsHeld held;  // until the child is in the guard's care
    const pid_t pid = ::fork();
    if (pid < 0) {
        ::close(ends[0]);
        ::close(ends[1]);
        return std::string("cannot try the library: fork: ") + std::strerror(errno);
    }
    if (pid == 0) {
        held.release();
        ::close(ends[0]);
        runChild(library, creations, ends[1]);
    }
    guard::Guarded child = guard::Guarded::childProcess(pid);
    held.release();
    ::close(ends[1]);
    bool hung = false;
    const std::vector<std::string> lines = readLines(ends[0], limit, hung);
    ::close(ends[0]);
    if (hung) ::kill(pid, SIGKILL);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    child.release();
    std::string step = "starting", error;
    bool done = false;
    for (const std::string& line : lines) {
        if (line == "=")
            done = true;
        else if (!line.empty() && line[0] == '!')
            error = line.substr(1);
        else
            step = line;
    }
    if (!error.empty()) return error;
    if (done && !hung && WIFEXITED(status) && WEXITSTATUS(status) == 0) return {};
    return ending(status, hung, limit) + " while " + step;
}

std::string quickValidate(const std::string& kvxhost, const std::string& library, std::chrono::milliseconds limit) {
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0) return std::string("cannot validate the library: pipe: ") + std::strerror(errno);
    const std::string timeout = std::to_string(std::max<int64_t>(1, limit.count() / 1000));
    std::vector<std::string> args{kvxhost, "validate", "--strictness", "1", "--timeout", timeout, library};
    std::vector<char*> argv;
    for (std::string& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    std::fflush(nullptr);
    guard::InterruptsHeld held;
    const pid_t pid = ::fork();
    if (pid < 0) {
        ::close(ends[0]);
        ::close(ends[1]);
        return std::string("cannot validate the library: fork: ") + std::strerror(errno);
    }
    if (pid == 0) {
        held.release();
        ::dup2(ends[1], 1);
        ::dup2(ends[1], 2);
        ::execv(argv[0], argv.data());
        _exit(127);
    }
    guard::Guarded child = guard::Guarded::childProcess(pid);
    held.release();
    ::close(ends[1]);
    bool hung = false;
    // validate keeps its own time limit a module; this one is for the whole of it.
    const std::vector<std::string> lines = readLines(ends[0], limit * 4, hung);
    ::close(ends[0]);
    if (hung) ::kill(pid, SIGKILL);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    child.release();
    if (!hung && WIFEXITED(status) && WEXITSTATUS(status) == 0) return {};
    // Each failed check with the line that says why.
    std::string findings;
    for (size_t i = 0; i < lines.size(); ++i)
        if (lines[i].find("FAIL") != std::string::npos) {
            findings += "\n    " + lines[i];
            if (i + 1 < lines.size()) findings += "\n    " + lines[i + 1];
        }
    if (findings.empty() && !lines.empty()) findings = "\n    " + lines.back();
    return "validate's quick checks " + (hung ? std::string("did not finish in time") : "failed") + findings;
}

}  // namespace kvxhost::live::reload
