#include "Srgb.h"

#include <cmath>
#include <cstdint>
#include <cstring>

namespace kvxhost::graphics {

namespace {
double clampUnit(double v) { return v >= 1.0 ? 1.0 : v > 0.0 ? v : 0.0; }  // NaN fails both: 0
}  // namespace

double linearToSrgb(double linear) {
    const double x = clampUnit(linear);
    return x <= 0.0031308 ? 12.92 * x : 1.055 * std::pow(x, 1.0 / 2.4) - 0.055;
}

SrgbColour toSrgb(const gmpi_gui_api::Color& colour) {
    // Controls make the same few colours render after render, and three powers a colour
    // were a good part of what a brush cost: the last colours encoded are kept, by their
    // exact bits, one slot for each of a few hashes of them.
    struct Slot {
        uint32_t bits[4];
        SrgbColour encoded;
        bool used;
    };
    constexpr size_t slots = 64;
    thread_local Slot kept[slots] = {};
    uint32_t bits[4];
    static_assert(sizeof bits == sizeof colour, "a colour is four floats");
    std::memcpy(bits, &colour, sizeof bits);
    uint32_t hash = 2166136261u;
    for (uint32_t b : bits) hash = (hash ^ b) * 16777619u;
    Slot& slot = kept[(hash ^ (hash >> 16)) % slots];
    if (slot.used && std::memcmp(slot.bits, bits, sizeof bits) == 0) return slot.encoded;
    const SrgbColour encoded{linearToSrgb(colour.r), linearToSrgb(colour.g), linearToSrgb(colour.b),
                             clampUnit(colour.a)};
    std::memcpy(slot.bits, bits, sizeof bits);
    slot.encoded = encoded;
    slot.used = true;
    return encoded;
}

}  // namespace kvxhost::graphics
