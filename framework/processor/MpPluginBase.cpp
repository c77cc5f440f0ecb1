/*
 * Implements the host-facing operations of MpPluginBase: interface lookup, host binding, buffer
 * routing to pins by index, the paired guiMessage defaults, MIDI forwarding and pin registration.
 * Pins get consecutive indexes in registration order, and bindBuffer later finds them by those
 * indexes through pinAt. Until attachHost succeeds, host() is null and sampleRate answers 44100.
 */
#include "MpPluginBase.h"

#include "InterfaceIds.h"
#include "MpPin.h"

namespace gmpi_sdk {

// host2 is released too (RefPtr): it was queried, so it carries a reference of ours.
MpPluginBase::~MpPluginBase() = default;

// Every match adds one reference that the caller must release. MP_IID_UNKNOWN and MP_IID_PLUGIN
// both give the primary face. An unknown id nulls *out, and a null out fails without writing.
int32_t MpPluginBase::queryInterface(const gmpi::MpGuid& iid, void** out) noexcept {
    if (out == nullptr) return gmpi::RESULT_FAIL;
    if (iid == gmpi::MP_IID_PLUGIN || iid == gmpi::MP_IID_UNKNOWN) {
        *out = static_cast<gmpi::IMpPlugin*>(this);
    } else if (iid == gmpi::MP_IID_PLUGIN2) {
        *out = static_cast<gmpi::IMpPlugin2*>(this);
    } else if (iid == gmpi::MP_IID_LEGACY_INITIALIZATION) {
        *out = static_cast<gmpi::IMpLegacyInitialization*>(this);
    } else {
        *out = nullptr;
        return gmpi::RESULT_UNSUPPORTED;
    }
    addRef();
    return gmpi::RESULT_OK;
}

// The result is that of the IProcessorHost query alone, so a host without IProcessorHost2 leaves
// host2_ empty and does not fail.
int32_t MpPluginBase::attachHost(gmpi::IMpUnknown* host) noexcept {
    if (host == nullptr) return gmpi::RESULT_FAIL;
    // Re-attaching replaces the earlier binding instead of leaking it (put releases it).
    host->queryInterface(gmpi::MP_IID_PROCESSOR_HOST2, host2_.put());
    return host->queryInterface(gmpi::MP_IID_PROCESSOR_HOST, host_.put());
}

int32_t MpPluginBase::activate() noexcept { return gmpi::RESULT_OK; }

int32_t MpPluginBase::bindBuffer(int32_t pin, float* buffer) noexcept {
    MpPinBase* found = pinAt(pin);
    if (found == nullptr) return gmpi::RESULT_FAIL;
    found->bindBuffer(buffer);
    return gmpi::RESULT_OK;
}

int32_t MpPluginBase::onGuiMessage(int32_t id, int32_t size, const void* data) noexcept {
    // With the guard set, the default calls its counterpart once, and that call returns 0 at once.
    // A module overriding neither answers 0, and an override on either face is reached from both.
    if (guiMessageGuard_) return 0;
    guiMessageGuard_ = true;
    const int32_t taken = onGuiMessage2(id, size, data);
    guiMessageGuard_ = false;
    return taken;
}

int32_t MpPluginBase::onGuiMessage2(int32_t id, int32_t size, const void* data) noexcept {
    if (guiMessageGuard_) return 0;
    guiMessageGuard_ = true;
    const int32_t taken = onGuiMessage(id, size, data);
    guiMessageGuard_ = false;
    return taken;
}

void MpPluginBase::onMidi(int32_t, const uint8_t*, int32_t) {}

void MpPluginBase::dispatchMidi(int32_t pin, const uint8_t* data, int32_t size) { onMidi(pin, data, size); }

// Each flip to streaming adds one and each flip back subtracts one, so the count is right only
// when pins pair their calls.
void MpPluginBase::streamingChanged(bool streaming) { streamingPinCount_ += streaming ? 1 : -1; }

void MpPluginBase::sendInitialOutputs() {
    for (MpPinBase* pin : pins_)
        if (pin->direction() == MpPinBase::OUTPUT) pin->sendInitial();
}

float MpPluginBase::sampleRate() const {
    // Stays 44100 when there is no host or the query leaves rate unwritten.
    float rate = 44100.0f;
    if (host_) host_->querySampleRate(&rate);
    return rate;
}

void MpPluginBase::forwardMidi(const gmpi::TimedEvent* event) {
    dispatchMidi(event->pin, static_cast<const uint8_t*>(event->bytes()), event->safeSize());
}

void MpPluginBase::registerPin(MpPinBase& pin, PinHandler handler) {
    // The index is the registration order: the first pin is 0, the next 1. An input without a
    // handler takes its pin's default, which is null for control pins; outputs keep null.
    const auto index = static_cast<int32_t>(pins_.size());
    if (handler == nullptr && pin.direction() == MpPinBase::INPUT) handler = pin.defaultHandler();
    pin.attach(index, this, handler);
    pins_.push_back(&pin);
}

}  // namespace gmpi_sdk
