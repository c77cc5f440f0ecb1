/*
 * Runs the child side of a reload trial: it reads the library path, the clock and the time limit
 * from its arguments, then loads the description and the library, and creates each requested
 * module in the order given. Processors are kept with their host and buffers in a Processor, and
 * GUIs in a Gui, so that every instance stays alive while the blocks run on a thread of their own.
 * Each step is announced by tell before it is taken. Any failure goes through fail, and success
 * ends with "=" only after every instance has been released and the library unloaded.
 */
#include "ReloadTrial.h"

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "FloatEnvironment.h"
#include "GuiHostObject.h"
#include "IMpPlugin.h"
#include "IMpUserInterface.h"
#include "InterfaceIds.h"
#include "Library.h"
#include "ModuleKind.h"
#include "ProcessorHostObject.h"
#include "RegularFile.h"
#include "Text.h"
#include "TimedEvent.h"

namespace kvxhost::live::reload {

namespace {

// The host the trial's instances talk to: it answers what is asked and keeps nothing.
class QuietProcessorHost final : public ProcessorHostObject {
    // Every callback answers RESULT_OK and stores nothing, so a module can run without the
    // session's graph behind it.
    int32_t onPinValue(int32_t, int32_t, int32_t, const void*) override { return gmpi::RESULT_OK; }
    int32_t onPinStreaming(int32_t, int32_t, bool) override { return gmpi::RESULT_OK; }
    int32_t onRequestSleep() override { return gmpi::RESULT_OK; }
    int32_t onGuiMessage(int32_t, int32_t, const void*) override { return gmpi::RESULT_OK; }
};

class QuietGuiHost final : public GuiHostObject {
    int32_t onPinValue(GuiHostFace, int32_t, int32_t, const void*, int32_t) override { return gmpi::RESULT_OK; }
    int32_t onProcessorMessage(GuiHostFace, int32_t, int32_t, const void*) override { return gmpi::RESULT_OK; }
};

// Each line goes out at once: the parent reads the last one when the child dies.
void line(const std::string& text) {
    // The text and its newline go out in one writeAll, so a line is never split across two calls
    // of this function.
    const std::string whole = text + "\n";
    writeAll(1, whole.data(), whole.size());
}

void tell(const std::string& step) { line(stepMark + step); }

// The verdict is the "!" line, so the status stays 0. _exit skips static destructors and atexit
// handlers, so nothing runs after the failure on the way out.
[[noreturn]] void fail(const std::string& why) {
    line("!" + why);
    _exit(0);
}

// Members are destroyed in reverse order: the plugin goes first, then the buffers, then the host.
// This keeps the promises in the field comments.
struct Processor {
    std::string what;
    std::unique_ptr<QuietProcessorHost> host;  // outlives the instance
    std::vector<std::vector<float>> buffers;   // and so do its buffers
    gmpi_sdk::RefPtr<gmpi::IMpPlugin2> plugin;
};

struct Gui {
    std::string what;
    std::unique_ptr<QuietGuiHost> host;
    gmpi_sdk::RefPtr<gmpi::IMpUnknown> instance;
};

// Only a whole number from 0 to INT32_MAX is accepted. For example, "48000" gives 48000, while
// "12x" (not all used), "-1" and an overflowing value all throw, and every caller catches
// std::exception.
int32_t number(const std::string& text) {
    size_t used = 0;
    const long value = std::stol(text, &used);
    if (used != text.size() || value < 0 || value > INT32_MAX) throw std::invalid_argument(text);
    return static_cast<int32_t>(value);
}

}  // namespace

int runReloadTrial(const std::vector<std::string>& args) {
    // The fixed arguments are six (the option, the library and four numbers), followed by ID/KIND
    // pairs. Eight arguments make one module; seven are refused with status 2.
    if (args.size() < 6 || (args.size() - 6) % 2 != 0) {
        std::fprintf(stderr, "kvxhost live %s: LIBRARY RATE BLOCK BLOCKS LIMIT_MS [ID KIND]...\n", reloadTrialOption);
        return 2;
    }
    int32_t rate = 0, block = 0, blocks = 0, limitMs = 0;
    try {
        rate = number(args[2]);
        block = number(args[3]);
        blocks = number(args[4]);
        limitMs = number(args[5]);
    } catch (const std::exception&) {
        std::fprintf(stderr, "kvxhost live %s: numbers expected after the library\n", reloadTrialOption);
        return 2;
    }
    // A block of zero frames is refused without a message, but zero blocks are let through and
    // simply run no runBlock.
    if (block < 1) return 2;
    const std::string& path = args[1];
    std::vector<Processor> processors;
    std::vector<Gui> guis;
    std::unique_ptr<Library> library;
    try {
        tell("reading the description");
        const std::vector<ModuleDescription> described = readDescription(path);
        tell("loading the library");
        library = std::make_unique<Library>(path);
        for (size_t a = 6; a < args.size(); a += 2) {
            const std::string& id = args[a];
            const int32_t kind = number(args[a + 1]);
            const ModuleDescription* module = nullptr;
            for (const ModuleDescription& m : described)
                if (m.idUtf8 == id) module = &m;
            if (module == nullptr) fail("its description has no module \"" + id + "\"");
            const std::string what = "module \"" + id + "\" kind " + std::to_string(kind);
            tell("creating " + what);
            gmpi_sdk::RefPtr<gmpi::IMpUnknown> created;
            if (kind == gmpi::MP_KIND_PROCESSOR) {
                Processor p{what, std::make_unique<QuietProcessorHost>(), {}, {}};
                // The rate and block size are set on the host before the module is created or
                // attached, so both are in place when attachHost reaches it.
                p.host->blockSize = block;
                p.host->sampleRate = static_cast<float>(rate);
                const int32_t result = library->factory()->createBare(module->id.c_str(), kind, created.put());
                if (result != gmpi::RESULT_OK || !created) fail(what + ": create " + resultName(result));
                created->queryInterface(gmpi::MP_IID_PLUGIN2, p.plugin.put());
                if (!p.plugin) fail(what + ": the instance does not offer IMpPlugin2");
                tell("attaching " + what);
                if (const int32_t attached = p.plugin->attachHost(p.host->unknown()); attached != gmpi::RESULT_OK)
                    fail(what + ": attachHost " + resultName(attached));
                for (const PinDescription& pin : module->processorPins) {
                    if (pin.datatype != gmpi::DATATYPE_AUDIO) continue;
                    // bindBuffer keeps a pointer into the inner vector. That pointer stays valid
                    // when the outer vector grows or the Processor is moved, because moving a
                    // vector keeps its storage.
                    p.buffers.emplace_back(static_cast<size_t>(block), 0.0f);
                    p.plugin->bindBuffer(pin.index, p.buffers.back().data());
                }
                tell("activating " + what);
                p.plugin->activate();
                processors.push_back(std::move(p));
            } else if (kind == gmpi::MP_KIND_LEGACY_GUI) {
                // A legacy GUI gets its host through the factory at creation, so there is no
                // separate attach or initialize step for it here.
                Gui g{what, std::make_unique<QuietGuiHost>(), {}};
                const int32_t result =
                    library->factory()->createWithHost(module->id.c_str(), kind, g.host->unknown(), created.put());
                if (result != gmpi::RESULT_OK || !created) fail(what + ": create " + resultName(result));
                g.instance = created;
                guis.push_back(std::move(g));
            } else {
                Gui g{what, std::make_unique<QuietGuiHost>(), {}};
                const int32_t result = library->factory()->createBare(module->id.c_str(), kind, created.put());
                if (result != gmpi::RESULT_OK || !created) fail(what + ": create " + resultName(result));
                gmpi_sdk::RefPtr<gmpi::IMpUserInterface2B> gui;
                created->queryInterface(gmpi::MP_IID_USER_INTERFACE2B, gui.put());
                if (!gui) fail(what + ": the instance does not offer IMpUserInterface2B");
                tell("attaching " + what);
                if (const int32_t attached = gui->attachHost(g.host->unknown()); attached != gmpi::RESULT_OK)
                    fail(what + ": attachHost " + resultName(attached));
                tell("initializing " + what);
                gui->initialize();
                g.instance = created;
                guis.push_back(std::move(g));
            }
        }
    } catch (const std::exception& e) {
        // An unreadable description, a library that will not load or a bad KIND number each end up
        // here as a "!" line.
        fail(e.what());
    }

    // The blocks, on a thread of their own: one that does not come back within the limit
    // is named, and the child ends without waiting for it.
    std::mutex mutex;
    std::condition_variable finished;
    bool done = false;
    // This holds the index of the processor inside runBlock, or -1 when none is. It is atomic
    // because the waiting thread reads it without the lock.
    std::atomic<int32_t> running{-1};
    std::thread blockThread([&] {
        // The blocks run as the session will run them, under the host's floating-point rule.
        const kvxhost::realtime::AudioFloatScope floatRule;
        gmpi::TimedEvent startup{};
        startup.kind = gmpi::EVENT_STARTUP;
        startup.pin = -1;
        // Each block is run by every processor in creation order before the next block starts.
        // Only block 0 carries the startup event.
        for (int32_t b = 0; b < blocks; ++b)
            for (size_t p = 0; p < processors.size(); ++p) {
                running.store(static_cast<int32_t>(p));
                if (b == 0) tell("running the first block of " + processors[p].what);
                processors[p].plugin->runBlock(block, b == 0 ? &startup : nullptr);
            }
        running.store(-1);
        const std::lock_guard<std::mutex> lock(mutex);
        done = true;
        finished.notify_all();
    });
    {
        std::unique_lock<std::mutex> lock(mutex);
        // On a timeout, fail ends the process with the thread still inside runBlock, so it is
        // never joined. If no index was stored yet, the message names "a processor".
        if (!finished.wait_for(lock, std::chrono::milliseconds(limitMs), [&] { return done; })) {
            const int32_t p = running.load();
            fail((p >= 0 ? processors[static_cast<size_t>(p)].what : std::string("a processor")) +
                 ": runBlock did not return within " + std::to_string(limitMs) + " ms");
        }
    }
    blockThread.join();
    tell("releasing the instances");
    // The instances are released before the library is unloaded, because their code is mapped from
    // it.
    processors.clear();
    guis.clear();
    tell("unloading the library");
    library.reset();
    // The parent reads this last line as proof that every step passed.
    line("=");
    return 0;
}

}  // namespace kvxhost::live::reload
