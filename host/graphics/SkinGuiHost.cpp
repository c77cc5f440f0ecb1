/*
 * Connects a GUI to its skin folders and its pin and message callbacks. Resource and file requests
 * go to the SkinFolders functions when there are folders and fail otherwise.
 */
#include "SkinGuiHost.h"

#include <string>

namespace kvxhost::graphics {

SkinGuiHost::SkinGuiHost(std::shared_ptr<const SkinFolders> skins, std::shared_ptr<GraphicsLog> log)
    : skins_(std::move(skins)), log_(std::move(log)) {}

int32_t SkinGuiHost::findResourcePath(const char* name, const char* type, gmpi::IMpUnknown* text) noexcept {
    // Without folders each request fails; the try keeps the throwing string and log work from
    // escaping a noexcept method.
    if (skins_ == nullptr) {
        // Said like a missing image (masks and metadata files are optional): a control
        // without its picture is otherwise a mystery.
        try {
            if (name != nullptr && type != nullptr && std::string(type) == "Image" && !isMaskName(name))
                log_->add("skin image \"" + std::string(name) + "\" not looked for: there is no skin folder");
        } catch (...) {
        }
        return gmpi::RESULT_FAIL;
    }
    return findSkinResource(*skins_, *log_, name, type, text);
}

int32_t SkinGuiHost::openFile(const char* path, gmpi::IMpUnknown** out) noexcept {
    if (skins_ == nullptr) {
        if (out != nullptr) *out = nullptr;
        return gmpi::RESULT_FAIL;
    }
    return openSkinFile(*skins_, *log_, path, out);
}

// Data that malformed() rejects is refused with RESULT_FAIL before any callback sees it; accepted
// data answers RESULT_OK even with no callback set.
int32_t SkinGuiHost::onPinValue(GuiHostFace face, int32_t pin, int32_t size, const void* data, int32_t voice) {
    if (malformed(size, data)) return gmpi::RESULT_FAIL;
    if (pinValue) pinValue(face, pin, size, data, voice);
    return gmpi::RESULT_OK;
}

int32_t SkinGuiHost::onProcessorMessage(GuiHostFace face, int32_t id, int32_t size, const void* data) {
    if (malformed(size, data)) return gmpi::RESULT_FAIL;
    if (processorMessage) processorMessage(face, id, size, data);
    return gmpi::RESULT_OK;
}

}  // namespace kvxhost::graphics
