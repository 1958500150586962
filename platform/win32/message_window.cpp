// Message windows on Windows: every CWnd is a real hidden window of the
// system, so the thread that created it receives its messages in its own
// system queue and a host's GetMessage/DispatchMessage loop drives it with
// nothing else needed.
//
// One window class per module (its name carries the module handle, since a
// host and each library loaded into it link their own copy of this layer).
// The class's procedure finds the object through the window's user data and
// calls its virtual WindowProc with every message that arrives between the
// end of Create and the start of DestroyWindow; what the system sends while a
// window is made or destroyed gets the default handling.
//
// The parent of a child window is either one of this module's own CWnd
// objects (its handle is known) or a host's object, which is never read: the
// host executable may export `HWND PlatformHwndFromCWnd(CWnd*)` (a C function
// that returns pWnd->GetSafeHwnd() in a host built with the class library).
// With that function the window becomes a child of the handle it returns
// (which must be a window); without it the window is message-only, owned by
// the calling thread like any other, so the same loop pumps it.
#include "platform/win32/windows_api.h"

#include "platform/message_window.h"

#include <atomic>
#include <cstdio>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <unordered_set>

namespace platform {

namespace {

// What this layer keeps for a window that exists: the object, the count of
// messages posted through PostMessage and not yet handled, and the owner
// thread's count of the same.
struct Registration {
    CWnd* wnd = nullptr;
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
std::unordered_set<const CWnd*>& objects() {
    static auto* s = new std::unordered_set<const CWnd*>();
    return *s;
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

// The host's adapter from its class-library window object to the handle.
using HwndFromCWnd = HWND (*)(CWnd*);
HwndFromCWnd hostAdapter() {
    FARPROC p = ::GetProcAddress(::GetModuleHandleA(nullptr), "PlatformHwndFromCWnd");
    return reinterpret_cast<HwndFromCWnd>(reinterpret_cast<void (*)()>(p));
}

bool isOwnObject(const CWnd* w) {
    std::lock_guard<std::mutex> lk(g_mutex);
    return objects().count(w) != 0;
}

}  // namespace

struct WindowBackend {
    static std::intptr_t call(CWnd* w, UINT msg, WPARAM wParam, LPARAM lParam) {
        return w->WindowProc(msg, wParam, lParam);
    }
    // Forgets the window: its object no longer receives anything, and what was
    // posted to it and never handled no longer counts as pending.
    static void detach(HWND h) {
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
        if (reg->wnd) {
            std::uintptr_t expected = reinterpret_cast<std::uintptr_t>(h);
            reg->wnd->hwnd_.compare_exchange_strong(expected, 0);
            reg->wnd->parent_ = nullptr;
        }
    }
    static void attach(CWnd* w, HWND h) { w->hwnd_.store(reinterpret_cast<std::uintptr_t>(h)); }
};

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
            WindowBackend::attach((*reg)->wnd, h);
        }
        return ::DefWindowProcA(h, msg, wParam, lParam);
    }
    if (msg == WM_NCDESTROY) {
        WindowBackend::detach(h);
        return ::DefWindowProcA(h, msg, wParam, lParam);
    }
    std::shared_ptr<Registration> reg =
        ::GetWindowLongPtrA(h, GWLP_USERDATA) != 0 ? find(h) : std::shared_ptr<Registration>();
    if (!reg || !reg->wnd || reg->creating || reg->destroying) return ::DefWindowProcA(h, msg, wParam, lParam);
    if (::InSendMessage()) {
        ++t_sentHandled;
    } else if (t_sendDepth == 0) {
        // Neither sent from another thread nor through SendMessage here: a
        // posted message being dispatched.
        int n = reg->posted.load();
        while (n > 0 && !reg->posted.compare_exchange_weak(n, n - 1)) {}
        if (n > 0) reg->threadPending->fetch_sub(1);
    }
    return static_cast<LRESULT>(WindowBackend::call(reg->wnd, msg, wParam, lParam));
}

// The handle a child window is made under: the handle of one of this
// module's windows, the host's answer for its own window object, or
// HWND_MESSAGE when the host has no adapter. Null when there is no window.
HWND parentHandle(CWnd* parent) {
    if (isOwnObject(parent)) return reinterpret_cast<HWND>(parent->GetSafeHwnd());
    if (HwndFromCWnd adapter = hostAdapter()) {
        HWND h = adapter(parent);
        return h && ::IsWindow(h) ? h : nullptr;
    }
    return HWND_MESSAGE;
}

}  // namespace

}  // namespace platform

using platform::WindowBackend;

CWnd::CWnd() {
    std::lock_guard<std::mutex> lk(platform::g_mutex);
    platform::objects().insert(this);
}

CWnd::~CWnd() {
    DestroyWindow();
    std::lock_guard<std::mutex> lk(platform::g_mutex);
    platform::objects().erase(this);
}

bool CWnd::Create(const char* /*className*/, const char* windowName, std::uint32_t style, const RECT& rect,
                  CWnd* parent, std::uint32_t id) {
    if (hwnd_.load() != 0) return false;
    HWND parentHwnd = nullptr;
    DWORD winStyle = style & ~WS_VISIBLE;  // made hidden
    if (style & WS_CHILD) {
        if (parent == nullptr) return false;
        parentHwnd = platform::parentHandle(parent);
        if (parentHwnd == nullptr) return false;
        if (parentHwnd == HWND_MESSAGE) winStyle &= ~WS_CHILD;
    } else if (parent && platform::isOwnObject(parent)) {
        parentHwnd = reinterpret_cast<HWND>(parent->GetSafeHwnd());  // the owner of a top-level window
    }
    const platform::WindowClass& wc = platform::windowClass();
    if (!wc.ok) return false;

    auto reg = std::make_shared<platform::Registration>();
    reg->wnd = this;
    reg->threadPending = platform::threadPending();
    name_ = windowName ? windowName : "";
    HMENU menu = (winStyle & WS_CHILD) ? reinterpret_cast<HMENU>(static_cast<std::uintptr_t>(id)) : nullptr;
    HWND h = ::CreateWindowExA(WS_EX_NOPARENTNOTIFY, wc.name, name_.c_str(), winStyle, rect.left, rect.top,
                               rect.right - rect.left, rect.bottom - rect.top, parentHwnd, menu, wc.module, &reg);
    if (!h) {
        hwnd_.store(0);
        return false;
    }
    reg->creating = false;
    parent_ = parent;
    style_ = style;
    WindowBackend::attach(this, h);
    return true;
}

bool CWnd::DestroyWindow() {
    HWND h = reinterpret_cast<HWND>(hwnd_.load());
    if (!h) return false;
    if (::GetWindowThreadProcessId(h, nullptr) == ::GetCurrentThreadId()) {
        if (auto reg = platform::find(h)) reg->destroying = true;
        ::DestroyWindow(h);
    }
    // Only the owner thread may destroy a window: from another thread the
    // object lets go of it at once and the owner's loop closes it.
    if (hwnd_.load() != 0) {
        WindowBackend::detach(h);
        ::PostMessageA(h, WM_CLOSE, 0, 0);
    }
    hwnd_.store(0);
    parent_ = nullptr;
    return true;
}

bool CWnd::PostMessage(std::uint32_t msg, std::uintptr_t wParam, std::intptr_t lParam) {
    HWND h = reinterpret_cast<HWND>(hwnd_.load());
    if (!h) return false;
    std::shared_ptr<platform::Registration> reg = platform::find(h);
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

std::intptr_t CWnd::SendMessage(std::uint32_t msg, std::uintptr_t wParam, std::intptr_t lParam) {
    HWND h = reinterpret_cast<HWND>(hwnd_.load());
    if (!h || !::IsWindow(h)) return 0;
    const bool own = ::GetWindowThreadProcessId(h, nullptr) == ::GetCurrentThreadId();
    if (own) ++platform::t_sendDepth;
    LRESULT r = ::SendMessageA(h, msg, static_cast<WPARAM>(wParam), static_cast<LPARAM>(lParam));
    if (own) --platform::t_sendDepth;
    return static_cast<std::intptr_t>(r);
}

std::intptr_t CWnd::WindowProc(std::uint32_t msg, std::uintptr_t wParam, std::intptr_t lParam) {
    // Private messages nobody handles answer 0; the system's own get the
    // system's default handling.
    if (msg >= WM_USER) return 0;
    HWND h = reinterpret_cast<HWND>(hwnd_.load());
    return h ? static_cast<std::intptr_t>(
                   ::DefWindowProcA(h, msg, static_cast<WPARAM>(wParam), static_cast<LPARAM>(lParam)))
             : 0;
}

namespace platform {

int PumpMessages(int limit) {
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

bool WaitMessage(int timeoutMs) {
    const DWORD r = ::MsgWaitForMultipleObjectsEx(0, nullptr, timeoutMs < 0 ? INFINITE : static_cast<DWORD>(timeoutMs),
                                                  QS_ALLINPUT, MWMO_INPUTAVAILABLE);
    return r == WAIT_OBJECT_0;
}

int PendingMessages() { return threadPending()->load(); }

}  // namespace platform
