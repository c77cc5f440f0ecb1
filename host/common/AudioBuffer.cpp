#include "AudioBuffer.h"

#ifdef KVX_WINDOWS_BRIDGE
#include "SharedMemory.h"
#endif

namespace kvxhost {

void* allocateAudio(size_t bytes) {
#ifdef KVX_WINDOWS_BRIDGE
    if (kvxbridge::SharedMemory* shared = kvxbridge::SharedMemory::ifMade()) {
        const uint64_t offset = shared->allocate(bytes);
        if (offset != 0) return shared->at(offset);
        // None left there: the heap's, which the bridge then copies through.
    }
#endif
    return ::operator new(bytes);
}

void releaseAudio(void* memory, size_t bytes) noexcept {
#ifdef KVX_WINDOWS_BRIDGE
    if (kvxbridge::SharedMemory* shared = kvxbridge::SharedMemory::ifMade();
        shared != nullptr && shared->contains(memory, bytes)) {
        shared->release(shared->offsetOf(memory), bytes);
        return;
    }
#else
    (void)bytes;  // the heap's own size is its business
#endif
    ::operator delete(memory);
}

}  // namespace kvxhost
