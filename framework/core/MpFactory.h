// The library's one factory: a registry of (kind, module ID) -> creation function,
// filled by static initialisers at load, read by the host afterwards.
//
// Registration happens in the loader's thread before the host can call anything, so
// the factory takes no lock; after load the registry is only read.
#pragma once

#include <map>
#include <string>
#include <utility>

#include "IMpFactory.h"

namespace gmpi_sdk {

/// Builds one instance with a reference count of 1 and returns its primary face, or null.
using MpCreateFunction = gmpi::IMpUnknown* (*)();

/// The library's one factory, which MP_GetFactory hands out and the registrations fill.
/// [any thread] The host calls it from any thread; registrations happen while the library
/// loads.
class MpFactory final : public gmpi::IMpFactory2 {
public:
    static constexpr int32_t sdkVersion = 30800;  ///< what describeSdk reports

    /// The factory of this library, created on first use and destroyed at unload.
    static MpFactory& instance();

    /// [any thread] IMpFactory, IMpFactory2 and IMpUnknown give the factory.
    int32_t queryInterface(const gmpi::MpGuid& iid, void** out) noexcept override;
    int32_t addRef() noexcept override { return 1; }   ///< the factory is not counted: always 1
    int32_t release() noexcept override { return 1; }  ///< the factory is not counted: always 1

    int32_t createWithHost(const char16_t* id, int32_t kind, gmpi::IMpUnknown* host, void** out) noexcept override;
    int32_t describeSdk(int32_t* version, int32_t capacity, char16_t* text) noexcept override;
    int32_t createBare(const char16_t* id, int32_t kind, void** out) noexcept override;

    /// The first registration of a key wins; later ones are ignored.
    void add(int32_t kind, const char16_t* id, MpCreateFunction create);

    /// "MS Compiler V" + the number of the toolchain that built this library + " (Release)".
    static std::u16string buildText();

    MpFactory() = default;
    MpFactory(const MpFactory&) = delete;
    MpFactory& operator=(const MpFactory&) = delete;
    virtual ~MpFactory() = default;

private:
    /// Keys order by kind, then by ID as unsigned 16-bit code units (std::u16string's order).
    using Key = std::pair<int32_t, std::u16string>;
    std::map<Key, MpCreateFunction> registry_;
};

/// Called from a static initialiser in each module source, once per kind it provides;
/// the result (always false) is kept in a static only so the call is made.
bool registerModule(int32_t kind, const char16_t* id, MpCreateFunction create);

/// Registers Module (whose constructor leaves a count of 1) under id and kind.
template <class Module, class Face>
bool registerModuleClass(int32_t kind, const char16_t* id) {
    return registerModule(kind, id, []() -> gmpi::IMpUnknown* { return static_cast<Face*>(new Module()); });
}

}  // namespace gmpi_sdk
