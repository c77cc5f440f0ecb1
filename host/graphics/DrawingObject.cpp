/*
 * Names each drawing-object kind for messages, and keeps the table that maps the pointer an object
 * was handed out as to the object, with live counts per kind. An object enters the table through
 * enter once its face is known and leaves it in its destructor, so the table holds only live
 * objects.
 */
#include "DrawingObject.h"

#include "DrawingShared.h"

namespace kvxhost::graphics {

const char* objectKindName(ObjectKind kind) {
    switch (kind) {
        case ObjectKind::factory: return "drawing factory";
        case ObjectKind::context: return "drawing context";
        case ObjectKind::solidBrush: return "solid colour brush";
        case ObjectKind::gradientStops: return "gradient stop collection";
        case ObjectKind::linearBrush: return "linear gradient brush";
        case ObjectKind::textFormat: return "text format";
        case ObjectKind::path: return "path geometry";
        case ObjectKind::sink: return "geometry sink";
        case ObjectKind::bitmap: return "bitmap";
        case ObjectKind::pixels: return "locked pixels";
    }
    // Reached only for a value that is none of the listed kinds, such as one cast from an
    // out-of-range integer.
    return "object";
}

void ObjectTable::add(const void* face, DrawingObjectBase* object) {
    objects_[face] = object;
    ++counts_[static_cast<int32_t>(object->kind())];
}

void ObjectTable::remove(const void* face) noexcept {
    const auto found = objects_.find(face);
    // An unknown face is ignored and the counts stay as they are.
    if (found == objects_.end()) return;
    --counts_[static_cast<int32_t>(found->second->kind())];
    objects_.erase(found);
}

DrawingObjectBase* ObjectTable::find(const void* face, ObjectKind kind) const {
    if (face == nullptr) return nullptr;
    const auto found = objects_.find(face);
    // A live object asked for as another kind counts as not found, so a brush passed where a path
    // is wanted is refused rather than cast.
    if (found == objects_.end() || found->second->kind() != kind) return nullptr;
    return found->second;
}

DrawingObjectBase::DrawingObjectBase(std::shared_ptr<DrawingShared> shared, ObjectKind kind)
    : shared_(std::move(shared)), kind_(kind) {}

DrawingObjectBase::~DrawingObjectBase() {
    // face_ is set only by enter, so an object that never entered never touches the table.
    if (face_ != nullptr) shared_->objects.remove(face_);
}

void DrawingObjectBase::enter(const void* face) {
    shared_->objects.add(face, this);
    face_ = face;
}

}  // namespace kvxhost::graphics
