// The reader of a patch file, in parts: the file's settings, modules, pins, connections and
// outputs (Patch.cpp); what feeds the inputs (SignalJson.cpp); the timeline (TimelineJson.cpp,
// beside its writer); the parameters (ParameterJson.cpp). One reader per file read; every
// method that can fail names the key path it was reading. Only loadPatch uses it.
#pragma once

#include <array>
#include <cmath>
#include <cstdint>
#include <map>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <vector>

#include "Patch.h"

namespace kvxhost::engine {

class PatchReader {
public:
    // Ordered, so that instances and inputs keep the order the file gives them.
    using json = nlohmann::ordered_json;

    PatchReader(const std::string& path, const PatchOptions& options);
    Patch read();

private:
    // Shared by every part of the reader (Patch.cpp): failures name the key path; values by kind.
    [[noreturn]] void fail(const std::string& where, const std::string& what) const;
    static std::string key(const std::string& parent, const std::string& name);
    static std::string item(const std::string& parent, size_t i) { return parent + "[" + std::to_string(i) + "]"; }
    json parseFile();
    double number(const json& v, const std::string& where, const char* expected) const;
    int64_t integer(const json& v, const std::string& where, const char* expected) const;
    std::string string(const json& v, const std::string& where, const char* expected) const;
    int64_t seconds(double s) const { return static_cast<int64_t>(std::llround(s * patch_.sampleRate)); }
    int64_t time(const json& v, const std::string& where) const;

    // The patch's settings, panel, modules, pins, connections and outputs (Patch.cpp).
    void readSettings(const json& doc);
    std::string libraryFile(const std::string& path, const std::string& where) const;
    std::string findLibrary(const std::string& name, const std::string& where) const;
    void readPanel(const json& v, const std::string& where);
    gmpi::Rect panelRect(const json& v, const std::string& where) const;
    static std::string unitsText(double v);
    gmpi::Point panelPoint(const json& v, const std::string& where) const;
    void readModules(const json& modules, const std::string& where);
    Endpoint endpoint(const std::string& text, const std::string& where) const;
    static bool isIndex(const std::string& s);
    static std::string pinNames(const std::vector<PinDescription>& pins);
    void readConnections(const json& list, const std::string& where);
    bool isConnectedInput(const Endpoint& e) const;
    void checkOutputName(const std::string& file, const std::string& where) const;
    void readOutputs(const json& outputs, const std::string& where);
    static bool samePin(const Endpoint& a, const Endpoint& b);

    // What feeds the inputs: values, MIDI bytes and audio signals (SignalJson.cpp).
    std::vector<uint8_t> valueBytes(const json& v, gmpi::PinDatatype type, const std::string& where) const;
    std::vector<uint8_t> midiBytes(const json& v, const std::string& where) const;
    Signal signal(const json& v, const std::string& where) const;
    void readInputs(const json& inputs, const std::string& where);
    void warnOfHashedColour(const Endpoint& pin, const json& value, const std::string& where);

    // The timeline: pin values and the steps on the panel (TimelineJson.cpp, beside the writer).
    void readTimeline(const json& list, const std::string& where);
    static constexpr std::array<const char*, 6> stepKeys{"pointer", "wheel",       "hover",
                                                         "menu",    "contextMenu", "snapshot"};
    int64_t timelineSample(const json& e, const std::string& at) const;
    int32_t menuItem(const json& v, const std::string& where) const;
    void readGuiStep(const json& e, const std::string& at, size_t order);

    // Parameters and the pins linked to them (ParameterJson.cpp).
    std::vector<std::string> parameterNames() const;
    void readParameters(const json& list, const std::string& where);
    static json zeroOf(gmpi::PinDatatype type);
    void applyParameterValues();
    static std::string valueExample(gmpi::PinDatatype type);
    static std::string jsonNumber(double value);
    void linkParameter(const Connection& connection);

    // Helpers of every part.
    static std::string joinNames(const std::vector<std::string>& names);
    static std::string under(const std::string& folder, const std::string& path);
    static bool fileExists(const std::string& path);

    const PatchOptions& options_;
    Patch patch_;
    std::vector<std::string> searchFolders_;
    std::map<std::string, int32_t> instanceIndex_;
    std::map<std::string, int32_t> parameterIndex_;
    std::set<std::string> outputFiles_;  // every output named so far, snapshots included
};

}  // namespace kvxhost::engine
