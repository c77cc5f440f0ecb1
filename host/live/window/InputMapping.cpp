#include "InputMapping.h"

#include <cmath>

namespace kvxhost::live {

int32_t pointerFlags(bool primary, const Modifiers& modifiers) {
    return (primary ? flagPrimary : 0) | (modifiers.shift ? flagShift : 0) | (modifiers.control ? flagControl : 0) |
           (modifiers.alt ? flagAlt : 0);
}

int32_t WheelNotches::add(double notches) {
    if (!std::isfinite(notches) || notches == 0) return 0;
    if ((sum_ > 0 && notches < 0) || (sum_ < 0 && notches > 0)) sum_ = 0;
    sum_ += notches;
    // A whole notch from several fractions may fall a hair short in floating point.
    const double whole = std::trunc(sum_ + (sum_ > 0 ? 1e-9 : -1e-9));
    if (whole == 0) return 0;
    sum_ -= whole;
    if (std::fabs(sum_) < 1e-9) sum_ = 0;
    const double delta = std::fmax(std::fmin(whole, 1000.0), -1000.0) * wheelNotch;
    return static_cast<int32_t>(delta);
}

}  // namespace kvxhost::live
