// Windows shell shortcuts (.lnk files). On Windows the system's shell link
// object reads them (COM initialised by the calling thread, as the host
// does); elsewhere this layer's own reader of the Shell Link binary format.
#pragma once

#include <cstddef>
#include <string>

namespace platform {

// True when the last four characters of path, lowered, are ".lnk".
bool isShortcutPath(const char* path);

// The target of the shortcut file at lnkPath, in the ANSI code page; "" when
// it has none. At most 259 characters (a 260-character buffer).
// Windows: the shell link object created with CoCreateInstance(CLSID_ShellLink,
// CLSCTX_INPROC_SERVER, IID_IShellLinkA), loaded through IPersistFile, asked
// with IShellLinkA::GetPath(SLGP_UNCPRIORITY); "" when any step fails,
// including on a thread that has not initialised COM and for a path longer
// than 259 characters.
// Elsewhere: parseShortcut over the file's bytes (at most 1 MiB read), with
// the folder of the .lnk file for a relative target.
std::string resolveShortcut(const char* lnkPath);

// This layer's reader of shortcut bytes already in memory: LinkInfo's local
// base path followed by its common path suffix when the link has a LinkInfo
// with a local path, else the relative path string ('\' read as '/')
// resolved against lnkFolder (may be empty: "."). Every structure is checked
// against size; a truncated, malformed or hostile link, a target in a form
// that names a drive or a network share (which cannot exist on a POSIX
// system) or one of 260 characters or more gives "". The same on every
// system, so it is tested and fuzzed everywhere.
std::string parseShortcut(const unsigned char* data, std::size_t size, const std::string& lnkFolder);

}  // namespace platform
