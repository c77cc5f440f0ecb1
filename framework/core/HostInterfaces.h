// Interfaces the host offers to the libraries. The libraries call only the named
// slots; the gaps are placeholders that keep each named slot at its number.
// Every object returned through an out-pointer carries one reference for the caller.
#pragma once

#include "Geometry.h"
#include "IMpUnknown.h"

namespace gmpi {

/// IProcessorHost. Slot order (0-2 from IMpUnknown), all [audio thread]:
///   3 sendPinValue      value or MIDI bytes at a position of this block (later: a later block)
///   4 sendPinStreaming  whether an output signal is changing
///   5 requestSleep      no runBlock until an input event wakes the instance
///   6 sendGuiMessage    bytes relayed to the module's GUI instance
///   7 queryBlockSize    block size in samples
///   8 querySampleRate   sample rate in Hz
struct IProcessorHost : IMpUnknown {
    /// [audio thread] A value or MIDI bytes on output `pin` at `position` of this block (beyond it: a later block);
    /// the host copies the bytes.
    virtual int32_t sendPinValue(int32_t position, int32_t pin, int32_t size, const void* data) noexcept = 0;
    /// [audio thread] Whether the audio output `pin` is changing from `position` on.
    virtual int32_t sendPinStreaming(int32_t position, int32_t pin, bool streaming) noexcept = 0;
    /// [audio thread] No runBlock until an input event wakes the instance.
    virtual int32_t requestSleep() noexcept = 0;
    /// [audio thread] Bytes relayed to the module's GUI instance (the host copies them).
    virtual int32_t sendGuiMessage(int32_t id, int32_t size, const void* data) noexcept = 0;
    /// [audio thread] The block size in samples.
    virtual int32_t queryBlockSize(int32_t* out) noexcept = 0;
    /// [audio thread] The sample rate in Hz.
    virtual int32_t querySampleRate(float* out) noexcept = 0;

protected:
    ~IProcessorHost() = default;
};

/// IProcessorHost2: queried and kept, never called.
struct IProcessorHost2 : IMpUnknown {
protected:
    ~IProcessorHost2() = default;
};

/// IGuiHost. Slot order:
///   3 transmitPinValue      [UI thread or a module's worker thread]
///   4 sendProcessorMessage  [UI thread] bytes relayed to the processor's guiMessage
struct IGuiHost : IMpUnknown {
    /// [UI thread or a module's worker thread] A GUI pin's new value.
    virtual int32_t transmitPinValue(int32_t pin, int32_t size, const void* data, int32_t voice) noexcept = 0;
    /// [UI thread] Bytes relayed to the processor's guiMessage.
    virtual int32_t sendProcessorMessage(int32_t id, int32_t size, const void* data) noexcept = 0;

protected:
    ~IGuiHost() = default;
};

/// IGuiHost2. Slot order:
///   3 transmitPinValue      [UI thread or a module's worker thread]
///   4, 5 placeholders       never called
///   6 sendProcessorMessage  [UI thread]
///   7 placeholder           never called
///   8 findResourcePath      [UI thread] full path of a named resource into an IString provider
///   9 openFile              [UI thread] an IHostFile for the path
struct IGuiHost2 : IMpUnknown {
    /// [UI thread or a module's worker thread] A GUI pin's new value.
    virtual int32_t transmitPinValue(int32_t pin, int32_t size, const void* data, int32_t voice) noexcept = 0;
    /// A placeholder, never called.
    virtual int32_t reservedSlot4() noexcept = 0;
    /// A placeholder, never called.
    virtual int32_t reservedSlot5() noexcept = 0;
    /// [UI thread] Bytes relayed to the processor's guiMessage.
    virtual int32_t sendProcessorMessage(int32_t id, int32_t size, const void* data) noexcept = 0;
    /// A placeholder, never called.
    virtual int32_t reservedSlot7() noexcept = 0;
    /// [UI thread] The full path of a named resource ("Image", "ImageMeta"), into an IString provider.
    virtual int32_t findResourcePath(const char* name, const char* type, IMpUnknown* text) noexcept = 0;
    /// [UI thread] An IHostFile for a path findResourcePath gave.
    virtual int32_t openFile(const char* path, IMpUnknown** out) noexcept = 0;

protected:
    ~IGuiHost2() = default;
};

/// IHostFile (no identifier; returned by openFile). Slot order:
///   3 read         [UI thread] count bytes into buffer; the third argument is always 0
///   4 placeholder  never called
///   5 getFileSize  [UI thread]
struct IHostFile : IMpUnknown {
    /// [UI thread] `count` bytes into `buffer`; the third argument is always 0.
    virtual int32_t read(void* buffer, int64_t count, int32_t zero) noexcept = 0;
    /// A placeholder, never called.
    virtual int32_t reservedSlot4() noexcept = 0;
    /// [UI thread] The file's size in bytes.
    virtual int32_t getFileSize(int64_t* out) noexcept = 0;

protected:
    ~IHostFile() = default;
};

/// IGraphicsHost. Slot order, all [UI thread]:
///   3 placeholder, 4 getHostFactory, 5 invalidateRect (null: everything), 6 requestLayout,
///   7 setCapture, 8 getCapture, 9 releaseCapture, 10 createPopupMenu
struct IGraphicsHost : IMpUnknown {
    /// A placeholder, never called.
    virtual int32_t reservedSlot3() noexcept = 0;
    /// [UI thread] The host's drawing factory (a DrawingFactory adopts it).
    virtual int32_t getHostFactory(IMpUnknown** out) noexcept = 0;
    /// [UI thread] Redraw this rectangle of the control (null: all of it).
    virtual int32_t invalidateRect(const Rect* rect) noexcept = 0;
    /// [UI thread] Measure and arrange the control again.
    virtual int32_t requestLayout() noexcept = 0;
    /// [UI thread] Pointer moves and the release go to this control until releaseCapture.
    virtual int32_t setCapture() noexcept = 0;
    /// [UI thread] Whether this control holds the pointer.
    virtual int32_t getCapture(int32_t* out) noexcept = 0;
    /// [UI thread] Gives the pointer back.
    virtual int32_t releaseCapture() noexcept = 0;
    /// [UI thread] A popup menu at a rectangle of the control (an IPopupMenu).
    virtual int32_t createPopupMenu(const Rect* rect, IMpUnknown** out) noexcept = 0;

protected:
    ~IGraphicsHost() = default;
};

/// IPopupMenu (no identifier; returned by createPopupMenu). Slot order, all [UI thread]:
///   3 appendItem, 4 setMenuAlignment, 5 showMenu (callback: an ICompletionCallback), 6 chosenItemId
struct IPopupMenu : IMpUnknown {
    /// [UI thread] An item with its id and flags.
    virtual int32_t appendItem(const char* text, int32_t id, int32_t flags) noexcept = 0;
    /// [UI thread] Where the menu opens against its rectangle.
    virtual int32_t setMenuAlignment(int32_t alignment) noexcept = 0;
    /// [UI thread] Shows the menu; `callback`, an ICompletionCallback, hears the choice or the cancel.
    virtual int32_t showMenu(IMpUnknown* callback) noexcept = 0;
    /// [UI thread] The id of the item chosen, once the completion reported it.
    virtual int32_t chosenItemId() noexcept = 0;

protected:
    ~IPopupMenu() = default;
};

/// IContextItemSink. Slot order:
///   3 addContextItem  [UI thread]
struct IContextItemSink : IMpUnknown {
    /// [UI thread] A context-menu item with its id and flags.
    virtual int32_t addContextItem(const char* text, int32_t id, int32_t flags) noexcept = 0;

protected:
    ~IContextItemSink() = default;
};

}  // namespace gmpi
