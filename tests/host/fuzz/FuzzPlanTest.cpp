// A fuzz plan runs from memory: the engine gets its timeline from addTimeline, and the
// patch written for a failure is the plan's text, which `kvxhost run` reads. The two must give
// the engine the same patch, entry for entry, or a written failure would not replay: checked
// over many seeds on every built library's modules and the fuzzer's fixture.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "FuzzPlan.h"
#include "Library.h"
#include "Patch.h"
#include "Subprocess.h"

namespace {

using kvxhost::engine::GuiStep;
using kvxhost::engine::Patch;
using kvxhost::engine::TimelineEntry;

Patch load(const std::string& path) {
    kvxhost::engine::PatchOptions options;
    return kvxhost::engine::loadPatch(path, options);
}

void expectSameTimeline(const Patch& read, const Patch& built) {
    ASSERT_EQ(read.timeline.size(), built.timeline.size());
    for (size_t i = 0; i < read.timeline.size(); ++i) {
        const TimelineEntry& a = read.timeline[i];
        const TimelineEntry& b = built.timeline[i];
        SCOPED_TRACE(a.where);
        EXPECT_EQ(a.sample, b.sample);
        EXPECT_EQ(a.order, b.order);
        EXPECT_EQ(a.where, b.where);
        EXPECT_EQ(a.pin.instance, b.pin.instance);
        EXPECT_EQ(a.pin.side, b.pin.side);
        EXPECT_EQ(a.pin.index, b.pin.index);
        EXPECT_EQ(a.pin.type, b.pin.type);
        EXPECT_EQ(a.pin.output, b.pin.output);
        EXPECT_EQ(a.pin.label, b.pin.label);
        EXPECT_EQ(a.value, b.value);
        // Bit for bit: a level is a double either way.
        EXPECT_EQ(std::memcmp(&a.level, &b.level, sizeof a.level), 0) << a.level << " " << b.level;
    }
    ASSERT_EQ(read.guiSteps.size(), built.guiSteps.size());
    for (size_t i = 0; i < read.guiSteps.size(); ++i) {
        const GuiStep& a = read.guiSteps[i];
        const GuiStep& b = built.guiSteps[i];
        SCOPED_TRACE(a.where);
        EXPECT_EQ(a.kind, b.kind);
        EXPECT_EQ(a.sample, b.sample);
        EXPECT_EQ(a.order, b.order);
        EXPECT_EQ(a.point.x, b.point.x);
        EXPECT_EQ(a.point.y, b.point.y);
        EXPECT_EQ(a.away, b.away);
        EXPECT_EQ(a.flags, b.flags);
        EXPECT_EQ(a.delta, b.delta);
        EXPECT_EQ(a.item, b.item);
    }
}

TEST(FuzzPlan, RunsFromMemoryAsItsPatchTextReadsOnEveryModule) {
    std::vector<std::string> libraries{FUZZ_FIXTURE_KVX};
    for (const auto& entry : std::filesystem::directory_iterator(KVX_DIR))
        if (entry.path().extension() == ".kvx") libraries.push_back(entry.path().string());
    const kvx_test::ScratchFolder dir;
    const std::string whole = dir.file("whole.json"), skeleton = dir.file("skeleton.json");
    int plans = 0, entries = 0;
    for (const std::string& library : libraries) {
        for (const kvxhost::ModuleDescription& module : kvxhost::readDescription(library)) {
            for (const bool draws : {false, true}) {
                // A panel only for a module with a GUI; enough seeds that dense plans come too.
                if (draws && std::none_of(module.kinds.begin(), module.kinds.end(), [](int32_t k) { return k == 2; }))
                    continue;
                for (uint64_t seed = 1; seed <= 10; ++seed) {
                    SCOPED_TRACE(module.idUtf8 + " seed " + std::to_string(seed));
                    const kvxhost::fuzz::Plan plan = kvxhost::fuzz::makePlan(seed * 7919, library, module, draws);
                    std::ofstream(whole, std::ios::trunc) << kvxhost::fuzz::patchText(plan);
                    std::ofstream(skeleton, std::ios::trunc) << kvxhost::fuzz::patchText(plan, false);
                    const Patch read = load(whole);
                    Patch built = load(skeleton);
                    kvxhost::fuzz::addTimeline(plan, built);
                    expectSameTimeline(read, built);
                    if (HasFatalFailure()) return;
                    ++plans;
                    entries += static_cast<int>(plan.entryCount());
                }
            }
        }
    }
    EXPECT_GT(plans, 150);
    EXPECT_GT(entries, 100000) << "no dense plan among them";
}

}  // namespace
