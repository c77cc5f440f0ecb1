/*
 * Lays out a patch's drawn GUIs on one panel and replays GUI steps against them, logging each step
 * as a panel event at the step's sample time. A pointer step goes to whichever GUI holds capture,
 * otherwise to the topmost GUI under the point that accepts the hit. Wheel, hover and context-menu
 * steps go by position, and menu steps go to the GUI that showed the latest popup. Listeners
 * installed by add count each GUI's invalidations and log capture changes and menus as they
 * happen; at_ gives them the current time. A snapshot draws the panel, or one control, to a Canvas
 * and writes a PNG when a folder is set. After every step, flush moves the shared graphics log
 * into the event log and the warnings.
 */
#include "Panel.h"

#include <cmath>
#include <cstdio>
#include <functional>
#include <stdexcept>

#include "../graphics/DrawnGui.h"
#include "Canvas.h"
#include "ContextItemSink.h"
#include "GraphicsServices.h"
#include "PopupMenu.h"
#include "SkinFolders.h"

namespace kvxhost::run {

// One GUI as placed on the panel. Held by unique_ptr, so the raw pointers captured by the
// listeners stay valid as placed_ grows.
struct Panel::Placed {
    int32_t instance;
    std::string name;  // "keys.gui"
    graphics::DrawnGui* gui;
    gmpi::Rect rect;  // on the panel; the GUI itself is arranged at (0, 0)
    // A point of the panel in the GUI's own coordinates.
    gmpi::Point local(gmpi::Point p) const { return {p.x - rect.left, p.y - rect.top}; }
    int64_t invalidations = 0;  // since the last snapshot
    // Compared across GUIs by menu() to find the one that showed the newest menu.
    int64_t lastMenu = 0;       // the number of the latest menu it showed (menusShown_), 0 for none
};

namespace {

// %.9g gives the shortest text that still reads back as the same float; for example 10.5 prints as
// "10.5".
std::string number(double v) {
    char text[32];
    std::snprintf(text, sizeof text, "%.9g", v);
    return text;
}

std::string pointText(gmpi::Point p) {
    return "[" + number(static_cast<double>(p.x)) + "," + number(static_cast<double>(p.y)) + "]";
}

// After the opening bracket the size exceeds 1, so every item but the first gets a comma; for
// example "Cut" and "Copy" give ["Cut","Copy"].
std::string itemsText(const std::vector<graphics::MenuItem>& items) {
    std::string out = "[";
    for (const auto& item : items) out += (out.size() > 1 ? "," : "") + jsonString(item.text);
    return out + "]";
}

// Half-open on the right and bottom: in a rect from 0 to 100, x = 100 is outside, so controls that
// share an edge never both hold a point.
bool holds(const gmpi::Rect& r, gmpi::Point p) {
    return p.x >= r.left && p.x < r.right && p.y >= r.top && p.y < r.bottom;
}

const char* pointerKind(GuiStep::Kind kind) {
    switch (kind) {
        case GuiStep::Kind::pointerDown: return "down";
        case GuiStep::Kind::pointerMove: return "move";
        // Only the three pointer kinds reach this, so anything else is pointerUp.
        default: return "up";
    }
}

}  // namespace

Panel::Panel(const Patch& patch, EventLog& log) : patch_(patch), log_(log) {
    // With no skin folders listed, skins_ stays null and that null is what the services get.
    if (!patch.panel->skins.empty()) skins_ = std::make_shared<graphics::SkinFolders>(patch.panel->skins);
    services_ = std::make_unique<graphics::GraphicsServices>(std::make_shared<graphics::GraphicsLog>(), skins_);
}

Panel::~Panel() = default;

std::shared_ptr<const graphics::SkinFolders> Panel::skins() const { return skins_; }

void Panel::add(int32_t instance, const std::string& name, graphics::DrawnGui& gui) {
    // The instance's rect is dereferenced without a check, so every added instance must have one.
    placed_.push_back(
        std::make_unique<Placed>(Placed{instance, name, &gui, *patch_.instances[static_cast<size_t>(instance)].rect}));
    Placed* placed = placed_.back().get();
    gui.setName(name);
    graphics::GraphicsHost::Listener& listener = gui.host().listener;
    // Counted here and reported, then reset, by the next snapshot.
    listener.invalidated = [placed](const std::optional<gmpi::Rect>&) { ++placed->invalidations; };
    listener.capture = [this, placed](bool captured) {
        // Logged at at_, the time of the step whose call caused the capture change.
        log_.panel(at_, "capture",
                   ",\"gui\":" + jsonString(placed->name) + ",\"captured\":" + (captured ? "true" : "false"));
    };
    listener.menuShown = [this, placed](const graphics::PopupMenu& shown) {
        // Numbers menus panel-wide so menu() can tell which GUI opened the newest one.
        placed->lastMenu = ++menusShown_;
        log_.panel(at_, "menu", ",\"gui\":" + jsonString(placed->name) + ",\"items\":" + itemsText(shown.items()));
    };
}

void Panel::removeAll() {
    // Listeners are cleared first because they capture raw pointers to Placed entries and to this
    // panel.
    for (auto& placed : placed_) placed->gui->host().listener = {};
    // Cleared before placed_, since it points into it.
    hovered_ = nullptr;
    placed_.clear();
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
    // The first GUI whose host reports capture. It receives every pointer event wherever the point
    // is.
    for (auto& placed : placed_)
        if (placed->gui->host().captured()) return placed.get();
    return nullptr;
}

Panel::Placed* Panel::under(gmpi::Point point) {
    // Searched from the last added, which drawOn paints last and so on top. A GUI whose hitTest
    // does not answer RESULT_OK lets the point fall to the controls below it.
    for (auto it = placed_.rbegin(); it != placed_.rend(); ++it)
        if (holds((*it)->rect, point) && (*it)->gui->graphics().hitTest((*it)->local(point)) == gmpi::RESULT_OK)
            return it->get();
    return nullptr;
}

void Panel::step(const GuiStep& step, int64_t at) {
    // Stored before dispatch so listener callbacks fired during the step log the same time.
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
    // Drains graphics messages after every step, so they are logged at the step that caused them.
    flush(at);
}

void Panel::pointer(const GuiStep& step) {
    Placed* target = captor();
    // With a captor, the point is not hit-tested, and its local coordinates may lie outside the
    // GUI or be negative.
    if (target == nullptr) target = under(step.point);
    std::string fields = std::string(",\"kind\":\"") + pointerKind(step.kind) +
                         "\",\"point\":" + pointText(step.point) + ",\"flags\":" + std::to_string(step.flags) +
                         ",\"gui\":" + nameOf(target);
    if (target == nullptr) {
        // A pointer event that reaches no GUI is still logged, but without a result field.
        log_.panel(at_, "pointer", fields);
        return;
    }
    // Kept alive for the whole call; it is built from the shared graphics log and this GUI's name,
    // so messages said during the call can be tied to this GUI.
    const auto speaker = speaking(*target);
    gmpi_gui_api::IMpGraphics4& g = target->gui->graphics();
    const gmpi::Point p = target->local(step.point);
    const int32_t result = step.kind == GuiStep::Kind::pointerDown   ? g.onPointerDown(step.flags, p)
                           : step.kind == GuiStep::Kind::pointerMove ? g.onPointerMove(step.flags, p)
                                                                     : g.onPointerUp(step.flags, p);
    // Logged after the call, but before what the call caused (captures are logged as they
    // happen, so they come first).
    log_.panel(at_, "pointer", fields + ",\"result\":" + std::to_string(result));
}

void Panel::wheel(const GuiStep& step) {
    // Wheel steps ignore capture and go only to the GUI under the point.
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
    // An away step means the pointer left the panel, so nothing is hovered.
    Placed* now = step.away ? nullptr : under(step.point);
    // Hovering within the same GUI, or staying away, calls and logs nothing.
    if (now == hovered_) return;
    // The old GUI is told the pointer left before the new one is told it arrived.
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

void Panel::menu(const GuiStep& step) {
    Placed* owner = nullptr;
    // Among the GUIs that still show a menu, the one with the largest lastMenu owns the newest
    // menu; the step is aimed at it.
    for (auto& placed : placed_)
        if (!placed->gui->host().shownMenus().empty() && (owner == nullptr || placed->lastMenu > owner->lastMenu))
            owner = placed.get();
    if (owner == nullptr) {
        warn(step.where + ": no popup menu is open; the step did nothing");
        return;
    }
    const auto speaker = speaking(*owner);
    graphics::GraphicsHost& host = owner->gui->host();
    // A negative item cancels the menu.
    if (step.item < 0) {
        host.cancelMenu();
        log_.panel(at_, "menu", ",\"gui\":" + nameOf(owner) + ",\"cancelled\":true");
        return;
    }
    // Copied, so the chosen item is taken from a list that does not change while this step runs.
    const std::vector<graphics::MenuItem> items = host.shownMenus().back()->items();
    if (static_cast<size_t>(step.item) >= items.size()) {
        warn(step.where + ": the open menu of " + owner->name + " has " + std::to_string(items.size()) +
             " item(s), none at " + std::to_string(step.item) + "; the menu stays open");
        return;
    }
    const graphics::MenuItem chosen = items[static_cast<size_t>(step.item)];
    // The choice is logged before chooseInMenu, so it comes before whatever the GUI does in
    // response.
    log_.panel(at_, "menu",
               ",\"gui\":" + nameOf(owner) + ",\"chosen\":" + std::to_string(step.item) +
                   ",\"id\":" + std::to_string(chosen.id) + ",\"text\":" + jsonString(chosen.text));
    host.chooseInMenu(chosen.id);
}

void Panel::contextMenu(const GuiStep& step) {
    Placed* target = under(step.point);
    if (target == nullptr) {
        warn(step.where + ": no control under " + pointText(step.point) + " for a context menu");
        return;
    }
    const auto speaker = speaking(*target);
    // The sink collects the items the GUI adds; the panel shows no real menu.
    graphics::ContextItemSink sink;
    const gmpi::Point p = target->local(step.point);
    const int32_t filled = target->gui->gui().fillContextMenu(p.x, p.y, sink.unknown());
    log_.panel(at_, "contextMenu",
               ",\"gui\":" + nameOf(target) + ",\"point\":" + pointText(step.point) +
                   ",\"items\":" + itemsText(sink.items()) + ",\"result\":" + std::to_string(filled));
    // A negative item means the context menu was dismissed without a choice; the GUI is not told
    // anything.
    if (step.item < 0) {
        log_.panel(at_, "contextMenu", ",\"gui\":" + nameOf(target) + ",\"cancelled\":true");
    } else if (static_cast<size_t>(step.item) >= sink.items().size()) {
        warn(step.where + ": the context menu of " + target->name + " has " + std::to_string(sink.items().size()) +
             " item(s), none at " + std::to_string(step.item) + "; nothing was chosen");
    } else {
        const graphics::MenuItem chosen = sink.items()[static_cast<size_t>(step.item)];
        log_.panel(at_, "contextMenu",
                   ",\"gui\":" + nameOf(target) + ",\"chosen\":" + std::to_string(step.item) +
                       ",\"id\":" + std::to_string(chosen.id) + ",\"text\":" + jsonString(chosen.text));
        target->gui->gui().contextItemChosen(chosen.id);
    }
    // Checked after any choice, once the GUI has had every chance to let the sink go.
    if (sink.leakedRefs() != 0)
        warn(target->name + " kept " + std::to_string(sink.leakedRefs()) + " reference(s) to the context menu");
}

void Panel::drawOn(graphics::Canvas& canvas, const gmpi::Rect& area, const Placed* alone,
                   const std::function<void(const Placed&, const graphics::RenderReport&)>& unclean) {
    const auto& bg = patch_.panel->background;
    // The patch's background is given as four components, in colour order.
    canvas.fill({bg[0], bg[1], bg[2], bg[3]});
    for (auto& placed : placed_) {
        if (alone != nullptr && placed.get() != alone) continue;
        // The offset is the area's top-left corner in the GUI's own coordinates; for example, with
        // area (0, 0) and the GUI placed at (40, 20), it draws at (-40, -20).
        const graphics::RenderReport report = placed->gui->render(canvas, placed->local({area.left, area.top}));
        if (!report.clean()) unclean(*placed, report);
    }
}

void Panel::draw(graphics::Canvas& canvas) {
    drawOn(canvas, {0.0f, 0.0f, patch_.panel->width, patch_.panel->height}, nullptr,
           [](const Placed& placed, const graphics::RenderReport& report) {
               // A full-panel draw fails only when a GUI fails; its other problems are ignored
               // here.
               if (report.failed()) throw std::runtime_error(placed.name + " failed to render");
           });
}

// The whole panel is drawn at every snapshot; what asked to be redrawn since the last one
// is named in the log.
void Panel::snapshot(const GuiStep& step) {
    const PanelSettings& panel = *patch_.panel;
    const double scale = panel.scale;
    gmpi::Rect area{0.0f, 0.0f, panel.width, panel.height};
    Placed* alone = nullptr;
    for (auto& placed : placed_)
        if (placed->instance == step.instance) alone = placed.get();
    if (alone != nullptr) area = alone->rect;
    // The size in pixels is rounded up; for example 150.5 × 80 at scale 2 gives 301 × 160.
    graphics::Canvas canvas(static_cast<int32_t>(std::ceil((area.right - area.left) * scale)),
                            static_cast<int32_t>(std::ceil((area.bottom - area.top) * scale)), scale);

    std::string redrawn;
    for (auto& placed : placed_) {
        if (placed->invalidations > 0 || placed->gui->host().invalid())
            redrawn += (redrawn.empty() ? "" : ",") + jsonString(placed->name);
        // Reset before drawing, so invalidations a GUI makes while it renders count toward the
        // next snapshot.
        placed->invalidations = 0;
        placed->gui->host().takeInvalid();
    }
    drawOn(canvas, area, alone, [&](const Placed& placed, const graphics::RenderReport& report) {
        std::string problems;
        for (const std::string& p : report.problems) problems += (problems.empty() ? "" : ",") + jsonString(p);
        log_.panel(at_, "render",
                   ",\"gui\":" + nameOf(&placed) + ",\"result\":" + std::to_string(report.result) + ",\"problems\":[" +
                       problems + "]");
        // A failed render throws before anything is written, so no PNG is left for this snapshot.
        if (report.failed())
            throw std::runtime_error(step.where + ": snapshot " + step.file + ": " + placed.name +
                                     (report.result != gmpi::RESULT_OK
                                          ? " failed to render (it answered " + std::to_string(report.result) + ")"
                                          : " drew with an error: " + report.contextError) +
                                     "; no PNG is written");
        for (const std::string& p : report.problems) warnings_.push_back(step.file + ": " + placed.name + ": " + p);
    });
    std::string fields = ",\"file\":" + jsonString(step.file);
    if (alone != nullptr) fields += ",\"control\":" + nameOf(alone);
    fields += ",\"size\":[" + std::to_string(canvas.width()) + "," + std::to_string(canvas.height()) +
              "],\"redrawn\":[" + redrawn + "]";
    log_.panel(at_, "snapshot", fields);
    // Without an image folder, snapshots are logged but no file is written.
    if (folder_.empty()) return;
    auto file = std::make_unique<media::OutputFile>(folder_ + "/" + step.file);
    canvas.writePng(*file);
    file->finish();
    // Kept so images() can hand the written files to the caller.
    images_.push_back(std::move(file));
}

void Panel::laidOut(const std::string& name, int64_t at) {
    for (auto& placed : placed_)
        if (placed->name == name) {
            const gmpi::Rect& r = placed->rect;
            // The rect is written as left, top, width and height, not as its right and bottom
            // edges.
            log_.panel(at, "layout",
                       ",\"gui\":" + jsonString(name) + ",\"rect\":[" + number(static_cast<double>(r.left)) + "," +
                           number(static_cast<double>(r.top)) + "," + number(static_cast<double>(r.right - r.left)) +
                           "," + number(static_cast<double>(r.bottom - r.top)) + "]");
        }
}

// Every message goes into the log; each distinct one (for each GUI) is a warning once, as
// a control that cannot find its skin says so at every render.
void Panel::flush(int64_t at) {
    // takeEntries empties the graphics log, so each message is logged once.
    for (graphics::GraphicsLog::Entry& entry : services_->log().takeEntries()) {
        log_.panel(at, "graphics",
                   (entry.gui.empty() ? std::string() : ",\"gui\":" + jsonString(entry.gui)) +
                       ",\"text\":" + jsonString(entry.text));
        std::string warning = entry.gui.empty() ? "graphics: " + entry.text : entry.gui + ": " + entry.text;
        // The insert succeeds only the first time a GUI says a given text, so each distinct
        // message becomes one warning.
        if (graphicsSaid_.insert(warning).second) warnings_.push_back(std::move(warning));
    }
}

graphics::GraphicsLog::Speaker Panel::speaking(const Placed& placed) {
    return graphics::GraphicsLog::Speaker(services_->log(), placed.name);
}

}  // namespace kvxhost::run
