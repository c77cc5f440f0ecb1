// Capsotte through its built library: MIDI in, filtered MIDI 2.0 packets, gate and
// velocity out, and the learn messages it exchanges with its GUI.
#include <gtest/gtest.h>

#include <cstring>
#include <limits>
#include <vector>

#include "InterfaceIds.h"
#include "LoadedLibrary.h"
#include "ProcessorHarness.h"
#include "RecordingGuiHost.h"

using kvx_test::GuiHostCall;
using kvx_test::HostCall;
using kvx_test::ProcessorHarness;
using kvx_test::RecordingGuiHost;
using Bytes = std::vector<uint8_t>;

namespace {
// Pin indices of the Capsotte processor; velocity is the only one the harness binds to a buffer.
constexpr int32_t midiIn = 0, midiOut = 1, noteIn = 2, noteOut = 3, gate = 4, velocity = 5;
// Ids of the integer messages exchanged between the GUI and the processor. The tests compare
// against them, so they must equal the ids the module uses.
constexpr int32_t msgLearnMode = 22322, msgLearnEnded = 22323, msgLearnedNote = 22324;

// A value the host received on one pin: its sample position within the block and its raw bytes.
struct Sent {
    int32_t position;
    Bytes bytes;
    bool operator==(const Sent& o) const { return position == o.position && bytes == o.bytes; }
};
// Collects the values recorded on one pin, in the order they were sent.
std::vector<Sent> sentOn(const ProcessorHarness& h, int32_t pin) {
    std::vector<Sent> out;
    for (const auto& c : h.host.valuesFor(pin)) out.push_back({c.position, c.bytes});
    return out;
}
struct Message {
    int32_t id;
    int32_t value;
    bool operator==(const Message& o) const { return id == o.id && value == o.value; }
};
// Collects the processor's GUI messages, with the message id taken from the call's pin field; each
// one is expected to carry one 4-byte integer.
std::vector<Message> guiMessages(const ProcessorHarness& h) {
    std::vector<Message> out;
    for (const auto& c : h.host.callsOf(HostCall::GUI_MESSAGE)) {
        EXPECT_EQ(c.bytes.size(), 4u);
        out.push_back({c.pin, c.asInt()});
    }
    return out;
}
// Passes the int's address with the given size, so a wrong size can be tried on a valid 4-byte
// value. The processor answers 1 when it takes the message and 0 otherwise.
int32_t sendInt(gmpi::IMpPlugin2* plugin, int32_t id, int32_t value, int32_t size = 4) {
    return plugin->guiMessage(id, size, &value);
}

class CapsotteProcessor : public ::testing::Test {
protected:
    ProcessorHarness h{"Capsotte", u"CapsotteX", {velocity}};
    // Sets the note to filter for through pin 2 and runs a short block so the event is taken. It
    // then clears the recording, so a test sees only what follows.
    void setNote(int32_t note) {
        h.events.value(0, noteIn, note);
        h.run(16);
        h.host.clear();
    }
};

// Only the matching Note On passes. The controller at sample 20 is dropped, but as an event it
// still ends the gate pulse there.
TEST_F(CapsotteProcessor, MatchingNoteOnPassesAsPacketRaisesGateAndSetsVelocity) {
    setNote(60);
    h.events.midi(10, midiIn, {0x90, 0x3C, 0x40}).midi(20, midiIn, {0xB0, 0x07, 0x10});
    h.run(64);
    EXPECT_EQ(sentOn(h, midiOut), (std::vector<Sent>{{10, {0x40, 0x90, 0x3C, 0x00, 0x81, 0x01, 0x00, 0x00}}}));
    // The pulse lasts until the sub-block ends at the next event.
    EXPECT_EQ(sentOn(h, gate), (std::vector<Sent>{{10, {1}}, {20, {0}}}));
    // The level is the 16-bit velocity over 65535: 0x40 scales to 0x8101, which is 33025, about
    // 0.504.
    const float level = 33025.0f / 65535.0f;
    // Before the note at sample 10, the level is still 0.
    EXPECT_EQ(h.buffer(velocity)[9], 0.0f);
    for (int i = 10; i < 64; ++i) ASSERT_NEAR(h.buffer(velocity)[i], level, 1e-6f) << i;
    EXPECT_TRUE(h.guardsIntact());

    // Without a later event the pulse ends at the end of the block; the level stays.
    h.host.clear();
    // 0x7F scales to 0xFFFF, so the level is 1.0.
    h.events.midi(5, midiIn, {0x90, 0x3C, 0x7F});
    h.run(32);
    EXPECT_EQ(sentOn(h, gate), (std::vector<Sent>{{5, {1}}, {32, {0}}}));
    EXPECT_NEAR(h.buffer(velocity)[31], 1.0f, 1e-6f);
    // The next block, which has no events, keeps the level.
    h.run(32);
    EXPECT_NEAR(h.buffer(velocity)[0], 1.0f, 1e-6f);
}

// Note 61 (0x3D) does not match. Yet once any note has arrived, the processor stops asking to
// sleep, even in a quiet later block.
TEST_F(CapsotteProcessor, OtherNotesChangeNoOutputButStopSleepingForGood) {
    setNote(60);
    h.run(64);
    // Before any MIDI, an idle block brings one sleep request.
    EXPECT_EQ(h.host.callsOf(HostCall::REQUEST_SLEEP).size(), 1u);  // idle before any note
    h.host.clear();
    // Filled with 7.0, so zeros afterwards show the level was written.
    h.fill(velocity, 7.0f);
    h.events.midi(3, midiIn, {0x90, 0x3D, 0x40}).midi(4, midiIn, {0x80, 0x3D, 0x40});
    h.run(64);
    h.run(64);
    EXPECT_TRUE(sentOn(h, midiOut).empty());
    EXPECT_TRUE(sentOn(h, gate).empty());
    EXPECT_TRUE(h.host.callsOf(HostCall::REQUEST_SLEEP).empty());
    for (int i = 0; i < 64; ++i) ASSERT_EQ(h.buffer(velocity)[i], 0.0f) << i;  // level written, still 0
}

// The velocity output announces streaming at Startup, so from then on it is written
// (level 0 before any note) instead of being left as the host's buffer held it.
TEST_F(CapsotteProcessor, WritesTheVelocityOutputFromStartupBeforeAnyNote) {
    // NaN fails any equality check, so each sample that reads 0 was written by the processor.
    h.fill(velocity, std::numeric_limits<float>::quiet_NaN());
    h.events.startup(0);
    h.run(64);
    for (int i = 0; i < 64; ++i) ASSERT_EQ(h.buffer(velocity)[i], 0.0f) << i;
    EXPECT_TRUE(h.guardsIntact());
}

// Note 64 is 0x40. A Note Off with velocity 0x7F passes as 0xFFFF, and a Note On with velocity 0
// passes as a Note Off with value 0. The Note Off for 65 is dropped, and none of them moves the
// gate.
TEST_F(CapsotteProcessor, MatchingNoteOffPassesWithItsVelocity) {
    setNote(64);
    h.events.midi(2, midiIn, {0x80, 0x40, 0x7F})
        .midi(3, midiIn, {0x90, 0x40, 0x00})
        .midi(4, midiIn, {0x80, 0x41, 0x7F});
    h.run(16);
    EXPECT_EQ(sentOn(h, midiOut), (std::vector<Sent>{{2, {0x40, 0x80, 0x40, 0, 0xFF, 0xFF, 0, 0}},
                                                     {3, {0x40, 0x80, 0x40, 0, 0x00, 0x00, 0, 0}}}));
    EXPECT_TRUE(sentOn(h, gate).empty());
}

// A type-4 packet keeps its opcode, note and velocity but moves to group 0, channel 0, so 0x42
// 0x95 leaves as 0x40 0x90.
TEST_F(CapsotteProcessor, PacketsFromAnotherModulePassOnGroupZeroChannelZero) {
    setNote(60);
    // A MIDI 2.0 Note On on group 2, channel 5, as another processor would send it.
    h.events.midi(1, midiIn, {0x42, 0x95, 0x3C, 0x00, 0xC7, 0x8E, 0x00, 0x00});
    h.events.midi(2, midiIn, {0x20, 0x90, 0x3C, 0x40});  // a MIDI 1.0 packet: not type 4, ignored
    h.run(16);
    EXPECT_EQ(sentOn(h, midiOut), (std::vector<Sent>{{1, {0x40, 0x90, 0x3C, 0, 0xC7, 0x8E, 0, 0}}}));
    // The level comes from the packet's 16-bit velocity, 0xC78E, which is 51086.
    EXPECT_NEAR(h.buffer(velocity)[1], 51086.0f / 65535.0f, 1e-6f);
}

// None of these passes: two truncated Note Ons, a one-byte system message, an empty message and a
// sysex message.
TEST_F(CapsotteProcessor, TruncatedAndForeignMessagesAreIgnored) {
    setNote(60);
    h.events.midi(0, midiIn, {0x90, 0x3C}).midi(1, midiIn, {0x90}).midi(2, midiIn, {0xF8}).midi(3, midiIn, {});
    h.events.midi(4, midiIn, {0xF0, 1, 2, 3, 0xF7});
    h.run(16);
    EXPECT_TRUE(sentOn(h, midiOut).empty());
    EXPECT_TRUE(sentOn(h, gate).empty());
}

// Built without the harness, so no buffer is bound to the velocity output; the matching Note On
// must still produce the gate's rise and fall.
TEST(CapsotteNoBuffer, GatesWithoutAVelocityBufferBound) {
    kvx_test::LoadedLibrary lib("Capsotte");
    kvx_test::RecordingHost host;
    auto plugin = lib.createProcessor(u"CapsotteX", host.unknown());
    ASSERT_TRUE(plugin);
    plugin->activate();
    kvx_test::EventList events;
    events.value(0, noteIn, int32_t(60)).midi(2, midiIn, {0x90, 0x3C, 0x40});
    plugin->runBlock(16, events.first());  // must neither crash nor write anywhere
    EXPECT_EQ(host.valuesFor(gate).size(), 2u);
}

// Note 60 reaches the note output once. Its repeat at sample 3 and the 0 at sample 5 are not
// copied, yet 0 still becomes the filter's note.
TEST_F(CapsotteProcessor, NoteInputIsCopiedToNoteOutputUnlessZero) {
    h.events.value(0, noteIn, int32_t(60));
    h.run(16);
    h.events.value(3, noteIn, int32_t(60)).value(5, noteIn, int32_t(0));
    h.run(16);
    EXPECT_EQ(sentOn(h, noteOut), (std::vector<Sent>{{0, {60, 0, 0, 0}}}));
    // Note 0 is still the note that passes.
    h.events.midi(1, midiIn, {0x90, 0x00, 0x40});
    h.run(16);
    EXPECT_EQ(sentOn(h, midiOut).size(), 1u);
}

// The Note On for 62 is not reported. The Note Off at sample 6 is reported, as learn-ended
// followed by the note, and the Note Off at sample 8 is not, since learning has ended.
TEST_F(CapsotteProcessor, LearnModeReportsTheNextNoteOffOnce) {
    setNote(60);
    EXPECT_EQ(sendInt(h.plugin.get(), msgLearnMode, 1), 1);
    h.events.midi(4, midiIn, {0x90, 0x3E, 0x40})
        .midi(6, midiIn, {0x80, 0x3E, 0x40})
        .midi(8, midiIn, {0x80, 0x3F, 0x40});
    h.run(16);
    EXPECT_EQ(guiMessages(h), (std::vector<Message>{{msgLearnEnded, 0}, {msgLearnedNote, 62}}));
    EXPECT_TRUE(sentOn(h, midiOut).empty());  // 62 is not the note set on pin 2
}

// A 2-byte payload, the next id and a null pointer are each refused with 0. Learning stays off, so
// the later Note Off is not reported.
TEST_F(CapsotteProcessor, LearnMessageWithAnotherSizeOrIdIsNotTaken) {
    setNote(60);
    EXPECT_EQ(sendInt(h.plugin.get(), msgLearnMode, 1, 2), 0);
    EXPECT_EQ(sendInt(h.plugin.get(), msgLearnMode + 1, 1), 0);
    EXPECT_EQ(h.plugin->guiMessage(msgLearnMode, 4, nullptr), 0);
    h.events.midi(6, midiIn, {0x80, 0x3E, 0x40});
    h.run(16);
    EXPECT_TRUE(guiMessages(h).empty());

    // The primary face reaches the same handler.
    gmpi_sdk::RefPtr<gmpi::IMpPlugin> primary;
    // Through this interface, a value of 5 turns learning on just as 1 did.
    ASSERT_EQ(h.plugin->queryInterface(gmpi::MP_IID_PLUGIN, primary.put()), gmpi::RESULT_OK);
    int32_t on = 5;
    EXPECT_EQ(primary->guiMessage(msgLearnMode, 4, &on), 1);
    h.events.midi(6, midiIn, {0x80, 0x3E, 0x40});
    h.run(16);
    EXPECT_EQ(guiMessages(h), (std::vector<Message>{{msgLearnEnded, 0}, {msgLearnedNote, 62}}));
}

// ---- The legacy GUI (kind 1), created and attached by the factory as a host would.

constexpr int32_t learn = 0, noteNumber = 1, noteToProcessor = 2, noteName = 3;

// Creates CapsotteX kind 1 with createWithHost; the result code is kept.
struct LegacyGui {
    // created keeps the factory's result, while gui takes whatever instance came back, even on
    // failure. The attach test releasing it to 0 shows this holds the instance's only reference.
    explicit LegacyGui(RecordingGuiHost& guiHost, const kvx_test::LoadedLibrary& lib) {
        void* out = nullptr;
        created = lib.factory()->createWithHost(u"CapsotteX", gmpi::MP_KIND_LEGACY_GUI, guiHost.unknown(), &out);
        gui = gmpi_sdk::RefPtr<gmpi::IMpUserInterface>::adopt(static_cast<gmpi::IMpUserInterface*>(out));
    }
    // Delivers a value the way a host does: it stores the value and then notifies. pinUpdated runs
    // even when storing failed, and the first failure is returned.
    int32_t set(int32_t pin, const void* data, int32_t size) {
        const int32_t received = gui->receivePinValue(pin, 0, size, data);
        const int32_t updated = gui->pinUpdated(pin, 0);
        return received != gmpi::RESULT_OK ? received : updated;
    }
    // Each overload sends its 4-byte value by address.
    int32_t set(int32_t pin, float v) { return set(pin, &v, 4); }
    int32_t set(int32_t pin, int32_t v) { return set(pin, &v, 4); }
    // Sends an int as a processor message with the given size and returns the GUI's answer.
    int32_t message(int32_t id, int32_t v, int32_t size = 4) { return gui->processorMessage(id, size, &v); }

    int32_t created = gmpi::RESULT_FAIL;
    gmpi_sdk::RefPtr<gmpi::IMpUserInterface> gui;
};

// Keeps only the host calls that carry a message to the processor, with the id taken from the pin
// field.
std::vector<Message> processorMessages(const RecordingGuiHost& host) {
    std::vector<Message> out;
    for (const auto& c : host.calls())
        if (c.kind == GuiHostCall::PROCESSOR_MESSAGE) out.push_back({c.pin, c.asInt()});
    return out;
}

class CapsotteGuiTest : public ::testing::Test {
protected:
    kvx_test::LoadedLibrary lib{"Capsotte"};
    RecordingGuiHost host;
    LegacyGui g{host, lib};
    // Every test here starts from a successfully attached GUI.
    void SetUp() override { ASSERT_EQ(g.created, gmpi::RESULT_OK); }
};

// Attaching queries the GUI host interface twice and then the second one, keeping all three
// references until the GUI is released. Releasing the only GUI reference must give them all back.
TEST_F(CapsotteGuiTest, AttachAsksForGuiHostTwiceThenGuiHost2AndGivesEveryReferenceBack) {
    const auto queries = host.queries();
    ASSERT_EQ(queries.size(), 3u);
    EXPECT_TRUE(queries[0] == gmpi::MP_IID_GUI_HOST);
    EXPECT_TRUE(queries[1] == gmpi::MP_IID_GUI_HOST);
    EXPECT_TRUE(queries[2] == gmpi::MP_IID_GUI_HOST2);
    EXPECT_EQ(host.leakedRefs(), 3);
    EXPECT_EQ(g.gui.detach()->release(), 0);
    EXPECT_EQ(host.leakedRefs(), 0);
}

TEST_F(CapsotteGuiTest, AnswersOnlyItsOwnInterfaces) {
    struct Query {
        gmpi::MpGuid iid;
        int32_t result;
    };
    for (const Query& q :
         {Query{gmpi::MP_IID_USER_INTERFACE, gmpi::RESULT_OK}, Query{gmpi::MP_IID_UNKNOWN, gmpi::RESULT_OK},
          Query{gmpi::MP_IID_LEGACY_INITIALIZATION, gmpi::RESULT_OK},
          Query{gmpi::MP_IID_PLUGIN, gmpi::RESULT_UNSUPPORTED},
          Query{gmpi::MP_IID_USER_INTERFACE2B, gmpi::RESULT_UNSUPPORTED}}) {
        // out starts non-null, so a refused query must set it to null.
        void* out = reinterpret_cast<void*>(1);
        EXPECT_EQ(g.gui->queryInterface(q.iid, &out), q.result);
        EXPECT_EQ(out != nullptr, q.result == gmpi::RESULT_OK);
        // Each granted interface is released again, so the count checked next is back to the
        // single reference the fixture holds.
        if (out != nullptr) static_cast<gmpi::IMpUnknown*>(out)->release();
    }
    // The reference the fixture holds plus this one gives 2.
    EXPECT_EQ(g.gui->addRef(), 2);
    EXPECT_EQ(g.gui->release(), 1);
    EXPECT_EQ(g.gui->reservedA(), 0);
    EXPECT_EQ(g.gui->reservedB(), 0);
    EXPECT_EQ(g.gui->reservedC(), 0);
}

// Without the GUI host interface, whether or not the second one is offered, creation fails. It
// still hands out an instance that takes values and sends nothing.
TEST(CapsotteGuiAttach, HostWithoutGuiHostFailsCreationButHandsOutTheInstance) {
    kvx_test::LoadedLibrary lib("Capsotte");
    for (bool offerGuiHost2 : {true, false}) {
        RecordingGuiHost host;
        host.offerGuiHost = false;
        host.offerGuiHost2 = offerGuiHost2;
        LegacyGui g(host, lib);
        EXPECT_EQ(g.created, gmpi::RESULT_FAIL);
        ASSERT_TRUE(g.gui);                                          // unattached, and ours to release
        EXPECT_EQ(g.set(noteNumber, int32_t(60)), gmpi::RESULT_OK);  // nothing to send to
        EXPECT_EQ(g.gui.detach()->release(), 0);
        EXPECT_EQ(host.leakedRefs(), 0);
        EXPECT_EQ(host.callCount(), 0u);
    }
    void* out = nullptr;
    // A null host fails the same way and still hands out an instance.
    EXPECT_EQ(lib.factory()->createWithHost(u"CapsotteX", gmpi::MP_KIND_LEGACY_GUI, nullptr, &out), gmpi::RESULT_FAIL);
    ASSERT_NE(out, nullptr);
    EXPECT_EQ(static_cast<gmpi::IMpUnknown*>(out)->release(), 0);
}

struct NameCase {
    int32_t note;
    const char16_t* name;
};

// The expected names fit an octave of note/12 - 1 with truncating division: 60 gives 4, -12 gives
// -2 and -13 gives -2. For -1 and -13, only the octave appears.
TEST_F(CapsotteGuiTest, NoteNumberGivesTheNameWithOctaveAndFeedsTheProcessorPin) {
    const NameCase cases[] = {{60, u"C4"},   {61, u"C#4"}, {0, u"C-1"},  {127, u"G9"}, {-1, u"-1"},
                              {-12, u"C-2"}, {-13, u"-2"}, {11, u"B-1"}, {70, u"A#4"}};
    for (const NameCase& c : cases) {
        SCOPED_TRACE(c.note);
        host.clear();
        EXPECT_EQ(g.set(noteNumber, c.note), gmpi::RESULT_OK);
        const auto names = host.valuesFor(noteName);
        ASSERT_EQ(names.size(), 1u);
        EXPECT_EQ(names[0].asText(), c.name);
        EXPECT_EQ(names[0].face, GuiHostCall::GUI_HOST);  // slot 3 of IGuiHost
        EXPECT_EQ(names[0].voice, 0);
        const auto toProcessor = host.valuesFor(noteToProcessor);
        ASSERT_EQ(toProcessor.size(), 1u);
        // Pin 2 receives the same number, which feeds the processor's note input.
        EXPECT_EQ(toProcessor[0].asInt(), c.note);
    }
    // The same number again changes nothing, so nothing is sent.
    host.clear();
    EXPECT_EQ(g.set(noteNumber, int32_t(70)), gmpi::RESULT_OK);
    EXPECT_EQ(host.callCount(), 0u);
}

// Values of 1.0 and -0.5 send the learn request, while 0.0 and NaN send nothing.
TEST_F(CapsotteGuiTest, LearnSwitchAsksTheProcessorOnlyWhenOn) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    struct LearnCase {
        float value;
        bool asks;
    };
    for (const LearnCase& c :
         {LearnCase{1.0f, true}, LearnCase{0.0f, false}, LearnCase{-0.5f, true}, LearnCase{nan, false}}) {
        SCOPED_TRACE(c.value);
        host.clear();
        g.set(learn, c.value);
        const std::vector<Message> expected = c.asks ? std::vector<Message>{{msgLearnMode, 1}} : std::vector<Message>{};
        EXPECT_EQ(processorMessages(host), expected);
    }
    // Pin 2 shares the learn request: it asks again while the switch is on.
    g.set(learn, 1.0f);
    host.clear();
    g.set(noteToProcessor, int32_t(5));
    EXPECT_EQ(processorMessages(host), (std::vector<Message>{{msgLearnMode, 1}}));
}

// Ending learning sets pin 0 to 0.0, and the learned note then sets pin 1 and pin 2 to 62.
// processorMessage answers 0 either way.
TEST_F(CapsotteGuiTest, ProcessorMessagesEndLearningAndPublishTheNote) {
    g.set(learn, 1.0f);
    g.set(noteNumber, int32_t(60));
    host.clear();
    EXPECT_EQ(g.message(msgLearnEnded, 0), 0);
    EXPECT_EQ(g.message(msgLearnedNote, 62), 0);
    const auto calls = host.calls();
    ASSERT_EQ(calls.size(), 3u);
    EXPECT_EQ(calls[0].pin, learn);
    EXPECT_EQ(calls[0].asFloat(), 0.0f);
    EXPECT_EQ(calls[1].pin, noteNumber);
    EXPECT_EQ(calls[1].asInt(), 62);
    EXPECT_EQ(calls[2].pin, noteToProcessor);
    EXPECT_EQ(calls[2].asInt(), 62);
    for (const auto& c : calls) EXPECT_EQ(c.face, GuiHostCall::GUI_HOST);

    // Learning already off, a repeated note, short or foreign messages: nothing goes out.
    host.clear();
    EXPECT_EQ(g.message(msgLearnEnded, 0), 0);
    EXPECT_EQ(g.message(msgLearnedNote, 62), 0);
    EXPECT_EQ(g.message(msgLearnedNote, 50, 3), 0);
    EXPECT_EQ(g.message(msgLearnMode, 50), 0);
    EXPECT_EQ(g.gui->processorMessage(msgLearnedNote, 4, nullptr), 0);
    EXPECT_EQ(host.callCount(), 0u);
}

TEST_F(CapsotteGuiTest, LearnedNoteAlreadyOnPinOneStillUpdatesPinTwo) {
    g.set(noteNumber, int32_t(62));
    g.set(noteToProcessor, int32_t(40));  // the processor pin driven elsewhere
    host.clear();
    // Pin 1 already holds 62, so only pin 2, changed from 40, is sent.
    g.message(msgLearnedNote, 62);
    const auto calls = host.calls();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].pin, noteToProcessor);
    EXPECT_EQ(calls[0].asInt(), 62);
}

TEST_F(CapsotteGuiTest, UnknownPinsFailAndKnownOnesAlwaysRunTheirCallback) {
    int32_t v = 1;
    // Pin 4 is unknown to receivePinValue and -1 is unknown to pinUpdated, so both calls fail.
    EXPECT_EQ(g.gui->receivePinValue(4, 0, 4, &v), gmpi::RESULT_FAIL);
    EXPECT_EQ(g.gui->pinUpdated(-1, 0), gmpi::RESULT_FAIL);
    g.set(learn, 1.0f);
    host.clear();
    // An unchanged value is still taken, and the notification still runs the callback.
    EXPECT_EQ(g.set(learn, 1.0f), gmpi::RESULT_OK);
    EXPECT_EQ(processorMessages(host).size(), 1u);
}

// ---- Both halves, with the test relaying what the host would: messages both ways and
// the pin connections (GUI pin 2 -> processor note input, GUI pin 1 back to the GUI).
TEST(CapsotteEndToEnd, LearnsANoteFromMidiAndThenFiltersForIt) {
    // The GUI and the processor are separate instances, and the lambdas below carry between them
    // what a host would.
    ProcessorHarness h("Capsotte", u"CapsotteX", {velocity});
    const kvx_test::LoadedLibrary lib("Capsotte");
    RecordingGuiHost guiHost;
    LegacyGui g(guiHost, lib);
    ASSERT_EQ(g.created, gmpi::RESULT_OK);

    // Relays what the GUI has sent so far; what the GUI sends meanwhile waits for the next round.
    auto relayGuiToProcessor = [&] {
        const auto calls = guiHost.calls();
        guiHost.clear();
        for (const auto& c : calls) {
            if (c.kind == GuiHostCall::PROCESSOR_MESSAGE) {
                // The processor must take every message the GUI sends.
                EXPECT_EQ(h.plugin->guiMessage(c.pin, static_cast<int32_t>(c.bytes.size()), c.bytes.data()), 1);
            } else if (c.pin == noteToProcessor) {
                // A pin 2 value becomes a note input event at sample 0 of the next block.
                h.events.value(0, noteIn, c.asInt());
            } else if (c.pin == noteNumber) {
                g.set(noteNumber, c.asInt());  // the panel control echoes the value back
            }
        }
        return calls;
    };
    auto relayProcessorToGui = [&] {
        // The processor's calls are not cleared here; the test clears them after relaying.
        for (const auto& c : h.host.callsOf(HostCall::GUI_MESSAGE))
            g.gui->processorMessage(c.pin, static_cast<int32_t>(c.bytes.size()), c.bytes.data());
    };

    g.set(learn, 1.0f);
    relayGuiToProcessor();
    // A Note On for 62 and then a Note Off for 62; the Note Off ends learning with note 62.
    h.events.midi(3, midiIn, {0x90, 62, 100}).midi(9, midiIn, {0x80, 62, 0});
    h.run(32);
    EXPECT_TRUE(sentOn(h, midiOut).empty());  // not yet the filter's note
    relayProcessorToGui();
    // The first round carries learn off and pins 1 and 2; echoing pin 1 makes the GUI send the
    // note name.
    const auto learned = relayGuiToProcessor();  // learn off, pins 1 and 2; pin 1 echoes back
    const auto named = relayGuiToProcessor();
    h.host.clear();

    ASSERT_EQ(learned.size(), 3u);
    EXPECT_EQ(learned[0].pin, learn);
    EXPECT_EQ(learned[0].asFloat(), 0.0f);
    ASSERT_EQ(named.size(), 1u);  // pin 2 already holds 62: only the name goes out
    EXPECT_EQ(named[0].pin, noteName);
    EXPECT_EQ(named[0].asText(), u"D4");

    // The note input queued by the relay arrives at sample 0 of this block, so 62 is the filter's
    // note. The Note On for 60 is dropped but ends the gate pulse at sample 6.
    h.events.midi(5, midiIn, {0x90, 62, 0x40}).midi(6, midiIn, {0x90, 60, 0x7F}).midi(7, midiIn, {0x80, 62, 0x40});
    h.run(32);
    // Pin 2's value is copied to the note output at sample 0.
    EXPECT_EQ(sentOn(h, noteOut), (std::vector<Sent>{{0, {62, 0, 0, 0}}}));
    EXPECT_EQ(sentOn(h, midiOut), (std::vector<Sent>{{5, {0x40, 0x90, 62, 0, 0x81, 0x01, 0, 0}},
                                                     {7, {0x40, 0x80, 62, 0, 0x81, 0x01, 0, 0}}}));
    EXPECT_EQ(sentOn(h, gate), (std::vector<Sent>{{5, {1}}, {6, {0}}}));
    EXPECT_TRUE(h.host.callsOf(HostCall::GUI_MESSAGE).empty());  // learning is over
}

}  // namespace
