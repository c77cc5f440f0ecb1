#include "Patch.h"

#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cmath>
#include <cstring>
#include <limits>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>

#include "AudioFile.h"
#include "JsonText.h"
#include "RegularFile.h"
#include "ResampledChannel.h"
#include "Text.h"

namespace kvxhost::engine {

// Ordered, so that instances and inputs keep the order the file gives them.
using json = nlohmann::ordered_json;

namespace {

std::string joinNames(const std::vector<std::string>& names) {
    std::string out;
    for (const auto& n : names) out += (out.empty() ? "" : ", ") + n;
    return out.empty() ? "none" : out;
}

std::string folderOf(const std::string& path) {
    const auto slash = path.rfind('/');
    return slash == std::string::npos ? "." : (slash == 0 ? "/" : path.substr(0, slash));
}

std::string under(const std::string& folder, const std::string& path) {
    if (path.empty() || path[0] == '/') return path;
    return folder + "/" + path;
}

// Room for a timeline of a million steps, far below what would exhaust memory once parsed.
constexpr JsonLimits patchLimits{64 * 1024 * 1024, jsonMaxDepth, "patch"};

// Without opening it: opening a FIFO would wait for a writer.
bool fileExists(const std::string& path) {
    struct stat status {};
    return ::stat(path.c_str(), &status) == 0;
}

// Reads one patch file; every method that can fail names the key path it was reading.
class PatchReader {
public:
    PatchReader(const std::string& path, const PatchOptions& options) : options_(options) {
        patch_.file = path;
        patch_.folder = folderOf(path);
    }

    Patch read() {
        const json doc = parseFile();
        if (!doc.is_object()) fail("", "expected an object with \"modules\" at the top of the patch");
        static const std::set<std::string> known{"sampleRate", "blockSize",   "duration", "durationSamples",
                                                 "realtime",   "libraryPath", "modules",  "connections",
                                                 "inputs",     "timeline",    "outputs",  "description",
                                                 "panel",      "parameters",  "recordedFrom"};
        for (const auto& [key, value] : doc.items()) {
            (void)value;
            if (known.count(key) == 0)
                fail(key,
                     "unknown key; expected one of sampleRate, blockSize, duration, durationSamples, realtime, "
                     "libraryPath, modules, parameters, connections, inputs, timeline, outputs, description, panel, "
                     "recordedFrom");
        }
        readSettings(doc);
        if (doc.contains("panel")) readPanel(doc.at("panel"), "panel");
        if (!doc.contains("modules")) fail("modules", "missing: name the module instances to create");
        readModules(doc.at("modules"), "modules");
        if (doc.contains("parameters")) readParameters(doc.at("parameters"), "parameters");
        applyParameterValues();
        if (doc.contains("connections")) readConnections(doc.at("connections"), "connections");
        if (doc.contains("inputs")) readInputs(doc.at("inputs"), "inputs");
        if (doc.contains("timeline")) readTimeline(doc.at("timeline"), "timeline");
        if (doc.contains("outputs")) readOutputs(doc.at("outputs"), "outputs");
        return std::move(patch_);
    }

private:
    [[noreturn]] void fail(const std::string& where, const std::string& what) const {
        throw PatchError(patch_.file + ": " + (where.empty() ? "" : where + ": ") + what);
    }

    static std::string key(const std::string& parent, const std::string& name) {
        const bool plain = !name.empty() && std::all_of(name.begin(), name.end(), [](char c) {
            return std::isalnum(static_cast<unsigned char>(c)) || c == '_';
        });
        if (plain) return parent.empty() ? name : parent + "." + name;
        return parent + "[\"" + name + "\"]";
    }
    static std::string item(const std::string& parent, size_t i) { return parent + "[" + std::to_string(i) + "]"; }

    json parseFile() {
        try {
            // A FIFO, a folder or a device is refused at once: reading a FIFO would wait.
            const std::vector<uint8_t> bytes = readRegularFile(patch_.file, "patch file", patchLimits.maxBytes);
            return parseOrderedJson(std::string(bytes.begin(), bytes.end()), patch_.file, patchLimits);
        } catch (const std::runtime_error& e) {
            throw PatchInputError(e.what());
        }
    }

    double number(const json& v, const std::string& where, const char* expected) const {
        if (!v.is_number()) fail(where, std::string("expected ") + expected);
        return v.get<double>();
    }

    int64_t integer(const json& v, const std::string& where, const char* expected) const {
        if (!v.is_number_integer()) fail(where, std::string("expected ") + expected);
        return v.get<int64_t>();
    }

    std::string string(const json& v, const std::string& where, const char* expected) const {
        if (!v.is_string()) fail(where, std::string("expected ") + expected);
        return v.get<std::string>();
    }

    int64_t seconds(double s) const { return static_cast<int64_t>(std::llround(s * patch_.sampleRate)); }

    // A time: seconds as a number, or {"samples": n}.
    int64_t time(const json& v, const std::string& where) const {
        if (v.is_object() && v.contains("samples")) {
            const int64_t n = integer(v.at("samples"), key(where, "samples"), "a whole number of samples");
            if (n < 0) fail(where, "expected a time at or after 0");
            return n;
        }
        const double s = number(v, where, "a time in seconds, or {\"samples\": n}");
        if (!(s >= 0) || !std::isfinite(s)) fail(where, "expected a time at or after 0 seconds");
        return seconds(s);
    }

    void readSettings(const json& doc) {
        if (doc.contains("sampleRate")) {
            patch_.sampleRate = number(doc["sampleRate"], "sampleRate", "a sample rate in Hz");
            if (!(patch_.sampleRate >= 1000 && patch_.sampleRate <= 768000))
                fail("sampleRate", "expected a sample rate from 1000 to 768000 Hz");
        }
        if (doc.contains("blockSize")) {
            const int64_t b = integer(doc["blockSize"], "blockSize", "a block size in samples");
            if (b < 1 || b > 65536) fail("blockSize", "expected a block size from 1 to 65536 samples");
            patch_.blockSize = static_cast<int32_t>(b);
        }
        // The command line's settings replace the patch's, which must still be sound.
        if (options_.sampleRate) patch_.sampleRate = *options_.sampleRate;
        if (options_.blockSize) patch_.blockSize = static_cast<int32_t>(*options_.blockSize);
        if (doc.contains("duration") && doc.contains("durationSamples"))
            fail("durationSamples", "give the length once: duration (seconds) or durationSamples");
        if (options_.durationSeconds) {
            patch_.durationSamples = std::max<int64_t>(1, seconds(*options_.durationSeconds));
        } else if (doc.contains("duration")) {
            const double s = number(doc["duration"], "duration", "the length of the run in seconds");
            if (!(s > 0) || s > 24 * 3600) fail("duration", "expected a length above 0 and at most a day");
            patch_.durationSamples = seconds(s);
        } else if (doc.contains("durationSamples")) {
            patch_.durationSamples = integer(doc["durationSamples"], "durationSamples", "a whole number of samples");
            if (patch_.durationSamples < 1) fail("durationSamples", "expected at least 1 sample");
        } else {
            fail("duration", "missing: give the length of the run in seconds (or durationSamples)");
        }
        if (doc.contains("realtime")) {
            if (!doc["realtime"].is_boolean()) fail("realtime", "expected true or false");
            patch_.realtime = doc["realtime"].get<bool>();
        }
        // The command line's folders first: "replay against my fix" must load the fix,
        // whatever folder a recording names.
        for (const auto& f : options_.libraryFolders) searchFolders_.push_back(f);
        if (doc.contains("recordedFrom") && !doc["recordedFrom"].is_string())
            fail("recordedFrom", "expected the path of the patch a live session recorded");
        if (doc.contains("libraryPath")) {
            const json& lp = doc["libraryPath"];
            if (lp.is_string()) {
                searchFolders_.push_back(under(patch_.folder, lp.get<std::string>()));
            } else if (lp.is_array()) {
                for (size_t i = 0; i < lp.size(); ++i)
                    searchFolders_.push_back(
                        under(patch_.folder, string(lp[i], item("libraryPath", i), "a folder holding .kvx files")));
            } else {
                fail("libraryPath", "expected a folder, or a list of folders, holding .kvx files");
            }
        }
        searchFolders_.push_back(patch_.folder);
        for (const auto& f : options_.fallbackFolders) searchFolders_.push_back(f);
    }

    // A library found is a file: the system's loader would wait on a FIFO.
    std::string libraryFile(const std::string& path, const std::string& where) const {
        try {
            refuseIfNotRegular(path, "library");
        } catch (const std::exception& e) {
            fail(where, e.what());
        }
        return path;
    }

    std::string findLibrary(const std::string& name, const std::string& where) const {
        const bool isPath =
            name.find('/') != std::string::npos || (name.size() > 4 && name.compare(name.size() - 4, 4, ".kvx") == 0);
        if (isPath) {
            const std::string path = under(patch_.folder, name);
            if (!fileExists(path)) fail(where, "no library at " + path);
            return libraryFile(path, where);
        }
        for (const auto& folder : searchFolders_) {
            const std::string path = folder + "/" + name + ".kvx";
            if (fileExists(path)) return libraryFile(path, where);
        }
        fail(where, "unknown library \"" + name + "\" (looked for " + name + ".kvx in " + joinNames(searchFolders_) +
                        "); expected a library name such as Tickwen, or a path to a .kvx file");
    }

    void readPanel(const json& v, const std::string& where) {
        if (!v.is_object() || !v.contains("size"))
            fail(where, "expected {\"size\": [width, height]} with optional background, scale and skins");
        PanelSettings panel;
        for (const auto& [k, value] : v.items()) {
            const std::string at = key(where, k);
            if (k == "size") {
                if (!value.is_array() || value.size() != 2) fail(at, "expected [width, height] in panel units");
                panel.width = static_cast<float>(number(value[0], item(at, 0), "a width"));
                panel.height = static_cast<float>(number(value[1], item(at, 1), "a height"));
                // A PNG side of at most 16384 pixels at 2x.
                for (float side : {panel.width, panel.height})
                    if (!(side >= 1 && side <= 8192)) fail(at, "expected a width and a height from 1 to 8192 units");
            } else if (k == "background") {
                const std::string text = string(value, at, "a colour as \"#rrggbb\" or \"#rrggbbaa\"");
                const bool hex = (text.size() == 7 || text.size() == 9) && text[0] == '#' &&
                                 std::all_of(text.begin() + 1, text.end(),
                                             [](char c) { return std::isxdigit(static_cast<unsigned char>(c)); });
                if (!hex) fail(at, "expected a colour as \"#rrggbb\" or \"#rrggbbaa\" (sRGB)");
                panel.background[3] = 0xff;
                for (size_t i = 0; i * 2 + 1 < text.size(); ++i)
                    panel.background[i] = static_cast<uint8_t>(std::stoul(text.substr(1 + i * 2, 2), nullptr, 16));
            } else if (k == "scale") {
                const int64_t scale = integer(value, at, "1 or 2");
                if (scale != 1 && scale != 2) fail(at, "expected 1 or 2 (pixels per panel unit)");
                panel.scale = static_cast<int32_t>(scale);
            } else if (k == "skins") {
                std::vector<std::pair<json, std::string>> list;
                if (value.is_array()) {
                    for (size_t i = 0; i < value.size(); ++i) list.emplace_back(value[i], item(at, i));
                } else {
                    list.emplace_back(value, at);
                }
                for (const auto& [folder, fat] : list) {
                    const std::string path = under(patch_.folder, string(folder, fat, "a folder of skin files"));
                    struct stat status {};
                    if (::stat(path.c_str(), &status) != 0 || !S_ISDIR(status.st_mode))
                        fail(fat, "no folder at " + path);
                    panel.skins.push_back(path);
                }
            } else if (k != "comment") {
                fail(at, "unknown key; expected size, background, scale or skins");
            }
        }
        patch_.panel = panel;
    }

    // [x, y, width, height] inside the panel.
    gmpi::Rect panelRect(const json& v, const std::string& where) const {
        if (!patch_.panel) fail(where, "the patch has no \"panel\" to place the GUI on");
        if (!v.is_array() || v.size() != 4) fail(where, "expected [x, y, width, height] in panel units");
        double r[4];
        for (size_t i = 0; i < 4; ++i) r[i] = number(v[i], item(where, i), "a number of panel units");
        if (!(r[2] > 0 && r[3] > 0)) fail(where, "expected a width and a height above 0");
        const PanelSettings& panel = *patch_.panel;
        if (!(r[0] >= 0 && r[1] >= 0 && r[0] + r[2] <= panel.width && r[1] + r[3] <= panel.height))
            fail(where,
                 "lies outside the panel (0, 0, " + unitsText(panel.width) + ", " + unitsText(panel.height) + ")");
        return {static_cast<float>(r[0]), static_cast<float>(r[1]), static_cast<float>(r[0] + r[2]),
                static_cast<float>(r[1] + r[3])};
    }

    static std::string unitsText(double v) {
        std::ostringstream text;
        text << v;
        return text.str();
    }

    // A point on the panel, [x, y].
    gmpi::Point panelPoint(const json& v, const std::string& where) const {
        if (!v.is_array() || v.size() != 2) fail(where, "expected a point [x, y] in panel units");
        const double x = number(v[0], item(where, 0), "a number of panel units");
        const double y = number(v[1], item(where, 1), "a number of panel units");
        const PanelSettings& panel = *patch_.panel;
        if (!(x >= 0 && y >= 0 && x <= panel.width && y <= panel.height))
            fail(where, "expected a point on the panel (0 to " + unitsText(panel.width) + ", 0 to " +
                            unitsText(panel.height) + ")");
        return {static_cast<float>(x), static_cast<float>(y)};
    }

    void readModules(const json& modules, const std::string& where) {
        if (!modules.is_object() || modules.empty())
            fail(where, "expected an object naming each module instance, e.g. {\"osc\": {\"library\": \"Tickwen\"}}");
        for (const auto& [name, entry] : modules.items()) {
            const std::string at = key(where, name);
            if (name.empty() || name.find('.') != std::string::npos)
                fail(at, "an instance name must be non-empty and must not contain '.'");
            if (!entry.is_object() || !entry.contains("library"))
                fail(at, "expected {\"library\": NAME} with optional \"id\" and \"kinds\"");
            for (const auto& [k, v] : entry.items()) {
                (void)v;
                if (k != "library" && k != "id" && k != "kinds" && k != "rect")
                    fail(key(at, k), "unknown key; expected library, id, kinds or rect");
            }
            Instance instance;
            instance.name = name;
            instance.where = at;
            instance.libraryPath =
                findLibrary(string(entry["library"], key(at, "library"), "a library name"), key(at, "library"));
            auto found = patch_.descriptions.find(instance.libraryPath);
            if (found == patch_.descriptions.end()) {
                try {
                    found =
                        patch_.descriptions.emplace(instance.libraryPath, readDescription(instance.libraryPath)).first;
                } catch (const std::exception& e) {
                    fail(key(at, "library"), e.what());
                }
            }
            const auto& described = found->second;
            std::vector<std::string> ids;
            for (const auto& m : described) ids.push_back("\"" + m.idUtf8 + "\"");
            if (entry.contains("id")) {
                const std::string id = string(entry["id"], key(at, "id"), "a module ID");
                for (const auto& m : described)
                    if (m.idUtf8 == id) instance.module = &m;
                if (instance.module == nullptr)
                    fail(key(at, "id"), "unknown module ID \"" + id + "\" in " + instance.libraryPath +
                                            "; expected one of " + joinNames(ids));
            } else {
                if (described.size() != 1)
                    fail(at, "the library describes " + std::to_string(described.size()) +
                                 " modules; name one with \"id\" (" + joinNames(ids) + ")");
                instance.module = &described.front();
            }
            std::vector<int32_t> kinds = instance.module->kinds;
            if (entry.contains("kinds")) {
                const json& k = entry["kinds"];
                if (!k.is_array() || k.empty()) fail(key(at, "kinds"), "expected a list of kinds, e.g. [0, 2]");
                kinds.clear();
                std::vector<std::string> described_kinds;
                for (int32_t d : instance.module->kinds) described_kinds.push_back(std::to_string(d));
                for (size_t i = 0; i < k.size(); ++i) {
                    const auto kind = integer(k[i], item(key(at, "kinds"), i), "a kind: 0 processor, 1 or 2 GUI");
                    if (std::find(instance.module->kinds.begin(), instance.module->kinds.end(), kind) ==
                        instance.module->kinds.end())
                        fail(item(key(at, "kinds"), i), "module \"" + instance.module->idUtf8 + "\" has no kind " +
                                                            std::to_string(kind) + "; expected one of " +
                                                            joinNames(described_kinds));
                    kinds.push_back(static_cast<int32_t>(kind));
                }
            }
            for (int32_t kind : kinds) {
                if (kind == 0) instance.processor = true;
                if (kind == 1 || kind == 2) {
                    if (instance.guiKind != -1 && instance.guiKind != kind)
                        fail(key(at, "kinds"), "an instance has at most one GUI; choose kind 1 or kind 2");
                    instance.guiKind = kind;
                }
            }
            if (entry.contains("rect")) {
                if (instance.guiKind != 2) fail(key(at, "rect"), "only a drawn GUI (kind 2) is placed on the panel");
                instance.rect = panelRect(entry["rect"], key(at, "rect"));
            }
            instanceIndex_[name] = static_cast<int32_t>(patch_.instances.size());
            patch_.instances.push_back(std::move(instance));
        }
    }

    // "inst.pin", "inst.processor.pin" or "inst.gui.pin"; pin is a name or an index. A name
    // without a dot names a parameter.
    Endpoint endpoint(const std::string& text, const std::string& where) const {
        const auto parameter = parameterIndex_.find(text);
        if (parameter != parameterIndex_.end()) {
            Endpoint e;
            e.side = Side::parameter;
            e.index = parameter->second;
            e.type = patch_.parameters[static_cast<size_t>(parameter->second)].type;
            e.label = text;
            return e;
        }
        const auto dot = text.find('.');
        if (dot == std::string::npos || dot == 0 || dot + 1 == text.size())
            fail(where,
                 "expected a pin as \"instance.pin\" (or instance.processor.pin, instance.gui.pin) or a "
                 "parameter's name, got \"" +
                     text + "\"" +
                     (patch_.parameters.empty() ? std::string()
                                                : "; the parameters are " + joinNames(parameterNames())));
        const std::string name = text.substr(0, dot);
        std::string pin = text.substr(dot + 1);
        const auto found = instanceIndex_.find(name);
        if (found == instanceIndex_.end()) {
            std::vector<std::string> names;
            for (const auto& i : patch_.instances) names.push_back(i.name);
            fail(where, "unknown module instance \"" + name + "\"; expected one of " + joinNames(names));
        }
        const Instance& instance = patch_.instances[static_cast<size_t>(found->second)];
        int sides = 3;  // bit 0 processor, bit 1 GUI
        if (pin.rfind("processor.", 0) == 0) {
            sides = 1;
            pin = pin.substr(10);
        } else if (pin.rfind("gui.", 0) == 0) {
            sides = 2;
            pin = pin.substr(4);
        }
        if (!instance.processor) sides &= ~1;
        if (instance.guiKind < 0) sides &= ~2;
        if (sides == 0)
            fail(where, "instance \"" + name + "\" has no " +
                            (text.find(".gui.") != std::string::npos ? "GUI" : "processor") + " (check its \"kinds\")");

        std::vector<Endpoint> matches;
        auto search = [&](const std::vector<PinDescription>& pins, Side side) {
            for (const auto& p : pins) {
                if (p.name == pin || (isIndex(pin) && std::to_string(p.index) == pin)) {
                    Endpoint e;
                    e.instance = found->second;
                    e.side = side;
                    e.index = p.index;
                    e.type = p.datatype;
                    e.output = p.output;
                    e.label = name + (side == Side::gui ? ".gui." : ".") + p.name;
                    matches.push_back(e);
                    return;
                }
            }
        };
        if (sides & 1) search(instance.module->processorPins, Side::processor);
        if (sides & 2) search(instance.module->guiPins, Side::gui);
        if (matches.empty() && (sides & 2) && isIndex(pin) && instance.module->guiOpenInputsFrom >= 0) {
            const long long index = std::stoll(pin);
            const int32_t last = instance.module->guiOpenInputsTo;
            if (index >= instance.module->guiOpenInputsFrom && (last < 0 || index <= last)) {
                Endpoint e;
                e.instance = found->second;
                e.side = Side::gui;
                e.index = static_cast<int32_t>(index);
                e.type = instance.module->guiOpenInputsDatatype;
                e.label = name + ".gui." + pin;
                matches.push_back(e);
            }
        }
        if (matches.size() > 1)
            fail(where, "\"" + pin + "\" names a pin on both sides of " + name + "; write " + name + ".processor." +
                            pin + " or " + name + ".gui." + pin);
        if (matches.empty()) {
            std::string known;
            if (sides & 1) known += "processor pins: " + pinNames(instance.module->processorPins);
            if (sides & 2) {
                known += std::string(known.empty() ? "" : "; ") + "GUI pins: " + pinNames(instance.module->guiPins);
                if (instance.module->guiOpenInputsFrom >= 0)
                    known += " and inputs " + std::to_string(instance.module->guiOpenInputsFrom) + " to " +
                             (instance.module->guiOpenInputsTo < 0 ? std::string("any")
                                                                   : std::to_string(instance.module->guiOpenInputsTo));
            }
            fail(where, "unknown pin \"" + pin + "\" on " + name + " (\"" + instance.module->idUtf8 + "\"); " + known);
        }
        return matches.front();
    }

    static bool isIndex(const std::string& s) {
        return !s.empty() && s.size() < 10 &&
               std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
    }

    static std::string pinNames(const std::vector<PinDescription>& pins) {
        std::vector<std::string> names;
        for (const auto& p : pins) names.push_back(p.name);
        return joinNames(names);
    }

    void readConnections(const json& list, const std::string& where) {
        if (!list.is_array()) fail(where, "expected a list of [from, to] pairs");
        std::map<std::pair<int32_t, int32_t>, std::string> audioSources;
        for (size_t i = 0; i < list.size(); ++i) {
            const std::string at = item(where, i);
            const json& c = list[i];
            json from, to;
            if (c.is_array() && c.size() == 2) {
                from = c[0];
                to = c[1];
            } else if (c.is_object() && c.contains("from") && c.contains("to")) {
                from = c["from"];
                to = c["to"];
            } else {
                fail(at, "expected [\"instance.outputPin\", \"instance.inputPin\"]");
            }
            Connection connection;
            connection.where = at;
            connection.from = endpoint(string(from, item(at, 0), "a pin as \"instance.pin\""), item(at, 0));
            connection.to = endpoint(string(to, item(at, 1), "a pin as \"instance.pin\""), item(at, 1));
            const Endpoint& a = connection.from;
            const Endpoint& b = connection.to;
            if (a.side == Side::parameter || b.side == Side::parameter) {
                linkParameter(connection);
                continue;
            }
            if (a.type != b.type)
                fail(at, "connects " + a.label + " (" + gmpi::pinDatatypeName(a.type) + ") to " + b.label + " (" +
                             gmpi::pinDatatypeName(b.type) + "); expected pins of the same datatype");
            if (a.instance == b.instance && a.side == b.side && a.index == b.index)
                fail(at, "connects a pin to itself");
            // GUI pins share one value in both directions; processor pins flow from an output to an input.
            if (a.side == Side::processor && !a.output)
                fail(item(at, 0), a.label + " is an input; a connection goes from an output to an input");
            if (b.side == Side::processor && b.output)
                fail(item(at, 1), b.label + " is an output; a connection goes from an output to an input");
            if (b.type == gmpi::DATATYPE_AUDIO) {
                const auto key = std::make_pair(b.instance, b.index);
                if (audioSources.count(key))
                    fail(at, b.label + " is already fed by " + audioSources[key] +
                                 "; an audio input takes one connection (mix signals in a module)");
                audioSources[key] = a.label;
            }
            patch_.connections.push_back(std::move(connection));
        }
    }

    bool isConnectedInput(const Endpoint& e) const {
        for (const auto& c : patch_.connections)
            if (c.to.instance == e.instance && c.to.side == e.side && c.to.index == e.index) return true;
        return false;
    }

    // The bytes a host sends for a value of this datatype.
    std::vector<uint8_t> valueBytes(const json& v, gmpi::PinDatatype type, const std::string& where) const {
        std::vector<uint8_t> bytes;
        auto put = [&bytes](const void* p, size_t n) {
            // An empty text has no bytes to copy, and an empty vector may have no storage.
            bytes.assign(static_cast<const uint8_t*>(p), static_cast<const uint8_t*>(p) + n);
        };
        switch (type) {
            case gmpi::DATATYPE_BOOL: {
                if (!v.is_boolean() && !v.is_number()) fail(where, "expected true or false");
                const uint8_t b = v.is_boolean() ? v.get<bool>() : v.get<double>() != 0;
                put(&b, 1);
                break;
            }
            case gmpi::DATATYPE_INT: {
                const int64_t n = integer(v, where, "a whole number");
                if (n < std::numeric_limits<int32_t>::min() || n > std::numeric_limits<int32_t>::max())
                    fail(where, "expected a 32-bit whole number");
                const auto i = static_cast<int32_t>(n);
                put(&i, 4);
                break;
            }
            case gmpi::DATATYPE_FLOAT: {
                // JSON has no NaN nor infinities; a host may still send them, so they are
                // written as text.
                if (v.is_string()) {
                    const std::string text = v.get<std::string>();
                    const float special = text == "nan"    ? std::numeric_limits<float>::quiet_NaN()
                                          : text == "inf"  ? std::numeric_limits<float>::infinity()
                                          : text == "-inf" ? -std::numeric_limits<float>::infinity()
                                                           : 0.0f;
                    if (special == 0.0f) fail(where, "expected a number, or \"nan\", \"inf\" or \"-inf\"");
                    put(&special, 4);
                    break;
                }
                const auto f = static_cast<float>(number(v, where, "a number"));
                put(&f, 4);
                break;
            }
            case gmpi::DATATYPE_TEXT: {
                const std::u16string t = gmpi_sdk::utf8ToUtf16(string(v, where, "a text"));
                put(t.data(), t.size() * 2);
                break;
            }
            case gmpi::DATATYPE_MIDI: bytes = midiBytes(v, where); break;
            case gmpi::DATATYPE_AUDIO: fail(where, "an audio input takes a level or a signal, not a value");
        }
        return bytes;
    }

    // MIDI bytes: a list of numbers, or a text of hexadecimal bytes ("90 3C 40").
    std::vector<uint8_t> midiBytes(const json& v, const std::string& where) const {
        std::vector<uint8_t> bytes;
        if (v.is_array()) {
            for (size_t i = 0; i < v.size(); ++i) {
                const int64_t b = integer(v[i], item(where, i), "a byte from 0 to 255");
                if (b < 0 || b > 255) fail(item(where, i), "expected a byte from 0 to 255");
                bytes.push_back(static_cast<uint8_t>(b));
            }
        } else if (v.is_string()) {
            std::istringstream in(v.get<std::string>());
            std::string token;
            while (in >> token) {
                char* end = nullptr;
                const long b = std::strtol(token.c_str(), &end, 16);
                if (*end != '\0' || b < 0 || b > 255) fail(where, "expected hexadecimal bytes such as \"90 3C 40\"");
                bytes.push_back(static_cast<uint8_t>(b));
            }
        } else {
            fail(where, "expected MIDI bytes: [144, 60, 100] or \"90 3C 64\"");
        }
        if (bytes.empty()) fail(where, "expected at least one MIDI byte");
        return bytes;
    }

    Signal signal(const json& v, const std::string& where) const {
        Signal s;
        if (v.is_number()) {
            s.value = v.get<double>();
            return s;
        }
        if (!v.is_object())
            fail(
                where,
                "expected a level, or a signal: {\"constant\"|\"sine\"|\"noise\"|\"impulse\"|\"steps\"|\"file\": ...}");
        static const std::set<std::string> kinds{"constant", "sine", "noise", "impulse", "steps", "file"};
        static const std::set<std::string> options{"amplitude", "offset", "phase", "seed", "every", "channel", "gain"};
        std::string kind;
        for (const auto& [k, value] : v.items()) {
            (void)value;
            if (kinds.count(k)) {
                if (!kind.empty()) fail(key(where, k), "one signal per input; \"" + kind + "\" is given already");
                kind = k;
            } else if (!options.count(k)) {
                fail(key(where, k),
                     "unknown key; expected a signal (constant, sine, noise, impulse, steps, file) and "
                     "its options (amplitude, offset, phase, seed, every, channel, gain)");
            }
        }
        if (kind.empty()) fail(where, "expected a signal: constant, sine, noise, impulse, steps or file");
        const json& arg = v[kind];
        const std::string at = key(where, kind);
        if (v.contains("amplitude")) s.amplitude = number(v["amplitude"], key(where, "amplitude"), "a number");
        if (v.contains("offset")) s.value = number(v["offset"], key(where, "offset"), "a number");
        if (kind == "constant") {
            s.value = number(arg, at, "a level");
        } else if (kind == "sine") {
            s.kind = Signal::Kind::sine;
            s.frequency = number(arg, at, "a frequency in Hz");
            if (v.contains("phase")) s.phase = number(v["phase"], key(where, "phase"), "a phase in cycles");
        } else if (kind == "noise") {
            s.kind = Signal::Kind::noise;
            s.amplitude = number(arg, at, "an amplitude (peak level)");
            if (v.contains("seed"))
                s.seed = static_cast<uint32_t>(integer(v["seed"], key(where, "seed"), "a whole number"));
        } else if (kind == "impulse") {
            s.kind = Signal::Kind::impulse;
            if (arg.is_array()) {
                for (size_t i = 0; i < arg.size(); ++i) s.impulses.push_back(time(arg[i], item(at, i)));
            } else {
                const int64_t first = time(arg, at);
                int64_t every = 0;
                if (v.contains("every")) {
                    every = time(v["every"], key(where, "every"));
                    if (every < 1) fail(key(where, "every"), "expected a period of at least one sample");
                }
                // A train is worked out as the run goes: listing it would cost memory in
                // proportion to the run's length (a live session's is a day).
                if (every == 0) {
                    s.impulses.push_back(first);
                } else {
                    s.impulseTrainFrom = first;
                    s.impulseEvery = every;
                }
            }
            std::sort(s.impulses.begin(), s.impulses.end());
        } else if (kind == "steps") {
            if (!arg.is_array() || arg.empty()) fail(at, "expected a list of [time, level] pairs");
            s.kind = Signal::Kind::steps;
            for (size_t i = 0; i < arg.size(); ++i) {
                const json& step = arg[i];
                if (!step.is_array() || step.size() != 2) fail(item(at, i), "expected [time, level]");
                s.steps.emplace_back(time(step[0], item(item(at, i), 0)),
                                     number(step[1], item(item(at, i), 1), "a level"));
            }
            std::stable_sort(s.steps.begin(), s.steps.end(),
                             [](const auto& x, const auto& y) { return x.first < y.first; });
        } else {
            s.kind = Signal::Kind::file;
            const std::string path = under(patch_.folder, string(arg, at, "the path of an audio file"));
            if (!fileExists(path)) fail(at, "missing input file " + path);
            // Only the header is read here; the samples are read as the run goes.
            int32_t channels = 0;
            try {
                const media::AudioReader audio(path);
                channels = audio.channels();
                s.fileFrames = media::resampledLength(audio.declaredFrames(), audio.sampleRate(), patch_.sampleRate);
            } catch (const std::exception& e) {
                fail(at, e.what());
            }
            int64_t channel = 1;
            if (v.contains("channel"))
                channel = integer(v["channel"], key(where, "channel"), "a channel number from 1");
            if (channel < 1 || channel > channels)
                fail(key(where, "channel"), path + " has " + std::to_string(channels) + " channel(s); expected 1 to " +
                                                std::to_string(channels));
            if (v.contains("gain")) s.amplitude = number(v["gain"], key(where, "gain"), "a gain factor");
            s.file = path;
            s.channel = static_cast<int32_t>(channel - 1);
        }
        return s;
    }

    void readInputs(const json& inputs, const std::string& where) {
        if (!inputs.is_object()) fail(where, "expected an object from pin to what feeds it");
        for (const auto& [name, entry] : inputs.items()) {
            const std::string at = key(where, name);
            Input input;
            input.where = at;
            input.pin = endpoint(name, at);
            const Endpoint& p = input.pin;
            if (p.side == Side::parameter)
                fail(at, "\"" + p.label + "\" is a parameter; it starts at its \"default\" (or --set " + p.label +
                             "=VALUE)");
            for (const ParameterLink& link : patch_.parameterLinks)
                if (samePin(link.pin, p))
                    fail(at, p.label + " takes its value from the parameter \"" +
                                 patch_.parameters[static_cast<size_t>(link.parameter)].name +
                                 "\"; give the parameter's \"default\" instead");
            if (p.side == Side::processor && p.output) fail(at, p.label + " is an output; inputs feed input pins");
            if (p.type == gmpi::DATATYPE_AUDIO && isConnectedInput(p))
                fail(at, p.label + " is fed by a connection already; an audio input takes one source");
            for (const auto& other : patch_.inputs)
                if (other.pin.instance == p.instance && other.pin.side == p.side && other.pin.index == p.index)
                    fail(at, p.label + " is given in " + other.where + " already");
            if (p.type == gmpi::DATATYPE_AUDIO) {
                input.signal = signal(entry, at);
                if (input.signal.kind == Signal::Kind::file) patch_.inputFiles.push_back(input.signal.file);
            } else if (p.type == gmpi::DATATYPE_MIDI && entry.is_object()) {
                if (!entry.contains("midiFile")) fail(at, "expected {\"midiFile\": PATH} or MIDI bytes");
                const std::string path = under(patch_.folder, string(entry["midiFile"], key(at, "midiFile"), "a path"));
                if (!fileExists(path)) fail(key(at, "midiFile"), "missing input file " + path);
                int64_t track = 0;
                if (entry.contains("track"))
                    track = integer(entry["track"], key(at, "track"), "a track number from 1, or 0 for all");
                try {
                    input.midi = media::readMidiFile(path, patch_.sampleRate, static_cast<int32_t>(track));
                    patch_.inputFiles.push_back(path);
                } catch (const std::exception& e) {
                    fail(key(at, "midiFile"), e.what());
                }
            } else {
                input.value = valueBytes(entry, p.type, at);
                warnOfHashedColour(p, entry, at);
            }
            patch_.inputs.push_back(std::move(input));
        }
    }

    // Colour pins read hexadecimal digits from the start, so "#rrggbb", as the panel's
    // background is written, reads as no digits: black, transparent from seven characters
    // on. It loads, since the text is a valid value, but it is surely not what was meant.
    void warnOfHashedColour(const Endpoint& pin, const json& value, const std::string& where) {
        if (pin.instance < 0 || static_cast<size_t>(pin.instance) >= patch_.instances.size()) return;
        const ModuleDescription& module = *patch_.instances[static_cast<size_t>(pin.instance)].module;
        const auto& pins = pin.side == Side::gui ? module.guiPins : module.processorPins;
        const bool colour = std::any_of(pins.begin(), pins.end(),
                                        [&](const PinDescription& p) { return p.index == pin.index && p.colour; });
        if (!colour || !value.is_string()) return;
        const std::string text = value.get<std::string>();
        const size_t first = text.find_first_not_of(" \t\n\v\f\r");
        if (first == std::string::npos || text[first] != '#') return;
        patch_.warnings.push_back(patch_.file + ": " + where + ": " + json(text).dump() + " for " + pin.label +
                                  ": a colour pin takes six or eight hexadecimal digits without \"#\" (" +
                                  json(text.substr(first + 1)).dump() +
                                  "); with it the colour is black, transparent from seven characters on");
    }

    void readTimeline(const json& list, const std::string& where) {
        if (!list.is_array()) fail(where, "expected a list of {\"at\": seconds, \"pin\": PIN, \"value\": VALUE}");
        for (size_t i = 0; i < list.size(); ++i) {
            const std::string at = item(where, i);
            const json& e = list[i];
            if (e.is_object() &&
                std::any_of(stepKeys.begin(), stepKeys.end(), [&](const char* k) { return e.contains(k); })) {
                readGuiStep(e, at, i);
                continue;
            }
            if (!e.is_object() || !e.contains("pin") || !e.contains("value") ||
                (e.contains("at") == e.contains("sample")))
                fail(at,
                     "expected {\"at\": seconds (or \"sample\": n), \"pin\": PIN, \"value\": VALUE}, or a "
                     "step for the panel's GUIs (pointer, wheel, hover, menu, contextMenu, snapshot)");
            for (const auto& [k, v] : e.items()) {
                (void)v;
                if (k != "at" && k != "sample" && k != "pin" && k != "value" && k != "comment")
                    fail(key(at, k), "unknown key; expected at or sample, pin, value");
            }
            TimelineEntry entry;
            entry.where = at;
            entry.order = i;
            entry.sample = timelineSample(e, at);
            entry.pin = endpoint(string(e["pin"], key(at, "pin"), "a pin as \"instance.pin\""), key(at, "pin"));
            const Endpoint& p = entry.pin;
            if (p.side == Side::processor && p.output)
                fail(key(at, "pin"), p.label + " is an output; the timeline sets inputs");
            if (p.side == Side::parameter) {
                entry.value = parameterValue(patch_.parameters[static_cast<size_t>(p.index)],
                                             valueBytes(e["value"], p.type, key(at, "value")));
                patch_.timeline.push_back(std::move(entry));
                continue;
            }
            if (p.type == gmpi::DATATYPE_AUDIO) {
                if (isConnectedInput(p))
                    fail(key(at, "pin"), p.label + " is fed by a connection; only a level it holds can be set");
                for (const auto& input : patch_.inputs)
                    if (input.pin.instance == p.instance && input.pin.index == p.index &&
                        input.signal.kind != Signal::Kind::constant)
                        fail(key(at, "pin"),
                             p.label + " is fed by a signal in " + input.where + "; only a constant level can be set");
                entry.level = number(e["value"], key(at, "value"), "a level");
            } else {
                entry.value = valueBytes(e["value"], p.type, key(at, "value"));
                warnOfHashedColour(p, e["value"], key(at, "value"));
            }
            patch_.timeline.push_back(std::move(entry));
        }
        std::stable_sort(patch_.timeline.begin(), patch_.timeline.end(),
                         [](const TimelineEntry& a, const TimelineEntry& b) { return a.sample < b.sample; });
        std::stable_sort(patch_.guiSteps.begin(), patch_.guiSteps.end(),
                         [](const GuiStep& a, const GuiStep& b) { return a.sample < b.sample; });
    }

    static constexpr std::array<const char*, 6> stepKeys{"pointer", "wheel",       "hover",
                                                         "menu",    "contextMenu", "snapshot"};

    int64_t timelineSample(const json& e, const std::string& at) const {
        int64_t sample = 0;
        if (e.contains("at")) {
            sample = time(e["at"], key(at, "at"));
        } else {
            sample = integer(e["sample"], key(at, "sample"), "a sample number");
            if (sample < 0) fail(key(at, "sample"), "expected a sample at or after 0");
        }
        if (sample >= patch_.durationSamples)
            fail(at, "happens at sample " + std::to_string(sample) + ", after the end of the run (" +
                         std::to_string(patch_.durationSamples) + " samples)");
        return sample;
    }

    // The item of a menu step: its place in the menu from 0, or "cancel" (-1).
    int32_t menuItem(const json& v, const std::string& where) const {
        if (v.is_string() && v.get<std::string>() == "cancel") return -1;
        const int64_t n = v.is_number_integer() ? v.get<int64_t>() : -1;
        if (n < 0 || n > 100000) fail(where, "expected the item's place in the menu (0 for the first), or \"cancel\"");
        return static_cast<int32_t>(n);
    }

    void readGuiStep(const json& e, const std::string& at, size_t order) {
        std::string kind;
        for (const char* k : stepKeys)
            if (e.contains(k)) {
                if (!kind.empty()) fail(at, "one step at a time: both \"" + kind + "\" and \"" + k + "\" are given");
                kind = k;
            }
        if (!patch_.panel) fail(key(at, kind), "the patch has no \"panel\": GUI steps act on the panel's GUIs");
        if (e.contains("at") == e.contains("sample"))
            fail(at, "expected \"at\": seconds (or \"sample\": n) with the " + kind + " step");
        static const std::map<std::string, std::set<std::string>> allowed{
            {"pointer", {"point", "flags"}}, {"wheel", {"point", "flags"}}, {"hover", {}}, {"menu", {}},
            {"contextMenu", {"choose"}},     {"snapshot", {"control"}}};
        for (const auto& [k, v] : e.items()) {
            (void)v;
            if (k != kind && k != "at" && k != "sample" && k != "comment" && allowed.at(kind).count(k) == 0) {
                std::string keys;
                for (const std::string& a : allowed.at(kind)) keys += ", " + a;
                fail(key(at, k), "unknown key; expected at or sample, " + kind + keys);
            }
        }
        GuiStep step;
        step.where = at;
        step.order = order;
        step.sample = timelineSample(e, at);
        const json& v = e[kind];
        const std::string vat = key(at, kind);
        const auto flags = [&](int32_t otherwise) {
            if (!e.contains("flags")) return otherwise;
            const int64_t f = integer(e["flags"], key(at, "flags"), "pointer flags, a whole number");
            if (f < 0 || f > 0x7fffffff) fail(key(at, "flags"), "expected pointer flags from 0 to 0x7fffffff");
            return static_cast<int32_t>(f);
        };
        const auto point = [&]() {
            if (!e.contains("point")) fail(at, "missing \"point\": [x, y] on the panel");
            return panelPoint(e["point"], key(at, "point"));
        };
        if (kind == "pointer") {
            const std::string what = string(v, vat, "\"down\", \"move\" or \"up\"");
            if (what == "down") {
                step.kind = GuiStep::Kind::pointerDown;
            } else if (what == "move") {
                step.kind = GuiStep::Kind::pointerMove;
            } else if (what == "up") {
                step.kind = GuiStep::Kind::pointerUp;
            } else {
                fail(vat, "expected \"down\", \"move\" or \"up\"");
            }
            step.point = point();
            step.flags = flags(0x10);
        } else if (kind == "wheel") {
            step.kind = GuiStep::Kind::wheel;
            const int64_t delta = integer(v, vat, "a wheel turn, 120 a notch");
            if (delta < -1200000 || delta > 1200000) fail(vat, "expected a turn of at most 10000 notches (120 each)");
            step.delta = static_cast<int32_t>(delta);
            step.point = point();
            step.flags = flags(0);
        } else if (kind == "hover") {
            step.kind = GuiStep::Kind::hover;
            if (v.is_null()) {
                step.away = true;
            } else {
                step.point = panelPoint(v, vat);
            }
        } else if (kind == "menu") {
            step.kind = GuiStep::Kind::menu;
            step.item = menuItem(v, vat);
        } else if (kind == "contextMenu") {
            step.kind = GuiStep::Kind::contextMenu;
            step.point = panelPoint(v, vat);
            if (!e.contains("choose")) fail(at, "missing \"choose\": the item's place in the menu, or \"cancel\"");
            step.item = menuItem(e["choose"], key(at, "choose"));
        } else {
            step.kind = GuiStep::Kind::snapshot;
            step.file = string(v, vat, "a PNG file name");
            checkOutputName(step.file, vat);
            if (step.file.size() < 5 || step.file.compare(step.file.size() - 4, 4, ".png") != 0)
                fail(vat, "expected a file name ending in .png");
            if (!outputFiles_.insert(step.file).second) fail(vat, "names " + step.file + " twice");
            if (std::none_of(patch_.instances.begin(), patch_.instances.end(),
                             [](const Instance& i) { return i.rect.has_value(); }))
                fail(vat, "the panel holds no drawn GUI to draw (give a GUI a \"rect\")");
            if (e.contains("control")) {
                const std::string name = string(e["control"], key(at, "control"), "an instance on the panel");
                const auto found = instanceIndex_.find(name);
                if (found == instanceIndex_.end() ||
                    !patch_.instances[static_cast<size_t>(found->second)].rect.has_value())
                    fail(key(at, "control"), "\"" + name + "\" is no drawn GUI on the panel");
                // Measured as the snapshot will be: in the rectangle's own (single precision)
                // units, so a width lost to rounding at a large position counts as none.
                const gmpi::Rect& r = *patch_.instances[static_cast<size_t>(found->second)].rect;
                const double scale = patch_.panel->scale;
                const double width = static_cast<double>(r.right - r.left) * scale;
                const double height = static_cast<double>(r.bottom - r.top) * scale;
                if (!(width >= 1 && height >= 1))
                    fail(key(at, "control"), "\"" + name + "\" is " + unitsText(width) + " x " + unitsText(height) +
                                                 " pixels at the panel's scale, smaller than a pixel: a snapshot of it "
                                                 "alone would have no pixels");
                step.instance = found->second;
            }
        }
        patch_.guiSteps.push_back(std::move(step));
    }

    // An output's file name: inside the output folder, whatever the folder is.
    void checkOutputName(const std::string& file, const std::string& where) const {
        bool inside = !file.empty() && file[0] != '/' && file.back() != '/';
        for (size_t start = 0; inside && start <= file.size();) {
            const size_t slash = std::min(file.find('/', start), file.size());
            const std::string part = file.substr(start, slash - start);
            if (part == ".." || part == "." || part.empty()) inside = false;
            start = slash + 1;
        }
        if (!inside)
            fail(where, "\"" + file +
                            "\": expected a file name inside the output folder (no absolute path, no \"..\" or \".\")");
    }

    void readOutputs(const json& outputs, const std::string& where) {
        if (!outputs.is_object())
            fail(where, "expected {\"audio\": {FILE: PIN or [PINS]}, \"controls\": {FILE: PIN}, \"log\": FILE}");
        std::set<std::string>& files = outputFiles_;
        for (const auto& [k, v] : outputs.items()) {
            const std::string at = key(where, k);
            if (k == "log") {
                if (v.is_null() || (v.is_boolean() && !v.get<bool>())) continue;
                patch_.logFile = string(v, at, "a file name for the event log, or null for none");
                checkOutputName(patch_.logFile, at);
                if (!files.insert(patch_.logFile).second) fail(at, "names " + patch_.logFile + " twice");
            } else if (k == "controls") {
                if (!v.is_object()) fail(at, "expected {FILE: PIN}, FILE ending in .csv or .jsonl");
                for (const auto& [file, pin] : v.items()) {
                    const std::string fat = key(at, file);
                    checkOutputName(file, fat);
                    const bool csv = file.size() > 4 && file.compare(file.size() - 4, 4, ".csv") == 0;
                    const bool jsonl = file.size() > 6 && file.compare(file.size() - 6, 6, ".jsonl") == 0;
                    if (!csv && !jsonl) fail(fat, "expected a file name ending in .csv or .jsonl");
                    if (!files.insert(file).second) fail(fat, "names " + file + " twice");
                    ControlOutput output;
                    output.file = file;
                    output.where = fat;
                    output.pin = endpoint(string(pin, fat, "a control output as \"instance.pin\""), fat);
                    const Endpoint& e = output.pin;
                    const bool control = e.type == gmpi::DATATYPE_BOOL || e.type == gmpi::DATATYPE_INT ||
                                         e.type == gmpi::DATATYPE_FLOAT || e.type == gmpi::DATATYPE_TEXT;
                    if (e.side != Side::processor || !e.output || !control) {
                        const std::string type = gmpi::pinDatatypeName(e.type);
                        const std::string what = e.side == Side::parameter ? "a parameter"
                                                 : e.side == Side::gui     ? "a GUI pin"
                                                 : !e.output               ? "an input"
                                                             : (type[0] == 'a' ? "an " : "a ") + type + " pin";
                        fail(fat, e.label + " is " + what + "; expected a processor's bool, int, float or text output");
                    }
                    patch_.controlOutputs.push_back(std::move(output));
                }
            } else if (k == "audio") {
                if (!v.is_object()) fail(at, "expected {FILE: PIN or [PINS]}");
                for (const auto& [file, pins] : v.items()) {
                    const std::string fat = key(at, file);
                    checkOutputName(file, fat);
                    if (!files.insert(file).second) fail(fat, "names " + file + " twice");
                    AudioOutput output;
                    output.file = file;
                    output.where = fat;
                    std::vector<std::pair<json, std::string>> list;
                    if (pins.is_array()) {
                        for (size_t i = 0; i < pins.size(); ++i) list.emplace_back(pins[i], item(fat, i));
                    } else {
                        list.emplace_back(pins, fat);
                    }
                    if (list.empty()) fail(fat, "expected at least one audio pin");
                    for (const auto& [pin, pat] : list) {
                        Endpoint e = endpoint(string(pin, pat, "an audio output as \"instance.pin\""), pat);
                        if (e.type != gmpi::DATATYPE_AUDIO || e.side != Side::processor)
                            fail(pat,
                                 e.label + " is a " + gmpi::pinDatatypeName(e.type) + " pin; expected an audio pin");
                        output.pins.push_back(e);
                    }
                    patch_.audioOutputs.push_back(std::move(output));
                }
            } else {
                fail(at, "unknown key; expected audio, controls or log");
            }
        }
    }

    static bool samePin(const Endpoint& a, const Endpoint& b) {
        return a.side == b.side && a.instance == b.instance && a.index == b.index;
    }

    std::vector<std::string> parameterNames() const {
        std::vector<std::string> names;
        for (const Parameter& p : patch_.parameters) names.push_back(p.name);
        return names;
    }

    void readParameters(const json& list, const std::string& where) {
        if (!list.is_object())
            fail(where,
                 "expected an object naming each parameter, e.g. {\"choice\": {\"datatype\": \"int\", "
                 "\"default\": 1}}");
        for (const auto& [name, entry] : list.items()) {
            const std::string at = key(where, name);
            if (name.empty() || name.find('.') != std::string::npos)
                fail(at, "a parameter name must be non-empty and must not contain '.' (names with a dot are pins)");
            if (instanceIndex_.count(name) != 0)
                fail(at, "names a module instance too; give the parameter another name");
            if (!entry.is_object() || !entry.contains("datatype"))
                fail(at,
                     "expected {\"datatype\": \"int\"} with optional \"default\", \"range\": [min, max] and "
                     "\"items\"");
            for (const auto& [k, v] : entry.items()) {
                (void)v;
                if (k != "datatype" && k != "default" && k != "range" && k != "items" && k != "comment")
                    fail(key(at, k), "unknown key; expected datatype, default, range, items");
            }
            Parameter parameter;
            parameter.name = name;
            parameter.where = at;
            const std::string datatype = string(entry["datatype"], key(at, "datatype"), "bool, int, float or text");
            if (!gmpi::pinDatatypeFromName(datatype, &parameter.type) || parameter.type == gmpi::DATATYPE_AUDIO ||
                parameter.type == gmpi::DATATYPE_MIDI)
                fail(key(at, "datatype"), "expected bool, int, float or text");
            const bool numeric = parameter.type == gmpi::DATATYPE_INT || parameter.type == gmpi::DATATYPE_FLOAT;
            if (entry.contains("range")) {
                const json& range = entry["range"];
                if (!numeric) fail(key(at, "range"), "only an int or float parameter has a range");
                if (!range.is_array() || range.size() != 2) fail(key(at, "range"), "expected [minimum, maximum]");
                parameter.minimum = number(range[0], item(key(at, "range"), 0), "a number");
                parameter.maximum = number(range[1], item(key(at, "range"), 1), "a number");
                if (!(*parameter.minimum <= *parameter.maximum) || !std::isfinite(*parameter.minimum) ||
                    !std::isfinite(*parameter.maximum))
                    fail(key(at, "range"), "expected a finite minimum at or below the maximum");
                if (parameter.type == gmpi::DATATYPE_INT &&
                    std::ceil(*parameter.minimum) > std::floor(*parameter.maximum))
                    fail(key(at, "range"), "holds no whole number");
            }
            if (entry.contains("items")) {
                if (parameter.type != gmpi::DATATYPE_INT) fail(key(at, "items"), "only an int parameter has items");
                parameter.items = string(entry["items"], key(at, "items"), "an item list, e.g. \"Off,Low,High\"");
            }
            if (entry.contains("default")) {
                parameter.value = valueBytes(entry["default"], parameter.type, key(at, "default"));
                if (parameterValue(parameter, parameter.value) != parameter.value)
                    fail(key(at, "default"), "expected a default inside the range");
            } else {
                parameter.value = parameterValue(parameter, valueBytes(zeroOf(parameter.type), parameter.type, at));
            }
            parameterIndex_[name] = static_cast<int32_t>(patch_.parameters.size());
            patch_.parameters.push_back(std::move(parameter));
        }
    }

    static json zeroOf(gmpi::PinDatatype type) {
        switch (type) {
            case gmpi::DATATYPE_BOOL: return false;
            case gmpi::DATATYPE_TEXT: return "";
            default: return 0;
        }
    }

    // --set name=value, checked like the parameter's default.
    void applyParameterValues() {
        for (const std::string& setting : options_.parameterValues) {
            const auto equals = setting.find('=');
            const std::string name = setting.substr(0, equals);
            const auto found = parameterIndex_.find(name);
            if (equals == std::string::npos || found == parameterIndex_.end())
                throw PatchInputError("--set " + setting + ": " +
                                      (equals == std::string::npos ? std::string("expected NAME=VALUE")
                                                                   : "the patch has no parameter \"" + name + "\"") +
                                      "; its parameters: " + joinNames(parameterNames()));
            Parameter& parameter = patch_.parameters[static_cast<size_t>(found->second)];
            const std::string text = setting.substr(equals + 1);
            json value = parameter.type == gmpi::DATATYPE_TEXT ? json(text) : json::parse(text, nullptr, false);
            try {
                parameter.value = valueBytes(value, parameter.type, "--set " + setting);
            } catch (const PatchError&) {
                throw PatchInputError("--set " + setting + ": expected " + valueExample(parameter.type) + " for \"" +
                                      name + "\" (" + gmpi::pinDatatypeName(parameter.type) + ")");
            }
            if (parameterValue(parameter, parameter.value) != parameter.value)
                throw PatchInputError("--set " + setting + ": outside the range of \"" + name + "\" (" +
                                      jsonNumber(*parameter.minimum) + " to " + jsonNumber(*parameter.maximum) + ")");
        }
    }

    static std::string valueExample(gmpi::PinDatatype type) {
        switch (type) {
            case gmpi::DATATYPE_BOOL: return "true or false";
            case gmpi::DATATYPE_INT: return "a whole number";
            default: return "a number";
        }
    }

    static std::string jsonNumber(double value) { return json(value).dump(); }

    // A connection with a parameter at one end: a GUI pin shares it both ways, a processor
    // control input hears it; nothing else can take part.
    void linkParameter(const Connection& connection) {
        const std::string& at = connection.where;
        const Endpoint& a = connection.from;
        const Endpoint& b = connection.to;
        if (a.side == Side::parameter && b.side == Side::parameter)
            fail(at, "connects two parameters; connect each to the pins that share it");
        const bool parameterFirst = a.side == Side::parameter;
        const Endpoint& parameterEnd = parameterFirst ? a : b;
        const Endpoint& pin = parameterFirst ? b : a;
        const std::string pinAt = item(at, parameterFirst ? 1 : 0);
        const Parameter& parameter = patch_.parameters[static_cast<size_t>(parameterEnd.index)];
        if (pin.side == Side::processor && pin.output)
            fail(pinAt, pin.label +
                            " is a processor output; only GUI pins set a parameter (connect the output to a "
                            "GUI pin that is connected to \"" +
                            parameter.name + "\")");
        if (pin.type != parameter.type)
            fail(at, "connects " + pin.label + " (" + gmpi::pinDatatypeName(pin.type) + ") to the parameter \"" +
                         parameter.name + "\" (" + gmpi::pinDatatypeName(parameter.type) +
                         "); expected the same datatype");
        for (const ParameterLink& link : patch_.parameterLinks)
            if (samePin(link.pin, pin))
                fail(at, pin.label + " is connected to the parameter \"" +
                             patch_.parameters[static_cast<size_t>(link.parameter)].name + "\" in " + link.where +
                             " already; a pin shares one parameter");
        patch_.parameterLinks.push_back({parameterEnd.index, pin, at});
    }

    const PatchOptions& options_;
    Patch patch_;
    std::vector<std::string> searchFolders_;
    std::map<std::string, int32_t> instanceIndex_;
    std::map<std::string, int32_t> parameterIndex_;
    std::set<std::string> outputFiles_;  // every output named so far, snapshots included
};

}  // namespace

std::vector<uint8_t> parameterValue(const Parameter& parameter, const std::vector<uint8_t>& bytes) {
    if (!parameter.minimum || bytes.size() != 4) return bytes;
    std::vector<uint8_t> clamped = bytes;
    if (parameter.type == gmpi::DATATYPE_FLOAT) {
        float value = 0;
        std::memcpy(&value, bytes.data(), 4);
        if (std::isnan(value)) return bytes;  // not a position in the range; passed on as sent
        value = std::clamp(value, static_cast<float>(*parameter.minimum), static_cast<float>(*parameter.maximum));
        std::memcpy(clamped.data(), &value, 4);
    } else if (parameter.type == gmpi::DATATYPE_INT) {
        int32_t value = 0;
        std::memcpy(&value, bytes.data(), 4);
        const double limited =
            std::clamp(static_cast<double>(value), std::ceil(*parameter.minimum), std::floor(*parameter.maximum));
        value = static_cast<int32_t>(limited);
        std::memcpy(clamped.data(), &value, 4);
    }
    return clamped;
}

Patch loadPatch(const std::string& path, const PatchOptions& options) { return PatchReader(path, options).read(); }

}  // namespace kvxhost::engine
