// Registers a GUI class of the second generation with the library's factory under
// kind 2. Use from a static initialiser in the module's source:
//   const bool registered = gmpi_sdk::registerGui<FennickGui>(u"Fennick");
#pragma once

#include "IMpFactory.h"
#include "IMpUserInterface.h"
#include "MpFactory.h"

namespace gmpi_sdk {

/// [loading thread, static initialisation] Registers Gui as the GUI (kind 2) of the module
/// `id`; answers true. Call once per module, after its processor's registration.
template <class Gui>
bool registerGui(const char16_t* id) {
    return registerModuleClass<Gui, gmpi::IMpUserInterface2B>(gmpi::MP_KIND_GUI, id);
}

}  // namespace gmpi_sdk
