#include "AudioThread.h"

#include <condition_variable>
#include <exception>
#include <mutex>
#include <thread>
#include <utility>

#include "FloatEnvironment.h"
#include "SyscallWatch.h"

namespace kvxhost::validate {

namespace {

// The one audio thread, its one job at a time, and its one pending request to put a stack
// in words. The thread is made on first use and never ends: the system call filter cannot
// be taken off a thread, and a thread's own end (the C library's teardown, with every signal
// blocked) makes calls it would trap, which ends the process. It ends with the process.
struct Requests {
    std::mutex mutex;
    std::condition_variable changed;
    std::thread::id audio;
    const std::function<void()>* job = nullptr;  // set by run, cleared by the thread when done
    std::exception_ptr failure;
    bool started = false;
    std::string off;  // why the filter is off on the thread, or empty
    const realtime::RawViolation* raw = nullptr;
    realtime::Violation answer;
    bool answered = false;
};

Requests& requests() {
    static auto* r = new Requests();
    return *r;
}

void audioThread(Requests& r) {
    const std::string off = syscalls::install();
    const realtime::AudioFloatScope floatRule;
    std::unique_lock<std::mutex> lock(r.mutex);
    r.audio = std::this_thread::get_id();
    r.off = off;
    for (;;) {
        r.changed.wait(lock, [&] { return r.job != nullptr; });
        const std::function<void()>& job = *r.job;
        lock.unlock();
        std::exception_ptr failure;
        try {
            job();
        } catch (...) {
            failure = std::current_exception();
        }
        lock.lock();
        r.failure = failure;
        r.job = nullptr;
        r.changed.notify_all();
    }
}

}  // namespace

std::string AudioThread::run(const std::function<void()>& fn) {
    Requests& r = requests();
    std::unique_lock<std::mutex> lock(r.mutex);
    if (!r.started) {
        std::thread(audioThread, std::ref(r)).detach();
        r.started = true;
    }
    r.job = &fn;
    r.failure = nullptr;
    r.changed.notify_all();
    while (true) {
        r.changed.wait(lock, [&] { return r.job == nullptr || (r.raw != nullptr && !r.answered); });
        if (r.job == nullptr) break;
        const realtime::RawViolation* raw = r.raw;
        lock.unlock();
        realtime::Violation v = realtime::symbolise(*raw);
        lock.lock();
        r.answer = std::move(v);
        r.answered = true;
        r.changed.notify_all();
    }
    if (r.failure) std::rethrow_exception(std::exchange(r.failure, nullptr));
    return r.off;
}

realtime::Violation AudioThread::symbolise(const realtime::RawViolation& raw) {
    Requests& r = requests();
    std::unique_lock<std::mutex> lock(r.mutex);
    if (r.job == nullptr || std::this_thread::get_id() != r.audio) {
        lock.unlock();
        return realtime::symbolise(raw);
    }
    r.raw = &raw;
    r.answered = false;
    r.changed.notify_all();
    r.changed.wait(lock, [&] { return r.answered; });
    realtime::Violation v = std::move(r.answer);
    r.raw = nullptr;
    r.answered = false;
    return v;
}

}  // namespace kvxhost::validate
