/*
 * Runs the live host's window: one frame canvas holds the panel at the left and the generic view
 * to its right, and pointer and key events go to popup menus, the view, the panel (played as
 * GuiSteps through the input) or the keyboard. open must come first; it sizes everything, draws
 * the whole frame and shows the window. Each turn then dispatches events, turns the panel's dirty
 * rectangles into pixel areas, redraws what is due at most once per display refresh, mirrors the
 * GUI menu the panel shows, and shows a tooltip once its delay has passed. wait sleeps in poll
 * until the window, a wake descriptor, the next frame or the tooltip is due.
 */
#include "LiveWindow.h"

#include <cairo.h>
#include <poll.h>

#include <algorithm>
#include <cmath>

#include "GraphicsServices.h"
#include "HostPainter.h"
#include "ImageDecoder.h"

namespace kvxhost::live {

namespace {

// Beyond this many separate areas one frame draws their union: fewer renders of
// controls that more than one area touches.
constexpr size_t mostAreas = 8;
// Stamped by play on every step this window sends.
constexpr const char* stepSource = "the live window";
// Takes a snapshot of the panel (a snapshot step; the input names its file).
constexpr const char* snapshotKey = "F12";

// Edges count as inclusive, so {0,0,10,10} and {10,0,5,5}, which only touch, meet and are merged.
bool meet(const PixelRect& a, const PixelRect& b) {
    return a.x <= b.x + b.width && b.x <= a.x + a.width && a.y <= b.y + b.height && b.y <= a.y + a.height;
}

PixelRect unite(const PixelRect& a, const PixelRect& b) {
    const int32_t x = std::min(a.x, b.x), y = std::min(a.y, b.y);
    return {x, y, std::max(a.x + a.width, b.x + b.width) - x, std::max(a.y + a.height, b.y + b.height) - y};
}

// Areas that meet (or touch) become one, until none do.
void merge(std::vector<PixelRect>& areas) {
    // The scan restarts after each merge, because the grown area may now meet one that was already
    // passed; it ends after a full pass with no merge.
    for (bool merged = true; merged;) {
        merged = false;
        for (size_t i = 0; i < areas.size() && !merged; ++i)
            for (size_t j = i + 1; j < areas.size() && !merged; ++j)
                if (meet(areas[i], areas[j])) {
                    areas[i] = unite(areas[i], areas[j]);
                    areas.erase(areas.begin() + static_cast<std::ptrdiff_t>(j));
                    merged = true;
                }
    }
    // Areas that stay apart but outnumber mostAreas are replaced by their one bounding box.
    if (areas.size() > mostAreas) {
        PixelRect all = areas.front();
        for (const PixelRect& a : areas) all = unite(all, a);
        areas.assign(1, all);
    }
}

// The SOURCE operator copies the part's pixels, alpha included, over the frame instead of blending
// them onto what was there.
void blit(graphics::Canvas& target, const graphics::Canvas& source, int32_t x, int32_t y) {
    cairo_t* cr = cairo_create(target.surface());
    cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
    cairo_set_source_surface(cr, source.surface(), x, y);
    cairo_rectangle(cr, x, y, source.width(), source.height());
    cairo_fill(cr);
    cairo_destroy(cr);
}

// Rounds up so a fractional size is fully covered: 100.2 units at scale 1.5 is 150.3, giving 151
// pixels.
int32_t pixels(float units, double scale) { return static_cast<int32_t>(std::ceil(units * scale)); }

// Pixels the window keeps clear of the screen's edges (a title bar, a panel).
constexpr int32_t screenMargin = 48;

}  // namespace

// One open menu page: its popup on screen, the canvas it is drawn on, and the hovered entry (-1:
// none).
struct LiveWindow::OpenPage {
    int32_t page;
    std::unique_ptr<PopupWindow> popup;
    std::unique_ptr<graphics::Canvas> canvas;
    int32_t hovered = -1;
};

struct LiveWindow::MenuSession {
    MenuTree tree;
    const graphics::PopupMenu* menu;  // a GUI's popup menu; null for a context menu
    gmpi::Point point;                // the context menu's point on the panel
    std::vector<OpenPage> pages;      // outermost first
};

LiveWindow::LiveWindow(Window& window, engine::Panel* panel, gmpi::Size panelSize, PanelInput& input,
                       LiveWindowSettings settings)
    : window_(window), panel_(panel), panelSize_(panelSize), input_(input), settings_(std::move(settings)) {
    // A scale below 1 is raised to 1. settings_.scale keeps this value for menus and tooltips,
    // while scale_ may be lowered in open to fit the panel.
    if (settings_.scale < 1) settings_.scale = 1;
    scale_ = settings_.scale;
    services_ = std::make_unique<graphics::GraphicsServices>();
}

LiveWindow::~LiveWindow() {
    hideToolTip();
    menu_.reset();
}

void LiveWindow::open() {
    // The window fits the screen (and the largest canvas): a panel too large for it at the
    // scale asked is shown smaller; a generic view too tall for it scrolls.
    const PixelRect screen = window_.screen();
    // The room is the screen minus the margin, at least 64 pixels, and never more than a canvas
    // may be. For example, a 1920-wide screen gives 1872; a 1600-unit panel with a 480-unit view
    // at scale 1 needs 2080, so scale_ becomes 0.9.
    const auto most = static_cast<double>(graphics::maxImageSide);
    const double roomX = std::min(most, static_cast<double>(std::max(screen.width - screenMargin, 64)));
    const double roomY = std::min(most, static_cast<double>(std::max(screen.height - screenMargin, 64)));
    const float panelW = panel_ != nullptr ? panelSize_.width : 0, panelH = panel_ != nullptr ? panelSize_.height : 0;
    const gmpi::Size view = view_ != nullptr ? view_->size() : gmpi::Size{0, 0};
    const double wide = static_cast<double>(panelW + view.width), tall = static_cast<double>(panelH);
    if (wide * scale_ > roomX) scale_ = roomX / wide;
    // The height check uses the scale the width check may already have lowered, so afterwards both
    // fit.
    if (tall * scale_ > roomY) scale_ = roomY / tall;
    panelWidth_ = pixels(panelW, scale_);
    panelHeight_ = pixels(panelH, scale_);
    if (view_ != nullptr) {
        viewWidth_ = pixels(view.width, scale_);
        // The view is at most as tall as the screen room or the panel, whichever is taller; a
        // taller view is told its visible height in units and scrolls.
        viewHeight_ = std::min(pixels(view.height, scale_), std::max(static_cast<int32_t>(roomY), panelHeight_));
        view_->setVisibleHeight(static_cast<float>(viewHeight_ / scale_));
    }
    // At least one pixel each way, so a window with neither panel nor view still gets a canvas.
    width_ = std::max(panelWidth_ + viewWidth_, 1);
    height_ = std::max(std::max(panelHeight_, viewHeight_), 1);
    frame_ = std::make_unique<graphics::Canvas>(width_, height_, scale_);
    frame_->fill({0x2f, 0x31, 0x36, 0xff});  // below the shorter of panel and view
    if (panel_ != nullptr) {
        // Dirty areas queued before now are dropped, since the whole panel is drawn next.
        panel_->takeDirty();  // all of it is drawn now
        drawArea({0, 0, panelWidth_, panelHeight_});
    }
    if (view_ != nullptr) {
        view_->takeDirty();
        drawView();
    }
    window_.open(width_, height_, settings_.title);
    window_.present(*frame_, {0, 0, width_, height_});
    // A due time of now lets the first change after opening draw at once.
    nextFrame_ = Clock::now();
}

void LiveWindow::turn() {
    // Events are dispatched first, so what they change is collected and drawn in the same turn.
    window_.dispatch(*this);
    collectDirty();
    drawDue();
    syncMenus();
    if (toolTipWaiting_ && Clock::now() >= toolTipDue_) showToolTip();
}

bool LiveWindow::wait(int wake, std::chrono::milliseconds timeout) {
    // Queued window events need handling now, so poll is skipped and no wake is reported.
    if (window_.queued()) return false;
    Clock::time_point until = Clock::now() + timeout;
    // While drawing is pending, the sleep ends by the next frame's time, so a change is not drawn
    // late.
    if (!pending_.empty() || viewDirty_) until = std::min(until, nextFrame_);
    if (toolTipWaiting_) until = std::min(until, toolTipDue_);
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now());
    pollfd fds[2] = {{window_.descriptor(), POLLIN, 0}, {wake, POLLIN, 0}};
    // A past deadline becomes a zero timeout, and without a wake descriptor only the window's is
    // polled. The result is true only when the wake descriptor is readable.
    const int count = ::poll(fds, wake >= 0 ? 2 : 1, static_cast<int>(std::max<int64_t>(left.count(), 0)));
    return count > 0 && wake >= 0 && (fds[1].revents & POLLIN) != 0;
}

// ----- drawing

void LiveWindow::collectDirty() {
    if (panel_ == nullptr || frame_ == nullptr) return;
    const auto s = static_cast<float>(scale_);
    for (const gmpi::Rect& r : panel_->takeDirty()) {
        // Unit rectangles become pixel rectangles rounded outward and clipped to the panel. For
        // example, left 10.3 at scale 1.5 is 15.45, floored to 15; right 20.1 is 30.15, ceiled to
        // 31. Rectangles left empty by clipping are dropped.
        const int32_t x0 = std::max(0, static_cast<int32_t>(std::floor(r.left * s)));
        const int32_t y0 = std::max(0, static_cast<int32_t>(std::floor(r.top * s)));
        const int32_t x1 = std::min(panelWidth_, static_cast<int32_t>(std::ceil(r.right * s)));
        const int32_t y1 = std::min(panelHeight_, static_cast<int32_t>(std::ceil(r.bottom * s)));
        if (x1 > x0 && y1 > y0) pending_.push_back({x0, y0, x1 - x0, y1 - y0});
    }
}

void LiveWindow::drawDue() {
    if (view_ != nullptr && view_->takeDirty()) viewDirty_ = true;
    if (pending_.empty() && !viewDirty_) return;
    const Clock::time_point now = Clock::now();
    // Before the frame's time, areas keep piling up in pending_ and are drawn together later.
    if (now < nextFrame_) return;
    merge(pending_);
    lastDrawn_ = pending_;
    pending_.clear();
    for (const PixelRect& area : lastDrawn_) {
        drawArea(area);
        window_.present(*frame_, area);
    }
    if (viewDirty_) {
        viewDirty_ = false;
        drawView();
        const PixelRect area{panelWidth_, 0, viewWidth_, viewHeight_};
        window_.present(*frame_, area);
        lastDrawn_.push_back(area);
    }
    ++framesDrawn_;
    // A refresh rate below 1 is taken as 1, so frames come at least once a second; 60 Hz gives
    // about 16.7 ms between frames.
    const auto period = std::chrono::duration<double>(1.0 / std::max(window_.refreshRate(), 1.0));
    nextFrame_ = now + std::chrono::duration_cast<Clock::duration>(period);
}

// The panel's pixels of the area, drawn by the panel on a canvas of the area alone and put
// into the frame.
void LiveWindow::drawArea(const PixelRect& area) {
    // The area is drawn on a canvas of its own size, which is reused while areas keep the same
    // size.
    if (panel_ == nullptr || area.empty()) return;
    // A control that changes draws the same area frame after frame: its canvas is kept.
    if (!part_ || part_->width() != area.width || part_->height() != area.height)
        part_ = std::make_unique<graphics::Canvas>(area.width, area.height, scale_);
    const auto s = static_cast<float>(scale_);
    // The panel is asked for the area in units, that is, pixels divided by the scale.
    panel_->draw(*part_, {static_cast<float>(area.x) / s, static_cast<float>(area.y) / s,
                          static_cast<float>(area.x + area.width) / s, static_cast<float>(area.y + area.height) / s});
    blit(*frame_, *part_, area.x, area.y);
}

void LiveWindow::drawView() {
    if (view_ == nullptr || viewWidth_ < 1 || viewHeight_ < 1) return;
    // The painter is scoped so its destructor pops its clips before the part is copied into the
    // frame.
    graphics::Canvas part(viewWidth_, viewHeight_, scale_);
    {
        HostPainter painter(*services_, part);
        view_->draw(painter);
    }
    blit(*frame_, part, panelWidth_, 0);
}

void LiveWindow::exposed(const PixelRect& area, PopupWindow* popup) {
    // An exposure of the main window is served from the frame as it stands, without redrawing.
    if (popup == nullptr) {
        if (frame_) window_.present(*frame_, area);
        return;
    }
    if (toolTip_.get() == popup && toolTipCanvas_) {
        popup->present(*toolTipCanvas_, area);
        return;
    }
    if (menu_)
        for (OpenPage& page : menu_->pages)
            if (page.popup.get() == popup) popup->present(*page.canvas, area);
}

// ----- input

gmpi::Point LiveWindow::panelPoint(const PointerEvent& event) const {
    const double s = scale_;
    return {static_cast<float>(event.x / s), static_cast<float>(event.y / s)};
}

bool LiveWindow::onPanel(gmpi::Point p) const {
    return panel_ != nullptr && p.x >= 0 && p.y >= 0 && p.x < panelSize_.width && p.y < panelSize_.height;
}

void LiveWindow::play(engine::GuiStep step) {
    step.where = stepSource;
    input_.play(step);
}

void LiveWindow::pointer(const PointerEvent& event, PopupWindow* popup) {
    rootX_ = event.rootX;
    rootY_ = event.rootY;
    if (event.kind != PointerEvent::Kind::enter) hideToolTip();
    // Events on the tooltip popup are ignored. An open menu then takes every event, then the view,
    // then the panel.
    if (popup != nullptr && popup == toolTip_.get()) return;
    if (menu_) {
        menuPointer(event, popup);
        return;
    }
    if (popup != nullptr || viewPointer(event)) return;
    // Only a press outside the view ends text editing there; moves and releases leave it alone.
    if (view_ != nullptr && event.kind == PointerEvent::Kind::press) view_->commit();  // a click elsewhere
    panelPointer(event);
}

gmpi::Point LiveWindow::viewPoint(const PointerEvent& event) const {
    const double s = scale_;
    // The view starts at the panel's right edge, so x is shifted by the panel's width in pixels.
    return {static_cast<float>((event.x - panelWidth_) / s), static_cast<float>(event.y / s)};
}

// The view takes the pointer over it, and a press on it until its release.
bool LiveWindow::viewPointer(const PointerEvent& event) {
    if (view_ == nullptr) return false;
    const bool over =
        event.x >= panelWidth_ && event.x < panelWidth_ + viewWidth_ && event.y >= 0 && event.y < viewHeight_;
    // The view takes events over it only while no panel press is held, and after a press on it
    // keeps them until the release, even off it. A drag begun on the panel therefore stays with
    // the panel.
    if (!viewPressed_ && (!over || primaryDown_)) return false;
    const gmpi::Point p = viewPoint(event);
    switch (event.kind) {
        case PointerEvent::Kind::press:
            // Only the primary button starts a view press; other buttons over the view are still
            // taken and go nowhere.
            if (event.button != 1) break;
            viewPressed_ = true;
            window_.holdPointer(true);
            view_->pointerDown(p);
            break;
        case PointerEvent::Kind::motion:
            if (viewPressed_) view_->pointerMove(p);
            break;
        case PointerEvent::Kind::release:
            if (event.button != 1 || !viewPressed_) break;
            viewPressed_ = false;
            window_.holdPointer(false);
            view_->pointerUp(p);
            break;
        case PointerEvent::Kind::scroll:
            // Wheel turns are summed in wheel_, which the panel shares, and handed on as whole
            // notches.
            if (const int32_t delta = wheel_.add(event.scrollNotches); delta != 0) view_->wheel(p, delta / wheelNotch);
            break;
        case PointerEvent::Kind::enter:
        case PointerEvent::Kind::leave: break;
    }
    return true;
}

void LiveWindow::panelPointer(const PointerEvent& event) {
    if (panel_ == nullptr) return;
    const gmpi::Point p = panelPoint(event);
    engine::GuiStep step;
    step.point = p;
    switch (event.kind) {
        case PointerEvent::Kind::press:
            if (event.button == 1) {
                primaryDown_ = true;
                window_.holdPointer(true);
                step.kind = engine::GuiStep::Kind::pointerDown;
                step.flags = pointerFlags(true, event.modifiers);
                play(step);
            } else if (event.button == 3 && !primaryDown_ && onPanel(p)) {
                std::vector<graphics::MenuItem> items = panel_->contextItems(p);
                if (!items.empty()) openMenu(std::move(items), nullptr, p);
            }
            break;
        case PointerEvent::Kind::release:
            if (event.button != 1) break;
            // Set when a press outside an open menu cancelled it; the release of that click is
            // dropped instead of reaching the panel.
            if (swallowRelease_) {
                swallowRelease_ = false;
                break;
            }
            // A release with no press of ours before it (say, the press went to the view) sends
            // nothing.
            if (!primaryDown_) break;
            primaryDown_ = false;
            window_.holdPointer(false);
            step.kind = engine::GuiStep::Kind::pointerUp;
            step.flags = pointerFlags(true, event.modifiers);
            play(step);
            break;
        case PointerEvent::Kind::motion:
            if (swallowRelease_) break;
            // Hovering and the tooltip timer run only when no press is held; each such move
            // restarts the tooltip's delay.
            if (!primaryDown_ && onPanel(p)) {
                engine::GuiStep hover;
                hover.kind = engine::GuiStep::Kind::hover;
                hover.point = p;
                play(hover);
                scheduleToolTip(p, event);
            }
            step.kind = engine::GuiStep::Kind::pointerMove;
            step.flags = pointerFlags(primaryDown_ && event.primaryHeld, event.modifiers);
            // Moves off the panel reach it only while its press is held.
            if (primaryDown_ || onPanel(p)) play(step);
            break;
        case PointerEvent::Kind::scroll:
            if (!onPanel(p)) break;
            step.kind = engine::GuiStep::Kind::wheel;
            step.delta = wheel_.add(event.scrollNotches);
            step.flags = pointerFlags(event.primaryHeld, event.modifiers);
            if (step.delta != 0) play(step);
            break;
        case PointerEvent::Kind::leave:
            toolTipWaiting_ = false;
            // A leave during a press sends no hover-away step.
            if (primaryDown_) break;  // the control holding the pointer still hears it
            step.kind = engine::GuiStep::Kind::hover;
            step.away = true;
            play(step);
            break;
        case PointerEvent::Kind::enter: break;
    }
}

void LiveWindow::key(const KeyEvent& event) {
    hideToolTip();
    if (menu_) {
        // With a menu open, Escape closes the innermost submenu, or cancels the menu when only the
        // root page is open; other key presses are dropped.
        if (event.pressed && event.name == "Escape") {
            if (menu_->pages.size() > 1) {
                closePagesAfter(menu_->pages.size() - 2);
            } else {
                cancelMenu();
            }
        }
        // A key released while the menu is open still ends its note.
        if (!event.pressed && keyboard_ != nullptr) keyboard_->key(event);
        return;
    }
    // The view's text field gets keys first, then the snapshot key, then the keyboard.
    if (view_ != nullptr && view_->key(event)) return;
    if (event.name == snapshotKey && panel_ != nullptr) {
        // Only the first press of the snapshot key plays a step; its repeats and release are taken
        // and go nowhere.
        if (event.pressed && !event.repeat) {
            engine::GuiStep step;
            step.kind = engine::GuiStep::Kind::snapshot;
            play(step);  // the input names the file
        }
        return;
    }
    if (keyboard_ != nullptr) keyboard_->key(event);
}

void LiveWindow::focusLost() {
    hideToolTip();
    toolTipWaiting_ = false;
    if (menu_) cancelMenu();
    if (view_ != nullptr) view_->commit();
    if (keyboard_ != nullptr) keyboard_->releaseAll();
}

// ----- menus

void LiveWindow::syncMenus() {
    if (panel_ == nullptr) return;
    // The panel's shown menus are read with the newest first. A GUI menu open here that is no
    // longer the newest is closed; a context menu (menu null) is never closed here.
    const std::vector<engine::Panel::ShownMenu> shown = panel_->shownMenus();
    const graphics::PopupMenu* newest = shown.empty() ? nullptr : shown.front().menu;
    if (menu_ && menu_->menu != nullptr && menu_->menu != newest) closeMenu();
    // With no session open, the newest GUI menu is opened at the pointer; its point stays {0, 0},
    // since only context menu steps carry one.
    if (!menu_ && newest != nullptr) openMenu(newest->items(), newest, {0, 0});
}

void LiveWindow::openMenu(std::vector<graphics::MenuItem> items, const graphics::PopupMenu* menu, gmpi::Point point) {
    hideToolTip();
    toolTipWaiting_ = false;
    if (primaryDown_) {
        primaryDown_ = false;  // the menu's grab takes the pointer; the press is over for the panel
        window_.holdPointer(false);
    }
    menu_ = std::make_unique<MenuSession>(MenuSession{MenuTree(items), menu, point, {}});
    // Just beside the pointer, so that the release of the click that opened it is not on it.
    const auto x = static_cast<int32_t>(std::lround(rootX_)) + 1;
    const auto y = static_cast<int32_t>(std::lround(rootY_)) + 1;
    openPage(0, {x, y, 0, 0}, y);
}

// A page's popup: the root at the pointer, a submenu beside its entry; kept on the screen.
void LiveWindow::openPage(int32_t page, const PixelRect& beside, int32_t rowTop) {
    const MenuPage& content = menu_->tree.pages().at(static_cast<size_t>(page));
    // Menus are sized with settings_.scale, not scale_, so they keep the asked scale when the
    // panel was shrunk.
    const int32_t w = std::max(pixels(content.size.width, settings_.scale), 1);
    const int32_t h = std::max(pixels(content.size.height, settings_.scale), 1);
    const PixelRect screen = window_.screen();
    int32_t x = beside.x + beside.width;
    // A page that would pass the screen's right edge flips to the left of its parent entry when it
    // has one; the root, placed beside a zero-width rectangle, is pushed back against the right
    // edge.
    if (x + w > screen.x + screen.width) x = beside.width > 0 ? beside.x - w : screen.x + screen.width - w;
    int32_t y = rowTop;
    if (y + h > screen.y + screen.height) y = screen.y + screen.height - h;
    x = std::max(x, screen.x);
    y = std::max(y, screen.y);
    // The page is drawn before its popup opens, so the first present already has content.
    OpenPage open{page, nullptr, std::make_unique<graphics::Canvas>(w, h, settings_.scale), -1};
    drawPage(open);
    // Only the first page is opened with the second argument true.
    open.popup = window_.openPopup({x, y, w, h}, menu_->pages.empty());
    open.popup->present(*open.canvas, {0, 0, w, h});
    menu_->pages.push_back(std::move(open));
}

void LiveWindow::closePagesAfter(size_t level) {
    while (menu_ && menu_->pages.size() > level + 1) menu_->pages.pop_back();
}

void LiveWindow::drawPage(OpenPage& page) {
    // The canvas is cleared to transparent first, because the tree draws over what is there.
    page.canvas->fill({0, 0, 0, 0});
    HostPainter painter(*services_, *page.canvas);
    menu_->tree.draw(painter, page.page, page.hovered);
}

std::vector<PixelRect> LiveWindow::menuPlaces() const {
    std::vector<PixelRect> places;
    if (menu_)
        for (const OpenPage& page : menu_->pages) places.push_back(page.popup->place());
    return places;
}

void LiveWindow::menuPointer(const PointerEvent& event, PopupWindow* popup) {
    // Which page the pointer is on: events come to the popup under it, or (outside all of
    // ours) to the outermost, which holds the grab.
    int32_t level = -1;
    gmpi::Point at{0, 0};
    // Later pages lie over earlier ones and the last match is kept, so the innermost page under
    // the pointer wins.
    for (size_t k = 0; k < menu_->pages.size(); ++k) {
        const PixelRect place = menu_->pages[k].popup->place();
        const double x = event.rootX - place.x, y = event.rootY - place.y;
        if (x >= 0 && y >= 0 && x < place.width && y < place.height) {
            level = static_cast<int32_t>(k);
            const auto s = static_cast<double>(settings_.scale);
            at = {static_cast<float>(x / s), static_cast<float>(y / s)};
        }
    }
    (void)popup;
    if (level < 0) {
        if (event.kind == PointerEvent::Kind::press) {
            const bool onOurPanel = popup == nullptr && onPanel(panelPoint(event)) && event.button == 1;
            if (onOurPanel && menu_->menu != nullptr) {
                // As in `run`: the press closes the GUI's menu there and reaches no control.
                closeMenu();
                panelPointer(event);
            } else {
                // cancelMenu plays a step choosing item -1.
                cancelMenu();
                // Only a press on our own window has its release come here too.
                swallowRelease_ = popup == nullptr && event.button == 1;
            }
        }
        return;
    }
    OpenPage& page = menu_->pages[static_cast<size_t>(level)];
    const int32_t entry = menu_->tree.entryAt(page.page, at);
    if (event.kind == PointerEvent::Kind::motion || event.kind == PointerEvent::Kind::enter) {
        // The page is redrawn only when the hovered entry changes; deeper pages close, and an
        // enabled submenu opens beside this page, with its top level with the entry's row.
        if (entry == page.hovered) return;
        page.hovered = entry;
        drawPage(page);
        page.popup->present(*page.canvas, {0, 0, page.canvas->width(), page.canvas->height()});
        closePagesAfter(static_cast<size_t>(level));
        if (entry < 0) return;
        const MenuEntry& e = menu_->tree.pages()[static_cast<size_t>(page.page)].entries[static_cast<size_t>(entry)];
        if (e.submenu >= 0 && (e.flags & menuDisabled) == 0) {
            const PixelRect place = page.popup->place();
            openPage(e.submenu, place,
                     place.y + static_cast<int32_t>(e.rect.top * static_cast<float>(settings_.scale)));
        }
        return;
    }
    // Entries are chosen on release of the primary or secondary button, so a press, a drag over
    // the menu and a release picks an item.
    if (event.kind == PointerEvent::Kind::release && entry >= 0 && (event.button == 1 || event.button == 3)) {
        const MenuEntry e = menu_->tree.pages()[static_cast<size_t>(page.page)].entries[static_cast<size_t>(entry)];
        if (e.choosable()) choose(e);
    }
}

void LiveWindow::choose(const MenuEntry& entry) {
    engine::GuiStep step;
    // The step is filled from the entry and the session before closeMenu destroys the session; the
    // menu is therefore gone when the step is played.
    step.item = entry.place;
    if (menu_->menu != nullptr) {
        step.kind = engine::GuiStep::Kind::menu;
    } else {
        step.kind = engine::GuiStep::Kind::contextMenu;
        step.point = menu_->point;
    }
    closeMenu();
    play(step);
}

void LiveWindow::cancelMenu() {
    if (!menu_) return;
    engine::GuiStep step;
    step.item = -1;
    if (menu_->menu != nullptr) {
        step.kind = engine::GuiStep::Kind::menu;
    } else {
        step.kind = engine::GuiStep::Kind::contextMenu;
        step.point = menu_->point;
    }
    // A cancel step is played for a context menu, or for a GUI menu the panel still shows as its
    // newest; a GUI menu that has already gone away gets none.
    const bool ownMenu = menu_->menu == nullptr || (panel_ != nullptr && !panel_->shownMenus().empty() &&
                                                    panel_->shownMenus().front().menu == menu_->menu);
    closeMenu();
    if (ownMenu) play(step);
}

void LiveWindow::closeMenu() {
    if (!menu_) return;
    while (!menu_->pages.empty()) menu_->pages.pop_back();  // submenus first, the grab last
    menu_.reset();
}

// ----- tooltips

void LiveWindow::scheduleToolTip(gmpi::Point point, const PointerEvent& event) {
    toolTipWaiting_ = true;
    // Each call pushes the due time a full delay past now.
    toolTipDue_ = Clock::now() + settings_.toolTipDelay;
    toolTipPoint_ = point;
    toolTipRootX_ = event.rootX;
    toolTipRootY_ = event.rootY;
}

void LiveWindow::showToolTip() {
    toolTipWaiting_ = false;
    // No tooltip is shown while a menu is open or a press is held, nor when the panel has no text
    // there.
    if (panel_ == nullptr || menu_ || primaryDown_) return;
    const std::string text = panel_->toolTip(toolTipPoint_);
    if (text.empty()) return;
    constexpr float size = 12.0f, pad = 4.0f, height = 18.0f;
    // The width is the text plus padding each side plus one, capped at 600 units: 80 units of text
    // gives 89.
    const float width = std::min(textWidth(text, size) + 2 * pad + 1, 600.0f);
    const int32_t w = pixels(width, settings_.scale), h = pixels(height, settings_.scale);
    toolTipCanvas_ = std::make_unique<graphics::Canvas>(w, h, settings_.scale);
    {
        HostPainter painter(*services_, *toolTipCanvas_);
        painter.fill({0, 0, width, height}, {0xff, 0xfb, 0xdc, 0xff});
        painter.outline({0.5f, 0.5f, width - 0.5f, height - 0.5f}, {0x70, 0x70, 0x70, 0xff});
        painter.text({pad, 0, width - pad, height}, text, size, {0x20, 0x20, 0x20, 0xff});
    }
    const PixelRect screen = window_.screen();
    // The tooltip sits below and to the right of the pointer; past the right edge it moves left,
    // past the bottom it moves above the pointer.
    int32_t x = static_cast<int32_t>(toolTipRootX_) + 12, y = static_cast<int32_t>(toolTipRootY_) + 20;
    if (x + w > screen.x + screen.width) x = screen.x + screen.width - w;
    if (y + h > screen.y + screen.height) y = static_cast<int32_t>(toolTipRootY_) - h - 4;
    // The position is clamped to non-negative coordinates, and the popup is opened with false as
    // its second argument.
    toolTip_ = window_.openPopup({std::max(x, 0), std::max(y, 0), w, h}, false);
    toolTip_->present(*toolTipCanvas_, {0, 0, w, h});
}

void LiveWindow::hideToolTip() {
    // The tooltip's popup and its canvas are both dropped; this runs on nearly every event,
    // whether a tooltip is shown or not.
    toolTip_.reset();
    toolTipCanvas_.reset();
}

}  // namespace kvxhost::live
