#include "platform/shortcut.h"

namespace platform {

bool IsShortcutPath(const char* path) {
    if (path == nullptr) return false;
    std::string p(path);
    if (p.size() < 4) return false;
    std::string tail = p.substr(p.size() - 4);
    for (char& c : tail)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return tail == ".lnk";
}

std::string ParseShortcut(const unsigned char* data, std::size_t size, const std::string& lnkFolder) {
    (void)data;
    (void)size;
    (void)lnkFolder;
    return "";
}

std::string ResolveShortcut(const char* lnkPath) {
    (void)lnkPath;
    return "";
}

}  // namespace platform
