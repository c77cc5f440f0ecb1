// AudioBuffer: the audio buffers a host binds to processors' pins. Once a Windows library
// runs in this process's bridge (host/bridge), they come from the memory the bridge
// processes map too, so a bridged processor reads and writes them in place: a block
// crosses with no copy of its samples. Before that, and where there is no bridge, they
// come from the heap as any vector's would.
//
// Made and freed off the audio thread (when a graph is built or torn down), like any
// vector of the engine's; the allocation may take a lock.
#pragma once

#include <cstddef>
#include <new>
#include <vector>

namespace kvxhost {

// Bytes for audio samples, aligned for any float vector; throws std::bad_alloc.
void* allocateAudio(size_t bytes);
void releaseAudio(void* memory, size_t bytes) noexcept;

template <class T>
struct AudioAllocator {
    using value_type = T;
    AudioAllocator() = default;
    template <class U>
    AudioAllocator(const AudioAllocator<U>&) noexcept {}
    T* allocate(size_t count) { return static_cast<T*>(allocateAudio(count * sizeof(T))); }
    void deallocate(T* memory, size_t count) noexcept { releaseAudio(memory, count * sizeof(T)); }
    template <class U>
    bool operator==(const AudioAllocator<U>&) const noexcept {
        return true;
    }
    template <class U>
    bool operator!=(const AudioAllocator<U>&) const noexcept {
        return false;
    }
};

using AudioBuffer = std::vector<float, AudioAllocator<float>>;

}  // namespace kvxhost
