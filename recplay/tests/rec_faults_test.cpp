// The recorder under file-system and allocation failures, and at the frame
// limit of one file. Linked with the static copy of the engine (orbi_static)
// so that the file layer's fault injection is the engine's own.
//
// Fault table: a recording with a split (two files, cache flushes, the
// header rewrites, the cache written at close) runs once cleanly while the
// file layer counts its creates, writes, seeks and closes; then once per
// call index of each kind with that call failing. After every run:
//   - orbiRecStart returns 0x30001 (create) or 0x30004 (first header), or
//     the recording ends with 0x30006 (write, seek, create or close at a
//     split) or 0x30002 (the last close); no failure is reported as success;
//   - every file left is a valid WAV whose data are the clean run's as far as
//     they go, and its header declares everything the file holds unless the
//     failure was reported;
//   - nothing leaks (the sanitizer build runs this suite).
#include "recplay/orbi.h"
#include "recplay/rec_test_hooks.h"

#include "platform/fault_injection.h"
#include "platform/files.h"
#include "platform/message_window.h"
#include "platform/waveaudio.h"
#include "testing/testing.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <vector>

namespace sim = platform::sim;
namespace ts = testing_support;
namespace fault = platform::fault;

namespace {

constexpr ulong32 kOff = 0xFFFFFFFFu;
constexpr ulong32 kMaxFrames = 536870911;
constexpr int kBufferFrames = 500;  // frames per buffer

CWnd& hostWindow() {
    static CWnd host;
    if (!host.GetSafeHwnd()) host.Create(nullptr, "host", 0, RECT{0, 0, 0, 0}, nullptr, 0);
    return host;
}

std::vector<std::int16_t> loud(int frames, int seed) {
    std::vector<std::int16_t> v;
    for (int i = 0; i < frames; ++i) {
        v.push_back(static_cast<std::int16_t>(8000 + (i * 37 + seed) % 1000));
        v.push_back(static_cast<std::int16_t>(-9000 - (i * 11 + seed) % 1000));
    }
    return v;
}

// Loud, a silence long enough to split at, loud again.
std::vector<std::int16_t> splitFeed() {
    std::vector<std::int16_t> v = loud(1300, 1);
    v.resize(v.size() + 2 * 350, 0);
    const auto tail = loud(1600, 2);
    v.insert(v.end(), tail.begin(), tail.end());
    return v;
}

struct Outcome {
    ulong32 open = 0, start = 0, close = 0, error = 0;
    ushort16 status = 0;
};

class RecFaults : public ::testing::Test {
protected:
    void SetUp() override {
        platform::setAudioBackend(platform::AudioBackend::Sim);
        sim::reset();
        base = dir.file("take");
    }
    void TearDown() override {
        fault::disarmAll();
        if (orbiRecStop() == ORBI_OK) {
            platform::PumpMessages();
            orbiCloseRecDevice();
        }
        platform::PumpMessages();
        sim::reset();
        // Every status move of every scenario was one the recorder's table allows.
        EXPECT_EQ(orbi::recRefusedTransitions(), 0u);
    }
    std::string name(int n) {
        char b[16];
        std::snprintf(b, sizeof b, ".%03d", n);
        return base + b;
    }
    // Open, start (split at 300 frames below -40 dB, cache of two buffers),
    // seven buffers with the loop pumped after each, stop, close.
    Outcome record() {
        Outcome o;
        sim::setInputFeed(splitFeed());
        o.open = orbiOpenRecDevice(kBufferFrames, 4, &hostWindow(), 44100, 0);
        if (o.open != 0) return o;
        o.start = orbiRecStart(kOff, 400, 300, kOff, 0, base.data(), 2 * kBufferFrames);
        for (int i = 0; i < 7; ++i) {
            sim::advance(kBufferFrames);
            platform::PumpMessages();
        }
        orbiRecStop();
        platform::PumpMessages();
        o.close = orbiCloseRecDevice();
        platform::PumpMessages();
        ulong32 file = 0, frames = 0, overruns = 0;
        o.error = orbiGetRecStatus(&file, &frames, &o.status, &overruns);
        return o;
    }
    ts::TempDir dir;
    std::string base;
};

const fault::Op kOps[] = {fault::Op::Read,   fault::Op::Write, fault::Op::Seek,
                          fault::Op::Create, fault::Op::Open,  fault::Op::Close};
const char* const kOpNames[] = {"read", "write", "seek", "create", "open", "close"};

std::uint64_t fileSize(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 ? static_cast<std::uint64_t>(st.st_size) : 0;
}

TEST_F(RecFaults, FailureAtEveryFileCallOfARecording) {
    int counts[6] = {};
    std::vector<int> clean[2];
    {
        fault::ScopedDisarm guard;
        for (fault::Op op : kOps) fault::arm(op, 1 << 30, 1);
        const Outcome o = record();
        ASSERT_EQ(o.open, 0u);
        ASSERT_EQ(o.start, 0u);
        ASSERT_EQ(o.close, 0u);
        ASSERT_EQ(o.error, 0u);
        for (int k = 0; k < 6; ++k) counts[k] = fault::callsSinceArm(kOps[k]);
    }
    for (int n = 0; n < 2; ++n) {
        const ts::WavData w = ts::readWav(name(n + 1));
        ASSERT_TRUE(w.ok) << n + 1;
        clean[n] = w.samples;
        ASSERT_GT(w.frames(), static_cast<std::uint32_t>(kBufferFrames)) << "file " << n + 1 << " too short to test";
    }
    ASSERT_EQ(counts[3], 2) << "a recording with one split creates two files";
    ASSERT_GE(counts[2], 4) << "two header writes and two rewrites";
    const int headerWrites = counts[1] > 0 ? 17 : 0;  // the first header, field by field

    for (int k = 0; k < 6; ++k) {
        for (int nth = 1; nth <= counts[k]; ++nth) {
            const std::string what = std::string(kOpNames[k]) + " #" + std::to_string(nth);
            std::remove(name(1).c_str());
            std::remove(name(2).c_str());
            sim::reset();
            Outcome o;
            {
                fault::ScopedDisarm guard;
                fault::arm(kOps[k], nth, platform::kErrorDiskFull);
                o = record();
            }
            ASSERT_EQ(o.open, 0u) << what;
            EXPECT_EQ(o.close, 0u) << what;
            EXPECT_EQ(o.status, 7) << what;

            // The documented code for where the call failed.
            const bool inStart = (kOps[k] == fault::Op::Create && nth == 1) ||
                                 (kOps[k] == fault::Op::Seek && nth == 1) ||
                                 (kOps[k] == fault::Op::Write && nth <= headerWrites);
            if (inStart) {
                EXPECT_EQ(o.start, kOps[k] == fault::Op::Create ? 0x30001u : 0x30004u) << what;
                EXPECT_EQ(o.error, 0u) << what;
                if (kOps[k] == fault::Op::Create) {
                    EXPECT_FALSE(ts::fileExists(name(1))) << what;
                }
            } else {
                EXPECT_EQ(o.start, 0u) << what;
                const ulong32 want = kOps[k] == fault::Op::Close && nth == counts[k] ? 0x30002u : 0x30006u;
                EXPECT_EQ(o.error, want) << what << std::hex << ": 0x" << o.error;
            }

            // What is left: valid files, holding the clean run's frames as far
            // as they go, declaring all they hold unless the failure was
            // reported.
            for (int n = 0; n < 2; ++n) {
                const std::string path = name(n + 1);
                if (!ts::fileExists(path)) continue;
                const ts::WavData w = ts::readWav(path);
                ASSERT_TRUE(w.ok) << what << ", file " << n + 1 << " (" << fileSize(path) << " bytes)";
                EXPECT_EQ(w.channels, 2);
                ASSERT_LE(w.samples.size(), clean[n].size()) << what << ", file " << n + 1;
                EXPECT_TRUE(std::equal(w.samples.begin(), w.samples.end(), clean[n].begin()))
                    << what << ", file " << n + 1 << ": frames differ from the clean run";
                const std::uint64_t physical = fileSize(path) - 58;
                EXPECT_LE(w.dataBytes, physical) << what;
                if (w.dataBytes < physical) {
                    EXPECT_NE(o.error | o.start, 0u) << what << ": frames dropped silently";
                }
                // Only a failed header rewrite can leave frames undeclared.
                if (kOps[k] != fault::Op::Write && kOps[k] != fault::Op::Seek) {
                    EXPECT_EQ(w.dataBytes, physical) << what << ", file " << n + 1;
                }
            }
        }
    }
}

// A disk that takes only part of the cache written at a split: the recording
// ends with 0x30006, and the close does not write the cache again after the
// part that reached the file (which would repeat frames inside the declared
// data): the file declares the frames before the split's write, all correct.
TEST_F(RecFaults, ShortWriteOfTheCacheAtASplit) {
    const std::vector<std::int16_t> feed = splitFeed();
    sim::setInputFeed(feed);
    ASSERT_EQ(orbiOpenRecDevice(kBufferFrames, 4, &hostWindow(), 44100, 0), 0u);
    ASSERT_EQ(orbiRecStart(kOff, 400, 300, kOff, 0, base.data(), 2 * kBufferFrames), 0u);
    for (int i = 0; i < 3; ++i) {  // the third buffer flushes the first 1000 frames
        sim::advance(kBufferFrames);
        platform::PumpMessages();
    }
    ASSERT_EQ(fileSize(name(1)), 58u + 1000 * 4);
    rlimit old;
    getrlimit(RLIMIT_FSIZE, &old);
    auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
    rlimit lim = old;
    lim.rlim_cur = 58 + 1000 * 4 + 1000;  // 250 of the 650 cached frames fit
    setrlimit(RLIMIT_FSIZE, &lim);
    sim::advance(kBufferFrames);  // the buffer with the split
    platform::PumpMessages(1);
    setrlimit(RLIMIT_FSIZE, &old);
    std::signal(SIGXFSZ, oldHandler);
    ulong32 file = 0;
    EXPECT_EQ(orbiGetRecStatus(&file, nullptr, nullptr, nullptr), 0x30006u);
    EXPECT_EQ(file, 1u);
    platform::PumpMessages();
    orbiRecStop();
    platform::PumpMessages();
    ASSERT_EQ(orbiCloseRecDevice(), 0u);
    platform::PumpMessages();
    const ts::WavData w = ts::readWav(name(1));
    ASSERT_TRUE(w.ok);
    ASSERT_EQ(w.frames(), 1000u);
    EXPECT_TRUE(w.samples == std::vector<int>(feed.begin(), feed.begin() + 2 * 1000));
    EXPECT_FALSE(ts::fileExists(name(2)));
}

// Every allocation of an open and a start failing in turn: 0x20001, no device
// left open, no file made, nothing leaked; the next open works.
TEST_F(RecFaults, AllocationFailureAtEveryIndex) {
    int allocs = 0;
    {
        fault::ScopedDisarm guard;
        fault::arm(fault::Op::Alloc, 1 << 30, 0);
        ASSERT_EQ(orbiOpenRecDevice(kBufferFrames, 4, &hostWindow(), 44100, 0), 0u);
        ASSERT_EQ(orbiRecStart(kOff, kOff, 0, kOff, 0, base.data(), 2 * kBufferFrames), 0u);
        allocs = fault::callsSinceArm(fault::Op::Alloc);
    }
    orbiRecStop();
    platform::PumpMessages();
    ASSERT_EQ(orbiCloseRecDevice(), 0u);
    platform::PumpMessages();
    ASSERT_GE(allocs, 4 + 4 + 1) << "buffer table, headers, level slots, analysis block, buffers, cache";

    for (int nth = 1; nth <= allocs; ++nth) {
        std::remove(name(1).c_str());
        fault::ScopedDisarm guard;
        fault::arm(fault::Op::Alloc, nth, 0);
        const ulong32 open = orbiOpenRecDevice(kBufferFrames, 4, &hostWindow(), 44100, 0);
        if (nth < allocs) {
            EXPECT_EQ(open, 0x20001u) << "allocation #" << nth;
            EXPECT_FALSE(sim::counters().inputOpen) << "allocation #" << nth;
            ushort16 status = 0;
            orbiGetRecStatus(nullptr, nullptr, &status, nullptr);
            EXPECT_EQ(status, 7) << "allocation #" << nth;
            continue;
        }
        ASSERT_EQ(open, 0u);
        EXPECT_EQ(orbiRecStart(kOff, kOff, 0, kOff, 0, base.data(), 2 * kBufferFrames), 0x20001u) << "the cache";
        EXPECT_FALSE(ts::fileExists(name(1)));
        orbiRecStop();
        platform::PumpMessages();
        EXPECT_EQ(orbiCloseRecDevice(), 0u);
        platform::PumpMessages();
    }
    ASSERT_EQ(orbiOpenRecDevice(kBufferFrames, 4, &hostWindow(), 44100, 0), 0u);
}

// Reads `frames` frames of a file from a byte offset (the recordings here are
// sparse files of 2 GiB, never read whole).
std::vector<int> framesAt(const std::string& path, std::uint64_t offset, int frames) {
    std::vector<int> v;
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) return v;
    std::vector<std::uint8_t> b(static_cast<std::size_t>(frames) * 4);
    if (fseeko(f, static_cast<off_t>(offset), SEEK_SET) == 0 && std::fread(b.data(), 1, b.size(), f) == b.size())
        for (std::size_t i = 0; i < b.size(); i += 2) v.push_back(static_cast<std::int16_t>(ts::getLE16(&b[i])));
    std::fclose(f);
    return v;
}

// A file reaching 536,870,911 frames: the recording ends with status 5 and no
// error, the frames that fit are written and nothing more, and the header's
// sizes (2,147,483,644 data bytes) do not overflow. The file is started near
// the limit with a hole in place of the first frames.
TEST_F(RecFaults, RecordingReachesTheFrameLimit) {
    struct Case {
        const char* where;
        std::uint32_t ahead;  // frames left below the limit after the hole
        int buffers;          // buffers recorded before the stop
        int fromFrame;        // the feed frame that is the file's last frames' first
    } cases[] = {
        {"at a cache flush", 1200, 6, 1000},  // 1000 flushed, then 200 of the next flush fit
        {"at close", 300, 2, 0},              // the cache of 1000 at close: 300 fit
        {"exactly", 1000, 6, 0},              // the first flush fills the file, the next one stops it
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.where);
        std::remove(name(1).c_str());
        sim::reset();
        const std::vector<std::int16_t> feed = loud(8 * kBufferFrames, 5);
        sim::setInputFeed(feed);
        ASSERT_EQ(orbiOpenRecDevice(kBufferFrames, 4, &hostWindow(), 44100, 0), 0u);
        ASSERT_EQ(orbiRecStart(kOff, kOff, 0, kOff, 0, base.data(), 2 * kBufferFrames), 0u);
        ASSERT_TRUE(orbi::recPretendWritten(kMaxFrames - c.ahead));
        for (int i = 0; i < c.buffers; ++i) {
            sim::advance(kBufferFrames);
            platform::PumpMessages();
        }
        ulong32 frames = 0;
        ushort16 status = 0;
        orbiGetRecStatus(nullptr, &frames, &status, nullptr);
        if (c.buffers == 6) {
            EXPECT_EQ(status, 6) << "the limit stops the device; every buffer came back";
            EXPECT_EQ(frames, kMaxFrames & ~1023u);
        }
        orbiRecStop();
        platform::PumpMessages();
        ASSERT_EQ(orbiCloseRecDevice(), 0u);
        platform::PumpMessages();
        EXPECT_EQ(orbiGetRecStatus(nullptr, nullptr, nullptr, nullptr), 0u) << "the limit is not an error";

        const std::string path = name(1);
        EXPECT_EQ(fileSize(path), 58u + std::uint64_t{kMaxFrames} * 4);
        std::vector<std::uint8_t> header(58);
        {
            std::FILE* f = std::fopen(path.c_str(), "rb");
            ASSERT_NE(f, nullptr);
            ASSERT_EQ(std::fread(header.data(), 1, 58, f), 58u);
            std::fclose(f);
        }
        EXPECT_EQ(ts::getLE32(&header[4]), kMaxFrames * 4 + 50);
        EXPECT_EQ(ts::getLE32(&header[46]), kMaxFrames);
        EXPECT_EQ(ts::getLE32(&header[54]), kMaxFrames * 4);
        const int tail = c.ahead - (c.fromFrame > 0 ? 1000 : 0);
        const auto last = framesAt(path, 58 + std::uint64_t{kMaxFrames - tail} * 4, tail);
        EXPECT_TRUE(last == std::vector<int>(feed.begin() + 2 * c.fromFrame, feed.begin() + 2 * (c.fromFrame + tail)))
            << "the last frames of the file";
        struct stat st;
        ASSERT_EQ(stat(path.c_str(), &st), 0);
        EXPECT_LT(static_cast<std::uint64_t>(st.st_blocks) * 512, 64u << 20) << "the hole takes real disk";
        std::remove(path.c_str());
    }
}

}  // namespace
