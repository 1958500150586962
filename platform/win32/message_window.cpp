// The message machinery on Windows (window_system.h): every CWnd is a real
// hidden window of the system, so the thread that created it receives its messages in its own
// system queue and a host's GetMessage/DispatchMessage loop drives it with
// nothing else needed.
//
// One window class per module (its name carries the module handle, since a
// host and each library loaded into it link their own copy of this layer).
// The class's procedure finds the window's registration through its user data
// and hands the object (through its WindowTarget) every message that arrives between the
// end of Create and the start of DestroyWindow; what the system sends while a
// window is made or destroyed gets the default handling.
//
// The parent of a child window is either one of this module's own CWnd
// objects (its handle is given) or a host's object, which is never read: the
// host executable may export `HWND PlatformHwndFromCWnd(CWnd*)` (a C function
// that returns pWnd->GetSafeHwnd() in a host built with the class library).
// With that function the window becomes a child of the handle it returns
// (which must be a window); without it the window is message-only, owned by
// the calling thread like any other, so the same loop pumps it.
#include "platform/win32/windows_api.h"

#include "platform/window_system.h"

#include <atomic>
#include <cstdio>
#include <memory>
#include <mutex>
#include <unordered_map>

namespace platform::windowing {

namespace {

// What this layer keeps for a window that exists: the object, the count of
// messages posted through PostMessage and not yet handled, and the owner
// thread's count of the same.
struct Registration {
    WindowTarget target;
    std::atomic<int> posted{0};
    std::shared_ptr<std::atomic<int>> threadPending;
    bool creating = true;     // still inside CreateWindowEx
    bool destroying = false;  // inside DestroyWindow
};

std::mutex g_mutex;
// Leaked on purpose: static objects of other files destroy their windows at
// unload, after this file's statics might be gone.
std::unordered_map<HWND, std::shared_ptr<Registration>>& windows() {
    static auto* m = new std::unordered_map<HWND, std::shared_ptr<Registration>>();
    return *m;
}

std::shared_ptr<std::atomic<int>>& threadPending() {
    thread_local std::shared_ptr<std::atomic<int>> p = std::make_shared<std::atomic<int>>(0);
    return p;
}
// Sends to the calling thread's own windows in progress (through CWnd::SendMessage).
thread_local int t_sendDepth = 0;
// Messages sent from other threads and handled by this thread's windows.
thread_local int t_sentHandled = 0;

std::shared_ptr<Registration> find(HWND h) {
    std::lock_guard<std::mutex> lk(g_mutex);
    auto it = windows().find(h);
    return it == windows().end() ? nullptr : it->second;
}

HMODULE thisModule() {
    HMODULE m = nullptr;
    ::GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                         reinterpret_cast<LPCSTR>(&thisModule), &m);
    return m;
}

LRESULT CALLBACK windowProcedure(HWND, UINT, WPARAM, LPARAM);

// The class of this module's windows, registered at first use and
// unregistered when the module goes (when no window of it is left).
struct WindowClass {
    char name[64] = {};
    HMODULE module = nullptr;
    bool ok = false;
    WindowClass() {
        module = thisModule();
        std::snprintf(name, sizeof name, "PlatformMessageWindow.%p", static_cast<void*>(module));
        WNDCLASSEXA wc{};
        wc.cbSize = sizeof wc;
        wc.lpfnWndProc = &windowProcedure;
        wc.hInstance = module;
        wc.lpszClassName = name;
        ok = ::RegisterClassExA(&wc) != 0 || ::GetLastError() == ERROR_CLASS_ALREADY_EXISTS;
    }
    ~WindowClass() {
        if (ok) ::UnregisterClassA(name, module);
    }
};

const WindowClass& windowClass() {
    static WindowClass c;
    return c;
}

// The host's adapter from its class-library window object (a CWnd* of the
// host's, passed on unread) to the handle.
using HwndFromCWnd = HWND (*)(void*);
HwndFromCWnd hostAdapter() {
    FARPROC p = ::GetProcAddress(::GetModuleHandleA(nullptr), "PlatformHwndFromCWnd");
    return reinterpret_cast<HwndFromCWnd>(reinterpret_cast<void (*)()>(p));
}

}  // namespace

namespace {

// Forgets the window: its object no longer receives anything, and what was
// posted to it and never handled no longer counts as pending.
void detach(HWND h) {
    std::shared_ptr<Registration> reg;
    {
        std::lock_guard<std::mutex> lk(g_mutex);
        auto it = windows().find(h);
        if (it == windows().end()) return;
        reg = it->second;
        windows().erase(it);
    }
    ::SetWindowLongPtrA(h, GWLP_USERDATA, 0);
    reg->threadPending->fetch_sub(reg->posted.exchange(0));
    if (reg->target.detached) reg->target.detached(reg->target.object, reinterpret_cast<std::uintptr_t>(h));
}

}  // namespace

namespace {

LRESULT CALLBACK windowProcedure(HWND h, UINT msg, WPARAM wParam, LPARAM lParam) {
    if (msg == WM_NCCREATE) {
        // The object's registration comes with the creation parameters.
        auto* cs = reinterpret_cast<CREATESTRUCTA*>(lParam);
        if (auto* reg = static_cast<std::shared_ptr<Registration>*>(cs->lpCreateParams)) {
            {
                std::lock_guard<std::mutex> lk(g_mutex);
                windows()[h] = *reg;
            }
            ::SetWindowLongPtrA(h, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(reg->get()));
            const WindowTarget& t = (*reg)->target;
            if (t.attached) t.attached(t.object, reinterpret_cast<std::uintptr_t>(h));
        }
        return ::DefWindowProcA(h, msg, wParam, lParam);
    }
    if (msg == WM_NCDESTROY) {
        detach(h);
        return ::DefWindowProcA(h, msg, wParam, lParam);
    }
    std::shared_ptr<Registration> reg =
        ::GetWindowLongPtrA(h, GWLP_USERDATA) != 0 ? find(h) : std::shared_ptr<Registration>();
    if (!reg || !reg->target.deliver || reg->creating || reg->destroying)
        return ::DefWindowProcA(h, msg, wParam, lParam);
    if (::InSendMessage()) {
        ++t_sentHandled;
    } else if (t_sendDepth == 0) {
        // Neither sent from another thread nor through SendMessage here: a
        // posted message being dispatched.
        int n = reg->posted.load();
        while (n > 0 && !reg->posted.compare_exchange_weak(n, n - 1)) {}
        if (n > 0) reg->threadPending->fetch_sub(1);
    }
    return static_cast<LRESULT>(reg->target.deliver(reg->target.object, msg, wParam, lParam));
}

// The handle a child window is made under: the handle of one of this
// module's windows, the host's answer for its own window object, or
// HWND_MESSAGE when the host has no adapter. Null when there is no window.
HWND parentHandle(const ParentRef& parent) {
    if (parent.hostObject == nullptr) return reinterpret_cast<HWND>(parent.handle);
    if (HwndFromCWnd adapter = hostAdapter()) {
        HWND h = adapter(parent.hostObject);
        return h && ::IsWindow(h) ? h : nullptr;
    }
    return HWND_MESSAGE;
}

}  // namespace

std::uintptr_t create(const WindowTarget& target, const char* name, std::uint32_t style, std::int32_t x, std::int32_t y,
                      std::int32_t width, std::int32_t height, const ParentRef& parent, std::uint32_t id) {
    HWND parentHwnd = nullptr;
    DWORD winStyle = style & ~kStyleVisible;  // made hidden
    if (style & kStyleChild) {
        parentHwnd = parentHandle(parent);
        if (parentHwnd == nullptr) return 0;
        if (parentHwnd == HWND_MESSAGE) winStyle &= ~kStyleChild;
    } else if (parent.handle != 0) {
        parentHwnd = reinterpret_cast<HWND>(parent.handle);  // the owner of a top-level window
    }
    const WindowClass& wc = windowClass();
    if (!wc.ok) return 0;

    auto reg = std::make_shared<Registration>();
    reg->target = target;
    reg->threadPending = threadPending();
    HMENU menu = (winStyle & kStyleChild) ? reinterpret_cast<HMENU>(static_cast<std::uintptr_t>(id)) : nullptr;
    HWND h = ::CreateWindowExA(WS_EX_NOPARENTNOTIFY, wc.name, name, winStyle, x, y, width, height, parentHwnd, menu,
                               wc.module, &reg);
    if (!h) return 0;
    reg->creating = false;
    return reinterpret_cast<std::uintptr_t>(h);
}

void destroy(std::uintptr_t handle) {
    HWND h = reinterpret_cast<HWND>(handle);
    if (::GetWindowThreadProcessId(h, nullptr) == ::GetCurrentThreadId()) {
        if (auto reg = find(h)) reg->destroying = true;
        ::DestroyWindow(h);
    }
    // Only the owner thread may destroy a window: from another thread the
    // object lets go of it at once and the owner's loop closes it.
    if (find(h)) {
        detach(h);
        ::PostMessageA(h, WM_CLOSE, 0, 0);
    }
}

bool post(std::uintptr_t handle, std::uint32_t msg, std::uintptr_t wParam, std::intptr_t lParam) {
    HWND h = reinterpret_cast<HWND>(handle);
    std::shared_ptr<Registration> reg = find(h);
    if (!reg) return false;
    reg->posted.fetch_add(1);
    reg->threadPending->fetch_add(1);
    if (!::PostMessageA(h, msg, static_cast<WPARAM>(wParam), static_cast<LPARAM>(lParam))) {
        reg->posted.fetch_sub(1);
        reg->threadPending->fetch_sub(1);
        return false;
    }
    return true;
}

std::intptr_t send(std::uintptr_t handle, std::uint32_t msg, std::uintptr_t wParam, std::intptr_t lParam) {
    HWND h = reinterpret_cast<HWND>(handle);
    if (!::IsWindow(h)) return 0;
    const bool own = ::GetWindowThreadProcessId(h, nullptr) == ::GetCurrentThreadId();
    if (own) ++t_sendDepth;
    LRESULT r = ::SendMessageA(h, msg, static_cast<WPARAM>(wParam), static_cast<LPARAM>(lParam));
    if (own) --t_sendDepth;
    return static_cast<std::intptr_t>(r);
}

std::intptr_t defaultHandling(std::uintptr_t handle, std::uint32_t msg, std::uintptr_t wParam, std::intptr_t lParam) {
    // Private messages nobody handles answer 0; the system's own get the
    // system's default handling.
    if (msg >= WM_USER || handle == 0) return 0;
    return static_cast<std::intptr_t>(::DefWindowProcA(reinterpret_cast<HWND>(handle), msg, static_cast<WPARAM>(wParam),
                                                       static_cast<LPARAM>(lParam)));
}

int pump(int limit) {
    const int sentBefore = t_sentHandled;
    int n = 0;
    MSG m;
    while (limit < 0 || n + (t_sentHandled - sentBefore) < limit) {
        if (!::PeekMessageA(&m, nullptr, 0, 0, PM_REMOVE)) break;
        if (m.message == WM_QUIT) {
            // The host's loop must still see it.
            ::PostQuitMessage(static_cast<int>(m.wParam));
            break;
        }
        if (m.hwnd && ::IsWindow(m.hwnd)) ++n;
        ::TranslateMessage(&m);
        ::DispatchMessageA(&m);
    }
    return n + (t_sentHandled - sentBefore);
}

bool wait(int timeoutMs) {
    const DWORD r = ::MsgWaitForMultipleObjectsEx(0, nullptr, timeoutMs < 0 ? INFINITE : static_cast<DWORD>(timeoutMs),
                                                  QS_ALLINPUT, MWMO_INPUTAVAILABLE);
    return r == WAIT_OBJECT_0;
}

int pending() { return threadPending()->load(); }

}  // namespace platform::windowing
