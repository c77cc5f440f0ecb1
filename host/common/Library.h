// A plug-in library loaded with the system's loader, with its factory and its module description.
#pragma once

#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "IMpFactory.h"
#include "PinDatatype.h"
#include "RefPtr.h"
#include "Text.h"

namespace kvxbridge {
class Bridge;
}

namespace kvxhost {

struct PinDescription {
    int32_t index = 0;
    std::string name;
    bool output = false;
    gmpi::PinDatatype datatype = gmpi::DATATYPE_FLOAT;
    std::string note;  // what a user needs to know: units, the default, rules ("note")
    // A text pin that takes a colour as six or eight hexadecimal digits ("colour": true).
    bool colour = false;
    std::string field;  // where the description gives it, e.g. "modules[0].processor.pins[2]"
};

struct ModuleDescription {
    std::u16string id;
    std::string idUtf8;
    std::vector<int32_t> kinds;
    std::vector<PinDescription> processorPins;
    std::vector<PinDescription> guiPins;
    int32_t guiOpenInputsFrom = -1;  // GUIs that take any pin index from here on, else -1
    int32_t guiOpenInputsTo = -1;    // the last such index (inclusive), -1 when unbounded
    gmpi::PinDatatype guiOpenInputsDatatype = gmpi::DATATYPE_BOOL;
    // The GUI keeps wall-clock time (worker threads that wait): a run gives the results of
    // a live host only when paced in real time ("gui": {"timers": true}).
    bool guiKeepsTime = false;
    std::vector<std::string> notes;  // what the module does, for users ("notes": text or list)
    std::string field;               // where the description gives it, e.g. "modules[1]"
};

// Reads <library>.json beside the .kvx. Throws std::runtime_error naming the file and place:
// for a description its schema refuses (every command reads descriptions here, so all of
// them refuse the same ones), and for a datatype that is not one of pinDatatypeNames. On POSIX systems
// a FIFO, a folder or a device in the description's place is refused without reading it.
std::vector<ModuleDescription> readDescription(const std::string& libraryPath);
// The description as a JSON document, as readDescription reads it (the same refusals).
nlohmann::json readDescriptionDocument(const std::string& libraryPath);
// The description's path: the library's, ending in .json in place of its extension.
std::string descriptionPath(const std::string& libraryPath);

// A library file that is a Windows DLL (a PE32+ image, whatever its name) is loaded on
// Linux through a bridge process under wine (host/bridge): its factory and every object
// from it are proxies presenting the same interfaces, so callers need not know.
class Library {
public:
    // Throws std::runtime_error with a message that names the file and what failed.
    explicit Library(const std::string& path);
    ~Library();
    Library(const Library&) = delete;
    Library& operator=(const Library&) = delete;

    gmpi::IMpFactory2* factory() const { return factory_.get(); }
    const std::string& path() const { return path_; }
    // An exported symbol of the library, or null (always for a library behind a bridge).
    void* symbol(const char* name) const;
    // The loader's handle (for platform code that inspects the loaded image); null for a
    // library behind a bridge.
    void* handle() const { return handle_; }
    // Whether the library runs in a bridge process (a Windows library on Linux).
    bool bridged() const { return bridge_ != nullptr; }

private:
    std::string path_;
    void* handle_ = nullptr;
    struct EndBridge {
        void operator()(kvxbridge::Bridge* bridge) const;
    };
    std::unique_ptr<kvxbridge::Bridge, EndBridge> bridge_;
    gmpi_sdk::RefPtr<gmpi::IMpFactory2> factory_;
};

}  // namespace kvxhost
