/*
 * Shared helpers for the engine's instances. Pin labels and datatypes are looked up by index in
 * the module description of the processor or GUI side. Errors are prefixed with the patch file and
 * the instance's place, and createUnknown asks the library's factory for a new object.
 */
#include "Instances.h"

#include "IMpFactory.h"
#include "ModuleKind.h"
#include "Text.h"

namespace kvxhost::engine {

std::string pinLabel(const Patch& patch, int32_t instance, Side side, int32_t index) {
    const Instance& i = patch.instances[static_cast<size_t>(instance)];
    // Pins are matched on their declared index, not their list position, and the first match wins;
    // with none the label falls back to the number, e.g. index 3 on the GUI side of "cap" gives
    // "cap.gui.3".
    const auto& pins = side == Side::processor ? i.module->processorPins : i.module->guiPins;
    for (const auto& p : pins)
        if (p.index == index) return i.name + (side == Side::gui ? ".gui." : ".") + p.name;
    return i.name + (side == Side::gui ? ".gui." : ".") + std::to_string(index);
}

gmpi::PinDatatype describedType(const Patch& patch, int32_t instance, Side side, int32_t index) {
    const Instance& i = patch.instances[static_cast<size_t>(instance)];
    const auto& pins = side == Side::processor ? i.module->processorPins : i.module->guiPins;
    for (const auto& p : pins)
        if (p.index == index) return p.datatype;
    // An undescribed GUI pin takes the module's datatype for open GUI inputs; an undescribed
    // processor pin is float.
    return side == Side::gui ? i.module->guiOpenInputsDatatype : gmpi::DATATYPE_FLOAT;
}

PatchError instanceError(const Patch& patch, const Instance& instance, const std::string& what) {
    return PatchError(patch.file + ": " + instance.where + ": " + what);
}

std::string moduleText(const Instance& instance, int32_t kind) {
    return instance.libraryPath + ": module \"" + instance.module->idUtf8 + "\" kind " + std::to_string(kind);
}

gmpi_sdk::RefPtr<gmpi::IMpUnknown> createUnknown(const Patch& patch, const Instance& instance, Library& library,
                                                 int32_t kind, gmpi::IMpUnknown* legacyHost) {
    const char16_t* id = instance.module->id.c_str();
    gmpi_sdk::RefPtr<gmpi::IMpUnknown> created;
    const int32_t result = kind == gmpi::MP_KIND_LEGACY_GUI
                               ? library.factory()->createWithHost(id, kind, legacyHost, created.put())
                               : library.factory()->createBare(id, kind, created.put());
    if (result != gmpi::RESULT_OK || !created)
        throw instanceError(patch, instance,
                            moduleText(instance, kind) + ": create " +
                                (result == gmpi::RESULT_OK ? "returned no instance" : resultName(result)));
    return created;
}

}  // namespace kvxhost::engine
