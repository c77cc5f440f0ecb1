// A drawn GUI's graphics face as kvxhost sees it: IMpGraphics4 (and the three versions
// before it, which are its first slots). Each slot is one call to the GUI in the bridge;
// what the GUI does meanwhile with the host's objects (drawing into the context it is
// given, capturing the pointer, opening menus) comes back as calls nested in it, served
// on the thread that waits here.
#include "IMpGraphics.h"
#include "Peer.h"

namespace kvxbridge {

namespace {

using gmpi::Point;
using gmpi::Rect;
using gmpi::Size;

class GraphicsProxy final : public gmpi_gui_api::IMpGraphics4, public Proxy {
public:
    using Proxy::Proxy;
    KVXBRIDGE_PROXY_UNKNOWN(gmpi_gui_api::IMpGraphics4)

    int32_t measure(Size available, Size* desired) noexcept override {
        Call call(peer(), address(), kind(), 3);
        call.args().put(available);
        call.args().putOptional(desired);
        return answerWith(call, desired);
    }
    int32_t arrange(const Rect* finalRect) noexcept override {
        Call call(peer(), address(), kind(), 4);
        call.args().putOptional(finalRect);
        return call.send() ? call.reply().get<int32_t>() : gmpi::RESULT_FAIL;
    }
    int32_t render(gmpi::IMpUnknown* context) noexcept override { return lend(5, context); }
    int32_t onPointerDown(int32_t flags, Point point) noexcept override { return callPlain(6, flags, point); }
    int32_t onPointerMove(int32_t flags, Point point) noexcept override { return callPlain(7, flags, point); }
    int32_t onPointerUp(int32_t flags, Point point) noexcept override { return callPlain(8, flags, point); }
    int32_t hitTest(Point point) noexcept override { return callPlain(9, point); }
    int32_t queryToolTip(Point point, gmpi::IMpUnknown* text) noexcept override {
        Call call(peer(), address(), kind(), 10);
        call.args().put(point);
        peer().putLent(call.args(), text, kindUnknown);
        return call.send() ? call.reply().get<int32_t>() : gmpi::RESULT_FAIL;
    }
    int32_t hitTestFlags(int32_t flags, Point point) noexcept override { return callPlain(11, flags, point); }
    int32_t onMouseWheel(int32_t flags, int32_t delta, Point point) noexcept override {
        return callPlain(12, flags, delta, point);
    }
    int32_t setPointerOver(int32_t isOver) noexcept override { return callPlain(13, isOver); }
    int32_t getDrawArea(Rect* area) noexcept override {
        Call call(peer(), address(), kind(), 14);
        call.args().putOptional(area);
        return answerWith(call, area);
    }

private:
    int32_t lend(uint32_t slot, gmpi::IMpUnknown* object) noexcept {
        Call call(peer(), address(), kind(), slot);
        peer().putLent(call.args(), object, kindUnknown);
        return call.send() ? call.reply().get<int32_t>() : gmpi::RESULT_FAIL;
    }
    // The result, then the out-value as the GUI left it (it started as the caller's).
    template <class T>
    int32_t answerWith(Call& call, T* value) noexcept {
        if (!call.send()) return gmpi::RESULT_FAIL;
        const auto result = call.reply().get<int32_t>();
        const auto written = call.reply().get<T>();
        if (value != nullptr) *value = written;
        return result;
    }
};

}  // namespace

Proxy* makeGraphicsProxy(Peer& peer, uint64_t address, Kind kind) noexcept {
    try {
        return new GraphicsProxy(peer, address, kind);
    } catch (...) {
        return nullptr;
    }
}

}  // namespace kvxbridge
