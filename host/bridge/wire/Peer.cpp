/*
 * Carries calls between the two processes through channel buffers in shared memory. A Call writes
 * a frame, posts it and waits; any frame the other side posts meanwhile is served on the same
 * thread by serveFrame. A thread-local chain of Serving records lets a call made while serving
 * reuse that channel, with its frame placed above the one being served. Proxies forward the three
 * IMpUnknown slots to the object they stand for. takeOwned and takeLent turn WireRefs into proxies
 * kept in two maps under lock_, and the holders_/borrows_ counts and a sibling ring decide when
 * dropIfIdle deletes them. batchRoom hands out room above the served frame, and flushBatch sends
 * that room in one opFlushProcessorCalls call.
 */
#include "Peer.h"

#include <cstring>

#include "Kinds.h"

namespace kvxbridge {

namespace {

// The calls this thread is serving, innermost first (a plain pointer: no allocation to
// take it, on the audio thread either).
thread_local Serving* innermost = nullptr;

// Walks from the innermost record outward and answers the first one for this peer, so a thread
// serving calls of two peers gets the right channel; null when it serves none here.
Serving* servingOn(const Peer* peer) noexcept {
    for (Serving* s = innermost; s != nullptr; s = s->outer)
        if (s->peer == peer) return s;
    return nullptr;
}

uint8_t* payloadOf(Frame* frame) noexcept { return reinterpret_cast<uint8_t*>(frame) + sizeof(Frame); }

}  // namespace

// ---- Proxy ----

int32_t Proxy::proxyQueryInterface(const gmpi::MpGuid& iid, void** out) noexcept {
    // Always asked of the object, whose answer is the library's to give (an identifier it
    // should refuse included). What it hands out for an interface no proxy here presents
    // comes as a bare IMpUnknown: only its first three slots can be called.
    Kind kind = kindOfInterface(iid);
    // The kind sent is the one serveCommon writes the found object as, so an uncarried kind comes
    // back as a proxy presenting only IMpUnknown.
    if (!carried(peer_.side(), kind)) kind = kindUnknown;
    Call call(peer_, address_, kind_, 0);
    call.args().put(iid);
    call.args().put<uint32_t>(static_cast<uint32_t>(kind));
    // 1 makes the other side pass null as out too, so the object sees the same null the caller
    // gave.
    call.args().put<uint32_t>(out == nullptr ? 1u : 0u);
    if (!call.send()) {
        if (out != nullptr) *out = nullptr;
        return gmpi::RESULT_FAIL;
    }
    const auto result = call.reply().get<int32_t>();
    // A WireRef follows even when untouched (putOut writes a null one), so it is always read to
    // keep the reply in step.
    const bool touched = call.reply().get<uint32_t>() != 0;
    // Passing this links the answer's proxy into this proxy's sibling ring.
    gmpi::IMpUnknown* object = peer_.takeOwned(call.reply(), this);
    if (out != nullptr && touched) *out = object;
    return result;
}

int32_t Proxy::proxyAddRef() noexcept {
    Call call(peer_, address_, kind_, 1);
    if (!call.send()) return 0;
    const auto count = call.reply().get<int32_t>();
    // holders_ grows only after the object took the reference; a failed send counts nothing and
    // answers 0.
    std::lock_guard<std::mutex> lock(peer_.lock_);
    ++holders_;
    return count;
}

int32_t Proxy::proxyRelease() noexcept {
    // Kept in a local because dropIfIdle below may delete this proxy while the lock_guard still
    // needs the peer.
    Peer& peer = peer_;
    bool last = false;
    {
        std::lock_guard<std::mutex> lock(peer.lock_);
        // More releases than references taken here are passed on all the same, to do
        // there what they would.
        if (holders_ > 0) last = --holders_ == 0;
        ++borrows_;  // kept while the release is under way
    }
    // Runs before the release is sent, while the object still holds that reference.
    if (last) lastReference();
    Call call(peer, address_, kind_, 2);
    const int32_t count = call.send() ? call.reply().get<int32_t>() : 0;
    std::lock_guard<std::mutex> lock(peer.lock_);
    --borrows_;
    // May delete this proxy and its siblings; only locals are used after it.
    peer.dropIfIdle(this);
    return count;
}

// ---- ServingScope ----

ServingScope::ServingScope(Peer& peer, int32_t channel, uint64_t top) noexcept
    : serving_{&peer, channel, top, innermost} {
    // Pushes this thread's record; scopes must end in reverse order on the thread that made them.
    innermost = &serving_;
}

ServingScope::~ServingScope() { innermost = serving_.outer; }

// ---- Call ----

Call::Call(Peer& peer, uint64_t target, Kind kind, uint32_t slot) noexcept : peer_(peer) {
    // Nested: the frame goes at the served call's top, e.g. above a served frame at 0 of size 64,
    // at 64.
    if (Serving* serving = servingOn(&peer)) {
        // Batched calls go before this one, in the order they were made.
        if (serving->batching && serving->top > serving->batchStart) peer.flushBatch(*serving);
        channel_ = serving->channel;
        top_ = serving->top;
        nested_ = true;
    } else {
        // Otherwise a channel of its own, with the frame at offset 0 (top_ stays 0); on -1 frame_
        // stays null and send() answers false.
        channel_ = peer.acquireChannel();
        if (channel_ < 0) return;
    }
    uint8_t* end = peer.bufferEnd(channel_);
    frame_ = peer.frameAt(channel_, top_);
    // Not even the header fits above the nested frames: send() answers false. Arguments that
    // overflow show in args_.ok().
    if (reinterpret_cast<uint8_t*>(frame_) + sizeof(Frame) > end) {
        frame_ = nullptr;
        return;
    }
    frame_->type = frameCall;
    frame_->status = statusDone;
    frame_->kind = static_cast<uint32_t>(kind);
    frame_->slot = slot;
    frame_->target = target;
    frame_->size = 0;
    args_ = Writer(payloadOf(frame_), end);
}

Call::~Call() {
    // A nested call's channel belongs to the call being served, which releases it.
    if (!nested_ && channel_ >= 0) peer_.releaseChannel(channel_);
}

bool Call::send() noexcept {
    if (frame_ == nullptr || !args_.ok()) return false;
    // Rounded to frameAlign: header 32 plus 20 bytes of arguments gives 64.
    frame_->size = alignUp(static_cast<uint64_t>(args_.position() - reinterpret_cast<uint8_t*>(frame_)), frameAlign);
    peer_.post(channel_, top_);
    for (;;) {
        const uint64_t at = peer_.await(channel_);
        // UINT64_MAX: the peer is stopping.
        if (at == UINT64_MAX) return false;
        Frame* got = peer_.frameAt(channel_, at);
        // The reply replaces this call at top_; anything else is a call of the other side nested
        // above it, served here before waiting again.
        if (got->type == frameReply) {
            reply_ = Reader(payloadOf(got), reinterpret_cast<uint8_t*>(got) + got->size);
            // A refused reply (too large, unsupported) still sets reply_ but answers false.
            return got->status == statusDone;
        }
        peer_.serveFrame(channel_, at);
    }
}

// ---- Peer ----

Peer::Peer(Side side, uint8_t* memory, Header* header) noexcept : side_(side), memory_(memory), header_(header) {}

Peer::~Peer() {
    // Proxies still held here by then belong to code that outlived the bridge; they are
    // left to leak rather than freed under it.
}

Frame* Peer::frameAt(int32_t index, uint64_t offset) noexcept {
    return reinterpret_cast<Frame*>(memory_ + channel(index).buffer + offset);
}

uint8_t* Peer::bufferEnd(int32_t index) noexcept { return memory_ + channel(index).buffer + channel(index).capacity; }

// posted is stored before the word is bumped, both with release, so the acquire loads in the other
// side's await see the offset and the frame written before.
void Peer::post(int32_t index, uint64_t offset) noexcept {
    Channel& c = channel(index);
    c.posted.store(offset, std::memory_order_release);
    std::atomic<uint32_t>& word = c.wake[otherSide()];
    word.fetch_add(1, std::memory_order_release);
    futex::wake(&word);
}

// The word counts posts. A post made before the wait still differs from seen, and futex::wait
// returns at once when the word is no longer `now`, so no wake is lost.
uint64_t Peer::await(int32_t index) noexcept {
    Channel& c = channel(index);
    std::atomic<uint32_t>& word = c.wake[side_];
    for (;;) {
        const uint32_t now = word.load(std::memory_order_acquire);
        // Compared only for change, so the counter wrapping does no harm.
        if (now != c.seen[side_]) {
            c.seen[side_] = now;
            return c.posted.load(std::memory_order_acquire);
        }
        if (stopping()) return UINT64_MAX;
        // Only a timeout with no post and no stop counts as silence.
        if (!futex::wait(&word, now, waitMs()) && word.load(std::memory_order_acquire) == now && !stopping())
            otherSideSilent();
    }
}

// Wakes this side's own waiter without bumping the word; await then re-checks stopping.
void Peer::wakeChannel(int32_t index) noexcept { futex::wake(&channel(index).wake[side_]); }

void Peer::stop() noexcept {
    stopping_.store(true, std::memory_order_release);
    for (int32_t i = 0; i < channelCount; ++i) wakeChannel(i);
}

void Peer::serveChannel(int32_t index) noexcept {
    for (;;) {
        const uint64_t at = await(index);
        if (at == UINT64_MAX) return;
        beforeServing(index);
        serveFrame(index, at);
    }
}

void Peer::serveFrame(int32_t index, uint64_t offset) noexcept {
    Frame* frame = frameAt(index, offset);
    // The header is copied first because the reply is written over the frame in place.
    const Frame call = *frame;
    uint8_t* payload = payloadOf(frame);
    uint8_t* end = bufferEnd(index);
    const uint64_t room = static_cast<uint64_t>(end - reinterpret_cast<uint8_t*>(frame));
    // A size below the header or past the buffer end is taken as header only, e.g. 0 becomes 32
    // and the Reader is empty.
    const uint64_t size = call.size >= sizeof(Frame) && call.size <= room ? call.size : sizeof(Frame);
    Reader in(payload, reinterpret_cast<uint8_t*>(frame) + size);
    // The reply starts where the arguments did and overwrites them as it is written.
    Writer out(payload, end);
    // Calls made while serving go at offset + size, above this call's arguments.
    Serving serving{this, index, offset + size, innermost};
    innermost = &serving;
    Borrows borrows;
    uint32_t status = serveCommon(call, in, out);
    // Slots 0-2 are served here for any target, the rest by dispatch.
    if (status == statusUnsupported) status = dispatch(call, in, out, borrows);
    // Host calls still batched go before the reply.
    if (serving.batching && serving.top > serving.batchStart) flushBatch(serving);
    innermost = serving.outer;
    // After the record is popped; may delete proxies lent to this call.
    endBorrows(borrows);
    // A reply that overflowed the channel answers statusTooLarge.
    if (!out.ok()) status = statusTooLarge;
    frame->type = frameReply;
    frame->status = status;
    frame->size = alignUp(static_cast<uint64_t>(out.position() - reinterpret_cast<uint8_t*>(frame)), frameAlign);
    post(index, offset);
}

uint32_t Peer::serveCommon(const Frame& call, Reader& in, Writer& out) noexcept {
    auto* object = reinterpret_cast<gmpi::IMpUnknown*>(static_cast<uintptr_t>(call.target));
    if (object == nullptr) return statusUnsupported;
    switch (call.slot) {
        case 0: {
            const auto iid = in.get<gmpi::MpGuid>();
            const auto kind = static_cast<Kind>(in.get<uint32_t>());
            const bool nullOut = in.get<uint32_t>() != 0;
            // A value queryInterface cannot write shows whether it wrote the out-argument, even a
            // null.
            void* found = untouchedMark();
            const int32_t result = object->queryInterface(iid, nullOut ? nullptr : &found);
            out.put<int32_t>(result);
            putOut(out, found != untouchedMark(), static_cast<gmpi::IMpUnknown*>(found), kind);
            return statusDone;
        }
        case 1: out.put<int32_t>(object->addRef()); return statusDone;
        case 2: out.put<int32_t>(object->release()); return statusDone;
        default: return statusUnsupported;
    }
}

void Peer::putLent(Writer& out, gmpi::IMpUnknown* object, Kind kind) noexcept {
    WireRef ref{0, static_cast<uint32_t>(kind), static_cast<uint32_t>(side_)};
    if (object != nullptr) {
        // A proxy goes back as the object it stands for, homed on the other side, so that side
        // gets its own pointer rather than a proxy of a proxy.
        if (Proxy* proxy = proxyOf(object)) {
            ref.address = proxy->address();
            ref.kind = static_cast<uint32_t>(proxy->kind());
            ref.home = static_cast<uint32_t>(otherSide());
        } else {
            ref.address = static_cast<uint64_t>(reinterpret_cast<uintptr_t>(object));
        }
    }
    out.put(ref);
}

void Peer::putOwned(Writer& out, gmpi::IMpUnknown* object, Kind kind) noexcept {
    Proxy* proxy = object != nullptr ? proxyOf(object) : nullptr;
    if (proxy != nullptr) {
        // The object goes home: the other side gets a reference of its own there, and the
        // one owned here is given up.
        Call take(*this, proxy->address(), proxy->kind(), 1);
        // The home object's addRef is sent before the release here, so its count does not reach
        // zero in between.
        take.send();
        putLent(out, object, kind);
        // May delete the proxy, through proxyRelease and dropIfIdle.
        object->release();
        return;
    }
    putLent(out, object, kind);
}

void Peer::putOut(Writer& out, bool touched, gmpi::IMpUnknown* object, Kind kind) noexcept {
    out.put<uint32_t>(touched ? 1u : 0u);
    // An untouched out still writes a null WireRef, which takeOwned reads.
    putOwned(out, touched ? object : nullptr, kind);
}

gmpi::IMpUnknown* Peer::takeOwned(Reader& in, Proxy* sameObject) noexcept {
    const auto ref = in.get<WireRef>();
    if (ref.address == 0) return nullptr;
    // An object of this side comes back as its own pointer; no proxy and no count here.
    if (ref.home == static_cast<uint32_t>(side_))
        return reinterpret_cast<gmpi::IMpUnknown*>(static_cast<uintptr_t>(ref.address));
    std::lock_guard<std::mutex> lock(lock_);
    Proxy* proxy = proxyFor(ref);
    if (proxy == nullptr) return nullptr;  // not carried: the reference there is kept, never used
    // One holder per reference received.
    ++proxy->holders_;
    if (sameObject != nullptr) {
        bool together = false;
        // Looks for proxy in sameObject's ring; if absent, swapping the two next pointers splices
        // both rings into one, e.g. A→A and B→B become A→B→A.
        for (Proxy* p = sameObject->sibling_; p != sameObject && !together; p = p->sibling_) together = p == proxy;
        if (!together && proxy != sameObject) std::swap(proxy->sibling_, sameObject->sibling_);  // one ring of both
    }
    return proxy->face();
}

gmpi::IMpUnknown* Peer::takeLent(Reader& in, Borrows& borrows) noexcept {
    const auto ref = in.get<WireRef>();
    if (ref.address == 0) return nullptr;
    if (ref.home == static_cast<uint32_t>(side_))
        return reinterpret_cast<gmpi::IMpUnknown*>(static_cast<uintptr_t>(ref.address));
    std::lock_guard<std::mutex> lock(lock_);
    Proxy* proxy = proxyFor(ref);
    // At most Borrows::capacity (8) objects per call; past that the call sees null.
    if (proxy == nullptr || !borrows.add(proxy)) return nullptr;
    // Holds the proxy until endBorrows, even if every holder releases meanwhile.
    ++proxy->borrows_;
    return proxy->face();
}

Proxy* Peer::proxyOf(const void* face) noexcept {
    std::lock_guard<std::mutex> lock(lock_);
    const auto found = faces_.find(face);
    return found == faces_.end() ? nullptr : found->second;
}

Proxy* Peer::proxyFor(const WireRef& ref) noexcept {
    const auto key = std::make_pair(ref.address, ref.kind);
    const auto found = proxies_.find(key);
    if (found != proxies_.end()) return found->second;
    if (ref.kind == kindUnknown) {
        // A face at this address already crossed: it is the object's IMpUnknown too (the
        // first face of a class is its identity), and must compare equal to it.
        const auto same = proxies_.lower_bound(std::make_pair(ref.address, 0u));
        if (same != proxies_.end() && same->first.first == ref.address) return same->second;
    }
    if (!carried(side_, static_cast<Kind>(ref.kind))) return nullptr;
    Proxy* proxy = makeProxy(ref.address, static_cast<Kind>(ref.kind));
    if (proxy == nullptr) return nullptr;
    // The function is noexcept: if a map cannot grow, the proxy is forgotten and deleted, and the
    // caller sees null.
    try {
        proxies_.emplace(key, proxy);
        faces_.emplace(proxy->face(), proxy);
    } catch (...) {
        proxies_.erase(key);
        delete proxy;
        return nullptr;
    }
    return proxy;
}

void Peer::dropIfIdle(Proxy* proxy) noexcept {
    Proxy* p = proxy;
    // Any proxy of the ring still held or lent keeps all of them; the loop ends with p back at
    // proxy.
    do {
        if (p->holders_ > 0 || p->borrows_ > 0) return;
        p = p->sibling_;
    } while (p != proxy);
    do {
        // Read before the delete.
        Proxy* next = p->sibling_;
        proxies_.erase(std::make_pair(p->address(), static_cast<uint32_t>(p->kind())));
        faces_.erase(p->face());
        delete p;
        p = next;
    } while (p != proxy);
}

void Peer::endBorrows(Borrows& borrows) noexcept {
    if (borrows.count() == 0) return;  // most calls, the audio thread's among them: no lock
    std::lock_guard<std::mutex> lock(lock_);
    for (int i = 0; i < borrows.count(); ++i) {
        --borrows.at(i)->borrows_;
        dropIfIdle(borrows.at(i));
    }
}

Serving* Peer::currentServing() noexcept { return servingOn(this); }

uint8_t* Peer::batchRoom(uint64_t bytes) noexcept {
    Serving* serving = servingOn(this);
    if (serving == nullptr || !serving->batching) return nullptr;
    // E.g. 20 bytes take 24.
    const uint64_t need = alignUp(bytes, 8);
    Channel& c = channel(serving->channel);
    // Room for four frame headers (128 bytes) is kept above the batch for the flush call and what
    // it nests.
    if (serving->top + need + sizeof(Frame) * 4 > c.capacity) {
        flushBatch(*serving);
        // Still too large after flushing: the request alone outgrows the channel.
        if (serving->top + need + sizeof(Frame) * 4 > c.capacity) return nullptr;
    }
    uint8_t* room = memory_ + c.buffer + serving->top;
    serving->top += need;
    return room;
}

void Peer::flushBatch(Serving& serving) noexcept {
    const uint64_t start = serving.batchStart;
    const uint64_t end = serving.top;
    // The flush itself must not flush: it goes above the batch it carries.
    serving.batching = false;
    {
        // Nests on this serving record, so its frame goes at top, just above the batched bytes
        // from start to end on the same channel.
        Call call(*this, 0, kindProcessorHost, opFlushProcessorCalls);
        call.args().put<uint64_t>(start);
        call.args().put<uint64_t>(end);
        call.send();
    }
    // The batch has been carried out, so its room is used again for the next one.
    serving.top = start;
    serving.batching = true;
}

}  // namespace kvxbridge
