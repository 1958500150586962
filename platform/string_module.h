// String-table modules: the stand-in for string resources loaded with
// LoadStringA.
//
// A module handle on this platform is the address of a StringModule. A
// library compiles its own table in and hands out its module's address; a host
// may build its own module (its own texts, or a view of another module with
// the ids shifted, e.g. a library's English texts kept at id + 10000) and pass
// that handle instead. Loading never allocates and never fails loudly: a null
// handle or a missing id gives an empty string.
#pragma once

#include <cstddef>
#include <map>
#include <string>

namespace platform {

struct StringEntry {
    unsigned id;
    const char* text;  // bytes in the module's code page, NUL-terminated
};

class StringModule {
public:
    // A module over a compiled-in table (sorted by id or not; it is indexed).
    StringModule(const StringEntry* entries, std::size_t count);
    // A view of another module: string id is looked up as id + idOffset there.
    StringModule(const StringModule* base, int idOffset);
    StringModule(const StringModule&) = delete;
    StringModule& operator=(const StringModule&) = delete;

    // Adds or replaces one string of this module (host-installed texts take
    // precedence over the table and the view).
    void install(unsigned id, std::string text);

    // The text of `id`, or nullptr when the module has none.
    const char* find(unsigned id) const;

private:
    std::map<unsigned, std::string> installed_;
    std::map<unsigned, const char*> table_;
    const StringModule* base_ = nullptr;
    int offset_ = 0;
};

// LoadStringA's contract: copies string `id` of `module` into buffer, at most
// bufferSize - 1 bytes, always NUL-terminated (when bufferSize > 0), and
// returns the number of bytes copied; 0 for a missing string or null handle.
int LoadString(const void* module, unsigned id, char* buffer, int bufferSize);

}  // namespace platform
