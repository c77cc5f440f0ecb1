// MpCompletionHandler: an ICompletionCallback that runs a callable with the result the
// host reports. It is reference counted (RefCounted: a plain count from 1, the last
// release destroys it), so the host may keep it for as long as it likes; the callable
// is freed with it.
//
// notifyCompletion holds a reference of its own while the callable runs, so a callable
// that drops the last other reference to the handler (by letting its menu go) is not
// destroyed under its own feet. An empty callable does nothing.
#pragma once

#include <cstdint>
#include <functional>

#include "ICompletionCallback.h"
#include "RefCounted.h"

namespace gmpi_gui {

/// Runs a callable with the result the host reports for an asynchronous call (a popup
/// menu's choice). [UI thread]
class MpCompletionHandler final : public gmpi_sdk::RefCounted<ICompletionCallback> {
public:
    /// What runs at completion, with the host's result (0: chosen).
    using Callable = std::function<void(int32_t result)>;

    /// [UI thread] Made with a count of 1, which the caller owns.
    explicit MpCompletionHandler(Callable callable) : callable_(std::move(callable)) {}

    /// [any thread] ICompletionCallback and IMpUnknown give this object; anything else null and -2.
    int32_t queryInterface(const gmpi::MpGuid& iid, void** out) noexcept override;
    /// [UI thread] Exceptions of the callable are swallowed: nothing crosses the slot.
    void notifyCompletion(int32_t result) noexcept override;

private:
    Callable callable_;
};

}  // namespace gmpi_gui
