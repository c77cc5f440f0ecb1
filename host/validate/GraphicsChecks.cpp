// Checks of a drawn GUI: a kind-2 GUI with the graphics face (IMpGraphics4, answered for
// all four graphics identifiers), driven through the host's recording graphics
// services. Each instance gets a recording graphics host of its own, which hands every
// other interface on to a validator GUI host (described pins only, no NaN, no call
// after release). A GUI that asks for an image when its text inputs name one is an
// image control: its checks run once for each generated skin (Skins.h).
//
//   graphics/interfaces  the four graphics identifiers give one face sharing the object's
//                        count; the last release through any face destroys the object and
//                        gives back the graphics host
//   graphics/layout      measure answers numbers (never NaN, finite for a finite size);
//                        getDrawArea gives back exactly what arrange was given, inverted
//                        and empty rectangles too; the same rectangle again asks for no
//                        redraw
//   graphics/render      from 0 x 0 and 1 x 1 to very large, inverted too: render answers
//                        RESULT_OK, releases every object it created and pops every clip
//                        it pushed; with a host that refuses every object it still leaves
//                        nothing behind
//   graphics/pointer     seeded random presses, drags, releases, wheels, hovers, hit tests
//                        and tooltips at points inside, outside, far away, NaN and
//                        infinite: no NaN on a pin, no capture kept after a release
//   graphics/menus       popup menus completed with a choice, cancelled, out of order,
//                        while showing, refused, and after the GUI was released
//   graphics/drawing     rendered with the host's real drawing services (Cairo) at small,
//                        odd, ordinary and 2x sizes, unclipped on a canvas with a
//                        transparent margin: nothing drawn more than a unit outside the
//                        rectangle, the same pixels from a second render, no drawing
//                        object left after render
//
// Every check also holds the GUI to the recording services' own rules (no call on a
// released object, no placeholder slot, no null rectangle) and, once it is released, to
// giving back the graphics host and every drawing object and menu it held.
#include <cfloat>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "Canvas.h"
#include "Checks.h"
#include "DrawnControl.h"
#include "EventGenerator.h"
#include "GraphicsServices.h"
#include "Hosts.h"
#include "IMpGraphics.h"
#include "IMpUserInterface.h"
#include "IString.h"
#include "InterfaceIds.h"
#include "Random.h"
#include "RecordingGraphics.h"
#include "RefPtr.h"
#include "Skins.h"
#include "Tally.h"

namespace kvxhost::validate {

namespace {

using gmpi::Rect;
using gmpi_gui_api::IMpGraphics4;
using gmpi_gui_api::Point;
using gmpi_gui_api::Size;
using gmpi_sdk::RefPtr;

constexpr int32_t primary = 0x10, modifier1 = 0x10000, modifier2 = 0x20000, modifier3 = 0x40000;
constexpr float nan = std::numeric_limits<float>::quiet_NaN();
constexpr float inf = std::numeric_limits<float>::infinity();

struct Face {
    const gmpi::MpGuid* id;
    const char* name;
};
const Face graphicsFaces[] = {{&gmpi::MP_IID_GRAPHICS, "IMpGraphics"},
                              {&gmpi::MP_IID_GRAPHICS2, "IMpGraphics2"},
                              {&gmpi::MP_IID_GRAPHICS3, "IMpGraphics3"},
                              {&gmpi::MP_IID_GRAPHICS4, "IMpGraphics4"}};

std::string number(double v) {
    char text[32];
    std::snprintf(text, sizeof text, "%g", v);
    return text;
}

std::string rectText(const Rect& r) {
    return "(" + number(r.left) + ", " + number(r.top) + ", " + number(r.right) + ", " + number(r.bottom) + ")";
}

std::string pointText(Point p) { return "(" + number(p.x) + ", " + number(p.y) + ")"; }

std::string flagsText(int32_t flags) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%X", static_cast<unsigned>(flags));
    return text;
}

// Findings that differ only in object ids or numbers fold into one line of the tally.
std::string foldKey(const std::string& text) {
    std::string key;
    for (char c : text) {
        const bool digit = c >= '0' && c <= '9';
        if (!digit || key.empty() || key.back() != '#') key += digit ? '#' : c;
    }
    return key.substr(0, 100);
}

// An IString a GUI writes a tooltip into: it checks what it is given and counts the
// references taken, which must all be given back.
class TextSink final : public gmpi::IString {
public:
    int32_t queryInterface(const gmpi::MpGuid& iid, void** out) noexcept override {
        if (out == nullptr) return gmpi::RESULT_FAIL;
        *out = nullptr;
        if (!(iid == gmpi::MP_IID_STRING) && !(iid == gmpi::MP_IID_UNKNOWN)) return gmpi::RESULT_UNSUPPORTED;
        *out = static_cast<gmpi::IString*>(this);
        ++refs;
        return gmpi::RESULT_OK;
    }
    int32_t addRef() noexcept override { return ++refs; }
    int32_t release() noexcept override { return --refs; }
    int32_t assign(const char* bytes, int32_t count) noexcept override {
        if (count < 0 || (count > 0 && bytes == nullptr)) {
            problem = "assign(" + std::string(bytes == nullptr ? "null" : "text") + ", " + std::to_string(count) + ")";
            return gmpi::RESULT_FAIL;
        }
        return gmpi::RESULT_OK;
    }
    int32_t length() noexcept override { return 0; }
    const char* bytes() noexcept override { return ""; }

    int32_t refs = 1;  // the validator's own
    std::string problem;
};

// Recording services whose GUI outlived the check: the GUI may still hold their objects.
void keepForever(std::unique_ptr<RecordingGraphics> graphics) {
    static auto* kept = new std::vector<std::unique_ptr<RecordingGraphics>>();
    kept->push_back(std::move(graphics));
}

// One drawn GUI, created bare and attached to recording graphics services of its own
// (serving the skin) in front of a validator GUI host. With a skin, every text input
// is given its name. The services go when the check is done with the GUI, unless the
// GUI outlived its release or kept something of theirs.
class Drawn {
public:
    Drawn(Library& library, const ModuleDescription& module, const Skin& skin, Check& check)
        : host_(newGuiHost(module)), graphics_(std::make_unique<RecordingGraphics>()) {
        graphics_->host().delegate = host_.unknown();
        serveSkin(skin, *graphics_, host_.files);
        RefPtr<gmpi::IMpUnknown> created;
        const int32_t r = library.factory()->createBare(module.id.c_str(), gmpi::MP_KIND_GUI, created.put());
        if (r != gmpi::RESULT_OK || !created) {
            check.fail("createBare(" + quoted(module.idUtf8) + ", kind 2) answered " + resultName(r) +
                       (!created ? " with no instance" : "") + " (expected RESULT_OK and a GUI)");
            return;
        }
        created->queryInterface(gmpi::MP_IID_USER_INTERFACE2B, ui_.put());
        if (!ui_) return;  // gui/interfaces reports it
        const int32_t a = ui_->attachHost(graphics_->hostObject());
        if (a != gmpi::RESULT_OK)
            check.fail("attachHost answered " + std::string(resultName(a)) +
                       " for a host offering IGraphicsHost, IGuiHost2 and IGuiHost (expected RESULT_OK)");
        ui_->initialize();
        ui_->queryInterface(gmpi::MP_IID_GRAPHICS4, gfx_.put());
        if (!gfx_) {
            check.fail("the GUI does not answer IMpGraphics4 " + guidText(gmpi::MP_IID_GRAPHICS4) +
                       " (expected it: a host lays out, draws and points at a drawn GUI through it)");
            return;
        }
        if (skin.name.empty()) return;
        const std::u16string name(skin.name.begin(), skin.name.end());
        for (const PinDescription& p : module.guiPins)
            if (!p.output && p.datatype == gmpi::DATATYPE_TEXT)
                deliver(p.index, name.data(), static_cast<int32_t>(name.size() * 2));
    }
    // A GUI not released by a check (it stopped early) is released without questions;
    // its services are kept, as are those of a GUI that outlived its release.
    ~Drawn() {
        if (ui_) {
            gfx_.reset();
            ui_.detach()->release();
            host_.instanceReleased();
        }
        if (graphics_) keepForever(std::move(graphics_));
    }
    Drawn(const Drawn&) = delete;
    Drawn& operator=(const Drawn&) = delete;

    bool ok() const { return static_cast<bool>(gfx_); }
    void keepOnlyTheGuiFace() { gfx_.reset(); }
    IMpGraphics4* gfx() const { return gfx_.get(); }
    gmpi::IMpUserInterface2B* ui() const { return ui_.get(); }
    RecordingGraphics& graphics() { return *graphics_; }
    GuiHost& host() { return host_; }

    void deliver(int32_t pin, const void* data, int32_t size) {
        ui_->receivePinValue(pin, 0, size, size > 0 ? data : nullptr);
        ui_->pinUpdated(pin, 0);
    }

    // Lays the GUI out at a usable size near what it asks for (within 8..400 a side).
    Rect layOut() {
        Size desired{nan, nan};
        gfx_->measure({120.0f, 80.0f}, &desired);
        const auto side = [](float v) { return std::isfinite(v) ? std::min(std::max(v, 8.0f), 400.0f) : 100.0f; };
        const Rect r{10.0f, 20.0f, 10.0f + side(desired.width), 20.0f + side(desired.height)};
        gfx_->arrange(&r);
        return r;
    }

    // Gives back the validator's references, the last through the face named; the
    // object must be destroyed by it and must have given back the graphics host.
    void release(Check& check, const gmpi::MpGuid& through = gmpi::MP_IID_USER_INTERFACE2B,
                 const char* faceName = "IMpUserInterface2B") {
        if (!ui_) return;
        gfx_.reset();
        gmpi::IMpUnknown* last = nullptr;
        if (!(through == gmpi::MP_IID_USER_INTERFACE2B)) ui_->queryInterface(through, reinterpret_cast<void**>(&last));
        const int32_t before = ui_.detach()->release();
        const int32_t left = last != nullptr ? last->release() : before;
        host_.instanceReleased();
        if (last != nullptr && before == 0)
            check.fail(std::string("release through IMpUserInterface2B answered 0 while the ") + faceName +
                       " face still held a reference (expected 1: one count shared by every face)");
        destroyed_ = left == 0;
        if (!destroyed_)
            check.fail(std::string("the last release (through ") + faceName + ") answered " + std::to_string(left) +
                       " (expected 0: destroyed)");
        const int32_t kept = graphics_->host().refs() - 1;
        if (kept != 0 && destroyed_)
            check.fail("the GUI " + std::string(kept > 0 ? "kept " : "released ") + std::to_string(std::abs(kept)) +
                       (kept > 0 ? "" : " more") + " reference(s) to IGraphicsHost " +
                       (kept > 0 ? "after its last release (expected it released in the destructor)" : "than it took"));
    }

    // After release: the host closes the menus still shown, as it does when a control
    // goes; then nothing the GUI was given may still be referenced.
    void close(Check& check, Tally& tally) {
        for (FakePopupMenu* menu : graphics_->menus()) menu->complete(-1);
        const std::vector<std::string> live = graphics_->liveObjects();
        if (!live.empty() && destroyed_) {
            std::string names;
            for (const std::string& l : live) names += (names.empty() ? "" : ", ") + l;
            check.fail("after the GUI was destroyed and its menus closed, it still held " + names +
                       " of the graphics services (expected every reference given back)");
        }
        takeFindings(tally, "");
        if (destroyed_ && host_.leakedRefs() != 0)
            check.fail("the GUI kept " + std::to_string(host_.leakedRefs()) +
                       " reference(s) to the GUI host after its last release");
        if (destroyed_ && live.empty()) graphics_.reset();
    }

    // What the recording services and the GUI host saw since the last call.
    void takeFindings(Tally& tally, const std::string& where) {
        const auto& faults = graphics_->faults();
        for (; faultsTaken_ < faults.size(); ++faultsTaken_)
            tally.note(foldKey(faults[faultsTaken_]), "the recording graphics services saw: " + faults[faultsTaken_] +
                                                          (where.empty() ? "" : "; in " + where));
        for (const std::string& text : host_.findings.take())
            tally.note(foldKey(text), text + (where.empty() ? "" : "; in " + where));
    }

private:
    GuiHost& host_;
    std::unique_ptr<RecordingGraphics> graphics_;
    RefPtr<gmpi::IMpUserInterface2B> ui_;
    RefPtr<IMpGraphics4> gfx_;
    bool destroyed_ = false;
    size_t faultsTaken_ = 0;
};

// Values a host may deliver to a drawn GUI's pins: finite numbers (extremes too), and
// texts of the kinds controls read (item lists, colours, font names, random text).
std::vector<uint8_t> pinValue(Random& random, gmpi::PinDatatype datatype) {
    std::vector<uint8_t> bytes(4, 0);
    if (datatype == gmpi::DATATYPE_INT) {
        static const int32_t picks[] = {-1, 0, 1, 2, 3, 5, 12, 40, -100, 100000, INT32_MIN, INT32_MAX};
        const int32_t v = random.chance(0.5) ? picks[random.range(0, 11)] : random.range(-2, 40);
        std::memcpy(bytes.data(), &v, 4);
    } else if (datatype == gmpi::DATATYPE_FLOAT) {
        static const float picks[] = {0.0f, 1.0f, 0.5f, -1.0f, 2.0f, 1e-30f, 1e6f, -1e6f, FLT_MAX, -FLT_MAX};
        const float v = random.chance(0.3) ? picks[random.range(0, 9)] : random.between(-0.5f, 1.5f);
        std::memcpy(bytes.data(), &v, 4);
    } else if (datatype == gmpi::DATATYPE_BOOL) {
        bytes.assign(1, random.chance(0.5) ? 1 : 0);
    } else if (datatype == gmpi::DATATYPE_TEXT) {
        static const char* const texts[] = {"a,b,c",
                                            "One,Two,Three",
                                            "0=Off,5=Low,9=High",
                                            "",
                                            "FF0000",
                                            "80FF00FF",
                                            "1FF0000",
                                            "zz",
                                            "0x7fffffffffff",
                                            "Arial",
                                            "-3"};
        std::u16string text;
        const int pick = random.range(0, 13);
        if (pick <= 10) {
            const std::string t = texts[pick];
            text.assign(t.begin(), t.end());
        } else if (pick == 11) {
            for (int i = 0; i < 3000; ++i)
                text += u"item " + std::u16string(1, static_cast<char16_t>(u'A' + i % 26)) + u",";
        } else {
            return randomTextBytes(random, 40);
        }
        bytes.resize(text.size() * 2);
        if (!text.empty()) std::memcpy(bytes.data(), text.data(), bytes.size());
    }
    return bytes;
}

// A point for a pointer event: mostly inside the rectangle, else on its edges, near it,
// far away, not a number or infinite.
Point randomPoint(Random& random, const Rect& r) {
    const float w = r.right - r.left, h = r.bottom - r.top;
    const int kind = random.range(0, 99);
    if (kind < 60) return {random.between(r.left, r.right), random.between(r.top, r.bottom)};
    if (kind < 70) return {random.chance(0.5) ? r.left : r.right, random.chance(0.5) ? r.top : r.bottom};
    if (kind < 85) return {random.between(r.left - w, r.right + w), random.between(r.top - h, r.bottom + h)};
    if (kind < 90) return {random.chance(0.5) ? -1e30f : 1e30f, random.between(-1e6f, 1e6f)};
    if (kind < 95) return {random.chance(0.5) ? nan : r.left, nan};
    return {random.chance(0.5) ? inf : -inf, random.chance(0.5) ? -inf : r.top};
}

int32_t randomFlags(Random& random) {
    if (random.chance(0.05)) return static_cast<int32_t>(random.next());
    int32_t flags = random.chance(0.85) ? primary : 0;
    if (random.chance(0.2)) flags |= modifier1;
    if (random.chance(0.2)) flags |= modifier2;
    if (random.chance(0.1)) flags |= modifier3;
    return flags;
}

int32_t randomDelta(Random& random) {
    static const int32_t picks[] = {120, -120, 1, -1, 0, 1200, -1200, 12000, INT32_MIN, INT32_MAX};
    return random.chance(0.7) ? picks[random.range(0, 9)] : static_cast<int32_t>(random.next());
}

// The rectangles render and layout are given: tiny, ordinary, offset, very large,
// fractional, empty and inverted.
const Rect layoutRects[] = {
    {0.0f, 0.0f, 1.0f, 1.0f},      {0.0f, 0.0f, 0.0f, 0.0f},           {0.0f, 0.0f, 100.0f, 100.0f},
    {10.0f, 20.0f, 110.0f, 60.0f}, {0.0f, 0.0f, 300.0f, 40.0f},        {0.0f, 0.0f, 40.0f, 300.0f},
    {0.0f, 0.0f, 0.5f, 0.25f},     {0.0f, 0.0f, 100000.0f, 100000.0f}, {-5e6f, -5e6f, 5e6f, 5e6f},
    {50.0f, 50.0f, 10.0f, 10.0f},  {0.0f, 0.0f, 1.0f, 100000.0f},
};

class GraphicsChecks {
public:
    GraphicsChecks(CheckRunner& runner, Library& library, const ModuleDescription& module)
        : runner_(runner), library_(library), module_(module), strictness_(runner.strictness()),
          random_(runner.seed() ^ 0x47465831ull), allSkins_(generatedSkins(runner.seed())) {}

    // False when the GUI answers none of the graphics identifiers: it does not draw.
    bool draws() {
        RefPtr<gmpi::IMpUnknown> created;
        library_.factory()->createBare(module_.id.c_str(), gmpi::MP_KIND_GUI, created.put());
        if (!created) return false;  // registration and gui/* report it
        for (const Face& face : graphicsFaces) {
            RefPtr<gmpi::IMpUnknown> answered;
            if (created->queryInterface(*face.id, answered.put()) == gmpi::RESULT_OK && answered) return true;
        }
        return false;
    }

    void runAll() {
        runner_.run("graphics/interfaces", [&](Check& check) { interfaces(check); });
        runner_.run("graphics/layout", [&](Check& check) { layout(check); });
        runner_.run("graphics/render", [&](Check& check) { render(check); });
        runner_.run("graphics/pointer", [&](Check& check) { pointer(check); });
        runner_.run("graphics/menus", [&](Check& check) { menus(check); });
        runner_.run("graphics/drawing", [&](Check& check) { drawing(check); });
    }

private:
    // Every generated skin for an image control (one that asks the host for an image when
    // its text inputs name one), else only "no skin".
    const std::vector<Skin>& skins(Check& check) {
        if (skins_.empty()) {
            skins_.push_back(allSkins_[0]);
            Drawn probe(library_, module_, allSkins_[3], check);
            bool asked = false;
            for (const HostFileCall& c : probe.host().files.callsOf("findResourcePath"))
                if (c.type == "Image") asked = true;
            if (asked) skins_ = allSkins_;
            Tally ignored;
            probe.release(check);
            probe.close(check, ignored);
        }
        return skins_;
    }

    void interfaces(Check& check) {
        const Skin& none = allSkins_[0];
        {
            Drawn d(library_, module_, none, check);
            if (d.ui() == nullptr) return;
            d.keepOnlyTheGuiFace();  // checkInterfaces starts from a count of 1
            std::vector<FaceRule> required{{gmpi::MP_IID_USER_INTERFACE2B, "IMpUserInterface2B"}};
            for (const Face& f : graphicsFaces) required.push_back({*f.id, f.name});
            checkInterfaces(check, d.ui(), required, {{gmpi::MP_IID_USER_INTERFACE2, "IMpUserInterface2"}},
                            {{gmpi::MP_IID_PLUGIN2, "IMpPlugin2"},
                             {gmpi::MP_IID_PLUGIN, "IMpPlugin"},
                             {gmpi::MP_IID_GRAPHICS_HOST, "IGraphicsHost"},
                             {gmpi::MP_IID_DRAWING_CONTEXT, "IDrawingContext"}});
            // One face for all four identifiers.
            void* first = nullptr;
            for (const Face& f : graphicsFaces) {
                void* out = nullptr;
                if (d.ui()->queryInterface(*f.id, &out) != gmpi::RESULT_OK || out == nullptr) continue;
                if (first == nullptr) first = out;
                if (out != first)
                    check.fail(std::string("queryInterface(") + f.name + ") gave another pointer than " +
                               graphicsFaces[0].name + " (expected one IMpGraphics4 face for all four identifiers)");
                static_cast<gmpi::IMpUnknown*>(out)->release();
            }
            Tally tally;
            d.release(check);
            d.close(check, tally);
            tally.flush(check, "in all");
        }
        // The last release may come through any face.
        for (const Face& f : graphicsFaces) {
            Drawn d(library_, module_, none, check);
            if (d.ui() == nullptr) return;
            void* out = nullptr;
            if (d.ui()->queryInterface(*f.id, &out) != gmpi::RESULT_OK || out == nullptr) continue;
            static_cast<gmpi::IMpUnknown*>(out)->release();
            Tally tally;
            d.release(check, *f.id, f.name);
            d.close(check, tally);
            tally.flush(check, "in all");
        }
    }

    void layout(Check& check) {
        Tally tally;
        const Size available[] = {{0, 0},     {-5, -5},   {1, 1},    {300, 40},          {40, 300},    {1e6f, 1e6f},
                                  {nan, nan}, {inf, inf}, {-inf, 5}, {FLT_MAX, FLT_MAX}, {0.5f, 7.25f}};
        for (const Skin& skin : skins(check)) {
            runner_.at("skin: " + skin.label);
            Drawn d(library_, module_, skin, check);
            if (!d.ok()) return;
            const std::string with = skin.name.empty() ? "" : ", with " + skin.label;
            for (const Size a : available) {
                setContext("measure(%g x %g)%s", static_cast<double>(a.width), static_cast<double>(a.height),
                           with.c_str());
                Size desired{-12345.0f, -12345.0f};
                const int32_t r = d.gfx()->measure(a, &desired);
                const std::string call = "measure(" + number(a.width) + " x " + number(a.height) + ")" + with;
                if (r != gmpi::RESULT_OK)
                    tally.note("measure result", call + " answered " + resultName(r) + " (expected RESULT_OK)");
                if (desired.width == -12345.0f || desired.height == -12345.0f)
                    tally.note("measure unwritten", call + " did not write the desired size");
                else if (std::isnan(desired.width) || std::isnan(desired.height))
                    tally.note("measure nan", call + " answered " + number(desired.width) + " x " +
                                                  number(desired.height) + " (expected numbers, never NaN)");
                else if (std::isfinite(a.width) && std::isfinite(a.height) &&
                         !(std::isfinite(desired.width) && std::isfinite(desired.height)))
                    tally.note("measure infinite", call + " answered " + number(desired.width) + " x " +
                                                       number(desired.height) +
                                                       " (expected a finite size for a finite one)");
            }
            for (const Rect& rect : layoutRects) {
                setContext("arrange%s%s", rectText(rect).c_str(), with.c_str());
                const int32_t r = d.gfx()->arrange(&rect);
                if (r != gmpi::RESULT_OK)
                    tally.note("arrange result", "arrange" + rectText(rect) + with + " answered " + resultName(r) +
                                                     " (expected RESULT_OK)");
                Rect area{nan, nan, nan, nan};
                const int32_t g = d.gfx()->getDrawArea(&area);
                if (g != gmpi::RESULT_OK || std::memcmp(&area, &rect, sizeof area) != 0)
                    tally.note("draw area", "after arrange" + rectText(rect) + with + ", getDrawArea answered " +
                                                resultName(g) + " with " + rectText(area) +
                                                " (expected RESULT_OK and exactly the rectangle arranged)");
                const size_t redraws = d.graphics().callsOf("invalidateRect").size();
                d.gfx()->arrange(&rect);
                if (d.graphics().callsOf("invalidateRect").size() != redraws)
                    tally.note("arrange again", "arranging the same rectangle " + rectText(rect) +
                                                    " again asked for a redraw (expected none: nothing changed)");
                d.takeFindings(tally, "arrange" + rectText(rect) + with);
            }
            d.release(check);
            d.close(check, tally);
        }
        tally.flush(check, "over every size and skin");
    }

    void render(Check& check) {
        Tally tally;
        for (const Skin& skin : skins(check)) {
            runner_.at("skin: " + skin.label);
            Drawn d(library_, module_, skin, check);
            if (!d.ok()) return;
            const std::string with = skin.name.empty() ? "" : ", with " + skin.label;
            const auto draw = [&](const std::string& where, bool resultMatters) {
                setContext("render %s", where.c_str());
                const RecordingGraphics::RenderOutcome o = d.graphics().render(d.gfx());
                if (resultMatters && o.result != gmpi::RESULT_OK)
                    tally.note("render result",
                               "render " + where + " answered " + resultName(o.result) + " (expected RESULT_OK)");
                for (const std::string& p : o.problems) tally.note(foldKey(p), "render " + where + ": " + p);
                d.takeFindings(tally, "render " + where);
            };
            for (const Rect& rect : layoutRects) {
                for (const PinDescription& p : module_.guiPins)
                    if (p.datatype != gmpi::DATATYPE_TEXT && random_.chance(0.5)) {
                        const std::vector<uint8_t> v = pinValue(random_, p.datatype);
                        d.deliver(p.index, v.data(), static_cast<int32_t>(v.size()));
                    }
                d.gfx()->arrange(&rect);
                draw("at " + rectText(rect) + with, true);
            }
            const Rect ordinary = d.layOut();
            d.graphics().refuse = [](const std::string&) { return true; };
            draw("with a host that refuses every drawing object" + with, false);
            d.graphics().refuse = nullptr;
            if (skin.name.empty()) {
                // Texts of every kind on every pin: item lists, colours, fonts, random text.
                for (int round = 0; round < (strictness_ >= 3 ? 40 : 10); ++round) {
                    for (const PinDescription& p : module_.guiPins) {
                        const std::vector<uint8_t> v = pinValue(random_, p.datatype);
                        d.deliver(p.index, v.data(), static_cast<int32_t>(v.size()));
                    }
                    draw("at " + rectText(ordinary) + " after random pin values (round " + std::to_string(round + 1) +
                             ")",
                         true);
                }
            }
            d.release(check);
            d.close(check, tally);
        }
        tally.flush(check, "over every size and skin");
    }

    // Seeded gestures (press, drags, release) among stray moves, releases, wheels, hovers,
    // hit tests, tooltips, pin values and renders. Menus a release opens are closed at
    // once, chosen or cancelled.
    void pointer(Check& check) {
        const int events = strictness_ <= 1 ? 60 : strictness_ == 2 ? 250 : 1500;
        Tally tally;
        for (const Skin& skin : skins(check)) {
            runner_.at("skin: " + skin.label);
            Drawn d(library_, module_, skin, check);
            if (!d.ok()) return;
            const std::string with = skin.name.empty() ? "" : ", with " + skin.label;
            const Rect r = d.layOut();
            IMpGraphics4& g = *d.gfx();
            FakeGraphicsHost& host = d.graphics().host();
            for (int i = 0; i < events; ++i) {
                const std::string where = "event " + std::to_string(i + 1) + " of " + std::to_string(events) + with;
                const int what = random_.range(0, 99);
                const Point p = randomPoint(random_, r);
                const int32_t flags = randomFlags(random_);
                if (what < 35) {
                    setContext("a press at %s with flags %s and its drags, %s", pointText(p).c_str(),
                               flagsText(flags).c_str(), where.c_str());
                    g.onPointerDown(flags, p);
                    for (int m = random_.range(0, 8); m > 0; --m)
                        g.onPointerMove(randomFlags(random_), randomPoint(random_, r));
                    const int32_t upFlags = flags | primary;
                    g.onPointerUp(upFlags, randomPoint(random_, r));
                    if (host.captured) {
                        tally.note("capture", "after a press with flags " + flagsText(flags) +
                                                  " and its release with flags " + flagsText(upFlags) +
                                                  ", the GUI still held the pointer captured (" + where +
                                                  "; expected releaseCapture once the press ends)");
                        host.captured = false;
                    }
                    for (FakePopupMenu* menu : d.graphics().menus())
                        if (menu->shown())
                            menu->complete(random_.chance(0.5) ? 0 : -1,
                                           menu->items.empty()
                                               ? 0
                                               : menu->items[static_cast<size_t>(random_.range(
                                                                 0, static_cast<int32_t>(menu->items.size()) - 1))]
                                                     .id);
                } else if (what < 55) {
                    setContext("a move to %s with flags %s, %s", pointText(p).c_str(), flagsText(flags).c_str(),
                               where.c_str());
                    g.onPointerMove(flags, p);
                } else if (what < 60) {
                    setContext("a release at %s with flags %s, %s", pointText(p).c_str(), flagsText(flags).c_str(),
                               where.c_str());
                    g.onPointerUp(flags, p);
                    host.captured = false;  // a release without a press: nothing to hold anyone to
                } else if (what < 75) {
                    const int32_t delta = randomDelta(random_);
                    setContext("a wheel turn of %d at %s with flags %s, %s", delta, pointText(p).c_str(),
                               flagsText(flags).c_str(), where.c_str());
                    g.onMouseWheel(flags, delta, p);
                } else if (what < 83) {
                    static const int32_t overs[] = {0, 1, 2, -1, INT32_MIN};
                    const int32_t over = overs[random_.range(0, 4)];
                    setContext("setPointerOver(%d), %s", over, where.c_str());
                    g.setPointerOver(over);
                } else if (what < 91) {
                    setContext("hit tests and a tooltip at %s, %s", pointText(p).c_str(), where.c_str());
                    g.hitTest(p);
                    g.hitTestFlags(flags, p);
                    TextSink text;
                    g.queryToolTip(p, &text);
                    if (!text.problem.empty())
                        tally.note("tooltip text", "queryToolTip at " + pointText(p) + " called " + text.problem +
                                                       " (expected a count of 0 or more, with bytes)");
                    if (text.refs != 1)
                        tally.note("tooltip refs", "queryToolTip at " + pointText(p) + " left the text object with " +
                                                       std::to_string(text.refs - 1) + " reference(s) not given back");
                } else if (what < 96) {
                    const PinDescription* pin = nullptr;
                    for (const PinDescription& q : module_.guiPins)
                        if (q.datatype != gmpi::DATATYPE_TEXT && (pin == nullptr || random_.chance(0.4))) pin = &q;
                    if (pin == nullptr) continue;
                    const std::vector<uint8_t> v = pinValue(random_, pin->datatype);
                    setContext("a value on pin %d, %s", pin->index, where.c_str());
                    d.deliver(pin->index, v.data(), static_cast<int32_t>(v.size()));
                } else {
                    setContext("render, %s", where.c_str());
                    for (const std::string& problem : d.graphics().render(d.gfx()).problems)
                        tally.note(foldKey(problem), "render between pointer events (" + where + "): " + problem);
                }
                d.takeFindings(tally, where);
            }
            d.release(check);
            d.close(check, tally);
        }
        tally.flush(check, "over every event");
    }

    // Clicks at the centre, then elsewhere, until one shows a menu; false when none does.
    bool click(Drawn& d, const Rect& r, Point& at) {
        if (!found_) {
            for (int i = 0; i < 16 && !found_; ++i) {
                at = i == 0 ? Point{(r.left + r.right) / 2, (r.top + r.bottom) / 2} : randomPoint(random_, r);
                found_ = clickOnce(d, at);
            }
            clickAt_ = at;
            return found_;
        }
        at = clickAt_;
        return clickOnce(d, at);
    }
    bool clickOnce(Drawn& d, Point at) {
        const size_t shown = shownMenus(d).size();
        d.gfx()->onPointerDown(primary, at);
        d.gfx()->onPointerUp(primary, at);
        d.graphics().host().captured = false;
        return shownMenus(d).size() > shown;
    }
    static std::vector<FakePopupMenu*> shownMenus(Drawn& d) {
        std::vector<FakePopupMenu*> shown;
        for (FakePopupMenu* m : d.graphics().menus())
            if (m->shown()) shown.push_back(m);
        return shown;
    }
    int32_t someItem(const FakePopupMenu& menu) {
        if (menu.items.empty() || random_.chance(0.1)) return random_.chance(0.5) ? -1 : 99999;
        return menu.items[static_cast<size_t>(random_.range(0, static_cast<int32_t>(menu.items.size()) - 1))].id;
    }

    // A completed menu is let go: the host gave back its own reference, so nothing is left.
    void expectLetGo(Drawn& d, FakePopupMenu& menu, const std::string& how, Tally& tally) {
        d.takeFindings(tally, how);
        if (menu.refs() != 0)
            tally.note("menu kept " + how, "menu#" + std::to_string(menu.id()) + " still had " +
                                               std::to_string(menu.refs()) + " reference(s) after its completion (" +
                                               how + "; expected the GUI to let a completed menu go)");
    }

    void menus(Check& check) {
        Tally tally;
        const Skin& skin = skins(check).size() > 1 ? skins_[3] : skins_[0];
        Point at{0, 0};
        // A GUI with its pins set as a host would set them (item lists among them).
        const auto open = [&](Drawn& d) -> FakePopupMenu* {
            for (const PinDescription& p : module_.guiPins) {
                const std::vector<uint8_t> v = pinValue(random_, p.datatype);
                if (p.datatype != gmpi::DATATYPE_TEXT || skin.name.empty())
                    d.deliver(p.index, v.data(), static_cast<int32_t>(v.size()));
            }
            const Rect r = d.layOut();
            if (!click(d, r, at)) return nullptr;
            return shownMenus(d).back();
        };
        const auto scenario = [&](const std::string& how, const std::function<void(Drawn&)>& body) {
            runner_.at(how);
            setContext("menus: %s", how.c_str());
            Drawn d(library_, module_, skin, check);
            if (!d.ok()) return;
            body(d);
            d.takeFindings(tally, how);
            if (d.ui() != nullptr) d.release(check);
            d.close(check, tally);
        };

        bool opens = true;
        scenario("a menu chosen from", [&](Drawn& d) {
            FakePopupMenu* m = open(d);
            if (m == nullptr) {
                opens = false;
                return;
            }
            m->complete(0, someItem(*m));
            expectLetGo(d, *m, "chosen", tally);
            // The choice again, and an id the menu never had.
            for (int32_t id : {someItem(*m), -7, INT32_MAX}) {
                if (!click(d, d.layOut(), at)) break;
                FakePopupMenu* again = shownMenus(d).back();
                again->complete(0, id);
                expectLetGo(d, *again, "chosen id " + std::to_string(id), tally);
            }
        });
        if (!opens) {
            tally.flush(check, "over every menu");
            check.skip("no click opened a popup menu (16 clicks with the primary flag, at the centre and elsewhere)");
            return;
        }
        scenario("menus cancelled", [&](Drawn& d) {
            for (int32_t result : {-1, 1, INT32_MIN}) {
                FakePopupMenu* m = open(d);
                if (m == nullptr) return;
                m->complete(result, someItem(*m));
                expectLetGo(d, *m, "cancelled with " + std::to_string(result), tally);
            }
        });
        scenario("two menus completed in the opposite order", [&](Drawn& d) {
            FakePopupMenu* first = open(d);
            FakePopupMenu* second = open(d);
            if (first == nullptr || second == nullptr || first == second) return;
            second->complete(0, someItem(*second));
            first->complete(0, someItem(*first));
            expectLetGo(d, *second, "the second of two open menus, chosen first", tally);
            expectLetGo(d, *first, "the first of two open menus, chosen last", tally);
        });
        scenario("a menu completed while it is shown", [&](Drawn& d) {
            d.graphics().onMenuCreated = [&](FakePopupMenu& m) {
                m.completeWhileShowing = true;
                m.resultWhileShowing = 0;
                m.chosenId = 0;
            };
            const size_t before = d.graphics().menus().size();
            open(d);
            d.graphics().onMenuCreated = nullptr;
            for (size_t i = before; i < d.graphics().menus().size(); ++i)
                expectLetGo(d, *d.graphics().menus()[i], "completed while showing", tally);
        });
        scenario("a host that refuses menus", [&](Drawn& d) {
            d.graphics().refuse = [](const std::string& op) { return op == "createPopupMenu"; };
            open(d);
            d.graphics().refuse = nullptr;
        });
        for (int32_t result : {0, -1}) {
            const std::string how = result == 0 ? "a choice" : "a cancel";
            scenario(how + " arriving after the GUI was released", [&](Drawn& d) {
                FakePopupMenu* m = open(d);
                if (m == nullptr) return;
                d.release(check);
                setContext("menus: %s arriving after the GUI was released", how.c_str());
                m->complete(result, someItem(*m));
                d.takeFindings(tally, how + " arriving after the GUI was released");
            });
        }
        tally.flush(check, "over every menu");
    }

    // Where each render lands on its canvas: the rectangle, the scale, and the margin
    // around it in panel units (the canvas's corner sits on whole units, so a fractional
    // rectangle keeps its fraction on the pixel grid).
    struct Placement {
        Rect rect;
        double scale;
        std::string text;  // "at (0, 0, 41, 29) at 2x"
    };

    static constexpr float margin = 8.0f;
    // An outline centred on the rectangle's edge, or shifted by a fraction of a unit to
    // land on whole pixels, reaches a little beyond it (Keplow's keys do, by 0.9): the
    // check allows a border of one unit and holds the GUI to everything past it.
    static constexpr float border = 1.0f;

    // The canvas pixels a render must leave transparent: those that do not overlap the
    // rectangle and its border at all (an antialiased edge is the GUI's own).
    static bool outside(const Placement& p, gmpi::Point origin, int32_t x, int32_t y) {
        const double left = (static_cast<double>(p.rect.left) - border - origin.x) * p.scale;
        const double top = (static_cast<double>(p.rect.top) - border - origin.y) * p.scale;
        const double right = (static_cast<double>(p.rect.right) + border - origin.x) * p.scale;
        const double bottom = (static_cast<double>(p.rect.bottom) + border - origin.y) * p.scale;
        return !(x + 1 > left && x < right && y + 1 > top && y < bottom);
    }

    // The GUI drawn twice by the real services on canvases with a margin; what went wrong
    // goes to the tally.
    void drawAt(graphics::DrawnControl& gui, const Placement& p, const std::string& with, Tally& tally) {
        const std::string where = p.text + with;
        setContext("render with the host's drawing services %s", where.c_str());
        const gmpi::Point origin{std::floor(p.rect.left) - margin, std::floor(p.rect.top) - margin};
        const auto side = [&](float from, float to) {
            return static_cast<int32_t>(std::ceil((static_cast<double>(to) - from + margin) * p.scale));
        };
        const int32_t width = side(origin.x, p.rect.right), height = side(origin.y, p.rect.bottom);
        gui.place(p.rect);
        graphics::Canvas first(width, height, p.scale), second(width, height, p.scale);
        for (graphics::Canvas* canvas : {&first, &second}) {
            const graphics::RenderReport report = gui.render(*canvas, origin, false);
            if (report.result != gmpi::RESULT_OK)
                tally.note("drawing result",
                           "render " + where + " answered " + resultName(report.result) + " (expected RESULT_OK)");
            for (const std::string& problem : report.problems)
                tally.note(foldKey(problem),
                           "render " + where + ": " + problem +
                               " (expected every drawing object made in render released and every clip popped by "
                               "its end)");
        }
        const graphics::DecodedImage a = first.image(), b = second.image();
        int64_t strays = 0, changed = 0;
        int32_t strayAt = -1, changedAt = -1;
        for (int32_t y = 0; y < height; ++y) {
            for (int32_t x = 0; x < width; ++x) {
                const size_t i = (static_cast<size_t>(y) * static_cast<size_t>(width) + static_cast<size_t>(x)) * 4;
                if (a.rgba[i + 3] != 0 && outside(p, origin, x, y)) {
                    if (strays++ == 0) strayAt = y * width + x;
                }
                if (std::memcmp(&a.rgba[i], &b.rgba[i], 4) != 0) {
                    if (changed++ == 0) changedAt = y * width + x;
                }
            }
        }
        const auto unitsOf = [&](int32_t at) {
            return pointText({static_cast<float>(origin.x + (at % width + 0.5) / p.scale),
                              static_cast<float>(origin.y + (at / width + 0.5) / p.scale)});
        };
        if (strays > 0)
            tally.note("drawing outside",
                       "render " + where + " drew " + std::to_string(strays) +
                           " pixel(s) outside its layout rectangle, the first at " + unitsOf(strayAt) +
                           " in panel units (expected nothing more than " + number(border) +
                           " unit outside the rectangle it was arranged to; it was rendered unclipped on a canvas "
                           "with a transparent margin of " +
                           number(margin) + " units)");
        if (changed > 0)
            tally.note("drawing twice", "rendering twice " + where +
                                            " gave different pixels: " + std::to_string(changed) +
                                            " pixel(s) differ, the first at " + unitsOf(changedAt) +
                                            " in panel units (expected the same pixels from the same state)");
    }

    // Every skin (image controls), with pin values a host would set, at each placement.
    void drawing(Check& check) {
        Tally tally;
        for (const Skin& skin : skins(check)) {
            runner_.at("skin: " + skin.label);
            const std::string with = skin.name.empty() ? "" : ", with " + skin.label;
            GuiHost& host = newGuiHost(module_);
            auto images = std::make_shared<SkinFiles>();
            serveSkin(skin, *images, host.files);
            auto services =
                std::make_unique<graphics::GraphicsServices>(std::make_shared<graphics::GraphicsLog>(), images);
            auto drawn =
                std::make_unique<graphics::DrawnControl>(*services, *library_.factory(), module_.id, host.unknown());
            {
                graphics::DrawnControl& gui = *drawn;
                gui.gui().initialize();
                const auto deliver = [&](int32_t pin, const void* data, int32_t size) {
                    gui.gui().receivePinValue(pin, 0, size, size > 0 ? data : nullptr);
                    gui.gui().pinUpdated(pin, 0);
                };
                // The skin's name, and random values (floats and switches: what a control
                // shows, not the sizes and fonts it is styled with, which may rightly
                // make text larger than the control).
                const std::u16string name(skin.name.begin(), skin.name.end());
                for (const PinDescription& p : module_.guiPins) {
                    if (p.output) continue;
                    if (!skin.name.empty() && p.datatype == gmpi::DATATYPE_TEXT) {
                        deliver(p.index, name.data(), static_cast<int32_t>(name.size() * 2));
                    } else if (p.datatype == gmpi::DATATYPE_FLOAT || p.datatype == gmpi::DATATYPE_BOOL) {
                        const std::vector<uint8_t> v = pinValue(random_, p.datatype);
                        deliver(p.index, v.data(), static_cast<int32_t>(v.size()));
                    }
                }
                // A GUI is given at least what it asks for (a skin's frame size, say): what
                // it draws into less is its own business. Controls place their drawing
                // from the context's origin and clip to layoutRect, so every rectangle
                // starts at (0, 0), as they rely on.
                const auto sized = [&](Size wanted) {
                    Size desired{nan, nan};
                    gui.graphics().measure(wanted, &desired);
                    const auto fit = [](float v, float least) {
                        return std::isfinite(v) ? std::min(std::max(v, least), 400.0f) : least;
                    };
                    return Rect{0.0f, 0.0f, fit(desired.width, wanted.width), fit(desired.height, wanted.height)};
                };
                const Rect small = sized({36.0f, 12.0f}), odd = sized({37.5f, 23.75f}), other = sized({41.0f, 29.0f});
                const Rect own = sized({120.0f, 80.0f});
                const std::vector<Placement> placements{
                    {small, 1.0, "at " + rectText(small)},
                    {odd, 1.0, "at " + rectText(odd)},
                    {other, 1.0, "at " + rectText(other)},
                    {own, 1.0, "at " + rectText(own) + " (its own size)"},
                    {other, 2.0, "at " + rectText(other) + " at 2x"},
                    {own, 2.0, "at " + rectText(own) + " (its own size) at 2x"},
                };
                for (const Placement& p : placements) drawAt(gui, p, with, tally);
                gui.close();
            }
            host.instanceReleased();
            // A GUI that outlived its release may still call its graphics host or services.
            if (drawn->host().leakedRefs() != 0) {
                static auto* kept = new std::vector<
                    std::pair<std::unique_ptr<graphics::GraphicsServices>, std::unique_ptr<graphics::DrawnControl>>>();
                kept->emplace_back(std::move(services), std::move(drawn));
            }
        }
        tally.flush(check, "over every size and skin");
    }

    CheckRunner& runner_;
    Library& library_;
    const ModuleDescription& module_;
    const int strictness_;
    Random random_;
    const std::vector<Skin> allSkins_;
    std::vector<Skin> skins_;
    bool found_ = false;
    Point clickAt_{0, 0};
};

}  // namespace

void runGraphicsChecks(CheckRunner& runner, Library& library, const ModuleDescription& module) {
    GraphicsChecks checks(runner, library, module);
    if (!checks.draws()) {
        runner.skipGroup("graphics/*", "not run: the GUI answers none of the graphics identifiers (it does not draw)");
        return;
    }
    checks.runAll();
}

}  // namespace kvxhost::validate
