/*
 * Builds and owns one set of drawing services: the shared state, the factory made on it, and the
 * contexts created on canvases from both.
 */
#include "GraphicsServices.h"

#include "Canvas.h"
#include "DrawingContext.h"
#include "DrawingFactory.h"
#include "DrawingShared.h"

namespace kvxhost::graphics {

// shared_ is made from log_ and skins_ after they were moved in, which relies on their declaration
// order.
GraphicsServices::GraphicsServices(std::shared_ptr<GraphicsLog> log, std::shared_ptr<const SkinSource> skins)
    : log_(std::move(log)), skins_(std::move(skins)), shared_(std::make_shared<DrawingShared>(log_, skins_)),
      factory_(new DrawingFactory(shared_)) {}

GraphicsServices::~GraphicsServices() { factory_->release(); }

gmpi_gui_api::IDrawingFactory* GraphicsServices::factoryFace() const { return factory_->face(); }

gmpi_sdk::RefPtr<DrawingContext> GraphicsServices::newContext(Canvas& canvas, gmpi::Point origin) {
    return gmpi_sdk::RefPtr<DrawingContext>::adopt(
        new DrawingContext(shared_, *factory_, canvas.surface(), canvas.scale(), origin));
}

const ObjectTable& GraphicsServices::objects() const { return shared_->objects; }

}  // namespace kvxhost::graphics
