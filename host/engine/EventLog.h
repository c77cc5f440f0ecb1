// EventLog: one JSON object per line for everything that crosses the host, with the
// sample time at which it crossed. The file is written under a temporary name and put in
// place with the run's other outputs (finish(), then OutputFile::commitTogether), so a
// failed run leaves no half-written log.
//
// Lines are in sample order, and in the order they were logged within one sample: the
// engine logs a value when it is sent, which may be for a later sample than what comes
// next (a pulse's scheduled end), so lines wait here until flushBefore says that nothing
// earlier can come.
//
//   {"sample":0,"event":"value","pin":"q.Pulse","value":false}        control output sent
//   {"sample":9,"event":"midi","pin":"cap.MIDI Out","bytes":"40 90 3C 00 81 01 00 00"}
//   {"sample":0,"event":"streaming","pin":"osc.Pulse","streaming":true}
//   {"sample":64,"event":"gui","pin":"mix.gui.Gain 3","value":0}      GUI pin transmitted
//   {"sample":64,"event":"message","from":"cap.gui","to":"cap.processor","id":22322,"bytes":"01 00 00 00"}
//   {"sample":64,"event":"set","pin":"h.gui.Mute 3","value":1}        an input or the timeline
//   {"sample":64,"event":"parameter","parameter":"choice","value":2,"from":"tw.gui.Choice"}
//   {"sample":128,"event":"sleep","module":"q"}   and "wake"
//   {"sample":4800,"event":"pointer","kind":"down","point":[30,40],"flags":16,"gui":"keys.gui","result":1}
//   and the panel's other events: capture, layout, menu, contextMenu, snapshot, graphics, warning
//
// Tracks are files of one control output each, every value it sent with its sample:
// CSV ("sample,value", bools as 0 and 1, texts quoted) for a name ending in .csv, JSON
// lines ({"sample":0,"value":false}) for one ending in .jsonl.
#pragma once

#include <cstdint>
#include <cstdio>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "OutputFile.h"
#include "Patch.h"

namespace kvxhost::engine {

class EventLog {
public:
    EventLog() = default;                        // counts, writes nothing
    explicit EventLog(const std::string& path);  // throws std::runtime_error naming the file
    ~EventLog();
    EventLog(const EventLog&) = delete;
    EventLog& operator=(const EventLog&) = delete;

    // Writes every value the processor output labelled `pin` sends to a file of its own
    // (see above). Throws std::runtime_error naming the file.
    void addTrack(const std::string& path, const std::string& pin, gmpi::PinDatatype type);

    void value(int64_t sample, const char* event, const std::string& pin, gmpi::PinDatatype type, const void* data,
               int32_t size, int32_t voice = 0);
    // Hears every value logged (set, gui, value), written or not, on the thread that logs
    // it: a live host shows values as they change.
    using ValueListener =
        std::function<void(const std::string& pin, gmpi::PinDatatype type, const void* data, int32_t size)>;
    void setValueListener(ValueListener listener) { listener_ = std::move(listener); }
    void streaming(int64_t sample, const std::string& pin, bool streaming);
    void message(int64_t sample, const std::string& from, const std::string& to, int32_t id, const void* data,
                 int32_t size, bool delivered);
    void module(int64_t sample, const char* event, const std::string& name);
    // A parameter took a value: its starting value (from null), or one a GUI pin sent (from
    // its label).
    void parameter(int64_t sample, const std::string& name, gmpi::PinDatatype type, const void* data, int32_t size,
                   const std::string* from);
    // An event of the panel's GUIs; fields is the rest of the object, JSON members
    // starting with a comma (",\"gui\":\"keys.gui\"").
    void panel(int64_t sample, const char* event, const std::string& fields);

    // Where what is logged next comes in a run's order, for lines of one sample logged out of
    // it: a run takes a user-interface turn before each block, so the turn before block B is
    // 2B and block B is 2B + 1. A live host, whose user-interface side stamps its turns for a
    // block ahead, logs that way; its log then reads as the replay's does.
    void setTurn(int64_t turn) { turn_ = turn; }

    // Writes out what was logged for samples before `sample`: nothing earlier will come.
    void flushBefore(int64_t sample);

    // A live capture keeps what it wrote when a write fails (a full disk, a file-size
    // limit): from here on flushBefore() writes each file out at once and notes where all
    // of them were whole; a write that fails stops the log there (failure() says why, with
    // the file's name), and finish() cuts every file back to that point, lines whole,
    // instead of throwing. Nothing is thrown by flushBefore() in this mode.
    void keepWhole() { keepWhole_ = true; }
    const std::string& failure() const { return failure_; }
    // Every line for a sample before this is written whole (keepWhole).
    int64_t wholeBefore() const { return wholeBefore_; }
    // Ends the log at `sample`: what was logged before it is written, nothing else ever
    // is (a capture that stopped there).
    void stopAt(int64_t sample);
    // Writes out the rest and closes every file, which is then whole but not in place;
    // answers them, for OutputFile::commitTogether. Throws when a write failed.
    std::vector<media::OutputFile*> finish();
    void commit();  // finish() and put the files in place; throws

    int64_t count() const { return total_; }
    const std::map<std::string, int64_t>& counts() const { return counts_; }
    const std::string& path() const;
    struct Track {
        std::string path;
        int64_t values = 0;
    };
    std::vector<Track> tracks() const;

private:
    ValueListener listener_;
    struct Entry {
        int64_t sample;
        int64_t turn;
        std::string line;                                    // for the log; empty for none
        std::vector<std::pair<size_t, std::string>> tracks;  // track index, line
    };
    struct File {
        std::unique_ptr<media::OutputFile> output;
        FILE* stream = nullptr;
        long whole = 0;  // keepWhole: bytes written whole at wholeBefore_
    };
    struct TrackFile {
        std::string pin;
        gmpi::PinDatatype type;
        bool csv;
        File file;
        int64_t values = 0;
    };

    void begin(int64_t sample, const char* event);
    void end(std::vector<std::pair<size_t, std::string>> trackLines = {});
    static File open(const std::string& path, const char* what);
    void write(File& file, const std::string& text);
    void flushLines(int64_t sample);
    void noteWhole(int64_t sample);

    File log_;
    std::vector<std::unique_ptr<TrackFile>> tracks_;
    std::map<std::string, std::vector<size_t>> tracksOfPin_;
    std::vector<Entry> pending_;  // waiting for flushBefore, in the order logged
    std::string line_;            // the entry being made
    int64_t sample_ = 0;
    int64_t turn_ = 0;
    bool sorted_ = true;  // pending_ is in sample and turn order
    bool keepWhole_ = false;
    bool stopped_ = false;  // nothing more is written: a failure, or stopAt()
    int64_t wholeBefore_ = 0;
    std::string failure_;
    std::vector<File*> files();
    int64_t total_ = 0;
    std::map<std::string, int64_t> counts_;
};

// The JSON text of a value as the pin's datatype reads it (numbers, true/false, text;
// MIDI as hexadecimal bytes).
std::string jsonValue(gmpi::PinDatatype type, const void* data, int32_t size);
// The CSV field of a value: numbers, 0 or 1 for bools, texts quoted.
std::string csvValue(gmpi::PinDatatype type, const void* data, int32_t size);
std::string hexBytes(const void* data, int32_t size);
std::string jsonString(const std::string& text);

}  // namespace kvxhost::engine
