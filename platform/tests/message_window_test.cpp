/*
 * Tests a message-window layer shaped like CWnd. A child window needs a created parent. Messages
 * posted from any thread wait until the owning thread calls platform::PumpMessages, which runs
 * WindowProc on that thread, keeps each poster's order and returns how many it dispatched.
 * SendMessage on the owner's thread calls WindowProc directly; from another thread it blocks until
 * the owner pumps. Destroying a window drops what is queued and refuses later posts. On Windows
 * the windows are system windows, so a host's own GetMessage loop can drive them.
 */
#if defined(_WIN32)
#include "platform/win32/windows_api.h"
#endif
#include "platform/message_window.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <thread>
#include <vector>

namespace {

// Records each message's number, wParam and dispatching thread. It returns w + l so tests can see
// a SendMessage result come back, for example 40 + 2 = 42.
class Recorder : public CWnd {
public:
    std::vector<std::pair<std::uint32_t, std::uintptr_t>> got;
    std::vector<std::thread::id> threads;
    bool destroyOnMessage = false;

protected:
    std::intptr_t WindowProc(std::uint32_t msg, std::uintptr_t w, std::intptr_t l) override {
        got.emplace_back(msg, w);
        threads.push_back(std::this_thread::get_id());
        // When set, the window destroys itself from inside its first dispatch.
        if (destroyOnMessage) DestroyWindow();
        return static_cast<std::intptr_t>(w) + l;
    }
};

// Placement plays no part in these tests, so an empty rectangle is used throughout.
const RECT kEmpty{0, 0, 0, 0};
// Private messages are numbered from 0x400 up: on Windows the numbers below
// belong to the system's own messages (some of which cannot be posted).
constexpr std::uint32_t kMsg = 0x400;

TEST(MessageWindow, ChildNeedsAnExistingParent) {
    CWnd host;
    Recorder child;
    // A WS_CHILD create fails with no parent, and also with a parent object whose own Create has
    // not run.
    EXPECT_FALSE(child.Create(nullptr, "Audio-play", WS_CHILD, kEmpty, nullptr, 0));
    EXPECT_FALSE(child.Create(nullptr, "Audio-play", WS_CHILD, kEmpty, &host, 0));  // host not created
    ASSERT_TRUE(host.Create(nullptr, "host", 0, kEmpty, nullptr, 0));
    ASSERT_TRUE(child.Create(nullptr, "Audio-play", WS_CHILD, kEmpty, &host, 0));
    EXPECT_NE(child.GetSafeHwnd(), 0u);
    EXPECT_EQ(child.windowName(), "Audio-play");
    EXPECT_EQ(child.GetParent(), &host);
    // A second Create on an already created object fails.
    EXPECT_FALSE(child.Create(nullptr, "again", WS_CHILD, kEmpty, &host, 0));
}

TEST(MessageWindow, PostsFromManyThreadsRunOnOwnerInPostingOrder) {
    CWnd host;
    ASSERT_TRUE(host.Create(nullptr, "host", 0, kEmpty, nullptr, 0));
    Recorder w;
    ASSERT_TRUE(w.Create(nullptr, "w", WS_CHILD, kEmpty, &host, 0));
    // Each poster numbers its own messages; per poster the order must hold,
    // and nothing runs before the owner pumps.
    std::vector<std::thread> posters;
    // Four posters × 500 messages gives the 2000 expected below.
    for (int t = 0; t < 4; ++t)
        posters.emplace_back([&, t] {
            for (int i = 0; i < 500; ++i) w.PostMessage(kMsg + t, static_cast<std::uintptr_t>(i));
        });
    for (auto& p : posters) p.join();
    // Posting only queues: nothing runs until the owner pumps.
    EXPECT_TRUE(w.got.empty());
    EXPECT_EQ(platform::PendingMessages(), 2000);
    EXPECT_EQ(platform::PumpMessages(), 2000);
    ASSERT_EQ(w.got.size(), 2000u);
    std::uintptr_t next[4] = {0, 0, 0, 0};
    for (auto& [msg, i] : w.got) {
        // Messages from different posters may interleave, so order is checked per poster with one
        // counter each.
        ASSERT_EQ(i, next[msg - kMsg]) << "message of poster " << msg - kMsg << " out of order";
        ++next[msg - kMsg];
    }
    // Every dispatch ran on the test thread, even though the posts came from other threads.
    for (auto id : w.threads) EXPECT_EQ(id, std::this_thread::get_id());
}

TEST(MessageWindow, MessagesPostedWhilePumpingAreDispatchedInTheSamePump) {
    // Each dispatch below kMsg + 5 posts the next number. Starting at kMsg + 1, that makes five
    // dispatches, and one PumpMessages call picks up all of them.
    struct Chain : CWnd {
        int seen = 0;
        std::intptr_t WindowProc(std::uint32_t msg, std::uintptr_t, std::intptr_t) override {
            ++seen;
            if (msg < kMsg + 5) PostMessage(msg + 1);
            return 0;
        }
    } w;
    CWnd host;
    ASSERT_TRUE(host.Create(nullptr, "host", 0, kEmpty, nullptr, 0));
    ASSERT_TRUE(w.Create(nullptr, "c", WS_CHILD, kEmpty, &host, 0));
    w.PostMessage(kMsg + 1);
    EXPECT_EQ(platform::PumpMessages(), 5);
    EXPECT_EQ(w.seen, 5);
}

TEST(MessageWindow, SendFromAnotherThreadWaitsForTheOwnersDispatch) {
    CWnd host;
    ASSERT_TRUE(host.Create(nullptr, "host", 0, kEmpty, nullptr, 0));
    Recorder w;
    ASSERT_TRUE(w.Create(nullptr, "w", WS_CHILD, kEmpty, &host, 0));
    // A send on the owner's thread calls WindowProc directly and returns 40 + 2.
    EXPECT_EQ(w.SendMessage(kMsg + 7, 40, 2), 42);  // same thread: direct
    std::atomic<std::intptr_t> result{-1};
    std::thread sender([&] { result = w.SendMessage(kMsg + 8, 10, 5); });
    // Returns once the blocked send has queued its message, giving up after 5000.
    ASSERT_TRUE(platform::WaitMessage(5000));
    EXPECT_EQ(result.load(), -1);  // not dispatched yet
    EXPECT_EQ(platform::PumpMessages(), 1);
    sender.join();
    EXPECT_EQ(result.load(), 15);
    // threads[0] is the direct send. threads[1] is the cross-thread send, which still ran on the
    // owner.
    ASSERT_EQ(w.threads.size(), 2u);
    EXPECT_EQ(w.threads[1], std::this_thread::get_id());
}

TEST(MessageWindow, DestroyedWindowDropsWhatIsQueued) {
    CWnd host;
    ASSERT_TRUE(host.Create(nullptr, "host", 0, kEmpty, nullptr, 0));
    Recorder w;
    ASSERT_TRUE(w.Create(nullptr, "w", WS_CHILD, kEmpty, &host, 0));
    w.destroyOnMessage = true;
    ASSERT_TRUE(w.PostMessage(kMsg + 1));
    ASSERT_TRUE(w.PostMessage(kMsg + 2));
    // The first message destroys the window, so the second is dropped and the pump counts 1.
    EXPECT_EQ(platform::PumpMessages(), 1);
    EXPECT_EQ(w.got.size(), 1u);
    // A post to the destroyed window fails, and the queue is empty, so WaitMessage(0) returns
    // false at once.
    EXPECT_FALSE(w.PostMessage(kMsg + 3));
    EXPECT_FALSE(platform::WaitMessage(0));
}

#if defined(_WIN32)
// Windows: real windows of the system.

TEST(MessageWindowWin32, ForeignParentWithoutAdapterGivesMessageOnlyWindow) {
    // A host's class-library object: never read or written. This program
    // exports no PlatformHwndFromCWnd, so the window is message-only.
    unsigned char hostObject[64];
    // The fill pattern is checked byte by byte after Create to show the host object was neither
    // read into nor written.
    std::memset(hostObject, 0xA5, sizeof hostObject);
    Recorder w;
    ASSERT_TRUE(w.Create(nullptr, "Audio-play", WS_CHILD, kEmpty, reinterpret_cast<CWnd*>(hostObject), 0));
    const HWND h = reinterpret_cast<HWND>(w.GetSafeHwnd());
    // A message-only window is found under HWND_MESSAGE by its name and belongs to this thread.
    EXPECT_EQ(::FindWindowExA(HWND_MESSAGE, nullptr, nullptr, "Audio-play"), h);
    EXPECT_EQ(::GetWindowThreadProcessId(h, nullptr), ::GetCurrentThreadId());
    for (unsigned char b : hostObject) ASSERT_EQ(b, 0xA5);
    ASSERT_TRUE(w.PostMessage(kMsg + 1, 5));
    EXPECT_EQ(platform::PumpMessages(), 1);
    EXPECT_EQ(w.got.size(), 1u);
}

// Posts the quit message after the third dispatch, so the host's GetMessage loop ends.
TEST(MessageWindowWin32, HostsOwnGetMessageLoopDrivesTheWindows) {
    struct Quitter : Recorder {
        std::intptr_t WindowProc(std::uint32_t msg, std::uintptr_t w, std::intptr_t l) override {
            const std::intptr_t r = Recorder::WindowProc(msg, w, l);
            if (got.size() == 3) ::PostQuitMessage(0);
            return r;
        }
    } w;
    CWnd host;
    ASSERT_TRUE(host.Create(nullptr, "host", 0, kEmpty, nullptr, 0));
    ASSERT_TRUE(w.Create(nullptr, "w", WS_CHILD, kEmpty, &host, 0));
    EXPECT_EQ(::GetParent(reinterpret_cast<HWND>(w.GetSafeHwnd())), reinterpret_cast<HWND>(host.GetSafeHwnd()));
    std::thread poster([&] {
        for (std::uintptr_t i = 0; i < 3; ++i) w.PostMessage(kMsg, i);
    });
    poster.join();
    // Messages dispatched through the system's own loop also leave the layer's pending count,
    // which drops from 3 to 0.
    EXPECT_EQ(platform::PendingMessages(), 3);
    MSG m;
    while (::GetMessageA(&m, nullptr, 0, 0) > 0) ::DispatchMessageA(&m);
    ASSERT_EQ(w.got.size(), 3u);
    for (std::uintptr_t i = 0; i < 3; ++i) EXPECT_EQ(w.got[i].second, i);
    EXPECT_EQ(platform::PendingMessages(), 0);
}

TEST(MessageWindowWin32, PumpLeavesTheQuitMessageToTheHost) {
    ::PostQuitMessage(7);
    // The pump dispatches nothing and leaves WM_QUIT queued, so PeekMessage still finds it with
    // wParam 7.
    EXPECT_EQ(platform::PumpMessages(), 0);
    MSG m;
    ASSERT_TRUE(::PeekMessageA(&m, nullptr, WM_QUIT, WM_QUIT, PM_REMOVE));
    EXPECT_EQ(m.wParam, 7u);
}
#endif

}  // namespace
