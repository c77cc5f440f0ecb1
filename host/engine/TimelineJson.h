// The other way from the patch reader: what happened, written as a patch's timeline entries
// that `run` plays again (a live host's recording).
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "Patch.h"

namespace kvxhost::engine {

// {"sample": n, "pointer": "down", "point": [x, y], "flags": 16} and the other steps.
nlohmann::ordered_json timelineStep(const Patch& patch, int64_t sample, const GuiStep& step);
// {"sample": n, "pin": "mix.processor.Gain", "value": 0.5}, the pin named with its side
// (so that a name both sides have is not ambiguous) and the value as its datatype reads.
nlohmann::ordered_json timelineValue(const Patch& patch, int64_t sample, const Endpoint& pin,
                                     const std::vector<uint8_t>& bytes);
// "mix.processor.Gain", "panel.gui.Mute 3": a pin as a patch names it, with its side.
std::string patchPinName(const Patch& patch, const Endpoint& pin);
// A value's bytes as the patch writes it: a number, true or false, a text, MIDI as hex bytes.
nlohmann::ordered_json valueJson(gmpi::PinDatatype type, const std::vector<uint8_t>& bytes);

}  // namespace kvxhost::engine
