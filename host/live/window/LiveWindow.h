// LiveWindow: the patch's panel in a window, played by the user. Whatever window system
// the Window is, this is what the live host does with it:
//
// Drawing. The window shows a frame kept here: the panel drawn by the Panel itself (the
// same drawing path as `kvxhost run`'s snapshots) at the scale asked for, and the generic
// view beside it. Only the areas the GUIs invalidated are drawn again, merged where they
// meet, at most once a display frame; an expose copies from the frame and renders no GUI.
//
// Input. Pointer and wheel events become the steps `run` plays (InputMapping.h tells which
// buttons and keys give which flags), handed to a PanelInput: presses, moves (also
// without a button, as the pointer travels), releases, wheel notches and hover changes.
// While the primary button is down the window holds the pointer, so a drag goes on
// across the window's edge, in panel units beyond the panel.
//
// Menus. A popup menu a GUI shows (the newest of those open) opens at the pointer as a
// real menu, drawn with the drawing services, with its submenus, columns, ticks and
// separators (MenuTree); the secondary button opens the context menu of the control
// under it. A click on an entry chooses it (a menu or contextMenu step with its place);
// Escape (closing the innermost submenu first), a click outside, or the window losing the
// focus cancel. A click on the panel while a GUI's menu is open is a press like any, which
// closes the menu there as in `run`, and reaches no control.
//
// Tooltips. When the pointer rests on the panel for a while, the text of the control's
// queryToolTip shows beside it, until the pointer moves on.
//
// Beside the panel (or alone, for a patch without one) the generic view, when given, takes
// the pointer over it and the keys while one of its fields is edited; the other keys go to
// the typing keyboard, when given, while no menu is open; F12 plays a snapshot step. Losing the focus ends an edit and
// every note the keyboard holds.
//
// [UI thread]: the one that runs the Panel's GUIs.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "Canvas.h"
#include "GenericView.h"
#include "InputMapping.h"
#include "MenuTree.h"
#include "Panel.h"
#include "PanelInput.h"
#include "TypingKeyboard.h"
#include "Window.h"

namespace kvxhost::graphics {
class GraphicsServices;
}

namespace kvxhost::live {

struct LiveWindowSettings {
    int32_t scale = 1;  // pixels a panel unit: 1 or 2
    std::string title = "kvxhost live";
    std::chrono::milliseconds toolTipDelay{600};
};

class LiveWindow final : private WindowHandler {
public:
    using Clock = std::chrono::steady_clock;

    // panel: null for a patch without one; panelSize: its size in units.
    LiveWindow(Window& window, engine::Panel* panel, gmpi::Size panelSize, PanelInput& input,
               LiveWindowSettings settings = {});
    ~LiveWindow() override;
    LiveWindow(const LiveWindow&) = delete;
    LiveWindow& operator=(const LiveWindow&) = delete;

    // Before open(): the generic view beside the panel, and the typing keyboard (each may be
    // null, and must outlive the window's use of it).
    void setGenericView(GenericView* view) { view_ = view; }
    void setTypingKeyboard(TypingKeyboard* keyboard) { keyboard_ = keyboard; }
    // Draws the first frame and shows the window, no larger than the screen: a panel that
    // would not fit at the scale asked is shown at a smaller one, a generic view taller than
    // the screen scrolls.
    void open();
    // Pixels a panel unit, as open() chose.
    double scale() const { return scale_; }
    // One turn of the window: handles the events waiting, then shows what changed (what the
    // GUIs invalidated, when a frame is due; menus opened or closed; a tooltip due).
    // Throws WindowLostError, and std::runtime_error naming a control whose render failed.
    void turn();
    // Waits until the window has events, wake (a descriptor, -1 for none) is readable,
    // something of the window falls due, or timeout passes. Answers whether wake is readable.
    bool wait(int wake, std::chrono::milliseconds timeout);
    bool closeRequested() const { return closeRequested_; }

    // What the window shows, for screenshots and checks.
    const graphics::Canvas& frame() const { return *frame_; }
    int64_t framesDrawn() const { return framesDrawn_; }
    // The areas drawn again by the last frame (window pixels).
    const std::vector<PixelRect>& lastDrawn() const { return lastDrawn_; }
    // The menu pages open, outermost first, where they are on the screen.
    std::vector<PixelRect> menuPlaces() const;
    bool toolTipShown() const { return toolTip_ != nullptr; }

private:
    struct MenuSession;
    struct OpenPage;

    // WindowHandler
    void pointer(const PointerEvent& event, PopupWindow* popup) override;
    void key(const KeyEvent& event) override;
    void exposed(const PixelRect& area, PopupWindow* popup) override;
    void focusLost() override;
    void closeRequested() override { closeRequested_ = true; }

    gmpi::Point panelPoint(const PointerEvent& event) const;
    bool onPanel(gmpi::Point point) const;
    void play(engine::GuiStep step);
    void panelPointer(const PointerEvent& event);
    bool viewPointer(const PointerEvent& event);
    gmpi::Point viewPoint(const PointerEvent& event) const;
    void drawView();

    void collectDirty();
    void drawDue();
    void drawArea(const PixelRect& area);

    void syncMenus();
    void openMenu(std::vector<graphics::MenuItem> items, const graphics::PopupMenu* menu, gmpi::Point point);
    void openPage(int32_t page, const PixelRect& beside, int32_t rowTop);
    void closePagesAfter(size_t level);
    void drawPage(OpenPage& page);
    void menuPointer(const PointerEvent& event, PopupWindow* popup);
    void choose(const MenuEntry& entry);
    void cancelMenu();
    void closeMenu();

    void scheduleToolTip(gmpi::Point point, const PointerEvent& event);
    void showToolTip();
    void hideToolTip();

    Window& window_;
    engine::Panel* panel_;
    gmpi::Size panelSize_;
    PanelInput& input_;
    LiveWindowSettings settings_;
    GenericView* view_ = nullptr;
    TypingKeyboard* keyboard_ = nullptr;
    bool viewPressed_ = false;  // the view holds the pointer from a press on it to its release
    bool viewDirty_ = false;
    double scale_ = 1;                          // pixels a unit: the one asked, or less to fit the screen
    int32_t panelWidth_ = 0, panelHeight_ = 0;  // pixels
    int32_t viewWidth_ = 0, viewHeight_ = 0;
    int32_t width_ = 0, height_ = 0;
    std::unique_ptr<graphics::GraphicsServices> services_;  // the host's own drawing
    std::unique_ptr<graphics::Canvas> frame_;
    std::unique_ptr<graphics::Canvas> part_;  // the last area drawn again, kept for the next

    std::vector<PixelRect> pending_;  // to draw again at the next frame
    Clock::time_point nextFrame_{};
    int64_t framesDrawn_ = 0;
    std::vector<PixelRect> lastDrawn_;

    bool primaryDown_ = false;
    bool swallowRelease_ = false;   // the press closed a menu: its release goes nowhere
    double rootX_ = 0, rootY_ = 0;  // the pointer on the screen
    WheelNotches wheel_;
    bool closeRequested_ = false;

    std::unique_ptr<MenuSession> menu_;

    std::unique_ptr<PopupWindow> toolTip_;
    std::unique_ptr<graphics::Canvas> toolTipCanvas_;
    bool toolTipWaiting_ = false;
    Clock::time_point toolTipDue_{};
    gmpi::Point toolTipPoint_{0, 0};
    double toolTipRootX_ = 0, toolTipRootY_ = 0;
};

}  // namespace kvxhost::live
