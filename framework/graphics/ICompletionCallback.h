// The callback through which the host reports that a service started earlier (a popup
// menu) has finished.
#pragma once

#include <cstdint>

#include "IMpUnknown.h"

namespace gmpi_gui {

/// ICompletionCallback. Slot order (0-2 from IMpUnknown):
///   3 notifyCompletion  [UI thread] result 0: done (e.g. an item was chosen); else cancelled
struct ICompletionCallback : gmpi::IMpUnknown {
    /// [UI thread] result 0: done (e.g. an item was chosen); else cancelled
    virtual void notifyCompletion(int32_t result) noexcept = 0;

protected:
    ~ICompletionCallback() = default;
};

}  // namespace gmpi_gui
