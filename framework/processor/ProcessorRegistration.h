// Registers a processor class with the library's factory under kind 0.
// Use from a static initialiser in the module's source:
//   const bool registered = gmpi_sdk::registerProcessor<Tickwen>(u"Tickwen");
#pragma once

#include "IMpFactory.h"
#include "MpFactory.h"
#include "MpPluginBase.h"

namespace gmpi_sdk {

/// [loading thread, static initialisation] Registers Module as the processor (kind 0) of
/// the module `id`; answers true. Call once per module, before the host asks the factory.
template <class Module>
bool registerProcessor(const char16_t* id) {
    return registerModuleClass<Module, gmpi::IMpPlugin>(gmpi::MP_KIND_PROCESSOR, id);
}

}  // namespace gmpi_sdk
