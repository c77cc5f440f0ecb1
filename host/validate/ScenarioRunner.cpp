/*
 * Drives one processor through a series of scenarios, each a block size, a sample rate and a
 * creation path, and notes what it does wrong in problems_. run makes a fresh host and instance,
 * then binds and activates it. For each block it builds events, fills the buffers, runs the block
 * and checks the buffers, optionally moving them halfway, and it releases the instance at the end.
 * The members audio_, set_, events_, busyLeft_, quietLeft_ and scenarioCost_ carry state between
 * these steps, so the order matters: makeEvents fills toggleAt for fillBuffers, and fillBuffers
 * writes the copies and sentinels that checkBuffers compares against.
 */
#include "ScenarioRunner.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>

#include "AudioThread.h"
#include "ProcessorDriving.h"
#include "RealTimeGuard.h"
#include "RefPtr.h"
#include "SyscallWatch.h"
#include "Trace.h"

namespace kvxhost::validate {

using gmpi_sdk::RefPtr;

std::string blockSizeText(int32_t size) {
    // Block size 0 stands for a random size chosen per block by blockCount.
    return size == 0 ? "random block sizes" : "blocks of " + std::to_string(size);
}

std::string rateText(float rate) {
    char text[32];
    std::snprintf(text, sizeof text, "%g Hz", static_cast<double>(rate));
    return text;
}

// Scenarios pair every listed size with ratesPerSize rates: strictness 1 gives 6 × 1 = 6
// scenarios, and strictness 3 gives 9 × 7 = 63.
std::vector<Scenario> scenarios(int strictness, Random& random) {
    const std::vector<int32_t> sizes = strictness >= 3 ? std::vector<int32_t>{1, 2, 3, 17, 64, 127, 2027, 4096, 0}
                                                       : std::vector<int32_t>{1, 2, 17, 2027, 4096, 0};
    const std::vector<float> rates{44100.0f, 8000.0f, 44123.5f, 192000.0f, 48000.0f, 22050.0f, 96000.0f};
    const int64_t samples = strictness <= 1 ? 8192 : strictness == 2 ? 24000 : 96000;
    const int32_t minBlocks = strictness <= 1 ? 4 : strictness == 2 ? 6 : 16;
    const int32_t maxBlocks = strictness <= 1 ? 1500 : strictness == 2 ? 3000 : 12000;
    std::vector<Scenario> out;
    // Rates are dealt in rotation from a random start, so different seeds pair the sizes with
    // different rates.
    size_t next = static_cast<size_t>(random.range(0, static_cast<int32_t>(rates.size()) - 1));
    const size_t ratesPerSize = strictness <= 1 ? 1 : strictness == 2 ? 2 : rates.size();
    for (int32_t size : sizes) {
        for (size_t r = 0; r < ratesPerSize; ++r) {
            // Random sizes are estimated at maxBlock / 2 = 2048 samples per block.
            const int64_t average = size == 0 ? maxBlock / 2 : size;
            // The block count aims at the sample budget within the clamp. At strictness 1, size 17
            // gives 8192 / 17 = 481 blocks, size 1 is cut from 8192 to 1500, and random sizes give
            // 8192 / 2048 = 4, the minimum.
            const auto blocks = static_cast<int32_t>(std::clamp<int64_t>(samples / average, minBlocks, maxBlocks));
            // withHost alternates by position: even-numbered entries use createWithHost, odd ones
            // createBare followed by attachHost.
            out.push_back({rates[next++ % rates.size()], size, blocks, out.size() % 2 == 0});
        }
    }
    return out;
}

void ScenarioRunner::run(const Scenario& s, int index, int total) {
    const std::string scenarioText = blockSizeText(s.blockSize) + " at " + rateText(s.sampleRate) + ", " +
                                     (s.withHost ? "createWithHost" : "createBare and attachHost");
    runner_.at("scenario " + std::to_string(index + 1) + " of " + std::to_string(total) + ": " + scenarioText);
    // Each scenario gets its own host, so findings and reference counts never mix between
    // instances.
    ProcessorHost& host = newHost(module_);
    host.sampleRate = s.sampleRate;
    // With random sizes, the host reports the largest possible block, maxBlock.
    host.blockSize = s.blockSize == 0 ? maxBlock : s.blockSize;
    RefPtr<gmpi::IMpPlugin2> plugin = createProcessor(library_, module_, host, s.withHost, check_);
    // When createProcessor answers null, it has already failed the check.
    if (!plugin) return;
    // The first block, where an instance sets itself up, is not timed.
    Cost* timing = nullptr;
    // Cleared before prepareAudio and activate run, so their work lands in no scenario's cost.
    scenarioCost_ = nullptr;
    if (cost_ != nullptr) {
        cost_->push_back({blockSizeText(s.blockSize) + " at " + rateText(s.sampleRate), 0, 0});
        timing = &cost_->back();
    }

    prepareAudio(*plugin);
    // prepareAudio bound buffer set 0, so the current set must match it.
    set_ = 0;
    // Moving needs at least 4 blocks, so that some blocks run both before and after the move at b
    // = blocks / 2.
    const bool movingBuffers = runner_.strictness() >= 2 && s.blocks >= 4;
    activate(*plugin, host, scenarioText);

    bool asleep = false;
    // Starts the busy/quiet cycle afresh for this instance.
    busyLeft_ = random_.range(1, 6);
    quietLeft_ = 0;
    for (int32_t b = 0; b < s.blocks; ++b) {
        // From here on, runBlock adds each block's time and samples to this scenario's entry.
        if (b == 1) scenarioCost_ = timing;
        const int32_t count = blockCount(s);
        const std::string where = "block " + std::to_string(b + 1) + " of " + std::to_string(s.blocks) + " (" +
                                  std::to_string(count) + " samples; " + scenarioText + ")";
        host.where = where;
        setContext("runBlock, %s", where.c_str());
        // One toggle sample per audio pin, where -1 means no toggle this block.
        std::vector<int32_t> toggleAt(audio_.size(), -1);
        const gmpi::TimedEvent* first = makeEvents(b, count, toggleAt);
        // An instance asleep gets no block until an event arrives; its buffers may move all
        // the same, and the old ones are checked at the end whether it ran or slept.
        if (!asleep || first != nullptr) {
            fillBuffers(host, count, toggleAt);
            // runBlock answers whether the instance asked to sleep; it then gets no block until
            // one carries an event.
            asleep = runBlock(*plugin, host, count, first, where);
            checkBuffers(count, where);
            // At strictness 2 and above, about one block in ten is followed by a GUI message.
            if (runner_.strictness() >= 2 && random_.chance(0.1)) sendGuiMessage(*plugin, host, where);
        }
        if (movingBuffers && b == s.blocks / 2) moveBuffers(*plugin, host, where);
    }
    // Checked once after the last block, so any write to the old buffers after the move is caught,
    // whether the instance ran or slept.
    if (movingBuffers) checkOldBuffers(scenarioText);
    scenarioCost_ = nullptr;
    releaseProcessor(plugin, host, check_);
    // Findings are taken after the release, so anything the host saw during destruction is also
    // counted.
    takeHostFindings(host, problems_);
}

// A fresh start for every audio pin, bound to its first buffer.
void ScenarioRunner::prepareAudio(gmpi::IMpPlugin2& plugin) {
    for (Audio& a : audio_) {
        a.streaming = false;
        // Half the inputs start at a constant of 0, the other half at a random constant.
        a.constant = random_.chance(0.5) ? 0.0f : randomConstant();
        a.signal = random_.range(0, 2);
        // The amplitude is 1 with 80% odds, otherwise 0.001 or 10 with equal odds.
        a.amplitude = random_.chance(0.8) ? 1.0f : random_.chance(0.5) ? 0.001f : 10.0f;
        a.held = 0.0f;
        // A refused bind is noted for that pin, but the scenario carries on.
        const int32_t r = plugin.bindBuffer(a.pin.index, a.buffers[0].data());
        if (r != gmpi::RESULT_OK)
            problems_.note("bind/" + std::to_string(a.pin.index), "bindBuffer refused described audio " +
                                                                      pinText(a.pin) + " with " + resultName(r) +
                                                                      " (expected RESULT_OK)");
    }
}

void ScenarioRunner::activate(gmpi::IMpPlugin2& plugin, ProcessorHost& host, const std::string& scenarioText) {
    host.where = "before the first block, " + scenarioText;
    setContext("activate, %s", scenarioText.c_str());
    // enterAudioCall and leaveAudioCall bracket the call on the host, as they do for every call
    // into the instance here.
    host.enterAudioCall("activate", 0);
    // Starts as RESULT_FAIL, which is what gets reported if the call never assigns it.
    int32_t activated = gmpi::RESULT_FAIL;
    watch_.watch(
        "activate", [&] { activated = plugin.activate(); }, [&] { return "(" + scenarioText + ")"; });
    host.leaveAudioCall();
    if (activated != gmpi::RESULT_OK)
        problems_.note("activate", "activate answered " + std::string(resultName(activated)) + " (expected RESULT_OK)");
}

// The scenario's block size, or a random one: often 1 or the largest, else in between.
int32_t ScenarioRunner::blockCount(const Scenario& s) {
    if (s.blockSize != 0) return s.blockSize;
    const int32_t pick = random_.range(0, 9);
    // pick 0 (one time in ten) gives 1 and pick 1 gives maxBlock; the other eight picks draw
    // uniformly from 1 to maxBlock.
    return pick == 0 ? 1 : pick == 1 ? maxBlock : random_.range(1, maxBlock);
}

// The block's events: busy stretches and quiet ones, so that sleeping instances get to
// sleep. Streaming toggles of audio inputs are kept in toggleAt (sample, or -1) for
// fillBuffers. Null when the block has no event.
const gmpi::TimedEvent* ScenarioRunner::makeEvents(int32_t block, int32_t count, std::vector<int32_t>& toggleAt) {
    events_.clear();
    bool busy = false;
    // The first block is always busy and leaves busyLeft_ untouched.
    if (block == 0) {
        busy = true;
    } else if (busyLeft_ > 0) {
        busy = true;
        // When a busy run ends, a quiet run of 1 to 12 blocks is drawn.
        if (--busyLeft_ == 0) quietLeft_ = random_.range(1, 12);
    } else if (--quietLeft_ <= 0) {
        busyLeft_ = random_.range(1, 6);
    }
    // The startup event is sent at sample 0 of the first block only.
    if (block == 0) events_.add(0, gmpi::EVENT_STARTUP, -1, nullptr, 0, false);
    if (busy) {
        for (const PinDescription& p : controls_) {
            // Each control gets no value half the time, one value 40% of the time, and otherwise 2
            // to 4 values, each at a random sample in the block.
            const int n = random_.chance(0.5) ? 0 : random_.chance(0.8) ? 1 : random_.range(2, 4);
            for (int i = 0; i < n; ++i)
                addRandomValue(events_, random_, p, random_.range(0, count - 1), runner_.strictness());
        }
        for (size_t i = 0; i < audio_.size(); ++i) {
            Audio& a = audio_[i];
            // Outputs never toggle. An input toggles with 60% odds on the first block and 25% odds
            // later, at most once per block.
            if (a.pin.output || !random_.chance(block == 0 ? 0.6 : 0.25)) continue;
            toggleAt[i] = random_.range(0, count - 1);
            // The event follows the state before the toggle; fillBuffers then flips that state at
            // the same sample.
            events_.add(toggleAt[i], a.streaming ? gmpi::EVENT_STREAMING_STOP : gmpi::EVENT_STREAMING_START,
                        a.pin.index, nullptr, 0, false);
        }
    }
    return events_.link();
}

// Inputs get their signal (streaming or constant, switching at the toggles); outputs a
// sentinel where they are reported streaming, else the level they hold; every buffer its
// guard samples. A copy of each is kept to compare with afterwards.
void ScenarioRunner::fillBuffers(ProcessorHost& host, int32_t count, const std::vector<int32_t>& toggleAt) {
    for (size_t i = 0; i < audio_.size(); ++i) {
        Audio& a = audio_[i];
        // Written into the current set, which is the one the instance is bound to.
        float* buffer = a.buffers[set_].data();
        if (!a.pin.output) {
            for (int32_t n = 0; n < count; ++n) {
                if (n == toggleAt[i]) {
                    a.streaming = !a.streaming;
                    // Each stop draws a new constant, so the level after a stream can differ from
                    // the level before it.
                    if (!a.streaming) a.constant = randomConstant();
                }
                buffer[n] = a.streaming ? streamingSample(a) : a.constant;
            }
        } else {
            // The fill depends on whether the host was told that this output streams at the
            // block's start.
            a.streamingAtStart = host.reportedStreaming(a.pin.index, true);
            // Streaming outputs get the unwritten sentinel, so any sample left alone shows; the
            // others get the last sample held from the previous block.
            const float fill = a.streamingAtStart ? fromBits(unwrittenBits) : a.held;
            std::fill(buffer, buffer + count, fill);
        }
        // The guards sit right after the block, so each buffer must hold count + guardSamples
        // floats.
        std::fill(buffer + count, buffer + count + guardSamples, fromBits(guardBits));
        // The copy covers the guards too, though checkBuffers compares only the first count input
        // samples.
        std::memcpy(a.copy.data(), buffer, static_cast<size_t>(count + guardSamples) * sizeof(float));
    }
}

bool ScenarioRunner::runBlock(gmpi::IMpPlugin2& plugin, ProcessorHost& host, int32_t count,
                              const gmpi::TimedEvent* first, const std::string& where) {
    host.enterAudioCall("runBlock", count);
    std::chrono::steady_clock::time_point started, ended;
    watch_.watch(
        "runBlock",
        [&] {
            // Only the runBlock call itself sits between the two clock reads.
            started = std::chrono::steady_clock::now();
            plugin.runBlock(count, first);
            ended = std::chrono::steady_clock::now();
        },
        [&] { return "in " + where; });
    host.leaveAudioCall();
    // This is null for the first block and when no costs are being collected.
    if (scenarioCost_ != nullptr) {
        scenarioCost_->nanoseconds += std::chrono::duration_cast<std::chrono::nanoseconds>(ended - started).count();
        scenarioCost_->samples += count;
    }
    // The sleep request is taken after every block, so one request never carries over to a later
    // block.
    const bool asleep = host.takeSleepRequest();
    takeHostFindings(host, problems_);
    return asleep;
}

// Guards untouched, inputs unchanged, outputs written while streaming and finite.
void ScenarioRunner::checkBuffers(int32_t count, const std::string& where) {
    for (Audio& a : audio_) {
        const float* buffer = a.buffers[set_].data();
        // Only the first altered guard sample is reported for each pin.
        for (int32_t n = count; n < count + guardSamples; ++n) {
            if (bitsOf(buffer[n]) != guardBits) {
                problems_.note("guard/" + std::to_string(a.pin.index),
                               "runBlock wrote past the end of the block into audio " + pinText(a.pin) +
                                   "'s buffer, at sample " + std::to_string(n) + " of a block of " +
                                   std::to_string(count) + " (expected nothing written at or after sample " +
                                   std::to_string(count) + "), " + where);
                break;
            }
        }
        if (!a.pin.output) {
            // Inputs are compared bit for bit, so even a NaN rewritten with other bits counts as a
            // change.
            if (std::memcmp(a.copy.data(), buffer, static_cast<size_t>(count) * sizeof(float)) != 0)
                problems_.note("input/" + std::to_string(a.pin.index),
                               "runBlock changed the samples of audio input " + pinText(a.pin) +
                                   " (expected inputs left as the host wrote them), " + where);
            continue;
        }
        int32_t unwritten = 0, firstUnwritten = -1, nonFinite = 0, firstNonFinite = -1;
        for (int32_t n = 0; n < count; ++n) {
            const uint32_t bits = bitsOf(buffer[n]);
            // The sentinel counts as unwritten only on an output that was streaming at the start.
            // On other outputs the else branch skips it, so it is also not counted as non-finite.
            if (bits == unwrittenBits) {
                if (a.streamingAtStart && unwritten++ == 0) firstUnwritten = n;
            } else if (!std::isfinite(buffer[n]) && nonFinite++ == 0) {
                firstNonFinite = n;
            }
        }
        if (unwritten > 0)
            problems_.note("unwritten/" + std::to_string(a.pin.index),
                           "runBlock left " + std::to_string(unwritten) + " of " + std::to_string(count) +
                               " samples of audio output " + pinText(a.pin) + " unwritten (the first at sample " +
                               std::to_string(firstUnwritten) +
                               ") while the output was reported streaming (expected every sample written), " + where);
        if (nonFinite > 0)
            problems_.note("nonfinite/" + std::to_string(a.pin.index),
                           "runBlock wrote " + std::to_string(nonFinite) + " NaN or infinite sample(s) to audio " +
                               "output " + pinText(a.pin) + " (the first, " + std::to_string(buffer[firstNonFinite]) +
                               ", at sample " + std::to_string(firstNonFinite) +
                               ") while every input was finite (expected finite output), " + where);
        // count is at least 1, so the last sample exists; a non-finite last sample is held as 0,
        // which keeps the next fill finite.
        const float last = buffer[count - 1];
        a.held = std::isfinite(last) ? last : 0.0f;
    }
}

// A message as the GUI might send one between blocks: any id, up to 16 random bytes.
void ScenarioRunner::sendGuiMessage(gmpi::IMpPlugin2& plugin, ProcessorHost& host, const std::string& where) {
    uint8_t bytes[16];
    const int32_t size = random_.range(0, 16);
    for (int32_t i = 0; i < size; ++i) bytes[i] = static_cast<uint8_t>(random_.range(0, 255));
    // Half the ids are small, from 0 to 100; the rest may be any int32 value.
    const int32_t id = random_.chance(0.5) ? random_.range(0, 100) : random_.range(INT32_MIN, INT32_MAX);
    host.enterAudioCall("guiMessage", 0);
    int32_t taken = 0;
    watch_.watch(
        "guiMessage", [&] { taken = plugin.guiMessage(id, size, size > 0 ? bytes : nullptr); },
        [&] { return "after " + where; });
    host.leaveAudioCall();
    takeHostFindings(host, problems_);
    // Any answer other than 0 or 1 is noted.
    if (taken != 0 && taken != 1)
        problems_.note("guiMessage",
                       "guiMessage answered " + std::to_string(taken) + " (expected 1, taken, or 0, not taken)");
}

// Every buffer moves to its other copy between blocks; the old ones are marked.
void ScenarioRunner::moveBuffers(gmpi::IMpPlugin2& plugin, ProcessorHost& host, const std::string& where) {
    const int next = 1 - set_;
    host.enterAudioCall("bindBuffer", 0);
    watch_.watch(
        "bindBuffer (moving a buffer between blocks)",
        [&] {
            // Every pin is rebound to the other set within one watched audio call.
            for (Audio& a : audio_) plugin.bindBuffer(a.pin.index, a.buffers[next].data());
        },
        [&] { return "after " + where; });
    host.leaveAudioCall();
    // The old buffers are marked only after rebinding, so any later write to them by the instance
    // shows up in checkOldBuffers.
    for (Audio& a : audio_) std::fill(a.buffers[set_].begin(), a.buffers[set_].end(), fromBits(movedBits));
    set_ = next;
}

void ScenarioRunner::checkOldBuffers(const std::string& scenarioText) {
    for (Audio& a : audio_) {
        // Buffers move at most once per scenario, so 1 - set_ is the set left behind.
        const std::vector<float>& old = a.buffers[1 - set_];
        for (size_t n = 0; n < old.size(); ++n) {
            // The whole old buffer is scanned, guard region included, and only the first differing
            // sample is reported.
            if (bitsOf(old[n]) != movedBits) {
                problems_.note("stale/" + std::to_string(a.pin.index),
                               "after bindBuffer moved audio " + pinText(a.pin) +
                                   " to a new buffer, the old one was written at sample " + std::to_string(n) +
                                   " (expected the old buffer left alone), " + scenarioText);
                break;
            }
        }
    }
}

}  // namespace kvxhost::validate
