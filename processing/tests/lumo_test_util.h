// Helpers for the Lumo suites: a recording progress callback that can refuse
// chosen reports, fixture files and calls through the exports with
// std::string paths.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "processing/lumo.h"
#include "testing/testing.h"

namespace lumo_test {

namespace ts = testing_support;

struct ReportRecord {
    int stage;
    int percent;
    std::string text;
};

// What the recording callback saw, and which report it refuses: the
// refuseNth-th report (1-based) of stage refuseStage, or, with refuseFrom,
// every report from that one on.
struct Recorder {
    std::vector<ReportRecord> reports;
    int refuseStage = -1;
    int refuseNth = 1;
    bool refuseFrom = false;
    int seen = 0;

    std::vector<int> stages() const {
        std::vector<int> s;
        for (const auto& r : reports) s.push_back(r.stage);
        return s;
    }
    std::vector<int> percents() const {
        std::vector<int> p;
        for (const auto& r : reports)
            if (r.stage == 4) p.push_back(r.percent);
        return p;
    }
    std::vector<std::string> phases() const {
        std::vector<std::string> p;
        for (const auto& r : reports)
            if (r.stage == 7) p.push_back(r.text);
        return p;
    }
};

inline Recorder& recorder() {
    static Recorder r;
    return r;
}

inline int PLATFORM_CALLBACK recordingCallback(ushort16 stage, ushort16 percent, char* text) {
    Recorder& r = recorder();
    r.reports.push_back({stage, percent, text});
    if (r.refuseStage == stage) {
        ++r.seen;
        if (r.seen == r.refuseNth || (r.refuseFrom && r.seen > r.refuseNth)) return 0;
    }
    return 1;
}

// Registers the recording callback for the test's duration.
class LumoTest : public ::testing::Test {
protected:
    void SetUp() override {
        lumoDllRegisterProgressCallBack(nullptr);
        recorder() = Recorder{};
        ASSERT_EQ(lumoDllRegisterProgressCallBack(&recordingCallback), 0u);
    }
    void TearDown() override { lumoDllRegisterProgressCallBack(nullptr); }

    void refuse(int stage, int nth = 1, bool fromThenOn = false) {
        recorder().refuseStage = stage;
        recorder().refuseNth = nth;
        recorder().refuseFrom = fromThenOn;
    }
    std::string path(const std::string& name) const { return dir.file(name); }

    ts::TempDir dir;
};

// Interleaved ramp samples that tell frames and channels apart:
// frame f, channel c -> (f * 7 + c * 1000) wrapped into the 16-bit range.
inline std::vector<int> framePattern(std::uint32_t frames, int channels, int bits = 16) {
    std::vector<int> v;
    v.reserve(static_cast<size_t>(frames) * channels);
    for (std::uint32_t f = 0; f < frames; ++f)
        for (int c = 0; c < channels; ++c) {
            if (bits == 8)
                v.push_back(static_cast<int>((f * 3 + c * 50) % 256) - 128);
            else
                v.push_back(static_cast<int>((f * 7 + c * 1000) % 65536) - 32768);
        }
    return v;
}

// The samples of frames [first, last] of an interleaved vector.
inline std::vector<int> framesBetween(const std::vector<int>& v, int channels, std::uint32_t first,
                                      std::uint32_t last) {
    return std::vector<int>(v.begin() + static_cast<long>(first) * channels,
                            v.begin() + static_cast<long>(last + 1) * channels);
}

inline std::vector<int> concat(std::vector<int> a, const std::vector<int>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// Exports take char*: these copy the path strings.
struct CPath {
    explicit CPath(const std::string& s) : buf(s.begin(), s.end()) { buf.push_back('\0'); }
    operator char*() { return buf.data(); }
    std::vector<char> buf;
};

// Code page 932 bytes of a UTF-8 text, as iconv converts them.
inline std::string cp932(const std::string& utf8) {
    const std::string out = ts::utf8ToCp932(utf8);
    EXPECT_FALSE(out.empty()) << utf8;
    return out;
}

}  // namespace lumo_test
