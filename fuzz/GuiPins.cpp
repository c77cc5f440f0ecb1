// Fuzzes sequences of receivePinValue and pinUpdated into the invisible GUIs of the six
// GUI libraries, loaded once from KVX_DIR. The first byte picks the library; the rest is
// a list of operations. Pin indexes come mostly from the modules' ranges, sometimes from
// the extremes (negative, past Lumbrel's input limit, 2^31 - 1); value sizes are any
// from 0 to 64 bytes, and each value is handed over in a buffer of exactly its size.
//
// Fennick and Virrel run one worker thread per instance that their destructor joins, so
// each input costs at most one thread whatever presses it makes.
#include <dlfcn.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "FuzzGuiHost.h"
#include "IMpFactory.h"
#include "IMpUserInterface.h"
#include "InterfaceIds.h"
#include "RefPtr.h"

namespace {

struct Target {
    const char* library;
    const char16_t* id;
    gmpi::IMpFactory2* factory;
};

Target targets[] = {
    {"GUI_Hushkin8", u"HUSHKIN8", nullptr}, {"DSP_Hushkin8", u"mxHushkin4", nullptr}, {"Virrel", u"Virrel", nullptr},
    {"Brannock", u"Brannock", nullptr},     {"Lumbrel", u"Lumbrel", nullptr},         {"Fennick", u"Fennick", nullptr},
};

gmpi::IMpFactory2* load(const char* name) {
    const std::string path = std::string(KVX_DIR) + "/" + name + ".kvx";
    void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) std::abort();
    using GetFactory = int32_t (*)(void**);
    auto get = reinterpret_cast<GetFactory>(dlsym(handle, "MP_GetFactory"));
    void* unknown = nullptr;
    if (get == nullptr || get(&unknown) != gmpi::RESULT_OK) std::abort();
    void* factory = nullptr;
    static_cast<gmpi::IMpUnknown*>(unknown)->queryInterface(gmpi::MP_IID_FACTORY2, &factory);
    if (factory == nullptr) std::abort();
    return static_cast<gmpi::IMpFactory2*>(factory);
}

class Input {
public:
    Input(const uint8_t* data, size_t size) : data_(data), size_(size) {}
    bool empty() const { return at_ >= size_; }
    uint8_t byte() { return at_ < size_ ? data_[at_++] : 0; }
    int32_t pin() {
        const uint8_t b = byte();
        switch (b) {
            case 250: return -1;
            case 251: return -2147483647 - 1;
            case 252: return 2147483647;
            case 253: return 4095;
            case 254: return 4096;
            case 255: return static_cast<int32_t>(0x10000u * byte());
            default: return b % 48;
        }
    }
    std::vector<uint8_t> value() {
        const size_t n = byte() % 65;
        std::vector<uint8_t> bytes(n);
        for (auto& b : bytes) b = byte();
        return bytes;
    }

private:
    const uint8_t* data_;
    size_t size_;
    size_t at_ = 0;
};

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    for (Target& t : targets) t.factory = load(t.library);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    Input in(data, size);
    const Target& target = targets[in.byte() % (sizeof targets / sizeof targets[0])];

    FuzzGuiHost host;
    gmpi_sdk::RefPtr<gmpi::IMpUnknown> object;
    if (target.factory->createBare(target.id, gmpi::MP_KIND_GUI, object.put()) != gmpi::RESULT_OK || !object)
        std::abort();
    gmpi_sdk::RefPtr<gmpi::IMpUserInterface2B> gui;
    object->queryInterface(gmpi::MP_IID_USER_INTERFACE2B, gui.put());
    object.reset();
    if (!gui || gui->attachHost(host.unknown()) != gmpi::RESULT_OK) std::abort();

    while (!in.empty()) {
        const uint8_t op = in.byte();
        const int32_t pin = in.pin();
        const int32_t voice = static_cast<int8_t>(in.byte());
        switch (op % 3) {
            case 0: {
                const std::vector<uint8_t> value = in.value();
                gui->receivePinValue(pin, voice, static_cast<int32_t>(value.size()),
                                     value.empty() ? nullptr : value.data());
                break;
            }
            case 1: gui->pinUpdated(pin, voice); break;
            default: {
                const std::vector<uint8_t> value = in.value();
                gui->receivePinValue(pin, voice, static_cast<int32_t>(value.size()),
                                     value.empty() ? nullptr : value.data());
                gui->pinUpdated(pin, voice);
                break;
            }
        }
    }
    if (gui.detach()->release() != 0) std::abort();
    if (host.leakedRefs() != 0) std::abort();  // every host reference the GUI took is given back
    return 0;
}
