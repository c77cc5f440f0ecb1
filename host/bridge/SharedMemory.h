// SharedMemory: the memory kvxhost shares with every bridge it starts, one file (a memfd)
// mapped whole by each process, so that an offset means the same everywhere: the bridges'
// headers and channels, and audio buffers a bridged processor works on in place.
//
// Made on first use, for the life of the process; nothing of it is in a folder (a bridge
// opens it through /proc/<kvxhost>/fd), so nothing is left behind however the process
// ends. The mapping is large and sparse: only pages written are memory, and blocks
// released give theirs back.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>

namespace kvxbridge {

class SharedMemory {
public:
    // Throws std::runtime_error when the system refuses the memory.
    static SharedMemory& instance();
    // The memory once instance() has made it (a bridge was started), else null.
    static SharedMemory* ifMade() noexcept;

    uint8_t* base() const noexcept { return base_; }
    uint64_t size() const noexcept { return size_; }
    // The file as the bridge opens it, through wine's drive Z:.
    const std::string& windowsPath() const noexcept { return windowsPath_; }

    // A block of `bytes` (64-byte aligned, zeroed pages). allocate reuses released blocks
    // and takes a lock; allocateFresh does neither (the audio thread's). 0 when none is left.
    uint64_t allocate(uint64_t bytes) noexcept;
    uint64_t allocateFresh(uint64_t bytes) noexcept;
    // Gives a block back (its pages to the system, its addresses to later allocate calls).
    void release(uint64_t offset, uint64_t bytes) noexcept;

    bool contains(const void* address, uint64_t bytes) const noexcept;
    uint64_t offsetOf(const void* address) const noexcept {
        return static_cast<uint64_t>(static_cast<const uint8_t*>(address) - base_);
    }
    void* at(uint64_t offset) const noexcept { return base_ + offset; }

private:
    SharedMemory();
    int fd_ = -1;
    uint8_t* base_ = nullptr;
    uint64_t size_ = 0;
    std::string windowsPath_;
    std::atomic<uint64_t> next_{0};
    std::mutex lock_;
    std::multimap<uint64_t, uint64_t> released_;  // bytes -> offset
};

}  // namespace kvxbridge
