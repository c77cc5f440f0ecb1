// DriverEvent: what a running audio driver has to tell the rest of the host, gathered on
// the audio side without locks and handed over when the non-real-time side asks
// (AudioDriver::pollEvents).
#pragma once

#include <cstdint>
#include <string>

namespace kvxhost::live::audio {

enum class DriverEventKind {
    sampleRateChanged,  // value: the new rate, Hz
    periodChanged,      // value: the new period, frames; longer periods than at start are
                        // played as silence without calling the callback
    xrun,               // value: how many since the last poll
    midiDropped,        // value: MIDI messages lost since the last poll (a period held more
                        // than AudioDriverConfig::midiEventCapacity)
    serverGone,         // the audio server stopped or was lost: no more periods will come
    finished,           // the driver's own clock reached the end it was given
};

struct DriverEvent {
    DriverEventKind kind = DriverEventKind::xrun;
    int64_t value = 0;
    std::string message;  // in words, for the status line or the exit message
};

// Whether the run cannot sensibly go on after the event: the server is gone, the clock
// has finished, or the server changed the rate or period the host was set up for.
bool endsRun(DriverEventKind kind);

}  // namespace kvxhost::live::audio
