#include "JackDriver.h"

#include <gtest/gtest.h>
#include <jack/jack.h>
#include <signal.h>

#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <thread>

#include "JackServer.h"
#include "JackTestClient.h"
#include "PeriodLog.h"
#include "RealTimeGuard.h"

namespace {

using namespace kvxhost::live::audio;
using kvx_test::JackServer;
using kvx_test::JackTestClient;
using kvx_test::PeriodLog;
using kvx_test::signalAt;
using Clock = std::chrono::steady_clock;
namespace realtime = kvxhost::realtime;

// Ends the test program if a call that must return does not: a stuck JACK client would
// otherwise hold the whole test run until its time-out.
class Deadline {
public:
    Deadline(std::chrono::seconds limit, const char* what)
        : thread_([this, limit, what] {
              std::unique_lock<std::mutex> lock(mutex_);
              if (!done_changed_.wait_for(lock, limit, [this] { return done_; })) {
                  std::fprintf(stderr, "%s did not return within %lld s\n", what,
                               static_cast<long long>(limit.count()));
                  std::abort();
              }
          }) {}
    ~Deadline() {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            done_ = true;
        }
        done_changed_.notify_all();
        thread_.join();
    }

private:
    std::mutex mutex_;
    std::condition_variable done_changed_;
    bool done_ = false;
    std::thread thread_;
};

AudioDriverConfig ports(std::vector<std::string> outputs, bool connect = true) {
    AudioDriverConfig config;
    config.audioInputs = {"in_1"};
    config.audioOutputs = std::move(outputs);
    config.midiInputs = {"keys", "pads"};
    config.connectOutputs = connect;
    return config;
}

bool waitFor(const std::function<bool()>& condition, std::chrono::milliseconds timeout = std::chrono::seconds(5)) {
    const auto deadline = Clock::now() + timeout;
    while (!condition()) {
        if (Clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

std::vector<std::string> connectionsOf(jack_client_t* client, const std::string& port) {
    std::vector<std::string> names;
    jack_port_t* handle = jack_port_by_name(client, port.c_str());
    if (handle == nullptr) return {"(no port " + port + ")"};
    if (const char** connected = jack_port_get_all_connections(client, handle)) {
        for (size_t i = 0; connected[i] != nullptr; ++i) names.emplace_back(connected[i]);
        jack_free(static_cast<void*>(connected));
    }
    return names;
}

std::string stackOf(const realtime::Violation& violation) {
    std::string text;
    for (const auto& frame : violation.stack) text += "  " + frame + "\n";
    return text;
}

class JackDriverTest : public ::testing::Test {
protected:
    JackServer server_;
};

// For what holds only while the server keeps time: periods of 21 ms, which a busy machine
// holds up far less often than 5 ms ones.
class JackDriverTimingTest : public ::testing::Test {
protected:
    static constexpr int32_t period = 1024;
    JackServer server_{48000, period};
};

struct ConnectCase {
    const char* name;
    std::vector<std::string> outputs;
    bool connect;
    std::vector<std::vector<std::string>> connectedTo;  // by output
};

TEST_F(JackDriverTest, RegistersItsPortsAndConnectsOutputsToPlayback) {
    const ConnectCase cases[] = {
        {"Stereo", {"out_l", "out_r"}, true, {{"system:playback_1"}, {"system:playback_2"}}},
        {"StereoLeftAlone", {"out_l", "out_r"}, false, {{}, {}}},
        {"MonoToBothSpeakers", {"out"}, true, {{"system:playback_1", "system:playback_2"}}},
        {"MoreOutputsThanSpeakers", {"a", "b", "c"}, true, {{"system:playback_1"}, {"system:playback_2"}, {}}},
    };
    jack_client_t* checker = kvx_test::openTestClient(server_.name(), "kvxtest-checker");
    ASSERT_NE(checker, nullptr);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        JackDriver driver(server_.name());
        driver.open(ports(c.outputs, c.connect));
        EXPECT_EQ(driver.sampleRate(), 48000);
        EXPECT_EQ(driver.periodFrames(), 256);
        auto log = std::make_shared<PeriodLog>(4);
        driver.start(log);
        const std::string client = driver.clientName();
        std::vector<std::string> expected = {client + ":in_1"};
        for (const auto& o : c.outputs) expected.push_back(client + ":" + o);
        expected.push_back(client + ":keys");
        expected.push_back(client + ":pads");
        EXPECT_EQ(driver.portNames(), expected);
        const struct {
            std::string name;
            const char* type;
            int flags;
        } kinds[] = {{client + ":in_1", JACK_DEFAULT_AUDIO_TYPE, JackPortIsInput},
                     {client + ":" + c.outputs[0], JACK_DEFAULT_AUDIO_TYPE, JackPortIsOutput},
                     {client + ":keys", JACK_DEFAULT_MIDI_TYPE, JackPortIsInput}};
        for (const auto& kind : kinds) {
            jack_port_t* port = jack_port_by_name(checker, kind.name.c_str());
            ASSERT_NE(port, nullptr) << kind.name;
            EXPECT_STREQ(jack_port_type(port), kind.type) << kind.name;
            EXPECT_NE(jack_port_flags(port) & kind.flags, 0) << kind.name;
        }
        size_t made = 0;
        for (size_t i = 0; i < c.outputs.size(); ++i) {
            // Other clients see a connection once the server's next cycle has begun, which
            // a busy machine can hold up.
            const std::string port = client + ":" + c.outputs[i];
            waitFor([&] { return connectionsOf(checker, port) == c.connectedTo[i]; });
            EXPECT_EQ(connectionsOf(checker, port), c.connectedTo[i]) << c.outputs[i];
            made += c.connectedTo[i].size();
        }
        EXPECT_EQ(driver.connections().size(), made);
        EXPECT_EQ(driver.warnings().size(), c.outputs.size() > 2 ? 1u : 0u);
        driver.close();
        EXPECT_EQ(jack_port_by_name(checker, (client + ":in_1").c_str()), nullptr) << "ports left behind";
    }
    jack_client_close(checker);
}

int64_t xrunsIn(const std::vector<DriverEvent>& events) {
    int64_t xruns = 0;
    for (const auto& e : events)
        if (e.kind == DriverEventKind::xrun) xruns += e.value;
    return xruns;
}

// What holds only while the server keeps time (frame times that follow each other, real
// time) is judged on a round without xruns: a busy machine (the server runs without
// real-time priority) may make it lose time. Then the round is played once more, with a
// note; when that one loses time too, what holds whatever the timing was judged and the
// test says that the timing was not.
void noteLostTime(int round, int64_t xruns) {
    std::fprintf(stderr, "note: the JACK server lost time (%lld xruns) on a busy machine; %s\n",
                 static_cast<long long>(xruns),
                 round == 1 ? "playing the round again" : "its timing is not judged this time");
}

TEST_F(JackDriverTimingTest, RunsTheCallbackAtTheServersRateAndPeriod) {
    for (int round = 1; round <= 2; ++round) {
        JackDriver driver(server_.name());
        driver.open(ports({"out_l", "out_r"}, false));
        auto log = std::make_shared<PeriodLog>(40);
        driver.start(log);
        ASSERT_TRUE(waitFor([&] { return log->count() >= 40; }));
        driver.stop();
        EXPECT_GE(driver.periodsRun(), 40);
        const int64_t xruns = xrunsIn(driver.pollEvents());
        for (size_t k = 0; k < 40; ++k) {
            SCOPED_TRACE("period " + std::to_string(k));
            EXPECT_EQ(log->at(k).frameCount, period);
            EXPECT_EQ(log->at(k).sampleRate, 48000);
            EXPECT_TRUE(log->at(k).outputsSilentOnEntry);
            if (k == 0) continue;
            // Frames may be lost, never played twice.
            const int64_t step = log->at(k).frameTime - log->at(k - 1).frameTime;
            EXPECT_GE(step, period);
            if (xruns == 0) {
                EXPECT_EQ(step, period);
            }
        }
        if (xruns > 0) {
            noteLostTime(round, xruns);
            continue;
        }
        // The server's dummy back end keeps real time: 39 periods of 21.3 ms.
        const double seconds = std::chrono::duration<double>(log->at(39).wall - log->at(0).wall).count();
        EXPECT_GT(seconds, 0.6);
        EXPECT_LT(seconds, 2.0);
        break;
    }
}

// The frame of PeriodLog's signal that a sample carries, modulo its cycle of 997 frames.
int64_t frameOfSignal(int32_t output, float sample) {
    const auto step = std::lround((sample - 0.25f) * 2048.0f);
    return ((step - 131 * output) % 997 + 997) % 997;
}

// What the callback writes is what another client of the server hears: every period the
// listener hears is silence or a whole period the callback played, and while the server
// keeps time, frame for frame at the server's frame times.
TEST_F(JackDriverTimingTest, AnotherClientHearsWhatTheCallbackPlays) {
    for (int round = 1; round <= 2; ++round) {
        JackDriver driver(server_.name());
        driver.open(ports({"out_l", "out_r"}, false));
        driver.start(std::make_shared<PeriodLog>(0));
        const std::string client = driver.clientName();
        JackTestClient listener(server_.name(), {client + ":out_l", client + ":out_r"}, 0, period * 30);
        ASSERT_TRUE(listener.waitForFrames(period * 30, std::chrono::seconds(5)));
        driver.stop();
        const int64_t xruns = xrunsIn(driver.pollEvents());
        for (int32_t output = 0; output < 2; ++output) {
            SCOPED_TRACE("output " + std::to_string(output));
            const auto heard = listener.recorded(static_cast<size_t>(output));
            size_t first = 0;  // the periods before the connection took effect are silent
            while (first < heard.size() && heard[first] == 0.0f) ++first;
            ASSERT_LE(first, size_t{period} * 10);
            EXPECT_EQ(first % period, 0u);
            for (size_t start = first; start + period <= heard.size(); start += period) {
                if (heard[start] == 0.0f && xruns > 0) continue;  // a period the server did not wait for
                const int64_t frame = frameOfSignal(output, heard[start]);
                for (size_t i = start; i < start + period; ++i)
                    ASSERT_EQ(heard[i], signalAt(output, frame + static_cast<int64_t>(i - start)))
                        << "frame " << i << ": not the period the callback played";
            }
            if (xruns > 0) continue;
            for (size_t i = first; i < heard.size(); ++i)
                ASSERT_EQ(heard[i], signalAt(output, listener.firstFrameTime() + static_cast<int64_t>(i)))
                    << "frame " << i;
        }
        if (xruns == 0) break;
        noteLostTime(round, xruns);
    }
}

TEST_F(JackDriverTest, ReceivesMidiFromEveryInputInFrameOrder) {
    struct Case {
        int32_t capacity;
        std::vector<uint8_t> notes;  // as they arrive
        int64_t dropped;
    };
    for (const Case& c : {Case{16, {3, 2, 1, 4}, 0}, Case{3, {3, 2, 1}, 1}}) {
        SCOPED_TRACE("room for " + std::to_string(c.capacity));
        JackDriver driver(server_.name());
        auto config = ports({"out"}, false);
        config.midiEventCapacity = c.capacity;
        driver.open(config);
        auto log = std::make_shared<PeriodLog>(2000);
        driver.start(log);
        JackTestClient sender(server_.name(), {}, 2, 0);
        ASSERT_EQ(jack_connect(sender.handle(), sender.midiOutputName(0).c_str(),
                               (driver.clientName() + ":keys").c_str()),
                  0);
        ASSERT_EQ(jack_connect(sender.handle(), sender.midiOutputName(1).c_str(),
                               (driver.clientName() + ":pads").c_str()),
                  0);
        // Sent before the server's next cycle made the connections, the messages would go
        // nowhere; a busy machine can hold that cycle up.
        ASSERT_TRUE(waitFor([&] {
            return connectionsOf(sender.handle(), sender.midiOutputName(0)).size() == 1 &&
                   connectionsOf(sender.handle(), sender.midiOutputName(1)).size() == 1;
        }));
        ASSERT_TRUE(sender.sendMidi({{0, 5, 3, {0x90, 3, 100}},
                                     {0, 100, 3, {0x90, 1, 100}},
                                     {1, 5, 3, {0x80, 2, 0}},
                                     {1, 255, 3, {0x90, 4, 1}}}));
        const auto arrived = [&]() -> const kvx_test::LoggedPeriod* {
            for (size_t k = 0; k < static_cast<size_t>(log->count()); ++k)
                if (log->at(k).midiCount > 0) return &log->at(k);
            return nullptr;
        };
        ASSERT_TRUE(waitFor([&] { return arrived() != nullptr; }));
        driver.stop();
        const auto& period = *arrived();
        ASSERT_EQ(period.midiCount, static_cast<int32_t>(c.notes.size()));
        const int32_t offsets[] = {5, 5, 100, 255}, inputs[] = {0, 1, 0, 1};
        for (size_t m = 0; m < c.notes.size(); ++m) {
            SCOPED_TRACE("message " + std::to_string(m));
            EXPECT_EQ(period.midi[m].bytes[1], c.notes[m]);
            EXPECT_EQ(period.midi[m].offset, offsets[m]);
            EXPECT_EQ(period.midi[m].port, inputs[m]);
            EXPECT_EQ(period.midi[m].size, 3);
        }
        int64_t dropped = 0;
        for (const auto& e : driver.pollEvents())
            if (e.kind == DriverEventKind::midiDropped) dropped += e.value;
        EXPECT_EQ(dropped, c.dropped);
    }
}

// A server that moves to a longer period than the host was set up for: the change is
// reported, and the callback, sized for the old period, is not called with the new one;
// those periods play silence.
TEST_F(JackDriverTest, PlaysSilenceRatherThanHandTheCallbackALongerPeriod) {
    JackDriver driver(server_.name());
    driver.open(ports({"out"}, false));
    auto log = std::make_shared<PeriodLog>(4000);
    driver.start(log);
    JackTestClient listener(server_.name(), {driver.clientName() + ":out"}, 0, 48000);
    ASSERT_TRUE(listener.waitForFrames(256 * 8, std::chrono::seconds(5)));
    ASSERT_EQ(jack_set_buffer_size(listener.handle(), 512), 0);
    std::vector<DriverEvent> events;
    ASSERT_TRUE(waitFor([&] {
        for (auto& e : driver.pollEvents()) events.push_back(e);
        return !events.empty();
    }));
    EXPECT_EQ(events[0].kind, DriverEventKind::periodChanged);
    EXPECT_EQ(events[0].value, 512);
    EXPECT_EQ(events[0].message, "the JACK server changed its period from 256 to 512 frames");
    const int64_t heard = listener.recorded(0).size();
    ASSERT_TRUE(listener.waitForFrames(heard + 512 * 8, std::chrono::seconds(5)));
    driver.stop();
    for (size_t k = 0; k < static_cast<size_t>(log->count()); ++k) ASSERT_EQ(log->at(k).frameCount, 256) << k;
    const auto samples = listener.recorded(0);
    for (size_t i = samples.size() - 512 * 4; i < samples.size(); ++i) ASSERT_EQ(samples[i], 0.0f) << i;
}

// The driver's own work on the audio thread between two callbacks (fetching the ports'
// buffers, merging MIDI, clearing outputs), and JACK's wait for the next cycle, run with
// the real-time watch armed: the callback arms it at the end of one period and reads it
// at the start of a later one.
TEST_F(JackDriverTest, NeitherAllocatesNorLocksBetweenCallbacks) {
    if (!realtime::available()) GTEST_SKIP() << "the real-time watch is compiled out under sanitizers";
    realtime::warmUp();
    JackDriver driver(server_.name());
    driver.open(ports({"out_l", "out_r"}, false));
    // Armed once MIDI flows (the connection takes effect at a cycle a busy machine can hold
    // up), for 38 periods.
    struct Watching final : PeriodLog {
        Watching() : PeriodLog(4096) {}
        void onPeriod(int64_t index) noexcept override {
            if (first < 0) {
                if (at(static_cast<size_t>(index)).midiCount == 0 || index + 40 >= static_cast<int64_t>(room())) return;
                first = index;
                realtime::arm();
                return;
            }
            if (index == first + 38) {
                realtime::disarm();
                violation = realtime::lastViolation();  // may allocate: disarmed
                watched = true;
            }
        }
        int64_t first = -1;
        realtime::Violation violation;
        std::atomic<bool> watched{false};
    };
    auto watching = std::make_shared<Watching>();
    driver.start(watching);
    JackTestClient sender(server_.name(), {}, 1, 0);
    ASSERT_EQ(jack_connect(sender.handle(), sender.midiOutputName(0).c_str(), (driver.clientName() + ":keys").c_str()),
              0);
    const auto deadline = Clock::now() + std::chrono::seconds(10);
    while (!watching->watched && Clock::now() < deadline) {
        sender.sendMidi({{0, 7, 3, {0x90, 60, 100}}});
        std::this_thread::sleep_for(std::chrono::milliseconds(3));
    }
    driver.stop();
    ASSERT_TRUE(watching->watched) << "no MIDI reached the callback";
    int32_t midi = 0;
    for (int64_t k = watching->first + 1; k < watching->first + 38; ++k)
        midi += watching->at(static_cast<size_t>(k)).midiCount;
    EXPECT_GT(midi, 0) << "no MIDI merged while watched";
    EXPECT_EQ(watching->violation.count, 0) << watching->violation.function << " in\n" << stackOf(watching->violation);
}

// Real time, because lateness is what is tested: a callback that holds the server's cycle
// far past its period is an xrun for the server, and the driver reports it.
TEST_F(JackDriverTest, ReportsTheServersXruns) {
    JackDriver driver(server_.name());
    driver.open(ports({"out"}, false));
    struct Slow final : PeriodLog {
        Slow() : PeriodLog(64) {}
        void onPeriod(int64_t index) noexcept override {
            if (index == 10) std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
    };
    auto slow = std::make_shared<Slow>();
    driver.start(slow);
    int64_t xruns = 0;
    const bool reported = waitFor([&] {
        for (const auto& e : driver.pollEvents())
            if (e.kind == DriverEventKind::xrun) xruns += e.value;
        return xruns > 0;
    });
    EXPECT_TRUE(waitFor([&] { return slow->count() > 24; }));
    driver.stop();
    EXPECT_TRUE(reported);
    EXPECT_GE(xruns, 1);
    // The frame time never stands still or goes back, and past the stall it has followed
    // JACK's clock ahead over the periods that were lost.
    const size_t logged = std::min<size_t>(static_cast<size_t>(slow->count()), slow->room());
    ASSERT_GT(logged, 12u);
    int64_t skipped = 0;
    for (size_t i = 1; i < logged; ++i) {
        const int64_t step = slow->at(i).frameTime - slow->at(i - 1).frameTime;
        EXPECT_GE(step, slow->at(i - 1).frameCount) << "period " << i;
        skipped += step - slow->at(i - 1).frameCount;
    }
    EXPECT_GT(skipped, 0) << "no lost frames seen across a stall of 100 ms";
}

// JACK ends a client's process thread by cancelling it when the client is deactivated:
// stopping while the callback is still in its period must neither end the host (a
// cancellation unwinding through the noexcept callback is std::terminate) nor return
// before the callback is done with what the host owns.
TEST_F(JackDriverTest, StopsWhileTheCallbackIsStillInItsPeriod) {
    JackDriver driver(server_.name());
    driver.open(ports({"out"}, false));
    struct Lingering final : PeriodLog {
        Lingering() : PeriodLog(0) {}
        void onPeriod(int64_t index) noexcept override {
            if (index != 5) return;
            inside = true;
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
            done = true;
        }
        std::atomic<bool> inside{false}, done{false};
    };
    auto lingering = std::make_shared<Lingering>();
    driver.start(lingering);
    ASSERT_TRUE(waitFor([&] { return lingering->inside.load(); }));
    {
        Deadline deadline(std::chrono::seconds(10), "stop during a long period");
        driver.stop();
        EXPECT_TRUE(lingering->done) << "stop returned while the callback was running";
        driver.close();
    }
    // The server is still there for the next client.
    JackDriver next(server_.name());
    EXPECT_NO_THROW(next.open(ports({"out"})));
}

class JackServerGoneTest : public JackDriverTest, public ::testing::WithParamInterface<int> {};

// Stopped politely (SIGTERM) or killed outright (SIGKILL), the server's end is reported,
// and stop and close return at once, leaving no client behind.
TEST_P(JackServerGoneTest, IsReportedAndStopAndCloseReturn) {
    JackDriver driver(server_.name());
    driver.open(ports({"out_l", "out_r"}));
    auto log = std::make_shared<PeriodLog>(0);
    driver.start(log);
    ASSERT_TRUE(waitFor([&] { return driver.periodsRun() >= 5; }));
    server_.kill(GetParam());
    std::vector<DriverEvent> events;
    ASSERT_TRUE(waitFor([&] {
        for (auto& e : driver.pollEvents()) events.push_back(e);
        return !events.empty() && events.back().kind == DriverEventKind::serverGone;
    })) << "no word that the server went away";
    EXPECT_EQ(events.back().message.rfind("the JACK server went away", 0), 0u) << events.back().message;
    const int64_t periods = driver.periodsRun();
    {
        Deadline deadline(std::chrono::seconds(10), "stop and close after the server went away");
        driver.stop();
        driver.close();
        driver.close();
    }
    EXPECT_EQ(driver.periodsRun(), periods);
    // Opening again finds no server, and says so.
    JackDriver again(server_.name());
    EXPECT_THROW(again.open(ports({"out"})), AudioDriverError);
}

INSTANTIATE_TEST_SUITE_P(Signals, JackServerGoneTest, ::testing::Values(SIGTERM, SIGKILL),
                         [](const auto& p) { return p.param == SIGTERM ? "Stopped" : "Killed"; });

// Sets an environment variable for the scope of a test, and puts back what was there.
class ScopedEnvironment {
public:
    ScopedEnvironment(const char* name, const std::string& value) : name_(name) {
        if (const char* old = std::getenv(name)) {
            old_ = old;
            had_ = true;
        }
        setenv(name, value.c_str(), 1);
    }
    ~ScopedEnvironment() {
        if (had_)
            setenv(name_, old_.c_str(), 1);
        else
            unsetenv(name_);
    }

private:
    const char* name_;
    std::string old_;
    bool had_ = false;
};

// The server a host started without a server name joins is the one JACK_DEFAULT_SERVER
// names, as for every JACK client.
TEST_F(JackDriverTest, JoinsTheServerThatJackDefaultServerNames) {
    ScopedEnvironment chosen("JACK_DEFAULT_SERVER", server_.name());
    JackDriver driver;
    driver.open(ports({"out"}));
    std::weak_ptr<PeriodLog> kept;
    {
        // Let go of at once, as a callback declared after its driver is destroyed first:
        // the driver keeps it alive while JACK's thread may call it.
        auto log = std::make_shared<PeriodLog>(0);
        kept = log;
        driver.start(std::move(log));
    }
    EXPECT_TRUE(waitFor([&] { return driver.periodsRun() > 2; }));
    EXPECT_FALSE(kept.expired());
    driver.close();
    EXPECT_TRUE(kept.expired());
}

// No server, no waiting for one to start: an error that names the server looked for and
// says what to do.
TEST(JackDriver, WithoutAServerSaysHowToStartOneOrUseTheDummyDriver) {
    const std::string name = "kvxtest-absent-" + std::to_string(getpid());
    const std::string remedies =
        " is running. Start one (for example `jackd -d dummy`, or `jackd -d alsa` to play through the sound card; "
        "with PipeWire, run the host under `pw-jack`) or play without an audio server with `--driver dummy`";
    for (bool named : {true, false}) {
        SCOPED_TRACE(named ? "named" : "through JACK_DEFAULT_SERVER");
        ScopedEnvironment chosen("JACK_DEFAULT_SERVER", name);
        JackDriver driver(named ? name : std::string());
        const auto started = Clock::now();
        std::string message;
        try {
            driver.open(ports({"out"}));
        } catch (const AudioDriverError& e) {
            message = e.what();
        }
        EXPECT_LT(Clock::now() - started, std::chrono::seconds(3));
        EXPECT_EQ(message, "no JACK server \"" + name + "\"" + remedies);
        driver.stop();
        driver.close();
    }
}

}  // namespace

namespace {

bool registered(const std::string& name) {
    const std::vector<std::string> names = kvx_test::registeredServerNames();
    return std::find(names.begin(), names.end(), name) != names.end();
}

// A test program killed together with its server (a time-out, a machine stopped) leaves
// the server in JACK's registry of eight; on a machine kept between runs, eight such made
// every later server fail. The next test server clears the dead one's entry and files.
TEST(JackTestServer, ClearsWhatADeadTestServerLeftInTheRegistry) {
    const std::string name = "kvxtest-left-" + std::to_string(getpid());
    const std::string program = kvx_test::JackServer::findProgram("jackd");
    ASSERT_FALSE(program.empty());
    {
        kvx_test::RunningProgram left({program, "--no-realtime", "-n", name, "-d", "dummy"});
        ASSERT_TRUE(waitFor([&] {
            jack_client_t* probe = kvx_test::openTestClient(name, "kvxtest-probe");
            if (probe != nullptr) jack_client_close(probe);
            return probe != nullptr;
        }));
        left.signal(SIGKILL);
        left.finish();
    }
    ASSERT_TRUE(registered(name)) << "a killed jackd no longer leaves its entry; this test shows nothing";
    {
        JackServer next;
        EXPECT_FALSE(registered(name));
        EXPECT_TRUE(registered(next.name()));
    }
    for (const std::string& entry : kvx_test::ScratchFolder::entriesOf("/dev/shm"))
        EXPECT_EQ(entry.find(name), std::string::npos) << entry;
}

}  // namespace
