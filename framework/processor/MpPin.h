// MpPinBase: one connection point of a processor instance, addressed by the host
// only by its index. Pins are members of the module object and registered in its
// constructor; they live exactly as long as the module.
#pragma once

#include <cstdint>

#include "MpPluginBase.h"
#include "PinDatatype.h"
#include "TimedEvent.h"

namespace gmpi_sdk {

class MpPinBase {
public:
    enum Direction : int32_t { INPUT = 0, OUTPUT = 1 };

    MpPinBase() = default;
    MpPinBase(const MpPinBase&) = delete;
    MpPinBase& operator=(const MpPinBase&) = delete;
    virtual ~MpPinBase() = default;

    // Everything below runs on the audio thread and must not allocate.
    virtual void bindBuffer(float* buffer) = 0;
    virtual void preEvent(const gmpi::TimedEvent* event) { (void)event; }
    virtual void invokeHandler(const gmpi::TimedEvent* event) {
        if (handler_ != nullptr) (owner_->*handler_)(event);
    }
    virtual void postEvent(const gmpi::TimedEvent* event) { (void)event; }
    virtual int32_t datatype() const = 0;  // a gmpi::PinDatatype
    virtual int32_t direction() const = 0;
    virtual PinHandler defaultHandler() const = 0;
    virtual void sendInitial() = 0;

    int32_t index() const noexcept { return index_; }
    MpPluginBase* owner() const noexcept { return owner_; }

    // Set once by registerPin.
    void attach(int32_t index, MpPluginBase* owner, PinHandler handler) noexcept {
        index_ = index;
        owner_ = owner;
        handler_ = handler;
    }

protected:
    // The owner's current position when given -1.
    int32_t resolvePosition(int32_t position) const noexcept {
        return position == -1 && owner_ != nullptr ? owner_->blockPosition() : position;
    }
    gmpi::IProcessorHost* host() const noexcept { return owner_ != nullptr ? owner_->host() : nullptr; }
    // What pins change in their owner (MpPinBase is its friend; pins derived from it are not).
    void ownerStreamingChanged(bool streaming) { owner_->streamingChanged(streaming); }
    void setOwnerSleepCountdown(int32_t samples) noexcept { owner_->setSleepCountdown(samples); }
    void raiseOwnerSleepCountdown(int32_t atLeast) noexcept { owner_->raiseSleepCountdown(atLeast); }

    int32_t index_ = -1;
    MpPluginBase* owner_ = nullptr;
    PinHandler handler_ = nullptr;
};

}  // namespace gmpi_sdk
