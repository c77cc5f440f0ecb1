// The base of invisible GUIs that also touch their pins from a worker thread of their
// own. Every delivery from the host holds mutex(), the lock the worker holds while it
// reads or assigns pins, so the two threads never use a pin at once. The lock is
// recursive: a host may relay a sent value back into the GUI from within
// transmitPinValue on the same thread.
#pragma once

#include <mutex>

#include "KvGuiInvisibleBase.h"
#include "RefCounted.h"

namespace gmpi_sdk {

/// The base of an invisible GUI whose worker thread touches its pins: every delivery from
/// the host holds mutex(). [UI thread] for the slots; the worker takes mutex() itself.
class SerialisedGui : public RefCounted<KvGuiInvisibleBase> {
public:
    /// [UI thread] As the base's, holding mutex().
    int32_t receivePinValue(int32_t pin, int32_t voice, int32_t size, const void* data) noexcept override {
        try {
            std::lock_guard<std::recursive_mutex> lock(mutex_);
            return KvGuiInvisibleBase::receivePinValue(pin, voice, size, data);
        } catch (...) {
            return gmpi::RESULT_FAIL;  // the lock could not be taken
        }
    }
    /// [UI thread] As the base's, holding mutex().
    int32_t pinUpdated(int32_t pin, int32_t voice) noexcept override {
        try {
            std::lock_guard<std::recursive_mutex> lock(mutex_);
            return KvGuiInvisibleBase::pinUpdated(pin, voice);
        } catch (...) {
            return gmpi::RESULT_FAIL;
        }
    }

protected:
    /// [any thread] The lock a worker holds while it reads or assigns pins.
    std::recursive_mutex& mutex() noexcept { return mutex_; }

private:
    std::recursive_mutex mutex_;
};

}  // namespace gmpi_sdk
