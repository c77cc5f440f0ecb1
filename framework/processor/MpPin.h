// MpPinBase: one connection point of a processor instance, addressed by the host
// only by its index. Pins are members of the module object and registered in its
// constructor; they live exactly as long as the module.
#pragma once

#include <cstdint>

#include "MpPluginBase.h"
#include "PinDatatype.h"
#include "TimedEvent.h"

namespace gmpi_sdk {

/// The base of every processor pin. A module declares its pins as members and registers
/// each in its constructor (registerPin), in the order of its description's pin table.
class MpPinBase {
public:
    /// Whether the host writes the pin (INPUT) or the module does (OUTPUT).
    enum Direction : int32_t { INPUT = 0, OUTPUT = 1 };

    /// [creating thread] A pin is made with its module, never copied.
    MpPinBase() = default;
    MpPinBase(const MpPinBase&) = delete;
    MpPinBase& operator=(const MpPinBase&) = delete;
    virtual ~MpPinBase() = default;

    /// @name The block's passes
    /// [audio thread] Called by the module's base (MpBase2) during runBlock, never by the
    /// module; none of them allocates.
    /// @{
    /// [audio thread] Takes the buffer the host bound to this pin (audio pins only).
    virtual void bindBuffer(float* buffer) = 0;
    virtual void preEvent(const gmpi::TimedEvent* event) { (void)event; }
    virtual void invokeHandler(const gmpi::TimedEvent* event) {
        if (handler_ != nullptr) (owner_->*handler_)(event);
    }
    virtual void postEvent(const gmpi::TimedEvent* event) { (void)event; }
    virtual int32_t datatype() const = 0;  ///< a gmpi::PinDatatype
    virtual int32_t direction() const = 0;
    virtual PinHandler defaultHandler() const = 0;
    virtual void sendInitial() = 0;
    /// @}

    /// [any thread] The pin's index, as the description numbers it; -1 before registerPin.
    int32_t index() const noexcept { return index_; }
    /// [any thread] The module the pin was registered with; null before registerPin.
    MpPluginBase* owner() const noexcept { return owner_; }

    /// [creating thread] Set once by registerPin.
    void attach(int32_t index, MpPluginBase* owner, PinHandler handler) noexcept {
        index_ = index;
        owner_ = owner;
        handler_ = handler;
    }

protected:
    /// The owner's current position when given -1.
    int32_t resolvePosition(int32_t position) const noexcept {
        return position == -1 && owner_ != nullptr ? owner_->blockPosition() : position;
    }
    /// [audio thread] The owner's host; null before registerPin or attachHost.
    gmpi::IProcessorHost* host() const noexcept { return owner_ != nullptr ? owner_->host() : nullptr; }
    /// What pins change in their owner (MpPinBase is its friend; pins derived from it are not).
    void ownerStreamingChanged(bool streaming) { owner_->streamingChanged(streaming); }
    /// [audio thread] The owner may sleep in `samples`, not before.
    void setOwnerSleepCountdown(int32_t samples) noexcept { owner_->setSleepCountdown(samples); }
    /// [audio thread] The owner sleeps in `atLeast` samples or later.
    void raiseOwnerSleepCountdown(int32_t atLeast) noexcept { owner_->raiseSleepCountdown(atLeast); }

    int32_t index_ = -1;             ///< see index()
    MpPluginBase* owner_ = nullptr;  ///< see owner()
    PinHandler handler_ = nullptr;   ///< the module's handler, or null
};

}  // namespace gmpi_sdk
