// String-table modules (see string_module.h).
#include "platform/string_module.h"

#include <cstring>

namespace platform {

#ifdef _WIN32
// win32/strings.cpp: LoadStringA on a system module handle (kept apart
// because <windows.h> turns the name LoadString into a macro).
int loadSystemString(const void* module, unsigned id, char* buffer, int bufferSize);
#endif

// Text pointers are stored, not copied, so the entries must outlive the module. A repeated id
// keeps its first text, because emplace does not replace.
StringModule::StringModule(const StringEntry* entries, std::size_t count) {
    for (std::size_t i = 0; i < count; ++i) table_.emplace(entries[i].id, entries[i].text);
}

StringModule::StringModule(const StringModule* base, int idOffset) : base_(base), offset_(idOffset) {}

StringModule::StringModule(ModuleHandle base, int idOffset) : base_(base.handle), offset_(idOffset) {}

void StringModule::install(unsigned id, std::string text) { installed_[id] = std::move(text); }

// Compares the first 8 bytes at handle with kMagic. For a StringModule those bytes are magic_, its
// first member.
bool StringModule::isStringModule(const void* handle) {
    std::uint64_t magic;
    std::memcpy(&magic, handle, sizeof magic);
    return magic == kMagic;
}

// Lookup order is installed texts, then the table, then the base at id + offset. With offset
// 10000, id 5 is read as 10005 in the base. A miss with no base returns 0.
int StringModule::load(unsigned id, char* buffer, int bufferSize) const {
    const char* text = nullptr;
    if (auto i = installed_.find(id); i != installed_.end()) {
        text = i->second.c_str();
    } else if (auto t = table_.find(id); t != table_.end()) {
        text = t->second;
    } else if (base_ != nullptr) {
        return LoadString(base_, unsigned(int(id) + offset_), buffer, bufferSize);
    }
    if (text == nullptr) return 0;
    std::size_t n = std::strlen(text);
    // Truncates to bufferSize - 1 bytes: bufferSize 4 with "hello" copies "hel" and returns 3.
    // LoadString has already rejected a bufferSize of 0 or less.
    if (n > std::size_t(bufferSize - 1)) n = std::size_t(bufferSize - 1);
    std::memcpy(buffer, text, n);
    buffer[n] = 0;
    return int(n);
}

int LoadString(const void* module, unsigned id, char* buffer, int bufferSize) {
    if (buffer == nullptr || bufferSize <= 0) return 0;
    // The buffer is cleared first, so every 0 return leaves an empty string.
    buffer[0] = 0;
    if (module == nullptr) return 0;
#ifdef _WIN32
    if (!StringModule::isStringModule(module)) return loadSystemString(module, id, buffer, bufferSize);
#endif
    return static_cast<const StringModule*>(module)->load(id, buffer, bufferSize);
}

}  // namespace platform
