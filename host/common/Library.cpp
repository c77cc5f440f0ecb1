/*
 * Reads a library's module description and loads the library to reach its IMpFactory2. A
 * description goes from descriptionPath to descriptionText, which is byte-limited, then to
 * parseJson with its size and depth limits, then to the schema check. Last, a walk builds
 * ModuleDescription and PinDescription values, each recording its field path. Library either opens
 * the file with the system loader and calls MP_GetFactory, or, when built with the bridge, hands a
 * Windows image to a bridge process. Every failure throws std::runtime_error naming the file and,
 * for descriptions, the field.
 */
#include "Library.h"

#include <algorithm>
#include <fstream>
#include <nlohmann/json.hpp>
#include <stdexcept>

#include "DescriptionSchema.h"
#include "IMpUnknown.h"
#include "InterfaceIds.h"
#include "JsonText.h"
#include "SharedLibrary.h"
#ifndef _WIN32
#include "RegularFile.h"
#endif
#ifdef KVX_WINDOWS_BRIDGE
#include "Bridge.h"
#include "PeFile.h"
#endif

namespace kvxhost {

namespace {

// On an unknown name, the message names the field given in at and lists every entry of
// pinDatatypeNames, separated by commas.
gmpi::PinDatatype datatypeNamed(const std::string& name, const std::string& file, const std::string& at) {
    gmpi::PinDatatype datatype = gmpi::DATATYPE_FLOAT;
    if (gmpi::pinDatatypeFromName(name, &datatype)) return datatype;
    std::string names;
    for (const auto& entry : gmpi::pinDatatypeNames) names += std::string(names.empty() ? "" : ", ") + entry.name;
    throw std::runtime_error(file + ": at " + at + ": datatype \"" + name + "\" (expected one of " + names + ")");
}

// A side without "pins" gives an empty list. Paths count from 0, so the third processor pin of the
// first module is "modules[0].processor.pins[2]". A missing or mistyped index, direction or
// datatype is rethrown with that path. The name and note default to empty.
std::vector<PinDescription> readPins(const nlohmann::json& side, const std::string& file, const std::string& where) {
    std::vector<PinDescription> pins;
    if (!side.contains("pins")) return pins;
    size_t n = 0;
    for (const auto& p : side.at("pins")) {
        const std::string at = where + ".pins[" + std::to_string(n++) + "]";
        PinDescription d;
        d.field = at;
        std::string datatype;
        try {
            d.index = p.at("index").get<int32_t>();
            d.name = p.value("name", "");
            d.note = p.value("note", "");
            // Any direction other than "out" counts as an input.
            d.output = p.at("direction").get<std::string>() == "out";
            datatype = p.at("datatype").get<std::string>();
        } catch (const nlohmann::json::exception& e) {
            throw std::runtime_error(file + ": at " + at + ": expected index, direction and datatype (" + e.what() +
                                     ")");
        }
        // Kept outside the try, so that an unknown datatype gets the message listing valid names
        // rather than the JSON library's text.
        d.datatype = datatypeNamed(datatype, file, at + ".datatype");
        // colour stays false when absent. When present, it must be a real boolean, not a number or
        // text.
        if (p.contains("colour")) {
            if (!p["colour"].is_boolean())
                throw std::runtime_error(file + ": at " + at + ".colour: expected true or false");
            d.colour = p["colour"].get<bool>();
        }
        pins.push_back(d);
    }
    return pins;
}

// A description names a library's few modules and their pins: a few kilobytes.
constexpr JsonLimits descriptionLimits{4 * 1024 * 1024, jsonMaxDepth, "module description"};

// The description's text. On POSIX systems a FIFO, a folder or a device named like a
// description is refused at once (reading a FIFO would wait for a writer).
std::string descriptionText(const std::string& file) {
#ifdef _WIN32
    std::ifstream in(file, std::ios::binary);
    if (!in) throw std::runtime_error(file + ": cannot open the module description");
    std::string text;
    char buffer[65536];
    // A final partial chunk fails the stream but still leaves gcount above 0, so the loop appends
    // it before stopping.
    while (in.read(buffer, sizeof buffer) || in.gcount() > 0) {
        text.append(buffer, static_cast<size_t>(in.gcount()));
        // Stopping here means an oversized file is never read whole. The text is already past the
        // limit, so parseJson refuses it with its size message.
        if (text.size() > descriptionLimits.maxBytes) break;  // refused by the parse below
    }
    return text;
#else
    const std::vector<uint8_t> bytes = readRegularFile(file, "module description", descriptionLimits.maxBytes);
    return std::string(bytes.begin(), bytes.end());
#endif
}

}  // namespace

// Only a dot after the last '/' starts an extension: "x/mod.kvx" becomes "x/mod.json", while
// "lib/a.b/mod" becomes "lib/a.b/mod.json".
std::string descriptionPath(const std::string& libraryPath) {
    const auto dot = libraryPath.rfind('.');
    const auto slash = libraryPath.rfind('/');
    const bool hasExtension = dot != std::string::npos && (slash == std::string::npos || dot > slash);
    return (hasExtension ? libraryPath.substr(0, dot) : libraryPath) + ".json";
}

nlohmann::json readDescriptionDocument(const std::string& libraryPath) {
    const std::string file = descriptionPath(libraryPath);
    return parseJson(descriptionText(file), file, descriptionLimits);
}

std::vector<ModuleDescription> readDescription(const std::string& libraryPath) {
    const std::string file = descriptionPath(libraryPath);
    const nlohmann::json doc = readDescriptionDocument(libraryPath);
    // One verdict for every command: what the schema refuses is no description.
    const std::vector<std::string> problems = checkDescriptionSchema(doc);
    if (!problems.empty()) {
        std::string text =
            file + ": the module description breaks its schema (share/kvx/module-description.schema.json):";
        for (const std::string& p : problems) text += "\n  " + p;
        throw std::runtime_error(text);
    }
    // Checked again so that the walk below never indexes something that is not an object.
    if (!doc.is_object() || !doc.contains("modules") || !doc["modules"].is_array())
        throw std::runtime_error(file + ": expected an object with a list of \"modules\"");
    std::vector<ModuleDescription> modules;
    size_t n = 0;
    for (const auto& m : doc["modules"]) {
        const std::string where = "modules[" + std::to_string(n++) + "]";
        ModuleDescription d;
        d.field = where;
        try {
            d.idUtf8 = m.at("id").get<std::string>();
            d.kinds = m.at("kinds").get<std::vector<int32_t>>();
        } catch (const nlohmann::json::exception& e) {
            throw std::runtime_error(file + ": at " + where + ": expected \"id\" and \"kinds\" (" + e.what() + ")");
        }
        d.id = gmpi_sdk::utf8ToUtf16(d.idUtf8);
        if (m.contains("processor")) d.processorPins = readPins(m["processor"], file, where + ".processor");
        if (m.contains("gui")) {
            d.guiPins = readPins(m["gui"], file, where + ".gui");
            // Absent bounds stay -1, and the open-input datatype defaults to bool.
            d.guiOpenInputsFrom = m["gui"].value("openInputsFrom", -1);
            d.guiOpenInputsTo = m["gui"].value("openInputsTo", -1);
            d.guiOpenInputsDatatype =
                datatypeNamed(m["gui"].value("openInputsDatatype", "bool"), file, where + ".gui.openInputsDatatype");
            d.guiKeepsTime = m["gui"].value("timers", false);
        }
        if (m.contains("notes")) {
            const nlohmann::json& notes = m["notes"];
            // A single text becomes a one-element list. An array must hold only texts; anything
            // else is refused.
            if (notes.is_string()) {
                d.notes.push_back(notes.get<std::string>());
            } else if (notes.is_array() &&
                       std::all_of(notes.begin(), notes.end(), [](const auto& note) { return note.is_string(); })) {
                d.notes = notes.get<std::vector<std::string>>();
            } else {
                throw std::runtime_error(file + ": at " + where + ".notes: expected a text or a list of texts");
            }
        }
        modules.push_back(std::move(d));
    }
    return modules;
}

Library::Library(const std::string& path) : path_(path) {
#ifdef KVX_WINDOWS_BRIDGE
    if (kvxbridge::isWindowsLibrary(path)) {
        bridge_.reset(new kvxbridge::Bridge(path));
        // adopt takes the reference that takeFactory hands over, without adding another.
        gmpi_sdk::RefPtr<gmpi::IMpUnknown> unknown = gmpi_sdk::RefPtr<gmpi::IMpUnknown>::adopt(bridge_->takeFactory());
        if (unknown) unknown->queryInterface(gmpi::MP_IID_FACTORY2, factory_.put());
        if (!factory_) {
            // The proxy factory is released while its bridge process still exists, and only then
            // is the bridge ended.
            unknown.reset();
            bridge_.reset();
            throw std::runtime_error(path + ": the factory does not offer IMpFactory2");
        }
        return;
    }
#endif
    std::string error;
    handle_ = shared_library::open(path, &error);
    if (handle_ == nullptr) throw std::runtime_error(path + ": cannot load: " + error);
    try {
        using GetFactory = int32_t (*)(void**);
        auto get = reinterpret_cast<GetFactory>(shared_library::find(handle_, "MP_GetFactory"));
        if (get == nullptr) throw std::runtime_error(path + ": does not export MP_GetFactory");
        gmpi_sdk::RefPtr<gmpi::IMpUnknown> unknown;
        // A result other than RESULT_OK, or a null pointer despite RESULT_OK, is a failure,
        // reported through resultName.
        const int32_t got = get(unknown.put());
        if (got != gmpi::RESULT_OK || !unknown) throw std::runtime_error(path + ": MP_GetFactory " + resultName(got));
        // The query's result is not inspected; a null factory_ afterwards is the failure test.
        unknown->queryInterface(gmpi::MP_IID_FACTORY2, factory_.put());
        if (!factory_) throw std::runtime_error(path + ": the factory does not offer IMpFactory2");
    } catch (...) {
        factory_.reset();
        shared_library::close(handle_);
        throw;
    }
}

Library::~Library() {
    // Releasing the factory runs the library's own code, so it must come before the library is
    // closed; the bridge ends last.
    factory_.reset();  // before the library's code goes
    if (handle_ != nullptr) shared_library::close(handle_);
    bridge_.reset();
}

// Defined here, where Bridge is a complete type when the bridge is built.
void Library::EndBridge::operator()(kvxbridge::Bridge* bridge) const {
#ifdef KVX_WINDOWS_BRIDGE
    delete bridge;
#else
    (void)bridge;  // never made where there is no bridge
#endif
}

void* Library::symbol(const char* name) const {
    // A bridged library has no handle, so any symbol lookup gives null.
    return handle_ != nullptr ? shared_library::find(handle_, name) : nullptr;
}

}  // namespace kvxhost
