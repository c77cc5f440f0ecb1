// Audio pins: a buffer of 32-bit floats per block, plus a streaming flag that says
// whether the signal is changing. Buffers start at the first sample of the host
// block; routines read and write element blockPosition() + i.
#pragma once

#include "MpPin.h"

namespace gmpi_sdk {

/// The base of the audio pins: the buffer the host bound and the streaming flag.
class MpAudioPinBase : public MpPinBase {
public:
    void bindBuffer(float* buffer) override { buffer_ = buffer; }
    int32_t datatype() const override { return gmpi::DATATYPE_AUDIO; }
    PinHandler defaultHandler() const override { return nullptr; }

    /// [audio thread] The block's buffer, from its first sample; null before the host
    /// binds one, or when it binds null.
    float* getBuffer() const noexcept { return buffer_; }
    /// [audio thread] Whether the signal is changing (false: the buffer holds a constant).
    bool isStreaming() const noexcept { return streaming_; }

protected:
    float* buffer_ = nullptr;  ///< the bound buffer, or null
    bool streaming_ = false;   ///< the last streaming state reported or received
};

/// An audio input: read getBuffer()[blockPosition() + i] in the process routine.
class AudioInPin final : public MpAudioPinBase {
public:
    void preEvent(const gmpi::TimedEvent* event) override;
    void postEvent(const gmpi::TimedEvent* event) override;
    int32_t direction() const override { return INPUT; }
    void sendInitial() override {}

    /// True from construction until the first streaming event has been handled, and
    /// then only during the instant of each streaming event.
    bool updatedNow() const noexcept { return updatedNow_; }
    /// The sample at the owner's current position; 0 before a buffer is bound.
    float getValue() const noexcept { return buffer_ != nullptr ? buffer_[owner_->blockPosition()] : 0.0f; }

private:
    bool updatedNow_ = true;
};

/// An audio output: write getBuffer()[blockPosition() + i] in the process routine, and
/// report with changeStreaming whether the signal changes.
class AudioOutPin final : public MpAudioPinBase {
public:
    int32_t direction() const override { return OUTPUT; }
    void sendInitial() override { changeStreaming(true, -1); }

    /// [audio thread] Reports the state to the host on every call, changed or not. A position of -1
    /// means the owner's current position. Going static keeps the instance running
    /// one more full block so the constant fills the whole buffer before it sleeps.
    void changeStreaming(bool streaming, int32_t position = -1);
};

}  // namespace gmpi_sdk
