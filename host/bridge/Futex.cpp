// kvxhost's side of the futex the bridge shares: the word lies in a shared mapping of one
// file, so the wait and wake are the shared (not private) ones.
#include <linux/futex.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include "Peer.h"

namespace kvxbridge::futex {

bool wait(std::atomic<uint32_t>* word, uint32_t expected, int32_t timeoutMs) noexcept {
    timespec timeout{timeoutMs / 1000, static_cast<long>(timeoutMs % 1000) * 1000000L};
    return syscall(SYS_futex, reinterpret_cast<uint32_t*>(word), FUTEX_WAIT, expected, &timeout, nullptr, 0) == 0;
}

void wake(std::atomic<uint32_t>* word) noexcept {
    syscall(SYS_futex, reinterpret_cast<uint32_t*>(word), FUTEX_WAKE, 1, nullptr, nullptr, 0);
}

}  // namespace kvxbridge::futex
