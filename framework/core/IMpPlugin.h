// Processor-side interfaces: the faces of a processor instance and the initialisation
// faces that the factory uses to attach processors and legacy GUIs to the host.
#pragma once

#include "IMpUnknown.h"
#include "TimedEvent.h"

namespace gmpi {

/// IMpPlugin (primary face of a processor). Slot order (0-2 from IMpUnknown):
///   3 activate    [audio thread] once before the first runBlock
///   4 bindBuffer  [audio thread] RESULT_FAIL for an index no pin has
///   5 runBlock    [audio thread] no allocation, locks or I/O
///   6 guiMessage  [audio thread, between blocks] 1 taken, 0 not taken
struct IMpPlugin : IMpUnknown {
    /// [audio thread] once before the first runBlock
    virtual int32_t activate() noexcept = 0;
    /// [audio thread] RESULT_FAIL for an index no pin has
    virtual int32_t bindBuffer(int32_t pin, float* buffer) noexcept = 0;
    /// [audio thread] no allocation, locks or I/O
    virtual void runBlock(int32_t count, const TimedEvent* first) noexcept = 0;
    /// [audio thread, between blocks] 1 taken, 0 not taken
    virtual int32_t guiMessage(int32_t id, int32_t size, const void* data) noexcept = 0;

protected:
    ~IMpPlugin() = default;
};

/// IMpPlugin2. Slot order (0-2 from IMpUnknown):
///   3 attachHost  [creating thread] result of the IProcessorHost query
///   4 activate, 5 bindBuffer, 6 runBlock, 7 guiMessage  as IMpPlugin
struct IMpPlugin2 : IMpUnknown {
    /// [creating thread] result of the IProcessorHost query
    virtual int32_t attachHost(IMpUnknown* host) noexcept = 0;
    /// [audio thread] As IMpPlugin's: once before the first runBlock.
    virtual int32_t activate() noexcept = 0;
    /// [audio thread] As IMpPlugin's: RESULT_FAIL for an index no pin has.
    virtual int32_t bindBuffer(int32_t pin, float* buffer) noexcept = 0;
    /// [audio thread] As IMpPlugin's: no allocation, locks or I/O.
    virtual void runBlock(int32_t count, const TimedEvent* first) noexcept = 0;
    /// [audio thread, between blocks] As IMpPlugin's: 1 taken, 0 not taken.
    virtual int32_t guiMessage(int32_t id, int32_t size, const void* data) noexcept = 0;

protected:
    ~IMpPlugin2() = default;
};

/// IoldSchoolInitialisation: no root interface and no identifier; nobody asks for it.
///   0 attachHost  may throw: see IMpLegacyInitialization
struct IoldSchoolInitialisation {
    /// may throw: see IMpLegacyInitialization
    virtual int32_t attachHost(IMpUnknown* host) = 0;

protected:
    ~IoldSchoolInitialisation() = default;
};

/// IMpLegacyInitialization. Slot order (0-2 from IMpUnknown):
///   3 attachHost  [creating thread] called by the factory's createWithHost. Not noexcept:
///                 the legacy GUI base throws "host Interfaces not supported" from it for a
///                 host without IGuiHost, and createWithHost turns that into RESULT_FAIL.
struct IMpLegacyInitialization : IMpUnknown {
    /// [creating thread] called by the factory's createWithHost. Not noexcept: the legacy GUI base throws "host
    /// Interfaces not supported" from it for a host without IGuiHost, and createWithHost turns that into RESULT_FAIL.
    virtual int32_t attachHost(IMpUnknown* host) = 0;

protected:
    ~IMpLegacyInitialization() = default;
};

}  // namespace gmpi
