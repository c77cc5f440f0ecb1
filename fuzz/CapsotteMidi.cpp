// Event streams into the Capsotte processor loaded from its built library: MIDI bytes
// of any length (inline or by pointer) on any pin, pin values, streaming changes,
// start-up events and GUI messages, over blocks of random sizes. The velocity buffer has
// guard samples after the block that must stay untouched.
#include <dlfcn.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "FuzzProcessorHost.h"
#include "IMpFactory.h"
#include "IMpPlugin.h"
#include "InterfaceIds.h"
#include "RefPtr.h"
#include "TimedEvent.h"

namespace {

constexpr int32_t maxBlock = 64;
constexpr int32_t guard = 16;
constexpr float guardValue = -12345.0f;
constexpr int32_t velocityPin = 5;

gmpi::IMpFactory2* factory() {
    static gmpi::IMpFactory2* loaded = [] {
        void* handle = dlopen(KVX_DIR "/Capsotte.kvx", RTLD_NOW | RTLD_LOCAL);
        if (handle == nullptr) std::abort();
        auto get = reinterpret_cast<int32_t (*)(void**)>(dlsym(handle, "MP_GetFactory"));
        void* unknown = nullptr;
        if (get == nullptr || get(&unknown) != gmpi::RESULT_OK) std::abort();
        void* f2 = nullptr;
        static_cast<gmpi::IMpUnknown*>(unknown)->queryInterface(gmpi::MP_IID_FACTORY2, &f2);
        static_cast<gmpi::IMpUnknown*>(unknown)->release();
        if (f2 == nullptr) std::abort();
        return static_cast<gmpi::IMpFactory2*>(f2);  // kept loaded for the whole run
    }();
    return loaded;
}

// Reads the fuzz input front to back; zeros once it runs out.
struct Reader {
    const uint8_t* data;
    size_t size;
    size_t at = 0;
    bool done() const { return at >= size; }
    uint8_t byte() { return at < size ? data[at++] : 0; }
    int32_t int32() {
        int32_t v = 0;
        for (int i = 0; i < 4; ++i) v = static_cast<int32_t>(static_cast<uint32_t>(v) << 8 | byte());
        return v;
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    kvx_fuzz::FuzzProcessorHost host;
    gmpi_sdk::RefPtr<gmpi::IMpPlugin> plugin;
    if (factory()->createWithHost(u"CapsotteX", 0, host.unknown(), plugin.put()) != gmpi::RESULT_OK || !plugin)
        std::abort();

    std::vector<float> velocity(maxBlock + guard, guardValue);
    plugin->bindBuffer(velocityPin, velocity.data());
    plugin->activate();

    Reader in{data, size};
    std::vector<std::unique_ptr<uint8_t[]>> payloads;
    while (!in.done()) {
        const int32_t count = 1 + in.byte() % maxBlock;
        const int32_t eventCount = in.byte() % 8;
        std::vector<gmpi::TimedEvent> events(static_cast<size_t>(eventCount));
        payloads.clear();
        for (gmpi::TimedEvent& e : events) {
            e = gmpi::TimedEvent{};
            e.time = in.byte() % count;
            const uint8_t what = in.byte();
            e.kind = gmpi::EVENT_PIN_VALUE + what % 5;
            e.pin = (what >> 3) % 8;  // 6 and 7 are no pin
            const int32_t length = in.byte() % 20;
            const bool byPointer = length > 8 || (what & 0x80) != 0;
            if (byPointer) {
                payloads.emplace_back(new uint8_t[static_cast<size_t>(std::max(length, 1))]);
                for (int32_t i = 0; i < length; ++i) payloads.back()[static_cast<size_t>(i)] = in.byte();
                e.data = reinterpret_cast<const char*>(payloads.back().get());
            } else {
                for (int32_t i = 0; i < length; ++i) e.inlineData[i] = static_cast<char>(in.byte());
            }
            e.size = length;
        }
        std::sort(events.begin(), events.end(),
                  [](const gmpi::TimedEvent& a, const gmpi::TimedEvent& b) { return a.time < b.time; });
        for (size_t i = 0; i + 1 < events.size(); ++i) events[i].next = &events[i + 1];

        plugin->runBlock(count, events.empty() ? nullptr : events.data());
        for (int32_t i = maxBlock; i < maxBlock + guard; ++i)
            if (velocity[static_cast<size_t>(i)] != guardValue) std::abort();

        // Between blocks, sometimes a message as the GUI would send it (or not quite).
        const uint8_t gui = in.byte();
        if (gui & 1) {
            const int32_t value[2] = {in.int32(), in.int32()};
            plugin->guiMessage(22322 + (gui >> 6), (gui >> 1) % 9, value);
        }
    }
    if (plugin.detach()->release() != 0) std::abort();
    if (host.leakedRefs() != 0) std::abort();
    return 0;
}
