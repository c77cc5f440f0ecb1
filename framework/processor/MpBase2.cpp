/*
 * Runs a module through a host block cut into sub-blocks at event instants; each instant's pin
 * events get preEvent, then handlers, one pinsChanged if a non-MIDI value came, then postEvent.
 * The routine in force is the module's own or idleRoutine, which runs the module through a sleep
 * countdown and then asks the host to sleep.
 */
#include "MpBase2.h"

#include <algorithm>

#include "MpPin.h"

namespace gmpi_sdk {

void MpBase2::runBlock(int32_t count, const gmpi::TimedEvent* event) noexcept {
    blockPosition_ = 0;
    if (count <= 0) return;

    while (event != nullptr) {
        // The host sends events in time order within the block. An event that is late
        // (negative, or earlier than the position already reached) happens now; one at
        // or beyond the block's end is never dispatched, because the block ends first.
        const int32_t gap = event->time - blockPosition_;
        if (gap > 0) {
            // E.g. count 64, event at time 10: 10 samples run with atBlockEnd_ false, leaving
            // count 54 at position 10; an event at time 70 runs all 64 and returns.
            const int32_t run = std::min(gap, count);
            atBlockEnd_ = run == count;
            (this->*currentRoutine_)(run);
            atBlockEnd_ = true;
            count -= run;
            if (count == 0) return;
            blockPosition_ += run;
        }

        // Every event at or before the position forms this instant, so late events join it.
        const gmpi::TimedEvent* const instantEnd = [this, event] {
            const gmpi::TimedEvent* e = event;
            while (e != nullptr && e->time <= blockPosition_) e = e->next;
            return e;
        }();

        bool valuesChanged = false;
        for (const gmpi::TimedEvent* e = event; e != instantEnd; e = e->next) {
            if (e->kind < gmpi::EVENT_PIN_VALUE || e->kind > gmpi::EVENT_MIDI) continue;
            if (MpPinBase* const pin = pinAt(e->pin)) {
                // Every pin takes its event here before any handler runs.
                pin->preEvent(e);
                valuesChanged |= e->kind != gmpi::EVENT_MIDI;
            }
        }
        for (const gmpi::TimedEvent* e = event; e != instantEnd; e = e->next) {
            if (e->kind == gmpi::EVENT_STARTUP) {
                sendInitialOutputs();
            } else if (e->kind >= gmpi::EVENT_PIN_VALUE && e->kind <= gmpi::EVENT_MIDI) {
                if (MpPinBase* const pin = pinAt(e->pin)) pin->invokeHandler(e);
            }
        }
        if (valuesChanged) pinsChanged();
        for (const gmpi::TimedEvent* e = event; e != instantEnd; e = e->next) {
            if (e->kind < gmpi::EVENT_PIN_VALUE || e->kind > gmpi::EVENT_MIDI) continue;
            if (MpPinBase* const pin = pinAt(e->pin)) pin->postEvent(e);
        }
        event = instantEnd;
    }
    (this->*currentRoutine_)(count);
}

void MpBase2::streamingChanged(bool streaming) {
    MpPluginBase::streamingChanged(streaming);
    // SLEEP_ALLOWED, or no streaming pin, hands the block to idleRoutine, which decides per
    // sub-block.
    currentRoutine_ = streamingPinCount_ != 0 && sleepMode_ != SLEEP_ALLOWED ? moduleRoutine_ : &MpBase2::idleRoutine;
}

void MpBase2::setProcessRoutine(ProcessRoutine routine) {
    // While idleRoutine is in force it stays, and picks up the new routine when it stops resting.
    if (currentRoutine_ == moduleRoutine_) currentRoutine_ = routine;
    moduleRoutine_ = routine;
}

void MpBase2::forceSleep(bool sleep) {
    if (sleep) {
        currentRoutine_ = &MpBase2::idleRoutine;
        sleepMode_ = SLEEP_ALLOWED;
    } else {
        // The routine is not switched here; idleRoutine switches to the module's on its next call.
        sleepMode_ = SLEEP_NEVER;
    }
}

void MpBase2::idleRoutine(int32_t count) {
    const int32_t startPosition = blockPosition_;
    while (true) {
        const bool mayRest = sleepMode_ == SLEEP_AUTO ? streamingPinCount_ == 0 : sleepMode_ == SLEEP_ALLOWED;
        if (!mayRest) {
            currentRoutine_ = moduleRoutine_;
            if (count > 0) run(moduleRoutine_, count);
            break;
        }
        // E.g. countdown 100 at block end with 64 samples: 64 run, 36 remain; next block 36 run,
        // then the sleep request leaves its last 28 unprocessed.
        if (sleepCountdown_ <= 0) {
            // Only a sub-block that reaches the end of the host block may ask to sleep;
            // the rest of this sub-block is left unprocessed.
            if (atBlockEnd_) {
                if (host_) host_->requestSleep();
                break;
            }
            // Not at the block end, the whole rest of this sub-block is run.
            sleepCountdown_ = count;
        }
        if (count <= 0) break;
        const int32_t samples = std::min(sleepCountdown_, count);
        sleepCountdown_ -= samples;
        count -= samples;
        run(moduleRoutine_, samples);
        blockPosition_ += samples;
    }
    // Restored because runBlock advances the position itself.
    blockPosition_ = startPosition;
}

}  // namespace gmpi_sdk
