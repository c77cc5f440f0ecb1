// Peer: one side of a bridge (kvxhost's, or the bridge program's), the part both share:
// making calls on the other side's objects, serving the other side's calls on its own,
// and the proxies that stand for the other side's objects here.
//
// Calls. A thread calls through a channel: the channel of the call it is serving, when it
// is serving one of the other side's calls on this peer (the call nests, and is served by
// the thread waiting there), otherwise one the side gives it (acquireChannel: a Linux
// thread keeps one forward channel for its life; a library's own thread takes a reverse
// channel for one call). While a call waits for its reply, the calls the other side makes
// meanwhile are served on the waiting thread, so every call runs on the thread that the
// call it nests in runs on, as it would in one process.
//
// Proxies. An object of the other side is met here as a proxy of the kind it was asked
// for by (one per object and kind; asked for as a bare IMpUnknown, the proxy any face at
// that address already has, so that identities compare as they would in one process).
// Every addRef and release goes to the object, and answers what the object answers: a
// host judges a library by those counts (a factory that is not counted answers 1 and 1),
// so they are never made up here. The proxies of one object's faces (met through its
// queryInterface) are kept together, and go together once none of them holds a
// reference or is lent to a call: so the identity a face led to stays the same pointer
// while any face of the object is held, as it would in one process. An object lent for
// the length of a call (an argument) gets a proxy that lives at least as long as the call.
//
// Objects crossing are written as WireRefs: an object of this side by its address, a
// proxy by the address of the object it stands for, on the other side.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <utility>

#include "IMpUnknown.h"
#include "Message.h"
#include "Wire.h"

namespace kvxbridge {

// Futex waits and wakes on a word of the shared memory, across processes (Futex.cpp of
// each side). wait: false when it timed out (or was interrupted), true when woken or the
// word was not `expected`.
namespace futex {
bool wait(std::atomic<uint32_t>* word, uint32_t expected, int32_t timeoutMs) noexcept;
void wake(std::atomic<uint32_t>* word) noexcept;
}  // namespace futex

class Peer;
class Call;

class Proxy {
public:
    Proxy(Peer& peer, uint64_t address, Kind kind) : peer_(peer), address_(address), kind_(kind) {}
    virtual ~Proxy() = default;
    Proxy(const Proxy&) = delete;
    Proxy& operator=(const Proxy&) = delete;

    // The interface pointer this proxy presents (what callers here hold).
    virtual gmpi::IMpUnknown* face() noexcept = 0;
    Peer& peer() const noexcept { return peer_; }
    uint64_t address() const noexcept { return address_; }
    Kind kind() const noexcept { return kind_; }

protected:
    // The three slots of IMpUnknown, for every proxy.
    int32_t proxyQueryInterface(const gmpi::MpGuid& iid, void** out) noexcept;
    int32_t proxyAddRef() noexcept;
    int32_t proxyRelease() noexcept;
    // A slot whose arguments are plain values and whose answer is a result code.
    template <class... Args>
    int32_t callPlain(uint32_t slot, const Args&... values) noexcept;
    // Sends a call whose reply is a result code and an out-argument object (Peer::putOut),
    // and answers the result; *out is written only where the callee wrote it.
    template <class T>
    int32_t sendForObject(Call& call, T** out) noexcept;
    // The last reference taken through this proxy is about to be given back (the proxy of
    // locked pixels hands back what was written to them first).
    virtual void lastReference() noexcept {}

private:
    friend class Peer;
    Peer& peer_;
    const uint64_t address_;
    const Kind kind_;
    // Under the peer's lock.
    int32_t holders_ = 0;    // references on the object taken through this proxy
    int32_t borrows_ = 0;    // calls being served that were lent the object, or a release under way
    Proxy* sibling_ = this;  // the next proxy of the same object's faces, in a ring
};

// The IMpUnknown slots and face() of a proxy class presenting the interface Face.
#define KVXBRIDGE_PROXY_UNKNOWN(Face)                                               \
    int32_t queryInterface(const gmpi::MpGuid& iid, void** out) noexcept override { \
        return proxyQueryInterface(iid, out);                                       \
    }                                                                               \
    int32_t addRef() noexcept override { return proxyAddRef(); }                    \
    int32_t release() noexcept override { return proxyRelease(); }                  \
    gmpi::IMpUnknown* face() noexcept override { return static_cast<Face*>(this); }

// The proxies lent to one served call, given back when it ends. Fixed room: no call lends
// more than a few objects.
class Borrows {
public:
    static constexpr int capacity = 8;
    bool add(Proxy* proxy) noexcept {
        if (count_ == capacity) return false;
        proxies_[count_++] = proxy;
        return true;
    }
    int count() const noexcept { return count_; }
    Proxy* at(int i) const noexcept { return proxies_[i]; }

private:
    Proxy* proxies_[capacity] = {};
    int count_ = 0;
};

// A call being served on a thread: where that channel's next nested frame goes.
struct Serving {
    Peer* peer;
    int32_t channel;
    uint64_t top;
    Serving* outer;
    // A processor's runBlock being served: its host calls are batched from batchStart.
    bool batching = false;
    uint64_t batchStart = 0;
};

// Marks this thread as working at `top` of a channel (replaying a batch that lies there):
// calls it makes meanwhile nest above.
class ServingScope {
public:
    ServingScope(Peer& peer, int32_t channel, uint64_t top) noexcept;
    ~ServingScope();
    ServingScope(const ServingScope&) = delete;
    ServingScope& operator=(const ServingScope&) = delete;

private:
    Serving serving_;
};

class Call {
public:
    // A call of slot on the object at `target` on the other side, seen as `kind`.
    Call(Peer& peer, uint64_t target, Kind kind, uint32_t slot) noexcept;
    ~Call();
    Call(const Call&) = delete;
    Call& operator=(const Call&) = delete;

    Writer& args() noexcept { return args_; }
    // Posts the call and waits for its reply, serving the other side's calls meanwhile.
    // False when it could not be made or was refused (no channel, too large for the
    // channel, no such slot); the caller answers RESULT_FAIL then.
    bool send() noexcept;
    // The reply's payload; valid until the next call from this thread to the same peer.
    Reader& reply() noexcept { return reply_; }
    int32_t channel() const noexcept { return channel_; }

private:
    Peer& peer_;
    int32_t channel_ = -1;
    uint64_t top_ = 0;
    bool nested_ = false;
    Frame* frame_ = nullptr;
    Writer args_;
    Reader reply_;
};

class Peer {
public:
    Peer(Side side, uint8_t* memory, Header* header) noexcept;
    virtual ~Peer();
    Peer(const Peer&) = delete;
    Peer& operator=(const Peer&) = delete;

    Side side() const noexcept { return side_; }
    Side otherSide() const noexcept { return side_ == linuxSide ? windowsSide : linuxSide; }
    Header& header() noexcept { return *header_; }
    uint8_t* memory() noexcept { return memory_; }

    // Writing objects. An argument lent for the call:
    void putLent(Writer& out, gmpi::IMpUnknown* object, Kind kind) noexcept;
    // An out-argument or answer, with one reference for the receiver: a reference the
    // caller here owned goes across with it.
    void putOwned(Writer& out, gmpi::IMpUnknown* object, Kind kind) noexcept;
    // An out-argument object: whether the callee wrote it, then (putOwned) what it wrote.
    void putOut(Writer& out, bool touched, gmpi::IMpUnknown* object, Kind kind) noexcept;
    // Reading objects: with one reference for the caller here (putOwned's).
    // sameObject: the proxy of another face of the object (a queryInterface's answer).
    gmpi::IMpUnknown* takeOwned(Reader& in, Proxy* sameObject = nullptr) noexcept;
    // Lent for the call being served (putLent's); valid while `borrows` is.
    gmpi::IMpUnknown* takeLent(Reader& in, Borrows& borrows) noexcept;
    // The proxy behind an interface pointer of this side, or null for one of this side's own objects.
    Proxy* proxyOf(const void* face) noexcept;

    // [a thread of its own] Serves one channel until stop().
    void serveChannel(int32_t channel) noexcept;
    // Ends serveChannel loops at their next wake.
    void stop() noexcept;
    bool stopping() const noexcept { return stopping_.load(std::memory_order_acquire); }
    void wakeChannel(int32_t channel) noexcept;

    // The call this thread is serving on this peer, or null.
    Serving* currentServing() noexcept;
    // Batched processor host calls made inside a runBlock being served (the bridge side).
    // Answers the room for `bytes`, flushing what is batched first when full; null when it
    // cannot batch (no runBlock being served on this thread).
    uint8_t* batchRoom(uint64_t bytes) noexcept;
    // Sends what is batched to the other side now (before any call that is not batched).
    void flushBatch(Serving& serving) noexcept;

protected:
    // A channel for a call from a thread that serves no call of this peer; -1 when none.
    virtual int32_t acquireChannel() noexcept = 0;
    virtual void releaseChannel(int32_t channel) noexcept = 0;
    // A wait went on for waitMs() without a word from the other side: the side checks
    // that the other side still runs (and does not return when it does not).
    virtual void otherSideSilent() noexcept = 0;
    virtual int32_t waitMs() const noexcept = 0;
    // Before serving a call that came on a channel (the bridge takes on the scheduling of
    // the channel's owner there).
    virtual void beforeServing(int32_t channel) noexcept { (void)channel; }
    // A proxy of the given kind for an object of the other side, or null for a kind this
    // side does not carry.
    virtual Proxy* makeProxy(uint64_t address, Kind kind) noexcept = 0;
    // Serves a call of an interface slot (slots 0-2 are served here):
    // reads every argument from `in` first, makes every nested call, then writes the
    // reply to `out` (which starts where the arguments did). Answers a FrameStatus.
    virtual uint32_t dispatch(const Frame& call, Reader& in, Writer& out, Borrows& borrows) noexcept = 0;

public:
    // The frame at an offset of a channel's buffer, and that buffer's end.
    Frame* frameAt(int32_t channel, uint64_t offset) noexcept;
    uint8_t* bufferEnd(int32_t channel) noexcept;
    Channel& channel(int32_t index) noexcept { return header_->channels[index]; }
    void post(int32_t channel, uint64_t offset) noexcept;
    // The offset of the next frame the other side posts; UINT64_MAX once stopping.
    uint64_t await(int32_t channel) noexcept;
    void serveFrame(int32_t channel, uint64_t offset) noexcept;

private:
    friend class Proxy;
    friend class Call;
    // Finds or makes the proxy for an object of the other side; null for a kind not carried.
    Proxy* proxyFor(const WireRef& ref) noexcept;
    // Under lock_: forgets and deletes the proxies of the object of `proxy` when none of
    // them is held or lent any more.
    void dropIfIdle(Proxy* proxy) noexcept;
    uint32_t serveCommon(const Frame& call, Reader& in, Writer& out) noexcept;
    void endBorrows(Borrows& borrows) noexcept;

    const Side side_;
    uint8_t* const memory_;
    Header* const header_;
    std::atomic<bool> stopping_{false};
    std::mutex lock_;
    std::map<std::pair<uint64_t, uint32_t>, Proxy*> proxies_;  // by object address and kind
    std::map<const void*, Proxy*> faces_;                      // by face pointer
};

// A value no object has, for an out-argument: one left as it was shows as untouched.
inline void* untouchedMark() noexcept {
    static const char mark = 0;
    return const_cast<char*>(&mark);
}

template <class T>
int32_t Proxy::sendForObject(Call& call, T** out) noexcept {
    if (!call.send()) {
        if (out != nullptr) *out = nullptr;
        return gmpi::RESULT_FAIL;
    }
    const auto result = call.reply().template get<int32_t>();
    const bool touched = call.reply().template get<uint32_t>() != 0;
    gmpi::IMpUnknown* object = peer_.takeOwned(call.reply());
    if (out != nullptr && touched) *out = static_cast<T*>(object);
    return result;
}

template <class... Args>
int32_t Proxy::callPlain(uint32_t slot, const Args&... values) noexcept {
    Call call(peer_, address_, kind_, slot);
    (call.args().put(values), ...);
    return call.send() ? call.reply().get<int32_t>() : gmpi::RESULT_FAIL;
}

}  // namespace kvxbridge
