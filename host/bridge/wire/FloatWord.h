// The floating-point control word (MXCSR) travels with a runBlock: the library's thread in
// the bridge runs the block under the caller's word (the host's flush-to-zero rule among
// it), and the caller's thread takes back the word the block left, so that a library that
// changes it is seen to, as it would be in process.
#pragma once

#include <cstdint>

#if defined(__x86_64__) || defined(_M_X64)
#include <xmmintrin.h>
#endif

namespace kvxbridge {

inline uint32_t floatWord() noexcept {
#if defined(__x86_64__) || defined(_M_X64)
    return _mm_getcsr();
#else
    return 0;
#endif
}

inline void setFloatWord(uint32_t word) noexcept {
#if defined(__x86_64__) || defined(_M_X64)
    _mm_setcsr(word);
#else
    (void)word;
#endif
}

}  // namespace kvxbridge
