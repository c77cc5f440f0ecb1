// A patch: which module instances to create, how their pins are connected, what feeds
// their inputs, what happens when, and which outputs to keep. loadPatch reads the JSON
// file and resolves every name against the libraries and their module descriptions, so
// that a patch that loads is one the engine can run; every error names the file, the
// place in it and what was expected.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "Geometry.h"
#include "Library.h"
#include "MidiFile.h"
#include "PinDatatype.h"

namespace kvxhost::engine {

enum class Side { processor, gui, parameter };

struct Endpoint {
    int32_t instance = -1;  // index into Patch::instances; -1 for a parameter
    Side side = Side::processor;
    int32_t index = 0;  // pin index, or index into Patch::parameters
    gmpi::PinDatatype type = gmpi::DATATYPE_FLOAT;
    bool output = false;
    std::string label;  // "osc.Pulse", "cap.gui.Note Number": how logs and errors name it
};

// What feeds an audio input that no connection drives.
struct Signal {
    enum class Kind { constant, sine, noise, impulse, steps, file };
    Kind kind = Kind::constant;
    double value = 0;                               // constant level; offset added to sine and noise
    double frequency = 0;                           // sine, Hz
    double amplitude = 1;                           // sine, noise, impulse, file gain
    double phase = 0;                               // sine, in cycles
    uint32_t seed = 1;                              // noise
    std::vector<int64_t> impulses;                  // impulse sample times, ascending
    int64_t impulseTrainFrom = -1;                  // impulse: a train from this sample ("every"); -1 for none
    int64_t impulseEvery = 0;                       // impulse: the train's period, in samples
    std::vector<std::pair<int64_t, double>> steps;  // (sample, level), ascending
    std::string file;                               // file: its path, read as the run goes (ResampledChannel)
    int32_t channel = 0;                            // file: from 0
    int64_t fileFrames = -1;                        // file: its length at the patch's sample rate; -1 unknown
};

struct Input {
    Endpoint pin;
    Signal signal;                           // audio inputs
    std::vector<uint8_t> value;              // control inputs and GUI pins
    std::vector<media::MidiFileEvent> midi;  // MIDI inputs
    std::string where;                       // key path, for messages
};

struct TimelineEntry {
    int64_t sample = 0;
    size_t order = 0;  // its place in the file's timeline
    Endpoint pin;
    std::vector<uint8_t> value;  // control, MIDI, GUI pins
    double level = 0;            // audio inputs: the new constant level
    std::string where;
};

struct Instance {
    std::string name;
    std::string libraryPath;
    const ModuleDescription* module = nullptr;
    bool processor = false;          // kind 0
    int32_t guiKind = -1;            // 1 (legacy) or 2, -1 for none
    std::optional<gmpi::Rect> rect;  // on the panel, in panel units: a drawn GUI placed there
    std::string where;
};

// The panel drawn GUIs are placed on, and the PNGs of it.
struct PanelSettings {
    float width = 0, height = 0;                       // panel units
    uint8_t background[4] = {0x2b, 0x2b, 0x2b, 0xff};  // sRGB and alpha
    int32_t scale = 1;                                 // pixels per panel unit in the PNGs
    std::vector<std::string> skins;                    // folders skin files are served from
};

// What the timeline does to the panel's drawn GUIs, at the first block start at or after
// its sample, in the timeline's order with the GUI pin values there.
struct GuiStep {
    enum class Kind { pointerDown, pointerMove, pointerUp, wheel, hover, menu, contextMenu, snapshot };
    Kind kind = Kind::pointerDown;
    int64_t sample = 0;
    size_t order = 0;  // its place in the file's timeline
    gmpi::Point point{0.0f, 0.0f};
    bool away = false;      // hover: the pointer leaves the panel
    int32_t flags = 0;      // pointer and wheel flags
    int32_t delta = 0;      // wheel, 120 a notch
    int32_t item = -1;      // menu and contextMenu: the item's place in the menu, -1 to cancel
    std::string file;       // snapshot: inside the output folder
    int32_t instance = -1;  // snapshot of one control alone: its instance, else -1
    std::string where;
};

struct Connection {
    Endpoint from, to;
    std::string where;
};

// A value the host holds for the pins connected to it, as the host application holds a
// patch's parameters. Whatever a connected GUI pin sends becomes the parameter's value when
// it differs (clamped to the range), and the host then delivers the parameter's value to
// every GUI pin connected to it, the sender included, and to the processor inputs it feeds
// (at the next block start). That is how a control that only sends its value (a choice
// display) sees the value it sent come back, without echoing every GUI pin to itself.
struct Parameter {
    std::string name;
    gmpi::PinDatatype type = gmpi::DATATYPE_FLOAT;  // bool, int, float or text
    std::vector<uint8_t> value;                     // the starting value: "default", or --set
    std::optional<double> minimum, maximum;         // "range" of an int or float parameter
    std::string items;                              // "items": an item list, for hosts that show it
    std::string where;
};

// A pin connected to a parameter: a GUI pin (which sets it and hears it) or a processor
// control input (which hears it).
struct ParameterLink {
    int32_t parameter = -1;  // index into Patch::parameters
    Endpoint pin;
    std::string where;
};

struct AudioOutput {
    std::string file;  // inside the output folder
    std::vector<Endpoint> pins;
    std::string where;
};

// A processor control output written as a track of its own (see EventLog).
struct ControlOutput {
    std::string file;  // inside the output folder, .csv or .jsonl
    Endpoint pin;
    std::string where;
};

struct Patch {
    std::string file;    // as given
    std::string folder;  // its folder, for relative paths inside it
    double sampleRate = 48000;
    int32_t blockSize = 64;
    int64_t durationSamples = 0;
    bool realtime = false;  // pace blocks to the wall clock (for GUIs with timers)
    std::vector<Instance> instances;
    std::vector<Connection> connections;  // between pins
    std::vector<Parameter> parameters;
    std::vector<ParameterLink> parameterLinks;
    std::vector<Input> inputs;
    std::vector<TimelineEntry> timeline;  // ordered by sample, then by position in the file; may set parameters
    std::optional<PanelSettings> panel;
    std::vector<GuiStep> guiSteps;  // ordered like the timeline
    std::vector<AudioOutput> audioOutputs;
    std::vector<ControlOutput> controlOutputs;
    std::string logFile;  // empty: no log
    // What loads but is most likely a mistake ("file: place: what"), for the user.
    std::vector<std::string> warnings;

    // Descriptions of every library used, by library path; instances point into them.
    std::map<std::string, std::vector<ModuleDescription>> descriptions;
    // The audio and MIDI files its inputs read, as found.
    std::vector<std::string> inputFiles;
};

// A patch that cannot be run; what() is the whole message for the user.
struct PatchError : std::runtime_error {
    using std::runtime_error::runtime_error;
};
// What is wrong before the patch's content is looked at, like a usage error: a patch file
// that cannot be read as JSON at all (missing, not a regular file, too large, nested too
// deep, not JSON), or a setting on the command line (--set) that the patch cannot take.
struct PatchInputError : PatchError {
    using PatchError::PatchError;
};

// What the command line may say about a patch. Libraries are looked for in
// libraryFolders (the command line wins), then the patch's own "libraryPath", then the
// patch's folder, then fallbackFolders.
struct PatchOptions {
    std::vector<std::string> libraryFolders;
    std::vector<std::string> fallbackFolders;
    // In place of the patch's own settings, checked alike.
    std::optional<double> sampleRate;
    std::optional<int64_t> blockSize;
    std::optional<double> durationSeconds;
    // "name=value": in place of a parameter's default.
    std::vector<std::string> parameterValues;
};

Patch loadPatch(const std::string& path, const PatchOptions& options);

// The value a parameter takes when a pin sends it these bytes: clamped into its range.
std::vector<uint8_t> parameterValue(const Parameter& parameter, const std::vector<uint8_t>& bytes);

}  // namespace kvxhost::engine
