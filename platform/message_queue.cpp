// The portable message machinery (window_system.h): a queue per thread.
//
// Every thread that creates a window gets one queue. A window is registered
// under its handle together with its owner's queue; posting looks the handle
// up, so a message for a destroyed window is never delivered, and dispatching
// looks it up again, so a window destroyed while messages wait for it simply
// drops them.
#include "platform/window_system.h"

#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <unordered_map>

namespace platform::windowing {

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
    ~ThreadQueue() {
        // The owner thread is gone: release anybody still waiting on a send.
        for (auto& e : entries)
            if (e.wait) e.wait->finish(0);
    }
};

struct QueuedWindow {
    WindowTarget target;
    std::shared_ptr<ThreadQueue> queue;
};

std::mutex g_registryMutex;
std::unordered_map<std::uintptr_t, QueuedWindow>& registry() {
    static auto* r = new std::unordered_map<std::uintptr_t, QueuedWindow>();
    return *r;
}
std::uintptr_t g_nextHandle = 0x100;

std::shared_ptr<ThreadQueue>& currentQueue() {
    thread_local std::shared_ptr<ThreadQueue> q = std::make_shared<ThreadQueue>();
    return q;
}

bool lookup(std::uintptr_t hwnd, WindowTarget& target) {
    std::lock_guard<std::mutex> lk(g_registryMutex);
    auto it = registry().find(hwnd);
    if (it == registry().end()) return false;
    target = it->second.target;
    return true;
}

// The owner thread's queue of a window, or null.
std::shared_ptr<ThreadQueue> queueOf(std::uintptr_t hwnd) {
    std::lock_guard<std::mutex> lk(g_registryMutex);
    auto it = registry().find(hwnd);
    return it == registry().end() ? nullptr : it->second.queue;
}

}  // namespace

std::uintptr_t create(const WindowTarget& target, const char* /*name*/, std::uint32_t style, std::int32_t, std::int32_t,
                      std::int32_t, std::int32_t, const ParentRef& parent, std::uint32_t /*id*/) {
    // A child needs a parent window that exists; a host's own object is never
    // read, and here every window object is this machinery's.
    if ((style & kStyleChild) && parent.handle == 0) return 0;
    std::lock_guard<std::mutex> lk(g_registryMutex);
    const std::uintptr_t h = g_nextHandle++;
    registry()[h] = QueuedWindow{target, currentQueue()};
    return h;
}

void destroy(std::uintptr_t handle) {
    std::lock_guard<std::mutex> lk(g_registryMutex);
    registry().erase(handle);
}

bool post(std::uintptr_t handle, std::uint32_t msg, std::uintptr_t wParam, std::intptr_t lParam) {
    std::shared_ptr<ThreadQueue> q = queueOf(handle);
    if (!q) return false;
    q->push(Entry{handle, msg, wParam, lParam, nullptr});
    return true;
}

std::intptr_t send(std::uintptr_t handle, std::uint32_t msg, std::uintptr_t wParam, std::intptr_t lParam) {
    WindowTarget target;
    std::shared_ptr<ThreadQueue> q;
    {
        std::lock_guard<std::mutex> lk(g_registryMutex);
        auto it = registry().find(handle);
        if (it == registry().end()) return 0;
        target = it->second.target;
        q = it->second.queue;
    }
    if (q == currentQueue()) return target.deliver(target.object, msg, wParam, lParam);
    auto wait = std::make_shared<SendWait>();
    q->push(Entry{handle, msg, wParam, lParam, wait});
    std::unique_lock<std::mutex> lk(wait->m);
    wait->cv.wait(lk, [&] { return wait->done; });
    return wait->result;
}

std::intptr_t defaultHandling(std::uintptr_t, std::uint32_t, std::uintptr_t, std::intptr_t) { return 0; }

int pump(int limit) {
    ThreadQueue& q = *currentQueue();
    int n = 0;
    Entry e;
    while ((limit < 0 || n < limit) && q.pop(e)) {
        std::intptr_t r = 0;
        WindowTarget target;
        if (lookup(e.hwnd, target)) {
            ++n;
            r = target.deliver(target.object, e.msg, e.wParam, e.lParam);
        }
        if (e.wait) e.wait->finish(r);
    }
    return n;
}

bool wait(int timeoutMs) {
    ThreadQueue& q = *currentQueue();
    std::unique_lock<std::mutex> lk(q.m);
    auto ready = [&] { return !q.entries.empty(); };
    if (timeoutMs < 0) {
        q.cv.wait(lk, ready);
        return true;
    }
    return q.cv.wait_for(lk, std::chrono::milliseconds(timeoutMs), ready);
}

int pending() {
    ThreadQueue& q = *currentQueue();
    std::lock_guard<std::mutex> lk(q.m);
    return static_cast<int>(q.entries.size());
}

}  // namespace platform::windowing
