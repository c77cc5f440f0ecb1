#include "LibraryCheck.h"

#include <sys/wait.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "ChildProcess.h"
#include "ProcessGuard.h"
#include "ReloadTrial.h"

namespace kvxhost::live::reload {

namespace {

std::string ending(const ChildRun& run, std::chrono::milliseconds limit) {
    if (run.hung) return "hung: no answer within " + std::to_string(limit.count()) + " ms";
    if (WIFSIGNALED(run.status)) return "crashed with " + guard::signalText(WTERMSIG(run.status));
    return "ended its process with exit status " + std::to_string(WEXITSTATUS(run.status));
}

}  // namespace

ChildRun runChild(const std::vector<std::string>& args, std::chrono::milliseconds limit) {
    ChildRun run;
    std::string pending;
    const auto take = [&](const std::string& piece) {
        pending += piece;
        for (size_t end; (end = pending.find('\n')) != std::string::npos; pending.erase(0, end + 1))
            run.lines.push_back(pending.substr(0, end));
    };
    try {
        // Its own process group and memory limit (ChildProcess), what it started ended with it.
        ChildOptions options;
        options.mergeErrors = true;
        options.program = args.front();
        ChildProcess child(args, options);
        if (!child.waitUntil(ChildProcess::Clock::now() + limit, take)) {
            run.hung = true;
            child.kill(take);
        }
        run.status = child.status();
    } catch (const std::exception& e) {
        run.cannotStart = e.what();
        return run;
    }
    if (!pending.empty()) run.lines.push_back(pending);
    if (WIFEXITED(run.status) && WEXITSTATUS(run.status) == 127 && run.lines.empty())
        run.cannotStart = "cannot run " + args.front();
    return run;
}

std::string tryInChild(const std::string& kvxhost, const std::string& library, const std::vector<Creation>& creations,
                       const TrialClock& clock, std::chrono::milliseconds limit) {
    // The blocks get half the time, so that the child names a runBlock that hangs before
    // the whole child is given up on.
    const auto blockLimit = std::max<int64_t>(1, limit.count() / 2);
    std::vector<std::string> args{kvxhost,
                                  "live",
                                  reloadTrialOption,
                                  library,
                                  std::to_string(clock.sampleRate),
                                  std::to_string(clock.blockSize),
                                  std::to_string(clock.blocks),
                                  std::to_string(blockLimit)};
    for (const Creation& creation : creations) {
        args.push_back(creation.id);
        args.push_back(std::to_string(creation.kind));
    }
    const ChildRun run = runChild(args, limit);
    if (!run.cannotStart.empty()) return "cannot try the library: " + run.cannotStart;
    std::string step = "starting", error;
    bool done = false;
    const std::string mark = stepMark;
    for (const std::string& line : run.lines) {
        if (line == "=")
            done = true;
        else if (!line.empty() && line[0] == '!')
            error = line.substr(1);
        else if (line.rfind(mark, 0) == 0)
            step = line.substr(mark.size());
    }
    if (!error.empty()) return error;
    if (done && !run.hung && WIFEXITED(run.status) && WEXITSTATUS(run.status) == 0) return {};
    return ending(run, limit) + " while " + step;
}

std::string quickValidate(const std::string& kvxhost, const std::string& library, std::chrono::milliseconds limit) {
    const std::string timeout = std::to_string(std::max<int64_t>(1, limit.count() / 1000));
    // validate keeps its own time limit a module; this one is for the whole of it.
    const ChildRun run = runChild({kvxhost, "validate", "--strictness", "1", "--timeout", timeout, library}, limit * 4);
    if (!run.cannotStart.empty()) return "cannot validate the library: " + run.cannotStart;
    if (!run.hung && WIFEXITED(run.status) && WEXITSTATUS(run.status) == 0) return {};
    // Each failed check with the line that says why.
    std::string findings;
    const std::vector<std::string>& lines = run.lines;
    for (size_t i = 0; i < lines.size(); ++i)
        if (lines[i].find("FAIL") != std::string::npos) {
            findings += "\n    " + lines[i];
            if (i + 1 < lines.size()) findings += "\n    " + lines[i + 1];
        }
    if (findings.empty() && !lines.empty()) findings = "\n    " + lines.back();
    return "validate's quick checks " + (run.hung ? std::string("did not finish in time") : "failed") + findings;
}

}  // namespace kvxhost::live::reload
