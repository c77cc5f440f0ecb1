// What an instance is, in the words the host prints, and whether a GUI draws: a kind-2
// GUI that answers the graphics interface IMpGraphics4 is laid out, drawn and pointed
// at through it (a "graphics GUI"); one that does not works on its pins alone.
#pragma once

#include <cstdint>

#include "IMpFactory.h"
#include "IMpUnknown.h"
#include "InterfaceIds.h"
#include "RefPtr.h"

namespace kvxhost {

inline bool drawsGraphics(gmpi::IMpUnknown* instance) {
    gmpi_sdk::RefPtr<gmpi::IMpUnknown> face;
    return instance != nullptr && instance->queryInterface(gmpi::MP_IID_GRAPHICS4, face.put()) == gmpi::RESULT_OK &&
           face;
}

// "processor", "legacy GUI", "GUI" or "graphics GUI".
inline const char* kindName(gmpi::IMpUnknown* instance, int32_t kind) {
    if (kind == gmpi::MP_KIND_PROCESSOR) return "processor";
    if (kind == gmpi::MP_KIND_LEGACY_GUI) return "legacy GUI";
    return drawsGraphics(instance) ? "graphics GUI" : "GUI";
}

}  // namespace kvxhost
