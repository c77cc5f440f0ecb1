/*
 * Implements the arm/disarm pair around one audio-thread call, along with the check and the
 * reporting that follow it. Arming sets the host's float control word and then starts the
 * real-time and system-call watches; disarming stops them in reverse order, reads the word back,
 * restores it if its control bits moved, and counts the call. broke() reads both watches'
 * violation state and the control-word comparison, and report() turns each into a keyed Tally
 * finding. Only the first occurrence of a key is symbolised into a stack text.
 */
#include "AudioCallWatch.h"

#include "AudioThread.h"
#include "ProcessorDriving.h"
#include "RealTimeGuard.h"
#include "SyscallWatch.h"

namespace kvxhost::validate {

void AudioCallWatch::arm() noexcept {
    // before_ is the host-rule word derived from the current one. disarm compares against it and
    // restores to it.
    before_ = realtime::audioFloatControl(realtime::floatControl());
    realtime::setFloatControl(before_);
    // The watches are armed only after the control word is set, and disarmed before it is read
    // back, so the validator's own float-control calls are never watched.
    realtime::arm();
    syscalls::arm();
}

void AudioCallWatch::disarm() noexcept {
    syscalls::disarm();
    realtime::disarm();
    after_ = realtime::floatControl();
    if (changedControl()) realtime::setFloatControl(before_);
    ++calls_;
}

// XOR keeps the bits that differ, and the mask limits them to the control bits. Differences
// outside realtime::controlBits never count as a change.
bool AudioCallWatch::changedControl() const { return ((after_ ^ before_) & realtime::controlBits) != 0; }

bool AudioCallWatch::broke() const {
    return realtime::violationCount() > 0 || changedControl() || [] {
        realtime::RawViolation raw;
        syscalls::lastRawViolation(raw);
        return raw.count > 0;
    }();
}

void AudioCallWatch::report(const char* name, const std::string& where) {
    realtime::RawViolation raw;
    realtime::lastRawViolation(raw);
    if (raw.count > 0 && findings_.realTime != nullptr) {
        // The key is the call's name plus the offending function ("?" when unknown). A key already
        // seen only bumps its tally with an empty text, which skips the cost of symbolising it
        // again.
        const std::string key = std::string(name) + "/" + (raw.function != nullptr ? raw.function : "?");
        if (findings_.realTime->has(key)) {
            findings_.realTime->note(key, {});
        } else {
            const realtime::Violation v = AudioThread::symbolise(raw);
            findings_.realTime->note(
                key, std::string(name) + " called " + v.function +
                         " on the audio thread (expected no heap allocation, lock, sleep or new process in the "
                         "audio thread's calls); " +
                         std::to_string(v.count) + " such call(s) " + where + stackText(v));
        }
    }
    syscalls::lastRawViolation(raw);
    if (raw.count > 0 && findings_.syscalls != nullptr) {
        const std::string key = std::string(name) + "/" + (raw.function != nullptr ? raw.function : "?");
        if (findings_.syscalls->has(key)) {
            findings_.syscalls->note(key, {});
        } else {
            const realtime::Violation v = AudioThread::symbolise(raw);
            findings_.syscalls->note(key, std::string(name) + " made the system call " + v.function +
                                              " on the audio thread (expected only the calls a real-time thread "
                                              "may make: clock reads and waking another thread; kvxhost validate "
                                              "--help lists them); " +
                                              std::to_string(v.count) + " such call(s) " + where + stackText(v));
        }
    }
    if (changedControl() && findings_.floatControl != nullptr)
        findings_.floatControl->note(
            std::string(name) + "/" + std::to_string(after_ & realtime::controlBits),
            std::string(name) + " left the floating-point control word changed: " +
                realtime::floatControlChange(before_ & realtime::controlBits, after_ & realtime::controlBits) +
                " (expected it as the call found it: a module may change it for its own work, and must set it "
                "back before it returns), " +
                where);
}

}  // namespace kvxhost::validate
