// The libraries driven as a host built by another compiler drives them: no C++ class of
// the interface headers on the host's side. Every call goes through a slot number of the
// object's table with the object as first argument, and the hosts are hand-made tables of
// plain functions. On x64 (Windows and Linux alike) that is the call a C++ compiler emits
// for a virtual function, so a library passes only if each named slot sits at its number
// and the arguments arrive in the registers the convention gives them.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdio>
#include <cstring>
#include <string>
#include <type_traits>
#include <typeinfo>
#include <vector>

#include "HostInterfaces.h"
#include "IMpFactory.h"
#include "IMpPlugin.h"
#include "IMpUserInterface.h"
#include "IString.h"
#include "InterfaceIds.h"
#include "LoadedLibrary.h"
#include "TimedEvent.h"

namespace {

using gmpi::MpGuid;

// An interface is its table pointer alone, and has no virtual destructor: compilers give a
// destructor one slot or two, so it would move every slot after it.
template <typename... Interface>
constexpr bool plainTables() {
    return ((std::is_polymorphic<Interface>::value && !std::has_virtual_destructor<Interface>::value &&
             sizeof(Interface) == sizeof(void*)) &&
            ...);
}
static_assert(
    plainTables<gmpi::IMpUnknown, gmpi::IMpFactory, gmpi::IMpFactory2, gmpi::IMpPlugin, gmpi::IMpPlugin2,
                gmpi::IoldSchoolInitialisation, gmpi::IMpLegacyInitialization, gmpi::IMpUserInterface,
                gmpi::IMpUserInterface2B, gmpi::IString, gmpi::IProcessorHost, gmpi::IProcessorHost2, gmpi::IGuiHost,
                gmpi::IGuiHost2, gmpi::IHostFile, gmpi::IGraphicsHost, gmpi::IPopupMenu, gmpi::IContextItemSink>(),
    "interfaces are bare tables of functions");

// Slot `slot` of the object's table, called as a plain function of (object, args...).
template <typename Result, typename... Args>
Result call(void* object, int slot, Args... args) {
    const auto* table = *static_cast<void* const* const*>(object);
    return reinterpret_cast<Result (*)(void*, Args...)>(table[slot])(object, args...);
}

std::string hex(const void* data, int32_t size) {
    std::string text;
    char byte[3];
    for (int32_t i = 0; i < size; ++i) {
        std::snprintf(byte, sizeof byte, "%02x", static_cast<const uint8_t*>(data)[i]);
        text += byte;
    }
    return text;
}

// A hand-made table. The two words before the slots are where this compiler's tables keep
// the offset to the whole object and its type; the sanitizer builds of the libraries read
// them to check the type of every object they call.
template <size_t count>
struct HandMadeTable {
    std::ptrdiff_t offsetToWhole;
    const std::type_info* type;
    const void* slots[count];
};

// A host object: its table pointer first, as the library expects, then what it saw.
struct TableHost {
    const void* const* table;
    std::vector<MpGuid> answers;  // identifiers it answers with itself
    int32_t references = 1;
    std::vector<std::string> calls;
};

int32_t queryInterface(TableHost* self, const MpGuid* iid, void** out) {
    *out = nullptr;
    for (const MpGuid& answered : self->answers)
        if (std::memcmp(iid, &answered, sizeof answered) == 0) {
            *out = self;
            ++self->references;
            return gmpi::RESULT_OK;
        }
    return gmpi::RESULT_UNSUPPORTED;
}
int32_t addRef(TableHost* self) { return ++self->references; }
int32_t release(TableHost* self) { return --self->references; }
// A slot the modules here must not call: a placeholder, or a service they do not use.
template <int slot>
int32_t unexpected(TableHost* self) {
    self->calls.push_back("slot " + std::to_string(slot));
    return gmpi::RESULT_UNSUPPORTED;
}

// IProcessorHost, slots 0-8.
int32_t sendPinValue(TableHost* self, int32_t position, int32_t pin, int32_t size, const void* data) {
    self->calls.push_back("sendPinValue " + std::to_string(position) + " " + std::to_string(pin) + " " +
                          hex(data, size));
    return gmpi::RESULT_OK;
}
int32_t sendPinStreaming(TableHost* self, int32_t position, int32_t pin, bool streaming) {
    self->calls.push_back("sendPinStreaming " + std::to_string(position) + " " + std::to_string(pin) + " " +
                          (streaming ? "true" : "false"));
    return gmpi::RESULT_OK;
}
int32_t requestSleep(TableHost* self) {
    self->calls.push_back("requestSleep");
    return gmpi::RESULT_OK;
}
int32_t sendGuiMessage(TableHost* self, int32_t id, int32_t size, const void* data) {
    self->calls.push_back("sendGuiMessage " + std::to_string(id) + " " + hex(data, size));
    return gmpi::RESULT_OK;
}
int32_t queryBlockSize(TableHost*, int32_t* out) {
    *out = 64;
    return gmpi::RESULT_OK;
}
int32_t querySampleRate(TableHost*, float* out) {
    *out = 44100.0f;
    return gmpi::RESULT_OK;
}
const HandMadeTable<9> processorHostTable{
    0,
    &typeid(gmpi::IProcessorHost),
    {reinterpret_cast<const void*>(&queryInterface), reinterpret_cast<const void*>(&addRef),
     reinterpret_cast<const void*>(&release), reinterpret_cast<const void*>(&sendPinValue),
     reinterpret_cast<const void*>(&sendPinStreaming), reinterpret_cast<const void*>(&requestSleep),
     reinterpret_cast<const void*>(&sendGuiMessage), reinterpret_cast<const void*>(&queryBlockSize),
     reinterpret_cast<const void*>(&querySampleRate)}};

// IGuiHost2, slots 0-9.
int32_t transmitPinValue(TableHost* self, int32_t pin, int32_t size, const void* data, int32_t voice) {
    self->calls.push_back("transmitPinValue " + std::to_string(pin) + " " + hex(data, size) + " voice " +
                          std::to_string(voice));
    return gmpi::RESULT_OK;
}
int32_t sendProcessorMessage(TableHost* self, int32_t id, int32_t size, const void* data) {
    self->calls.push_back("sendProcessorMessage " + std::to_string(id) + " " + hex(data, size));
    return gmpi::RESULT_OK;
}
const HandMadeTable<10> guiHost2Table{
    0,
    &typeid(gmpi::IGuiHost2),
    {reinterpret_cast<const void*>(&queryInterface), reinterpret_cast<const void*>(&addRef),
     reinterpret_cast<const void*>(&release), reinterpret_cast<const void*>(&transmitPinValue),
     reinterpret_cast<const void*>(&unexpected<4>), reinterpret_cast<const void*>(&unexpected<5>),
     reinterpret_cast<const void*>(&sendProcessorMessage), reinterpret_cast<const void*>(&unexpected<7>),
     reinterpret_cast<const void*>(&unexpected<8>), reinterpret_cast<const void*>(&unexpected<9>)}};

// The library's factory, reached through MP_GetFactory and slot 0 only.
void* factory2Of(const kvx_test::LoadedLibrary& lib) {
    auto get = reinterpret_cast<int32_t (*)(void**)>(lib.symbol("MP_GetFactory"));
    void* unknown = nullptr;
    EXPECT_EQ(get(&unknown), gmpi::RESULT_OK);
    void* factory = nullptr;
    EXPECT_EQ((call<int32_t>(unknown, 0, &gmpi::MP_IID_FACTORY2, &factory)), gmpi::RESULT_OK);
    return factory;
}

// Creates with createBare (IMpFactory2 slot 5) and answers the face asked for.
void* create(void* factory, const char16_t* id, int32_t kind, const MpGuid& face) {
    void* object = nullptr;
    EXPECT_EQ((call<int32_t>(factory, 5, id, kind, &object)), gmpi::RESULT_OK);
    if (object == nullptr) return nullptr;
    void* wanted = nullptr;
    EXPECT_EQ((call<int32_t>(object, 0, &face, &wanted)), gmpi::RESULT_OK);
    EXPECT_EQ(call<int32_t>(object, 2), 1);  // the face's reference remains
    return wanted;
}

TEST(SlotTable, FactoryDescribesItselfThroughSlotFour) {
    kvx_test::LoadedLibrary lib("Tickwen");
    void* factory = factory2Of(lib);
    int32_t version = 0;
    char16_t text[64] = {};
    EXPECT_EQ((call<int32_t>(factory, 4, &version, 64, text)), gmpi::RESULT_OK);
    EXPECT_EQ(version, 30800);
    EXPECT_EQ(std::u16string(text).rfind(u"MS Compiler V", 0), 0u);
}

// Keplow's processor, as the host's audio thread sees it: a key message from the GUI
// becomes a note number at once and a MIDI 2.0 Note On in the next block.
TEST(SlotTable, ProcessorTakesMessagesAndBlocksAndCallsItsHostBySlot) {
    kvx_test::LoadedLibrary lib("Keplow");
    TableHost host{processorHostTable.slots, {gmpi::MP_IID_PROCESSOR_HOST}, 1, {}};
    void* plugin = create(factory2Of(lib), u"Keplow", 0, gmpi::MP_IID_PLUGIN2);
    ASSERT_NE(plugin, nullptr);
    EXPECT_EQ((call<int32_t>(plugin, 3, static_cast<void*>(&host))), gmpi::RESULT_OK);  // attachHost
    EXPECT_GT(host.references, 1);
    EXPECT_EQ((call<int32_t>(plugin, 4)), gmpi::RESULT_OK);  // activate

    gmpi::TimedEvent startup{0, gmpi::EVENT_STARTUP, -1, 0, {}, nullptr, nullptr};
    call<void>(plugin, 6, int32_t{32}, static_cast<const gmpi::TimedEvent*>(&startup));  // runBlock
    host.calls.clear();

    const int32_t key[2] = {64, 1};
    call<int32_t>(plugin, 7, int32_t{2213}, int32_t{8}, static_cast<const void*>(key));  // guiMessage
    call<void>(plugin, 6, int32_t{32}, static_cast<const gmpi::TimedEvent*>(nullptr));
    EXPECT_EQ(host.calls, (std::vector<std::string>{"sendPinValue 0 1 40000000", "sendPinValue 0 0 40904000c78e0000"}));

    EXPECT_EQ(call<int32_t>(plugin, 2), 0);  // release destroys it, and it lets go of the host
    EXPECT_EQ(host.references, 1);
}

// Lumbrel's GUI, as the host's UI thread sees it: a value arrives by receivePinValue
// and the output goes back through IGuiHost2 slot 3 and no other.
TEST(SlotTable, GuiTakesPinValuesAndTransmitsThroughSlotThree) {
    kvx_test::LoadedLibrary lib("Lumbrel");
    TableHost host{guiHost2Table.slots, {gmpi::MP_IID_GUI_HOST2}, 1, {}};
    void* gui = create(factory2Of(lib), u"Lumbrel", 2, gmpi::MP_IID_USER_INTERFACE2B);
    ASSERT_NE(gui, nullptr);
    EXPECT_EQ((call<int32_t>(gui, 3, static_cast<void*>(&host))), gmpi::RESULT_OK);  // attachHost
    EXPECT_EQ(call<int32_t>(gui, 4), gmpi::RESULT_OK);                               // initialize

    const uint8_t on = 1, off = 0;
    for (const uint8_t* value : {&on, &off}) {  // receivePinValue (pin, voice, size, data)
        EXPECT_EQ((call<int32_t>(gui, 5, int32_t{7}, int32_t{0}, int32_t{1}, static_cast<const void*>(value))),
                  gmpi::RESULT_OK);
    }
    EXPECT_EQ(host.calls, (std::vector<std::string>{"transmitPinValue 0 01 voice 0", "transmitPinValue 0 00 voice 0"}));

    EXPECT_EQ(call<int32_t>(gui, 2), 0);
    EXPECT_EQ(host.references, 1);
}

}  // namespace
