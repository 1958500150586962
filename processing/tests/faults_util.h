// Shared by the Lumo fault suites (faults_test.cpp, faults_heavy_test.cpp):
// reliability of every Lumo operation under file-system failures and aliased
// paths. Each suite defines jobs(), its table of operations, and instantiates
// the two parameterised tests below over it.
//
// Fault table: each operation runs once cleanly on a small job while the file
// layer counts its reads, writes, seeks, creates, opens and closes; then it
// runs again once per call index of each kind with that one call failing with
// a Win32 code. After every run:
//   - the result is the injected code (the frame puts the captured system
//     error in place of the worker's 0x15000..0x15006), or 0 with outputs
//     byte-identical to the clean run (a failure that could be absorbed);
//   - every input is byte-identical to what it was;
//   - every output is absent or a WAV file whose header declares no more data
//     than the file holds, and whose data bytes agree with the clean run's as
//     far as both go (nothing written is garbage);
//   - nothing leaks (the sanitizer build runs this suite).
//
// Aliases: no operation may truncate or overwrite one of its inputs, whether
// an output names the same file directly, through another spelling, a
// symbolic link or a shortcut, or an input is given through a shortcut.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "platform/fault_injection.h"
#include "platform/files.h"
#include "processing/lumo.h"
#include "testing/testing.h"
#include "wavefile/wavefile.h"

namespace {

namespace ts = testing_support;
namespace fault = platform::fault;
using Bytes = std::vector<std::uint8_t>;

constexpr ulong32 kEnd = 0xFFFFFFFFu;

// The paths of one run: logical name ("in", "b", "out", "out2") -> path.
using Paths = std::map<std::string, std::string>;

struct CStr {
    explicit CStr(const std::string& s) : buf(s.begin(), s.end()) { buf.push_back('\0'); }
    operator char*() { return buf.data(); }
    std::vector<char> buf;
};

struct Job {
    const char* name;
    std::vector<std::string> inputs;   // logical names
    std::vector<std::string> outputs;  // logical names
    std::function<ulong32(Paths&)> run;
};

// The suite's table of operations.
std::vector<Job> jobs();

// Stereo 16-bit, 300,000 frames (1.2 MB: two cache blocks of the wave file
// library, so there are reads, stores and seeks in the middle of the stream):
// music, 50,000 silent frames, music, so the silence operations find a
// segment. The second input is 4000 frames. Made once per size.
void writeInputs(const ts::TempDir& dir, std::uint32_t frames = 300000) {
    static std::map<std::uint32_t, std::pair<Bytes, Bytes>> made;
    auto it = made.find(frames);
    if (it == made.end()) {
        auto first = ts::musicLike(frames, 2, 44100, 3);
        for (std::size_t i = frames / 3 * 2; i < frames / 2 * 2; ++i) first[i] = 0;
        ts::writeWav16(dir.file("in.wav"), 2, 44100, first);
        ts::writeWav16(dir.file("b.wav"), 2, 44100, ts::musicLike(4000, 2, 44100, 11));
        it = made.emplace(frames, std::make_pair(ts::readFile(dir.file("in.wav")), ts::readFile(dir.file("b.wav"))))
                 .first;
        return;
    }
    ts::writeFile(dir.file("in.wav"), it->second.first);
    ts::writeFile(dir.file("b.wav"), it->second.second);
}

Paths plainPaths(const ts::TempDir& dir) {
    return {{"in", dir.file("in.wav")},
            {"b", dir.file("b.wav")},
            {"out", dir.file("out.wav")},
            {"out2", dir.file("out2.wav")}};
}

// The bytes of the named files, to hold a job's inputs against afterwards.
using Contents = std::map<std::string, Bytes>;
Contents contentsOf(const std::vector<std::string>& names, const Paths& paths) {
    Contents c;
    for (const auto& n : names) c[n] = ts::readFile(paths.at(n));
    return c;
}
void expectUnchanged(const Contents& before, const Paths& paths, const std::string& what) {
    for (const auto& [n, bytes] : before) EXPECT_TRUE(ts::readFile(paths.at(n)) == bytes) << what << ": input " << n;
}

// What a WAV file's header says: its PCM format and where its data start.
struct Layout {
    bool pcm = false;    // a "fmt " chunk of PCM with channels and width
    bool found = false;  // a "data" chunk after it
    std::size_t offset = 0;
    std::uint32_t size = 0;
};

Layout parseWav(const Bytes& b) {
    Layout d;
    const ts::WavLayout l = ts::wavLayout(b);
    d.pcm = l.ok && l.formatTag == 1;
    d.found = d.pcm;
    d.offset = l.dataOffset;
    d.size = l.dataSize;
    return d;
}

// Absent, or a PCM WAV whose header promises no more than the file holds and
// whose data agree with the clean output as far as both go. A creation whose
// header could not be written leaves the file empty (the wave file library
// keeps what it created); an empty file holds nothing a reader could take for
// data.
void expectAbsentOrValid(const std::string& path, const Bytes& clean, const std::string& what) {
    if (!ts::fileExists(path)) return;
    const Bytes b = ts::readFile(path);
    if (b.empty()) return;
    const Layout d = parseWav(b);
    ASSERT_TRUE(d.found) << what << ": output exists but is not a PCM WAV file (" << b.size() << " bytes)";
    EXPECT_LE(d.offset + d.size, b.size()) << what << ": header declares more data than the file holds";
    const std::uint32_t riff = ts::getLE32(b.data() + 4);
    EXPECT_LE(static_cast<std::size_t>(riff) + 8, b.size()) << what << ": RIFF size beyond the file";
    const Layout c = parseWav(clean);
    ASSERT_TRUE(c.found);
    if (c.offset != d.offset) return;  // a different header layout: nothing to line up
    const std::size_t end = std::min(b.size(), clean.size());
    std::size_t differing = 0;
    for (std::size_t i = d.offset; i < end; ++i) differing += b[i] != clean[i];
    EXPECT_EQ(differing, 0u) << what << ": data bytes differ from the clean run";
}

const fault::Op kOps[] = {fault::Op::Read,   fault::Op::Write, fault::Op::Seek,
                          fault::Op::Create, fault::Op::Open,  fault::Op::Close};
const char* const kOpNames[] = {"read", "write", "seek", "create", "open", "close"};

// A distinct Win32 code per kind, so the code that comes back names the call.
ulong32 codeFor(fault::Op op) {
    switch (op) {
    case fault::Op::Read: return platform::kErrorReadFault;         // 30
    case fault::Op::Write: return platform::kErrorDiskFull;         // 112
    case fault::Op::Seek: return platform::kErrorSeek;              // 25
    case fault::Op::Create: return platform::kErrorAccessDenied;    // 5
    case fault::Op::Open: return platform::kErrorSharingViolation;  // 32
    default: return platform::kErrorIoDevice;                       // 1117
    }
}

class LumoFaults : public ::testing::TestWithParam<int> {
protected:
    void SetUp() override { lumoDllRegisterProgressCallBack(nullptr); }
    void TearDown() override { fault::disarmAll(); }
};

TEST_P(LumoFaults, FailureAtEveryFileCall) {
    const Job job = jobs()[GetParam()];
    ts::TempDir dir;
    writeInputs(dir);
    Paths paths = plainPaths(dir);
    const Contents inputs = contentsOf(job.inputs, paths);

    // Clean run, counting the calls of every kind.
    int counts[6] = {};
    {
        fault::ScopedDisarm guard;
        for (fault::Op op : kOps) fault::arm(op, 1 << 30, 1);
        ASSERT_EQ(job.run(paths), 0u) << job.name << " fails without faults";
        for (int k = 0; k < 6; ++k) counts[k] = fault::callsSinceArm(kOps[k]);
    }
    ASSERT_GT(counts[0] + counts[1], 0) << "the file layer saw no calls";
    std::map<std::string, Bytes> clean;
    for (const auto& n : job.outputs) {
        ASSERT_TRUE(ts::fileExists(paths[n])) << job.name << " made no " << n;
        clean[n] = ts::readFile(paths[n]);
    }

    for (int k = 0; k < 6; ++k) {
        for (int nth = 1; nth <= counts[k]; ++nth) {
            const std::string what = std::string(job.name) + ", " + kOpNames[k] + " #" + std::to_string(nth);
            for (const auto& n : job.outputs) unlink(paths[n].c_str());
            const ulong32 code = codeFor(kOps[k]);
            ulong32 rc;
            {
                fault::ScopedDisarm guard;
                fault::arm(kOps[k], nth, code);
                rc = job.run(paths);
            }
            expectUnchanged(inputs, paths, what);
            if (rc == 0) {
                for (const auto& n : job.outputs)
                    EXPECT_TRUE(ts::readFile(paths[n]) == clean[n]) << what << ": success reported, output " << n;
            } else {
                EXPECT_EQ(rc, code) << what << std::hex << ": result 0x" << rc;
                for (const auto& n : job.outputs) expectAbsentOrValid(paths[n], clean[n], what + ", " + n);
            }
        }
    }
}

// Every way of naming an input as an output (or an input through a
// shortcut) is refused with 0x15001 before anything is written.
TEST_P(LumoFaults, NoOutputOverwritesAnInput) {
    const Job job = jobs()[GetParam()];
    if (job.outputs.empty()) GTEST_SKIP() << job.name << " writes nothing";
    ts::TempDir dir;
    writeInputs(dir, 6000);
    std::filesystem::create_directory(dir.file("sub"));

    auto link = [&](const std::string& name, const std::string& target) {
        ts::writeShortcut(dir.file(name), dir.file(target));
        return dir.file(name);
    };

    for (const auto& in : job.inputs) {
        const std::string file = in == "in" ? "in.wav" : "b.wav";
        ASSERT_TRUE(ts::makeSymlink(dir.file(file), dir.file(in + "-sym.wav"), /*hardLinkInstead=*/true));
        struct Alias {
            const char* how;
            std::string inputPath;   // how the input is named
            std::string outputPath;  // how the output is named
        };
        const std::vector<Alias> aliases = {
            {"same path", dir.file(file), dir.file(file)},
            {"other spelling", dir.file(file), dir.path() + "/sub/../" + file},
            {"symbolic link", dir.file(file), dir.file(in + "-sym.wav")},
            {"output through a shortcut", dir.file(file), link(in + "-out.lnk", file)},
            {"input through a shortcut", link(in + "-in.lnk", file), dir.file(file)},
            {"both through shortcuts", link(in + "-in2.lnk", file), link(in + "-out2.LNK", file)},
        };
        for (const auto& out : job.outputs) {
            for (const auto& a : aliases) {
                const std::string what = std::string(job.name) + ": output " + out + " = input " + in + ", " + a.how;
                Paths paths = plainPaths(dir);
                paths[in] = a.inputPath;
                paths[out] = a.outputPath;
                std::map<std::string, Bytes> before;
                for (const auto& [n, p] : paths) before[n] = ts::readFile(p);
                const Bytes target = ts::readFile(dir.file(file));
                EXPECT_EQ(job.run(paths), LUMO_CREATE_OUTPUT) << what;
                EXPECT_TRUE(ts::readFile(dir.file(file)) == target) << what;
                for (const auto& n : job.inputs)
                    EXPECT_TRUE(ts::readFile(paths[n]) == before[n]) << what << ": input " << n;
                for (const auto& n : job.outputs) {
                    if (n == out) continue;
                    EXPECT_FALSE(ts::fileExists(paths[n])) << what << ": " << n << " written";
                }
            }
        }
    }
}

// Every large allocation of the operation (the wave file library's cache
// blocks, the block buffers and work arrays, the spectral state) failing in
// turn: 0x10003, or 8 (not enough memory) when a cache block of a file could
// not be had; the inputs untouched, the outputs absent or valid, no leak.
TEST_P(LumoFaults, AllocationFailureAtEveryIndex) {
    const Job job = jobs()[GetParam()];
    ts::TempDir dir;
    writeInputs(dir);
    Paths paths = plainPaths(dir);
    const Contents inputs = contentsOf(job.inputs, paths);
    int allocs = 0;
    {
        fault::ScopedDisarm guard;
        fault::arm(fault::Op::Alloc, 1 << 30, 0);
        ASSERT_EQ(job.run(paths), 0u) << job.name << " fails without faults";
        allocs = fault::callsSinceArm(fault::Op::Alloc);
    }
    ASSERT_GT(allocs, 0) << job.name << ": no counted allocation";
    std::map<std::string, Bytes> clean;
    for (const auto& n : job.outputs) clean[n] = ts::readFile(paths[n]);

    for (int nth = 1; nth <= allocs; ++nth) {
        const std::string what = std::string(job.name) + ", allocation #" + std::to_string(nth);
        for (const auto& n : job.outputs) unlink(paths[n].c_str());
        ulong32 rc;
        {
            fault::ScopedDisarm guard;
            fault::arm(fault::Op::Alloc, nth, 0);
            rc = job.run(paths);
        }
        EXPECT_TRUE(rc == LUMO_NO_MEMORY || rc == platform::kErrorNotEnoughMemory) << what << std::hex << ": 0x" << rc;
        expectUnchanged(inputs, paths, what);
        for (const auto& n : job.outputs) expectAbsentOrValid(paths[n], clean[n], what + ", " + n);
    }
}

// An input whose header declares far more data than the file holds (data
// size 0xFFFFFFFF, 100 frames present), in each input place in turn: the
// operation fails instead of inventing the missing frames, and no output
// holds more than the inputs really supply plus what an operation adds itself
// (silence, offsets: a few thousand frames here). The read error (0x15004)
// is the answer, as for any short read of declared data.
TEST_P(LumoFaults, DeclaredDataMissingFromTheFileIsNeverInvented) {
    const Job job = jobs()[GetParam()];
    for (const auto& hostile : job.inputs) {
        ts::TempDir dir;
        writeInputs(dir, 6000);
        Paths paths = plainPaths(dir);
        Bytes b = ts::readFile(paths[hostile]);
        const Layout d = parseWav(b);
        ASSERT_TRUE(d.found);
        b.resize(d.offset + 100 * 4);
        std::fill(b.begin() + static_cast<long>(d.offset) - 4, b.begin() + static_cast<long>(d.offset), 0xFF);
        ts::writeFile(paths[hostile], b);
        std::uintmax_t supplied = 0;
        for (const auto& n : job.inputs) supplied += std::filesystem::file_size(paths[n]);

        const ulong32 rc = job.run(paths);
        const std::string what = std::string(job.name) + ", " + hostile + " cut short";
        EXPECT_EQ(rc, LUMO_SHORT_READ) << what << std::hex << ": 0x" << rc;
        for (const auto& n : job.outputs) {
            if (ts::fileExists(paths[n])) {
                EXPECT_LE(std::filesystem::file_size(paths[n]), supplied + 64 * 1024) << what << ", " << n;
            }
        }
    }
}

inline std::string jobName(const ::testing::TestParamInfo<int>& info) { return jobs()[info.param].name; }

}  // namespace
