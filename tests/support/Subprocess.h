// Runs a program (the built kvxhost, say) and collects its exit status and output, for
// end-to-end tests of command-line tools; and a scratch folder that removes itself.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace kvx_test {

struct Finished {
    int status = -1;  // exit status; 128 + signal when killed by a signal
    std::string out, err;
};

struct ProgramSetting {
    std::string folder;                    // the working folder; empty: the test's own
    std::vector<std::string> environment;  // "NAME=value", in place of the test's value or added to it
};

// Whether this test program was built with a sanitizer: the programs it starts were built
// alike, and report a crash in the sanitizer's words rather than by a signal.
constexpr bool sanitizerBuild() {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    return true;
#else
    return false;
#endif
}

// argv[0] is the program's path. No shell is involved.
Finished runProgram(const std::vector<std::string>& argv, const ProgramSetting& setting = {});

// A program started and left running, so that a test can signal it; its output is
// collected by finish(). Destroying it unfinished kills it.
class RunningProgram {
public:
    explicit RunningProgram(const std::vector<std::string>& argv, const ProgramSetting& setting = {});
    ~RunningProgram();
    RunningProgram(const RunningProgram&) = delete;
    RunningProgram& operator=(const RunningProgram&) = delete;

    int pid() const { return pid_; }
    void signal(int signal) const;
    // Reads its output until it ends, and its exit status.
    Finished finish();

private:
    int pid_ = -1;
    int out_ = -1, err_ = -1;
    bool finished_ = false;
};

class ScratchFolder {
public:
    ScratchFolder();   // a fresh folder under the system's temporary folder
    ~ScratchFolder();  // removes it with everything in it
    ScratchFolder(const ScratchFolder&) = delete;
    ScratchFolder& operator=(const ScratchFolder&) = delete;

    const std::string& path() const { return path_; }
    std::string file(const std::string& name) const { return path_ + "/" + name; }
    // Writes a file into the folder and returns its path.
    std::string write(const std::string& name, const std::string& text) const;
    std::string write(const std::string& name, const std::vector<uint8_t>& bytes) const {
        return write(name, std::string(bytes.begin(), bytes.end()));
    }
    std::vector<std::string> entries() const { return entriesOf(path_); }
    // Each entry's name, and for a regular file its bytes after a space (links, FIFOs and
    // folders by name alone, never opened): compared before and after a command, it shows
    // that nothing in the folder was touched.
    std::vector<std::string> contents() const;
    // Names in a folder, hidden ones too, sorted; empty when it does not exist.
    static std::vector<std::string> entriesOf(const std::string& folder);

private:
    std::string path_;
};

std::string readFile(const std::string& path);

// The message of the exception the action throws, or "(no exception)".
std::string messageOf(const std::function<void()>& action);

}  // namespace kvx_test
