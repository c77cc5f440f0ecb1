#include "AudioThread.h"

#include <condition_variable>
#include <exception>
#include <mutex>
#include <thread>

#include "FloatEnvironment.h"
#include "SyscallWatch.h"

namespace kvxhost::validate {

namespace {

// The one sweep running, and its one pending request to put a stack in words.
struct Requests {
    std::mutex mutex;
    std::condition_variable changed;
    std::thread::id audio;
    bool running = false;
    const realtime::RawViolation* raw = nullptr;
    realtime::Violation answer;
    bool answered = false;
};

Requests& requests() {
    static auto* r = new Requests();
    return *r;
}

}  // namespace

std::string AudioThread::run(const std::function<void()>& fn) {
    Requests& r = requests();
    std::string off;
    std::exception_ptr failure;
    {
        const std::lock_guard<std::mutex> lock(r.mutex);
        r.running = true;
    }
    std::thread audio([&] {
        {
            const std::lock_guard<std::mutex> lock(r.mutex);
            r.audio = std::this_thread::get_id();
        }
        off = syscalls::install();
        const realtime::AudioFloatScope floatRule;
        try {
            fn();
        } catch (...) {
            failure = std::current_exception();
        }
        const std::lock_guard<std::mutex> lock(r.mutex);
        r.running = false;
        r.audio = {};
        r.changed.notify_all();
    });
    {
        std::unique_lock<std::mutex> lock(r.mutex);
        while (true) {
            r.changed.wait(lock, [&] { return !r.running || (r.raw != nullptr && !r.answered); });
            if (!r.running) break;
            const realtime::RawViolation* raw = r.raw;
            lock.unlock();
            realtime::Violation v = realtime::symbolise(*raw);
            lock.lock();
            r.answer = std::move(v);
            r.answered = true;
            r.changed.notify_all();
        }
    }
    audio.join();
    if (failure) std::rethrow_exception(failure);
    return off;
}

realtime::Violation AudioThread::symbolise(const realtime::RawViolation& raw) {
    Requests& r = requests();
    std::unique_lock<std::mutex> lock(r.mutex);
    if (!r.running || std::this_thread::get_id() != r.audio) {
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
