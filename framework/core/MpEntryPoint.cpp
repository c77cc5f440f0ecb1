// The one symbol a library exports.
#include <cstdint>

#include "InterfaceIds.h"
#include "MpFactory.h"

#if defined(_WIN32)
#define MP_EXPORT extern "C" __declspec(dllexport)
#else
#define MP_EXPORT extern "C" __attribute__((visibility("default")))
#endif

// C linkage leaves the name unmangled, so the host can look the symbol up.
MP_EXPORT int32_t MP_GetFactory(void** out) {
    // Hands out the factory's root face; a null out gives RESULT_FAIL.
    return gmpi_sdk::MpFactory::instance().queryInterface(gmpi::MP_IID_UNKNOWN, out);
}
