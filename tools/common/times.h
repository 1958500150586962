// Times on the command line, read and written the way SoX does it, for every
// command that takes or prints one:
//   "[[h:]m:]s[.frac]"  a time: "90" is 90 seconds, "1:30" and "0:01:30.0" too;
//   "<N>s"              N sample frames: "44100s" is one second at 44.1 kHz.
// A time is turned into frames at the file's rate, rounded to the nearest
// frame. Printed times are "m:ss.fff", rounded to the millisecond first so
// that 59.9999 s shows as "1:00.000", never as "0:60.000".
#pragma once

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <string>

namespace toolcli {

struct TimeValue {
    bool isFrames = false;  // "<N>s": count holds N
    std::uint64_t count = 0;
    double seconds = 0;  // a time: its length in seconds

    // Frames at `rate` (a time is rounded to the nearest frame).
    double frames(double rate) const {
        return isFrames ? static_cast<double>(count) : std::floor(seconds * rate + 0.5);
    }
};

// Reads a time or a frame count. False, with the reason in *why, for
// anything else: empty, a sign, "nan", "inf", an exponent, a fraction of a
// frame ("1.5s"), a field out of place ("1:2:3:4", "1:", ":5", "1.5:00").
inline bool readTime(const std::string& text, TimeValue* value, std::string* why) {
    auto fail = [&](const char* reason) {
        if (why) *why = "\"" + text + "\" is not a time ([[h:]m:]s[.frac]) or a frame count (<N>s): " + reason;
        return false;
    };
    if (text.empty()) return fail("empty");
    if (text.back() == 's') {
        const std::string digits = text.substr(0, text.size() - 1);
        if (digits.empty() || digits.find_first_not_of("0123456789") != std::string::npos)
            return fail("a frame count is whole digits before the s");
        if (digits.size() > 15) return fail("too large");
        value->isFrames = true;
        value->count = std::stoull(digits);
        value->seconds = 0;
        return true;
    }
    if (text.find_first_not_of("0123456789:.") != std::string::npos)
        return fail("only digits, ':' and '.' are allowed");
    double seconds = 0;
    int fields = 0;
    for (size_t pos = 0;;) {
        const size_t colon = text.find(':', pos);
        const bool last = colon == std::string::npos;
        const std::string field = text.substr(pos, last ? std::string::npos : colon - pos);
        if (++fields > 3) return fail("at most hours, minutes and seconds");
        const size_t dot = field.find('.');
        if (field.empty() || field == ".") return fail("an empty field");
        if (dot != std::string::npos && (!last || field.find('.', dot + 1) != std::string::npos))
            return fail("only the seconds take one decimal point");
        if (field.size() > 15) return fail("too large");
        seconds = seconds * 60.0 + std::strtod(field.c_str(), nullptr);
        if (last) break;
        pos = colon + 1;
    }
    value->isFrames = false;
    value->count = 0;
    value->seconds = seconds;
    return true;
}

// "m:ss.fff" for a length in seconds (negative lengths show as 0).
inline std::string formatSeconds(double seconds) {
    if (!(seconds > 0)) seconds = 0;
    const auto ms = static_cast<unsigned long long>(std::llround(seconds * 1000.0));
    char buf[48];
    std::snprintf(buf, sizeof buf, "%llu:%02llu.%03llu", ms / 60000, ms / 1000 % 60, ms % 1000);
    return buf;
}

// "m:ss.fff" for frames at a rate.
inline std::string formatTime(std::uint64_t frames, double rate) {
    return formatSeconds(rate > 0 ? static_cast<double>(frames) / rate : 0.0);
}

}  // namespace toolcli
