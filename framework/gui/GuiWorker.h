// GuiWorker: the one worker thread of a GUI that does timed work (Fennick's click timers,
// Virrel's auto-repeat), instead of a detached thread per press. It starts on first use
// and sleeps on a condition variable until the time its work asks for, so that waking it
// (a new press, a release, destruction) takes effect at once rather than after a delay.
// Its work runs with the GUI's mutex held (SerialisedGui::mutex()), the lock every pin
// delivery holds too, so the worker and the UI thread never use a pin at once.
//
// Lifetime: declare the worker after every member its work touches, pins included, so that
// it is destroyed first. Its destructor stops and joins the thread, blocking only while a
// piece of work in progress finishes; once it has returned no thread of the GUI runs or
// calls the host (nor is any left in the library's code when the host unloads it).
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

namespace gmpi_sdk {

/// The one worker thread of a GUI with timed work; see the notes at the top of this header.
class GuiWorker {
public:
    /// The clock the work's times are on.
    using Clock = std::chrono::steady_clock;
    /// Does what is due at `now` and answers when to run again: a time not after now runs
    /// it again at once, Clock::time_point::max() waits until the next wake(). Called on
    /// the worker thread with the mutex held.
    using Work = std::function<Clock::time_point(Clock::time_point now)>;

    /// [UI thread] Starts nothing yet: the thread starts at the first wake(). `mutex` is the
    /// GUI's (SerialisedGui::mutex()) and must outlive the worker.
    GuiWorker(std::recursive_mutex& mutex, Work work);
    /// [UI thread] Stops and joins the thread, waiting only for work in progress.
    ~GuiWorker();
    GuiWorker(const GuiWorker&) = delete;
    GuiWorker& operator=(const GuiWorker&) = delete;

    /// [UI thread, mutex held] Starts the thread on first use, then makes it ask its work
    /// again. Throws std::system_error when a thread cannot be started.
    void wake();

private:
    void run();

    std::recursive_mutex& mutex_;
    Work work_;
    std::condition_variable_any wakeUp_;
    bool stopping_ = false;  ///< guarded by mutex_
    std::thread thread_;
};

}  // namespace gmpi_sdk
