// GraphicsServices: one set of the host's drawing services, the root of everything a
// graphics GUI draws with. It owns the one drawing factory (a library's image cache
// keys its bitmaps by factory), the table of live drawing objects and the log, and it
// makes drawing contexts on canvases.
//
// Objects a library still holds when the services go (bitmaps kept in an image cache
// until the library unloads) stay valid: they keep what they share alive.
//
// [UI thread]
#pragma once

#include <memory>

#include "DrawingInterfaces.h"
#include "DrawingObject.h"
#include "GraphicsLog.h"
#include "RefPtr.h"

namespace kvxhost::graphics {

class Canvas;
class DrawingContext;
class DrawingFactory;
class SkinSource;
struct DrawingShared;

class GraphicsServices {
public:
    // skins: where loadImageFile may read (null: any regular file).
    explicit GraphicsServices(std::shared_ptr<GraphicsLog> log = std::make_shared<GraphicsLog>(),
                              std::shared_ptr<const SkinSource> skins = nullptr);
    ~GraphicsServices();
    GraphicsServices(const GraphicsServices&) = delete;
    GraphicsServices& operator=(const GraphicsServices&) = delete;

    // The factory, without a reference for the caller.
    DrawingFactory& factory() const { return *factory_; }
    gmpi_gui_api::IDrawingFactory* factoryFace() const;

    // A new context on canvas (one reference, the caller's): panel units scaled by the
    // canvas's scale, with (0, 0) at origin (in panel units from the canvas's corner).
    gmpi_sdk::RefPtr<DrawingContext> newContext(Canvas& canvas, gmpi::Point origin = {0.0f, 0.0f});

    const ObjectTable& objects() const;
    GraphicsLog& log() const { return *log_; }
    const std::shared_ptr<GraphicsLog>& sharedLog() const { return log_; }
    const std::shared_ptr<const SkinSource>& skins() const { return skins_; }

private:
    std::shared_ptr<GraphicsLog> log_;
    std::shared_ptr<const SkinSource> skins_;
    std::shared_ptr<DrawingShared> shared_;
    DrawingFactory* factory_;  // the services' own reference
};

}  // namespace kvxhost::graphics
