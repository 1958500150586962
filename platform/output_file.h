// Outputs that appear whole or not at all: the commands and the virtual
// drive write every output file through OutputFile.
//
//   platform::OutputFile out;
//   std::string why;
//   if (!out.open("song.wav", {"in.wav"}, &why)) fail(why);   // before any work
//   ... write the file at out.path() (a temporary beside song.wav) ...
//   if (!ok) { out.discard(); fail(...); }                     // or just return
//   if (!out.commit(&why)) fail(why);                          // renamed over song.wav
//
// open checks, before anything is written: the output is named, it is not
// one of the inputs (same path, another spelling, a symbolic or hard link:
// same device and inode), it is not a folder, and its folder exists and
// takes a new file there (the temporary is created at once, so a missing or
// read-only folder is reported before work starts). The temporary is
// ".<name>.<pid>.<n>.tmp" in the destination's folder, so the rename stays on
// one file system; an existing destination's permission bits are kept.
//
// The temporary is removed by discard, by the destructor of an uncommitted
// object, and by removePendingOutputs, which is safe to call from a signal
// handler (installOutputCleanup installs one for SIGTERM and SIGHUP, and for
// SIGINT unless the command handles it itself and calls
// removePendingOutputs on its way out).
//
// An output that exists and is not a regular file (/dev/null, a terminal, a
// pipe) is written in place: there is nothing to rename over or remove.
//
// Messages name the file and the operating system's reason in words:
// "out.wav: is a directory", "cannot create a file in /ro: read-only file
// system", "out.wav is the input in.wav (the same file); choose another
// output name".
#pragma once

#include <string>
#include <vector>

namespace platform {

class OutputFile {
public:
    OutputFile() = default;
    ~OutputFile();  // discard unless committed
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;

    // The checks above, then the temporary is created (empty). False with a
    // sentence in *why.
    bool open(const std::string& destination, const std::vector<std::string>& inputs, std::string* why);
    // Where to write: the temporary (or the destination itself when that is
    // not a regular file). empty before open.
    const std::string& path() const { return path_; }
    const std::string& destination() const { return destination_; }
    // Renames the temporary over the destination. False with *why (the
    // temporary is then removed and the destination left as it was).
    bool commit(std::string* why);
    // Removes the temporary; the destination is left as it was.
    void discard();

private:
    std::string destination_;
    std::string path_;
    int slot_ = -1;  // registry slot of the temporary; -1 when writing in place
    bool open_ = false;
    bool committed_ = false;
};

// The checks of OutputFile::open without creating anything (for callers
// that check every output before the first one is written).
bool checkOutputPath(const std::string& destination, const std::vector<std::string>& inputs, std::string* why);

// Removes every temporary of an OutputFile that is neither committed nor
// discarded. Async-signal-safe.
void removePendingOutputs();

// Installs handlers for SIGTERM and SIGHUP (and SIGINT when withInterrupt)
// that remove the pending temporaries and then end the process by the same
// signal. Once per process is enough; later calls do nothing.
void installOutputCleanup(bool withInterrupt);

}  // namespace platform
