// Message windows over a per-thread queue.
//
// Every thread that creates a window gets one queue. A window is registered
// under its handle together with its owner's queue; posting looks the handle
// up, so a message for a destroyed window is never delivered, and dispatching
// looks it up again, so a window destroyed while messages wait for it simply
// drops them.
#include "platform/message_window.h"

#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <unordered_map>

namespace platform {

namespace {

// A synchronous send waiting for its dispatch on the owner thread.
struct SendWait {
    std::mutex m;
    std::condition_variable cv;
    bool done = false;
    std::intptr_t result = 0;
    void finish(std::intptr_t r) {
        std::lock_guard<std::mutex> lk(m);
        result = r;
        done = true;
        cv.notify_all();
    }
};

struct Entry {
    std::uintptr_t hwnd;
    std::uint32_t msg;
    std::uintptr_t wParam;
    std::intptr_t lParam;
    std::shared_ptr<SendWait> wait;  // set for SendMessage from another thread
};

}  // namespace

struct ThreadQueue {
    std::mutex m;
    std::condition_variable cv;
    std::deque<Entry> entries;

    void push(Entry e) {
        {
            std::lock_guard<std::mutex> lk(m);
            entries.push_back(std::move(e));
        }
        cv.notify_all();
    }
    bool pop(Entry& e) {
        std::lock_guard<std::mutex> lk(m);
        if (entries.empty()) return false;
        e = std::move(entries.front());
        entries.pop_front();
        return true;
    }
    static std::intptr_t call(CWnd* w, const Entry& e) { return w->WindowProc(e.msg, e.wParam, e.lParam); }
    ~ThreadQueue() {
        // The owner thread is gone: release anybody still waiting on a send.
        for (auto& e : entries)
            if (e.wait) e.wait->finish(0);
    }
};

namespace {

struct Registration {
    CWnd* wnd;
    std::shared_ptr<ThreadQueue> queue;
};

std::mutex g_registryMutex;
std::unordered_map<std::uintptr_t, Registration>& registry() {
    static auto* r = new std::unordered_map<std::uintptr_t, Registration>();
    return *r;
}
std::uintptr_t g_nextHandle = 0x100;

std::shared_ptr<ThreadQueue>& currentQueue() {
    thread_local std::shared_ptr<ThreadQueue> q = std::make_shared<ThreadQueue>();
    return q;
}

CWnd* lookup(std::uintptr_t hwnd) {
    std::lock_guard<std::mutex> lk(g_registryMutex);
    auto it = registry().find(hwnd);
    return it == registry().end() ? nullptr : it->second.wnd;
}

}  // namespace

}  // namespace platform

using platform::g_registryMutex;
using platform::registry;

CWnd::CWnd() = default;

CWnd::~CWnd() { DestroyWindow(); }

bool CWnd::Create(const char* /*className*/, const char* windowName, std::uint32_t style, const RECT& /*rect*/,
                  CWnd* parent, std::uint32_t /*id*/) {
    if (hwnd_.load() != 0) return false;
    if ((style & WS_CHILD) && (parent == nullptr || parent->GetSafeHwnd() == 0)) return false;
    std::lock_guard<std::mutex> lk(g_registryMutex);
    std::uintptr_t h = platform::g_nextHandle++;
    registry()[h] = platform::Registration{this, platform::currentQueue()};
    name_ = windowName ? windowName : "";
    parent_ = parent;
    style_ = style;
    hwnd_.store(h);
    return true;
}

bool CWnd::DestroyWindow() {
    std::uintptr_t h = hwnd_.exchange(0);
    if (h == 0) return false;
    std::lock_guard<std::mutex> lk(g_registryMutex);
    registry().erase(h);
    parent_ = nullptr;
    return true;
}

bool CWnd::PostMessage(std::uint32_t msg, std::uintptr_t wParam, std::intptr_t lParam) {
    std::shared_ptr<platform::ThreadQueue> q;
    std::uintptr_t h = hwnd_.load();
    {
        std::lock_guard<std::mutex> lk(g_registryMutex);
        auto it = registry().find(h);
        if (h == 0 || it == registry().end()) return false;
        q = it->second.queue;
    }
    q->push(platform::Entry{h, msg, wParam, lParam, nullptr});
    return true;
}

std::intptr_t CWnd::SendMessage(std::uint32_t msg, std::uintptr_t wParam, std::intptr_t lParam) {
    std::shared_ptr<platform::ThreadQueue> q;
    std::uintptr_t h = hwnd_.load();
    {
        std::lock_guard<std::mutex> lk(g_registryMutex);
        auto it = registry().find(h);
        if (h == 0 || it == registry().end()) return 0;
        q = it->second.queue;
    }
    if (q == platform::currentQueue()) return WindowProc(msg, wParam, lParam);
    auto wait = std::make_shared<platform::SendWait>();
    q->push(platform::Entry{h, msg, wParam, lParam, wait});
    std::unique_lock<std::mutex> lk(wait->m);
    wait->cv.wait(lk, [&] { return wait->done; });
    return wait->result;
}

std::intptr_t CWnd::WindowProc(std::uint32_t, std::uintptr_t, std::intptr_t) { return 0; }

namespace platform {

int PumpMessages(int limit) {
    ThreadQueue& q = *currentQueue();
    int n = 0;
    Entry e;
    while ((limit < 0 || n < limit) && q.pop(e)) {
        std::intptr_t r = 0;
        if (CWnd* w = lookup(e.hwnd)) {
            ++n;
            r = ThreadQueue::call(w, e);
        }
        if (e.wait) e.wait->finish(r);
    }
    return n;
}

bool WaitMessage(int timeoutMs) {
    ThreadQueue& q = *currentQueue();
    std::unique_lock<std::mutex> lk(q.m);
    auto ready = [&] { return !q.entries.empty(); };
    if (timeoutMs < 0) {
        q.cv.wait(lk, ready);
        return true;
    }
    return q.cv.wait_for(lk, std::chrono::milliseconds(timeoutMs), ready);
}

int PendingMessages() {
    ThreadQueue& q = *currentQueue();
    std::lock_guard<std::mutex> lk(q.m);
    return static_cast<int>(q.entries.size());
}

}  // namespace platform
