// PanelInput: where the live window sends what the user does at the panel, as the same
// steps `kvxhost run` plays from a patch's timeline (pointer down, move and up, wheel,
// hover, menu and context-menu choices), so that one path reaches the GUIs. The live
// engine implements it: it stamps each step with the sample of its user-interface turn
// and logs what the GUIs answer. PanelStepper is the plain one, straight onto a Panel.
// [UI thread]
#pragma once

#include "Patch.h"

namespace kvxhost::live {

class PanelInput {
public:
    virtual ~PanelInput() = default;
    virtual void play(const engine::GuiStep& step) = 0;
};

}  // namespace kvxhost::live
