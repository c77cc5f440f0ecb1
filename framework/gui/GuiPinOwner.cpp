/*
 * Maps pin indices to pins the GUI class owns and routes the host's value and update calls to them
 * by index. Both host-facing calls fail on an unknown index and turn any exception into
 * RESULT_FAIL, so nothing escapes a slot.
 */
#include "GuiPinOwner.h"

#include <limits>
#include <stdexcept>
#include <utility>

#include "IMpUnknown.h"

namespace gmpi_sdk {

GuiPinOwner::~GuiPinOwner() = default;

MpGuiPinBase* GuiPinOwner::findPin(int32_t index) const noexcept {
    const auto found = pins_.find(index);
    return found != pins_.end() ? found->second : nullptr;
}

int32_t GuiPinOwner::nextFreePinIndex() const {
    if (pins_.empty()) return 0;
    // The map is ordered, so rbegin gives the largest index: with pins 0, 3 and 7 the next is 8,
    // and gaps are never refilled.
    const int32_t largest = pins_.rbegin()->first;
    if (largest == std::numeric_limits<int32_t>::max()) throw std::length_error("no GUI pin index left");
    return largest + 1;
}

void GuiPinOwner::registerPin(int32_t index, MpGuiPinBase& pin, std::unique_ptr<IGuiPinCallbackImpl> callback) {
    pin.attach(index, this, std::move(callback));
    pins_.emplace(index, &pin);  // keeps an earlier pin of the same index
}

int32_t GuiPinOwner::deliverPinValue(int32_t index, int32_t voice, int32_t size, const void* data) noexcept {
    MpGuiPinBase* const pin = findPin(index);
    if (pin == nullptr) return gmpi::RESULT_FAIL;
    // A zero size with null data passes, as an empty value.
    if (size < 0 || (size > 0 && data == nullptr)) return gmpi::RESULT_FAIL;
    try {
        pin->storeRawValue(voice, size, data);
    } catch (...) {
        return gmpi::RESULT_FAIL;
    }
    return gmpi::RESULT_OK;
}

int32_t GuiPinOwner::notifyPin(int32_t index, int32_t voice) noexcept {
    MpGuiPinBase* const pin = findPin(index);
    if (pin == nullptr) return gmpi::RESULT_FAIL;
    try {
        if (IGuiPinCallbackImpl* const callback = pin->getCallback()) callback->invoke(voice);
    } catch (...) {
        return gmpi::RESULT_FAIL;
    }
    return gmpi::RESULT_OK;
}

}  // namespace gmpi_sdk
