// Output files written beside their destination (see output.h).
#include "tools/tarrow/output.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>

namespace tarrow_cli {

namespace {

// The temporary being written, for the Ctrl-C handler (one output at a time).
char pendingPath[4096];
// Set only after pendingPath holds the whole name, so the handler never unlinks a half-copied
// path.
std::atomic<bool> pending{false};

// Removes the temporary, then restores the default action and re-raises, so the process still ends
// by that signal.
extern "C" void removePendingAndExit(int sig) {
    if (pending.load()) ::unlink(pendingPath);
    std::signal(sig, SIG_DFL);
    std::raise(sig);
}

}  // namespace

OutputFile::OutputFile(std::string destination) : destination_(std::move(destination)) {}

OutputFile::~OutputFile() {
    if (fd_ >= 0) ::close(fd_);
    if (temporary_.empty()) return;
    // Cleared before unlinking, so a later signal does not remove the same name again.
    pending.store(false);
    ::unlink(temporary_.c_str());
}

bool OutputFile::open(std::string* error) {
    const auto slash = destination_.find_last_of('/');
    // The folder keeps its slash: "out/a.tar" gives "out/.a.tar.XXXXXX", a hidden name in the same
    // folder, so the rename stays on one filesystem.
    const std::string folder = slash == std::string::npos ? std::string() : destination_.substr(0, slash + 1);
    const std::string base = slash == std::string::npos ? destination_ : destination_.substr(slash + 1);
    std::string name = folder + "." + base + ".XXXXXX";
    // The name and its terminator must fit pendingPath for the memcpy below.
    if (name.size() >= sizeof pendingPath) {
        *error = destination_ + ": name too long";
        return false;
    }
    // mkstemp fills in the six X's in place and creates the file exclusively.
    fd_ = ::mkstemp(name.data());
    if (fd_ < 0) {
        *error = "cannot create " + destination_ + ": " + std::strerror(errno);
        return false;
    }
    temporary_ = name;
    std::memcpy(pendingPath, name.c_str(), name.size() + 1);
    pending.store(true);
    std::signal(SIGINT, removePendingAndExit);
    std::signal(SIGTERM, removePendingAndExit);
    return true;
}

bool OutputFile::write(const void* data, std::size_t bytes, std::string* error) {
    const char* p = static_cast<const char*>(data);
    while (bytes > 0) {
        const ssize_t n = ::write(fd_, p, bytes);
        // The write was interrupted before any bytes were written, so it is retried.
        if (n < 0 && errno == EINTR) continue;
        // A zero-byte write is reported as no space left.
        if (n <= 0) {
            *error = "cannot write " + destination_ + ": " + std::strerror(n < 0 ? errno : ENOSPC);
            return false;
        }
        p += n;
        bytes -= static_cast<std::size_t>(n);
    }
    return true;
}

bool OutputFile::commit(std::string* error) {
    const bool synced = ::fsync(fd_) == 0;
    // The fsync errno is saved before close can overwrite it.
    const int syncErrno = errno;
    const bool closed = ::close(fd_) == 0;
    fd_ = -1;
    if (!synced || !closed) {
        *error = "cannot write " + destination_ + ": " + std::strerror(synced ? errno : syncErrno);
        return false;
    }
    // The umask can only be read by setting it, so it is restored at once and the temporary gets
    // the mode a plain create would give.
    const mode_t mask = ::umask(0);
    ::umask(mask);
    ::chmod(temporary_.c_str(), 0666 & ~mask);
    // If the rename fails, temporary_ stays set, so the destructor removes the file.
    if (std::rename(temporary_.c_str(), destination_.c_str()) != 0) {
        *error = "cannot replace " + destination_ + ": " + std::strerror(errno);
        return false;
    }
    pending.store(false);
    // With temporary_ empty, the destructor leaves the renamed file alone.
    temporary_.clear();
    return true;
}

}  // namespace tarrow_cli
