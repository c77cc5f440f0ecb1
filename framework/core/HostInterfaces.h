// Interfaces the host offers to the libraries. The libraries call only the named
// slots; the gaps are placeholders that keep each named slot at its number.
// Every object returned through an out-pointer carries one reference for the caller.
#pragma once

#include "Geometry.h"
#include "IMpUnknown.h"

namespace gmpi {

// IProcessorHost. Slot order (0-2 from IMpUnknown), all [audio thread]:
//   3 sendPinValue      value or MIDI bytes at a position of this block (later: a later block)
//   4 sendPinStreaming  whether an output signal is changing
//   5 requestSleep      no runBlock until an input event wakes the instance
//   6 sendGuiMessage    bytes relayed to the module's GUI instance
//   7 queryBlockSize    block size in samples
//   8 querySampleRate   sample rate in Hz
struct IProcessorHost : IMpUnknown {
    virtual int32_t sendPinValue(int32_t position, int32_t pin, int32_t size, const void* data) noexcept = 0;
    virtual int32_t sendPinStreaming(int32_t position, int32_t pin, bool streaming) noexcept = 0;
    virtual int32_t requestSleep() noexcept = 0;
    virtual int32_t sendGuiMessage(int32_t id, int32_t size, const void* data) noexcept = 0;
    virtual int32_t queryBlockSize(int32_t* out) noexcept = 0;
    virtual int32_t querySampleRate(float* out) noexcept = 0;

protected:
    ~IProcessorHost() = default;
};

// IProcessorHost2: queried and kept, never called.
struct IProcessorHost2 : IMpUnknown {
protected:
    ~IProcessorHost2() = default;
};

// IGuiHost. Slot order:
//   3 transmitPinValue      [UI thread or a module's worker thread]
//   4 sendProcessorMessage  [UI thread] bytes relayed to the processor's guiMessage
struct IGuiHost : IMpUnknown {
    virtual int32_t transmitPinValue(int32_t pin, int32_t size, const void* data, int32_t voice) noexcept = 0;
    virtual int32_t sendProcessorMessage(int32_t id, int32_t size, const void* data) noexcept = 0;

protected:
    ~IGuiHost() = default;
};

// IGuiHost2. Slot order:
//   3 transmitPinValue      [UI thread or a module's worker thread]
//   4, 5 placeholders       never called
//   6 sendProcessorMessage  [UI thread]
//   7 placeholder           never called
//   8 findResourcePath      [UI thread] full path of a named resource into an IString provider
//   9 openFile              [UI thread] an IHostFile for the path
struct IGuiHost2 : IMpUnknown {
    virtual int32_t transmitPinValue(int32_t pin, int32_t size, const void* data, int32_t voice) noexcept = 0;
    virtual int32_t reservedSlot4() noexcept = 0;
    virtual int32_t reservedSlot5() noexcept = 0;
    virtual int32_t sendProcessorMessage(int32_t id, int32_t size, const void* data) noexcept = 0;
    virtual int32_t reservedSlot7() noexcept = 0;
    virtual int32_t findResourcePath(const char* name, const char* type, IMpUnknown* text) noexcept = 0;
    virtual int32_t openFile(const char* path, IMpUnknown** out) noexcept = 0;

protected:
    ~IGuiHost2() = default;
};

// IHostFile (no identifier; returned by openFile). Slot order:
//   3 read         [UI thread] count bytes into buffer; the third argument is always 0
//   4 placeholder  never called
//   5 getFileSize  [UI thread]
struct IHostFile : IMpUnknown {
    virtual int32_t read(void* buffer, int64_t count, int32_t zero) noexcept = 0;
    virtual int32_t reservedSlot4() noexcept = 0;
    virtual int32_t getFileSize(int64_t* out) noexcept = 0;

protected:
    ~IHostFile() = default;
};

// IGraphicsHost. Slot order, all [UI thread]:
//   3 placeholder, 4 getHostFactory, 5 invalidateRect (null: everything), 6 requestLayout,
//   7 setCapture, 8 getCapture, 9 releaseCapture, 10 createPopupMenu
struct IGraphicsHost : IMpUnknown {
    virtual int32_t reservedSlot3() noexcept = 0;
    virtual int32_t getHostFactory(IMpUnknown** out) noexcept = 0;
    virtual int32_t invalidateRect(const Rect* rect) noexcept = 0;
    virtual int32_t requestLayout() noexcept = 0;
    virtual int32_t setCapture() noexcept = 0;
    virtual int32_t getCapture(int32_t* out) noexcept = 0;
    virtual int32_t releaseCapture() noexcept = 0;
    virtual int32_t createPopupMenu(const Rect* rect, IMpUnknown** out) noexcept = 0;

protected:
    ~IGraphicsHost() = default;
};

// IPopupMenu (no identifier; returned by createPopupMenu). Slot order, all [UI thread]:
//   3 appendItem, 4 setMenuAlignment, 5 showMenu (callback: an ICompletionCallback), 6 chosenItemId
struct IPopupMenu : IMpUnknown {
    virtual int32_t appendItem(const char* text, int32_t id, int32_t flags) noexcept = 0;
    virtual int32_t setMenuAlignment(int32_t alignment) noexcept = 0;
    virtual int32_t showMenu(IMpUnknown* callback) noexcept = 0;
    virtual int32_t chosenItemId() noexcept = 0;

protected:
    ~IPopupMenu() = default;
};

// IContextItemSink. Slot order:
//   3 addContextItem  [UI thread]
struct IContextItemSink : IMpUnknown {
    virtual int32_t addContextItem(const char* text, int32_t id, int32_t flags) noexcept = 0;

protected:
    ~IContextItemSink() = default;
};

}  // namespace gmpi
