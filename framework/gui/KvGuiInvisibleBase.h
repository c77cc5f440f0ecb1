// KvGuiInvisibleBase: the base of GUI modules that have no appearance on the panel and
// work only on GUI pins. Its interface table is MpGuiBase2's unchanged; it does not
// offer the graphics interfaces.
#pragma once

#include "MpGuiBase2.h"

namespace gmpi_sdk {

/// The base of a GUI that draws nothing and works only on GUI pins. Derive from
/// RefCounted<KvGuiInvisibleBase> and register with registerGui. [UI thread]
class KvGuiInvisibleBase : public MpGuiBase2 {};

}  // namespace gmpi_sdk
