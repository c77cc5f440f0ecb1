// GraphicsHost: the IGraphicsHost a host gives one graphics GUI, on the object the GUI
// is attached to. It answers IGraphicsHost (and IMpUnknown) itself and hands every
// other identifier on to the GUI host object it was made with, so that attachHost finds
// both on one object.
//
// It keeps what the GUI asked for until the host acts on it: the area to redraw (the
// union of the rectangles given to invalidateRect, in the GUI's coordinates, or all of
// it), a layout request, whether the GUI holds the pointer capture, and the popup menus
// it showed (held until the host's script completes or cancels them; the ones still
// shown when the host goes are cancelled). A listener, when set, hears each request as
// it comes, for an event log.
//
// Like the other host objects it counts the references a library takes (leakedRefs).
// [UI thread]
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "HostInterfaces.h"
#include "HostObject.h"
#include "RefPtr.h"

namespace kvxhost::graphics {

class GraphicsServices;
class PopupMenu;

class GraphicsHost final : public gmpi::IGraphicsHost {
public:
    // delegate: the GUI host object that answers the other identifiers (may be null).
    GraphicsHost(GraphicsServices& services, gmpi::IMpUnknown* delegate);
    ~GraphicsHost();
    GraphicsHost(const GraphicsHost&) = delete;
    GraphicsHost& operator=(const GraphicsHost&) = delete;

    int32_t queryInterface(const gmpi::MpGuid& iid, void** out) noexcept override;
    int32_t addRef() noexcept override { return refs_.addRefCount(); }
    int32_t release() noexcept override { return refs_.releaseCount(); }
    int32_t reservedSlot3() noexcept override { return gmpi::RESULT_UNSUPPORTED; }
    int32_t getHostFactory(gmpi::IMpUnknown** out) noexcept override;
    int32_t invalidateRect(const gmpi::Rect* rect) noexcept override;
    int32_t requestLayout() noexcept override;
    int32_t setCapture() noexcept override;
    int32_t getCapture(int32_t* out) noexcept override;
    int32_t releaseCapture() noexcept override;
    int32_t createPopupMenu(const gmpi::Rect* rect, gmpi::IMpUnknown** out) noexcept override;

    // The object to hand to attachHost.
    gmpi::IMpUnknown* unknown() noexcept { return this; }
    int32_t leakedRefs() const noexcept { return refs_.leakedRefs(); }

    // What the GUI asked to have redrawn since the last take: nullopt for nothing, a
    // rectangle of infinite extent for everything.
    std::optional<gmpi::Rect> invalid() const { return invalid_; }
    std::optional<gmpi::Rect> takeInvalid();
    bool layoutRequested() const { return layoutRequested_; }
    bool takeLayoutRequest();
    bool captured() const { return captured_; }

    // Menus shown and not completed, oldest first.
    std::vector<PopupMenu*> shownMenus() const;
    // Completes (chooses itemId in) or cancels the latest shown menu; false when none is
    // shown or it has no such item.
    bool chooseInMenu(int32_t itemId);
    bool cancelMenu();

    struct Listener {
        std::function<void(const std::optional<gmpi::Rect>& rect)> invalidated;  // nullopt: all
        std::function<void()> layoutRequested;
        std::function<void(bool captured)> capture;
        std::function<void(const PopupMenu& menu)> menuShown;  // when the host first sees it shown
    };
    Listener listener;

private:
    GraphicsServices& services_;
    gmpi::IMpUnknown* delegate_;
    HostObject refs_;
    std::optional<gmpi::Rect> invalid_;
    bool layoutRequested_ = false;
    bool captured_ = false;
    std::vector<gmpi_sdk::RefPtr<PopupMenu>> menus_;  // every menu made, with the host's reference
};

}  // namespace kvxhost::graphics
