// EventLog: one JSON object per line for everything that crosses the host, with the
// sample time at which it crossed. The file is written under a temporary name and put in
// place by commit(), so a failed run leaves no half-written log.
//
//   {"sample":0,"event":"value","pin":"q.Pulse","value":false}        control output sent
//   {"sample":9,"event":"midi","pin":"cap.MIDI Out","bytes":"40 90 3C 00 81 01 00 00"}
//   {"sample":0,"event":"streaming","pin":"osc.Pulse","streaming":true}
//   {"sample":64,"event":"gui","pin":"mix.gui.Gain 3","value":0}      GUI pin transmitted
//   {"sample":64,"event":"message","from":"cap.gui","to":"cap.processor","id":22322,"bytes":"01 00 00 00"}
//   {"sample":64,"event":"set","pin":"h.gui.Mute 3","value":1}        an input or the timeline
//   {"sample":128,"event":"sleep","module":"q"}   and "wake"
#pragma once

#include <cstdint>
#include <cstdio>
#include <map>
#include <memory>
#include <string>

#include "OutputFile.h"
#include "Patch.h"

namespace kvxhost::run {

class EventLog {
public:
    EventLog() = default;                        // counts, writes nothing
    explicit EventLog(const std::string& path);  // throws std::runtime_error naming the file
    ~EventLog();
    EventLog(const EventLog&) = delete;
    EventLog& operator=(const EventLog&) = delete;

    void value(int64_t sample, const char* event, const std::string& pin, gmpi::PinDatatype type, const void* data,
               int32_t size, int32_t voice = 0);
    void streaming(int64_t sample, const std::string& pin, bool streaming);
    void message(int64_t sample, const std::string& from, const std::string& to, int32_t id, const void* data,
                 int32_t size, bool delivered);
    void module(int64_t sample, const char* event, const std::string& name);

    void commit();  // throws; the log is whole in place afterwards
    int64_t count() const { return total_; }
    const std::map<std::string, int64_t>& counts() const { return counts_; }
    const std::string& path() const;

private:
    void begin(int64_t sample, const char* event);
    void end();

    std::unique_ptr<media::OutputFile> file_;
    FILE* out_ = nullptr;
    int64_t total_ = 0;
    std::map<std::string, int64_t> counts_;
};

// The JSON text of a value as the pin's datatype reads it (numbers, true/false, text;
// MIDI as hexadecimal bytes).
std::string jsonValue(gmpi::PinDatatype type, const void* data, int32_t size);
std::string hexBytes(const void* data, int32_t size);
std::string jsonString(const std::string& text);

}  // namespace kvxhost::run
