// Windows shell shortcuts (.lnk files): the target path read from the file
// itself, parsed from the Shell Link binary format.
#pragma once

#include <cstddef>
#include <string>

namespace platform {

// True when the last four characters of path, lowered, are ".lnk".
bool IsShortcutPath(const char* path);

// The target of the shortcut file at lnkPath: LinkInfo's local base path
// followed by its common path suffix when the link has a LinkInfo with a
// local path, else the relative path string resolved against the folder of
// the .lnk file. Every structure is checked against the file's size; a
// missing, truncated, malformed or hostile file gives "". At most 259
// characters are returned (a longer target gives ""), as a 260-character
// buffer holds.
std::string ResolveShortcut(const char* lnkPath);

// Parses shortcut bytes already in memory; lnkFolder is the folder used for
// a relative target (may be empty). Same results as ResolveShortcut.
std::string ParseShortcut(const unsigned char* data, std::size_t size, const std::string& lnkFolder);

}  // namespace platform
