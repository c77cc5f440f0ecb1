/*
 * Starts programs for the tests on POSIX and manages scratch folders. RunningProgram forks and
 * execs with stdout and stderr on pipes. finish drains both pipes before reaping the child, so the
 * child cannot stall on a full pipe while the parent waits. The destructor kills and reaps a
 * program that was never finished. ScratchFolder creates a unique temporary folder and deletes its
 * whole tree on destruction. contents snapshots the folder through entriesOf and readFile.
 */
#include "Subprocess.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <ftw.h>
#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace kvx_test {

RunningProgram::RunningProgram(const std::vector<std::string>& argv, const ProgramSetting& setting) {
    int out[2], err[2];
    // O_CLOEXEC keeps these pipe ends out of exec'd programs. The copies that dup2 makes in the
    // child lack the flag, so the child's stdout and stderr survive execve.
    if (pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    // The environment is made before fork: the child only calls async-signal-safe functions.
    std::vector<std::string> environment;
    for (char** e = environ; *e != nullptr; ++e) {
        const std::string entry = *e;
        const std::string name = entry.substr(0, entry.find('='));
        bool replaced = false;
        // A given entry replaces any inherited one with the same name, the text before '='. For
        // example, "PATH=/x" drops the test's PATH, and the given entry is appended afterwards.
        for (const auto& given : setting.environment) replaced = replaced || given.substr(0, given.find('=')) == name;
        if (!replaced) environment.push_back(entry);
    }
    environment.insert(environment.end(), setting.environment.begin(), setting.environment.end());
    std::vector<char*> envp;
    for (auto& e : environment) envp.push_back(e.data());
    envp.push_back(nullptr);
    pid_ = fork();
    if (pid_ < 0) throw std::runtime_error("fork failed");
    if (pid_ == 0) {
        dup2(out[1], STDOUT_FILENO);
        dup2(err[1], STDERR_FILENO);
        // 126 for a failed chdir and 127 for a failed execve become the status that finish
        // reports. execve does no PATH search, so argv[0] must be a path.
        if (!setting.folder.empty() && chdir(setting.folder.c_str()) != 0) _exit(126);
        execve(args[0], args.data(), envp.data());
        _exit(127);
    }
    close(out[1]);
    close(err[1]);
    out_ = out[0];
    err_ = err[0];
}

RunningProgram::~RunningProgram() {
    if (finished_) return;
    kill(pid_, SIGKILL);
    finish();
}

void RunningProgram::signal(int signal) const { kill(pid_, signal); }

Finished RunningProgram::finish() {
    Finished result;
    // A second call returns a default Finished: status -1 and empty output.
    if (finished_) return result;
    finished_ = true;
    // Both pipes are polled together, so a child writing heavily to stderr cannot block on it
    // while only stdout is being read.
    pollfd fds[2] = {{out_, POLLIN, 0}, {err_, POLLIN, 0}};
    int open = 2;
    while (open > 0) {
        if (poll(fds, 2, -1) < 0) {
            if (errno == EINTR) continue;
            break;
        }
        for (int i = 0; i < 2; ++i) {
            if (fds[i].fd < 0 || fds[i].revents == 0) continue;
            char buffer[4096];
            const ssize_t n = read(fds[i].fd, buffer, sizeof buffer);
            // End of file or a read error closes that pipe. Hang-up also sets revents, so it
            // arrives here as a zero-length read.
            if (n <= 0) {
                close(fds[i].fd);
                fds[i].fd = -1;
                --open;
            } else {
                (i == 0 ? result.out : result.err).append(buffer, static_cast<size_t>(n));
            }
        }
    }
    for (pollfd& f : fds)
        if (f.fd >= 0) close(f.fd);
    int status = 0;
    waitpid(pid_, &status, 0);
    // A child killed by a signal reports 128 plus the signal's number, e.g. SIGKILL (9) gives 137.
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return result;
}

Finished runProgram(const std::vector<std::string>& argv, const ProgramSetting& setting) {
    return RunningProgram(argv, setting).finish();
}

ScratchFolder::ScratchFolder() {
    const char* tmp = std::getenv("TMPDIR");
    // TMPDIR is used only when set and non-empty. mkdtemp replaces the six X's in place, so
    // pattern becomes the created folder's path.
    std::string pattern = std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/kvx-test-XXXXXX";
    if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
}

ScratchFolder::~ScratchFolder() {
    nftw(
        path_.c_str(), [](const char* p, const struct stat*, int, FTW*) { return remove(p); }, 16,
        FTW_DEPTH | FTW_PHYS);
}

std::string ScratchFolder::write(const std::string& name, const std::string& text) const {
    std::ofstream(file(name), std::ios::binary) << text;
    return file(name);
}

std::vector<std::string> ScratchFolder::contents() const {
    std::vector<std::string> all;
    for (const std::string& name : entries()) {
        struct stat status {};
        ::lstat(file(name).c_str(), &status);
        all.push_back(name + (S_ISREG(status.st_mode) ? " " + readFile(file(name)) : ""));
    }
    return all;
}

std::vector<std::string> ScratchFolder::entriesOf(const std::string& folder) {
    std::vector<std::string> names;
    if (DIR* dir = opendir(folder.c_str())) {
        while (const dirent* e = readdir(dir)) {
            const std::string name = e->d_name;
            if (name != "." && name != "..") names.push_back(name);
        }
        closedir(dir);
    }
    // readdir's order is unspecified, so sorting makes two snapshots comparable.
    std::sort(names.begin(), names.end());
    return names;
}

std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

std::string messageOf(const std::function<void()>& action) {
    try {
        action();
    } catch (const std::exception& e) {
        // Only std::exception and its subclasses are caught; anything else propagates out of
        // messageOf.
        return e.what();
    }
    return "(no exception)";
}

}  // namespace kvx_test
