// How validate runs its children: one for each library's own checks, then one per module
// once the library loaded, -j at a time on a few worker threads, in the description's order
// or one drawn from the seed; each child's result file and end turned into outcomes.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "Library.h"
#include "Random.h"
#include "ValidateOptions.h"
#include "ValidateReports.h"

namespace kvxhost::validate {

// A child's part of the --trace: its events, one JSON object a line, its own span first.
struct ChildTrace {
    std::string events;
};

// One child process of a run: the library-wide checks, or one module's.
struct ChildJob {
    size_t library = 0;
    std::string module;  // empty: the library's checks
    int round = 1;
    std::vector<CheckOutcome> outcomes;
    double seconds = 0;  // the child's wall time
    ChildTrace trace;
};

// One library in one round: what the parent finds itself (the file, the description),
// then its children's outcomes, in the description's order whatever order they ran in.
struct LibraryRun {
    std::string path;
    int round = 1;
    std::vector<CheckOutcome> own;  // refused file, description
    std::vector<ModuleDescription> modules;
    bool runsChildren = false;
    ChildJob libraryJob;
    // Per described module: a job, or the outcome that says why it did not run.
    std::vector<std::unique_ptr<ChildJob>> moduleJobs;
    std::vector<CheckOutcome> moduleSkips;
    std::vector<CheckOutcome> failures;  // the parent could not run a child
    int pending = 0;                     // jobs not yet done; complete at 0
    bool complete = false;

    std::vector<CheckOutcome> outcomes() const {
        std::vector<CheckOutcome> all = own;
        all.insert(all.end(), libraryJob.outcomes.begin(), libraryJob.outcomes.end());
        size_t skip = 0;
        for (const std::unique_ptr<ChildJob>& job : moduleJobs) {
            if (job == nullptr) {
                all.push_back(moduleSkips[skip++]);
                continue;
            }
            all.insert(all.end(), job->outcomes.begin(), job->outcomes.end());
        }
        all.insert(all.end(), failures.begin(), failures.end());
        for (CheckOutcome& r : all) r.round = round;
        return all;
    }
};

// Runs one child and turns its result file (and its end) into outcomes; with a trace,
// gathers the child's events and adds its own span and that of a check it never ended.
std::vector<CheckOutcome> runChildProcess(const ValidateOptions& o, const std::string& library,
                                          const std::string& moduleId, bool libraryChecks, ChildTrace* trace);

// What the parent checks before any child runs: the file is a library to load, and
// its description is sound.
void prepareLibrary(LibraryRun& run);

// Runs the children of every library on a few worker threads. A library's module
// children are queued once its own child has passed library/load, at the front of the
// queue (so that one worker runs them as a single-threaded run would), or at places
// drawn from the seed with --shuffle.
class ChildScheduler {
public:
    ChildScheduler(const ValidateOptions& o, std::vector<LibraryRun>& libraries, Random* shuffle)
        : options_(o), libraries_(libraries), shuffle_(shuffle) {}

    void start() {
        {
            const std::lock_guard<std::mutex> lock(mutex_);
            for (size_t i = 0; i < libraries_.size(); ++i) {
                LibraryRun& l = libraries_[i];
                if (!l.runsChildren) {
                    l.complete = true;
                    continue;
                }
                l.libraryJob.library = i;
                l.libraryJob.round = l.round;
                l.pending = 1;
                queue(&l.libraryJob, false);
            }
        }
        for (int i = 0; i < options_.jobs; ++i) workers_.emplace_back([this] { work(); });
    }

    void waitFor(size_t library) {
        std::unique_lock<std::mutex> lock(mutex_);
        completed_.wait(lock, [&] { return libraries_[library].complete; });
    }

    void join() {
        for (std::thread& t : workers_) t.join();
        workers_.clear();
    }

    ~ChildScheduler() { join(); }
    ChildScheduler(const ChildScheduler&) = delete;
    ChildScheduler& operator=(const ChildScheduler&) = delete;

private:
    // Under the lock.
    void queue(ChildJob* job, bool front) {
        if (shuffle_ != nullptr) {
            const auto at = static_cast<size_t>(shuffle_->range(0, static_cast<int32_t>(waiting_.size())));
            waiting_.insert(waiting_.begin() + static_cast<std::ptrdiff_t>(at), job);
        } else if (front) {
            waiting_.push_front(job);
        } else {
            waiting_.push_back(job);
        }
        ready_.notify_one();
    }

    void work() {
        std::unique_lock<std::mutex> lock(mutex_);
        while (true) {
            ready_.wait(lock, [&] { return !waiting_.empty() || running_ == 0; });
            if (waiting_.empty()) {
                ready_.notify_all();
                return;
            }
            ChildJob* job = waiting_.front();
            waiting_.pop_front();
            ++running_;
            lock.unlock();
            run(*job);
            lock.lock();
            --running_;
            finished(*job);
            ready_.notify_all();
        }
    }

    void run(ChildJob& job) {
        LibraryRun& l = libraries_[job.library];
        const auto started = std::chrono::steady_clock::now();
        try {
            job.outcomes = runChildProcess(options_, l.path, job.module, job.module.empty(),
                                           options_.tracePath.empty() ? nullptr : &job.trace);
            // A check the child skipped because of a --disable-file entry says why.
            for (CheckOutcome& r : job.outcomes)
                if (r.status == "SKIP")
                    if (const Disabled* d = disabledBy(options_, r.module, r.check))
                        r.message = disabledText(options_, *d);
        } catch (const std::exception& e) {
            job.outcomes.push_back({l.path, job.module, "process", "FAIL", e.what()});
        }
        job.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    }

    // Under the lock: a library whose own child loaded it gets its module children.
    void finished(ChildJob& job) {
        LibraryRun& l = libraries_[job.library];
        if (&job == &l.libraryJob) {
            bool loaded = true;
            for (const CheckOutcome& r : job.outcomes)
                if ((r.check == "library/load" || r.check == "process") && r.status == "FAIL") loaded = false;
            if (loaded) {
                std::vector<ChildJob*> added;
                for (const ModuleDescription& m : l.modules) {
                    if (!moduleWanted(options_, m.idUtf8)) continue;
                    if (skippedModule(options_, m.idUtf8)) {
                        l.moduleJobs.push_back(nullptr);
                        l.moduleSkips.push_back({l.path, m.idUtf8, "module", "SKIP", "skipped by --skip"});
                        continue;
                    }
                    if (const Disabled* d = disabledBy(options_, m.idUtf8, "")) {
                        l.moduleJobs.push_back(nullptr);
                        l.moduleSkips.push_back({l.path, m.idUtf8, "module", "SKIP", disabledText(options_, *d)});
                        continue;
                    }
                    auto next = std::make_unique<ChildJob>();
                    next->library = job.library;
                    next->module = m.idUtf8;
                    next->round = l.round;
                    added.push_back(next.get());
                    l.moduleJobs.push_back(std::move(next));
                }
                l.pending += static_cast<int>(added.size());
                for (auto it = added.rbegin(); it != added.rend(); ++it) queue(*it, true);
            }
        }
        if (--l.pending == 0) {
            l.complete = true;
            completed_.notify_all();
        }
    }

    const ValidateOptions& options_;
    std::vector<LibraryRun>& libraries_;
    Random* shuffle_;
    std::mutex mutex_;
    std::condition_variable ready_, completed_;
    std::deque<ChildJob*> waiting_;
    int running_ = 0;
    std::vector<std::thread> workers_;
};

}  // namespace kvxhost::validate
