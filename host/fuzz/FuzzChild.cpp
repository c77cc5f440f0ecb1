#include "FuzzChild.h"

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <string>

#include "Child.h"
#include "Execution.h"
#include "FuzzPlan.h"
#include "Library.h"

namespace kvxhost::fuzz {

namespace {

class ResultFile {
public:
    explicit ResultFile(const std::string& path)
        : fd_(::open(path.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC | O_NOCTTY | O_NOFOLLOW)) {}
    ~ResultFile() {
        if (fd_ >= 0) ::close(fd_);
    }
    bool open() const { return fd_ >= 0; }
    // Written at once: the line must be there when the next call crashes.
    void line(std::initializer_list<std::string> fields) {
        std::string text;
        for (const std::string& f : fields) text += (text.empty() ? "" : "\t") + validate::escapeField(f);
        text += '\n';
        const char* p = text.data();
        size_t n = text.size();
        while (n > 0) {
            const ssize_t w = ::write(fd_, p, n);
            if (w <= 0) return;
            p += w;
            n -= static_cast<size_t>(w);
        }
    }

private:
    int fd_;
};

}  // namespace

int runChild(const ChildSettings& s) {
    ResultFile result(s.resultPath);
    if (!result.open()) {
        std::fprintf(stderr, "kvxhost fuzz: %s: cannot write the results there\n", s.resultPath.c_str());
        return 2;
    }
    if (!s.checkPatch.empty()) {
        const Verdict verdict = runPatchFile(s.checkPatch, s.wild);
        if (verdict.failed())
            result.line({"FAIL", verdict.kind, verdict.message});
        else
            result.line({"PASS"});
        return 0;
    }
    ModuleDescription module;
    bool draws = false;
    try {
        bool found = false;
        for (const ModuleDescription& m : readDescription(s.library))
            if (m.idUtf8 == s.moduleId) {
                module = m;
                found = true;
            }
        if (!found) throw std::runtime_error(s.library + ": the description lists no module \"" + s.moduleId + "\"");
        draws = guiDraws(s.library, module);
    } catch (const std::exception& e) {
        result.line({"FAIL", "error", e.what()});
        return 0;
    }
    result.line({"DRAWS", draws ? "1" : "0"});
    const auto start = std::chrono::steady_clock::now();
    const auto elapsed = [&] {
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    };
    uint64_t n = 0, slowestSeed = 0;
    double slowest = -1;
    do {
        const uint64_t seed = executionSeed(s.moduleSeed, n);
        result.line({"EXEC", std::to_string(n), std::to_string(seed)});
        const double began = elapsed();
        const Verdict verdict = runPlan(makePlan(seed, s.library, module, draws), s.scratchPatch);
        if (verdict.failed()) {
            result.line({"FAIL", verdict.kind, verdict.message});
            return 0;
        }
        if (elapsed() - began > slowest) {
            slowest = elapsed() - began;
            slowestSeed = seed;
        }
        ++n;
    } while (elapsed() < s.seconds);
    char seconds[32], slowestText[32];
    std::snprintf(seconds, sizeof seconds, "%.3f", elapsed());
    std::snprintf(slowestText, sizeof slowestText, "%.3f", slowest);
    result.line({"DONE", std::to_string(n), seconds, std::to_string(slowestSeed), slowestText});
    return 0;
}

}  // namespace kvxhost::fuzz
