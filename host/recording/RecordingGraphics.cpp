/*
 * Logs, as GfxCall entries in one list, every call a GUI makes on the fake drawing objects, the
 * graphics host and the popup menus, and checks how the GUI counts their references. Each fake
 * joins a gmpi interface with FakeObject, which holds the id and count and reports any call made
 * after the last release. RecordingGraphics owns every fake in objects_ and maps each interface
 * pointer to its object, so pointers the GUI passes back are logged as ids. Creation calls go
 * through handOut, which writes the new object, or null when the operation is refused, and logs
 * its id. render gives a GUI a fresh context, then reports leftover references, unbalanced clips
 * and new faults for that call.
 */
#include "RecordingGraphics.h"

#include <utility>

#include "ICompletionCallback.h"
#include "InterfaceIds.h"

namespace kvxhost {

using gmpi::Rect;
using gmpi_gui_api::ArcSegment;
using gmpi_gui_api::BrushProperties;
using gmpi_gui_api::Color;
using gmpi_gui_api::GradientStop;
using gmpi_gui_api::IBitmap;
using gmpi_gui_api::IBitmapPixels;
using gmpi_gui_api::IBrush;
using gmpi_gui_api::IDrawingContext;
using gmpi_gui_api::IDrawingFactory;
using gmpi_gui_api::IGeometrySink;
using gmpi_gui_api::IGradientStopCollection;
using gmpi_gui_api::ILinearGradientBrush;
using gmpi_gui_api::IPathGeometry;
using gmpi_gui_api::ISolidColorBrush;
using gmpi_gui_api::ITextFormat;
using gmpi_gui_api::LinearGradientBrushProperties;
using gmpi_gui_api::PixelSize;
using gmpi_gui_api::Point;

// Reads four numbers starting at first as a rectangle, or gives all zeros when fewer than four
// remain. In drawBitmap's log, rect(0) is the destination and rect(5) the source, after the
// opacity at index 4, but only when both rectangles were non-null.
gmpi::Rect GfxCall::rect(size_t first) const {
    gmpi::Rect r{0, 0, 0, 0};
    if (numbers.size() >= first + 4) r = {numbers[first], numbers[first + 1], numbers[first + 2], numbers[first + 3]};
    return r;
}

// Same layout for a colour: r, g, b, a from position first, or all zeros when the log is too
// short. setColor's colour is colour(0).
Color GfxCall::colour(size_t first) const {
    Color c{0, 0, 0, 0};
    if (numbers.size() >= first + 4) c = {numbers[first], numbers[first + 1], numbers[first + 2], numbers[first + 3]};
    return c;
}

const char* FakeObject::kindName(Kind kind) {
    switch (kind) {
        case CONTEXT: return "context";
        case FACTORY: return "factory";
        case SOLID_BRUSH: return "solid brush";
        case GRADIENT_STOPS: return "gradient stops";
        case LINEAR_BRUSH: return "linear brush";
        case TEXT_FORMAT: return "text format";
        case PATH: return "path";
        case SINK: return "sink";
        case BITMAP: return "bitmap";
        case PIXELS: return "pixels";
        case MENU: return "menu";
    }
    // A kind value outside the switch gets a generic name.
    return "object";
}

// The count still rises after the fault is reported, so a revived object behaves as referenced
// again.
int32_t FakeObject::countUp() {
    if (refs_ <= 0)
        owner_.fault(std::string(kindName(kind_)) + "#" + std::to_string(id_) + ": addRef after its last release");
    return ++refs_;
}

// At zero the extra release is reported and the count stays at zero. Reaching zero tells the
// owner, which may put the object in a reuse pool; the recorder still owns it either way.
int32_t FakeObject::countDown() {
    if (refs_ <= 0) {
        owner_.fault(std::string(kindName(kind_)) + "#" + std::to_string(id_) +
                     ": released more often than referenced");
        return 0;
    }
    if (--refs_ == 0) owner_.released(*this);
    return refs_;
}

// Every logged operation on a fake passes through here, so any call on a released object is
// reported. The call is still logged, targeted at this object's id.
GfxCall& FakeObject::record(const char* op) {
    if (refs_ <= 0)
        owner_.fault(std::string(kindName(kind_)) + "#" + std::to_string(id_) + ": " + op + " after its last release");
    return owner_.record(op, id_);
}

namespace {

// A null rectangle adds no numbers, so every later value of that call sits four places earlier
// than usual.
void addRect(GfxCall& call, const Rect* r, RecordingGraphics& owner) {
    if (r == nullptr) {
        owner.fault(call.op + ": null rectangle");
        return;
    }
    call.numbers.insert(call.numbers.end(), {r->left, r->top, r->right, r->bottom});
}

// Likewise, a null colour adds nothing and shifts the later numbers by four.
void addColour(GfxCall& call, const Color* c, RecordingGraphics& owner) {
    if (c == nullptr) {
        owner.fault(call.op + ": null colour");
        return;
    }
    call.numbers.insert(call.numbers.end(), {c->r, c->g, c->b, c->a});
}

// The IMpUnknown part of every drawing fake. Only IMpUnknown is answered: the objects
// are used through the interface they were created as, without a query.
template <class Interface, FakeObject::Kind objectKind>
class Fake : public Interface, public FakeObject {
public:
    Fake(RecordingGraphics& owner, int32_t id) : FakeObject(owner, objectKind, id) {}
    // Any other interface answers RESULT_UNSUPPORTED with *out cleared. A successful query counts
    // a reference, like addRef.
    int32_t queryInterface(const gmpi::MpGuid& iid, void** out) noexcept override {
        if (out == nullptr) return gmpi::RESULT_FAIL;
        *out = nullptr;
        if (!(iid == gmpi::MP_IID_UNKNOWN)) return gmpi::RESULT_UNSUPPORTED;
        *out = static_cast<Interface*>(this);
        countUp();
        return gmpi::RESULT_OK;
    }
    int32_t addRef() noexcept override { return countUp(); }
    int32_t release() noexcept override { return countDown(); }
    // The pointer the GUI actually holds is the Interface base, not the FakeObject base. adopt
    // keys byFace_ by this pointer, so idOf can map a pointer the GUI passes back to its object.
    const void* face() const override { return static_cast<const Interface*>(this); }

protected:
    // A reserved slot is reported as a fault and answers RESULT_UNSUPPORTED. It is not logged as a
    // call.
    int32_t placeholder(int32_t slot) {
        owner_.fault(std::string(kindName(objectKind)) + "#" + std::to_string(id()) + ": placeholder slot " +
                     std::to_string(slot) + " called");
        return gmpi::RESULT_UNSUPPORTED;
    }
    // Hands out a created object (or null when the operation is refused) and records it.
    template <class Out, class Made>
    int32_t handOut(GfxCall& call, Out** out, Made* made) {
        // With a null out-pointer nothing is added to objects. Otherwise objects gets the new id,
        // or 0 with RESULT_FAIL when the creation was refused and made is null.
        if (out == nullptr) {
            owner_.fault(call.op + ": null out-pointer");
            return gmpi::RESULT_FAIL;
        }
        *out = made;
        call.objects.push_back(made != nullptr ? made->id() : 0);
        return made != nullptr ? gmpi::RESULT_OK : gmpi::RESULT_FAIL;
    }
};

class FakeGradientStops final : public Fake<IGradientStopCollection, FakeObject::GRADIENT_STOPS> {
    using Fake::Fake;
};

class FakeLinearBrush final : public Fake<ILinearGradientBrush, FakeObject::LINEAR_BRUSH> {
    using Fake::Fake;
};

class FakeSolidBrush final : public Fake<ISolidColorBrush, FakeObject::SOLID_BRUSH> {
public:
    using Fake::Fake;
    int32_t reservedSlot3() noexcept override { return placeholder(3); }
    int32_t setColor(const Color* colour) noexcept override {
        // A null colour is reported and leaves numbers empty, but the call still answers
        // RESULT_OK.
        addColour(record("setColor"), colour, owner_);
        return gmpi::RESULT_OK;
    }
};

class FakeTextFormat final : public Fake<ITextFormat, FakeObject::TEXT_FORMAT> {
public:
    using Fake::Fake;
    int32_t setTextAlignment(int32_t alignment) noexcept override {
        record("setTextAlignment").ints.push_back(alignment);
        return gmpi::RESULT_OK;
    }
    int32_t setParagraphAlignment(int32_t alignment) noexcept override {
        record("setParagraphAlignment").ints.push_back(alignment);
        return gmpi::RESULT_OK;
    }
};

class FakeSink final : public Fake<IGeometrySink, FakeObject::SINK> {
public:
    using Fake::Fake;
    // Logs numbers x, y and ints figureBegin.
    int32_t beginFigure(Point start, int32_t figureBegin) noexcept override {
        GfxCall& call = record("beginFigure");
        call.numbers.insert(call.numbers.end(), {start.x, start.y});
        call.ints.push_back(figureBegin);
        return gmpi::RESULT_OK;
    }
    int32_t reservedSlot4() noexcept override { return placeholder(4); }
    int32_t reservedSlot5() noexcept override { return placeholder(5); }
    int32_t endFigure(int32_t figureEnd) noexcept override {
        record("endFigure").ints.push_back(figureEnd);
        return gmpi::RESULT_OK;
    }
    int32_t close() noexcept override {
        record("close");
        return gmpi::RESULT_OK;
    }
    int32_t addLine(Point end) noexcept override {
        GfxCall& call = record("addLine");
        call.numbers.insert(call.numbers.end(), {end.x, end.y});
        return gmpi::RESULT_OK;
    }
    int32_t reservedSlot9() noexcept override { return placeholder(9); }
    int32_t reservedSlot10() noexcept override { return placeholder(10); }
    int32_t reservedSlot11() noexcept override { return placeholder(11); }
    // A null arc is logged without numbers and answers RESULT_FAIL. Otherwise numbers hold point
    // x, y, size width, height and the rotation angle, and ints hold the sweep direction and the
    // arc size.
    int32_t addArc(const ArcSegment* arc) noexcept override {
        GfxCall& call = record("addArc");
        if (arc == nullptr) {
            owner_.fault("addArc: null arc");
            return gmpi::RESULT_FAIL;
        }
        call.numbers.insert(call.numbers.end(),
                            {arc->point.x, arc->point.y, arc->size.width, arc->size.height, arc->rotationAngle});
        call.ints.insert(call.ints.end(), {arc->sweepDirection, arc->arcSize});
        return gmpi::RESULT_OK;
    }
};

class FakePath final : public Fake<IPathGeometry, FakeObject::PATH> {
public:
    using Fake::Fake;
    int32_t reservedSlot3() noexcept override { return placeholder(3); }
    // Each unrefused open makes a new sink; a path does not reuse an earlier one.
    int32_t open(IGeometrySink** sink) noexcept override {
        GfxCall& call = record("open");
        FakeSink* made = owner_.refused("open") ? nullptr : owner_.make<FakeSink>();
        return handOut(call, sink, made);
    }
};

class FakePixels final : public Fake<IBitmapPixels, FakeObject::PIXELS> {
public:
    FakePixels(RecordingGraphics& owner, int32_t id, FakeImage* image) : Fake(owner, id), image_(image) {}
    // Returns the bitmap's own buffer, so writes by the GUI change the image that imageOf shows.
    // An image with no pixels answers null.
    uint8_t* pixelData() noexcept override {
        record("pixelData");
        return image_->pixels.empty() ? nullptr : image_->pixels.data();
    }
    int32_t rowStride() noexcept override {
        record("rowStride");
        // Without a set stride, this gives four bytes per pixel across the width: a width of 10
        // gives 40.
        return image_->rowStride ? *image_->rowStride : static_cast<int32_t>(image_->width * 4);
    }
    int32_t getPixelFormat() noexcept override {
        record("getPixelFormat");
        return image_->pixelFormat;
    }

private:
    FakeImage* image_;
};

class FakeBitmap final : public Fake<IBitmap, FakeObject::BITMAP> {
public:
    // The bitmap keeps its own FakeImage, taken by value from the registry entry.
    FakeBitmap(RecordingGraphics& owner, int32_t id, FakeImage image) : Fake(owner, id), image_(std::move(image)) {}
    int32_t reservedSlot3() noexcept override { return placeholder(3); }
    int32_t reservedSlot4() noexcept override { return placeholder(4); }
    int32_t reservedSlot5() noexcept override { return placeholder(5); }
    int32_t reservedSlot6() noexcept override { return placeholder(6); }
    int32_t getPixelSize(PixelSize* size) noexcept override {
        record("getPixelSize");
        if (size == nullptr) {
            owner_.fault("getPixelSize: null out-pointer");
            return gmpi::RESULT_FAIL;
        }
        *size = {image_.width, image_.height};
        return gmpi::RESULT_OK;
    }
    int32_t accessPixels(IBitmapPixels** pixels, int32_t flags) noexcept override {
        // flags are logged in ints. Each unrefused call makes a new FakePixels that points at this
        // bitmap's image_, which lives as long as the recorder keeps the bitmap.
        GfxCall& call = record("accessPixels");
        call.ints.push_back(flags);
        FakePixels* made = owner_.refused("accessPixels") ? nullptr : owner_.make<FakePixels>(&image_);
        return handOut(call, pixels, made);
    }
    const FakeImage& image() const { return image_; }

private:
    FakeImage image_;  // this bitmap's own copy: writes through its pixels stay here
};

class FakeFactory final : public Fake<IDrawingFactory, FakeObject::FACTORY> {
public:
    using Fake::Fake;
    // Each unrefused call makes a new path.
    int32_t createPathGeometry(IPathGeometry** path) noexcept override {
        GfxCall& call = record("createPathGeometry");
        FakePath* made = owner_.refused("createPathGeometry") ? nullptr : owner_.make<FakePath>();
        return handOut(call, path, made);
    }
    int32_t createTextFormat(const char* family, gmpi::IMpUnknown* collection, int32_t weight, int32_t style,
                             int32_t stretch, float size, const char* locale, ITextFormat** format) noexcept override {
        // A null family is reported, but creation continues. ints hold weight, style, stretch and
        // 1 or 0 for whether a locale was given. numbers hold the size. objects hold the
        // collection's id: 0 for null, -1 for an object this host did not make.
        GfxCall& call = record("createTextFormat");
        if (family == nullptr)
            owner_.fault("createTextFormat: null family name");
        else
            call.text = family;
        call.ints.insert(call.ints.end(), {weight, style, stretch, locale != nullptr ? 1 : 0});
        call.numbers.push_back(size);
        call.objects.push_back(owner_.idOf(collection));
        FakeTextFormat* made = owner_.refused("createTextFormat") ? nullptr : owner_.make<FakeTextFormat>();
        return handOut(call, format, made);
    }
    int32_t reservedSlot5() noexcept override { return placeholder(5); }
    int32_t loadImageFile(const char* path, IBitmap** bitmap) noexcept override {
        GfxCall& call = record("loadImageFile");
        if (path != nullptr) call.text = path;
        // A null or unregistered path gives a null bitmap and RESULT_FAIL. Each load makes a new
        // bitmap with its own copy of the registered image, so writes through one reach neither
        // another bitmap nor the registry.
        const auto found = path != nullptr ? owner_.images.find(path) : owner_.images.end();
        FakeBitmap* made = found == owner_.images.end() || owner_.refused("loadImageFile")
                               ? nullptr
                               : owner_.make<FakeBitmap>(found->second);
        return handOut(call, bitmap, made);
    }
};

class FakeContext final : public Fake<IDrawingContext, FakeObject::CONTEXT> {
public:
    using Fake::Fake;
    // The base answers only IMpUnknown, so the drawing-context id is answered here and anything
    // else falls through to it.
    int32_t queryInterface(const gmpi::MpGuid& iid, void** out) noexcept override {
        if (out != nullptr && iid == gmpi::MP_IID_DRAWING_CONTEXT) {
            *out = static_cast<IDrawingContext*>(this);
            countUp();
            return gmpi::RESULT_OK;
        }
        return Fake::queryInterface(iid, out);
    }
    int32_t getFactory(IDrawingFactory** factory) noexcept override {
        GfxCall& call = record("getFactory");
        FakeFactory* made = nullptr;
        // A factory released to zero is replaced, not revived. A new factory's starting count is
        // the caller's reference, while a reused one gets an addRef for the caller.
        if (!owner_.refused("getFactory")) {
            // One factory behind a context: later calls hand out the same one again.
            if (factory_ != nullptr && factory_->refs() > 0)
                factory_->addRef();
            else
                factory_ = owner_.make<FakeFactory>();
            made = factory_;
        }
        return handOut(call, factory, made);
    }
    int32_t reservedSlot4() noexcept override { return placeholder(4); }
    int32_t createSolidColorBrush(const Color* colour, ISolidColorBrush** brush) noexcept override {
        GfxCall& call = record("createSolidColorBrush");
        // A null colour is reported, but the brush is still made.
        addColour(call, colour, owner_);
        FakeSolidBrush* made = owner_.refused("createSolidColorBrush") ? nullptr : owner_.make<FakeSolidBrush>();
        return handOut(call, brush, made);
    }
    int32_t createGradientStopCollection(const GradientStop* stops, uint32_t count,
                                         IGradientStopCollection** collection) noexcept override {
        GfxCall& call = record("createGradientStopCollection");
        // The count goes into ints. Each stop then adds its position followed by r, g, b, a, so
        // two stops give 10 numbers. A null stops pointer with a nonzero count is reported and
        // adds no numbers.
        call.ints.push_back(static_cast<int32_t>(count));
        if (stops == nullptr && count > 0) owner_.fault("createGradientStopCollection: null stops");
        for (uint32_t i = 0; stops != nullptr && i < count; ++i) {
            call.numbers.push_back(stops[i].position);
            addColour(call, &stops[i].color, owner_);
        }
        FakeGradientStops* made =
            owner_.refused("createGradientStopCollection") ? nullptr : owner_.make<FakeGradientStops>();
        return handOut(call, collection, made);
    }
    int32_t createLinearGradientBrush(const LinearGradientBrushProperties* line, const BrushProperties* properties,
                                      IGradientStopCollection* stops, ILinearGradientBrush** brush) noexcept override {
        GfxCall& call = record("createLinearGradientBrush");
        // With both pointers given there are 11 numbers: the start and end points, then the
        // opacity and the six matrix entries in order. A null pointer drops its group, shifting
        // the rest.
        if (line != nullptr)
            call.numbers.insert(call.numbers.end(),
                                {line->startPoint.x, line->startPoint.y, line->endPoint.x, line->endPoint.y});
        else
            owner_.fault("createLinearGradientBrush: null line");
        if (properties != nullptr) {
            const auto& m = properties->transform;
            call.numbers.insert(call.numbers.end(), {properties->opacity, m._11, m._12, m._21, m._22, m._31, m._32});
        } else {
            owner_.fault("createLinearGradientBrush: null properties");
        }
        call.objects.push_back(owner_.idOf(stops));
        FakeLinearBrush* made = owner_.refused("createLinearGradientBrush") ? nullptr : owner_.make<FakeLinearBrush>();
        return handOut(call, brush, made);
    }
    int32_t reservedSlot8() noexcept override { return placeholder(8); }
    int32_t reservedSlot9() noexcept override { return placeholder(9); }
    // numbers hold the rectangle, then the width at index 4 when the rectangle was given. objects
    // hold the brush and then the style.
    int32_t drawRectangle(const Rect* rect, IBrush* brush, float width, gmpi::IMpUnknown* style) noexcept override {
        GfxCall& call = record("drawRectangle");
        addRect(call, rect, owner_);
        call.numbers.push_back(width);
        call.objects.insert(call.objects.end(), {owner_.idOf(brush), owner_.idOf(style)});
        return gmpi::RESULT_OK;
    }
    int32_t fillRectangle(const Rect* rect, IBrush* brush) noexcept override {
        GfxCall& call = record("fillRectangle");
        addRect(call, rect, owner_);
        call.objects.push_back(owner_.idOf(brush));
        return gmpi::RESULT_OK;
    }
    int32_t reservedSlot12() noexcept override { return placeholder(12); }
    int32_t reservedSlot13() noexcept override { return placeholder(13); }
    int32_t reservedSlot14() noexcept override { return placeholder(14); }
    int32_t reservedSlot15() noexcept override { return placeholder(15); }
    int32_t reservedSlot16() noexcept override { return placeholder(16); }
    int32_t fillGeometry(IPathGeometry* path, IBrush* brush, IBrush* opacityBrush) noexcept override {
        GfxCall& call = record("fillGeometry");
        // A null opacity brush is logged as 0, like any other null object.
        call.objects.insert(call.objects.end(), {owner_.idOf(path), owner_.idOf(brush), owner_.idOf(opacityBrush)});
        return gmpi::RESULT_OK;
    }
    int32_t drawBitmap(IBitmap* bitmap, const Rect* destination, float opacity, int32_t interpolation,
                       const Rect* source) noexcept override {
        // numbers hold the destination, the opacity, then the source. This is the layout
        // GfxCall::rect(0) and rect(5) read.
        GfxCall& call = record("drawBitmap");
        addRect(call, destination, owner_);
        call.numbers.push_back(opacity);
        addRect(call, source, owner_);
        call.ints.push_back(interpolation);
        call.objects.push_back(owner_.idOf(bitmap));
        return gmpi::RESULT_OK;
    }
    int32_t drawText(const char* utf8, uint32_t byteCount, ITextFormat* format, const Rect* layout, IBrush* brush,
                     int32_t options) noexcept override {
        GfxCall& call = record("drawText");
        // A null text with a zero count is accepted silently and leaves text empty.
        if (utf8 == nullptr && byteCount > 0)
            owner_.fault("drawText: null text with a byte count");
        else if (byteCount > 0)
            call.text.assign(utf8, byteCount);  // exactly the bytes counted: a wrong count shows
        // ints hold the byte count as given, then the options.
        call.ints.insert(call.ints.end(), {static_cast<int32_t>(byteCount), options});
        addRect(call, layout, owner_);
        call.objects.insert(call.objects.end(), {owner_.idOf(format), owner_.idOf(brush)});
        return gmpi::RESULT_OK;
    }
    int32_t reservedSlot20() noexcept override { return placeholder(20); }
    int32_t reservedSlot21() noexcept override { return placeholder(21); }
    // clipPushed raises the depth that render compares before and after a GUI draws.
    int32_t pushAxisAlignedClip(const Rect* clip) noexcept override {
        addRect(record("pushAxisAlignedClip"), clip, owner_);
        owner_.clipPushed();
        return gmpi::RESULT_OK;
    }
    // Popping at depth zero is reported by clipPopped, and the depth stays at zero.
    int32_t popAxisAlignedClip() noexcept override {
        record("popAxisAlignedClip");
        owner_.clipPopped();
        return gmpi::RESULT_OK;
    }

private:
    // The factory getFactory last handed out, reused only while its count is above zero.
    FakeFactory* factory_ = nullptr;
};

}  // namespace

// ---- popup menu ----

int32_t FakePopupMenu::queryInterface(const gmpi::MpGuid& iid, void** out) noexcept {
    // Only IMpUnknown is answered. A successful query counts a reference.
    if (out == nullptr) return gmpi::RESULT_FAIL;
    *out = nullptr;
    if (!(iid == gmpi::MP_IID_UNKNOWN)) return gmpi::RESULT_UNSUPPORTED;
    *out = static_cast<gmpi::IPopupMenu*>(this);
    countUp();
    return gmpi::RESULT_OK;
}

// A null text is reported and stored as an empty string in items. ints hold the item id, then the
// flags.
int32_t FakePopupMenu::appendItem(const char* text, int32_t itemId, int32_t flags) noexcept {
    GfxCall& call = record("appendItem");
    if (text == nullptr) {
        owner_.fault("appendItem: null text");
    } else {
        call.text = text;
    }
    call.ints.insert(call.ints.end(), {itemId, flags});
    items.push_back({text != nullptr ? text : "", itemId, flags});
    return gmpi::RESULT_OK;
}

int32_t FakePopupMenu::setMenuAlignment(int32_t value) noexcept {
    record("setMenuAlignment").ints.push_back(value);
    // Kept in the public field so a test can read the alignment without searching the log.
    alignment = value;
    return gmpi::RESULT_OK;
}

int32_t FakePopupMenu::showMenu(gmpi::IMpUnknown* callback) noexcept {
    record("showMenu");
    // A menu that is shown and not yet completed refuses a second show.
    if (callback_ != nullptr) {
        owner_.fault("menu#" + std::to_string(id()) + ": shown twice");
        return gmpi::RESULT_FAIL;
    }
    void* face = nullptr;
    // The reference gained by this query is kept in callback_ and released in complete.
    if (callback == nullptr || callback->queryInterface(gmpi::MP_IID_COMPLETION_CALLBACK, &face) != gmpi::RESULT_OK ||
        face == nullptr) {
        owner_.fault("showMenu: the callback does not answer ICompletionCallback");
        return gmpi::RESULT_FAIL;
    }
    callback_ = static_cast<gmpi::IMpUnknown*>(face);
    countUp();  // the host holds a shown menu until it closes
    // With completeWhileShowing set, the GUI receives notifyCompletion before showMenu returns,
    // with resultWhileShowing and the current chosenId.
    if (completeWhileShowing) complete(resultWhileShowing, chosenId);
    return gmpi::RESULT_OK;
}

int32_t FakePopupMenu::chosenItemId() noexcept {
    record("chosenItemId");
    return chosenId;
}

// Returns false when the menu is not shown. chosenId is set first, so a callback that asks
// chosenItemId during notification gets the new choice. callback_ is cleared before notifying, so
// a nested complete returns false and the callback may show the menu again.
bool FakePopupMenu::complete(int32_t result, int32_t chosen) {
    if (callback_ == nullptr) return false;
    chosenId = chosen;
    gmpi::IMpUnknown* const callback = std::exchange(callback_, nullptr);
    static_cast<gmpi_gui::ICompletionCallback*>(callback)->notifyCompletion(result);
    // Releases the reference from the query in showMenu, then the host's hold taken there.
    callback->release();
    countDown();
    return true;
}

// ---- graphics host ----

int32_t FakeGraphicsHost::queryInterface(const gmpi::MpGuid& iid, void** out) noexcept {
    if (out == nullptr) return gmpi::RESULT_FAIL;
    *out = nullptr;
    // IGraphicsHost is answered only while offerGraphicsHost is set. Any other interface goes to
    // delegate when there is one.
    if ((iid == gmpi::MP_IID_GRAPHICS_HOST && offerGraphicsHost) || iid == gmpi::MP_IID_UNKNOWN) {
        *out = static_cast<gmpi::IGraphicsHost*>(this);
        addRef();
        return gmpi::RESULT_OK;
    }
    return delegate != nullptr ? delegate->queryInterface(iid, out) : gmpi::RESULT_UNSUPPORTED;
}

int32_t FakeGraphicsHost::getHostFactory(gmpi::IMpUnknown** out) noexcept {
    // A target of 0 marks calls on the host itself rather than on a made object.
    GfxCall& call = owner_.record("getHostFactory", 0);
    if (out == nullptr) {
        owner_.fault("getHostFactory: null out-pointer");
        return gmpi::RESULT_FAIL;
    }
    FakeFactory* made = nullptr;
    // One host factory is kept. The host's own count of 1 stays, and each call adds the caller's
    // reference on top, so the factory sits at 1 once the GUI releases its reference. render and
    // liveObjects expect exactly that.
    if (!owner_.refused("getHostFactory")) {
        if (factory_ == nullptr) factory_ = owner_.make<FakeFactory>();  // its count of 1 is the host's own
        made = static_cast<FakeFactory*>(factory_);
        made->addRef();
    }
    *out = made;
    call.objects.push_back(made != nullptr ? made->id() : 0);
    return made != nullptr ? gmpi::RESULT_OK : gmpi::RESULT_FAIL;
}

int32_t FakeGraphicsHost::invalidateRect(const gmpi::Rect* rect) noexcept {
    GfxCall& call = owner_.record("invalidateRect", 0);
    // Unlike the drawing calls, a null rectangle here is logged without numbers and is not
    // reported.
    if (rect != nullptr) call.numbers.insert(call.numbers.end(), {rect->left, rect->top, rect->right, rect->bottom});
    return gmpi::RESULT_OK;
}

int32_t FakeGraphicsHost::requestLayout() noexcept {
    owner_.record("requestLayout", 0);
    return gmpi::RESULT_OK;
}

int32_t FakeGraphicsHost::setCapture() noexcept {
    owner_.record("setCapture", 0);
    // Only a flag: getCapture answers 1 after setCapture and 0 after releaseCapture.
    captured = true;
    return gmpi::RESULT_OK;
}

int32_t FakeGraphicsHost::getCapture(int32_t* out) noexcept {
    owner_.record("getCapture", 0);
    if (out == nullptr) {
        owner_.fault("getCapture: null out-pointer");
        return gmpi::RESULT_FAIL;
    }
    *out = captured ? 1 : 0;
    return gmpi::RESULT_OK;
}

int32_t FakeGraphicsHost::releaseCapture() noexcept {
    owner_.record("releaseCapture", 0);
    captured = false;
    return gmpi::RESULT_OK;
}

int32_t FakeGraphicsHost::createPopupMenu(const gmpi::Rect* rect, gmpi::IMpUnknown** out) noexcept {
    GfxCall& call = owner_.record("createPopupMenu", 0);
    // A null rectangle is reported before the out-pointer is checked.
    addRect(call, rect, owner_);
    if (out == nullptr) {
        owner_.fault("createPopupMenu: null out-pointer");
        return gmpi::RESULT_FAIL;
    }
    FakePopupMenu* made = owner_.refused("createPopupMenu") ? nullptr : owner_.make<FakePopupMenu>();
    // onMenuCreated lets a test set a new menu's completion fields before the GUI gets it.
    if (made != nullptr && owner_.onMenuCreated) owner_.onMenuCreated(*made);
    *out = made;
    call.objects.push_back(made != nullptr ? made->id() : 0);
    return made != nullptr ? gmpi::RESULT_OK : gmpi::RESULT_FAIL;
}

// ---- recorder ----

RecordingGraphics::RecordingGraphics() : host_(*this) {}

RecordingGraphics::~RecordingGraphics() {
    // Completes every menu still shown with result -1, so each held callback is notified and
    // released. Menus that are not shown just return false.
    for (FakePopupMenu* menu : menus()) menu->complete(-1);
}

gmpi_gui_api::IDrawingContext* RecordingGraphics::newContext() { return make<FakeContext>(); }

// Objects made during this call must end with no references beyond the host's own. The context and
// the host factory keep 1 each; everything else must be at 0. A brush the GUI created and never
// released is reported as having 1 reference after render.
RecordingGraphics::RenderOutcome RecordingGraphics::render(gmpi_gui_api::IMpGraphics* gui) {
    RenderOutcome outcome;
    // Ids from nextId_ onward belong to objects made during this render. Older objects are
    // skipped.
    const int32_t firstId = nextId_;
    const size_t firstCall = calls_.size();
    const size_t firstFault = faults_.size();
    const int32_t depth = clipDepth_;
    gmpi_gui_api::IDrawingContext* context = newContext();
    outcome.result = gui->render(context);
    for (const auto& object : objects_) {
        if (object->id() < firstId) continue;
        const int32_t expected = object->kind() == FakeObject::CONTEXT || object.get() == host_.hostFactory() ? 1 : 0;
        if (object->refs() != expected)
            outcome.problems.push_back(std::string(FakeObject::kindName(object->kind())) + "#" +
                                       std::to_string(object->id()) + " still has " +
                                       std::to_string(object->refs() - expected) + " reference(s) after render");
    }
    if (clipDepth_ != depth)
        outcome.problems.push_back("render left " + std::to_string(clipDepth_ - depth) + " clip(s) pushed");
    // Only faults raised during this render are added to its problems.
    outcome.problems.insert(outcome.problems.end(), faults_.begin() + static_cast<std::ptrdiff_t>(firstFault),
                            faults_.end());
    // When recordCalls is off, calls_ does not grow, so this copy is empty.
    outcome.calls.assign(calls_.begin() + static_cast<std::ptrdiff_t>(firstCall), calls_.end());
    // Released only after the counts were compared, which is why the context is expected to hold 1
    // above.
    context->release();  // the host's own reference
    // Restores the depth, so clips left pushed by one render are not reported again by the next.
    clipDepth_ = depth;
    return outcome;
}

std::vector<GfxCall> RecordingGraphics::callsOf(const std::string& op) const {
    std::vector<GfxCall> found;
    for (const auto& c : calls_)
        if (c.op == op) found.push_back(c);
    return found;
}

std::vector<std::string> RecordingGraphics::ops() const {
    std::vector<std::string> names;
    for (const auto& c : calls_) names.push_back(c.op);
    return names;
}

// Linear search over every object. An unknown id gives null.
FakeObject* RecordingGraphics::object(int32_t id) const {
    for (const auto& o : objects_)
        if (o->id() == id) return o.get();
    return nullptr;
}

// An unknown id is reported as CONTEXT, so this alone cannot tell an unknown id from a context.
FakeObject::Kind RecordingGraphics::kindOf(int32_t id) const {
    const FakeObject* o = object(id);
    return o != nullptr ? o->kind() : FakeObject::CONTEXT;
}

const FakeImage* RecordingGraphics::imageOf(int32_t bitmapId) const {
    const FakeObject* o = object(bitmapId);
    // Answers null for an unknown id or an object that is not a bitmap.
    return o != nullptr && o->kind() == FakeObject::BITMAP ? &static_cast<const FakeBitmap*>(o)->image() : nullptr;
}

std::vector<FakePopupMenu*> RecordingGraphics::menus() const {
    std::vector<FakePopupMenu*> found;
    for (const auto& o : objects_)
        if (o->kind() == FakeObject::MENU) found.push_back(static_cast<FakePopupMenu*>(o.get()));
    return found;
}

std::vector<std::string> RecordingGraphics::liveObjects() const {
    std::vector<std::string> live;
    for (const auto& o : objects_) {
        // Same rule as in render, applied to every object ever made. Each entry reads like "solid
        // brush#3 (2)", giving the references beyond the host's own.
        const int32_t held = o->refs() - (o->kind() == FakeObject::CONTEXT || o.get() == host_.hostFactory() ? 1 : 0);
        if (held > 0)
            live.push_back(std::string(FakeObject::kindName(o->kind())) + "#" + std::to_string(o->id()) + " (" +
                           std::to_string(held) + ")");
    }
    return live;
}

GfxCall& RecordingGraphics::record(const char* op, int32_t target) {
    // callCount_ counts every call, even while logging is off.
    ++callCount_;
    // With logging off, callers still get an object to write into. The scratch entry is cleared on
    // each call so its data does not pile up.
    if (!recordCalls) {
        scratch_.numbers.clear();
        scratch_.ints.clear();
        scratch_.objects.clear();
        scratch_.text.clear();
        return scratch_;
    }
    calls_.push_back(GfxCall{op, target, {}, {}, {}, {}});
    return calls_.back();
}

// Null maps to 0. A pointer not made here is reported and maps to -1.
int32_t RecordingGraphics::idOf(const void* face) {
    if (face == nullptr) return 0;
    const auto found = byFace_.find(face);
    if (found == byFace_.end()) {
        fault("an object this host did not make was passed to it");
        return -1;
    }
    return found->second->id();
}

void RecordingGraphics::adopt(std::unique_ptr<FakeObject> object) {
    // Keyed by the interface pointer from face(), which is the pointer the GUI passes back.
    byFace_[object->face()] = object.get();
    objects_.push_back(std::move(object));
}

void RecordingGraphics::released(FakeObject& object) {
    // Only while recycleObjects is set, and never for menus. Released objects are pooled by their
    // dynamic type.
    if (recycleObjects && object.kind() != FakeObject::MENU) pools_[std::type_index(typeid(object))].push_back(&object);
}

void RecordingGraphics::clipPopped() {
    // A pop without a matching push is reported, and the depth does not go below zero.
    if (clipDepth_ == 0) {
        fault("popAxisAlignedClip without a pushed clip");
        return;
    }
    --clipDepth_;
}

}  // namespace kvxhost
