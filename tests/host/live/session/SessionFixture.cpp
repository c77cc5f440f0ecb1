// A library built only for the live session's tests: a drawn GUI that ends its session
// badly when a wheel turns over it, by the size of the turn: 1 notch (120) crashes
// (SIGSEGV), 2 notches call exit(3), 3 notches never return. Never install or ship it.
#include <signal.h>

#include <atomic>
#include <cstdlib>

#include "GuiRegistration.h"
#include "MpGuiGfxBase.h"

namespace {

std::atomic<int64_t> spins{0};

class EndsOnAWheelTurn final : public gmpi_gui::MpGuiGfxBase {
public:
    int32_t render(gmpi::IMpUnknown*) noexcept override { return gmpi::RESULT_OK; }
    int32_t onMouseWheel(int32_t, int32_t delta, Point) noexcept override {
        if (delta == 120) raise(SIGSEGV);
        if (delta == 240) std::exit(3);
        while (delta == 360) spins.fetch_add(1, std::memory_order_relaxed);
        return gmpi::RESULT_OK;
    }
};

[[maybe_unused]] const bool registered = gmpi_sdk::registerGui<EndsOnAWheelTurn>(u"EndsOnAWheelTurn");

}  // namespace
