// SwapLane: how processors made again from a rebuilt library reach the audio thread and
// how the ones they replaced come back. A batch holds every processor of one library, so
// that they all change at the same block boundary. A batch goes to the audio thread as a
// UiEvent::swap record on the way the GUIs' messages and values take (record()), so that
// it lands between what was sent before it and what was sent after it; it comes back on a
// lock-free queue of pointers. The audio thread only swaps what it is given and hands it
// back, so it neither allocates nor releases anything.
#pragma once

#include <cstring>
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
    // Batches on their way or not yet taken back, at most: the user-interface side sends no
    // more, so the audio thread always has room to hand one back.
    static constexpr size_t capacity = 16;

    SwapLane() : back_(capacity) {}

    // [user-interface thread] The record that carries a batch to the audio thread.
    static engine::UiEvent record() noexcept { return {engine::UiEvent::swap, -1, -1, 0}; }

    // [user-interface thread] The batches the audio thread has swapped, now holding the
    // instances they replaced.
    template <class F>
    void takeBack(F&& f) {
        SwapBatch* batch = nullptr;
        while (back_.tryPop(batch)) f(batch);
    }

    // [audio thread, between blocks] A swap record's bytes: its batch swapped in, then
    // handed back.
    void apply(engine::AudioGraph& graph, const void* data, int32_t size) noexcept {
        SwapBatch* batch = nullptr;
        if (size != static_cast<int32_t>(sizeof batch)) return;
        std::memcpy(&batch, data, sizeof batch);
        for (auto& swap : batch->swaps) graph.swapIn(*swap);
        back_.tryPush(batch);
    }

private:
    audio::SpscQueue<SwapBatch*> back_;
};

}  // namespace kvxhost::live::reload
