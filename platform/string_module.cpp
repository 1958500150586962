// String-table modules (see string_module.h).
#include "platform/string_module.h"

#include <cstring>

namespace platform {

StringModule::StringModule(const StringEntry* entries, std::size_t count) {
    for (std::size_t i = 0; i < count; ++i) table_.emplace(entries[i].id, entries[i].text);
}

StringModule::StringModule(const StringModule* base, int idOffset) : base_(base), offset_(idOffset) {}

void StringModule::install(unsigned id, std::string text) { installed_[id] = std::move(text); }

const char* StringModule::find(unsigned id) const {
    auto i = installed_.find(id);
    if (i != installed_.end()) return i->second.c_str();
    auto t = table_.find(id);
    if (t != table_.end()) return t->second;
    if (base_ != nullptr) return base_->find(unsigned(int(id) + offset_));
    return nullptr;
}

int LoadString(const void* module, unsigned id, char* buffer, int bufferSize) {
    if (buffer == nullptr || bufferSize <= 0) return 0;
    buffer[0] = 0;
    if (module == nullptr) return 0;
    const char* text = static_cast<const StringModule*>(module)->find(id);
    if (text == nullptr) return 0;
    std::size_t n = std::strlen(text);
    if (n > std::size_t(bufferSize - 1)) n = std::size_t(bufferSize - 1);
    std::memcpy(buffer, text, n);
    buffer[n] = 0;
    return int(n);
}

}  // namespace platform
