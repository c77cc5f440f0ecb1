// The floating-point environment processors run in. Like most hosts, kvxhost sets
// flush-to-zero and denormals-are-zero on every thread where runBlock runs (`run`'s and
// `fuzz`'s engine, `live`'s audio callback, `validate`'s audio threads): subnormal numbers
// (magnitudes below about 1.2e-38) are read and produced as zero, so a filter tail or a
// reverb decaying into them costs no more than any other sample, on any CPU (on some, an
// operation on a subnormal costs a hundred times an ordinary one). The setting is made at
// the start of each block and the thread's own restored after it, so the host's other work
// on that thread keeps the usual environment.
//
// A module must not rely on subnormals, and must not leave the control register changed:
// `validate` fails a processor whose call leaves it otherwise than it found it.
//
// The control word is MXCSR on x86-64 and FPCR on AArch64; elsewhere there is nothing to
// set, and floatControl() answers 0.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

#if defined(__x86_64__) || defined(_M_X64)
#include <xmmintrin.h>
#endif

namespace kvxhost::realtime {

#if defined(__x86_64__) || defined(_M_X64)
constexpr uint32_t flushToZeroBits = 0x8000u | 0x0040u;  // FTZ, DAZ
constexpr uint32_t controlBits = 0xFFC0u;                // the low six bits are sticky status flags, set by arithmetic
#elif defined(__aarch64__)
constexpr uint32_t flushToZeroBits = 1u << 24;  // FZ: flushes inputs and results alike
constexpr uint32_t controlBits = 0xFFFFFFFFu;   // FPCR holds no status (that is FPSR's)
#else
constexpr uint32_t flushToZeroBits = 0;
constexpr uint32_t controlBits = 0;
#endif

// [any thread] The calling thread's control word (with MXCSR's status flags: compare
// `controlBits` of two words).
inline uint32_t floatControl() noexcept {
#if defined(__x86_64__) || defined(_M_X64)
    return _mm_getcsr();
#elif defined(__aarch64__)
    uint64_t fpcr = 0;
    asm volatile("mrs %0, fpcr" : "=r"(fpcr));
    return static_cast<uint32_t>(fpcr);
#else
    return 0;
#endif
}

// [any thread] Sets the calling thread's control word.
inline void setFloatControl(uint32_t control) noexcept {
#if defined(__x86_64__) || defined(_M_X64)
    _mm_setcsr(control);
#elif defined(__aarch64__)
    asm volatile("msr fpcr, %0" ::"r"(static_cast<uint64_t>(control)));
#else
    (void)control;
#endif
}

// The control word a processor runs under, made from the thread's own.
inline uint32_t audioFloatControl(uint32_t own) noexcept { return own | flushToZeroBits; }

// [audio thread] Sets the host's rule for the scope of a block (or of a whole audio thread)
// and gives the thread its own control word back at the end. Allocates nothing; two register
// accesses.
class AudioFloatScope {
public:
    AudioFloatScope() noexcept : own_(floatControl()) { setFloatControl(audioFloatControl(own_)); }
    ~AudioFloatScope() { setFloatControl(own_); }
    AudioFloatScope(const AudioFloatScope&) = delete;
    AudioFloatScope& operator=(const AudioFloatScope&) = delete;

private:
    uint32_t own_;
};

// What differs between two control words, in words, for a report: "flush-to-zero off (was
// on), floating-point exceptions unmasked: divide by zero (MXCSR 0x9fc0 before, 0x1d80 after)".
inline std::string floatControlChange(uint32_t before, uint32_t after) {
    std::string text;
    const auto add = [&text](const std::string& part) { text += (text.empty() ? "" : ", ") + part; };
    const auto flag = [&](uint32_t bit, const char* name) {
        if ((before & bit) != (after & bit))
            add(std::string(name) + ((after & bit) != 0 ? " on (was off)" : " off (was on)"));
    };
#if defined(__x86_64__) || defined(_M_X64)
    flag(0x8000u, "flush-to-zero");
    flag(0x0040u, "denormals-are-zero");
    if ((before & 0x6000u) != (after & 0x6000u)) {
        static const char* const modes[] = {"to nearest", "down", "up", "toward zero"};
        add(std::string("rounding ") + modes[(after >> 13) & 3u] + " (was " + modes[(before >> 13) & 3u] + ")");
    }
    static const char* const exceptions[] = {"invalid operation", "denormal operand", "divide by zero",
                                             "overflow",          "underflow",        "inexact result"};
    std::string unmasked, masked;
    for (uint32_t i = 0; i < 6; ++i) {
        const uint32_t bit = 0x80u << i;
        if ((before & bit) != 0 && (after & bit) == 0)
            unmasked += (unmasked.empty() ? "" : ", ") + std::string(exceptions[i]);
        if ((before & bit) == 0 && (after & bit) != 0)
            masked += (masked.empty() ? "" : ", ") + std::string(exceptions[i]);
    }
    if (!unmasked.empty()) add("floating-point exceptions unmasked (they raise SIGFPE): " + unmasked);
    if (!masked.empty()) add("floating-point exceptions masked: " + masked);
    const char* name = "MXCSR";
#elif defined(__aarch64__)
    flag(1u << 24, "flush-to-zero");
    flag(1u << 25, "default NaN");
    const char* name = "FPCR";
#else
    flag(0, "");
    const char* name = "control word";
#endif
    if (text.empty()) add("other bits");
    char words[64];
    std::snprintf(words, sizeof words, " (%s 0x%x before, 0x%x after)", name, before, after);
    return text + words;
}

}  // namespace kvxhost::realtime
