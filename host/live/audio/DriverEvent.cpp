/*
 * Sorts driver events into those that end a run (rate or period change, server gone, clock
 * finished) and those it survives.
 */
#include "DriverEvent.h"

namespace kvxhost::live::audio {

bool endsRun(DriverEventKind kind) {
    switch (kind) {
        case DriverEventKind::sampleRateChanged:
        case DriverEventKind::periodChanged:
        case DriverEventKind::serverGone:
        case DriverEventKind::finished: return true;
        case DriverEventKind::xrun:
        case DriverEventKind::midiDropped: return false;
    }
    return false;
}

}  // namespace kvxhost::live::audio
