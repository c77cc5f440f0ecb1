// Panel: the patch's panel, where drawn GUIs sit at their rectangles, drawn with the
// host's drawing services (one GraphicsServices for the whole panel, serving skin files
// from the panel's skin folders). It plays the user at the panel: the timeline's pointer,
// wheel, hover and menu steps reach the control under the point, and its snapshot steps
// draw the panel into PNGs.
//
// Pointer events go to the control that holds the capture, else to the topmost control
// (the last in the patch) whose rectangle holds the point and whose hitTest takes it.
// Points are panel units, the coordinates the GUIs are arranged in.
//
// Popup menus behave as a user meets them: a menu step answers the menu shown last of
// those still open; while one is open, a press (a pointer down, or a context menu's)
// closes every open menu unchosen and reaches no control, nor do the moves and release
// of that press, and the menu takes the wheel; finish() closes what is still open.
//
// What crosses to and from the GUIs goes into the event log at the sample of the
// user-interface turn: pointer events and their answers, captures, layout passes, menus
// and choices, snapshots (naming the controls that had asked to be redrawn since the
// last one), and the drawing services' messages, each naming the GUI it was said for.
// Steps that find nothing to act on (no menu open, no control under the point) are
// warnings, in the log and for the run, and so is each distinct message of the drawing
// services (once per GUI and text: a control meets a missing skin at every render).
//
// [UI thread]
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "EventLog.h"
#include "GraphicsLog.h"
#include "OutputFile.h"
#include "Patch.h"
#include "PopupMenu.h"

namespace kvxhost::graphics {
class Canvas;
class PopupMenu;
class DrawnControl;
struct RenderReport;
class GraphicsServices;
class SkinFolders;
}  // namespace kvxhost::graphics

namespace kvxhost::engine {

class Panel {
public:
    Panel(const Patch& patch, EventLog& log);
    ~Panel();
    Panel(const Panel&) = delete;
    Panel& operator=(const Panel&) = delete;

    graphics::GraphicsServices& services() { return *services_; }
    std::shared_ptr<const graphics::SkinFolders> skins() const;

    // A GUI placed on the panel, by its instance; the GUI must outlive the panel's use of it
    // (remove() before it goes).
    void add(int32_t instance, const std::string& name, graphics::DrawnControl& gui);
    // A GUI made again (its library rebuilt) takes the place, name and rectangle of the
    // instance's GUI, which the panel no longer uses once this returns; drawn whole.
    void replace(int32_t instance, graphics::DrawnControl& gui);
    void removeAll();
    // At the end of the run, before the GUIs go: a popup menu still open is a warning, and
    // is closed unchosen.
    void finish(int64_t at);

    // Where snapshots are written (inside it, named by the patch); none: drawn, not written.
    void setFolder(const std::string& folder) { folder_ = folder; }

    // Acts out one step at sample `at`. Throws std::runtime_error when a snapshot cannot be
    // drawn or written (a control's render failed).
    void step(const GuiStep& step, int64_t at);
    // The whole panel drawn on canvas (of the panel's size at the canvas's scale), as a
    // snapshot draws it, without a word in the log. Throws std::runtime_error naming a
    // control whose render failed.
    void draw(graphics::Canvas& canvas);
    // The area (panel units) of the panel drawn on canvas, whose top-left corner shows the
    // area's top-left corner: the background, then only the controls whose rectangles meet
    // it, as draw() would have left those pixels. Throws like draw().
    void draw(graphics::Canvas& canvas, const gmpi::Rect& area);

    // What a live host needs besides the steps, all without a word in the log:
    // The areas of the panel (panel units, each inside its control's rectangle) that the
    // GUIs asked to have redrawn since the last take, one per control that asked. It does
    // not change what a snapshot names as redrawn.
    std::vector<gmpi::Rect> takeDirty();
    // A popup menu shown and not yet completed: its items, the GUI that showed it and that
    // GUI's rectangle on the panel.
    struct ShownMenu {
        const graphics::PopupMenu* menu;
        std::string gui;
        gmpi::Rect rect;
    };
    // The menus still open, newest first: the first is the one a menu step answers.
    std::vector<ShownMenu> shownMenus();
    // The tooltip text of the control under the point (queryToolTip), empty for none.
    std::string toolTip(gmpi::Point point);
    // The items the control under the point puts in its context menu (fillContextMenu),
    // for a host that shows them before the user chooses; the choice is then a step.
    std::vector<graphics::MenuItem> contextItems(gmpi::Point point);

    // A layout pass a GUI asked for, for the log.
    void laidOut(const std::string& name, int64_t at);
    // The drawing services' messages so far, into the log.
    void flush(int64_t at);

    // What the steps found wrong, once each.
    std::vector<std::string> takeWarnings() { return std::exchange(warnings_, {}); }
    // The snapshots written, whole but not in place: for OutputFile::commitTogether.
    std::vector<media::OutputFile*> images() const;

    struct Placed;
    struct OpenMenu;

private:
    std::vector<OpenMenu> openMenus();
    void cancel(const OpenMenu& open);
    std::string menusText(const std::vector<OpenMenu>& open) const;
    Placed* captor();
    Placed* under(gmpi::Point point);
    void pointer(const GuiStep& step);
    void wheel(const GuiStep& step);
    void hover(const GuiStep& step);
    void menu(const GuiStep& step);
    void contextMenu(const GuiStep& step);
    void snapshot(const GuiStep& step);
    // The background, then every control (or the one alone) over the area of the panel the
    // canvas shows; unclean hears each render that did not end clean.
    void drawOn(graphics::Canvas& canvas, const gmpi::Rect& area, const Placed* alone,
                const std::function<void(const Placed&, const graphics::RenderReport&)>& unclean);
    void warn(const std::string& text);
    void listen(Placed& placed);
    // While it lives, the drawing services' messages name the placed GUI.
    graphics::GraphicsLog::Speaker speaking(const Placed& placed);
    std::string nameOf(const Placed* placed) const;

    const Patch& patch_;
    EventLog& log_;
    // Kept as folders, not only as the services' source: the GUI hosts resolve names in them.
    std::shared_ptr<const graphics::SkinFolders> skins_;
    std::unique_ptr<graphics::GraphicsServices> services_;
    std::vector<std::unique_ptr<Placed>> placed_;
    Placed* hovered_ = nullptr;
    // Menus in the order they were shown (latest last), with their GUIs; entries of menus
    // no longer shown are dropped as they are found.
    std::vector<std::pair<const graphics::PopupMenu*, Placed*>> shownOrder_;
    bool pressClosedMenu_ = false;  // a press closed a menu: its moves and release go nowhere
    int64_t at_ = 0;
    std::string folder_;
    std::vector<std::unique_ptr<media::OutputFile>> images_;
    std::vector<std::string> warnings_;
    std::set<std::string> graphicsSaid_;  // the drawing services' warnings given so far
};

}  // namespace kvxhost::engine
