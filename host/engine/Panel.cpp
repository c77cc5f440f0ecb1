/*
 * Holds the placed GUIs in patch order and turns timeline steps into calls on their graphics and
 * GUI interfaces, logging each call and its answer at the current sample at_. Each step sets at_,
 * dispatches on its kind, then flushes the drawing services' messages; a Speaker held around each
 * call makes those messages name the GUI. Popup menus are tracked by listeners installed on each
 * GUI's host, and openMenus() reconciles that record with what the hosts still show. Snapshots
 * fill the background, render the controls onto a Canvas and, with a folder set, keep a PNG for a
 * later commit.
 */
#include "Panel.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <functional>
#include <optional>
#include <stdexcept>

#include "../graphics/DrawnControl.h"
#include "Canvas.h"
#include "ContextItemSink.h"
#include "GraphicsServices.h"
#include "IString.h"
#include "InterfaceIds.h"
#include "PopupMenu.h"
#include "SkinFolders.h"

namespace kvxhost::engine {

// One GUI on the panel, owned through unique_ptr in placed_ so its address stays fixed: listener
// lambdas, hovered_ and shownOrder_ hold raw pointers to it.
struct Panel::Placed {
    int32_t instance;
    std::string name;  // "keys.gui"
    // Not owned; replace() repoints it, and the caller of add() keeps it alive.
    graphics::DrawnControl* gui;
    gmpi::Rect rect;  // on the panel; the GUI itself is arranged at (0, 0)
    // A point of the panel in the GUI's own coordinates.
    gmpi::Point local(gmpi::Point p) const { return {p.x - rect.left, p.y - rect.top}; }
    int64_t invalidations = 0;  // since the last snapshot
};

// A menu found still shown, with the placed GUI that showed it; openMenus() builds these afresh
// each time.
struct Panel::OpenMenu {
    graphics::PopupMenu* menu;
    Placed* owner;
};

namespace {

// %.9g gives up to nine significant digits, enough to round-trip a float, and drops trailing
// zeros: 12.5f gives "12.5", 100.0f gives "100".
std::string number(double v) {
    char text[32];
    std::snprintf(text, sizeof text, "%.9g", v);
    return text;
}

std::string pointText(gmpi::Point p) {
    return "[" + number(static_cast<double>(p.x)) + "," + number(static_cast<double>(p.y)) + "]";
}

std::string itemsText(const std::vector<graphics::MenuItem>& items) {
    std::string out = "[";
    // A comma goes in only once out holds more than the opening bracket, so the first item has
    // none; no items give "[]".
    for (const auto& item : items) out += (out.size() > 1 ? "," : "") + jsonString(item.text);
    return out + "]";
}

// Half-open: the left and top edges belong to the rectangle, the right and bottom do not, so two
// controls sharing an edge never both hold a point on it.
bool holds(const gmpi::Rect& r, gmpi::Point p) {
    return p.x >= r.left && p.x < r.right && p.y >= r.top && p.y < r.bottom;
}

// Strict comparisons: rectangles that only touch along an edge do not meet.
bool meets(const gmpi::Rect& a, const gmpi::Rect& b) {
    return a.left < b.right && b.left < a.right && a.top < b.bottom && b.top < a.bottom;
}

// What a GUI answers to queryToolTip: plain bytes, never counted.
class ToolTipText final : public gmpi::IString {
public:
    int32_t queryInterface(const gmpi::MpGuid& iid, void** out) noexcept override {
        if (out == nullptr) return gmpi::RESULT_FAIL;
        *out = nullptr;
        if (!(iid == gmpi::MP_IID_STRING) && !(iid == gmpi::MP_IID_UNKNOWN)) return gmpi::RESULT_UNSUPPORTED;
        *out = static_cast<gmpi::IString*>(this);
        return gmpi::RESULT_OK;
    }
    // addRef and release change nothing and answer 1; the object lives on the stack of toolTip()
    // for its single queryToolTip call.
    int32_t addRef() noexcept override { return 1; }
    int32_t release() noexcept override { return 1; }
    int32_t assign(const char* bytes, int32_t count) noexcept override {
        try {
            // A null pointer or a count of zero or less stores an empty string. The copy goes by
            // count, so the bytes need no terminator, and an allocation failure is answered
            // RESULT_FAIL instead of escaping the noexcept call.
            text_.assign(bytes != nullptr && count > 0 ? bytes : "", bytes != nullptr && count > 0 ? count : 0);
        } catch (...) {
            return gmpi::RESULT_FAIL;
        }
        return gmpi::RESULT_OK;
    }
    int32_t length() noexcept override { return static_cast<int32_t>(text_.size()); }
    const char* bytes() noexcept override { return text_.c_str(); }
    const std::string& text() const { return text_; }

private:
    std::string text_;
};

// Only the three pointer kinds reach this; any kind other than down or move is labelled "up".
const char* pointerKind(GuiStep::Kind kind) {
    switch (kind) {
        case GuiStep::Kind::pointerDown: return "down";
        case GuiStep::Kind::pointerMove: return "move";
        default: return "up";
    }
}

}  // namespace

Panel::Panel(const Patch& patch, EventLog& log) : patch_(patch), log_(log) {
    // With no skin folders in the patch, skins_ stays null and the services are given null.
    if (!patch.panel->skins.empty()) skins_ = std::make_shared<graphics::SkinFolders>(patch.panel->skins);
    // One services object for all GUIs, with its own GraphicsLog, which flush() drains into the
    // event log.
    services_ = std::make_unique<graphics::GraphicsServices>(std::make_shared<graphics::GraphicsLog>(), skins_);
}

Panel::~Panel() = default;

std::shared_ptr<const graphics::SkinFolders> Panel::skins() const { return skins_; }

void Panel::add(int32_t instance, const std::string& name, graphics::DrawnControl& gui) {
    // The rectangle is read from the instance in the patch and dereferenced unchecked, so an added
    // instance must have one.
    placed_.push_back(
        std::make_unique<Placed>(Placed{instance, name, &gui, *patch_.instances[static_cast<size_t>(instance)].rect}));
    // Listening comes after the Placed is in placed_, because the lambdas capture its heap
    // address.
    listen(*placed_.back());
}

void Panel::replace(int32_t instance, graphics::DrawnControl& gui) {
    for (auto& placed : placed_) {
        if (placed->instance != instance) continue;
        // The old GUI's listener is emptied so that nothing it does reaches this Placed any more.
        placed->gui->host().listener = {};
        if (hovered_ == placed.get()) hovered_ = nullptr;  // the new GUI has not seen the pointer come in
        // Menus recorded for the old GUI are forgotten; openMenus() only looks at the new GUI's
        // host for this Placed.
        shownOrder_.erase(std::remove_if(shownOrder_.begin(), shownOrder_.end(),
                                         [&](const auto& seen) { return seen.second == placed.get(); }),
                          shownOrder_.end());
        placed->gui = &gui;
        listen(*placed);
        // Invalidating everything makes the new GUI ask to be redrawn whole, so takeDirty returns
        // its rectangle and the next snapshot names it.
        gui.host().invalidateRect(nullptr);
        return;
    }
}

void Panel::listen(Placed& placedGui) {
    Placed* placed = &placedGui;
    graphics::DrawnControl& gui = *placed->gui;
    gui.setName(placed->name);
    graphics::GraphicsHost::Listener& listener = gui.host().listener;
    // Only counts; the area asked for stays in the host, where takeDirty and snapshot read it.
    listener.invalidated = [placed](const std::optional<gmpi::Rect>&) { ++placed->invalidations; };
    listener.capture = [this, placed](bool captured) {
        log_.panel(at_, "capture",
                   ",\"gui\":" + jsonString(placed->name) + ",\"captured\":" + (captured ? "true" : "false"));
    };
    // A menu shown again moves to the end, so shownOrder_ holds each menu once, latest last.
    listener.menuShown = [this, placed](const graphics::PopupMenu& shown) {
        shownOrder_.erase(std::remove_if(shownOrder_.begin(), shownOrder_.end(),
                                         [&](const auto& seen) { return seen.first == &shown; }),
                          shownOrder_.end());
        shownOrder_.emplace_back(&shown, placed);
        log_.panel(at_, "menu", ",\"gui\":" + jsonString(placed->name) + ",\"items\":" + itemsText(shown.items()));
    };
}

void Panel::removeAll() {
    // Listeners are emptied before the Placed records are destroyed, since their lambdas point at
    // them.
    for (auto& placed : placed_) placed->gui->host().listener = {};
    hovered_ = nullptr;
    shownOrder_.clear();
    placed_.clear();
}

// The menus shown and not yet completed, newest first. A menu is looked up among those its
// GUI's host still shows before it is used: one completed since may be gone.
std::vector<Panel::OpenMenu> Panel::openMenus() {
    std::vector<OpenMenu> open;
    // The first owner found for a menu is kept, so a menu recorded in shownOrder_ keeps its
    // recorded place over the plain scan below.
    const auto add = [&](graphics::PopupMenu* menu, Placed* owner) {
        for (const OpenMenu& o : open)
            if (o.menu == menu) return;
        open.push_back({menu, owner});
    };
    // Walking shownOrder_ backwards gives newest first; an entry counts only while its GUI's host
    // still lists that menu.
    for (auto seen = shownOrder_.rbegin(); seen != shownOrder_.rend(); ++seen)
        for (graphics::PopupMenu* menu : seen->second->gui->host().shownMenus())
            if (menu == seen->first) add(menu, seen->second);
    // Any shown before the panel listened (from initialize) count as the oldest.
    for (auto& placed : placed_)
        for (graphics::PopupMenu* menu : placed->gui->host().shownMenus()) add(menu, placed.get());
    // Entries whose menus are no longer open are dropped: with A then B shown and A completed,
    // only B's entry stays.
    shownOrder_.erase(std::remove_if(shownOrder_.begin(), shownOrder_.end(),
                                     [&](const auto& seen) {
                                         return std::none_of(open.begin(), open.end(),
                                                             [&](const OpenMenu& o) { return o.menu == seen.first; });
                                     }),
                      shownOrder_.end());
    return open;
}

void Panel::cancel(const OpenMenu& open) {
    // The speaker is made before the cancel, so whatever the drawing services say while the menu
    // closes names its GUI.
    const auto speaker = speaking(*open.owner);
    log_.panel(at_, "menu", ",\"gui\":" + nameOf(open.owner) + ",\"cancelled\":true");
    open.menu->cancel();
}

std::string Panel::menusText(const std::vector<OpenMenu>& open) const {
    std::string names;
    for (const OpenMenu& o : open) names += (names.empty() ? "" : ", ") + o.owner->name;
    // One menu of "keys.gui" gives "the popup menu of keys.gui"; two give "the popup menus of
    // keys.gui, cap.gui".
    return (open.size() == 1 ? "the popup menu of " : "the popup menus of ") + names;
}

void Panel::finish(int64_t at) {
    // at_ is set first so the warnings and cancellations carry the final sample.
    at_ = at;
    for (const OpenMenu& open : openMenus()) {
        // Each menu is warned about alone, with its own items.
        warn(menusText({open}) + " " + itemsText(open.menu->items()) +
             " was still open at the end of the run; it is closed unchosen");
        cancel(open);
    }
    flush(at);
}

std::vector<media::OutputFile*> Panel::images() const {
    std::vector<media::OutputFile*> files;
    for (const auto& image : images_) files.push_back(image.get());
    return files;
}

std::string Panel::nameOf(const Placed* placed) const { return placed ? jsonString(placed->name) : "null"; }

void Panel::warn(const std::string& text) {
    log_.panel(at_, "warning", ",\"text\":" + jsonString(text));
    warnings_.push_back(text);
}

Panel::Placed* Panel::captor() {
    // The first captor in patch order is taken; the host says whether it holds the capture.
    for (auto& placed : placed_)
        if (placed->gui->host().captured()) return placed.get();
    return nullptr;
}

Panel::Placed* Panel::under(gmpi::Point point) {
    // Reverse order because later controls are drawn over earlier ones; a control whose hitTest
    // declines lets the point fall to the ones beneath.
    for (auto it = placed_.rbegin(); it != placed_.rend(); ++it)
        if (holds((*it)->rect, point) && (*it)->gui->graphics().hitTest((*it)->local(point)) == gmpi::RESULT_OK)
            return it->get();
    return nullptr;
}

void Panel::step(const GuiStep& step, int64_t at) {
    at_ = at;
    switch (step.kind) {
        case GuiStep::Kind::pointerDown:
        case GuiStep::Kind::pointerMove:
        case GuiStep::Kind::pointerUp: pointer(step); break;
        case GuiStep::Kind::wheel: wheel(step); break;
        case GuiStep::Kind::hover: hover(step); break;
        case GuiStep::Kind::menu: menu(step); break;
        case GuiStep::Kind::contextMenu: contextMenu(step); break;
        case GuiStep::Kind::snapshot: snapshot(step); break;
    }
    flush(at);
}

// A press while a popup menu is open closes it unchosen, as a click outside a menu does,
// and goes no further: neither it nor the moves and release of that press reach a control.
void Panel::pointer(const GuiStep& step) {
    const std::string where = std::string(",\"kind\":\"") + pointerKind(step.kind) +
                              "\",\"point\":" + pointText(step.point) + ",\"flags\":" + std::to_string(step.flags);
    if (step.kind == GuiStep::Kind::pointerDown) {
        const std::vector<OpenMenu> open = openMenus();
        if (!open.empty()) {
            for (const OpenMenu& o : open) cancel(o);
            // Set here and cleared only by the matching release, so the moves of this press reach
            // no control either.
            pressClosedMenu_ = true;
            log_.panel(at_, "pointer", where + ",\"gui\":null,\"closedMenu\":true");
            return;
        }
    }
    if (pressClosedMenu_) {
        // The release clears the flag but still goes nowhere itself.
        if (step.kind == GuiStep::Kind::pointerUp) pressClosedMenu_ = false;
        log_.panel(at_, "pointer", where + ",\"gui\":null");
        return;
    }
    // A captor gets the event even outside its rectangle, so the local point may be negative or
    // past its size.
    Placed* target = captor();
    if (target == nullptr) target = under(step.point);
    std::string fields = where + ",\"gui\":" + nameOf(target);
    if (target == nullptr) {
        log_.panel(at_, "pointer", fields);
        return;
    }
    const auto speaker = speaking(*target);
    gmpi_gui_api::IMpGraphics4& g = target->gui->graphics();
    // Panel to GUI coordinates: a control at (100,40) pressed at panel (110,50) is told (10,10).
    const gmpi::Point p = target->local(step.point);
    const int32_t result = step.kind == GuiStep::Kind::pointerDown   ? g.onPointerDown(step.flags, p)
                           : step.kind == GuiStep::Kind::pointerMove ? g.onPointerMove(step.flags, p)
                                                                     : g.onPointerUp(step.flags, p);
    // Logged after the call, but before what the call caused (captures are logged as they
    // happen, so they come first).
    log_.panel(at_, "pointer", fields + ",\"result\":" + std::to_string(result));
}

// An open popup menu takes the wheel: no control turns under it.
void Panel::wheel(const GuiStep& step) {
    if (const std::vector<OpenMenu> open = openMenus(); !open.empty()) {
        log_.panel(at_, "wheel",
                   ",\"delta\":" + std::to_string(step.delta) + ",\"point\":" + pointText(step.point) +
                       ",\"flags\":" + std::to_string(step.flags) + ",\"gui\":null");
        warn(step.where + ": " + menusText(open) + " is open and takes the wheel; no control turned");
        return;
    }
    Placed* target = under(step.point);
    std::string fields = ",\"delta\":" + std::to_string(step.delta) + ",\"point\":" + pointText(step.point) +
                         ",\"flags\":" + std::to_string(step.flags) + ",\"gui\":" + nameOf(target);
    if (target != nullptr) {
        const auto speaker = speaking(*target);
        fields += ",\"result\":" + std::to_string(target->gui->graphics().onMouseWheel(step.flags, step.delta,
                                                                                       target->local(step.point)));
    }
    log_.panel(at_, "wheel", fields);
}

void Panel::hover(const GuiStep& step) {
    // step.away means the pointer left the panel, so the hovered control is told it is no longer
    // over.
    Placed* now = step.away ? nullptr : under(step.point);
    // No call and no log when the control under the point is unchanged.
    if (now == hovered_) return;
    // The old control hears over 0 before the new one hears 1.
    if (hovered_ != nullptr) {
        const auto speaker = speaking(*hovered_);
        const int32_t result = hovered_->gui->graphics().setPointerOver(0);
        log_.panel(at_, "hover",
                   ",\"gui\":" + nameOf(hovered_) + ",\"over\":false,\"result\":" + std::to_string(result));
    }
    hovered_ = now;
    if (now != nullptr) {
        const auto speaker = speaking(*now);
        const int32_t result = now->gui->graphics().setPointerOver(1);
        log_.panel(at_, "hover", ",\"gui\":" + nameOf(now) + ",\"over\":true,\"result\":" + std::to_string(result));
    }
}

// A menu step answers the menu shown last of those still open.
void Panel::menu(const GuiStep& step) {
    const std::vector<OpenMenu> open = openMenus();
    if (open.empty()) {
        warn(step.where + ": no popup menu is open; the step did nothing");
        return;
    }
    // front() is the newest because openMenus() lists newest first.
    const OpenMenu& newest = open.front();
    // A negative item stands for a dismissal.
    if (step.item < 0) {
        cancel(newest);
        return;
    }
    const std::vector<graphics::MenuItem> items = newest.menu->items();
    if (static_cast<size_t>(step.item) >= items.size()) {
        warn(step.where + ": the open menu of " + newest.owner->name + " has " + std::to_string(items.size()) +
             " item(s), none at " + std::to_string(step.item) + "; the menu stays open");
        return;
    }
    const graphics::MenuItem chosen = items[static_cast<size_t>(step.item)];
    if ((chosen.flags & graphics::menuSeparator) != 0) {
        warn(step.where + ": item " + std::to_string(step.item) + " of the open menu of " + newest.owner->name +
             " is a separator, which cannot be chosen; the menu stays open");
        return;
    }
    const auto speaker = speaking(*newest.owner);
    log_.panel(at_, "menu",
               ",\"gui\":" + nameOf(newest.owner) + ",\"chosen\":" + std::to_string(step.item) +
                   ",\"id\":" + std::to_string(chosen.id) + ",\"text\":" + jsonString(chosen.text));
    // The menu is completed with the item's id, not its position.
    newest.menu->complete(chosen.id);
}

// The press that would open a context menu closes an open popup menu instead, as any
// press does.
void Panel::contextMenu(const GuiStep& step) {
    if (const std::vector<OpenMenu> open = openMenus(); !open.empty()) {
        for (const OpenMenu& o : open) cancel(o);
        warn(step.where + ": the press closed " + menusText(open) + "; no context menu was opened");
        return;
    }
    Placed* target = under(step.point);
    if (target == nullptr) {
        warn(step.where + ": no control under " + pointText(step.point) + " for a context menu");
        return;
    }
    const auto speaker = speaking(*target);
    // The sink collects the items for this step only, and afterwards reports references the GUI
    // kept to it.
    graphics::ContextItemSink sink;
    const gmpi::Point p = target->local(step.point);
    const int32_t filled = target->gui->gui().fillContextMenu(p.x, p.y, sink.unknown());
    log_.panel(at_, "contextMenu",
               ",\"gui\":" + nameOf(target) + ",\"point\":" + pointText(step.point) +
                   ",\"items\":" + itemsText(sink.items()) + ",\"result\":" + std::to_string(filled));
    // The context menu opens and closes within this step: a negative item cancels it, an item out
    // of range or a separator is a warning, and only a valid item reaches contextItemChosen.
    if (step.item < 0) {
        log_.panel(at_, "contextMenu", ",\"gui\":" + nameOf(target) + ",\"cancelled\":true");
    } else if (static_cast<size_t>(step.item) >= sink.items().size()) {
        warn(step.where + ": the context menu of " + target->name + " has " + std::to_string(sink.items().size()) +
             " item(s), none at " + std::to_string(step.item) + "; nothing was chosen");
    } else if ((sink.items()[static_cast<size_t>(step.item)].flags & graphics::menuSeparator) != 0) {
        warn(step.where + ": item " + std::to_string(step.item) + " of the context menu of " + target->name +
             " is a separator, which cannot be chosen; nothing was chosen");
    } else {
        const graphics::MenuItem chosen = sink.items()[static_cast<size_t>(step.item)];
        log_.panel(at_, "contextMenu",
                   ",\"gui\":" + nameOf(target) + ",\"chosen\":" + std::to_string(step.item) +
                       ",\"id\":" + std::to_string(chosen.id) + ",\"text\":" + jsonString(chosen.text));
        target->gui->gui().contextItemChosen(chosen.id);
    }
    if (sink.leakedRefs() != 0)
        warn(target->name + " kept " + std::to_string(sink.leakedRefs()) + " reference(s) to the context menu");
}

void Panel::drawOn(graphics::Canvas& canvas, const gmpi::Rect& area, const Placed* alone,
                   const std::function<void(const Placed&, const graphics::RenderReport&)>& unclean) {
    const auto& bg = patch_.panel->background;
    // The four background components fill the whole canvas before any control draws.
    canvas.fill({bg[0], bg[1], bg[2], bg[3]});
    for (auto& placed : placed_) {
        if (alone != nullptr && placed.get() != alone) continue;
        if (!meets(placed->rect, area)) continue;  // it clips to its rectangle: nothing of it lands here
        // The canvas's origin in the control's own coordinates: area top-left (50,0) with the
        // control at (100,40) gives (-50,-40).
        const graphics::RenderReport report = placed->gui->render(canvas, placed->local({area.left, area.top}));
        if (!report.clean()) unclean(*placed, report);
    }
}

void Panel::draw(graphics::Canvas& canvas) {
    drawOn(canvas, {0.0f, 0.0f, patch_.panel->width, patch_.panel->height}, nullptr,
           [](const Placed& placed, const graphics::RenderReport& report) {
               // Only failures throw here; other problems in a report pass unnoticed.
               if (report.failed()) throw std::runtime_error(placed.name + " failed to render");
           });
}

void Panel::draw(graphics::Canvas& canvas, const gmpi::Rect& area) {
    drawOn(canvas, area, nullptr, [](const Placed& placed, const graphics::RenderReport& report) {
        if (report.failed()) throw std::runtime_error(placed.name + " failed to render");
    });
}

std::vector<gmpi::Rect> Panel::takeDirty() {
    std::vector<gmpi::Rect> dirty;
    for (auto& placed : placed_) {
        const std::optional<gmpi::Rect> asked = placed->gui->host().invalid();
        if (!asked) continue;
        // A snapshot still names it: the count stays, only the area is taken.
        if (placed->invalidations == 0) placed->invalidations = 1;
        placed->gui->host().takeInvalid();
        const gmpi::Rect& r = placed->rect;
        // The asked area is relative to the control and is clipped to its panel rectangle: rect
        // (100,40)-(200,80) asking (-10,0)-(50,100) gives (100,40)-(150,80).
        const gmpi::Rect area{std::max(r.left, r.left + asked->left), std::max(r.top, r.top + asked->top),
                              std::min(r.right, r.left + asked->right), std::min(r.bottom, r.top + asked->bottom)};
        // An area that clips to nothing is dropped, but the host's invalid area has still been
        // taken.
        if (area.left < area.right && area.top < area.bottom) dirty.push_back(area);
    }
    return dirty;
}

std::vector<Panel::ShownMenu> Panel::shownMenus() {
    std::vector<ShownMenu> shown;
    for (const OpenMenu& open : openMenus()) shown.push_back({open.menu, open.owner->name, open.owner->rect});
    return shown;
}

std::string Panel::toolTip(gmpi::Point point) {
    Placed* target = under(point);
    if (target == nullptr) return {};
    const auto speaker = speaking(*target);
    ToolTipText text;
    target->gui->graphics().queryToolTip(target->local(point), &text);
    return text.text();
}

std::vector<graphics::MenuItem> Panel::contextItems(gmpi::Point point) {
    Placed* target = under(point);
    if (target == nullptr) return {};
    const auto speaker = speaking(*target);
    graphics::ContextItemSink sink;
    const gmpi::Point p = target->local(point);
    target->gui->gui().fillContextMenu(p.x, p.y, sink.unknown());
    return sink.items();
}

// The whole panel is drawn at every snapshot; what asked to be redrawn since the last one
// is named in the log.
void Panel::snapshot(const GuiStep& step) {
    const PanelSettings& panel = *patch_.panel;
    const double scale = panel.scale;
    gmpi::Rect area{0.0f, 0.0f, panel.width, panel.height};
    Placed* alone = nullptr;
    // step.instance picks one control, the last placed with it winning; with none placed, the
    // whole panel is drawn.
    for (auto& placed : placed_)
        if (placed->instance == step.instance) alone = placed.get();
    if (alone != nullptr) area = alone->rect;
    // Pixel sizes round up: a 100.5-wide area is 201 pixels at scale 2 and 151 at scale 1.5.
    graphics::Canvas canvas(static_cast<int32_t>(std::ceil((area.right - area.left) * scale)),
                            static_cast<int32_t>(std::ceil((area.bottom - area.top) * scale)), scale);

    std::string redrawn;
    for (auto& placed : placed_) {
        // Every control is reset, even when one alone is drawn, so the next snapshot names only
        // what asked after this one.
        if (placed->invalidations > 0 || placed->gui->host().invalid())
            redrawn += (redrawn.empty() ? "" : ",") + jsonString(placed->name);
        placed->invalidations = 0;
        placed->gui->host().takeInvalid();
    }
    drawOn(canvas, area, alone, [&](const Placed& placed, const graphics::RenderReport& report) {
        std::string problems;
        for (const std::string& p : report.problems) problems += (problems.empty() ? "" : ",") + jsonString(p);
        log_.panel(at_, "render",
                   ",\"gui\":" + nameOf(&placed) + ",\"result\":" + std::to_string(report.result) + ",\"problems\":[" +
                       problems + "]");
        // Throwing from the callback ends the snapshot before its log line and before any PNG is
        // made.
        if (report.failed())
            throw std::runtime_error(step.where + ": snapshot " + step.file + ": " + placed.name +
                                     (report.result != gmpi::RESULT_OK
                                          ? " failed to render (it answered " + std::to_string(report.result) + ")"
                                          : " drew with an error: " + report.contextError) +
                                     "; no PNG is written");
        // Render problems become run warnings on every snapshot, unlike graphics messages, which
        // flush() gives once.
        for (const std::string& p : report.problems) warnings_.push_back(step.file + ": " + placed.name + ": " + p);
    });
    std::string fields = ",\"file\":" + jsonString(step.file);
    if (alone != nullptr) fields += ",\"control\":" + nameOf(alone);
    fields += ",\"size\":[" + std::to_string(canvas.width()) + "," + std::to_string(canvas.height()) +
              "],\"redrawn\":[" + redrawn + "]";
    log_.panel(at_, "snapshot", fields);
    // With no folder, the snapshot is drawn and logged but no file is made.
    if (folder_.empty()) return;
    auto file = std::make_unique<media::OutputFile>(folder_ + "/" + step.file);
    canvas.writePng(*file);
    file->finish();
    // The file is finished but kept in images_, where images() hands it out to be committed
    // together with the others.
    images_.push_back(std::move(file));
}

void Panel::laidOut(const std::string& name, int64_t at) {
    // Every placed GUI of that name is logged, with its rectangle as left, top, width, height.
    for (auto& placed : placed_)
        if (placed->name == name) {
            const gmpi::Rect& r = placed->rect;
            log_.panel(at, "layout",
                       ",\"gui\":" + jsonString(name) + ",\"rect\":[" + number(static_cast<double>(r.left)) + "," +
                           number(static_cast<double>(r.top)) + "," + number(static_cast<double>(r.right - r.left)) +
                           "," + number(static_cast<double>(r.bottom - r.top)) + "]");
        }
}

// Every message goes into the log; each distinct one (for each GUI) is a warning once, as
// a control that cannot find its skin says so at every render.
void Panel::flush(int64_t at) {
    for (graphics::GraphicsLog::Entry& entry : services_->log().takeEntries()) {
        log_.panel(at, "graphics",
                   (entry.gui.empty() ? std::string() : ",\"gui\":" + jsonString(entry.gui)) +
                       ",\"text\":" + jsonString(entry.text));
        std::string warning = entry.gui.empty() ? "graphics: " + entry.text : entry.gui + ": " + entry.text;
        // graphicsSaid_ is keyed on GUI and text together, so the same text from two GUIs gives
        // two warnings.
        if (graphicsSaid_.insert(warning).second) warnings_.push_back(std::move(warning));
    }
}

graphics::GraphicsLog::Speaker Panel::speaking(const Placed& placed) {
    // Ties the services' log to the GUI's name for as long as the returned Speaker lives.
    return graphics::GraphicsLog::Speaker(services_->log(), placed.name);
}

}  // namespace kvxhost::engine
