/*
 * Loads a patch file into a Patch. The file is read under a size and depth limit, its top-level
 * keys are checked, and then each section is read in a fixed order. Every rejection throws a
 * PatchError whose text is the file name followed by a path such as modules.osc.library. The order
 * carries dependencies. Settings build searchFolders_ before modules look up libraries. The panel
 * comes before modules, since a rect is placed on it. Modules fill instanceIndex_ before
 * parameters check names against it. Parameters and --set values come before connections, which
 * resolve names through endpoint(). Connections come before inputs and outputs. loadPatch wraps
 * the whole sequence in a single reader.
 */
#include "PatchReader.h"

#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <sstream>

#include "JsonText.h"
#include "RegularFile.h"

namespace kvxhost::engine {

using json = PatchReader::json;

namespace {

// Returns the text before the last slash: "a/b.json" gives "a", "b.json" gives "." and "/b.json"
// gives "/".
std::string folderOf(const std::string& path) {
    const auto slash = path.rfind('/');
    // The patch's folder anchors every relative path in the patch through under().
    return slash == std::string::npos ? "." : (slash == 0 ? "/" : path.substr(0, slash));
}

// Room for a timeline of a million steps, far below what would exhaust memory once parsed.
constexpr JsonLimits patchLimits{64 * 1024 * 1024, jsonMaxDepth, "patch"};

}  // namespace

// Empty lists read "none", so error messages never end in an empty list.
std::string PatchReader::joinNames(const std::vector<std::string>& names) {
    std::string out;
    for (const auto& n : names) out += (out.empty() ? "" : ", ") + n;
    return out.empty() ? "none" : out;
}

// Relative paths are joined to the folder ("libs" under "pat" gives "pat/libs"). Absolute and
// empty paths pass through as they are.
std::string PatchReader::under(const std::string& folder, const std::string& path) {
    if (path.empty() || path[0] == '/') return path;
    return folder + "/" + path;
}

// Without opening it: opening a FIFO would wait for a writer.
bool PatchReader::fileExists(const std::string& path) {
    struct stat status {};
    // stat succeeds for a folder or device as well, so a true result only says that something
    // exists at the path.
    return ::stat(path.c_str(), &status) == 0;
}

PatchReader::PatchReader(const std::string& path, const PatchOptions& options) : options_(options) {
    patch_.file = path;
    patch_.folder = folderOf(path);
}

// Each reader is used once: the Patch is moved out at the end, leaving patch_ emptied.
Patch PatchReader::read() {
    const json doc = parseFile();
    if (!doc.is_object()) fail("", "expected an object with \"modules\" at the top of the patch");
    static const std::set<std::string> known{"sampleRate", "blockSize",   "duration",    "durationSamples",
                                             "realtime",   "libraryPath", "modules",     "connections",
                                             "inputs",     "timeline",    "outputs",     "description",
                                             "panel",      "parameters",  "recordedFrom"};
    // Every top-level key is checked before any section is read, so a misspelt key fails before
    // anything else is reported.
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
    // This runs even without a "parameters" section, so any --set then fails and lists the
    // parameters as "none".
    applyParameterValues();
    if (doc.contains("connections")) readConnections(doc.at("connections"), "connections");
    if (doc.contains("inputs")) readInputs(doc.at("inputs"), "inputs");
    if (doc.contains("timeline")) readTimeline(doc.at("timeline"), "timeline");
    if (doc.contains("outputs")) readOutputs(doc.at("outputs"), "outputs");
    return std::move(patch_);
}

void PatchReader::fail(const std::string& where, const std::string& what) const {
    // fail never returns. An empty where drops the path, leaving only the file name and the
    // message.
    throw PatchError(patch_.file + ": " + (where.empty() ? "" : where + ": ") + what);
}

// Plain names join with a dot and others are quoted in brackets: key("modules", "osc") gives
// modules.osc, key("outputs.audio", "out.wav") gives outputs.audio["out.wav"], and key("", "x")
// gives x.
std::string PatchReader::key(const std::string& parent, const std::string& name) {
    const bool plain = !name.empty() && std::all_of(name.begin(), name.end(), [](char c) {
        return std::isalnum(static_cast<unsigned char>(c)) || c == '_';
    });
    if (plain) return parent.empty() ? name : parent + "." + name;
    return parent + "[\"" + name + "\"]";
}

json PatchReader::parseFile() {
    try {
        // A FIFO, a folder or a device is refused at once: reading a FIFO would wait.
        const std::vector<uint8_t> bytes = readRegularFile(patch_.file, "patch file", patchLimits.maxBytes);
        return parseOrderedJson(std::string(bytes.begin(), bytes.end()), patch_.file, patchLimits);
    } catch (const std::runtime_error& e) {
        // Read and parse errors become PatchInputError, so they are kept apart from the PatchError
        // raised for a patch's content.
        throw PatchInputError(e.what());
    }
}

double PatchReader::number(const json& v, const std::string& where, const char* expected) const {
    // Integers pass as well, since is_number covers both kinds of JSON number.
    if (!v.is_number()) fail(where, std::string("expected ") + expected);
    return v.get<double>();
}

int64_t PatchReader::integer(const json& v, const std::string& where, const char* expected) const {
    // A float such as 2.0 fails here, because only a JSON integer counts.
    if (!v.is_number_integer()) fail(where, std::string("expected ") + expected);
    return v.get<int64_t>();
}

std::string PatchReader::string(const json& v, const std::string& where, const char* expected) const {
    if (!v.is_string()) fail(where, std::string("expected ") + expected);
    return v.get<std::string>();
}

// A time: seconds as a number, or {"samples": n}.
int64_t PatchReader::time(const json& v, const std::string& where) const {
    // Only an object holding "samples" takes this path. Any other object falls through to number()
    // and fails there.
    if (v.is_object() && v.contains("samples")) {
        const int64_t n = integer(v.at("samples"), key(where, "samples"), "a whole number of samples");
        if (n < 0) fail(where, "expected a time at or after 0");
        return n;
    }
    const double s = number(v, where, "a time in seconds, or {\"samples\": n}");
    // The negated form also rejects NaN, and the isfinite check rejects infinity, before seconds()
    // converts the value.
    if (!(s >= 0) || !std::isfinite(s)) fail(where, "expected a time at or after 0 seconds");
    return seconds(s);
}

void PatchReader::readSettings(const json& doc) {
    if (doc.contains("sampleRate")) {
        patch_.sampleRate = number(doc["sampleRate"], "sampleRate", "a sample rate in Hz");
        // Written as a negated range so that any value failing the comparison is refused.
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
    // Both keys are refused together even when the command line supplies the duration.
    if (doc.contains("duration") && doc.contains("durationSamples"))
        fail("durationSamples", "give the length once: duration (seconds) or durationSamples");
    if (options_.durationSeconds) {
        // A duration that converts to 0 samples still runs a single sample.
        patch_.durationSamples = std::max<int64_t>(1, seconds(*options_.durationSeconds));
    } else if (doc.contains("duration")) {
        const double s = number(doc["duration"], "duration", "the length of the run in seconds");
        // The length of a run is capped at one day, 86400 seconds.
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
    // The command line's folders first: "replay against my fix" must load the fix, whatever
    // folder a recording names.
    for (const auto& f : options_.libraryFolders) searchFolders_.push_back(f);
    // recordedFrom is only type-checked here and is otherwise left unread.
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
std::string PatchReader::libraryFile(const std::string& path, const std::string& where) const {
    try {
        // Any exception from the check is reported at the patch key that named the library.
        refuseIfNotRegular(path, "library");
    } catch (const std::exception& e) {
        fail(where, e.what());
    }
    return path;
}

std::string PatchReader::findLibrary(const std::string& name, const std::string& where) const {
    // A name with a slash, or one ending in ".kvx" and longer than that suffix, is a path resolved
    // against the patch's folder. Any other name is searched as NAME.kvx.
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
    // fail throws, so control never runs off the end without a return value.
    fail(where, "unknown library \"" + name + "\" (looked for " + name + ".kvx in " + joinNames(searchFolders_) +
                    "); expected a library name such as Tickwen, or a path to a .kvx file");
}

void PatchReader::readPanel(const json& v, const std::string& where) {
    // size is required, and every other key is optional.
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
            // Alpha defaults to opaque and is only overwritten by a nine-character colour.
            panel.background[3] = 0xff;
            // Pairs of hex digits fill the channels: "#ff8000" gives 255, 128, 0 and keeps alpha
            // at 255, while a nine-character colour also sets byte 3.
            for (size_t i = 0; i * 2 + 1 < text.size(); ++i)
                panel.background[i] = static_cast<uint8_t>(std::stoul(text.substr(1 + i * 2, 2), nullptr, 16));
        } else if (k == "scale") {
            const int64_t scale = integer(value, at, "1 or 2");
            if (scale != 1 && scale != 2) fail(at, "expected 1 or 2 (pixels per panel unit)");
            panel.scale = static_cast<int32_t>(scale);
        } else if (k == "skins") {
            std::vector<std::pair<json, std::string>> list;
            // skins takes a single folder or a list of folders, and each is resolved against the
            // patch's folder.
            if (value.is_array()) {
                for (size_t i = 0; i < value.size(); ++i) list.emplace_back(value[i], item(at, i));
            } else {
                list.emplace_back(value, at);
            }
            for (const auto& [folder, fat] : list) {
                const std::string path = under(patch_.folder, string(folder, fat, "a folder of skin files"));
                struct stat status {};
                if (::stat(path.c_str(), &status) != 0 || !S_ISDIR(status.st_mode)) fail(fat, "no folder at " + path);
                panel.skins.push_back(path);
            }
        } else if (k != "comment") {
            fail(at, "unknown key; expected size, background, scale or skins");
        }
    }
    // The panel is stored only after every key has passed its check.
    patch_.panel = panel;
}

// [x, y, width, height] inside the panel.
gmpi::Rect PatchReader::panelRect(const json& v, const std::string& where) const {
    // This relies on the panel being read first, which read() does before modules.
    if (!patch_.panel) fail(where, "the patch has no \"panel\" to place the GUI on");
    if (!v.is_array() || v.size() != 4) fail(where, "expected [x, y, width, height] in panel units");
    double r[4];
    for (size_t i = 0; i < 4; ++i) r[i] = number(v[i], item(where, i), "a number of panel units");
    if (!(r[2] > 0 && r[3] > 0)) fail(where, "expected a width and a height above 0");
    const PanelSettings& panel = *patch_.panel;
    if (!(r[0] >= 0 && r[1] >= 0 && r[0] + r[2] <= panel.width && r[1] + r[3] <= panel.height))
        fail(where, "lies outside the panel (0, 0, " + unitsText(panel.width) + ", " + unitsText(panel.height) + ")");
    // Width and height become right and bottom edges: [10, 20, 30, 40] gives the rect 10, 20, 40,
    // 60.
    return {static_cast<float>(r[0]), static_cast<float>(r[1]), static_cast<float>(r[0] + r[2]),
            static_cast<float>(r[1] + r[3])};
}

// Stream formatting, at six significant digits by default, keeps whole sizes such as 800 free of a
// decimal point.
std::string PatchReader::unitsText(double v) {
    std::ostringstream text;
    text << v;
    return text.str();
}

// A point on the panel, [x, y].
gmpi::Point PatchReader::panelPoint(const json& v, const std::string& where) const {
    if (!v.is_array() || v.size() != 2) fail(where, "expected a point [x, y] in panel units");
    const double x = number(v[0], item(where, 0), "a number of panel units");
    const double y = number(v[1], item(where, 1), "a number of panel units");
    const PanelSettings& panel = *patch_.panel;
    // Unlike panelRect, the panel's right and bottom edges count as on the panel.
    if (!(x >= 0 && y >= 0 && x <= panel.width && y <= panel.height))
        fail(where, "expected a point on the panel (0 to " + unitsText(panel.width) + ", 0 to " +
                        unitsText(panel.height) + ")");
    return {static_cast<float>(x), static_cast<float>(y)};
}

void PatchReader::readModules(const json& modules, const std::string& where) {
    // At least one module instance is required.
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
        // Descriptions are cached by library path, so several instances of one library read it
        // once, and instance.module points into that cached list.
        auto found = patch_.descriptions.find(instance.libraryPath);
        if (found == patch_.descriptions.end()) {
            try {
                found = patch_.descriptions.emplace(instance.libraryPath, readDescription(instance.libraryPath)).first;
            } catch (const std::exception& e) {
                fail(key(at, "library"), e.what());
            }
        }
        const auto& described = found->second;
        std::vector<std::string> ids;
        for (const auto& m : described) ids.push_back("\"" + m.idUtf8 + "\"");
        if (entry.contains("id")) {
            const std::string id = string(entry["id"], key(at, "id"), "a module ID");
            // No loop break, so if two modules shared an ID the last one would be taken.
            for (const auto& m : described)
                if (m.idUtf8 == id) instance.module = &m;
            if (instance.module == nullptr)
                fail(key(at, "id"), "unknown module ID \"" + id + "\" in " + instance.libraryPath +
                                        "; expected one of " + joinNames(ids));
        } else {
            // id may be left out only when the library describes exactly one module.
            if (described.size() != 1)
                fail(at, "the library describes " + std::to_string(described.size()) +
                             " modules; name one with \"id\" (" + joinNames(ids) + ")");
            instance.module = &described.front();
        }
        // Without "kinds" an instance takes every kind its module describes. An explicit list
        // replaces them and may only name described kinds.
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
        // Kind 0 makes a processor. Kinds 1 and 2 are GUIs and are mutually exclusive, which also
        // applies when both come from the module's own description.
        for (int32_t kind : kinds) {
            if (kind == 0) instance.processor = true;
            if (kind == 1 || kind == 2) {
                if (instance.guiKind != -1 && instance.guiKind != kind)
                    fail(key(at, "kinds"), "an instance has at most one GUI; choose kind 1 or kind 2");
                instance.guiKind = kind;
            }
        }
        if (entry.contains("rect")) {
            // Only kind 2 may have a rect, and panelRect also needs a panel.
            if (instance.guiKind != 2) fail(key(at, "rect"), "only a drawn GUI (kind 2) is placed on the panel");
            instance.rect = panelRect(entry["rect"], key(at, "rect"));
        }
        instanceIndex_[name] = static_cast<int32_t>(patch_.instances.size());
        patch_.instances.push_back(std::move(instance));
    }
}

// "inst.pin", "inst.processor.pin" or "inst.gui.pin"; pin is a name or an index. A name
// without a dot names a parameter.
Endpoint PatchReader::endpoint(const std::string& text, const std::string& where) const {
    // An exact parameter name wins before any dot is looked at, which is why parameter names may
    // not contain one.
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
                 (patch_.parameters.empty() ? std::string() : "; the parameters are " + joinNames(parameterNames())));
    const std::string name = text.substr(0, dot);
    std::string pin = text.substr(dot + 1);
    const auto found = instanceIndex_.find(name);
    if (found == instanceIndex_.end()) {
        std::vector<std::string> names;
        for (const auto& i : patch_.instances) names.push_back(i.name);
        fail(where, "unknown module instance \"" + name + "\"; expected one of " + joinNames(names));
    }
    const Instance& instance = patch_.instances[static_cast<size_t>(found->second)];
    // With no prefix both sides are searched: "osc.gui.freq" sets sides to 2 and pin to "freq".
    int sides = 3;  // bit 0 processor, bit 1 GUI
    if (pin.rfind("processor.", 0) == 0) {
        sides = 1;
        pin = pin.substr(10);
    } else if (pin.rfind("gui.", 0) == 0) {
        sides = 2;
        pin = pin.substr(4);
    }
    // The instance's kinds then remove sides it lacks, so a bare pin on a processor-only instance
    // searches just the processor.
    if (!instance.processor) sides &= ~1;
    if (instance.guiKind < 0) sides &= ~2;
    if (sides == 0)
        fail(where, "instance \"" + name + "\" has no " +
                        (text.find(".gui.") != std::string::npos ? "GUI" : "processor") + " (check its \"kinds\")");

    std::vector<Endpoint> matches;
    auto search = [&](const std::vector<PinDescription>& pins, Side side) {
        for (const auto& p : pins) {
            // Names match exactly, and digits match the index as printed, so "3" finds index 3 but
            // "03" does not. Each side contributes at most its first match.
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
    // Open GUI inputs are tried only when no named pin matched. They run from guiOpenInputsFrom up
    // to guiOpenInputsTo, with no upper limit when that is negative, and take the datatype
    // guiOpenInputsDatatype.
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
    // Two matches mean the pin exists on both sides of an unprefixed name, so the author must pick
    // a side.
    if (matches.size() > 1)
        fail(where, "\"" + pin + "\" names a pin on both sides of " + name + "; write " + name + ".processor." + pin +
                        " or " + name + ".gui." + pin);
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

bool PatchReader::isIndex(const std::string& s) {
    // At most nine digits, so 999999999 fits both stoll and int32_t.
    return !s.empty() && s.size() < 10 && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

std::string PatchReader::pinNames(const std::vector<PinDescription>& pins) {
    std::vector<std::string> names;
    for (const auto& p : pins) names.push_back(p.name);
    return joinNames(names);
}

void PatchReader::readConnections(const json& list, const std::string& where) {
    if (!list.is_array()) fail(where, "expected a list of [from, to] pairs");
    // Keyed by (instance, pin index) of the receiving pin, and local to this call, to allow only
    // one source per audio input.
    std::map<std::pair<int32_t, int32_t>, std::string> audioSources;
    for (size_t i = 0; i < list.size(); ++i) {
        const std::string at = item(where, i);
        const json& c = list[i];
        json from, to;
        // A connection may be written as a two-item array or as an object with "from" and "to".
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
        // Parameter connections skip the checks below, since linkParameter applies its own rules.
        if (a.side == Side::parameter || b.side == Side::parameter) {
            linkParameter(connection);
            continue;
        }
        if (a.type != b.type)
            fail(at, "connects " + a.label + " (" + gmpi::pinDatatypeName(a.type) + ") to " + b.label + " (" +
                         gmpi::pinDatatypeName(b.type) + "); expected pins of the same datatype");
        // A pin is identified by instance, side and index, so the same index on the other side is
        // a different pin.
        if (a.instance == b.instance && a.side == b.side && a.index == b.index) fail(at, "connects a pin to itself");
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

// Only the receiving end counts: this matches the 'to' end of stored pin-to-pin connections by
// instance, side and index, and parameter links are never in patch_.connections.
bool PatchReader::isConnectedInput(const Endpoint& e) const {
    for (const auto& c : patch_.connections)
        if (c.to.instance == e.instance && c.to.side == e.side && c.to.index == e.index) return true;
    return false;
}

// An output's file name: inside the output folder, whatever the folder is.
void PatchReader::checkOutputName(const std::string& file, const std::string& where) const {
    // Names must be relative, must not end in a slash, and each segment must be non-empty and not
    // "." or "..". "runs/out.wav" passes, while "runs//out.wav" and "a/../b" fail.
    bool inside = !file.empty() && file[0] != '/' && file.back() != '/';
    // start may equal the size so that the last segment is checked too. Finding no slash maps to
    // the string's end.
    for (size_t start = 0; inside && start <= file.size();) {
        const size_t slash = std::min(file.find('/', start), file.size());
        const std::string part = file.substr(start, slash - start);
        if (part == ".." || part == "." || part.empty()) inside = false;
        start = slash + 1;
    }
    if (!inside)
        fail(where,
             "\"" + file + "\": expected a file name inside the output folder (no absolute path, no \"..\" or \".\")");
}

void PatchReader::readOutputs(const json& outputs, const std::string& where) {
    if (!outputs.is_object())
        fail(where, "expected {\"audio\": {FILE: PIN or [PINS]}, \"controls\": {FILE: PIN}, \"log\": FILE}");
    // One set covers the log, control and audio files, so no name is used twice across sections.
    // It is kept as a member rather than a local.
    std::set<std::string>& files = outputFiles_;
    for (const auto& [k, v] : outputs.items()) {
        const std::string at = key(where, k);
        if (k == "log") {
            // null or false turns the log off without naming a file.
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
                // Only a processor output of bool, int, float or text is recorded. Everything else
                // is reported, with a message saying what the pin is instead.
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
                // Audio output takes one pin or a list of pins, one per channel in list order, and
                // an empty list is refused.
                if (pins.is_array()) {
                    for (size_t i = 0; i < pins.size(); ++i) list.emplace_back(pins[i], item(fat, i));
                } else {
                    list.emplace_back(pins, fat);
                }
                if (list.empty()) fail(fat, "expected at least one audio pin");
                for (const auto& [pin, pat] : list) {
                    Endpoint e = endpoint(string(pin, pat, "an audio output as \"instance.pin\""), pat);
                    // Only the datatype and the side are checked here.
                    if (e.type != gmpi::DATATYPE_AUDIO || e.side != Side::processor)
                        fail(pat, e.label + " is a " + gmpi::pinDatatypeName(e.type) + " pin; expected an audio pin");
                    output.pins.push_back(e);
                }
                patch_.audioOutputs.push_back(std::move(output));
            }
        } else {
            fail(at, "unknown key; expected audio, controls or log");
        }
    }
}

bool PatchReader::samePin(const Endpoint& a, const Endpoint& b) {
    // Datatype and direction are ignored: two endpoints are the same pin when side, instance and
    // index agree.
    return a.side == b.side && a.instance == b.instance && a.index == b.index;
}

// Each call builds a fresh reader, since read() moves the Patch out of it.
Patch loadPatch(const std::string& path, const PatchOptions& options) { return PatchReader(path, options).read(); }

}  // namespace kvxhost::engine
