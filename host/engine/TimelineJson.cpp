#include "TimelineJson.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>

#include "Utf8.h"

namespace kvxhost::engine {

using nlohmann::ordered_json;

ordered_json timelineStep(const Patch& patch, int64_t sample, const GuiStep& step) {
    ordered_json e{{"sample", sample}};
    const ordered_json point{step.point.x, step.point.y};
    const ordered_json item = step.item < 0 ? ordered_json("cancel") : ordered_json(step.item);
    switch (step.kind) {
        case GuiStep::Kind::pointerDown: e["pointer"] = "down"; break;
        case GuiStep::Kind::pointerMove: e["pointer"] = "move"; break;
        case GuiStep::Kind::pointerUp: e["pointer"] = "up"; break;
        case GuiStep::Kind::wheel: e["wheel"] = step.delta; break;
        case GuiStep::Kind::hover: e["hover"] = step.away ? ordered_json() : point; break;
        case GuiStep::Kind::menu: e["menu"] = item; break;
        case GuiStep::Kind::contextMenu:
            e["contextMenu"] = point;
            e["choose"] = item;
            break;
        case GuiStep::Kind::snapshot:
            e["snapshot"] = step.file;
            if (step.instance >= 0) e["control"] = patch.instances[static_cast<size_t>(step.instance)].name;
            break;
    }
    if (e.contains("pointer") || e.contains("wheel")) {
        e["point"] = point;
        e["flags"] = step.flags;
    }
    return e;
}

ordered_json valueJson(gmpi::PinDatatype type, const std::vector<uint8_t>& bytes) {
    switch (type) {
        case gmpi::DATATYPE_BOOL: return !bytes.empty() && bytes[0] != 0;
        case gmpi::DATATYPE_INT: {
            int32_t i = 0;
            if (bytes.size() == 4) std::memcpy(&i, bytes.data(), 4);
            return i;
        }
        case gmpi::DATATYPE_FLOAT: {
            float f = 0;
            if (bytes.size() == 4) std::memcpy(&f, bytes.data(), 4);
            // JSON has no NaN or infinity: a patch writes them as text.
            if (std::isnan(f)) return "nan";
            if (std::isinf(f)) return f > 0 ? "inf" : "-inf";
            return f;
        }
        case gmpi::DATATYPE_TEXT: {
            std::u16string text(bytes.size() / 2, u'\0');
            if (!text.empty()) std::memcpy(text.data(), bytes.data(), text.size() * 2);
            return gmpi_sdk::utf16ToUtf8(text);
        }
        case gmpi::DATATYPE_MIDI: {
            std::string hex;
            for (const uint8_t b : bytes) {
                char two[4];
                std::snprintf(two, sizeof two, "%02X", b);
                hex += (hex.empty() ? "" : " ") + std::string(two);
            }
            return hex;
        }
        default: return nullptr;
    }
}

std::string patchPinName(const Patch& patch, const Endpoint& pin) {
    if (pin.instance < 0) return pin.label;
    const Instance& instance = patch.instances[static_cast<size_t>(pin.instance)];
    const auto& pins = pin.side == Side::gui ? instance.module->guiPins : instance.module->processorPins;
    for (const auto& p : pins)
        if (p.index == pin.index) return instance.name + (pin.side == Side::gui ? ".gui." : ".processor.") + p.name;
    return pin.label;
}

ordered_json timelineValue(const Patch& patch, int64_t sample, const Endpoint& pin, const std::vector<uint8_t>& bytes) {
    return {{"sample", sample}, {"pin", patchPinName(patch, pin)}, {"value", valueJson(pin.type, bytes)}};
}

}  // namespace kvxhost::engine
