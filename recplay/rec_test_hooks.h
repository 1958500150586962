// Test support inside the recording engine. Not exported by liborbi (the
// library's symbols are hidden unless marked); tests reach it through the
// static copy of the engine, orbi_static.
#pragma once

#include <cstdint>

namespace orbi {

// Continues the current recording file as if `frames` more frames had been
// written to it: the file pointer moves past them, leaving a hole (which a
// sparse file system does not store) and the frame count grows by them. Lets
// a test reach the 536,870,911-frame limit of a file without writing 2 GiB.
// Only with a file open and nothing cached; false otherwise, when the count
// would pass the limit, or when the move fails.
bool recPretendWritten(std::uint32_t frames);

// Status moves the recorder's table refused since the library was loaded
// (each one a programming error; a debug build stops at it instead).
std::uint32_t recRefusedTransitions();

}  // namespace orbi
