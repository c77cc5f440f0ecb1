// Loads a built .kvx (with the host's loader) and hands out its factory and instances,
// so tests drive modules only through the binary interface, as a host would.
#pragma once

#include <string>

#include "IMpFactory.h"
#include "IMpPlugin.h"
#include "IMpUserInterface.h"
#include "Library.h"
#include "RefPtr.h"

namespace kvx_test {

// build/kvx/<name>.kvx of the build this test belongs to, or <name>.kvx in
// $KVX_TEST_LIBRARY_DIR (the Windows build's DLLs, run through the bridge).
std::string libraryPath(const std::string& name);
// The folder libraryPath's libraries are in.
std::string libraryFolder();

class LoadedLibrary {
public:
    explicit LoadedLibrary(const std::string& name);  // fails the test (throws) when it cannot load

    gmpi::IMpFactory2* factory() const { return library_.factory(); }
    void* symbol(const char* name) const { return library_.symbol(name); }

    // Creates without attaching; null when the factory refuses.
    gmpi_sdk::RefPtr<gmpi::IMpUnknown> create(const char16_t* id, int32_t kind) const;
    // Creates a processor, attaches it to host and returns its IMpPlugin2 face.
    gmpi_sdk::RefPtr<gmpi::IMpPlugin2> createProcessor(const char16_t* id, gmpi::IMpUnknown* host) const;
    // Creates a GUI of the second generation, attaches it and returns it.
    gmpi_sdk::RefPtr<gmpi::IMpUserInterface2B> createGui(const char16_t* id, gmpi::IMpUnknown* host) const;

private:
    kvxhost::Library library_;
};

}  // namespace kvx_test
