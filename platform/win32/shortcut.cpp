// Shortcut resolution on Windows: the system's shell link object reads the
// .lnk file, so a target is whatever the shell would open (drive-relative
// and network targets included). COM belongs to the host: the calling thread
// must have initialised it; on a thread that has not, the object cannot be
// created and the target is empty, as for a broken shortcut.
#define PLATFORM_WITH_SHELL
#include "platform/win32/windows_api.h"

#include "platform/shortcut.h"

namespace platform {

namespace {

constexpr int kPathChars = 260;

// Releases a COM interface at the end of a scope.
template <typename T>
struct Held {
    T* p = nullptr;
    ~Held() {
        if (p != nullptr) p->Release();
    }
};

}  // namespace

std::string resolveShortcut(const char* lnkPath) {
    if (lnkPath == nullptr || lnkPath[0] == '\0') return "";
    Held<IShellLinkA> link;
    if (FAILED(CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IShellLinkA,
                                reinterpret_cast<void**>(&link.p))) ||
        link.p == nullptr)
        return "";
    Held<IPersistFile> file;
    if (FAILED(link.p->QueryInterface(IID_IPersistFile, reinterpret_cast<void**>(&file.p))) || file.p == nullptr)
        return "";
    // The path in the ANSI code page, as the host gave it; one that does not
    // fit 260 wide characters (terminator included) is no shortcut we open.
    WCHAR wide[kPathChars];
    if (MultiByteToWideChar(CP_ACP, 0, lnkPath, -1, wide, kPathChars) == 0) return "";
    if (FAILED(file.p->Load(wide, 0))) return "";
    char target[kPathChars] = {};
    if (FAILED(link.p->GetPath(target, kPathChars, nullptr, SLGP_UNCPRIORITY))) return "";
    target[kPathChars - 1] = '\0';
    return std::string(target);
}

}  // namespace platform
