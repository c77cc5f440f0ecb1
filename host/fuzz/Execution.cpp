#include "Execution.h"

#include <cmath>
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

Verdict runPatchFile(const std::string& patchFile, bool wild) {
    try {
        engine::PatchOptions options;
        options.fallbackFolders.push_back(defaultLibraryFolder());
        const engine::Patch patch = engine::loadPatch(patchFile, options);
        engine::EventLog log;
        engine::Engine engine(patch, log);
        engine.setWatchModules(realtime::available());
        while (engine.step()) {
            if (const std::string finding = engine.watchFinding(); !finding.empty())
                return {"real-time watch", finding};
            if (wild) continue;
            const int32_t count = engine.lastBlockCount();
            for (const engine::AudioOutput& output : patch.audioOutputs)
                for (const engine::Endpoint& pin : output.pins) {
                    const float* buffer = engine.audioBuffer(pin);
                    for (int32_t s = 0; s < count; ++s)
                        if (!std::isfinite(buffer[s]))
                            return {"NaN or infinite output",
                                    pin.label + " is " + std::to_string(buffer[s]) + " at sample " +
                                        std::to_string(engine.position() - count + s) +
                                        " while every value and level was finite and ordinary"};
                }
        }
        engine.finish();
        return {};
    } catch (const std::bad_alloc&) {
        return {"could not run", "ran out of memory" + memoryLimitNote()};
    } catch (const std::exception& e) {
        return {"could not run", e.what()};
    }
}

Verdict runPlan(const Plan& plan, const std::string& patchFile) {
    {
        std::ofstream out(patchFile, std::ios::trunc);
        out << patchText(plan);
        if (!out) return {"could not run", patchFile + ": cannot write the execution's patch"};
    }
    return runPatchFile(patchFile, plan.wild);
}

bool guiDraws(const std::string& library, const ModuleDescription& module) {
    bool kind2 = false;
    for (int32_t k : module.kinds) kind2 = kind2 || k == gmpi::MP_KIND_GUI;
    if (!kind2) return false;
    Library loaded(library);
    gmpi::IMpUnknown* gui = nullptr;
    if (loaded.factory()->createBare(module.id.c_str(), gmpi::MP_KIND_GUI, reinterpret_cast<void**>(&gui)) !=
            gmpi::RESULT_OK ||
        gui == nullptr)
        return false;
    gmpi::IMpUnknown* graphics = nullptr;
    gui->queryInterface(gmpi::MP_IID_GRAPHICS4, reinterpret_cast<void**>(&graphics));
    if (graphics != nullptr) graphics->release();
    gui->release();
    return graphics != nullptr;
}

}  // namespace kvxhost::fuzz
