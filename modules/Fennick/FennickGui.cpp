// Fennick: a double-click detector. Each notification of the press pin while it holds
// true counts one press and starts a timer of the interval pin's length; two presses
// before a timer runs out are a double click, which copies the double-click value pin
// into the value pin. Every timer, when it runs out, sets the press count back to 0
// (the first to run out resets it, even if later presses started later timers).
//
// Threads and lifetime: the timers are deadlines kept by the GUI's one worker thread
// (GuiWorker), started at the first press and stopped when the GUI goes, rather than a
// detached thread per press: releasing the last reference blocks the UI thread only
// while the worker finishes a reset in progress, never for an interval.
//
// Every pin access, from the UI thread (receivePinValue, pinUpdated) and from the
// worker, holds mutex(). It is recursive so that a host which relays a sent value back
// into this GUI from within transmitPinValue, on the same thread, does not deadlock.
// A host must not make transmitPinValue from the worker wait for its UI thread.
#include <algorithm>
#include <chrono>
#include <limits>
#include <set>

#include "GuiRegistration.h"
#include "GuiWorker.h"
#include "MpGuiPin.h"
#include "SerialisedGui.h"

using namespace gmpi_sdk;
using Clock = GuiWorker::Clock;

class FennickGui final : public SerialisedGui {
public:
    // Pins: 0 press (bool), 1 interval in ms (int), 2 unused (int), 3 click count (int),
    // 4 value (float), 5 double-click value (float).
    FennickGui() {
        registerGuiPin(press_, &FennickGui::onClick);
        registerGuiPin(interval_);
        registerGuiPin(unused_);
        registerGuiPin(clickCount_, &FennickGui::onClick);
        registerGuiPin(value_);
        registerGuiPin(doubleClickValue_);
    }

private:
    // Runs for pin 0 and pin 3, whatever the voice, with mutex() held. Starting the
    // worker may throw; the press has then been counted and sent already.
    void onClick(int32_t) {
        if (press_.getValue()) {
            if (pressCount_ < std::numeric_limits<int32_t>::max()) ++pressCount_;
            clickCount_ = pressCount_;
            // An interval of 0 or less runs out at once.
            deadlines_.insert(Clock::now() + std::chrono::milliseconds(std::max(0, interval_.getValue())));
            timers_.wake();
        }
        if (clickCount_.getValue() == 2) {
            if (doubleClickValue_.getValue() != value_.getValue()) value_ = doubleClickValue_;
            clickCount_ = 0;
        }
    }

    // [worker thread, mutex() held] Runs out the earliest timer once it is due.
    Clock::time_point runOutTimers(Clock::time_point now) {
        if (deadlines_.empty()) return Clock::time_point::max();
        const Clock::time_point due = *deadlines_.begin();
        if (now < due) return due;
        deadlines_.erase(deadlines_.begin());
        pressCount_ = 0;
        clickCount_ = 0;  // sent only when it was not 0 already
        return now;
    }

    int32_t pressCount_ = 0;
    std::multiset<Clock::time_point> deadlines_;  // one per pending timer
    MpGuiPin<bool> press_;
    MpGuiPin<int32_t> interval_;
    MpGuiPin<int32_t> unused_;
    MpGuiPin<int32_t> clickCount_;
    MpGuiPin<float> value_;
    MpGuiPin<float> doubleClickValue_;
    // Last, so that it stops before anything it touches is destroyed.
    GuiWorker timers_{mutex(), [this](Clock::time_point now) { return runOutTimers(now); }};
};

namespace {
[[maybe_unused]] const bool registered = registerGui<FennickGui>(u"Fennick");
}
