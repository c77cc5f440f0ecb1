// Registers a GUI class of the first generation (derived from MpGuiBase) with the
// library's factory under kind 1. Use from a static initialiser, after the processor's
// registration of the same module ID:
//   const bool registered = gmpi_sdk::registerLegacyGui<CapsotteGui>(u"CapsotteX");
#pragma once

#include "IMpFactory.h"
#include "IMpUserInterface.h"
#include "MpFactory.h"

namespace gmpi_sdk {

/// [loading thread, static initialisation] Registers Gui as the legacy GUI (kind 1) of the
/// module `id`; answers true.
template <class Gui>
bool registerLegacyGui(const char16_t* id) {
    return registerModuleClass<Gui, gmpi::IMpUserInterface>(gmpi::MP_KIND_LEGACY_GUI, id);
}

}  // namespace gmpi_sdk
