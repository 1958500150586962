// Code page 932 to UTF-8 (see text.h).
#include "tools/common/text.h"

#include <iconv.h>

#include <vector>

namespace toolcli {

std::string fromCp932(const char* text) {
    if (text == nullptr || *text == '\0') return "";
    std::string in(text);
    iconv_t cd = iconv_open("UTF-8", "CP932");
    // When the system's iconv cannot convert from CP932, the text is returned unconverted.
    if (cd == reinterpret_cast<iconv_t>(-1)) return in;
    // Four output bytes per input byte leave room for the longest UTF-8 form of any CP932
    // character.
    std::vector<char> buf(in.size() * 4 + 16);
    char* src = in.data();
    size_t srcLeft = in.size();
    char* dst = buf.data();
    size_t dstLeft = buf.size();
    // Any invalid or incomplete sequence fails the whole conversion, and the original bytes are
    // returned instead.
    const bool ok = iconv(cd, &src, &srcLeft, &dst, &dstLeft) != static_cast<size_t>(-1);
    iconv_close(cd);
    return ok ? std::string(buf.data(), dst) : std::string(text);
}

}  // namespace toolcli
