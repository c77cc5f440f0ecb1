// Hot reload in a session headless on the dummy driver: a fixture library replaced while
// it plays (renamed over, its description following) comes back with the values its pins
// still share with the first build, while another library's module plays on without a
// gap; a rebuild that cannot be used leaves the first build playing.
#include <gtest/gtest.h>
#include <link.h>
#include <sys/stat.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <thread>

#include "DummyDriver.h"
#include "LiveSession.h"
#include "RealTimeGuard.h"
#include "Subprocess.h"

namespace {

using kvx_test::ScratchFolder;
using namespace kvxhost;
namespace fs = std::filesystem;

const std::string fixtureDir = RELOAD_KVX_DIR;

// step.Out plays the fixture's level, step.gui.Echo echoes its GUI's; mix.Output 3 plays a
// sine from another library.
engine::Patch load(const ScratchFolder& scratch) {
    fs::copy_file(fixtureDir + "/ReloadFixtureV1.kvx", scratch.file("ReloadFixture.kvx"));
    fs::copy_file(fixtureDir + "/ReloadFixtureV1.json", scratch.file("ReloadFixture.json"));
    const auto patch = nlohmann::json::parse(R"({
      "sampleRate": 48000, "blockSize": 64, "duration": 1.0,
      "modules": {"step": {"library": "ReloadFixture"}, "mix": {"library": "DSP_Hushkin8", "kinds": [0]}},
      "inputs": {"step.processor.Level": 0.5, "step.Mode": 3, "step.gui.Level": 0.25,
                 "mix.Input 3": {"sine": 440, "amplitude": 0.5},
                 "mix.Gain 3": 1.0},
      "outputs": {"audio": {"out.wav": ["step.Out", "mix.Output 3"]}}
    })");
    engine::PatchOptions options;
    options.libraryFolders = {scratch.path(), KVX_DIR};
    return engine::loadPatch(scratch.write("patch.json", patch.dump()), options);
}

// Written beside the library, then renamed over it, as a build does.
void replace(const ScratchFolder& scratch, const std::string& name, const std::string& bytes) {
    const std::string temporary = scratch.file(".new-" + name);
    std::ofstream(temporary, std::ios::binary) << bytes;
    fs::rename(temporary, scratch.file(name));
}

std::string contents(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// The loaded objects whose file name starts so.
std::vector<std::string> loadedImages(const std::string& start) {
    std::pair<std::string, std::vector<std::string>> found{start, {}};
    dl_iterate_phdr(
        [](dl_phdr_info* info, size_t, void* data) {
            auto& [prefix, images] = *static_cast<std::pair<std::string, std::vector<std::string>>*>(data);
            const std::string name = info->dlpi_name != nullptr ? info->dlpi_name : "";
            if (fs::path(name).filename().string().rfind(prefix, 0) == 0) images.push_back(name);
            return 0;
        },
        &found);
    return found.second;
}

struct Played {
    std::vector<float> step, mix;
    std::vector<float> echoes;               // what step.gui.Echo sent, in order
    std::vector<std::vector<uint8_t>> midi;  // what step.MIDI Out sent, in order
    int32_t lateValues = 0;                  // values the swapped-out instance sent as it went
    std::vector<std::string> said;
    int32_t reloaded = 0, refused = 0;
    int64_t violations = 0;  // of the real-time rules on the audio thread
    // The fixture's images loaded once the reload was done, and the files of the folder of
    // their copies then.
    std::vector<std::string> images;
    std::vector<std::string> copies;
};

std::string saidText(const Played& played) {
    std::string said;
    for (const std::string& line : played.said) said += line + "\n";
    return said;
}

size_t count(const std::string& text, const std::string& words) {
    size_t n = 0;
    for (size_t at = text.find(words); at != std::string::npos; at = text.find(words, at + 1)) ++n;
    return n;
}

// Plays the patch at four times real time; `change` replaces the library half a second in;
// the session ends a little after the reload was done or refused.
Played play(const engine::Patch& patch, const std::function<void()>& change,
            std::chrono::milliseconds childLimit = std::chrono::milliseconds(10000),
            std::chrono::milliseconds atMost = std::chrono::milliseconds(10000)) {
    Played played;
    live::audio::DummyClock clock;
    clock.speed = 4;
    clock.frameLimit = 48000 * 40;
    clock.recordFrames = clock.frameLimit;
    live::audio::DummyDriver driver(clock);
    live::audio::AudioDriverConfig config;
    config.periodFrames = 64;
    config.sampleRate = 48000;
    live::LiveSettings settings;
    settings.showWindow = false;
    settings.say = [&](const std::string& text) { played.said.push_back(text); };
    settings.reload = live::reload::ReloadSettings{};
    settings.reload->kvxhost = KVXHOST;
    // Room for a loaded machine to pause the test between the writes of one rebuild.
    settings.reload->settle = std::chrono::milliseconds(400);
    settings.reload->childLimit = childLimit;
    engine::EventLog log;
    log.setValueListener([&](const std::string& pin, gmpi::PinDatatype, const void* data, int32_t size) {
        const auto* bytes = static_cast<const uint8_t*>(data);
        if (pin == "step.MIDI Out") played.midi.emplace_back(bytes, bytes + size);
        int32_t late = 0;
        if (pin == "step.Mode" && size == 4 && (std::memcpy(&late, data, 4), late == 7)) ++played.lateValues;
        float value = 0;
        if (pin != "step.gui.Echo" || size != 4) return;
        std::memcpy(&value, data, 4);
        played.echoes.push_back(value);
    });
    {
        live::LiveSession session(patch, log, driver, config, settings);
        session.start();
        bool changed = false, saw = false;
        std::chrono::steady_clock::time_point end = std::chrono::steady_clock::time_point::max();
        while (session.turn(std::chrono::milliseconds(2)) && std::chrono::steady_clock::now() < end) {
            if (!changed && session.position() > 48000 / 2) {
                change();
                changed = true;
                end = std::chrono::steady_clock::now() + atMost;
            }
            const live::reload::Reloader& reloader = *session.reloader();
            if (!saw && reloader.reloaded() + reloader.refused() > 0) {
                saw = true;
                end = std::chrono::steady_clock::now() + std::chrono::milliseconds(300);
                played.images = loadedImages("ReloadFixture.");
                if (!played.images.empty())
                    for (const auto& entry : fs::directory_iterator(fs::path(played.images[0]).parent_path()))
                        played.copies.push_back(entry.path().filename().string());
                std::sort(played.copies.begin(), played.copies.end());
            }
        }
        session.stop();
        played.reloaded = session.reloader()->reloaded();
        played.refused = session.reloader()->refused();
        played.violations = session.status().violations;
        played.step = driver.recorded(0);
        played.mix = driver.recorded(1);
    }
    return played;
}

// The sine as the offline engine plays it: the live one must match it sample for sample,
// so a block lost or played twice around the swap shows. The first build is put back for it.
void expectUnbroken(const ScratchFolder& scratch, const engine::Patch& patch, const std::vector<float>& mix) {
    replace(scratch, "ReloadFixture.kvx", contents(fixtureDir + "/ReloadFixtureV1.kvx"));
    replace(scratch, "ReloadFixture.json", contents(fixtureDir + "/ReloadFixtureV1.json"));
    engine::EventLog log;
    engine::Patch longer = patch;
    longer.durationSamples = static_cast<int64_t>(mix.size());
    engine::Engine engine(longer, log);
    std::vector<float> offline;
    while (engine.step()) {
        const float* buffer = engine.audioBuffer(longer.audioOutputs[0].pins[1]);
        offline.insert(offline.end(), buffer, buffer + engine.lastBlockCount());
    }
    ASSERT_EQ(offline.size(), mix.size());
    size_t first = mix.size();
    for (size_t s = 0; s < mix.size() && first == mix.size(); ++s)
        if (mix[s] != offline[s]) first = s;
    EXPECT_EQ(first, mix.size()) << "the other library's sine broke at sample " << first;
}

// Written into the file itself, a piece at a time, as cp or a linker writing in place does.
void writeInPieces(const std::string& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    const size_t piece = bytes.size() / 4 + 1;
    for (size_t at = 0; at < bytes.size(); at += piece) {
        out.write(bytes.data() + at, static_cast<std::streamsize>(std::min(piece, bytes.size() - at)));
        out.flush();
        std::this_thread::sleep_for(std::chrono::milliseconds(40));
    }
}

TEST(Reload, RebuiltLibraryPlaysFromTheValuesItsPinsStillShareAndOthersPlayOn) {
    struct Case {
        const char* what;
        std::function<void(const ScratchFolder&)> rebuild;
        float level = 100.5f;  // what the rebuild plays: Level kept (0.5), Choice false
        const char* said = "restored step.Level";
    };
    // The rebuild's description with the processor's Level renamed, its datatype kept.
    std::string renamed = contents(fixtureDir + "/ReloadFixtureV2.json");
    const size_t processorPins = renamed.find("\"processor\"");
    renamed.replace(renamed.find("\"Level\"", processorPins), 7, "\"Volume\"");
    const std::vector<Case> cases = {
        // The new library first, its description a moment later (a build copies it after
        // linking): one reload, with the new description.
        {"renamed over",
         [](const ScratchFolder& scratch) {
             replace(scratch, "ReloadFixture.kvx", contents(fixtureDir + "/ReloadFixtureV2.kvx"));
             std::this_thread::sleep_for(std::chrono::milliseconds(60));
             replace(scratch, "ReloadFixture.json", contents(fixtureDir + "/ReloadFixtureV2.json"));
         }},
        // The session never runs the watched file itself: writing into it does not touch the
        // code playing, and the half-written file is never loaded.
        {"written in place in pieces",
         [](const ScratchFolder& scratch) {
             writeInPieces(scratch.file("ReloadFixture.kvx"), contents(fixtureDir + "/ReloadFixtureV2.kvx"));
             writeInPieces(scratch.file("ReloadFixture.json"), contents(fixtureDir + "/ReloadFixtureV2.json"));
         }},
        // A linker empties the file and writes it later: the empty file is no failed rebuild.
        {"emptied for a while first",
         [](const ScratchFolder& scratch) {
             std::ofstream(scratch.file("ReloadFixture.kvx"), std::ios::binary | std::ios::trunc).flush();
             std::this_thread::sleep_for(std::chrono::milliseconds(900));
             writeInPieces(scratch.file("ReloadFixture.kvx"), contents(fixtureDir + "/ReloadFixtureV2.kvx"));
             writeInPieces(scratch.file("ReloadFixture.json"), contents(fixtureDir + "/ReloadFixtureV2.json"));
         }},
        // A pin that kept its index and datatype but not its name means something else now:
        // it starts from its default (0), not from the old pin's value.
        {"a pin renamed, its datatype kept",
         [&renamed](const ScratchFolder& scratch) {
             replace(scratch, "ReloadFixture.kvx", contents(fixtureDir + "/ReloadFixtureV2.kvx"));
             replace(scratch, "ReloadFixture.json", renamed);
         },
         100.0f, "step.Level (now pin 0 is \"Volume\" (in, float), was \"Level\" (in, float))"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ScratchFolder scratch;
        const engine::Patch patch = load(scratch);
        const Played played = play(patch, [&] { c.rebuild(scratch); });
        EXPECT_EQ(played.reloaded, 1);
        EXPECT_EQ(played.refused, 0);
        ASSERT_FALSE(played.step.empty());
        // Level 0.5 and Mode 3 in the first build; the rebuild keeps Level, and Choice (pin 1,
        // renamed and now a bool) starts false, whatever Mode held.
        size_t swapped = played.step.size();
        for (size_t s = 0; s < played.step.size() && swapped == played.step.size(); ++s)
            if (played.step[s] != played.step[0]) swapped = s;
        ASSERT_LT(swapped, played.step.size()) << "the rebuilt library never played";
        EXPECT_FLOAT_EQ(played.step[0], 0.53f);
        EXPECT_EQ(swapped % 64, 0u) << "the swap fell inside a block";
        for (size_t s = swapped; s < played.step.size(); ++s) ASSERT_EQ(played.step[s], c.level) << "at sample " << s;
        const std::string said = saidText(played);
        EXPECT_NE(said.find(c.said), std::string::npos) << said;
        EXPECT_EQ(said.find("plays on"), std::string::npos) << said;
        EXPECT_EQ(said.find("kvxhost-reload-"), std::string::npos) << "a temporary copy named: " << said;
        EXPECT_NE(said.find("step.Mode (now pin 1 is \"Choice\" (in, bool), was \"Mode\" (in, int))"),
                  std::string::npos)
            << said;
        // One image of the fixture is left, the rebuild's copy; its folder goes with the session.
        ASSERT_EQ(played.images.size(), 1u);
        EXPECT_NE(played.images[0].find("/kvxhost-reload-"), std::string::npos) << played.images[0];
        EXPECT_FALSE(fs::exists(fs::path(played.images[0]).parent_path())) << played.images[0];
        // The swap took nothing the audio thread may not take.
        if (realtime::available()) {
            EXPECT_EQ(played.violations, 0) << said;
        }
        // The new GUI heard the level the old one had, once, and echoed it its way; the
        // message it sent then went to the new processor (the old one would have played -1).
        EXPECT_EQ(played.echoes, (std::vector<float>{0.25f, 100.25f}));
        // The note the first build held ends downstream when it goes, and nothing it says
        // as it goes reaches the session.
        EXPECT_EQ(played.midi, (std::vector<std::vector<uint8_t>>{{0x90, 60, 100}, {0x80, 60, 0}}));
        EXPECT_EQ(played.lateValues, 0);
        expectUnbroken(scratch, patch, played.mix);
    }
}

TEST(Reload, UnusableRebuildLeavesTheFirstBuildPlaying) {
    struct Case {
        const char* what;
        std::function<void(const ScratchFolder&)> rebuild;
        const char* why;
        std::chrono::milliseconds childLimit{10000};
    };
    const auto bytes = [](std::string built) {
        return [built](const ScratchFolder& scratch) { replace(scratch, "ReloadFixture.kvx", built); };
    };
    const std::vector<Case> cases = {
        {"garbage", bytes(std::string(4096, '\x5a')), "cannot load"},
        {"no entry point", bytes(contents(fixtureDir + "/ReloadNoFactory.kvx")), "MP_GetFactory"},
        // A sanitizer reports the crash in its own words and ends the child with status 1.
        {"crashes on create", bytes(contents(fixtureDir + "/ReloadFixtureCrash.kvx")),
         kvx_test::sanitizerBuild() ? "while creating" : "crashed with SIGSEGV (Segmentation fault) while creating"},
        // The child is given up on after its time limit.
        {"hangs on create", bytes(contents(fixtureDir + "/ReloadFixtureHang.kvx")), "hung: no answer within 1000 ms",
         std::chrono::milliseconds(1000)},
        // Past create: the trial plays a few blocks before the session takes a build.
        {"crashes in its first block", bytes(contents(fixtureDir + "/ReloadFixtureCrashBlock.kvx")),
         kvx_test::sanitizerBuild()
             ? "while running the first block of module \"Stepper\" kind 0"
             : "crashed with SIGSEGV (Segmentation fault) while running the first block of module \"Stepper\" kind 0"},
        {"hangs in its first block", bytes(contents(fixtureDir + "/ReloadFixtureHangBlock.kvx")),
         "module \"Stepper\" kind 0: runBlock did not return within 1000 ms", std::chrono::milliseconds(2000)},
        // Not a file to read: refused as it is, unread (a FIFO would hang the copy, a device
        // fill the disk).
        {"a FIFO",
         [](const ScratchFolder& scratch) {
             ASSERT_EQ(::mkfifo(scratch.file(".fifo").c_str(), 0600), 0);
             fs::rename(scratch.file(".fifo"), scratch.file("ReloadFixture.kvx"));
         },
         "found a FIFO"},
        {"a device",
         [](const ScratchFolder& scratch) {
             fs::create_symlink("/dev/zero", scratch.file(".device"));
             fs::rename(scratch.file(".device"), scratch.file("ReloadFixture.kvx"));
         },
         "found a character device"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ScratchFolder scratch;
        const engine::Patch patch = load(scratch);
        const Played played = play(
            patch, [&] { c.rebuild(scratch); }, c.childLimit);
        EXPECT_EQ(played.reloaded, 0);
        EXPECT_EQ(played.refused, 1);
        for (size_t s = 0; s < played.step.size(); ++s) ASSERT_FLOAT_EQ(played.step[s], 0.53f) << "at sample " << s;
        const std::string said = saidText(played);
        EXPECT_EQ(count(said, "the old one plays on"), 1u) << said;
        EXPECT_NE(said.find(c.why), std::string::npos) << said;
        EXPECT_EQ(said.find("kvxhost-reload-"), std::string::npos) << "a temporary copy named: " << said;
        EXPECT_EQ(played.echoes, std::vector<float>{0.25f});
        EXPECT_EQ(played.images.size(), 1u);  // the first build's, the refused file never loaded
        // The refused copy is gone at once: what is left is the first build's.
        EXPECT_EQ(played.copies, (std::vector<std::string>{"DSP_Hushkin8.1.json", "DSP_Hushkin8.1.kvx",
                                                           "ReloadFixture.2.json", "ReloadFixture.2.kvx"}));
        expectUnbroken(scratch, patch, played.mix);
    }
}

// A build whose own check (VALIDATE) refuses what it linked: the library is there, held
// open by the check well past the settling time, then removed. The session never takes it.
TEST(Reload, ALibraryAnotherProgramHoldsIsNotTaken) {
    ScratchFolder scratch;
    const engine::Patch patch = load(scratch);
    std::thread build;
    const Played played = play(
        patch,
        [&] {
            build = std::thread([&] {
                replace(scratch, "ReloadFixture.kvx", contents(fixtureDir + "/ReloadFixtureUnchecked.kvx"));
                {
                    std::ifstream check(scratch.file("ReloadFixture.kvx"), std::ios::binary);
                    std::this_thread::sleep_for(std::chrono::milliseconds(2500));
                }
                fs::remove(scratch.file("ReloadFixture.kvx"));
            });
        },
        std::chrono::milliseconds(10000), std::chrono::milliseconds(3500));
    build.join();
    const std::string said = saidText(played);
    EXPECT_EQ(played.reloaded, 0) << said;
    EXPECT_EQ(played.refused, 0) << said;
    EXPECT_NE(said.find("ReloadFixture.kvx: waiting for the program that has it open"), std::string::npos) << said;
    for (size_t s = 0; s < played.step.size(); ++s) ASSERT_FLOAT_EQ(played.step[s], 0.53f) << "at sample " << s;
}

// A build that replaces the whole folder (a clean rebuild into a fresh output folder): the
// session says so and takes the library from the folder that came in its place.
TEST(Reload, AFolderReplacedIsSaidAndWatchedAgain) {
    ScratchFolder scratch;
    const engine::Patch patch = load(scratch);
    const std::string old = scratch.path() + "-old";
    const Played played = play(patch, [&] {
        fs::rename(scratch.path(), old);
        fs::create_directory(scratch.path());
        for (const char* name : {"patch.json", "ReloadFixture.json"})
            fs::copy_file(old + "/" + name, scratch.file(name));
        replace(scratch, "ReloadFixture.json", contents(fixtureDir + "/ReloadFixtureV2.json"));
        replace(scratch, "ReloadFixture.kvx", contents(fixtureDir + "/ReloadFixtureV2.kvx"));
    });
    fs::remove_all(old);
    const std::string said = saidText(played);
    EXPECT_NE(said.find(scratch.path() + ": the folder of the watched libraries was moved away"), std::string::npos)
        << said;
    EXPECT_EQ(played.reloaded, 1) << said;
    EXPECT_EQ(played.refused, 0) << said;
    ASSERT_FALSE(played.step.empty());
    EXPECT_EQ(played.step.back(), 100.5f);
}

// Through the command: --watch=validate refuses a rebuild that validate's quick checks
// fail, saying which check, and takes the next one that passes; the session ends as asked.
TEST(Reload, CommandValidatesEachRebuildBeforeTakingIt) {
    ScratchFolder scratch;
    const engine::Patch patch = load(scratch);
    // A sanitizer build validates several times slower, more so on a loaded machine.
    const int slower = kvx_test::sanitizerBuild() ? 3 : 1;
    kvx_test::RunningProgram live({KVXHOST, "live", scratch.file("patch.json"), "--driver", "dummy", "--no-window",
                                   "--watch=validate", "--duration", std::to_string(8 * slower), "--lib-dir",
                                   scratch.path(), "--lib-dir", KVX_DIR});
    // Read beforehand, so that each rebuild's files land together, the library first.
    const std::string unchecked = contents(fixtureDir + "/ReloadFixtureUnchecked.kvx");
    const std::string description = contents(fixtureDir + "/ReloadFixtureUnchecked.json");
    const std::string fixed = contents(fixtureDir + "/ReloadFixtureV2.kvx");
    std::this_thread::sleep_for(std::chrono::milliseconds(1500 * slower));
    replace(scratch, "ReloadFixture.kvx", unchecked);
    replace(scratch, "ReloadFixture.json", description);
    std::this_thread::sleep_for(std::chrono::milliseconds(3000 * slower));
    replace(scratch, "ReloadFixture.kvx", fixed);
    const kvx_test::Finished finished = live.finish();
    EXPECT_EQ(finished.status, 0) << finished.err;
    const size_t refused = finished.err.find("the old one plays on: validate's quick checks failed");
    const size_t reloaded = finished.err.find("ReloadFixture.kvx: reloaded");
    EXPECT_NE(refused, std::string::npos) << finished.err;
    EXPECT_NE(finished.err.find("processor/binding"), std::string::npos) << finished.err;
    EXPECT_NE(reloaded, std::string::npos) << finished.err;
    EXPECT_LT(refused, reloaded) << finished.err;
}

}  // namespace
