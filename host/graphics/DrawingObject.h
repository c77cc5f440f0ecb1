// The bookkeeping every drawing object of the host shares: one reference count, and a
// place in the services' object table while it lives.
//
// The table is how the host knows its own objects: a draw call names a brush, a path or
// a bitmap by the interface pointer the library was handed, and the host looks that
// pointer up (with its kind) instead of trusting it. A null, foreign or wrong-kind
// pointer is then one message in the log and an ignored call, never a cast of something
// that is not ours. The table also counts what is alive, so a renderer can tell which
// objects a render left referenced.
//
// [UI thread] The objects and the table are used from the thread that draws; the table
// keeps no lock.
#pragma once

#include <cstdint>
#include <memory>
#include <unordered_map>

#include "IMpUnknown.h"
#include "InterfaceIds.h"

namespace kvxhost::graphics {

enum class ObjectKind : int32_t {
    factory,
    context,
    solidBrush,
    gradientStops,
    linearBrush,
    textFormat,
    path,
    sink,
    bitmap,
    pixels,
};
constexpr int32_t objectKindCount = 10;
const char* objectKindName(ObjectKind kind);

class DrawingObjectBase;
struct DrawingShared;

class ObjectTable {
public:
    ObjectTable() = default;
    ObjectTable(const ObjectTable&) = delete;
    ObjectTable& operator=(const ObjectTable&) = delete;

    void add(const void* face, DrawingObjectBase* object);
    void remove(const void* face) noexcept;
    // The object handed out as face, when it is alive and of this kind; else null.
    DrawingObjectBase* find(const void* face, ObjectKind kind) const;
    int64_t count(ObjectKind kind) const { return counts_[static_cast<int32_t>(kind)]; }
    int64_t total() const { return static_cast<int64_t>(objects_.size()); }

private:
    std::unordered_map<const void*, DrawingObjectBase*> objects_;
    int64_t counts_[objectKindCount] = {};
};

class DrawingObjectBase {
public:
    DrawingObjectBase(const DrawingObjectBase&) = delete;
    DrawingObjectBase& operator=(const DrawingObjectBase&) = delete;
    ObjectKind kind() const { return kind_; }

protected:
    DrawingObjectBase(std::shared_ptr<DrawingShared> shared, ObjectKind kind);
    virtual ~DrawingObjectBase();
    // Called by the most-derived constructor once the face pointer is known.
    void enter(const void* face);

    std::shared_ptr<DrawingShared> shared_;
    int32_t refs_ = 1;  // the reference handed to whoever created the object

private:
    ObjectKind kind_;
    const void* face_ = nullptr;
};

// Face is the interface the object is handed out as; the last release deletes it.
template <class Face, ObjectKind Kind>
class DrawingObject : public Face, public DrawingObjectBase {
public:
    static constexpr ObjectKind kind = Kind;

    int32_t queryInterface(const gmpi::MpGuid& iid, void** out) noexcept override {
        if (out == nullptr) return gmpi::RESULT_FAIL;
        *out = nullptr;
        if (!(iid == gmpi::MP_IID_UNKNOWN)) return gmpi::RESULT_UNSUPPORTED;
        *out = face();
        ++refs_;
        return gmpi::RESULT_OK;
    }
    int32_t addRef() noexcept final { return ++refs_; }
    int32_t release() noexcept final {
        if (--refs_ > 0) return refs_;
        delete this;
        return 0;
    }
    Face* face() noexcept { return this; }

protected:
    explicit DrawingObject(std::shared_ptr<DrawingShared> shared) : DrawingObjectBase(std::move(shared), Kind) {
        enter(static_cast<Face*>(this));
    }
    ~DrawingObject() override = default;
};

// The host's own object behind a pointer a library passed in, or null.
template <class T>
T* findObject(const ObjectTable& table, const void* face) {
    return static_cast<T*>(table.find(face, T::kind));
}

}  // namespace kvxhost::graphics
