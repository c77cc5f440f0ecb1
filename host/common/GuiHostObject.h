// GuiHostObject: the GUI host object every host of this project hands to GUI instances:
// kvxhost run and validate, the tests' recording host and the fuzz targets. It answers
// IGuiHost2 and IGuiHost (IMpUnknown: IGuiHost2, or IGuiHost when IGuiHost2 is withheld),
// counts the references libraries take (HostObject), and hands pin values and processor
// messages to the class derived from it, saying which interface the GUI called them
// through. It offers no resources: findResourcePath and openFile answer RESULT_FAIL
// unless a derived host has some.
//
// Module worker threads call transmitPinValue, so what the derived class does with it
// must be safe from any thread and must never wait for the UI thread. No exception
// crosses back into a library: each slot catches and answers RESULT_FAIL.
#pragma once

#include <cstdint>

#include "HostInterfaces.h"
#include "HostObject.h"

namespace kvxhost {

// The interface a GUI called: the first generation's IGuiHost or IGuiHost2.
enum GuiHostFace : int32_t { GUI_HOST = 1, GUI_HOST2 = 2 };

namespace detail {
// Each face tells which interface the caller used, then hands over to the host.
struct GuiHostFaceAdapter : gmpi::IGuiHost {
    int32_t transmitPinValue(int32_t pin, int32_t size, const void* data, int32_t voice) noexcept final {
        return transmit(GUI_HOST, pin, size, data, voice);
    }
    int32_t sendProcessorMessage(int32_t id, int32_t size, const void* data) noexcept final {
        return message(GUI_HOST, id, size, data);
    }
    virtual int32_t transmit(GuiHostFace face, int32_t pin, int32_t size, const void* data, int32_t voice) noexcept = 0;
    virtual int32_t message(GuiHostFace face, int32_t id, int32_t size, const void* data) noexcept = 0;

protected:
    ~GuiHostFaceAdapter() = default;
};
struct GuiHost2FaceAdapter : gmpi::IGuiHost2 {
    int32_t transmitPinValue(int32_t pin, int32_t size, const void* data, int32_t voice) noexcept final {
        return transmit(GUI_HOST2, pin, size, data, voice);
    }
    int32_t sendProcessorMessage(int32_t id, int32_t size, const void* data) noexcept final {
        return message(GUI_HOST2, id, size, data);
    }
    int32_t reservedSlot4() noexcept final { return gmpi::RESULT_UNSUPPORTED; }
    int32_t reservedSlot5() noexcept final { return gmpi::RESULT_UNSUPPORTED; }
    int32_t reservedSlot7() noexcept final { return gmpi::RESULT_UNSUPPORTED; }
    virtual int32_t transmit(GuiHostFace face, int32_t pin, int32_t size, const void* data, int32_t voice) noexcept = 0;
    virtual int32_t message(GuiHostFace face, int32_t id, int32_t size, const void* data) noexcept = 0;

protected:
    ~GuiHost2FaceAdapter() = default;
};
}  // namespace detail

class GuiHostObject : public detail::GuiHost2FaceAdapter, public detail::GuiHostFaceAdapter {
public:
    GuiHostObject() = default;
    GuiHostObject(const GuiHostObject&) = delete;
    GuiHostObject& operator=(const GuiHostObject&) = delete;
    virtual ~GuiHostObject() = default;

    // Not final, so that a test host can record what it is asked for.
    int32_t queryInterface(const gmpi::MpGuid& iid, void** out) noexcept override;
    int32_t addRef() noexcept final { return refs_.addRefCount(); }
    int32_t release() noexcept final { return refs_.releaseCount(); }

    int32_t findResourcePath(const char* name, const char* type, gmpi::IMpUnknown* text) noexcept override;
    int32_t openFile(const char* path, gmpi::IMpUnknown** out) noexcept override;

    gmpi::IMpUnknown* unknown() noexcept { return static_cast<gmpi::IGuiHost2*>(this); }
    // References taken by the library and not given back; 0 when all is well.
    int32_t leakedRefs() const noexcept { return refs_.leakedRefs(); }

    // Set before the GUI is attached: a host may withhold either interface.
    bool offerGuiHost = true;
    bool offerGuiHost2 = true;

protected:
    // [UI thread, or a module's worker thread for pin values] The calls as the GUI made
    // them. May throw.
    virtual int32_t onPinValue(GuiHostFace face, int32_t pin, int32_t size, const void* data, int32_t voice) = 0;
    virtual int32_t onProcessorMessage(GuiHostFace face, int32_t id, int32_t size, const void* data) = 0;

    // A size below 0, or data missing for a size above 0.
    static bool malformed(int32_t size, const void* data) noexcept { return size < 0 || (size > 0 && data == nullptr); }

private:
    int32_t transmit(GuiHostFace face, int32_t pin, int32_t size, const void* data, int32_t voice) noexcept final;
    int32_t message(GuiHostFace face, int32_t id, int32_t size, const void* data) noexcept final;

    HostObject refs_;
};

}  // namespace kvxhost
