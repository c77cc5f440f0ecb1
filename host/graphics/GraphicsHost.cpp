/*
 * Implements the host side that a GUI talks to. It answers its own interface and forwards other
 * identifiers to the delegate, hands out the services' drawing factory, and records invalidation,
 * layout and capture requests for the host to take later, telling the listener as each arrives.
 * Popup menus it creates stay referenced in menus_, so the host can complete or cancel the newest
 * shown one; menus neither shown nor held elsewhere are pruned at the next creation.
 */
#include "GraphicsHost.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "DrawingFactory.h"
#include "GraphicsServices.h"
#include "InterfaceIds.h"
#include "PopupMenu.h"

namespace kvxhost::graphics {

namespace {
constexpr float infinite = std::numeric_limits<float>::infinity();
// A rectangle covering every point, standing for the whole GUI.
const gmpi::Rect everything{-infinite, -infinite, infinite, infinite};
}  // namespace

GraphicsHost::GraphicsHost(GraphicsServices& services, gmpi::IMpUnknown* delegate)
    : services_(services), delegate_(delegate) {}

GraphicsHost::~GraphicsHost() {
    for (auto& menu : menus_) {
        menu->onShown = nullptr;  // a GUI may keep the menu longer than this host lives
        menu->cancel();
    }
}

int32_t GraphicsHost::queryInterface(const gmpi::MpGuid& iid, void** out) noexcept {
    if (out == nullptr) return gmpi::RESULT_FAIL;
    *out = nullptr;
    if (iid == gmpi::MP_IID_GRAPHICS_HOST || iid == gmpi::MP_IID_UNKNOWN) {
        *out = static_cast<gmpi::IGraphicsHost*>(this);
        refs_.taken();
        return gmpi::RESULT_OK;
    }
    // Other identifiers are answered by the delegate alone; with no delegate they are unsupported.
    if (delegate_ != nullptr) return delegate_->queryInterface(iid, out);
    return gmpi::RESULT_UNSUPPORTED;
}

int32_t GraphicsHost::getHostFactory(gmpi::IMpUnknown** out) noexcept {
    if (out == nullptr) return gmpi::RESULT_FAIL;
    // The caller receives a reference of its own to the factory, taken before the pointer is
    // handed out.
    services_.factory().addRef();
    *out = services_.factoryFace();
    return gmpi::RESULT_OK;
}

int32_t GraphicsHost::invalidateRect(const gmpi::Rect* rect) noexcept {
    // A null rectangle, or one with any non-finite side, means the whole GUI.
    const bool whole = rect == nullptr || !(std::isfinite(rect->left) && std::isfinite(rect->top) &&
                                            std::isfinite(rect->right) && std::isfinite(rect->bottom));
    const gmpi::Rect r = whole ? everything : *rect;
    if (!invalid_) {
        invalid_ = r;
    } else {
        // Successive rectangles widen into one bounding box: (0,0,10,10) then (20,5,30,15) give
        // (0,0,30,15). Once everything is invalid, it stays so until taken.
        invalid_ = gmpi::Rect{std::min(invalid_->left, r.left), std::min(invalid_->top, r.top),
                              std::max(invalid_->right, r.right), std::max(invalid_->bottom, r.bottom)};
    }
    // The listener hears the rectangle just given, or nullopt for the whole GUI, not the
    // accumulated union.
    if (listener.invalidated) listener.invalidated(whole ? std::nullopt : std::optional<gmpi::Rect>(r));
    return gmpi::RESULT_OK;
}

// Taking resets the area to nothing, so each area is reported once.
std::optional<gmpi::Rect> GraphicsHost::takeInvalid() { return std::exchange(invalid_, std::nullopt); }

int32_t GraphicsHost::requestLayout() noexcept {
    layoutRequested_ = true;
    if (listener.layoutRequested) listener.layoutRequested();
    return gmpi::RESULT_OK;
}

bool GraphicsHost::takeLayoutRequest() { return std::exchange(layoutRequested_, false); }

int32_t GraphicsHost::setCapture() noexcept {
    captured_ = true;
    if (listener.capture) listener.capture(true);
    return gmpi::RESULT_OK;
}

int32_t GraphicsHost::getCapture(int32_t* out) noexcept {
    if (out == nullptr) return gmpi::RESULT_FAIL;
    *out = captured_ ? 1 : 0;
    return gmpi::RESULT_OK;
}

int32_t GraphicsHost::releaseCapture() noexcept {
    captured_ = false;
    if (listener.capture) listener.capture(false);
    return gmpi::RESULT_OK;
}

int32_t GraphicsHost::createPopupMenu(const gmpi::Rect* rect, gmpi::IMpUnknown** out) noexcept {
    if (out == nullptr) return gmpi::RESULT_FAIL;
    *out = nullptr;
    try {
        // Menus that are neither shown nor held by the GUI any more are dropped first.
        menus_.erase(std::remove_if(menus_.begin(), menus_.end(),
                                    [](const gmpi_sdk::RefPtr<PopupMenu>& m) { return !m->shown() && m->refs() == 1; }),
                     menus_.end());
        auto menu = gmpi_sdk::RefPtr<PopupMenu>::adopt(
            new PopupMenu(services_.sharedLog(), rect != nullptr ? *rect : gmpi::Rect{0, 0, 0, 0}));
        // The callback captures this, which is why the destructor clears it before the host goes.
        menu->onShown = [this](const PopupMenu& shown) {
            if (listener.menuShown) listener.menuShown(shown);
        };
        // One reference goes to the GUI through out; the other stays in menus_.
        menu->addRef();
        *out = menu.get();
        menus_.push_back(std::move(menu));
    } catch (...) {
        return gmpi::RESULT_FAIL;
    }
    return gmpi::RESULT_OK;
}

std::vector<PopupMenu*> GraphicsHost::shownMenus() const {
    std::vector<PopupMenu*> shown;
    for (const auto& menu : menus_)
        if (menu->shown()) shown.push_back(menu.get());
    return shown;
}

bool GraphicsHost::chooseInMenu(int32_t itemId) {
    const std::vector<PopupMenu*> shown = shownMenus();
    // Only the newest shown menu, the last in creation order, can be answered.
    return !shown.empty() && shown.back()->complete(itemId);
}

bool GraphicsHost::cancelMenu() {
    const std::vector<PopupMenu*> shown = shownMenus();
    return !shown.empty() && shown.back()->cancel();
}

}  // namespace kvxhost::graphics
