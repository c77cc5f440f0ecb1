// The one RAII holder of interface references. adopt() takes over a reference the
// caller already owns (what queryInterface and create calls hand out); retain() adds one.
#pragma once

#include <utility>

namespace gmpi_sdk {

template <class T>
class RefPtr {
public:
    RefPtr() = default;
    static RefPtr adopt(T* p) noexcept {
        RefPtr r;
        r.p_ = p;
        return r;
    }
    static RefPtr retain(T* p) noexcept {
        if (p) p->addRef();
        return adopt(p);
    }
    RefPtr(const RefPtr& o) noexcept : p_(o.p_) {
        if (p_) p_->addRef();
    }
    RefPtr(RefPtr&& o) noexcept : p_(std::exchange(o.p_, nullptr)) {}
    RefPtr& operator=(RefPtr o) noexcept {
        std::swap(p_, o.p_);
        return *this;
    }
    ~RefPtr() {
        if (p_) p_->release();
    }

    T* get() const noexcept { return p_; }
    T* operator->() const noexcept { return p_; }
    T& operator*() const noexcept { return *p_; }
    explicit operator bool() const noexcept { return p_ != nullptr; }
    T* detach() noexcept { return std::exchange(p_, nullptr); }
    void reset() noexcept { RefPtr().swap(*this); }
    void swap(RefPtr& o) noexcept { std::swap(p_, o.p_); }

    // For out-parameters: releases what is held and hands out the slot to fill.
    void** put() noexcept {
        reset();
        return reinterpret_cast<void**>(&p_);
    }

private:
    T* p_ = nullptr;
};

}  // namespace gmpi_sdk
