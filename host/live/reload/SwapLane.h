// SwapLane: how processors made again from a rebuilt library reach the audio thread and
// how the ones they replaced come back. A batch holds every processor of one library, so
// that they all change at the same block boundary. Both ways are lock-free queues of
// pointers; the audio thread only swaps what it is given and hands it back, so it neither
// allocates nor releases anything.
#pragma once

#include <memory>
#include <vector>

#include "AudioGraph.h"
#include "SpscQueue.h"

namespace kvxhost::live::reload {

struct SwapBatch {
    std::vector<std::unique_ptr<engine::ProcessorSwap>> swaps;
};

class SwapLane {
public:
    static constexpr size_t capacity = 16;

    SwapLane() : toAudio_(capacity), back_(capacity) {}

    // [user-interface thread] False when the lane is full (nothing sent).
    bool send(SwapBatch* batch) noexcept { return toAudio_.tryPush(batch); }
    // [user-interface thread] The batches the audio thread has swapped, now holding the
    // instances they replaced.
    template <class F>
    void takeBack(F&& f) {
        SwapBatch* batch = nullptr;
        while (back_.tryPop(batch)) f(batch);
    }

    // [audio thread, between blocks; or any thread once the audio thread has stopped] A
    // batch is swapped only when there is room to hand it back, so none is ever lost.
    void apply(engine::AudioGraph& graph) noexcept {
        SwapBatch* batch = nullptr;
        while (back_.sizeApprox() < back_.capacity() && toAudio_.tryPop(batch)) {
            for (auto& swap : batch->swaps) graph.swapIn(*swap);
            back_.tryPush(batch);
        }
    }

private:
    audio::SpscQueue<SwapBatch*> toAudio_, back_;
};

}  // namespace kvxhost::live::reload
