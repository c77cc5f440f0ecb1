// The one RAII holder of interface references. adopt() takes over a reference the
// caller already owns (what queryInterface and create calls hand out); retain() adds one.
#pragma once

#include <utility>

namespace gmpi_sdk {

/// Holds one reference to an interface, or null, and gives it back when it goes.
/// [the object's thread] As thread-safe as the object's own count.
template <class T>
class RefPtr {
public:
    /// A null holder.
    RefPtr() = default;
    /// Takes over a reference the caller owns (what queryInterface and create calls hand out).
    static RefPtr adopt(T* p) noexcept {
        RefPtr r;
        r.p_ = p;
        return r;
    }
    /// Adds a reference of its own to p.
    static RefPtr retain(T* p) noexcept {
        if (p) p->addRef();
        return adopt(p);
    }
    /// Adds a reference.
    RefPtr(const RefPtr& o) noexcept : p_(o.p_) {
        if (p_) p_->addRef();
    }
    /// Takes o's reference; o is left null.
    RefPtr(RefPtr&& o) noexcept : p_(std::exchange(o.p_, nullptr)) {}
    /// Releases what was held and holds o's object.
    RefPtr& operator=(RefPtr o) noexcept {
        std::swap(p_, o.p_);
        return *this;
    }
    ~RefPtr() {
        if (p_) p_->release();
    }

    T* get() const noexcept { return p_; }                             ///< the object, not counted
    T* operator->() const noexcept { return p_; }                      ///< the object's slots
    T& operator*() const noexcept { return *p_; }                      ///< the object
    explicit operator bool() const noexcept { return p_ != nullptr; }  ///< whether one is held
    T* detach() noexcept { return std::exchange(p_, nullptr); }        ///< hands the reference to the caller
    void reset() noexcept { RefPtr().swap(*this); }                    ///< releases it now
    void swap(RefPtr& o) noexcept { std::swap(p_, o.p_); }             ///< exchanges two holders

    /// For out-parameters: releases what is held and hands out the slot to fill.
    void** put() noexcept {
        reset();
        return reinterpret_cast<void**>(&p_);
    }

private:
    T* p_ = nullptr;
};

}  // namespace gmpi_sdk
