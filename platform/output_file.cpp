// OutputFile: a temporary beside the destination, renamed over it when the
// output is complete; a registry of pending temporaries for signal handlers.
#include "platform/output_file.h"

#include <sys/stat.h>

#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstring>

#if defined(_WIN32)
#include <process.h>
#define PLATFORM_GETPID _getpid
#else
#include <unistd.h>
#define PLATFORM_GETPID getpid
#endif

#include "platform/files.h"

namespace platform {

namespace {

// Pending temporaries, readable from a signal handler: a slot is filled
// while its state is 0 (free) or 1 (being filled), and is only read by the
// handler in state 2.
constexpr int kSlots = 64;
constexpr std::size_t kPathMax = 4096;
struct Slot {
    std::atomic<int> state{0};
    char path[kPathMax] = {};  // zero-initialised in place: no start-up code touches it
};
// Fixed static storage lets a signal handler read paths without allocating. At most kSlots
// temporaries are known to the handlers at once.
Slot g_slots[kSlots];
// A per-process sequence number for temporary names. fetch_add gives objects opened at the same
// time distinct numbers: the first name ends ".<pid>.1.tmp", the next ".<pid>.2.tmp".
std::atomic<unsigned> g_counter{0};

// Claims the first free slot by a compare-exchange from 0 to 1, so two threads never fill the same
// slot. It copies size()+1 bytes (the path and its NUL) before setting state 2, so the handler
// never sees a half-written path. Returns the index, or -1 for a path of kPathMax bytes or more or
// when all slots are taken.
int registerOutput(const std::string& path) {
    if (path.size() >= kPathMax) return -1;
    for (int i = 0; i < kSlots; ++i) {
        int expected = 0;
        if (g_slots[i].state.compare_exchange_strong(expected, 1)) {
            std::memcpy(g_slots[i].path, path.c_str(), path.size() + 1);
            g_slots[i].state.store(2);
            return i;
        }
    }
    return -1;
}

// -1 (no slot) is accepted and does nothing. Storing 0 hides the slot from removePendingOutputs
// and frees it for reuse; the path bytes are left as they are.
void unregisterOutput(int slot) {
    if (slot >= 0 && slot < kSlots) g_slots[slot].state.store(0);
}

void removePath(const char* path) {
#if defined(_WIN32)
    std::remove(path);
#else
    ::unlink(path);
#endif
}

// Always returns something stat can check. "out/a.wav" gives "out", "/a.wav" gives "/" and "a.wav"
// gives ".".
std::string folderOf(const std::string& path) {
    const std::size_t slash = path.find_last_of(
#if defined(_WIN32)
        "/\\"
#else
        "/"
#endif
    );
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

std::string nameOf(const std::string& path) {
    const std::size_t slash = path.find_last_of("/\\");
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

bool isFolder(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// The destination exists and is something else than a regular file (a
// device, a pipe): written in place.
bool isSpecial(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode);
}

void fail(std::string* why, const std::string& text) {
    if (why) *why = text;
}

#if !defined(_WIN32)
// Removes the pending temporaries, restores the default action and raises the signal again, so the
// process still ends by that same signal.
extern "C" void onFatalSignal(int sig) {
    removePendingOutputs();
    std::signal(sig, SIG_DFL);
    std::raise(sig);
}
#endif

}  // namespace

// Stops at the first failure, in this order: empty name, same file as an input (equal string or
// sameFile), destination is a folder, containing folder missing or not a folder. Nothing is
// created. An empty inputs list skips the second check.
bool checkOutputPath(const std::string& destination, const std::vector<std::string>& inputs, std::string* why) {
    if (destination.empty()) {
        fail(why, "no output file named");
        return false;
    }
    for (const std::string& in : inputs) {
        if (in == destination || sameFile(in.c_str(), destination.c_str())) {
            fail(why, destination + " is the input " + in + " (the same file); choose another output name");
            return false;
        }
    }
    if (isFolder(destination)) {
        fail(why, destination + ": is a directory");
        return false;
    }
    const std::string folder = folderOf(destination);
    if (!isFolder(folder)) {
        struct stat st {};
        // If stat succeeds, the folder exists but is not a directory; if it fails, the folder does
        // not exist.
        fail(why, "cannot create " + destination + ": " +
                      (::stat(folder.c_str(), &st) == 0 ? std::string("not a directory: ") + folder
                                                        : "the folder " + folder + " does not exist"));
        return false;
    }
    return true;
}

OutputFile::~OutputFile() {
    // After commit or discard open_ is false, so discard returns at once and nothing is removed.
    if (!committed_) discard();
}

bool OutputFile::open(const std::string& destination, const std::vector<std::string>& inputs, std::string* why) {
    // Removes a temporary left by an earlier open of this object before starting over.
    discard();
    committed_ = false;
    if (!checkOutputPath(destination, inputs, why)) return false;
    destination_ = destination;
    // A device or pipe gets no temporary and no slot. commit then only marks it done, and discard
    // never removes it.
    if (isSpecial(destination)) {
        path_ = destination;
        slot_ = -1;
        open_ = true;
        return true;
    }
    const std::string folder = folderOf(destination);
    // A bare name gets no "./" prefix. "out/a.wav" gives the prefix "out/" and the temporary
    // "out/.a.wav.<pid>.<n>.tmp".
    const std::string prefix =
        (folder == "." && destination.find('/') == std::string::npos ? std::string() : folder + "/");
    // Up to 100 names are tried. A name that already exists moves on to the next counter value;
    // any other error ends open at once.
    for (int attempt = 0; attempt < 100; ++attempt) {
        char tail[64];
        std::snprintf(tail, sizeof tail, ".%ld.%u.tmp", static_cast<long>(PLATFORM_GETPID()),
                      g_counter.fetch_add(1) + 1);
        const std::string temp = prefix + "." + nameOf(destination) + tail;
        const FileHandle h =
            CreateFileA(temp.c_str(), kGenericRead | kGenericWrite, 0, kCreateNew, kFileAttributeNormal);
        if (h == kInvalidHandle) {
            const ulong32 code = GetLastError();
            if (code == kErrorFileExists || code == kErrorAlreadyExists) continue;
            fail(why, "cannot create a file in " + folder + ": " + fileErrorText(folder.c_str(), code));
            return false;
        }
        // Only the name is kept; the caller opens path() itself to write.
        CloseHandle(h);
        // Known to the signal handlers from here on (unless more than
        // kSlots outputs are open at once; discard still removes it).
        const int slot = registerOutput(temp);
#if !defined(_WIN32)
        // A replaced destination keeps its permission bits.
        struct stat st {};
        // The mask 07777 keeps the permission, setuid, setgid and sticky bits, so the renamed file
        // has the old destination's access.
        if (::stat(destination.c_str(), &st) == 0) ::chmod(temp.c_str(), st.st_mode & 07777);
#endif
        path_ = temp;
        slot_ = slot;
        open_ = true;
        return true;
    }
    fail(why, "cannot create a temporary file in " + folder);
    return false;
}

bool OutputFile::commit(std::string* why) {
    if (!open_) {
        fail(why, "no output open");
        return false;
    }
    if (path_ == destination_) {
        // Written in place (a device or a pipe).
        open_ = false;
        committed_ = true;
        return true;
    }
    // The slot is freed only after the rename succeeds, so a signal arriving before then still
    // removes the temporary. On failure, discard removes it and leaves the object not open.
    if (!MoveFileExA(path_.c_str(), destination_.c_str(), kMoveFileReplaceExisting)) {
        const ulong32 code = GetLastError();
        fail(why, "cannot replace " + destination_ + ": " + fileErrorText(destination_.c_str(), code));
        discard();
        return false;
    }
    unregisterOutput(slot_);
    slot_ = -1;
    open_ = false;
    committed_ = true;
    return true;
}

void OutputFile::discard() {
    if (!open_) return;
    if (path_ != destination_) removePath(path_.c_str());
    unregisterOutput(slot_);
    slot_ = -1;
    open_ = false;
}

// Reads only the atomic states and fixed arrays, without allocating or locking. Slots in state 1
// are skipped because their path may still be incomplete.
void removePendingOutputs() {
    for (Slot& s : g_slots)
        if (s.state.load() == 2) removePath(s.path);
}

void installOutputCleanup(bool withInterrupt) {
    static std::atomic<bool> installed{false};
    // The exchange lets only the first call install handlers, even when calls race.
    if (installed.exchange(true)) return;
#if !defined(_WIN32)
    const int signals[] = {SIGTERM, SIGHUP, SIGINT};
    for (int sig : signals) {
        if (sig == SIGINT && !withInterrupt) continue;
        struct sigaction action {};
        struct sigaction previous {};
        // A signal the process ignores stays ignored; a handler here would end the process on it.
        if (sigaction(sig, nullptr, &previous) == 0 && previous.sa_handler == SIG_IGN) continue;
        action.sa_handler = onFatalSignal;
        sigemptyset(&action.sa_mask);
        sigaction(sig, &action, nullptr);
    }
#else
    // Without sigaction, captureless lambdas become plain function pointers that do what
    // onFatalSignal does.
    std::signal(SIGTERM, [](int sig) {
        removePendingOutputs();
        std::signal(sig, SIG_DFL);
        std::raise(sig);
    });
    if (withInterrupt)
        std::signal(SIGINT, [](int sig) {
            removePendingOutputs();
            std::signal(sig, SIG_DFL);
            std::raise(sig);
        });
#endif
}

}  // namespace platform
