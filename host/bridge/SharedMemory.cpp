#include "SharedMemory.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

#include "Wire.h"

namespace kvxbridge {

namespace {

// Wine maps a view of 16 GiB (not one of 64): room for dozens of bridges at once.
constexpr uint64_t mappedBytes = 16ull << 30;
constexpr uint64_t pageBytes = 4096;

}  // namespace

namespace {
std::atomic<SharedMemory*> made{nullptr};
}  // namespace

SharedMemory& SharedMemory::instance() {
    static SharedMemory memory;
    made.store(&memory, std::memory_order_release);
    return memory;
}

SharedMemory* SharedMemory::ifMade() noexcept { return made.load(std::memory_order_acquire); }

SharedMemory::SharedMemory() {
    // A child of validate, fuzz or info is held to an address-space limit against a library
    // that allocates without end; a Windows library allocates in its bridge process, while
    // this view and wine itself take far more address space than they use. The limit set is
    // a soft one, lifted here for the bridges this process starts.
    rlimit space{};
    if (::getrlimit(RLIMIT_AS, &space) == 0 && space.rlim_cur != space.rlim_max) {
        space.rlim_cur = space.rlim_max;
        ::setrlimit(RLIMIT_AS, &space);
    }
    fd_ = memfd_create("kvx-bridge", MFD_CLOEXEC);
    if (fd_ < 0)
        throw std::runtime_error(std::string("cannot make the memory shared with bridges: ") + std::strerror(errno));
    if (ftruncate(fd_, static_cast<off_t>(mappedBytes)) != 0) {
        const int error = errno;
        close(fd_);
        throw std::runtime_error(std::string("cannot size the memory shared with bridges: ") + std::strerror(error));
    }
    void* mapped = mmap(nullptr, mappedBytes, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_NORESERVE, fd_, 0);
    if (mapped == MAP_FAILED) {
        const int error = errno;
        close(fd_);
        throw std::runtime_error(std::string("cannot map the memory shared with bridges: ") + std::strerror(error));
    }
    base_ = static_cast<uint8_t*>(mapped);
    size_ = mappedBytes;
    windowsPath_ = "Z:\\proc\\" + std::to_string(getpid()) + "\\fd\\" + std::to_string(fd_);
    next_.store(pageBytes);  // offset 0 stays unused: it means "none"
}

uint64_t SharedMemory::allocateFresh(uint64_t bytes) noexcept {
    const uint64_t rounded = alignUp(bytes == 0 ? 1 : bytes, pageBytes);
    const uint64_t offset = next_.fetch_add(rounded);
    if (offset + rounded > size_) return 0;
    return offset;
}

uint64_t SharedMemory::allocate(uint64_t bytes) noexcept {
    const uint64_t rounded = alignUp(bytes == 0 ? 1 : bytes, pageBytes);
    {
        std::lock_guard<std::mutex> lock(lock_);
        const auto found = released_.find(rounded);
        if (found != released_.end()) {
            const uint64_t offset = found->second;
            released_.erase(found);
            return offset;
        }
    }
    return allocateFresh(rounded);
}

void SharedMemory::release(uint64_t offset, uint64_t bytes) noexcept {
    if (offset == 0) return;
    const uint64_t rounded = alignUp(bytes == 0 ? 1 : bytes, pageBytes);
    // Zero pages again for whoever comes next, and memory no longer held.
    fallocate(fd_, FALLOC_FL_PUNCH_HOLE | FALLOC_FL_KEEP_SIZE, static_cast<off_t>(offset), static_cast<off_t>(rounded));
    try {
        std::lock_guard<std::mutex> lock(lock_);
        released_.emplace(rounded, offset);
    } catch (...) {
        // Not kept for reuse: the addresses are lost, the pages were given back.
    }
}

bool SharedMemory::contains(const void* address, uint64_t bytes) const noexcept {
    const auto* p = static_cast<const uint8_t*>(address);
    return p >= base_ && p < base_ + size_ && bytes <= static_cast<uint64_t>(base_ + size_ - p);
}

}  // namespace kvxbridge
