// "-" as a file name: standard input or standard output, for every file a
// command reads or writes once from start to end.
//
// The libraries work on file names (and some read a file twice or seek in
// it), so standard input is first copied whole into a temporary ("spool")
// in $TMPDIR (else /tmp), and an output for standard output is written to a
// temporary there as any output is and streamed out once it is complete: a
// WAV header on standard output is then exact.
//
//   toolcli::StdioFiles stdio("lumo");
//   std::string why;
//   if (!stdio.input(in, &why)) fail(why);     // "-" -> the spool's path
//   if (!stdio.output(out, &why)) fail(why);   // "-" -> a path in $TMPDIR
//   ... the operation reads `in` and writes `out` (through OutputFile) ...
//   if (!stdio.deliver(&why)) fail(why);       // the finished output to stdout
//
// Refused: "-" for two inputs (standard input is read once) or two outputs,
// standard input that is a terminal, and standard output that is a terminal
// (binary output). The spool is a pending OutputFile temporary, so the
// signal cleanup of platform/output_file.h removes it like an unfinished
// output; the destructor removes whatever is left.
#pragma once

#include <memory>
#include <string>

namespace platform {
class OutputFile;
}

namespace toolcli {

class StdioFiles {
public:
    explicit StdioFiles(std::string command);
    ~StdioFiles();
    StdioFiles(const StdioFiles&) = delete;
    StdioFiles& operator=(const StdioFiles&) = delete;

    // Leaves `name` alone unless it is "-"; then copies standard input into
    // the spool and sets `name` to its path. False with a sentence in *why.
    bool input(std::string& name, std::string* why);
    // Leaves `name` alone unless it is "-"; then sets `name` to the path the
    // command writes its output to. False with a sentence in *why.
    bool output(std::string& name, std::string* why);
    // Streams a finished output to standard output and removes it; true at
    // once when there is none. False with *why when the output is missing
    // or standard output cannot take it.
    bool deliver(std::string* why);

    // Whether standard output carries an output (informational lines then
    // go to standard error).
    bool outputTaken() const { return !outputPath_.empty(); }
    bool isSpool(const std::string& path) const { return !spoolPath_.empty() && path == spoolPath_; }
    // `text` with the temporaries' paths replaced by "standard input" and
    // "standard output", for messages that name files.
    std::string shown(std::string text) const;

private:
    std::string command_;
    std::unique_ptr<platform::OutputFile> spool_;
    std::string spoolPath_;
    std::string outputPath_;
};

}  // namespace toolcli
