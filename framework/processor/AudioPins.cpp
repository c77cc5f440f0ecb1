/*
 * Keeps audio pins' streaming flags: inputs follow the host's start and stop events, outputs
 * report their own state to the host; both tell the owner only of real changes.
 */
#include "AudioPins.h"

namespace gmpi_sdk {

void AudioInPin::preEvent(const gmpi::TimedEvent* event) {
    if (event->kind != gmpi::EVENT_STREAMING_START && event->kind != gmpi::EVENT_STREAMING_STOP) return;
    // Cleared again by postEvent, so updatedNow() is true only while this instant's handlers run.
    updatedNow_ = true;
    const bool streaming = event->kind == gmpi::EVENT_STREAMING_START;
    if (streaming != streaming_) {
        streaming_ = streaming;
        ownerStreamingChanged(streaming);
    }
    // Runs on every stop event, repeated ones included.
    if (!streaming_) raiseOwnerSleepCountdown(1);
}

void AudioInPin::postEvent(const gmpi::TimedEvent* event) {
    if (event->kind == gmpi::EVENT_STREAMING_START || event->kind == gmpi::EVENT_STREAMING_STOP) updatedNow_ = false;
}

void AudioOutPin::changeStreaming(bool streaming, int32_t position) {
    position = resolvePosition(position);
    if (streaming != streaming_) {
        streaming_ = streaming;
        ownerStreamingChanged(streaming);
    }
    gmpi::IProcessorHost* const processorHost = host();
    if (!streaming_) {
        int32_t blockSize = 0;
        if (processorHost != nullptr) processorHost->queryBlockSize(&blockSize);
        // Without a host the countdown is 0.
        setOwnerSleepCountdown(blockSize);
    }
    if (processorHost != nullptr) processorHost->sendPinStreaming(position, index_, streaming_);
}

}  // namespace gmpi_sdk
