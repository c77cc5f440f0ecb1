// RecordingGraphics: a fake of the host's graphics services for graphics GUIs. It plays
// the graphics host (IGraphicsHost: redraws, layout, capture, popup menus, the host's
// drawing factory), drawing contexts, drawing factories and every object they create
// (brushes, gradient stop collections, text formats, path geometries and their sinks,
// bitmaps and their pixels, popup menus).
//
// Every call is recorded in one log, in order, with its arguments copied (rectangles,
// colours, points, texts, stops), object arguments named by the id of the fake they
// are. Every fake counts its references; the recorder owns them all, so a fake whose
// count fell to 0 stays readable and a call on it is caught as a fault rather than a
// crash. render() draws a GUI into a fresh context and reports every object still
// referenced when render returns, an unbalanced clip, and any fault of the call.
//
// Creation can be refused per operation (refuse), to show how a GUI copes with a host
// that hands back null objects. Images for loadImageFile are registered by path.
//
// The graphics host answers IGraphicsHost and IMpUnknown itself and hands every other
// identifier on to a delegate (normally a RecordingGuiHost), so one host object serves a
// GUI's attachHost. The recorder keeps no lock: a graphics GUI is used from one thread.
// It uses only the framework's interface headers: kvxhost validate checks drawn GUIs with
// it, and the tests, benchmarks and fuzz targets drive them through the same copy.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <typeindex>
#include <typeinfo>
#include <utility>
#include <vector>

#include "DrawingInterfaces.h"
#include "HostInterfaces.h"
#include "IMpGraphics.h"

namespace kvxhost {

struct GfxCall {
    std::string op;                // the operation's name, e.g. "fillRectangle"
    int32_t target = 0;            // id of the object called; 0 is the graphics host
    std::vector<float> numbers;    // float arguments in order: rects l,t,r,b; points x,y; colours r,g,b,a
    std::vector<int32_t> ints;     // integer arguments in order
    std::vector<int32_t> objects;  // object arguments by id (0 null, -1 foreign); a created object last
    std::string text;              // a text argument, its bytes as given

    gmpi::Rect rect(size_t first = 0) const;  // numbers[first .. first+3]
    gmpi_gui_api::Color colour(size_t first = 0) const;
};

class RecordingGraphics;

// Bookkeeping shared by every fake object.
class FakeObject {
public:
    enum Kind {
        CONTEXT,
        FACTORY,
        SOLID_BRUSH,
        GRADIENT_STOPS,
        LINEAR_BRUSH,
        TEXT_FORMAT,
        PATH,
        SINK,
        BITMAP,
        PIXELS,
        MENU
    };

    FakeObject(RecordingGraphics& owner, Kind kind, int32_t id) : owner_(owner), kind_(kind), id_(id) {}
    FakeObject(const FakeObject&) = delete;
    FakeObject& operator=(const FakeObject&) = delete;
    virtual ~FakeObject() = default;

    int32_t id() const { return id_; }
    Kind kind() const { return kind_; }
    int32_t refs() const { return refs_; }
    static const char* kindName(Kind kind);
    // The interface pointer the object is handed out (and passed back) as.
    virtual const void* face() const = 0;
    // Hands the object out again, as new (recycling only).
    void revive() { refs_ = 1; }

protected:
    int32_t countUp();
    int32_t countDown();
    // Records a call on this object; a call on an object whose count is 0 is a fault.
    GfxCall& record(const char* op);
    RecordingGraphics& owner_;

private:
    Kind kind_;
    int32_t id_;
    int32_t refs_ = 1;  // the reference handed to whoever asked for the object
};

// A popup menu as the host shows it. Whoever drives the GUI completes it when it likes.
class FakePopupMenu final : public gmpi::IPopupMenu, public FakeObject {
public:
    struct Item {
        std::string text;
        int32_t id;
        int32_t flags;
    };

    FakePopupMenu(RecordingGraphics& owner, int32_t id) : FakeObject(owner, MENU, id) {}

    int32_t queryInterface(const gmpi::MpGuid& iid, void** out) noexcept override;
    int32_t addRef() noexcept override { return countUp(); }
    int32_t release() noexcept override { return countDown(); }
    int32_t appendItem(const char* text, int32_t id, int32_t flags) noexcept override;
    int32_t setMenuAlignment(int32_t alignment) noexcept override;
    int32_t showMenu(gmpi::IMpUnknown* callback) noexcept override;
    int32_t chosenItemId() noexcept override;
    const void* face() const override { return static_cast<const gmpi::IPopupMenu*>(this); }

    // Reports result to the callback handed to showMenu (0: chosenId was chosen), then
    // lets the callback and the menu go, as a host does once a menu has closed.
    // False when the menu is not shown (never, or already completed).
    bool complete(int32_t result, int32_t chosenId = 0);
    bool shown() const { return callback_ != nullptr; }

    std::vector<Item> items;
    int32_t alignment = -1;  // -1 until set
    int32_t chosenId = 0;    // what chosenItemId answers
    // Completes at once inside showMenu with this result, as a modal menu does.
    bool completeWhileShowing = false;
    int32_t resultWhileShowing = 0;

private:
    gmpi::IMpUnknown* callback_ = nullptr;  // the ICompletionCallback face, with the host's reference
};

// An image loadImageFile serves: 4 bytes per pixel, rows without padding unless a row
// stride is given (any value, to show how a GUI copes with odd strides). The pixels are
// the whole buffer, of any size the caller chooses.
struct FakeImage {
    FakeImage() = default;
    // Written {width, height, format, pixels} or with a row stride after them.
    FakeImage(uint32_t w, uint32_t h, int32_t format, std::vector<uint8_t> bytes,
              std::optional<int32_t> stride = std::nullopt)
        : width(w), height(h), pixelFormat(format), pixels(std::move(bytes)), rowStride(stride) {}

    uint32_t width = 0, height = 0;
    int32_t pixelFormat = 0;
    std::vector<uint8_t> pixels;
    std::optional<int32_t> rowStride;  // unset: width * 4
};

class FakeGraphicsHost final : public gmpi::IGraphicsHost {
public:
    explicit FakeGraphicsHost(RecordingGraphics& owner) : owner_(owner) {}

    int32_t queryInterface(const gmpi::MpGuid& iid, void** out) noexcept override;
    int32_t addRef() noexcept override { return ++refs_; }
    int32_t release() noexcept override { return --refs_; }
    int32_t reservedSlot3() noexcept override { return gmpi::RESULT_UNSUPPORTED; }
    int32_t getHostFactory(gmpi::IMpUnknown** out) noexcept override;
    int32_t invalidateRect(const gmpi::Rect* rect) noexcept override;
    int32_t requestLayout() noexcept override;
    int32_t setCapture() noexcept override;
    int32_t getCapture(int32_t* out) noexcept override;
    int32_t releaseCapture() noexcept override;
    int32_t createPopupMenu(const gmpi::Rect* rect, gmpi::IMpUnknown** out) noexcept override;

    int32_t refs() const { return refs_; }  // 1 is the owner's own
    // The one drawing factory getHostFactory hands out (null before the first request).
    // The host keeps a reference of its own to it, as a real host does, so it keeps its
    // identity however often it is handed out and given back.
    const FakeObject* hostFactory() const { return factory_; }
    bool captured = false;
    // Identifiers other than IGraphicsHost and IMpUnknown go to the delegate (if any).
    gmpi::IMpUnknown* delegate = nullptr;
    bool offerGraphicsHost = true;

private:
    RecordingGraphics& owner_;
    int32_t refs_ = 1;
    FakeObject* factory_ = nullptr;
};

class RecordingGraphics {
public:
    RecordingGraphics();
    // Closes every menu still shown (completes it as cancelled), as a host does.
    ~RecordingGraphics();
    RecordingGraphics(const RecordingGraphics&) = delete;
    RecordingGraphics& operator=(const RecordingGraphics&) = delete;

    // The object to hand to attachHost.
    gmpi::IMpUnknown* hostObject() { return &host_; }
    FakeGraphicsHost& host() { return host_; }
    const FakeGraphicsHost& host() const { return host_; }

    // A new drawing context; its one reference is the caller's (the host's).
    gmpi_gui_api::IDrawingContext* newContext();

    struct RenderOutcome {
        int32_t result = 0;
        std::vector<GfxCall> calls;         // made during render, in order
        std::vector<std::string> problems;  // objects still referenced, clips, faults
        bool clean() const { return problems.empty(); }
    };
    // Draws gui into a new context and checks what render left behind.
    RenderOutcome render(gmpi_gui_api::IMpGraphics* gui);

    // The log. With recordCalls false only the count grows (for benchmarks).
    const std::vector<GfxCall>& calls() const { return calls_; }
    std::vector<GfxCall> callsOf(const std::string& op) const;
    std::vector<std::string> ops() const;  // the names, in order
    void clear() { calls_.clear(); }
    int64_t callCount() const { return callCount_; }
    bool recordCalls = true;
    // Objects whose count fell to 0 are handed out again by later create calls of their
    // kind, so that a long benchmark does not grow (ids then repeat).
    bool recycleObjects = false;

    // Faults seen so far: calls on released objects, releases past zero, foreign objects.
    const std::vector<std::string>& faults() const { return faults_; }

    // Create operations (by name, e.g. "createSolidColorBrush") answer RESULT_FAIL and null
    // when this says so. Empty: every creation succeeds.
    std::function<bool(const std::string& op)> refuse;

    std::map<std::string, FakeImage> images;  // served by loadImageFile, by path
    // Called for each menu createPopupMenu makes, before the GUI sees it (e.g. to make
    // it complete while showing).
    std::function<void(FakePopupMenu&)> onMenuCreated;

    // Objects by id (null for an id this recorder did not hand out).
    FakeObject* object(int32_t id) const;
    FakeObject::Kind kindOf(int32_t id) const;
    // Every menu created so far, in order.
    std::vector<FakePopupMenu*> menus() const;
    // Objects whose count is above 0 (the host's own references excluded: contexts and the
    // host's drawing factory at 1).
    std::vector<std::string> liveObjects() const;
    // The pixels of a bitmap loadImageFile made, as they are now (null for any other id).
    const FakeImage* imageOf(int32_t bitmapId) const;
    int32_t clipDepth() const { return clipDepth_; }

    // For the fakes.
    GfxCall& record(const char* op, int32_t target);
    void fault(const std::string& text) { faults_.push_back(text); }
    bool refused(const char* op) const { return refuse && refuse(op); }
    int32_t idOf(const void* face);  // 0 for null, -1 (and a fault) for a foreign object
    template <class Fake, class... Args>
    Fake* make(Args&&... args) {
        if constexpr (sizeof...(Args) == 0) {
            auto& pool = pools_[std::type_index(typeid(Fake))];
            if (recycleObjects && !pool.empty()) {
                auto* again = static_cast<Fake*>(pool.back());
                pool.pop_back();
                again->revive();
                return again;
            }
        }
        auto object = std::make_unique<Fake>(*this, nextId_++, std::forward<Args>(args)...);
        Fake* raw = object.get();
        adopt(std::move(object));
        return raw;
    }
    void adopt(std::unique_ptr<FakeObject> object);
    void released(FakeObject& object);
    void clipPushed() { ++clipDepth_; }
    void clipPopped();

private:
    FakeGraphicsHost host_;
    std::vector<std::unique_ptr<FakeObject>> objects_;
    std::map<const void*, FakeObject*> byFace_;
    std::map<std::type_index, std::vector<FakeObject*>> pools_;
    std::vector<GfxCall> calls_;
    GfxCall scratch_;  // where calls go when they are not recorded
    std::vector<std::string> faults_;
    int64_t callCount_ = 0;
    int32_t nextId_ = 1;
    int32_t clipDepth_ = 0;
};

}  // namespace kvxhost
