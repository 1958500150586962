// Message windows: hidden windows that receive private messages and run their
// handlers on the thread that created them.
//
// A `CWnd` is created on some thread (its owner). `PostMessage` may be called
// from any thread; the message waits in the owner thread's queue until that
// thread runs its message loop (`platform::PumpMessages` or
// `platform::WaitMessage` followed by a pump). Messages are dispatched in the
// order they were posted. `SendMessage` runs the handler synchronously: at once
// when called on the owner thread, otherwise it queues the message and waits
// until the owner thread has dispatched it.
//
// The class keeps the global-scope name `CWnd` because the libraries' exports
// take a `CWnd*` parameter and hosts pass their own window.
//
// Like the system's window manager, the message machinery is one per process:
// the class and the loop functions have default visibility, so a library that
// links this layer exports them and a host that loads the library creates its
// own windows and pumps its loop through the very same queues.
//
// The object is message_window.cpp; the machinery under it (window_system.h)
// is a queue per thread (message_queue.cpp) or, on Windows
// (platform/win32/message_window.cpp), the system's: a `CWnd` is then a real
// hidden window of the system, its handle is the HWND, posting and sending are the
// system's, and the loop functions pump the calling thread's system queue, so
// a host's own GetMessage/DispatchMessage loop drives it as well. A parent
// that is not one of this module's own `CWnd` objects (a host's class-library
// window) is never read: its handle comes from the host's exported function
// `PlatformHwndFromCWnd`, or, without one, the window is made message-only.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include "platform/abi.h"

namespace platform {
struct WindowAccess;
}

// Window styles and rectangles, as far as the libraries use them.
constexpr std::uint32_t WS_CHILD = 0x40000000u;
constexpr std::uint32_t WS_VISIBLE = 0x10000000u;

struct RECT {
    std::int32_t left, top, right, bottom;
};

class PLATFORM_EXPORT CWnd {
public:
    CWnd();
    virtual ~CWnd();
    CWnd(const CWnd&) = delete;
    CWnd& operator=(const CWnd&) = delete;

    // Creates the window on the calling thread. A window with style WS_CHILD
    // needs a parent that exists; without WS_CHILD it is a top-level window (a
    // host's main window) and the parent may be null. Creating a window that
    // exists already fails. The class name is accepted for familiarity and
    // not used.
    virtual bool Create(const char* className, const char* windowName, std::uint32_t style, const RECT& rect,
                        CWnd* parent, std::uint32_t id);
    // Destroys the window; messages still queued for it are dropped.
    virtual bool DestroyWindow();

    // Non-zero while the window exists; unique for the life of the process.
    std::uintptr_t GetSafeHwnd() const { return hwnd_.load(); }
    const std::string& windowName() const { return name_; }
    CWnd* GetParent() const { return parent_; }
    std::uint32_t GetStyle() const { return style_; }

    // Thread-safe. False when the window does not exist.
    bool PostMessage(std::uint32_t msg, std::uintptr_t wParam = 0, std::intptr_t lParam = 0);
    // Runs the handler and returns its result (0 when the window does not
    // exist or is destroyed before the message is dispatched). From another
    // thread it blocks until the owner thread dispatches the message.
    std::intptr_t SendMessage(std::uint32_t msg, std::uintptr_t wParam = 0, std::intptr_t lParam = 0);

protected:
    // The message handler; the default ignores everything and returns 0.
    virtual std::intptr_t WindowProc(std::uint32_t msg, std::uintptr_t wParam, std::intptr_t lParam);

private:
    friend struct platform::WindowAccess;
    std::atomic<std::uintptr_t> hwnd_{0};
    std::string name_;
    CWnd* parent_ = nullptr;
    std::uint32_t style_ = 0;
};

namespace platform {

// Dispatches the messages queued for the calling thread's windows, including
// those posted by the handlers themselves while pumping, and returns how many
// were dispatched. A limit >= 0 stops after that many.
PLATFORM_EXPORT int PumpMessages(int limit = -1);

// Blocks until a message is queued for the calling thread (true) or the
// timeout passes (false). A negative timeout waits for ever.
PLATFORM_EXPORT bool WaitMessage(int timeoutMs = -1);

// Number of messages waiting in the calling thread's queue.
PLATFORM_EXPORT int PendingMessages();

}  // namespace platform
