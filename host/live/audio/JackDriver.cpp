#include "JackDriver.h"

#include <jack/jack.h>
#include <jack/midiport.h>
#include <pthread.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace kvxhost::live::audio {

namespace {

// JACK reports through one function for the whole process. What it says on the thread
// that opens a client is kept for that thread's error message; nothing is printed: the
// host says in its own words what happened, and stray lines would break its status line.
thread_local char lastJackMessage[512];

void keepJackMessage(const char* message) {
    if (message == nullptr) return;
    const size_t length = strnlen(message, sizeof lastJackMessage - 1);
    std::memcpy(lastJackMessage, message, length);
    lastJackMessage[length] = '\0';
}

void dropJackMessage(const char*) {}

// Set at every open, not once: another client in the process may have set its own.
void quietJack() {
    jack_set_error_function(keepJackMessage);
    jack_set_info_function(dropJackMessage);
}

std::string jackSaid() {
    return lastJackMessage[0] != '\0' ? std::string(" (JACK said: ") + lastJackMessage + ")" : std::string();
}

std::string describeOpenFailure(jack_status_t status, std::string serverName, const std::string& clientName) {
    if (serverName.empty()) {
        const char* chosen = std::getenv("JACK_DEFAULT_SERVER");  // where JACK looked
        if (chosen != nullptr) serverName = chosen;
    }
    const std::string server = serverName.empty() ? std::string("JACK server") : "JACK server \"" + serverName + "\"";
    if ((status & JackServerFailed) != 0)
        return "no " + server +
               " is running. Start one (for example `jackd -d dummy`, or `jackd -d alsa` to play through the "
               "sound card; with PipeWire, run the host under `pw-jack`) or play without an audio server with "
               "`--driver dummy`";
    if ((status & JackVersionError) != 0)
        return "the " + server + " speaks another protocol version than this host's JACK library";
    if ((status & JackServerError) != 0) return "could not talk to the " + server + jackSaid();
    if ((status & JackShmFailure) != 0) return "could not reach the shared memory of the " + server + jackSaid();
    return "the " + server + " refused the client \"" + clientName + "\"" + jackSaid();
}

struct ClientCloser {
    // After the server went away this only frees the client's side; it does not block.
    void operator()(jack_client_t* client) const { jack_client_close(client); }
};

// One MIDI input during the merge of a period's events.
struct MidiCursor {
    void* buffer = nullptr;
    uint32_t next = 0, count = 0;
    jack_midi_event_t event{};
};

}  // namespace

struct JackDriver::Jack {
    std::unique_ptr<jack_client_t, ClientCloser> client;
    std::vector<jack_port_t*> audioIn, audioOut, midiIn;
    // Sized at open, filled by the process thread.
    std::vector<const float*> inputs;
    std::vector<float*> outputs;
    std::vector<MidiCursor> cursors;
    std::vector<MidiInputEvent> midi;
    int64_t frameTime = 0;       // of the period now in the callback
    int64_t clockFrames = 0;     // JACK's clock since start, widened
    uint32_t lastFrameTime = 0;  // JACK's clock at the last period
    uint32_t lastFrameCount = 0;
    bool timed = false;
    std::atomic<int> inProcess{0};

    // JACK's callbacks; arg is the driver.
    // JACK cancels the process thread of a client it drops (one that held up the
    // server's cycle too long). The cancellation must not unwind through the noexcept
    // callback: that ends the whole host with std::terminate. It is held off for the
    // period and taken here, out of the callback, where JACK's own thread ends as JACK
    // means it to; the server's notice then reports the client gone.
    static int onProcess(jack_nframes_t frameCount, void* arg) {
        int cancelState = PTHREAD_CANCEL_ENABLE;
        pthread_setcancelstate(PTHREAD_CANCEL_DISABLE, &cancelState);
        const int result = static_cast<JackDriver*>(arg)->process(frameCount);
        pthread_setcancelstate(cancelState, nullptr);
        return result;
    }
    static int onBufferSize(jack_nframes_t frameCount, void* arg) {
        static_cast<JackDriver*>(arg)->events_.notePeriod(static_cast<int32_t>(frameCount));
        return 0;
    }
    static int onSampleRate(jack_nframes_t rate, void* arg) {
        static_cast<JackDriver*>(arg)->events_.noteSampleRate(static_cast<int32_t>(rate));
        return 0;
    }
    static int onXrun(void* arg) {
        static_cast<JackDriver*>(arg)->events_.noteXrun();
        return 0;
    }
    static void onShutdown(jack_status_t, const char* reason, void* arg) {
        static_cast<JackDriver*>(arg)->events_.noteGone(reason);
    }

    // The period's MIDI over every input, in frame order (an earlier input first on one
    // frame); what does not fit is counted.
    int32_t gatherMidi(uint32_t frameCount, int64_t& dropped) noexcept;
};

int32_t JackDriver::Jack::gatherMidi(uint32_t frameCount, int64_t& dropped) noexcept {
    for (size_t k = 0; k < midiIn.size(); ++k) {
        MidiCursor& cursor = cursors[k];
        cursor.buffer = jack_port_get_buffer(midiIn[k], frameCount);
        cursor.next = 0;
        cursor.count = cursor.buffer != nullptr ? jack_midi_get_event_count(cursor.buffer) : 0;
        if (cursor.count > 0 && jack_midi_event_get(&cursor.event, cursor.buffer, 0) != 0) cursor.count = 0;
    }
    int32_t count = 0;
    for (;;) {
        int best = -1;
        for (size_t k = 0; k < cursors.size(); ++k) {
            const MidiCursor& cursor = cursors[k];
            if (cursor.next < cursor.count &&
                (best < 0 || cursor.event.time < cursors[static_cast<size_t>(best)].event.time))
                best = static_cast<int>(k);
        }
        if (best < 0) break;
        MidiCursor& cursor = cursors[static_cast<size_t>(best)];
        if (cursor.event.size > 0) {
            if (static_cast<size_t>(count) < midi.size()) {
                const uint32_t offset = std::min(cursor.event.time, frameCount - 1);
                midi[static_cast<size_t>(count++)] = {static_cast<int32_t>(offset), best, cursor.event.buffer,
                                                      static_cast<int32_t>(cursor.event.size)};
            } else {
                ++dropped;
            }
        }
        if (++cursor.next < cursor.count && jack_midi_event_get(&cursor.event, cursor.buffer, cursor.next) != 0)
            cursor.count = cursor.next;
    }
    return count;
}

JackDriver::JackDriver(std::string serverName) : serverName_(std::move(serverName)) {}

JackDriver::~JackDriver() { close(); }

void JackDriver::open(const AudioDriverConfig& config) {
    if (jack_) throw AudioDriverError("the JACK driver is already open");
    checkConfig(config);
    quietJack();
    const auto clientRoom = static_cast<size_t>(jack_client_name_size() - 1);
    if (config.clientName.size() > clientRoom)
        throw AudioDriverError("the client name \"" + config.clientName + "\" is too long for JACK (at most " +
                               std::to_string(clientRoom) + " characters)");
    lastJackMessage[0] = '\0';
    jack_status_t status{};
    jack_client_t* raw = nullptr;
    if (serverName_.empty()) {
        raw = jack_client_open(config.clientName.c_str(), JackNoStartServer, &status);
    } else {
        raw =
            jack_client_open(config.clientName.c_str(), static_cast<jack_options_t>(JackNoStartServer | JackServerName),
                             &status, serverName_.c_str());
    }
    if (raw == nullptr) throw AudioDriverError(describeOpenFailure(status, serverName_, config.clientName));
    auto jack = std::make_unique<Jack>();
    jack->client.reset(raw);  // closed from here on whatever happens

    const std::string clientName = jack_get_client_name(raw);
    std::vector<std::string> portNames;
    const auto portRoom = static_cast<size_t>(jack_port_name_size() - 1);
    const auto makePorts = [&](const std::vector<std::string>& names, const char* type, unsigned long flags,
                               std::vector<jack_port_t*>& ports) {
        for (const std::string& name : names) {
            const std::string full = clientName + ":" + name;
            if (full.size() > portRoom)
                throw AudioDriverError("the port name \"" + full + "\" is too long for JACK (at most " +
                                       std::to_string(portRoom) + " characters with the client's name)");
            lastJackMessage[0] = '\0';
            jack_port_t* port = jack_port_register(raw, name.c_str(), type, flags, 0);
            if (port == nullptr)
                throw AudioDriverError("the JACK server refused the port \"" + full + "\"" + jackSaid());
            ports.push_back(port);
            portNames.push_back(full);
        }
    };
    makePorts(config.audioInputs, JACK_DEFAULT_AUDIO_TYPE, JackPortIsInput, jack->audioIn);
    makePorts(config.audioOutputs, JACK_DEFAULT_AUDIO_TYPE, JackPortIsOutput, jack->audioOut);
    makePorts(config.midiInputs, JACK_DEFAULT_MIDI_TYPE, JackPortIsInput, jack->midiIn);
    jack->inputs.assign(jack->audioIn.size(), nullptr);
    jack->outputs.assign(jack->audioOut.size(), nullptr);
    jack->cursors.assign(jack->midiIn.size(), MidiCursor{});
    jack->midi.assign(static_cast<size_t>(config.midiEventCapacity), MidiInputEvent{});

    sampleRate_ = static_cast<int32_t>(jack_get_sample_rate(raw));
    periodFrames_ = static_cast<int32_t>(jack_get_buffer_size(raw));
    events_.reset(sampleRate_, periodFrames_);
    if (jack_set_process_callback(raw, Jack::onProcess, this) != 0 ||
        jack_set_buffer_size_callback(raw, Jack::onBufferSize, this) != 0 ||
        jack_set_sample_rate_callback(raw, Jack::onSampleRate, this) != 0 ||
        jack_set_xrun_callback(raw, Jack::onXrun, this) != 0)
        throw AudioDriverError("the JACK server would not take the callbacks of client \"" + clientName + "\"" +
                               jackSaid());
    jack_on_info_shutdown(raw, Jack::onShutdown, this);
    connectOutputs_ = config.connectOutputs;
    say_ = config.say;
    clientName_ = clientName;
    portNames_ = std::move(portNames);
    jack_ = std::move(jack);
}

void JackDriver::start(std::shared_ptr<AudioCallback> callback) {
    if (!jack_) throw AudioDriverError("the JACK driver must be opened before it starts");
    if (active_) throw AudioDriverError("the JACK driver is already running");
    if (!callback) throw AudioDriverError("the JACK driver was started without a callback");
    if (events_.gone()) throw AudioDriverError("the JACK server went away before the host could start");
    jack_->timed = false;
    periodsRun_.store(0, std::memory_order_relaxed);
    // Set before activation: the process thread's load of it then sees all that open()
    // and this call set up. Sequentially consistent, like inProcess, for stop()'s sake.
    owned_ = std::move(callback);
    callback_.store(owned_.get(), std::memory_order_seq_cst);
    lastJackMessage[0] = '\0';
    if (jack_activate(jack_->client.get()) != 0) {
        callback_.store(nullptr, std::memory_order_seq_cst);
        owned_.reset();
        throw AudioDriverError("the JACK server would not run the client \"" + clientName_ + "\"" + jackSaid());
    }
    active_ = true;
    connections_.clear();
    warnings_.clear();
    if (connectOutputs_) connectOutputs();
}

void JackDriver::connectOutputs() {
    jack_client_t* client = jack_->client.get();
    const char** playback =
        jack_get_ports(client, nullptr, JACK_DEFAULT_AUDIO_TYPE, JackPortIsPhysical | JackPortIsInput);
    std::vector<std::string> targets;
    for (size_t i = 0; playback != nullptr && playback[i] != nullptr; ++i) targets.emplace_back(playback[i]);
    if (playback != nullptr) jack_free(static_cast<void*>(playback));
    const auto& outputs = jack_->audioOut;
    if (outputs.empty()) return;
    if (targets.empty()) {
        warnings_.push_back("the JACK server has no playback ports: the outputs are left unconnected");
        return;
    }
    const auto connect = [&](jack_port_t* port, const std::string& target) {
        const std::string from = jack_port_name(port);
        const int result = jack_connect(client, from.c_str(), target.c_str());
        if (result == 0 || result == EEXIST)
            connections_.push_back(from + " -> " + target);
        else
            warnings_.push_back("could not connect " + from + " to " + target);
    };
    if (outputs.size() == 1) {
        for (size_t i = 0; i < std::min<size_t>(2, targets.size()); ++i) connect(outputs[0], targets[i]);
        return;
    }
    for (size_t i = 0; i < outputs.size() && i < targets.size(); ++i) connect(outputs[i], targets[i]);
    if (outputs.size() > targets.size())
        warnings_.push_back("the JACK server has " + std::to_string(targets.size()) + " playback ports for " +
                            std::to_string(outputs.size()) + " outputs: the rest are left unconnected");
}

void JackDriver::stop() noexcept {
    if (!jack_) return;
    // After the server went away there is nothing to deactivate: its process thread has
    // ended, and asking would only wait for an answer that never comes.
    if (active_ && !events_.gone()) jack_deactivate(jack_->client.get());
    active_ = false;
    callback_.store(nullptr, std::memory_order_seq_cst);
    // A period still inside the callback (the server vanishing mid-period, a module that
    // takes its time) is let finish, however long: the caller may destroy what the
    // callback uses once this returns.
    Jack& jack = *jack_;
    waitUntilDone([&jack] { return jack.inProcess.load(std::memory_order_seq_cst) == 0; },
                  "the JACK server's period to leave the host's callback", say_);
    owned_.reset();
}

void JackDriver::close() noexcept {
    stop();
    jack_.reset();
}

std::vector<DriverEvent> JackDriver::pollEvents() { return events_.poll(); }

// [audio thread]
int JackDriver::process(uint32_t frameCount) noexcept {
    Jack& jack = *jack_;
    jack.inProcess.fetch_add(1, std::memory_order_seq_cst);
    AudioCallback* callback = callback_.load(std::memory_order_seq_cst);
    for (size_t i = 0; i < jack.audioOut.size(); ++i) {
        auto* buffer = static_cast<float*>(jack_port_get_buffer(jack.audioOut[i], frameCount));
        std::memset(buffer, 0, sizeof(float) * frameCount);
        jack.outputs[i] = buffer;
    }
    // A longer period than the callback was sized for is played as silence; the change
    // is reported by the buffer-size notification.
    if (callback == nullptr || frameCount > static_cast<uint32_t>(periodFrames_)) {
        if (frameCount > static_cast<uint32_t>(periodFrames_)) events_.notePeriod(static_cast<int32_t>(frameCount));
        jack.inProcess.fetch_sub(1, std::memory_order_seq_cst);
        return 0;
    }
    const uint32_t now = jack_last_frame_time(jack.client.get());
    // A period that starts late can read a clock one cycle ahead, and the one run straight
    // after it the same clock again: the frame time follows JACK's clock but never stands
    // still or goes back, so frames seem lost only where the clock ran past all that played.
    if (jack.timed) {
        jack.clockFrames += static_cast<uint32_t>(now - jack.lastFrameTime);
        jack.frameTime = std::max(jack.frameTime + jack.lastFrameCount, jack.clockFrames);
    } else {
        jack.clockFrames = jack.frameTime = now;
    }
    jack.lastFrameTime = now;
    jack.lastFrameCount = frameCount;
    jack.timed = true;
    for (size_t i = 0; i < jack.audioIn.size(); ++i)
        jack.inputs[i] = static_cast<const float*>(jack_port_get_buffer(jack.audioIn[i], frameCount));
    int64_t dropped = 0;
    const int32_t midiCount = jack.gatherMidi(frameCount, dropped);
    if (dropped > 0) events_.noteMidiDropped(dropped);

    AudioPeriod period;
    period.frameCount = static_cast<int32_t>(frameCount);
    period.sampleRate = sampleRate_;
    period.frameTime = jack.frameTime;
    period.inputs = jack.inputs.data();
    period.inputCount = static_cast<int32_t>(jack.inputs.size());
    period.outputs = jack.outputs.data();
    period.outputCount = static_cast<int32_t>(jack.outputs.size());
    period.midi = jack.midi.data();
    period.midiCount = midiCount;
    callback->process(period);
    periodsRun_.fetch_add(1, std::memory_order_release);
    jack.inProcess.fetch_sub(1, std::memory_order_seq_cst);
    return 0;
}

}  // namespace kvxhost::live::audio
