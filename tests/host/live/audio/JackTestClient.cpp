/*
 * Runs a JACK client that records audio and plays queued MIDI for a test. The constructor opens
 * the client, registers one audio input per source port and the requested MIDI outputs, installs
 * onProcess, activates, and only then connects each input to its source. On JACK's thread,
 * onProcess writes the single pending MIDI batch and appends input audio to preallocated buffers
 * until capacity is reached. recordedFrames_ is stored with release after each copy and read with
 * acquire by waitForFrames and recorded, so readers only see frames that are already filled.
 */
#include "JackTestClient.h"

#include <jack/jack.h>
#include <jack/midiport.h>

#include <algorithm>
#include <cstring>
#include <stdexcept>
#include <thread>

#include "JackServer.h"

namespace kvx_test {

JackTestClient::JackTestClient(const std::string& serverName, const std::vector<std::string>& recordFrom,
                               int32_t midiOutputs, int64_t capacity)
    : capacity_(capacity) {
    client_ = openTestClient(serverName, "kvxtest-listener");
    if (client_ == nullptr) throw std::runtime_error("the test client could not join JACK server " + serverName);
    for (size_t i = 0; i < recordFrom.size(); ++i) {
        const std::string name = "in_" + std::to_string(i + 1);
        inputs_.push_back(jack_port_register(client_, name.c_str(), JACK_DEFAULT_AUDIO_TYPE, JackPortIsInput, 0));
        // Sized to capacity up front, so onProcess only copies into existing storage.
        record_.emplace_back(static_cast<size_t>(capacity), 0.0f);
    }
    for (int32_t i = 0; i < midiOutputs; ++i) {
        const std::string name = "midi_out_" + std::to_string(i + 1);
        midiOutputs_.push_back(jack_port_register(client_, name.c_str(), JACK_DEFAULT_MIDI_TYPE, JackPortIsOutput, 0));
    }
    const bool registered =
        std::none_of(inputs_.begin(), inputs_.end(), [](auto* p) { return p == nullptr; }) &&
        std::none_of(midiOutputs_.begin(), midiOutputs_.end(), [](auto* p) { return p == nullptr; });
    // A throwing constructor runs no destructor, so the client is closed here by hand.
    if (!registered || jack_set_process_callback(client_, onProcess, this) != 0 || jack_activate(client_) != 0) {
        jack_client_close(client_);
        throw std::runtime_error("the test client could not set up its ports");
    }
    for (size_t i = 0; i < recordFrom.size(); ++i) {
        if (jack_connect(client_, recordFrom[i].c_str(), jack_port_name(inputs_[i])) != 0) {
            jack_client_close(client_);
            throw std::runtime_error("the test client could not connect " + recordFrom[i]);
        }
    }
}

JackTestClient::~JackTestClient() { jack_client_close(client_); }

int JackTestClient::onProcess(uint32_t frameCount, void* arg) {
    auto& self = *static_cast<JackTestClient*>(arg);
    // Every output is cleared each period, so an output with no batch sends nothing.
    for (auto* port : self.midiOutputs_) jack_midi_clear_buffer(jack_port_get_buffer(port, frameCount));
    self.batches_.drain([&](const Batch& batch) {
        for (int32_t i = 0; i < batch.count; ++i) {
            const TestMidi& m = batch.messages[i];
            void* buffer = jack_port_get_buffer(self.midiOutputs_[static_cast<size_t>(m.port)], frameCount);
            // Each event lands m.offset frames into this period on output m.port.
            jack_midi_event_write(buffer, static_cast<uint32_t>(m.offset), m.bytes, m.size);
        }
    });
    const int64_t at = self.recordedFrames_.load(std::memory_order_relaxed);
    // Marks the server frame time of the period that delivers the first recorded frame.
    if (at == 0) self.firstFrameTime_ = jack_last_frame_time(self.client_);
    // With capacity 1000, at 768 and frameCount 256, keep is 232; every later period gets keep 0
    // and returns before copying.
    const int64_t keep = std::min<int64_t>(frameCount, self.capacity_ - at);
    if (keep <= 0) return 0;
    for (size_t i = 0; i < self.inputs_.size(); ++i) {
        const auto* in = static_cast<const float*>(jack_port_get_buffer(self.inputs_[i], frameCount));
        std::copy_n(in, keep, self.record_[i].begin() + at);
    }
    // Published only after every input's copy, so a reader never sees unfilled frames.
    self.recordedFrames_.store(at + keep, std::memory_order_release);
    return 0;
}

bool JackTestClient::waitForFrames(int64_t frames, std::chrono::milliseconds timeout) const {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (recordedFrames_.load(std::memory_order_acquire) < frames) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

std::vector<float> JackTestClient::recorded(size_t input) const {
    // The count is read once, so the copy matches a single published length.
    const int64_t frames = recordedFrames_.load(std::memory_order_acquire);
    if (input >= record_.size()) return {};
    return std::vector<float>(record_[input].begin(), record_[input].begin() + frames);
}

bool JackTestClient::sendMidi(const std::vector<TestMidi>& messages) {
    Batch batch;
    // Six messages send only the first four; the queue holds one batch, so tryPush fails while the
    // previous one waits.
    batch.count = static_cast<int32_t>(std::min<size_t>(messages.size(), 4));
    std::copy_n(messages.begin(), batch.count, batch.messages);
    return batches_.tryPush(batch);
}

std::string JackTestClient::midiOutputName(int32_t port) const {
    return jack_port_name(midiOutputs_[static_cast<size_t>(port)]);
}

}  // namespace kvx_test
