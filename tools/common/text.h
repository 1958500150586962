// Text the libraries hand over in code page 932 (Japanese Windows), for the
// commands' UTF-8 terminals and JSON.
#pragma once

#include <string>

namespace toolcli {

// `text` (NUL-terminated, may be null) converted from code page 932 to UTF-8;
// text that is not valid code page 932 is returned as it is.
std::string fromCp932(const char* text);

}  // namespace toolcli
