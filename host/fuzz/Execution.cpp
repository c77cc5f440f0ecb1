/*
 * Loads a patch and runs it through the engine in this process, turning what goes wrong into a
 * Verdict instead of an exception. runPatchFile and runPlan both go through guarded, which loads
 * the patch and runs runPatch. guarded also maps running out of memory and other exceptions to
 * "could not run". runPlan first writes the plan's skeleton to disk and adds the timeline once it
 * is read back. guiDraws answers a separate question by creating a bare GUI instance.
 */
#include "Execution.h"

#include <cmath>
#include <cstdio>
#include <fstream>
#include <new>

#include "ChildProcess.h"
#include "CommandLine.h"
#include "Engine.h"
#include "EventLog.h"
#include "IMpFactory.h"
#include "InterfaceIds.h"
#include "Patch.h"
#include "RealTimeGuard.h"

namespace kvxhost::fuzz {

namespace {

// The engine's loop as `kvxhost run` runs it, with the real-time watch on each runBlock.
Verdict runPatch(const engine::Patch& patch, bool wild) {
    // Steps the engine block by block. After each step the real-time watch is asked first, and its
    // first finding ends the run.
    engine::EventLog log;
    engine::Engine engine(patch, log);
    engine.setWatchModules(realtime::available());
    while (engine.step()) {
        if (const std::string finding = engine.watchFinding(); !finding.empty()) return {"real-time watch", finding};
        // Wild plans skip the finiteness check.
        if (wild) continue;
        const int32_t count = engine.lastBlockCount();
        for (const engine::AudioOutput& output : patch.audioOutputs)
            for (const engine::Endpoint& pin : output.pins) {
                const float* buffer = engine.audioBuffer(pin);
                // Only the lastBlockCount samples just written are checked. Their absolute
                // position is position() minus that count plus s: after reaching 128 with a block
                // of 64, s = 3 is sample 67.
                for (int32_t s = 0; s < count; ++s)
                    if (!std::isfinite(buffer[s]))
                        return {"NaN or infinite output", pin.label + " is " + std::to_string(buffer[s]) +
                                                              " at sample " +
                                                              std::to_string(engine.position() - count + s) +
                                                              " while every value and level was finite and ordinary"};
            }
    }
    // finish is reached only when every block passed; a finding returns without it.
    engine.finish();
    return {};
}

engine::PatchOptions patchOptions() {
    engine::PatchOptions options;
    options.fallbackFolders.push_back(defaultLibraryFolder());
    return options;
}

template <class Load>
Verdict guarded(Load&& load, bool wild) {
    try {
        const engine::Patch patch = load();
        return runPatch(patch, wild);
    } catch (const std::bad_alloc&) {
        return {"could not run", "ran out of memory" + memoryLimitNote()};
    } catch (const std::exception& e) {
        return {"could not run", e.what()};
    }
}

}  // namespace

Verdict runPatchFile(const std::string& patchFile, bool wild) {
    return guarded([&] { return engine::loadPatch(patchFile, patchOptions()); }, wild);
}

Verdict runPlan(const Plan& plan, const std::string& skeletonFile, bool removeOnceRead) {
    {
        std::ofstream out(skeletonFile, std::ios::trunc);
        out << patchText(plan, false);
        if (!out) return {"could not run", skeletonFile + ": cannot write the execution's patch"};
    }
    return guarded(
        [&] {
            engine::Patch patch = engine::loadPatch(skeletonFile, patchOptions());
            // Removed right after reading, before addTimeline and the run.
            if (removeOnceRead) std::remove(skeletonFile.c_str());
            addTimeline(plan, patch);
            return patch;
        },
        plan.wild);
}

bool guiDraws(const std::string& library, const ModuleDescription& module) {
    bool kind2 = false;
    // Without a kind-2 GUI the library is never loaded.
    for (int32_t k : module.kinds) kind2 = kind2 || k == gmpi::MP_KIND_GUI;
    if (!kind2) return false;
    Library loaded(library);
    gmpi::IMpUnknown* gui = nullptr;
    if (loaded.factory()->createBare(module.id.c_str(), gmpi::MP_KIND_GUI, reinterpret_cast<void**>(&gui)) !=
            gmpi::RESULT_OK ||
        gui == nullptr)
        return false;
    gmpi::IMpUnknown* graphics = nullptr;
    // Only whether the interface came back matters. It is released at once, and afterwards the
    // pointer is only compared with null.
    gui->queryInterface(gmpi::MP_IID_GRAPHICS4, reinterpret_cast<void**>(&graphics));
    if (graphics != nullptr) graphics->release();
    gui->release();
    return graphics != nullptr;
}

}  // namespace kvxhost::fuzz
