// The factory interfaces a host obtains through MP_GetFactory.
#pragma once

#include "IMpUnknown.h"

namespace gmpi {

/// What a registry entry builds. Other integers are stored and looked up alike.
enum ModuleKind : int32_t {
    MP_KIND_PROCESSOR = 0,
    MP_KIND_LEGACY_GUI = 1,
    MP_KIND_GUI = 2,
};

/// IMpFactory. Slot order (0-2 from IMpUnknown; addRef/release always answer 1):
///   3 createWithHost  [any thread] creates, then attaches legacy-initialisable objects to host
///   4 describeSdk     [any thread] SDK version and build text, never past capacity
struct IMpFactory : IMpUnknown {
    /// [any thread] creates, then attaches legacy-initialisable objects to host
    virtual int32_t createWithHost(const char16_t* id, int32_t kind, IMpUnknown* host, void** out) noexcept = 0;
    /// [any thread] SDK version and build text, never past capacity
    virtual int32_t describeSdk(int32_t* version, int32_t capacity, char16_t* text) noexcept = 0;

protected:
    ~IMpFactory() = default;
};

/// IMpFactory2. Slot order: 0-4 as IMpFactory, then
///   5 createBare  [any thread] creates without attaching
struct IMpFactory2 : IMpFactory {
    /// [any thread] creates without attaching
    virtual int32_t createBare(const char16_t* id, int32_t kind, void** out) noexcept = 0;

protected:
    ~IMpFactory2() = default;
};

}  // namespace gmpi
