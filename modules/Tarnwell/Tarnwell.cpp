#include "Tarnwell.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "Colour.h"
#include "Drawing.h"
#include "GuiRegistration.h"
#include "IString.h"
#include "InterfaceIds.h"
#include "MenuHandle.h"
#include "TarnwellChoices.h"
#include "Utf16ToUtf8.h"

using namespace gmpi_gui;
using gmpi_gui_api::pointerModifier1;
using gmpi_gui_api::pointerModifier2;
using gmpi_gui_api::pointerModifier3;
using gmpi_gui_api::pointerPrimary;

namespace {

[[maybe_unused]] const bool registered = gmpi_sdk::registerGui<Tarnwell>(u"Tarnwell");

// Shared by every instance of the library: one gesture and one menu at a time.
struct Shared {
    gmpi::Point lastPointer{0.0f, 0.0f};
    MenuHandle menu;  // the latest menu
};
Shared& shared() {
    static Shared state;
    return state;
}

constexpr float dragPerUnit = 0.004f;    // 250 units of travel cover 0..1
constexpr double unitsPerNotch = 120.0;  // one notch of the wheel, one entry
constexpr float arcRotation = 1.5707964f;
constexpr int32_t alignCentre = 2;

// A layout extent as a whole number: truncated, NaN as 0, clamped to 32 bits.
int32_t wholeUnits(float v) noexcept {
    if (!(v == v)) return 0;
    if (v >= 2147483647.0f) return std::numeric_limits<int32_t>::max();
    if (v <= -2147483648.0f) return std::numeric_limits<int32_t>::min();
    return static_cast<int32_t>(v);
}

// 0..1; NaN (a value the host delivered) counts as 0.
float clampUnit(float v) noexcept { return v > 1.0f ? 1.0f : v >= 0.0f ? v : 0.0f; }

}  // namespace

Tarnwell::Tarnwell() : alive_(std::make_shared<Tarnwell*>(this)) {
    registerGuiPin(hint_);
    registerGuiPin(bottomColour_);
    registerGuiPin(topColour_, &Tarnwell::onRedraw);
    registerGuiPin(itemText_);
    registerGuiPin(textColour_, &Tarnwell::onRedraw);
    registerGuiPin(fontFace_, &Tarnwell::onRedraw);
    registerGuiPin(fontSize_, &Tarnwell::onRedraw);
    registerGuiPin(position_, &Tarnwell::onRedraw);
    registerGuiPin(position2_, &Tarnwell::onRedraw);
    registerGuiPin(choice_, &Tarnwell::onRefresh);
    registerGuiPin(itemList_, &Tarnwell::onRefresh);
    registerGuiPin(maxIndexOut_);
    registerGuiPin(pointerDown_);
    registerGuiPin(wheelModified_, &Tarnwell::onRedraw);
    registerGuiPin(cornerRadius_, &Tarnwell::onRedraw);
    registerGuiPin(choiceText_, &Tarnwell::onRefresh);
}

void Tarnwell::onRedraw(int32_t) { invalidate(); }

void Tarnwell::onRefresh(int32_t) { refreshChoice(); }

void Tarnwell::refreshChoice() {
    const tarnwell::Choice chosen = tarnwell::findChoice(itemList_.getValue(), choice_);
    const int32_t count = tarnwell::countEntries(itemList_.getValue());
    if (chosen.found) {
        itemText_ = chosen.text;
        choiceText_ = chosen.text;
    } else {
        itemText_ = std::u16string();
    }
    maxIndex_ = count - 1;
    maxIndexOut_ = maxIndex_;
    invalidate();
}

int32_t Tarnwell::render(gmpi::IMpUnknown* surface) noexcept {
    return guarded([&]() -> int32_t {
        DrawingContext g{surface};
        if (!g) return gmpi::RESULT_OK;
        const SolidColorBrush textBrush = g.createSolidColorBrush(colourFromText(textColour_.getValue()));
        const Color top = colourFromText(topColour_.getValue());
        const Color bottom = bottomColour_.getValue().empty() ? top : colourFromText(bottomColour_.getValue());

        // Whole units in 64 bits, so that no radius or extent overflows the arithmetic.
        const int64_t w = wholeUnits(layoutRect().right - layoutRect().left);
        const int64_t h = wholeUnits(layoutRect().bottom - layoutRect().top);
        const int64_t r = std::min<int64_t>({cornerRadius_.getValue(), w / 2, h / 2});
        const auto f = [](int64_t v) { return static_cast<float>(v); };
        const auto arcTo = [&](int64_t x, int64_t y) {
            return gmpi_gui_api::ArcSegment{{f(x), f(y)}, {f(r), f(r)}, arcRotation, 1, 0};
        };

        const DrawingFactory factory = g.getFactory();
        const PathGeometry path = factory.createPathGeometry();
        {
            const GeometrySink sink = path.open();
            sink.beginFigure({0.0f, f(r)}, 0);
            sink.addArc(arcTo(r, 0));
            sink.addLine({f(w - r), 0.0f});
            sink.addArc(arcTo(w, r));
            sink.addLine({f(w), f(h - r)});
            sink.addArc(arcTo(w - r, h));
            sink.addLine({f(r), f(h)});
            sink.addArc(arcTo(0, h - r));
            sink.endFigure(1);
            sink.close();
        }  // the sink goes once the path is closed
        const LinearGradientBrush gradient =
            g.createLinearGradientBrush({0.0f, top}, {1.0f, bottom}, {1.0f, 0.0f}, {1.0f, f(h)});
        g.fillGeometry(path, gradient);

        const TextFormat format =
            factory.createTextFormat(toUtf8(fontFace_.getValue()).c_str(), static_cast<float>(fontSize_.getValue()));
        format.setParagraphAlignment(alignCentre);
        format.setTextAlignment(alignCentre);
        textBrush.setColor(colourFromText(textColour_.getValue()));
        g.drawText(itemText_.getValue(), format, layoutRect(), textBrush);
        return gmpi::RESULT_OK;
    });
}

int32_t Tarnwell::onPointerDown(int32_t flags, Point point) noexcept {
    return guarded([&]() -> int32_t {
        if ((flags & pointerPrimary) != 0) {
            shared().lastPointer = point;
            pointerDown_ = true;
            setCapture();
        }
        return gmpi::RESULT_OK;
    });
}

int32_t Tarnwell::onPointerMove(int32_t flags, Point point) noexcept {
    return guarded([&]() -> int32_t {
        if (!isCaptured() || (flags & pointerModifier3) != 0) return gmpi::RESULT_FAIL;
        gmpi::Point& last = shared().lastPointer;
        // A position that is not a number (or infinite) moves nothing, so no NaN can
        // reach the value pins; the next finite position starts from the last finite one.
        float travel = point.y - last.y;
        if (!std::isfinite(travel)) travel = 0.0f;
        if ((flags & pointerModifier1) != 0) position_ = clampUnit(position_ - travel * dragPerUnit);
        if ((flags & pointerModifier2) != 0) position2_ = clampUnit(position2_ - travel * dragPerUnit);
        if (std::isfinite(point.x) && std::isfinite(point.y)) last = point;
        invalidate();
        return gmpi::RESULT_OK;
    });
}

int32_t Tarnwell::onPointerUp(int32_t flags, Point) noexcept {
    return guarded([&]() -> int32_t {
        if ((flags & (pointerModifier1 | pointerModifier2)) == 0) {
            if (isCaptured()) {
                releaseCapture();
                openChoiceMenu();
            }
        }
        wheelModified_ = false;
        pointerDown_ = false;
        releaseCapture();
        return gmpi::RESULT_OK;
    });
}

int32_t Tarnwell::queryToolTip(Point, gmpi::IMpUnknown* text) noexcept {
    return guarded([&]() -> int32_t {
        if (text == nullptr) return gmpi::RESULT_FAIL;
        gmpi_sdk::RefPtr<gmpi::IString> string;
        text->queryInterface(gmpi::MP_IID_STRING, string.put());
        if (!string) return gmpi::RESULT_FAIL;
        const std::string utf8 = toUtf8(hint_.getValue());
        const size_t largest = static_cast<size_t>(std::numeric_limits<int32_t>::max());
        string->assign(utf8.data(), static_cast<int32_t>(std::min(utf8.size(), largest)));
        return gmpi::RESULT_OK;
    });
}

int32_t Tarnwell::onMouseWheel(int32_t flags, int32_t delta, Point) noexcept {
    return guarded([&]() -> int32_t {
        // Divided by a notch's units, so that a whole number of notches is a whole number of
        // entries. A product with 1/120 rounded to a float (0.008333334) is a hair too large:
        // a turn down then lands just below the entry it means and truncates past it (one
        // notch from 2 gives 0.99999995, three from 4 give 0.9999998 in floats). Double
        // precision keeps any 32-bit delta and choice exact.
        double p = static_cast<double>(delta) / unitsPerNotch + choice_;
        p = std::max(p, 0.0);
        p = std::min(p, static_cast<double>(maxIndex_));
        choice_ = static_cast<int32_t>(p);  // truncated toward zero; sent only when it changed
        if ((flags & pointerModifier1) != 0) {
            wheelModified_ = true;
            // With one entry (or none) there is no second position to divide by: 0.
            position_ = maxIndex_ > 0 ? static_cast<float>(choice_) / static_cast<float>(maxIndex_) : 0.0f;
            invalidate();
        } else {
            wheelModified_ = false;
        }
        invalidate();
        return gmpi::RESULT_OK;
    });
}

void Tarnwell::openChoiceMenu() {
    gmpi::IGraphicsHost* const graphicsHost = getGraphicsHost();
    if (graphicsHost == nullptr) return;
    gmpi_sdk::RefPtr<gmpi::IGraphicsHost> host;
    graphicsHost->queryInterface(gmpi::MP_IID_GRAPHICS_HOST, host.put());
    if (!host) return;

    MenuHandle& menu = shared().menu;  // replaces, and so releases, the menu held before
    if (!menu.create(host.get(), gmpi::Rect{0.0f, 0.0f, 120.0f, 20.0f})) return;
    menu.setMenuAlignment(0);
    tarnwell::forEachMenuEntry(itemList_.getValue(), choice_, [&](const tarnwell::MenuEntry& entry) {
        menu.appendItem(toUtf8(entry.text).c_str(), entry.id, entry.flags);
    });

    // The completion keeps its own menu, so it reads and lets go of that menu even when
    // another one has replaced it in the shared slot since.
    menu.showMenu([self = std::weak_ptr<Tarnwell*>(alive_), own = menu.menuRef()](int32_t result) mutable {
        if (!own) return;  // this menu was completed before
        const auto completed = std::move(own);
        if (result == 0) {
            if (const auto instance = self.lock()) (*instance)->takeChoice(*completed.get());
        }
        MenuHandle& latest = shared().menu;
        if (latest.menu() == completed.get()) latest.reset();
    });
}

void Tarnwell::takeChoice(gmpi::IPopupMenu& menu) {
    // Choosing the current entry again is sent as a change: first -1, then the entry.
    if (menu.chosenItemId() == choice_ && choice_ != -1) choice_ = -1;
    choice_ = menu.chosenItemId();
}
