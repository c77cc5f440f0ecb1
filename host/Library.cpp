/*
 * Loads a module library with dlopen, takes its IMpFactory2, reads the JSON module description
 * that sits next to it, and converts text between UTF-8 and UTF-16. readDescription finds the
 * .json by swapping the library's extension. It reads each module's id, kinds and the pins of each
 * side, and turns each JSON error into a runtime_error that names the file and the element's path.
 * Library holds the handle and one factory reference from construction until destruction, and
 * closes the handle on each failed step of loading.
 */
#include "Library.h"

#include <dlfcn.h>

#include <fstream>
#include <nlohmann/json.hpp>
#include <stdexcept>

#include "IMpUnknown.h"
#include "InterfaceIds.h"

namespace kvxhost {

// A high surrogate followed by a low one becomes one code point, and a lone surrogate is written
// as a 3-byte sequence on its own. For example, D83D DE00 gives 0x1F600, written as F0 9F 98 80.
std::string toUtf8(const std::u16string& text) {
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        uint32_t c = text[i];
        if (c >= 0xD800 && c < 0xDC00 && i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] < 0xE000)
            c = 0x10000 + ((c - 0xD800) << 10) + (text[++i] - 0xDC00);
        if (c < 0x80) {
            out += static_cast<char>(c);
        } else if (c < 0x800) {
            out += static_cast<char>(0xC0 | (c >> 6));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            out += static_cast<char>(0xE0 | (c >> 12));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | (c >> 18));
            out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    return out;
}

// Chooses the sequence length from the lead byte and takes the low six bits of each following
// byte. A lead byte without enough bytes after it, or a byte that cannot lead, gives U+FFFD and
// moves on by one byte.
std::u16string toUtf16(const std::string& text) {
    std::u16string out;
    for (size_t i = 0; i < text.size();) {
        const auto b = static_cast<unsigned char>(text[i]);
        uint32_t c = 0xFFFD;
        size_t n = 1;
        if (b < 0x80) {
            c = b;
        } else if ((b >> 5) == 6 && i + 1 < text.size()) {
            c = ((b & 0x1Fu) << 6) | (text[i + 1] & 0x3Fu);
            n = 2;
        } else if ((b >> 4) == 14 && i + 2 < text.size()) {
            c = ((b & 0x0Fu) << 12) | ((text[i + 1] & 0x3Fu) << 6) | (text[i + 2] & 0x3Fu);
            n = 3;
        } else if ((b >> 3) == 30 && i + 3 < text.size()) {
            c = ((b & 0x07u) << 18) | ((text[i + 1] & 0x3Fu) << 12) | ((text[i + 2] & 0x3Fu) << 6) | (text[i + 3] & 0x3Fu);
            n = 4;
        }
        i += n;
        // Code points from 0x10000 up become a surrogate pair: 0x1F600 - 0x10000 = 0xF600, which
        // gives D83D DE00.
        if (c >= 0x10000) {
            c -= 0x10000;
            out += static_cast<char16_t>(0xD800 + (c >> 10));
            out += static_cast<char16_t>(0xDC00 + (c & 0x3FF));
        } else {
            out += static_cast<char16_t>(c);
        }
    }
    return out;
}

// Only for error messages; any other code gets the generic text.
const char* resultName(int32_t result) {
    switch (result) {
        case gmpi::RESULT_OK: return "ok";
        case gmpi::RESULT_FAIL: return "failed (RESULT_FAIL)";
        case gmpi::RESULT_UNSUPPORTED: return "unsupported (RESULT_UNSUPPORTED)";
        default: return "unexpected result code";
    }
}

namespace {

// Only a dot after the last slash counts as an extension: /lib/a.kvx gives /lib/a.json, while
// /x.d/a gives /x.d/a.json.
std::string descriptionPath(const std::string& libraryPath) {
    const auto dot = libraryPath.rfind('.');
    const auto slash = libraryPath.rfind('/');
    const bool hasExtension = dot != std::string::npos && (slash == std::string::npos || dot > slash);
    return (hasExtension ? libraryPath.substr(0, dot) : libraryPath) + ".json";
}

// A side without "pins" gives an empty list. A pin missing index, direction or datatype, or with
// one of the wrong type, throws with its path, such as modules[0].gui.pins[2]. Any direction other
// than "out" counts as input, and the name defaults to empty.
std::vector<PinDescription> readPins(const nlohmann::json& side, const std::string& file, const std::string& where) {
    std::vector<PinDescription> pins;
    if (!side.contains("pins")) return pins;
    size_t n = 0;
    for (const auto& p : side.at("pins")) {
        const std::string at = where + ".pins[" + std::to_string(n++) + "]";
        try {
            PinDescription d;
            d.index = p.at("index").get<int32_t>();
            d.name = p.value("name", "");
            d.output = p.at("direction").get<std::string>() == "out";
            d.datatype = p.at("datatype").get<std::string>();
            pins.push_back(d);
        } catch (const nlohmann::json::exception& e) {
            throw std::runtime_error(file + ": at " + at + ": expected index, direction and datatype (" + e.what() + ")");
        }
    }
    return pins;
}

}  // namespace

std::vector<ModuleDescription> readDescription(const std::string& libraryPath) {
    const std::string file = descriptionPath(libraryPath);
    std::ifstream in(file);
    if (!in) throw std::runtime_error(file + ": cannot open the module description");
    nlohmann::json doc;
    try {
        doc = nlohmann::json::parse(in);
    } catch (const nlohmann::json::parse_error& e) {
        throw std::runtime_error(file + ": " + e.what());
    }
    std::vector<ModuleDescription> modules;
    size_t n = 0;
    // A document without "modules" gives an empty list.
    for (const auto& m : doc.value("modules", nlohmann::json::array())) {
        const std::string where = "modules[" + std::to_string(n++) + "]";
        ModuleDescription d;
        try {
            d.idUtf8 = m.at("id").get<std::string>();
            d.kinds = m.at("kinds").get<std::vector<int32_t>>();
        } catch (const nlohmann::json::exception& e) {
            throw std::runtime_error(file + ": at " + where + ": expected \"id\" and \"kinds\" (" + e.what() + ")");
        }
        d.id = toUtf16(d.idUtf8);
        if (m.contains("processor")) d.processorPins = readPins(m["processor"], file, where + ".processor");
        if (m.contains("gui")) {
            d.guiPins = readPins(m["gui"], file, where + ".gui");
            // Defaults to -1 when the key is absent.
            d.guiOpenInputsFrom = m["gui"].value("openInputsFrom", -1);
        }
        modules.push_back(std::move(d));
    }
    return modules;
}

// Each failure after dlopen closes the handle before throwing, because a constructor that throws
// never reaches the destructor.
Library::Library(const std::string& path) : path_(path) {
    handle_ = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle_ == nullptr) throw std::runtime_error(path + ": cannot load: " + dlerror());
    using GetFactory = int32_t (*)(void**);
    auto get = reinterpret_cast<GetFactory>(dlsym(handle_, "MP_GetFactory"));
    if (get == nullptr) {
        dlclose(handle_);
        throw std::runtime_error(path + ": does not export MP_GetFactory");
    }
    void* unknown = nullptr;
    const int32_t got = get(&unknown);
    if (got != gmpi::RESULT_OK || unknown == nullptr) {
        dlclose(handle_);
        throw std::runtime_error(path + ": MP_GetFactory " + resultName(got));
    }
    void* factory = nullptr;
    static_cast<gmpi::IMpUnknown*>(unknown)->queryInterface(gmpi::MP_IID_FACTORY2, &factory);
    // The unknown is dropped once queried; the reference from queryInterface is the one factory_
    // keeps.
    static_cast<gmpi::IMpUnknown*>(unknown)->release();
    if (factory == nullptr) {
        dlclose(handle_);
        throw std::runtime_error(path + ": the factory does not offer IMpFactory2");
    }
    factory_ = static_cast<gmpi::IMpFactory2*>(factory);
}

// Releases the factory before closing the handle, because the factory's code lives in the library.
Library::~Library() {
    if (factory_ != nullptr) factory_->release();
    if (handle_ != nullptr) dlclose(handle_);
}

}  // namespace kvxhost
