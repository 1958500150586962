// "-" as standard input or standard output (see stdio_files.h).
#include "tools/common/stdio_files.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <vector>

#include "platform/files.h"
#include "platform/output_file.h"

namespace toolcli {
namespace {

std::string tempFolder() {
    const char* dir = std::getenv("TMPDIR");
    std::string d = dir != nullptr && *dir != '\0' ? dir : "/tmp";
    while (d.size() > 1 && d.back() == '/') d.pop_back();
    return d;
}

std::string errnoText(int err) { return platform::fileErrorText(nullptr, platform::win32ErrorFromErrno(err)); }

// Writes all n bytes; false with errno set.
bool writeAll(int fd, const char* p, std::size_t n) {
    while (n > 0) {
        const ssize_t put = ::write(fd, p, n);
        if (put < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        p += put;
        n -= static_cast<std::size_t>(put);
    }
    return true;
}

// Copies `from` to its end into `to`. False with *why naming the side that failed.
bool copy(int from, const std::string& fromName, int to, const std::string& toName, std::string* why) {
    std::vector<char> buf(1 << 16);
    for (;;) {
        const ssize_t got = ::read(from, buf.data(), buf.size());
        if (got == 0) return true;
        if (got < 0) {
            if (errno == EINTR) continue;
            if (why) *why = "reading " + fromName + ": " + errnoText(errno);
            return false;
        }
        if (!writeAll(to, buf.data(), static_cast<std::size_t>(got))) {
            if (why) *why = "writing " + toName + ": " + errnoText(errno);
            return false;
        }
    }
}

// While standard input is copied, Ctrl-C removes the unfinished copy with
// the other pending temporaries (unless the command handles Ctrl-C itself).
extern "C" void onInterruptWhileCopying(int sig) {
    platform::removePendingOutputs();
    std::signal(sig, SIG_DFL);
    std::raise(sig);
}

void replaceAll(std::string& text, const std::string& what, const std::string& with) {
    if (what.empty()) return;
    for (std::size_t at = 0; (at = text.find(what, at)) != std::string::npos; at += with.size())
        text.replace(at, what.size(), with);
}

}  // namespace

StdioFiles::StdioFiles(std::string command) : command_(std::move(command)) {}

StdioFiles::~StdioFiles() {
    if (!outputPath_.empty()) ::unlink(outputPath_.c_str());
    // The spool's OutputFile removes its temporary as it goes.
}

bool StdioFiles::input(std::string& name, std::string* why) {
    if (name != "-") return true;
    if (spool_) {
        if (why) *why = "standard input is read once: only one input can be \"-\"";
        return false;
    }
    if (::isatty(STDIN_FILENO) != 0) {
        if (why) *why = "standard input (\"-\") is a terminal: redirect a file into it or pipe one";
        return false;
    }
    spool_ = std::make_unique<platform::OutputFile>();
    std::string reason;
    if (!spool_->open(tempFolder() + "/" + command_ + "-stdin", {}, &reason)) {
        if (why) *why = "cannot keep a copy of standard input: " + reason;
        return false;
    }
    const int fd = ::open(spool_->path().c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
    if (fd < 0) {
        if (why) *why = "cannot keep a copy of standard input: " + errnoText(errno);
        return false;
    }
    struct sigaction action {};
    struct sigaction previous {};
    action.sa_handler = onInterruptWhileCopying;
    sigemptyset(&action.sa_mask);
    const bool guard = sigaction(SIGINT, nullptr, &previous) == 0 && previous.sa_handler == SIG_DFL;
    if (guard) sigaction(SIGINT, &action, nullptr);
    bool ok = copy(STDIN_FILENO, "standard input", fd, "the copy of standard input in " + tempFolder(), why);
    if (guard) sigaction(SIGINT, &previous, nullptr);
    if (::close(fd) != 0 && ok) {
        ok = false;
        if (why) *why = "writing the copy of standard input in " + tempFolder() + ": " + errnoText(errno);
    }
    if (!ok) return false;
    spoolPath_ = spool_->path();
    name = spoolPath_;
    return true;
}

bool StdioFiles::output(std::string& name, std::string* why) {
    if (name != "-") return true;
    if (!outputPath_.empty()) {
        if (why) *why = "only one output can be standard output (\"-\")";
        return false;
    }
    if (::isatty(STDOUT_FILENO) != 0) {
        if (why) *why = "standard output (\"-\") is a terminal: redirect it to a file or a pipe (the output is binary)";
        return false;
    }
    outputPath_ = tempFolder() + "/." + command_ + "-stdout." + std::to_string(::getpid());
    name = outputPath_;
    return true;
}

bool StdioFiles::deliver(std::string* why) {
    if (outputPath_.empty()) return true;
    // The copy of standard input has served: it goes before the stream,
    // which a reader that stops early ends with SIGPIPE.
    spool_.reset();
    const int fd = ::open(outputPath_.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        if (why) *why = "no output was made for standard output";
        return false;
    }
    // Nothing is left behind once the file is open, even if the copy stops.
    ::unlink(outputPath_.c_str());
    outputPath_.clear();
    const bool ok = copy(fd, "the finished output", STDOUT_FILENO, "standard output", why);
    ::close(fd);
    return ok;
}

std::string StdioFiles::shown(std::string text) const {
    replaceAll(text, spoolPath_, "standard input");
    replaceAll(text, outputPath_, "standard output");
    return text;
}

}  // namespace toolcli
