/*
 * Finds the folder of built libraries, loads one and creates instances through its factory.
 * Creation asks the factory for a bare object of a given kind and queries it for the processor or
 * GUI interface. The host is attached only when that query succeeded. A null at any step comes
 * back as an empty reference.
 */
#include "LoadedLibrary.h"

#include <cstdlib>

#include "InterfaceIds.h"
#include "LibraryWatch.h"

namespace kvx_test {

std::string libraryFolder() {
    // The same tests drive the Windows build's libraries through the bridge when told to.
    const char* dir = std::getenv("KVX_TEST_LIBRARY_DIR");
    // An unset or empty variable falls back to KVX_DIR.
    return dir != nullptr && *dir != '\0' ? dir : KVX_DIR;
}

std::string libraryPath(const std::string& name) { return libraryFolder() + "/" + name + ".kvx"; }

// The library is loaded in the member initializer, so the watch is applied before any instance is
// created.
LoadedLibrary::LoadedLibrary(const std::string& name) : library_(libraryPath(name)) { watchCallsOf(library_.handle()); }

gmpi_sdk::RefPtr<gmpi::IMpUnknown> LoadedLibrary::create(const char16_t* id, int32_t kind) const {
    gmpi_sdk::RefPtr<gmpi::IMpUnknown> object;
    // The factory's result code is not checked; callers test the returned reference instead.
    factory()->createBare(id, kind, object.put());
    return object;
}

gmpi_sdk::RefPtr<gmpi::IMpPlugin2> LoadedLibrary::createProcessor(const char16_t* id, gmpi::IMpUnknown* host) const {
    auto object = create(id, gmpi::MP_KIND_PROCESSOR);
    if (!object) return {};
    gmpi_sdk::RefPtr<gmpi::IMpPlugin2> plugin;
    object->queryInterface(gmpi::MP_IID_PLUGIN2, plugin.put());
    // A null host leaves the processor unattached.
    if (plugin && host != nullptr) plugin->attachHost(host);
    return plugin;
}

gmpi_sdk::RefPtr<gmpi::IMpUserInterface2B> LoadedLibrary::createGui(const char16_t* id, gmpi::IMpUnknown* host) const {
    auto object = create(id, gmpi::MP_KIND_GUI);
    if (!object) return {};
    gmpi_sdk::RefPtr<gmpi::IMpUserInterface2B> gui;
    object->queryInterface(gmpi::MP_IID_USER_INTERFACE2B, gui.put());
    if (gui && host != nullptr) gui->attachHost(host);
    return gui;
}

}  // namespace kvx_test
