// MpBase2: block processing with sample-accurate event dispatch and automatic sleep.
//
// runBlock splits the host block at each event time. At each instant it makes three
// passes over that instant's events (pins take the values, handlers run, pins clear
// their "updated now" marks) with pinsChanged once in between, then runs the current
// routine up to the next instant. The current routine is either the module's own or
// idleRoutine, which runs the module's routine only while the instance may not sleep
// and otherwise counts down and asks the host to stop calling.
#pragma once

#include "MpPluginBase.h"

namespace gmpi_sdk {

/// The base every processor derives from: registers its pins in its constructor, installs
/// its process routine with setProcessRoutine, and reacts to pins in their handlers and in
/// pinsChanged. Everything it does runs on the audio thread, under the real-time rules.
class MpBase2 : public MpPluginBase {
public:
    /// Processes `count` samples from blockPosition(). Bound to the module object.
    using ProcessRoutine = void (MpBase2::*)(int32_t count);

    /// [audio thread] never allocates, locks or does I/O.
    void runBlock(int32_t count, const gmpi::TimedEvent* first) noexcept override;

protected:
    /// [audio or creating thread] Installs the module's routine. If the module's routine was current, the new
    /// one becomes current too; otherwise the instance keeps idling until a pin
    /// starts streaming or the sleep rules let it run.
    void setProcessRoutine(ProcessRoutine routine);
    /// As above, for a routine of the module's own class: setProcessRoutine(&MyGain::subProcess).
    template <class Module>
    void setProcessRoutine(void (Module::*routine)(int32_t)) {
        setProcessRoutine(static_cast<ProcessRoutine>(routine));
    }

    /// [audio thread] true: idle now and sleep as soon as allowed; false: never sleep.
    void forceSleep(bool sleep);

private:
    void idleRoutine(int32_t count);
    void emptyRoutine(int32_t) {}
    /// Keeps the current routine in step with the streaming count and the sleep mode.
    void streamingChanged(bool streaming) final;
    void run(ProcessRoutine routine, int32_t count) { (this->*routine)(count); }

    ProcessRoutine currentRoutine_ = &MpBase2::idleRoutine;
    ProcessRoutine moduleRoutine_ = &MpBase2::emptyRoutine;
};

}  // namespace gmpi_sdk
