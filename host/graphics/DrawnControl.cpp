/*
 * Wraps one library GUI for the host: it obtains the GUI and its graphics interface, places it by
 * measure then arrange, and renders it through a fresh drawing context, checking what the render
 * left behind. Each call into the GUI holds a Speaking guard, so log messages are put down to the
 * control's name. render snapshots the live-object counts per kind before drawing and compares
 * them afterwards to find objects the GUI kept. renderToCanvas places and renders a control alone
 * on a new canvas sized from the rectangle and scale.
 */
#include "DrawnControl.h"

#include <cairo.h>
#include <cmath>
#include <optional>
#include <stdexcept>

#include "DrawingContext.h"
#include "GraphicsServices.h"
#include "InterfaceIds.h"
#include "Text.h"

namespace kvxhost::graphics {

namespace {

// While it lives, the services' messages name the GUI (when it has a name).
class Speaking {
public:
    Speaking(GraphicsServices& services, const std::string& name) {
        // An empty name sets no speaker, so messages keep whatever speaker an enclosing call set.
        if (!name.empty()) speaker_.emplace(services.log(), name);
    }

private:
    std::optional<GraphicsLog::Speaker> speaker_;
};

}  // namespace

DrawnControl::DrawnControl(GraphicsServices& services, gmpi::IMpFactory2& factory, const std::u16string& id,
                           gmpi::IMpUnknown* guiHost)
    : services_(services), host_(services, guiHost) {
    gmpi_sdk::RefPtr<gmpi::IMpUnknown> object;
    factory.createBare(id.c_str(), gmpi::MP_KIND_GUI, object.put());
    // An object that is not a drawn GUI leaves gui_ empty, as does a factory that made nothing;
    // both end in the throw below.
    if (object) object->queryInterface(gmpi::MP_IID_USER_INTERFACE2B, gui_.put());
    if (!gui_) throw std::runtime_error("the library makes no drawn GUI \"" + toUtf8(id) + "\"");
    gui_->queryInterface(gmpi::MP_IID_GRAPHICS4, graphics_.put());
    if (!graphics_) throw std::runtime_error("the GUI \"" + toUtf8(id) + "\" has no graphics interface");
    attach();
}

DrawnControl::DrawnControl(GraphicsServices& services, gmpi::IMpUserInterface2B& gui, gmpi::IMpUnknown* guiHost)
    : services_(services), host_(services, guiHost) {
    // retain takes a reference of the control's own, so the caller keeps, and later releases, its
    // own.
    gui_ = gmpi_sdk::RefPtr<gmpi::IMpUserInterface2B>::retain(&gui);
    gui_->queryInterface(gmpi::MP_IID_GRAPHICS4, graphics_.put());
    if (!graphics_) throw std::runtime_error("the GUI has no graphics interface");
}

int32_t DrawnControl::attach() { return gui_->attachHost(host_.unknown()); }

DrawnControl::~DrawnControl() { close(); }

void DrawnControl::close() {
    const Speaking speaking(services_, name_);
    // Each call cancels the newest shown menu, so the loop runs until cancelMenu reports that none
    // was cancelled.
    while (host_.cancelMenu()) {
    }
    graphics_.reset();
    gui_.reset();
}

void DrawnControl::place(const gmpi::Rect& rect) {
    const Speaking speaking(services_, name_);
    gmpi::Size desired{0.0f, 0.0f};
    graphics_->measure({rect.right - rect.left, rect.bottom - rect.top}, &desired);
    rect_ = rect;
    // rect_ is stored before arrange, so the GUI gets a pointer to the control's copy; render
    // later takes the origin and clip from it.
    graphics_->arrange(&rect_);
}

RenderReport DrawnControl::render(Canvas& canvas, gmpi::Point canvasOrigin, bool clip) {
    const Speaking speaking(services_, name_);
    RenderReport report;
    const ObjectTable& objects = services_.objects();
    int64_t before[objectKindCount];
    // Live counts per kind before the render, compared after it to find what the render made and
    // kept.
    for (int32_t k = 0; k < objectKindCount; ++k) before[k] = objects.count(static_cast<ObjectKind>(k));

    // The context's origin is the GUI's corner relative to the canvas: a GUI at (100, 40) on a
    // canvas showing the panel from (80, 0) draws from (20, 40).
    const gmpi::Point origin{rect_.left - canvasOrigin.x, rect_.top - canvasOrigin.y};
    gmpi_sdk::RefPtr<DrawingContext> context = services_.newContext(canvas, origin);
    if (clip) {
        const gmpi::Rect own{0.0f, 0.0f, rect_.right - rect_.left, rect_.bottom - rect_.top};
        context->pushAxisAlignedClip(&own);
    }
    report.result = graphics_->render(context->face());
    // The host's own clip is subtracted, so with clip on, a depth of 1 means the GUI's pushes and
    // pops balanced.
    const int32_t clips = context->clipDepth() - (clip ? 1 : 0);
    if (clips > 0) report.problems.push_back("render left " + std::to_string(clips) + " clip(s) pushed");
    if (clips < 0) report.problems.push_back("render popped the host's own clip");
    // Popped even when balanced, so no clip, the host's included, outlives the render.
    context->popAllClips();
    if (const std::string error = context->error(); !error.empty()) {
        report.problems.push_back("the drawing context ended in an error: " + error);
        report.contextError = error;
    }
    // addRef answers the new count: the local pointer holds one reference and this probe a second,
    // so any more means the GUI kept one. The probe is released right after.
    if (context->addRef() > 2) report.problems.push_back("render kept a reference to the drawing context");
    context->release();
    context.reset();

    for (int32_t k = 0; k < objectKindCount; ++k) {
        const auto kind = static_cast<ObjectKind>(k);
        // Bitmaps are skipped because an image cache may keep them; the context was already
        // checked by its reference count.
        if (kind == ObjectKind::bitmap || kind == ObjectKind::context) continue;
        const int64_t left = objects.count(kind) - before[k];
        if (left > 0) {
            report.problems.push_back("render left " + std::to_string(left) + " " + objectKindName(kind) +
                                      "(s) referenced");
        }
    }
    return report;
}

std::unique_ptr<Canvas> renderToCanvas(DrawnControl& gui, const gmpi::Rect& rect, double scale, RenderReport* report) {
    // Pixel sizes round up: a 10.5-unit width at scale 2 is 21 pixels, and at scale 1.5 it is
    // 15.75, which becomes 16.
    const double width = std::ceil((static_cast<double>(rect.right) - rect.left) * scale);
    const double height = std::ceil((static_cast<double>(rect.bottom) - rect.top) * scale);
    // Written as a negated conjunction, so a NaN size from a NaN scale also fails.
    if (!(width >= 1 && height >= 1 && width <= maxImageSide && height <= maxImageSide)) {
        throw std::invalid_argument("a GUI rectangle of " + std::to_string(rect.right - rect.left) + " x " +
                                    std::to_string(rect.bottom - rect.top) + " units at scale " +
                                    std::to_string(scale) + " makes no image");
    }
    auto canvas = std::make_unique<Canvas>(static_cast<int32_t>(width), static_cast<int32_t>(height), scale);
    gui.place(rect);
    RenderReport result = gui.render(*canvas, {rect.left, rect.top});
    if (report != nullptr) *report = std::move(result);
    return canvas;
}

}  // namespace kvxhost::graphics
