#include "MpFactory.h"

#include <algorithm>
#include <memory>
#include <string>

#include "IMpPlugin.h"
#include "InterfaceIds.h"

namespace gmpi_sdk {
namespace {

// A plain pointer, null before any initialiser runs, rather than a static object:
// registration from other translation units' static initialisers may run before this
// one's. instance() creates the factory on first use and arranges its deletion at unload.
MpFactory* theFactory = nullptr;

void destroyFactory() {
    delete theFactory;
    theFactory = nullptr;
}

std::u16string compilerNumber() {
#if defined(_MSC_VER)
    const long number = _MSC_VER;
#elif defined(__clang__)
    const long number = __clang_major__ * 10000L + __clang_minor__ * 100L + __clang_patchlevel__;
#elif defined(__GNUC__)
    const long number = __GNUC__ * 10000L + __GNUC_MINOR__ * 100L + __GNUC_PATCHLEVEL__;
#else
    const long number = 0;
#endif
    std::u16string digits;
    for (const char c : std::to_string(number)) digits += static_cast<char16_t>(c);
    return digits;
}

}  // namespace

MpFactory& MpFactory::instance() {
    if (theFactory == nullptr) {
        theFactory = new MpFactory();
        // The destructor of a function-local static is registered under this library's
        // handle, so it runs when the library is unloaded. A plain atexit handler can lose
        // that handle (ThreadSanitizer's interceptor does) and then runs at process exit,
        // after the library's code is gone.
        static const struct FactoryDestroyer {
            ~FactoryDestroyer() { destroyFactory(); }
        } destroyer;
        (void)destroyer;
    }
    return *theFactory;
}

int32_t MpFactory::queryInterface(const gmpi::MpGuid& iid, void** out) noexcept {
    if (out == nullptr) return gmpi::RESULT_FAIL;
    if (iid == gmpi::MP_IID_UNKNOWN || iid == gmpi::MP_IID_FACTORY || iid == gmpi::MP_IID_FACTORY2) {
        *out = static_cast<gmpi::IMpFactory2*>(this);
        addRef();
        return gmpi::RESULT_OK;
    }
    *out = nullptr;
    return gmpi::RESULT_UNSUPPORTED;
}

void MpFactory::add(int32_t kind, const char16_t* id, MpCreateFunction create) {
    if (id == nullptr) return;
    registry_.emplace(Key{kind, std::u16string(id)}, create);  // emplace keeps an existing entry
}

int32_t MpFactory::createBare(const char16_t* id, int32_t kind, void** out) noexcept {
    if (out == nullptr) return gmpi::RESULT_FAIL;
    *out = nullptr;
    if (id == nullptr) return gmpi::RESULT_UNSUPPORTED;
    try {
        const auto entry = registry_.find(Key{kind, std::u16string(id)});
        if (entry == registry_.end() || entry->second == nullptr) return gmpi::RESULT_UNSUPPORTED;
        *out = entry->second();
        return gmpi::RESULT_OK;
    } catch (...) {
        return gmpi::RESULT_FAIL;
    }
}

int32_t MpFactory::createWithHost(const char16_t* id, int32_t kind, gmpi::IMpUnknown* host, void** out) noexcept {
    const int32_t created = createBare(id, kind, out);
    if (created != gmpi::RESULT_OK || *out == nullptr) return created;
    // A run-time type cast, not queryInterface, so no reference is added.
    auto* object = static_cast<gmpi::IMpUnknown*>(*out);
    if (auto* legacy = dynamic_cast<gmpi::IMpLegacyInitialization*>(object)) {
        try {
            legacy->attachHost(host);
        } catch (...) {
            return gmpi::RESULT_FAIL;  // the caller still owns the instance in *out
        }
    }
    return gmpi::RESULT_OK;
}

std::u16string MpFactory::buildText() { return u"MS Compiler V" + compilerNumber() + u" (Release)"; }

int32_t MpFactory::describeSdk(int32_t* version, int32_t capacity, char16_t* text) noexcept {
    if (version != nullptr) *version = sdkVersion;
    if (text == nullptr || capacity < 1) return gmpi::RESULT_OK;
    try {
        const std::u16string built = buildText();
        // Truncate to the caller's capacity, always leaving the text terminated.
        const size_t count = std::min(built.size(), static_cast<size_t>(capacity) - 1);
        built.copy(text, count);
        text[count] = u'\0';
    } catch (...) {
        text[0] = u'\0';
        return gmpi::RESULT_FAIL;
    }
    return gmpi::RESULT_OK;
}

bool registerModule(int32_t kind, const char16_t* id, MpCreateFunction create) {
    try {
        MpFactory::instance().add(kind, id, create);
    } catch (...) {
        // Out of memory while the library loads: the module is simply not offered.
    }
    return false;
}

}  // namespace gmpi_sdk
