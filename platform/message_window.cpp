// CWnd: the window object over the message machinery of window_system.h.
// The machinery reaches the object only through the WindowTarget made here.
#include "platform/message_window.h"

#include <mutex>
#include <unordered_set>

#include "platform/window_system.h"

static_assert(WS_CHILD == platform::windowing::kStyleChild && WS_VISIBLE == platform::windowing::kStyleVisible,
              "the machinery acts on the styles CWnd takes");

namespace platform {

struct WindowAccess {
    static std::intptr_t deliver(void* object, std::uint32_t msg, std::uintptr_t wParam, std::intptr_t lParam) {
        return static_cast<CWnd*>(object)->WindowProc(msg, wParam, lParam);
    }
    static void attached(void* object, std::uintptr_t handle) { static_cast<CWnd*>(object)->hwnd_.store(handle); }
    // Forgets the handle if the object still holds it, and the parent with it.
    static void detached(void* object, std::uintptr_t handle) {
        auto* w = static_cast<CWnd*>(object);
        w->hwnd_.compare_exchange_strong(handle, 0);
        w->parent_ = nullptr;
    }
    static windowing::WindowTarget targetOf(CWnd* w) {
        windowing::WindowTarget t;
        t.object = w;
        t.deliver = &deliver;
        t.attached = &attached;
        t.detached = &detached;
        return t;
    }
};

namespace {

// The CWnd objects of this module: a parent among them is read for its
// handle, any other (a host's window object) is never read.
std::mutex g_objectsMutex;
// Leaked on purpose: static objects of other files destroy their windows at
// unload, after this file's statics might be gone.
std::unordered_set<const CWnd*>& objects() {
    static auto* s = new std::unordered_set<const CWnd*>();
    return *s;
}

bool isOwnObject(const CWnd* w) {
    std::lock_guard<std::mutex> lk(g_objectsMutex);
    return objects().count(w) != 0;
}

}  // namespace

}  // namespace platform

CWnd::CWnd() {
    std::lock_guard<std::mutex> lk(platform::g_objectsMutex);
    platform::objects().insert(this);
}

CWnd::~CWnd() {
    DestroyWindow();
    std::lock_guard<std::mutex> lk(platform::g_objectsMutex);
    platform::objects().erase(this);
}

bool CWnd::Create(const char* /*className*/, const char* windowName, std::uint32_t style, const RECT& rect,
                  CWnd* parent, std::uint32_t id) {
    if (hwnd_.load() != 0) return false;
    platform::windowing::ParentRef p;
    if (parent != nullptr) {
        if (platform::isOwnObject(parent))
            p.handle = parent->GetSafeHwnd();
        else
            p.hostObject = parent;
    }
    if ((style & WS_CHILD) && p.handle == 0 && p.hostObject == nullptr) return false;
    name_ = windowName ? windowName : "";
    const std::uintptr_t h =
        platform::windowing::create(platform::WindowAccess::targetOf(this), name_.c_str(), style, rect.left, rect.top,
                                    rect.right - rect.left, rect.bottom - rect.top, p, id);
    if (h == 0) {
        hwnd_.store(0);
        return false;
    }
    parent_ = parent;
    style_ = style;
    hwnd_.store(h);
    return true;
}

bool CWnd::DestroyWindow() {
    const std::uintptr_t h = hwnd_.load();
    if (h == 0) return false;
    platform::windowing::destroy(h);
    hwnd_.store(0);
    parent_ = nullptr;
    return true;
}

bool CWnd::PostMessage(std::uint32_t msg, std::uintptr_t wParam, std::intptr_t lParam) {
    const std::uintptr_t h = hwnd_.load();
    return h != 0 && platform::windowing::post(h, msg, wParam, lParam);
}

std::intptr_t CWnd::SendMessage(std::uint32_t msg, std::uintptr_t wParam, std::intptr_t lParam) {
    const std::uintptr_t h = hwnd_.load();
    return h != 0 ? platform::windowing::send(h, msg, wParam, lParam) : 0;
}

std::intptr_t CWnd::WindowProc(std::uint32_t msg, std::uintptr_t wParam, std::intptr_t lParam) {
    return platform::windowing::defaultHandling(hwnd_.load(), msg, wParam, lParam);
}

namespace platform {

PLATFORM_EXPORT int PumpMessages(int limit) { return windowing::pump(limit); }
PLATFORM_EXPORT bool WaitMessage(int timeoutMs) { return windowing::wait(timeoutMs); }
PLATFORM_EXPORT int PendingMessages() { return windowing::pending(); }

}  // namespace platform
