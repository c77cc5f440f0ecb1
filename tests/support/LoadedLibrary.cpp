#include "LoadedLibrary.h"

#include <stdexcept>

#include "InterfaceIds.h"
#include "SharedLibrary.h"

namespace kvx_test {

std::string libraryPath(const std::string& name) { return std::string(KVX_DIR) + "/" + name + ".kvx"; }

LoadedLibrary::LoadedLibrary(const std::string& name) {
    const std::string path = libraryPath(name);
    std::string error;
    handle_ = shared_library::open(path, &error);
    if (handle_ == nullptr) throw std::runtime_error("cannot load " + path + ": " + error);
    using GetFactory = int32_t (*)(void**);
    auto get = reinterpret_cast<GetFactory>(symbol("MP_GetFactory"));
    if (get == nullptr) throw std::runtime_error(path + " does not export MP_GetFactory");
    void* unknown = nullptr;
    if (get(&unknown) != gmpi::RESULT_OK || unknown == nullptr) throw std::runtime_error(path + ": MP_GetFactory failed");
    void* f2 = nullptr;
    static_cast<gmpi::IMpUnknown*>(unknown)->queryInterface(gmpi::MP_IID_FACTORY2, &f2);
    static_cast<gmpi::IMpUnknown*>(unknown)->release();
    factory_ = static_cast<gmpi::IMpFactory2*>(f2);
    if (factory_ == nullptr) throw std::runtime_error(path + ": factory lacks IMpFactory2");
}

LoadedLibrary::~LoadedLibrary() {
    if (factory_ != nullptr) factory_->release();
    if (handle_ != nullptr) shared_library::close(handle_);
}

void* LoadedLibrary::symbol(const char* name) const { return shared_library::find(handle_, name); }

gmpi_sdk::RefPtr<gmpi::IMpUnknown> LoadedLibrary::create(const char16_t* id, int32_t kind) const {
    void* out = nullptr;
    factory_->createBare(id, kind, &out);
    return gmpi_sdk::RefPtr<gmpi::IMpUnknown>::adopt(static_cast<gmpi::IMpUnknown*>(out));
}

gmpi_sdk::RefPtr<gmpi::IMpPlugin2> LoadedLibrary::createProcessor(const char16_t* id, gmpi::IMpUnknown* host) const {
    auto object = create(id, gmpi::MP_KIND_PROCESSOR);
    if (!object) return {};
    gmpi_sdk::RefPtr<gmpi::IMpPlugin2> plugin;
    object->queryInterface(gmpi::MP_IID_PLUGIN2, plugin.put());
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
