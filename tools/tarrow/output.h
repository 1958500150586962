// An output file written under a temporary name in its destination folder,
// renamed over the destination only by commit(); removed on failure, when it
// goes out of scope uncommitted, and on Ctrl-C.
#pragma once

#include <cstddef>
#include <string>

namespace tarrow_cli {

class OutputFile {
public:
    explicit OutputFile(std::string destination);
    ~OutputFile();
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;

    bool open(std::string* error);       // creates the temporary
    bool write(const void* data, std::size_t bytes, std::string* error);
    bool commit(std::string* error);     // flushes to the disk, closes, renames

private:
    std::string destination_;
    std::string temporary_;
    int fd_ = -1;
};

}  // namespace tarrow_cli
