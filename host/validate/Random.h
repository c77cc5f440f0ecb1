// The validator's one source of randomness: a small generator with its own integer and
// float mappings, so that a seed gives the same run on every machine and library
// version (the standard distributions are free to differ between implementations).
#pragma once

#include <cstdint>
#include <string>

namespace kvxhost::validate {

class Random {
public:
    explicit Random(uint64_t seed) : state_(seed ^ 0x9E3779B97F4A7C15ull) {}

    uint64_t next() {  // splitmix64
        uint64_t z = (state_ += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    }
    // Uniform in [lo, hi] (inclusive).
    int32_t range(int32_t lo, int32_t hi) {
        const uint64_t span = static_cast<uint64_t>(static_cast<int64_t>(hi) - lo) + 1;
        return static_cast<int32_t>(lo + static_cast<int64_t>(next() % span));
    }
    // Uniform in [0, 1).
    double unit() { return static_cast<double>(next() >> 11) * (1.0 / 9007199254740992.0); }
    float between(float lo, float hi) { return lo + static_cast<float>(unit()) * (hi - lo); }
    bool chance(double p) { return unit() < p; }

private:
    uint64_t state_;
};

// A stable 64-bit hash (FNV-1a) to derive per-module seeds from names.
inline uint64_t hashName(const std::string& text) {
    uint64_t h = 1469598103934665603ull;
    for (char c : text) h = (h ^ static_cast<uint8_t>(c)) * 1099511628211ull;
    return h;
}

}  // namespace kvxhost::validate
