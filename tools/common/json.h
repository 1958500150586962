// JSON text for the commands' --json output: string literals and numbers,
// header-only.
#pragma once

#include <cmath>
#include <cstdio>
#include <string>

namespace toolcli {

// `text` as a JSON string literal: quote, backslash and control characters
// escaped; well-formed UTF-8 kept as it is; any other byte (a name that is
// not UTF-8) as the code point of the same value, so the text always parses.
inline std::string jsonString(const std::string& text) {
    std::string out = "\"";
    char esc[8];
    for (std::size_t i = 0; i < text.size();) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
            ++i;
            continue;
        }
        if (c < 0x20) {
            std::snprintf(esc, sizeof esc, "\\u%04x", c);
            out += esc;
            ++i;
            continue;
        }
        // Length of a well-formed UTF-8 sequence starting here (0: none).
        std::size_t len = c < 0x80                   ? 1
                          : (c >= 0xC2 && c <= 0xDF) ? 2
                          : (c >= 0xE0 && c <= 0xEF) ? 3
                          : (c >= 0xF0 && c <= 0xF4) ? 4
                                                     : 0;
        for (std::size_t k = 1; k < len; ++k)
            if (i + k >= text.size() || (static_cast<unsigned char>(text[i + k]) & 0xC0) != 0x80) len = 0;
        if (len == 3) {
            const auto c1 = static_cast<unsigned char>(text[i + 1]);
            if ((c == 0xE0 && c1 < 0xA0) || (c == 0xED && c1 >= 0xA0)) len = 0;  // overlong, surrogate
        } else if (len == 4) {
            const auto c1 = static_cast<unsigned char>(text[i + 1]);
            if ((c == 0xF0 && c1 < 0x90) || (c == 0xF4 && c1 >= 0x90)) len = 0;  // overlong, past U+10FFFF
        }
        if (len == 0) {
            std::snprintf(esc, sizeof esc, "\\u%04x", c);
            out += esc;
            ++i;
            continue;
        }
        out.append(text, i, len);
        i += len;
    }
    return out + "\"";
}

// A finite number with up to `decimals` decimals (JSON has no NaN or
// infinity: those are null).
inline std::string jsonNumber(double v, int decimals = 3) {
    if (!std::isfinite(v)) return "null";
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.*f", decimals, v);
    return buf;
}

}  // namespace toolcli
