/*
 * Implements the graphics face's default slots over two pieces of state: the host's graphics
 * services, fetched in attachHost, and the rectangle from the last arrange. The pointer events and
 * hitTestFlags all route through hitTest, so overriding hitTest alone changes where the control
 * takes input by default. The redraw and capture helpers do nothing while no graphics host is
 * held.
 */
#include "MpGuiGfxBase.h"

#include "InterfaceIds.h"

namespace gmpi_gui {

MpGuiGfxBase::~MpGuiGfxBase() { graphicsHost_.reset(); }

int32_t MpGuiGfxBase::queryInterface(const gmpi::MpGuid& iid, void** out) noexcept {
    if (out == nullptr) return gmpi::RESULT_FAIL;
    *out = nullptr;
    if (iid == gmpi::MP_IID_GRAPHICS || iid == gmpi::MP_IID_GRAPHICS2 || iid == gmpi::MP_IID_GRAPHICS3 ||
        iid == gmpi::MP_IID_GRAPHICS4) {
        // All four identifiers get this same IMpGraphics4 pointer; the cast picks that base's
        // place in the object, so the host calls slots 3 to 14 through the graphics table.
        auto* face = static_cast<gmpi_gui_api::IMpGraphics4*>(this);
        *out = face;
        face->addRef();
        return gmpi::RESULT_OK;
    }
    return MpGuiBase2::queryInterface(iid, out);
}

int32_t MpGuiGfxBase::attachHost(gmpi::IMpUnknown* host) noexcept {
    if (host == nullptr) return gmpi::RESULT_FAIL;
    // A host without graphics services is not an error here; the GUI binding below still runs.
    host->queryInterface(gmpi::MP_IID_GRAPHICS_HOST, graphicsHost_.put());
    return MpGuiBase2::attachHost(host);
}

int32_t MpGuiGfxBase::measure(Size available, Size* desired) noexcept {
    if (desired == nullptr) return gmpi::RESULT_FAIL;
    // Written so that NaN, like anything below 1, gives 1.
    desired->width = available.width > 1.0f ? available.width : 1.0f;
    desired->height = available.height > 1.0f ? available.height : 1.0f;
    return gmpi::RESULT_OK;
}

int32_t MpGuiGfxBase::arrange(const Rect* finalRect) noexcept {
    if (finalRect == nullptr) return gmpi::RESULT_FAIL;
    const Rect& r = *finalRect;
    const Rect& l = layoutRect_;
    // Compared field by field, so an arrange with the same rectangle costs no redraw; a NaN field
    // always compares unequal and so always counts as a change.
    if (r.left != l.left || r.top != l.top || r.right != l.right || r.bottom != l.bottom) {
        layoutRect_ = r;
        invalidate();
    }
    return gmpi::RESULT_OK;
}

int32_t MpGuiGfxBase::render(gmpi::IMpUnknown*) noexcept { return gmpi::RESULT_OK; }
int32_t MpGuiGfxBase::onPointerDown(int32_t, Point point) noexcept { return hitTest(point); }
int32_t MpGuiGfxBase::onPointerMove(int32_t, Point point) noexcept { return hitTest(point); }
int32_t MpGuiGfxBase::onPointerUp(int32_t, Point point) noexcept { return hitTest(point); }
int32_t MpGuiGfxBase::hitTest(Point) noexcept { return gmpi::RESULT_OK; }
int32_t MpGuiGfxBase::queryToolTip(Point, gmpi::IMpUnknown*) noexcept { return gmpi::RESULT_FAIL; }
int32_t MpGuiGfxBase::hitTestFlags(int32_t, Point point) noexcept { return hitTest(point); }
int32_t MpGuiGfxBase::onMouseWheel(int32_t, int32_t, Point) noexcept { return gmpi::RESULT_FAIL; }
int32_t MpGuiGfxBase::setPointerOver(int32_t) noexcept { return gmpi::RESULT_FAIL; }

int32_t MpGuiGfxBase::getDrawArea(Rect* area) noexcept {
    if (area == nullptr) return gmpi::RESULT_FAIL;
    *area = layoutRect_;
    return gmpi::RESULT_OK;
}

void MpGuiGfxBase::invalidate() const {
    if (graphicsHost_) graphicsHost_->invalidateRect(nullptr);
}

void MpGuiGfxBase::setCapture() const {
    if (graphicsHost_) graphicsHost_->setCapture();
}

void MpGuiGfxBase::releaseCapture() const {
    if (graphicsHost_) graphicsHost_->releaseCapture();
}

bool MpGuiGfxBase::isCaptured() const {
    if (!graphicsHost_) return false;
    // Cleared first, so a host that writes nothing reads as not captured.
    int32_t captured = 0;
    graphicsHost_->getCapture(&captured);
    return captured != 0;
}

}  // namespace gmpi_gui
