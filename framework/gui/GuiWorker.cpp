/*
 * Runs a GUI's timed work on one thread, started lazily, that sleeps on a condition variable under
 * the GUI's recursive mutex; wake() starts or rouses it, and the destructor sets stopping_ and
 * joins.
 */
#include "GuiWorker.h"

#include <utility>

namespace gmpi_sdk {

GuiWorker::GuiWorker(std::recursive_mutex& mutex, Work work) : mutex_(mutex), work_(std::move(work)) {}

GuiWorker::~GuiWorker() {
    {
        std::lock_guard<std::recursive_mutex> lock(mutex_);
        stopping_ = true;
    }
    wakeUp_.notify_all();
    // Notifying before the join lets a sleeping run() see stopping_ at its next loop test and
    // return.
    if (thread_.joinable()) thread_.join();
}

void GuiWorker::wake() {
    if (!thread_.joinable()) thread_ = std::thread(&GuiWorker::run, this);
    wakeUp_.notify_all();
}

void GuiWorker::run() {
    std::unique_lock<std::recursive_mutex> lock(mutex_);
    while (!stopping_) {
        const Clock::time_point next = work_(Clock::now());
        if (next == Clock::time_point::max())
            wakeUp_.wait(lock);
        else if (next > Clock::now())
            wakeUp_.wait_until(lock, next);
    }
}

}  // namespace gmpi_sdk
