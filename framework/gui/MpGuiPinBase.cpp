#include "MpGuiPinBase.h"

#include <utility>

#include "GuiPinOwner.h"

namespace gmpi_sdk {

MpGuiPinBase::~MpGuiPinBase() = default;

void MpGuiPinBase::attach(int32_t index, GuiPinOwner* owner, std::unique_ptr<IGuiPinCallbackImpl> callback) noexcept {
    index_ = index;
    owner_ = owner;
    callback_ = std::move(callback);
}

void MpGuiPinBase::transmit(int32_t size, const void* data) const {
    // The host's answer is not looked at: a pin value is sent once and not retried.
    if (owner_ != nullptr) owner_->transmitPinValue(index_, size, data, 0);
}

}  // namespace gmpi_sdk
