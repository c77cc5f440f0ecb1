// What kvxhost and its bridge program (kvxbridge.exe, running a Windows library under
// wine) share: the layout of the shared memory between them, the frames of the calls that
// cross, and the kinds of object that cross. Compiled by both sides (g++ for Linux, the
// MinGW-w64 compiler for the bridge), so only fixed-width fields, each asserted.
//
// The memory is one file (a memfd of kvxhost) that both processes map whole; offsets into
// it mean the same on both sides, addresses do not. A Header sits at an offset of its own
// per bridge, followed by that bridge's channels. A channel joins one thread of each side:
// calls go on it in frames, strictly one side at a time, the other waiting on a futex word
// of the channel. A frame for a call made while serving a call of the other side goes
// above the frame being served, so that nesting to any depth never overwrites the
// arguments of a call still running; a reply takes the place of its call.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

namespace kvxbridge {

enum Side : uint32_t { linuxSide = 0, windowsSide = 1 };

// Objects that cross, by the interface they are seen through. The same numbers on both
// sides; a kind a side has no proxy for is refused (queryInterface answers unsupported).
enum Kind : uint32_t {
    kindUnknown = 0,  // IMpUnknown alone
    // Implemented by a library.
    kindFactory,  // IMpFactory and IMpFactory2 (the second only adds a slot)
    kindPlugin,   // IMpPlugin
    kindPlugin2,  // IMpPlugin2
    kindLegacyInitialization,
    kindUserInterface2,  // IMpUserInterface2 and IMpUserInterface2B
    kindUserInterface,   // the legacy IMpUserInterface
    kindGraphics,        // IMpGraphics to IMpGraphics4 (each adds slots)
    kindCompletionCallback,
    // Either side: a library's MpString passed to findResourcePath, a host's string to queryToolTip.
    kindString,
    // Implemented by a host.
    kindProcessorHost,
    kindProcessorHost2,
    kindGuiHost,
    kindGuiHost2,
    kindHostFile,
    kindGraphicsHost,
    kindPopupMenu,
    kindContextItemSink,
    kindDrawingContext,
    kindDrawingFactory,
    kindSolidColorBrush,
    kindLinearGradientBrush,
    kindGradientStopCollection,
    kindTextFormat,
    kindPathGeometry,
    kindGeometrySink,
    kindBitmap,
    kindBitmapPixels,
    kindCount
};

// Slots past any interface's own: what a proxy asks of the object behind it.
enum Operation : uint32_t {
    opFlushProcessorCalls = 1001,  // the processor host calls batched so far in a runBlock (see below)
    opShutdown,                    // the bridge unloads the library and ends
    opPixelsDone,                  // locked pixels' copy (offset, bytes): written back, and given up
};

// One object as it crosses: its address on the side it lives on.
struct WireRef {
    uint64_t address;  // 0 for null
    uint32_t kind;     // Kind
    uint32_t home;     // Side the object lives on
};
static_assert(sizeof(WireRef) == 16, "WireRef is shared by two compilers");

enum FrameType : uint32_t { frameCall = 1, frameReply = 2 };
enum FrameStatus : uint32_t {
    statusDone = 0,
    statusTooLarge = 1,     // arguments or reply did not fit the channel: the call answers RESULT_FAIL
    statusUnsupported = 2,  // no such slot on that kind of object
};

struct Frame {
    uint32_t type;    // FrameType
    uint32_t status;  // FrameStatus (replies)
    uint32_t kind;    // Kind of the target (calls)
    uint32_t slot;    // slot number or Operation (calls)
    uint64_t target;  // the object called, an address on the receiving side (calls)
    uint64_t size;    // bytes of the frame with its payload, a multiple of frameAlign
};
static_assert(sizeof(Frame) == 32, "Frame is shared by two compilers");
constexpr uint64_t frameAlign = 16;

struct Channel {
    // Futex words, one per side: bumped by the other side when it posts a frame.
    std::atomic<uint32_t> wake[2];
    // What each side has seen of its word (written by that side only).
    uint32_t seen[2];
    std::atomic<uint64_t> posted;  // offset in the channel buffer of the frame posted last
    // Linux thread id of a forward channel, Windows thread id of a reverse one; 0 when free.
    std::atomic<int64_t> owner;
    uint64_t buffer;    // offset of the channel's buffer in the shared memory
    uint64_t capacity;  // its bytes
    // The Linux scheduling policy and priority of the thread that owns a forward channel,
    // which the bridge's thread serving it takes too: an audio thread of real-time
    // priority waiting on a thread of none would wait behind every other program.
    std::atomic<int32_t> policy;
    std::atomic<int32_t> priority;
    uint8_t padding[8];
};
static_assert(sizeof(Channel) == 64 && std::atomic<uint32_t>::is_always_lock_free &&
                  std::atomic<int32_t>::is_always_lock_free && std::atomic<uint64_t>::is_always_lock_free &&
                  std::atomic<int64_t>::is_always_lock_free,
              "Channel is shared by two compilers");

// Forward channels carry calls a Linux thread starts; reverse ones calls a thread the
// library started itself (a GUI's worker) starts, served by a Linux thread each.
constexpr int32_t forwardChannels = 16;
constexpr int32_t reverseChannels = 4;
constexpr int32_t channelCount = forwardChannels + reverseChannels;
constexpr uint64_t channelCapacity = 32ull << 20;  // sparse: only the pages used are memory

enum BridgeState : uint32_t { stateStarting = 0, stateReady = 1, stateFailed = 2, stateCrashed = 3 };

// What the bridge leaves when the library crashes it (an unhandled exception).
struct CrashNote {
    uint32_t code;           // the Windows exception code, e.g. 0xC0000005
    uint32_t inLibrary;      // 1 when the address lies in the library
    uint64_t address;        // where it happened
    uint64_t offset;         // address - the library's base, when inLibrary
    uint64_t parameters[2];  // of an access violation: 0 read, 1 write, 8 execute; the address
};
static_assert(sizeof(CrashNote) == 40, "CrashNote is shared by two compilers");

struct Header {
    uint32_t magic;
    uint32_t version;
    std::atomic<uint32_t> state;  // BridgeState; a futex word the Linux side waits on at start
    uint32_t factoryKind;         // the face the factory's pointer is
    uint64_t factory;             // the library's factory (MP_GetFactory's object), once ready
    uint64_t windowsBase;         // where the bridge mapped the shared memory
    int64_t linuxProcess;         // kvxhost's process id: the bridge ends when its parent does
    char error[1024];             // why the library did not load (stateFailed), UTF-8
    CrashNote crash;              // stateCrashed
    uint8_t padding[48];
    Channel channels[channelCount];
};
static_assert(offsetof(Header, channels) % 64 == 0, "channels are cache-line aligned");

constexpr uint32_t headerMagic = 0x4258564Bu;  // "KVXB"
constexpr uint32_t headerVersion = 2;

// A processor's calls to its host made inside runBlock travel back in one batch with
// runBlock's reply (one hand-off each way per block), each as a BatchedCall followed by
// its data; the Linux side makes them, in order, before runBlock returns there. A batch
// that outgrows the channel, or a call that cannot wait (a query), sends what is batched
// first (opFlushProcessorCalls).
struct BatchedCall {
    uint64_t target;  // the host object called (a Linux address)
    uint32_t slot;    // IProcessorHost slot: 3 sendPinValue, 4 sendPinStreaming, 5 requestSleep, 6 sendGuiMessage;
                      // with batchedNullData set when the call's data pointer was null
    int32_t a;        // position, or message id
    int32_t b;        // pin, or the streaming flag
    int32_t
        size;  // the call's size; that many data bytes follow (padded to 8) when it was above 0 and the data not null
};
constexpr uint32_t batchedNullData = 0x80000000u;
static_assert(sizeof(BatchedCall) == 24, "BatchedCall is shared by two compilers");

constexpr uint64_t alignUp(uint64_t value, uint64_t alignment) {
    return (value + alignment - 1) / alignment * alignment;
}

}  // namespace kvxbridge
