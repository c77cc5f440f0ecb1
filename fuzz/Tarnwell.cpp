// Fuzzes the Tarnwell library, loaded once from KVX_DIR, with whole sessions: item lists
// of any UTF-16 (markers, ranges, thousands of entries), pin values, layouts (inverted,
// zero, NaN, huge), renders, pointer and wheel sequences with any flags, positions and
// deltas, and menu completions chosen, cancelled, late (after the instance went), out
// of order and during showMenu. Up to two instances share the library's menu slot.
//
// It stops on: a NaN or infinite value sent on a float pin while every float delivered
// was finite, a value of the wrong size, a render that leaves an object referenced or a
// clip pushed, a call on a released object, a host call after the last release, and
// any reference to the hosts or their objects left when the session ends.
#include <dlfcn.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "HostInterfaces.h"
#include "IMpFactory.h"
#include "IMpGraphics.h"
#include "IMpUserInterface.h"
#include "InterfaceIds.h"
#include "MpString.h"
#include "RecordingGraphics.h"

namespace {

// Aborts on a failed condition so that libFuzzer reports the input as a crash; unlike assert, it
// still works in builds that define NDEBUG.
void check(bool ok) {
    if (!ok) std::abort();
}

// Indexes run from 0 in declaration order, and pinCount is both the count and the bound that
// transmitPinValue checks pins against.
enum Pin : int32_t {
    hint,
    bottomColour,
    topColour,
    itemText,
    textColour,
    fontFace,
    fontSize,
    position,
    position2,
    choice,
    itemList,
    maxIndexOut,
    pointerDown,
    wheelModified,
    cornerRadius,
    choiceText,
    pinCount
};
// Indexed by Pin: its 16 letters match pinCount, and the array's extra byte holds the string's
// terminator.
const char pinTypes[pinCount + 1] = "ttttttiffitibbit";  // text, int, float, bool

// Set once by LLVMFuzzerInitialize and used by every create call in every session.
gmpi::IMpFactory2* factory = nullptr;

// The GUI host of one session: checks each value against its pin's type.
class SessionHost final : public gmpi::IGuiHost2 {
public:
    // Hands out itself only for the GUI host and unknown interfaces, adding a reference each time;
    // out is cleared first so that a refused query leaves no stale pointer.
    int32_t queryInterface(const gmpi::MpGuid& iid, void** out) noexcept override {
        if (out == nullptr) return gmpi::RESULT_FAIL;
        *out = nullptr;
        if (!(iid == gmpi::MP_IID_GUI_HOST2 || iid == gmpi::MP_IID_UNKNOWN)) return gmpi::RESULT_UNSUPPORTED;
        *out = static_cast<gmpi::IGuiHost2*>(this);
        addRef();
        return gmpi::RESULT_OK;
    }
    // Counts only: nothing is freed at zero, because the host lives on session's stack and session
    // checks that the count is back to 1 at the end.
    int32_t addRef() noexcept override { return ++refs; }
    int32_t release() noexcept override { return --refs; }
    // Checks each value the library sends. An instance must be live, the pin known, the voice 0,
    // and the size non-negative with data when non-empty. Text must be whole UTF-16 units, int and
    // float values 4 bytes, and bool values 1 byte.
    int32_t transmitPinValue(int32_t pin, int32_t size, const void* data, int32_t voice) noexcept override {
        check(live > 0 && pin >= 0 && pin < pinCount && voice == 0 && size >= 0 && (size == 0 || data != nullptr));
        const char type = pinTypes[pin];
        if (type == 't') check(size % 2 == 0);
        if (type == 'i' || type == 'f') check(size == 4);
        if (type == 'b') check(size == 1);
        if (type == 'f') {
            float v;
            std::memcpy(&v, data, 4);
            // A non-finite float passes only after the session has delivered one, so the run stops
            // only on a NaN or infinity that the library produced itself.
            check(std::isfinite(v) || nonFiniteDelivered);
        }
        // Reads every byte of the value so that the address sanitizer catches one shorter than its
        // stated size; the sum is only stored.
        uint32_t sum = 0;
        for (int32_t i = 0; i < size; ++i) sum += static_cast<const uint8_t*>(data)[i];
        checksum += sum;
        return gmpi::RESULT_OK;
    }
    int32_t reservedSlot4() noexcept override { return gmpi::RESULT_UNSUPPORTED; }
    int32_t reservedSlot5() noexcept override { return gmpi::RESULT_UNSUPPORTED; }
    int32_t sendProcessorMessage(int32_t, int32_t, const void*) noexcept override {
        check(false);  // Tarnwell has no processor
        return gmpi::RESULT_FAIL;
    }
    int32_t reservedSlot7() noexcept override { return gmpi::RESULT_UNSUPPORTED; }
    // Every resource lookup and file open fails, so the library has to run without files.
    int32_t findResourcePath(const char*, const char*, gmpi::IMpUnknown*) noexcept override {
        return gmpi::RESULT_FAIL;
    }
    int32_t openFile(const char*, gmpi::IMpUnknown** out) noexcept override {
        if (out != nullptr) *out = nullptr;
        return gmpi::RESULT_FAIL;
    }

    // Starts at the session's own reference; session expects it back at 1 once everything is torn
    // down.
    int32_t refs = 1;
    int live = 0;  // instances not yet released
    // Set once a NaN, an infinity or arbitrary bytes have reached a float pin.
    bool nonFiniteDelivered = false;
    uint32_t checksum = 0;
};

// Reads the fuzz bytes in order; past the end each read gives 0, so every parse finishes and
// empty() ends the session loop.
class Input {
public:
    Input(const uint8_t* data, size_t size) : data_(data), size_(size) {}
    bool empty() const { return at_ >= size_; }
    uint8_t byte() { return at_ < size_ ? data_[at_++] : 0; }
    int32_t int32() {
        uint32_t v = 0;
        // Little-endian: the bytes 01 00 00 80 give 0x80000001, and memcpy turns that bit pattern
        // into a signed value without an out-of-range conversion.
        for (int i = 0; i < 4; ++i) v |= static_cast<uint32_t>(byte()) << (8 * i);
        int32_t s;
        std::memcpy(&s, &v, 4);
        return s;
    }
    // Small numbers mostly, now and then any 32-bit value.
    int32_t smallInt() {
        const uint8_t b = byte();
        // Bytes below 200 give -5 to 44: b = 7 gives 2, and b = 199 gives 199 % 50 - 5 = 44.
        if (b < 200) return static_cast<int32_t>(b % 50) - 5;
        return int32();
    }
    float number() {
        static const float special[] = {0.0f,   5.0f,  50.0f, 100.0f,   -1.0f,     1e30f,
                                        -1e30f, 3e38f, NAN,   INFINITY, -INFINITY, 0.5f};
        const uint8_t b = byte();
        // Steps of 2.5 from -20 up to 95 x 2.5 - 20 = 217.5.
        if (b < 96) return static_cast<float>(b) * 2.5f - 20.0f;
        // Twelve special values: b = 104 gives 104 % 12 = 8, which is NaN.
        if (b < 240) return special[b % (sizeof special / sizeof special[0])];
        // Bytes 240 and up take any bit pattern, including subnormals and every NaN.
        const int32_t raw = int32();
        float f;
        std::memcpy(&f, &raw, 4);
        return f;
    }
    // A text from a small alphabet of the characters item lists and colours are made of,
    // with any UTF-16 unit (lone surrogates too) now and then.
    std::u16string text() {
        // The -1 below drops the array's terminator from the choice.
        static const char16_t alphabet[] = u"0123456789ABCDEFabcdef ,=-<>|xrange\t";
        const size_t length = byte();
        std::u16string t;
        for (size_t i = 0; i < length && !empty(); ++i) {
            const uint8_t b = byte();
            // Bytes 0xF0 and up take the next two bytes as one UTF-16 unit, so any code unit can
            // appear.
            if (b >= 0xF0)
                t += static_cast<char16_t>(byte() | (byte() << 8));
            else
                t += alphabet[b % (sizeof alphabet / sizeof alphabet[0] - 1)];
        }
        return t;
    }
    // A list of count entries, markers among them.
    std::u16string longList() {
        // Up to 255 x 40 = 10200 entries; a byte of 0 gives an empty list.
        const int count = byte() * 40;
        static const char16_t* const kinds[] = {u"e", u"----", u">>>>sub", u"<<<<", u"||||", u"x=7", u""};
        std::u16string t;
        for (int i = 0; i < count; ++i) {
            t += kinds[byte() % 7];
            t += u',';
        }
        return t;
    }

private:
    const uint8_t* data_;
    size_t size_;
    size_t at_ = 0;
};

// Each non-null pointer holds one reference; a null gui marks an empty slot.
struct Instance {
    gmpi::IMpUserInterface2B* gui = nullptr;
    gmpi_gui_api::IMpGraphics4* gfx = nullptr;
};

// Each query adds a reference, so after the creation reference is dropped, release must report
// exactly the two queried references. Only then is the recording graphics host attached and the
// instance counted as live.
Instance create(kvxhost::RecordingGraphics& graphics, SessionHost& host) {
    void* object = nullptr;
    check(factory->createBare(u"Tarnwell", gmpi::MP_KIND_GUI, &object) == gmpi::RESULT_OK && object != nullptr);
    auto* unknown = static_cast<gmpi::IMpUnknown*>(object);
    Instance i;
    void* face = nullptr;
    unknown->queryInterface(gmpi::MP_IID_USER_INTERFACE2B, &face);
    i.gui = static_cast<gmpi::IMpUserInterface2B*>(face);
    unknown->queryInterface(gmpi::MP_IID_GRAPHICS4, &face);
    i.gfx = static_cast<gmpi_gui_api::IMpGraphics4*>(face);
    check(unknown->release() == 2 && i.gui != nullptr && i.gfx != nullptr);
    check(i.gui->attachHost(graphics.hostObject()) == gmpi::RESULT_OK);
    ++host.live;
    return i;
}

// Releases the graphics interface first, which must leave one reference, then the UI interface,
// which must reach zero. An empty slot is skipped, so calling it twice is harmless.
void releaseInstance(Instance& i, SessionHost& host) {
    if (i.gui == nullptr) return;
    check(i.gfx->release() == 1);
    check(i.gui->release() == 0);
    i = Instance{};
    --host.live;
}

// Always voice 0; the value is stored first and pinUpdated signalled after.
void deliver(Instance& i, int32_t pin, const void* data, size_t size) {
    i.gui->receivePinValue(pin, 0, static_cast<int32_t>(size), data);
    i.gui->pinUpdated(pin, 0);
}

// RTLD_NOW resolves every symbol at load, so a missing one fails here; any failure aborts before
// fuzzing starts.
gmpi::IMpFactory2* load() {
    const std::string path = std::string(KVX_DIR) + "/Tarnwell.kvx";
    void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    check(handle != nullptr);
    using GetFactory = int32_t (*)(void**);
    auto get = reinterpret_cast<GetFactory>(dlsym(handle, "MP_GetFactory"));
    void* unknown = nullptr;
    check(get != nullptr && get(&unknown) == gmpi::RESULT_OK);
    void* f = nullptr;
    static_cast<gmpi::IMpUnknown*>(unknown)->queryInterface(gmpi::MP_IID_FACTORY2, &f);
    check(f != nullptr);
    return static_cast<gmpi::IMpFactory2*>(f);
}

// Bit k of the refused mask refuses createOps[k]; the eight names fill one byte.
const char* const createOps[] = {
    "createSolidColorBrush",     "getFactory",       "createPathGeometry", "open", "createGradientStopCollection",
    "createLinearGradientBrush", "createTextFormat", "createPopupMenu"};

// Each op byte's top bit picks an instance slot, and its low seven bits mod 20 pick the action,
// until the input runs out.
void session(Input& in) {
    SessionHost host;
    {
        kvxhost::RecordingGraphics graphics;
        // Individual calls are not kept, but faults() and liveObjects() are still checked at the
        // end.
        graphics.recordCalls = false;
        // Host calls that the library makes through the recorder reach SessionHost, where pin
        // values are checked.
        graphics.host().delegate = &host;
        uint32_t refused = 0;
        // refused starts at 0, so nothing is refused until op 17 sets a mask.
        graphics.refuse = [&](const std::string& op) {
            for (size_t k = 0; k < sizeof createOps / sizeof createOps[0]; ++k)
                if ((refused & (1u << k)) != 0 && op == createOps[k]) return true;
            return false;
        };
        bool modal = false;
        // While modal is on, each new menu completes inside showMenu itself with result 0 and item
        // 1.
        graphics.onMenuCreated = [&](kvxhost::FakePopupMenu& menu) {
            menu.completeWhileShowing = modal;
            menu.resultWhileShowing = 0;
            menu.chosenId = 1;
        };

        // Slot 1 starts empty; op 0 or op 19 on that slot fills it.
        Instance instances[2] = {create(graphics, host), Instance{}};
        while (!in.empty()) {
            const uint8_t op = in.byte();
            Instance& it = instances[(op >> 7) & 1];
            const int what = (op & 0x7F) % 20;
            if (it.gui == nullptr && what < 14) {  // an instance that was released, or not made yet
                if (what == 0) it = create(graphics, host);
                continue;
            }
            switch (what) {
                case 0: {
                    // A byte below 16 sends a long list of markers, otherwise a short random text;
                    // the size in bytes is twice the UTF-16 length.
                    const std::u16string list = in.byte() < 16 ? in.longList() : in.text();
                    deliver(it, itemList, list.data(), list.size() * 2);
                    break;
                }
                case 1: {
                    const int32_t v = in.smallInt();
                    deliver(it, choice, &v, 4);
                    break;
                }
                case 2: {
                    const int32_t v = in.smallInt();
                    deliver(it, in.byte() % 2 ? fontSize : cornerRadius, &v, 4);
                    break;
                }
                case 3: {
                    const float v = in.number();
                    // Recorded before delivery, so that an echo of this value is not blamed on the
                    // library.
                    if (!std::isfinite(v)) host.nonFiniteDelivered = true;
                    deliver(it, in.byte() % 2 ? position : position2, &v, 4);
                    break;
                }
                case 4: {
                    static const int32_t textPins[] = {hint, bottomColour, topColour, textColour, fontFace, choiceText};
                    const std::u16string t = in.text();
                    deliver(it, textPins[in.byte() % 6], t.data(), t.size() * 2);
                    break;
                }
                case 5: {
                    const gmpi::Rect r{in.number(), in.number(), in.number(), in.number()};
                    it.gfx->arrange(&r);
                    break;
                }
                case 6:
                case 7: {
                    // Two of the twenty actions render, and each render must return OK and pass
                    // clean().
                    const auto outcome = graphics.render(it.gfx);
                    check(outcome.result == gmpi::RESULT_OK && outcome.clean());
                    break;
                }
                case 8:
                case 9:
                case 10: {
                    // -1 sets every flag bit at once.
                    static const int32_t flagSets[] = {0x10, 0, 0x10010, 0x20010, 0x30010, 0x40010, 0x10000, -1};
                    const int32_t flags = flagSets[in.byte() % 8];
                    const gmpi::Point p{in.number(), in.number()};
                    if (what == 8) it.gfx->onPointerDown(flags, p);
                    if (what == 9) it.gfx->onPointerMove(flags, p);
                    if (what == 10) it.gfx->onPointerUp(flags, p);
                    break;
                }
                case 11: {
                    const int32_t flags = in.byte() % 2 ? 0x10000 : 0;
                    // Mostly deltas of (b % 9 - 4) x 120, from -480 to 480; otherwise any 32-bit
                    // delta.
                    it.gfx->onMouseWheel(flags, in.byte() < 200 ? (in.byte() % 9 - 4) * 120 : in.int32(), {0, 0});
                    break;
                }
                case 12: {
                    gmpi_sdk::MpString tip;
                    it.gfx->queryToolTip({in.number(), in.number()}, &tip);
                    break;
                }
                case 13: {
                    // Gives -1 to pinCount inclusive, so both ends are out of range.
                    const int32_t pin = in.byte() % (pinCount + 2) - 1;
                    uint8_t bytes[8] = {};
                    const size_t n = in.byte() % 9;
                    for (size_t k = 0; k < n; ++k) bytes[k] = in.byte();
                    if (pin == position || pin == position2) host.nonFiniteDelivered = true;  // any bytes: maybe NaN
                    // A count of 0 sends a null pointer with size 0.
                    deliver(it, pin, n == 0 ? nullptr : bytes, n);
                    break;
                }
                case 14:
                case 15: {
                    // Complete one of the menus still shown, chosen or not, with any id.
                    std::vector<kvxhost::FakePopupMenu*> shown;
                    for (auto* menu : graphics.menus())
                        if (menu->shown()) shown.push_back(menu);
                    if (shown.empty()) break;
                    const uint8_t b = in.byte();
                    // The same byte picks the menu, and its top bit picks result 0 rather than -1;
                    // the id is any smallInt.
                    shown[b % shown.size()]->complete(b & 0x80 ? 0 : -1, in.smallInt());
                    break;
                }
                case 16: releaseInstance(it, host); break;
                case 17: refused = in.byte(); break;
                case 18: modal = !modal; break;
                default:
                    // Action 19 only; it fills slot 1 whichever slot the op byte named.
                    if (instances[1].gui == nullptr) instances[1] = create(graphics, host);
                    break;
            }
        }
        // Both slots are released before the reference checks, so their references are already
        // gone.
        for (Instance& i : instances) releaseInstance(i, host);
        // Only the session's own reference to the recorder's host may remain.
        check(graphics.host().refs() == 1);
        check(graphics.faults().empty());
        // The recorder closes the menus still shown; then nothing may be left referenced.
        for (auto* menu : graphics.menus()) menu->complete(-1);
        check(graphics.liveObjects().empty());
    }
    // Checked after the recorder is destroyed, so references it still held are gone.
    check(host.refs == 1);
}

}  // namespace

// Loads the library once per process, before any input runs.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
    factory = load();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // Each input is a whole session; Input holds nothing beyond the bytes and a read position.
    Input in(data, size);
    session(in);
    return 0;
}
