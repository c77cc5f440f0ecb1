// The reference count that every concrete GUI class adds to its base. GUIs live on the
// host's UI thread, so the count is a plain integer; it is 1 after construction, and the
// last release destroys the most-derived object through the base's virtual destructor.
#pragma once

#include <cstdint>

namespace gmpi_sdk {

template <class Base>
class RefCountedGui : public Base {
public:
    int32_t addRef() override { return ++refCount_; }
    int32_t release() override {
        if (--refCount_ != 0) return refCount_;
        delete this;
        return 0;
    }

private:
    int32_t refCount_ = 1;
};

}  // namespace gmpi_sdk
