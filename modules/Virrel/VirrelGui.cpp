// Virrel: an invisible spin control. The value pin holds an id of the item list on the
// list pin; the next and previous presses step it to the neighbouring item, wrapping at
// the ends when the wrap pin is true. A short press steps once on release; a press held
// longer than the initial delay steps then and once per repeat interval until released
// (and the release adds no step). The text of the current item goes to the text pin.
//
// Threads and lifetime: auto-repeat runs on the GUI's one worker thread (GuiWorker),
// started at the first press and stopped when the GUI goes, instead of a detached thread
// per press. A press arms a repeat (its direction and due time); the worker sleeps until
// the earliest armed repeat is due, and releasing a press, pressing again or destroying
// the GUI wakes it at once: releasing the last reference blocks the UI thread only while
// the worker finishes a step in progress, never for a delay or an interval. A new press
// restarts its direction's repeat, so no stale repeat steps beside it.
//
// Every pin access, from the UI thread (receivePinValue, pinUpdated) and from the
// worker, holds mutex(). It is recursive so that a host which relays a sent value back
// into this GUI from within transmitPinValue, on the same thread, does not deadlock.
// A host must not make transmitPinValue from the worker wait for its UI thread.
#include <algorithm>
#include <chrono>
#include <string>

#include "GuiRegistration.h"
#include "GuiWorker.h"
#include "ItemListIterator.h"
#include "MpGuiPin.h"
#include "SerialisedGui.h"
#include "StringGuiPin.h"

using namespace gmpi_sdk;
using Clock = GuiWorker::Clock;

namespace {

enum Direction { BACKWARDS = 0, FORWARDS = 1 };

// Where a step from value v can go in a list.
struct Neighbours {
    bool any = false;  // the list has items
    int32_t first = 0, last = 0;
    int32_t following = 0;  // the item after the first item with id v (v at the end; first when v is absent)
    int32_t preceding = 0;  // the item before it (v at the start; last when v is absent)
};

Neighbours neighboursOf(const std::u16string& list, int32_t v) {
    Neighbours n;
    ItemListIterator it(list);
    if (it.isRange()) {  // answered without walking: a range may hold 2^31 items
        if (it.rangeFirst() > it.rangeLast()) return n;
        n.any = true;
        n.first = it.rangeFirst();
        n.last = it.rangeLast();
        const bool inside = v >= n.first && v <= n.last;
        n.following = !inside ? n.first : v < n.last ? v + 1 : v;
        n.preceding = !inside ? n.last : v > n.first ? v - 1 : v;
        return n;
    }
    bool found = false, wantFollowing = false;
    int32_t previous = 0;
    for (it.first(); it.valid(); it.next()) {
        if (!n.any) n.first = it.id();
        n.any = true;
        n.last = it.id();
        if (wantFollowing) {
            n.following = it.id();
            wantFollowing = false;
        }
        if (!found && it.id() == v) {
            found = true;
            wantFollowing = true;
            n.following = v;
            n.preceding = it.index() == 0 ? v : previous;
        }
        previous = it.id();
    }
    if (!found) {
        n.following = n.first;
        n.preceding = n.last;
    }
    return n;
}

}  // namespace

class VirrelGui final : public SerialisedGui {
public:
    // Pins: 0 value (int), 1 item list (text), 2 current text (text), 3 previous press,
    // 4 next press, 5 wrap (bools), 6 initial delay in ms, 7 repeat interval in ms (ints).
    VirrelGui() {
        registerGuiPin(value_, &VirrelGui::showCurrentText);
        registerGuiPin(list_);
        registerGuiPin(text_);
        registerGuiPin(previous_, &VirrelGui::onPreviousPress);
        registerGuiPin(next_, &VirrelGui::onNextPress);
        registerGuiPin(wrap_);
        registerGuiPin(initialDelay_, &VirrelGui::takeTiming);
        registerGuiPin(interval_, &VirrelGui::takeTiming);
    }

private:
    struct Repeat {
        bool held = false;
        Clock::time_point due;
    };

    // Everything below runs with mutex() held.

    void step(Direction direction) {
        const int32_t v = value_.getValue();
        const Neighbours n = neighboursOf(list_.getValue(), v);
        if (!n.any) return;
        int32_t target;
        if (direction == FORWARDS)
            target = v == n.last && wrap_.getValue() ? n.first : n.following;
        else
            target = v == n.first && wrap_.getValue() ? n.last : n.preceding;
        value_ = target;  // sent only when it changes
        showCurrentText(0);
    }

    // The text of the first item whose id is the value; unchanged when there is none.
    void showCurrentText(int32_t) {
        const int32_t v = value_.getValue();
        ItemListIterator it(list_.getValue());
        if (it.isRange()) {
            if (v >= it.rangeFirst() && v <= it.rangeLast()) text_ = ItemListIterator::decimal(v);
            return;
        }
        for (it.first(); it.valid(); it.next()) {
            if (it.id() == v) {
                text_ = it.text();
                return;
            }
        }
    }

    void onPress(Direction direction, const MpGuiPin<bool>& pin, bool& lastSeen) {
        const bool pressed = pin.getValue();
        if (pressed == lastSeen) return;
        Repeat& repeat = repeats_[direction];
        if (pressed) {
            valueAtPress_ = value_.getValue();
            repeat.held = true;
            repeat.due = Clock::now() + std::chrono::milliseconds(std::max(0, initialDelayMs_));
            repeater_.wake();
        } else {
            repeat.held = false;
            repeater_.wake();
            // A release steps only when no repeated step has moved the value.
            if (value_.getValue() == valueAtPress_) step(direction);
        }
        lastSeen = pressed;
    }
    void onPreviousPress(int32_t) { onPress(BACKWARDS, previous_, lastPrevious_); }
    void onNextPress(int32_t) { onPress(FORWARDS, next_, lastNext_); }

    // Both timings are taken whichever pin was notified (a pin never set counts as 0).
    void takeTiming(int32_t) {
        initialDelayMs_ = initialDelay_.getValue();
        intervalMs_ = interval_.getValue();
    }

    // [worker thread] Steps for the earliest held press once its repeat is due.
    Clock::time_point runRepeats(Clock::time_point now) {
        Repeat* earliest = nullptr;
        for (Repeat& r : repeats_)
            if (r.held && (earliest == nullptr || r.due < earliest->due)) earliest = &r;
        if (earliest == nullptr) return Clock::time_point::max();
        if (now < earliest->due) return earliest->due;
        step(earliest == &repeats_[FORWARDS] ? FORWARDS : BACKWARDS);
        // At least 1 ms apart, so that an interval of 0 cannot flood the host or keep the
        // UI thread from the lock.
        earliest->due = Clock::now() + std::chrono::milliseconds(std::max(1, intervalMs_));
        return now;
    }

    bool lastNext_ = false;
    bool lastPrevious_ = false;
    int32_t valueAtPress_ = 0;
    Repeat repeats_[2];  // by Direction
    int32_t intervalMs_ = 100;
    int32_t initialDelayMs_ = 500;
    MpGuiPin<int32_t> value_;
    StringGuiPin list_;
    StringGuiPin text_;
    MpGuiPin<bool> previous_;
    MpGuiPin<bool> next_;
    MpGuiPin<bool> wrap_;
    MpGuiPin<int32_t> initialDelay_;
    MpGuiPin<int32_t> interval_;
    // Last, so that it stops before anything it touches is destroyed.
    GuiWorker repeater_{mutex(), [this](Clock::time_point now) { return runRepeats(now); }};
};

namespace {
[[maybe_unused]] const bool registered = registerGui<VirrelGui>(u"Virrel");
}
