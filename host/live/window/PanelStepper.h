// PanelStepper: the PanelInput that plays each step on a Panel at once, at the sample a
// clock gives (for a host whose engine runs on the same thread, and for tests).
// [UI thread]
#pragma once

#include <cstdint>
#include <functional>

#include "Panel.h"
#include "PanelInput.h"

namespace kvxhost::live {

class PanelStepper final : public PanelInput {
public:
    PanelStepper(engine::Panel& panel, std::function<int64_t()> now) : panel_(panel), now_(std::move(now)) {}
    void play(const engine::GuiStep& step) override { panel_.step(step, now_ ? now_() : 0); }

private:
    engine::Panel& panel_;
    std::function<int64_t()> now_;
};

}  // namespace kvxhost::live
