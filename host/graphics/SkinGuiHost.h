// SkinGuiHost: the GUI host object for GUIs that load skins. It is the shared
// GuiHostObject, serving findResourcePath and openFile from skin folders (SkinFolders.h;
// none: no resources) and handing pin values and processor messages to callbacks.
//
// The callbacks run in the thread that made the call: module worker threads send pin
// values too, so what they do must be safe from any thread and never wait for the UI
// thread. Unset callbacks drop what they would get.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>

#include "GraphicsLog.h"
#include "GuiHostObject.h"
#include "SkinFolders.h"

namespace kvxhost::graphics {

class SkinGuiHost : public GuiHostObject {
public:
    SkinGuiHost(std::shared_ptr<const SkinFolders> skins, std::shared_ptr<GraphicsLog> log);

    int32_t findResourcePath(const char* name, const char* type, gmpi::IMpUnknown* text) noexcept override;
    int32_t openFile(const char* path, gmpi::IMpUnknown** out) noexcept override;

    // Where refused skin names and files are said.
    GraphicsLog& log() const { return *log_; }

    std::function<void(GuiHostFace face, int32_t pin, int32_t size, const void* data, int32_t voice)> pinValue;
    std::function<void(GuiHostFace face, int32_t id, int32_t size, const void* data)> processorMessage;

protected:
    int32_t onPinValue(GuiHostFace face, int32_t pin, int32_t size, const void* data, int32_t voice) override;
    int32_t onProcessorMessage(GuiHostFace face, int32_t id, int32_t size, const void* data) override;

private:
    std::shared_ptr<const SkinFolders> skins_;
    std::shared_ptr<GraphicsLog> log_;
};

}  // namespace kvxhost::graphics
