// kvxhost's calls on a drawn GUI's graphics face, made here as kvxhost made them; the
// encoding of each slot is the one GraphicsProxy.cpp writes on the Linux side.
#include "IMpGraphics.h"
#include "Peer.h"

namespace kvxbridge {

// Each case reads its arguments in the order GraphicsProxy.cpp wrote them, then makes the call. It
// writes the result, followed by any out value, and returns statusDone. An unknown slot returns
// statusUnsupported and writes nothing.
uint32_t dispatchGraphics(Peer& peer, gmpi_gui_api::IMpGraphics4* graphics, const Frame& call, Reader& in, Writer& out,
                          Borrows& borrows) noexcept {
    using gmpi::Point;
    using gmpi::Rect;
    using gmpi::Size;
    switch (call.slot) {
        // The desired size is written even when the caller passed no pointer, then left as zeroes.
        // The reply layout does not depend on presence.
        case 3: {
            const auto available = in.get<Size>();
            Size desired{};
            const bool present = in.getOptional(&desired);
            const int32_t result = graphics->measure(available, present ? &desired : nullptr);
            out.put(result);
            out.put(desired);
            return statusDone;
        }
        case 4: {
            Rect rect{};
            const bool present = in.getOptional(&rect);
            out.put(graphics->arrange(present ? &rect : nullptr));
            return statusDone;
        }
        case 5: {
            // The context is taken as lent for the length of this call, through borrows. The GUI
            // draws through whatever proxy takeLent gives it.
            gmpi::IMpUnknown* context = peer.takeLent(in, borrows);
            out.put(graphics->render(context));
            return statusDone;
        }
        case 6:
        case 7:
        case 8:
        // These four slots share one layout of flags then point. Slot 11 is hitTestFlags, not a
        // pointer event.
        case 11: {
            const auto flags = in.get<int32_t>();
            const auto point = in.get<Point>();
            const int32_t result = call.slot == 6   ? graphics->onPointerDown(flags, point)
                                   : call.slot == 7 ? graphics->onPointerMove(flags, point)
                                   : call.slot == 8 ? graphics->onPointerUp(flags, point)
                                                    : graphics->hitTestFlags(flags, point);
            out.put(result);
            return statusDone;
        }
        case 9: out.put(graphics->hitTest(in.get<Point>())); return statusDone;
        case 10: {
            const auto point = in.get<Point>();
            gmpi::IMpUnknown* text = peer.takeLent(in, borrows);
            out.put(graphics->queryToolTip(point, text));
            return statusDone;
        }
        case 12: {
            const auto flags = in.get<int32_t>();
            const auto delta = in.get<int32_t>();
            const auto point = in.get<Point>();
            out.put(graphics->onMouseWheel(flags, delta, point));
            return statusDone;
        }
        case 13: out.put(graphics->setPointerOver(in.get<int32_t>())); return statusDone;
        case 14: {
            Rect area{};
            // As with measure, the area is always written back, even when it was absent.
            const bool present = in.getOptional(&area);
            const int32_t result = graphics->getDrawArea(present ? &area : nullptr);
            out.put(result);
            out.put(area);
            return statusDone;
        }
        default: return statusUnsupported;
    }
}

}  // namespace kvxbridge
