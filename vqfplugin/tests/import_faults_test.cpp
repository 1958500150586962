// Import under file-system failures: a VQF file made by the export is
// imported once cleanly while the file layer counts the WAV writer's calls
// (create, write, seek, close, and the open of the VQF size check), then once
// per call index with that call failing. After every run the VQF file is
// untouched; a failed import returns 0 and leaves no WAV file, an empty one
// or a WAV file finished as far as written (its header declares no more data
// than it holds, and those samples are the clean import's); an import that
// returns 1 wrote exactly the clean file.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <unistd.h>
#include <vector>

#include "platform/fault_injection.h"
#include "platform/files.h"
#include "testing/testing.h"
#include "vqfplugin/decoder.h"
#include "vqfplugin/encoder.h"

using namespace harmel;

namespace {

namespace ts = testing_support;
namespace fault = platform::fault;
using Bytes = std::vector<std::uint8_t>;

// The data chunk of a WAV file: offset and declared size (offset 0: none).
std::pair<std::size_t, std::uint32_t> dataChunk(const Bytes& b) {
    const ts::WavLayout l = ts::wavLayout(b);
    return l.ok ? std::pair<std::size_t, std::uint32_t>{l.dataOffset, l.dataSize}
                : std::pair<std::size_t, std::uint32_t>{0, 0};
}

const fault::Op kOps[] = {fault::Op::Read,   fault::Op::Write, fault::Op::Seek,
                          fault::Op::Create, fault::Op::Open,  fault::Op::Close};
const char* const kOpNames[] = {"read", "write", "seek", "create", "open", "close"};

TEST(HarmelImportFaults, FailureAtEveryFileCall) {
    ts::TempDir dir;
    const std::string wav = dir.file("in.wav"), vqf = dir.file("in.vqf"), out = dir.file("out.wav");
    ts::writeWav16(wav, 2, 44100, ts::musicLike(44100, 2, 44100, 5));
    {
        CVqfEncoder encoder;
        ASSERT_EQ(encoder.Export(wav, vqf, rateCodeFromHz(44100), 2, 160, "t", "a", nullptr, nullptr), 1);
    }
    const Bytes vqfBytes = ts::readFile(vqf);
    ASSERT_GT(vqfBytes.size(), 1000u);

    int counts[6] = {};
    Bytes clean;
    {
        fault::ScopedDisarm guard;
        for (fault::Op op : kOps) fault::arm(op, 1 << 30, 1);
        PcmBlockQueue queue;
        CVqfDecoder decoder(queue);
        ASSERT_EQ(decoder.ImportToWav(vqf, out, nullptr), 1);
        for (int k = 0; k < 6; ++k) counts[k] = fault::callsSinceArm(kOps[k]);
        clean = ts::readFile(out);
    }
    const auto cleanData = dataChunk(clean);
    ASSERT_NE(cleanData.first, 0u);
    ASSERT_EQ(cleanData.first + cleanData.second, clean.size());
    ASSERT_GT(counts[1], 2) << "the import wrote its data in too few pieces to test";

    for (int k = 0; k < 6; ++k) {
        for (int nth = 1; nth <= counts[k]; ++nth) {
            const std::string what = std::string(kOpNames[k]) + " #" + std::to_string(nth);
            unlink(out.c_str());
            int rc;
            {
                fault::ScopedDisarm guard;
                fault::arm(kOps[k], nth, platform::kErrorDiskFull);
                PcmBlockQueue queue;
                CVqfDecoder decoder(queue);
                rc = decoder.ImportToWav(vqf, out, nullptr);
            }
            EXPECT_TRUE(ts::readFile(vqf) == vqfBytes) << what << ": the VQF file changed";
            const Bytes got = ts::readFile(out);
            if (rc == 1) {
                EXPECT_TRUE(got == clean) << what << ": success reported with a different file";
                continue;
            }
            EXPECT_EQ(rc, 0) << what;
            if (got.empty()) continue;
            const auto d = dataChunk(got);
            EXPECT_NE(d.first, 0u) << what << ": not a WAV file (" << got.size() << " bytes)";
            if (d.first == 0) continue;
            // Finished as far as written: the header declares no more than the
            // file holds (a failing header rewrite leaves smaller sizes).
            EXPECT_LE(d.first + d.second, got.size()) << what << ": header declares more than the file holds";
            EXPECT_LE(ts::getLE32(got.data() + 4) + 8u, got.size()) << what << ": RIFF size";
            EXPECT_LE(got.size(), clean.size()) << what;
            if (got.size() > clean.size()) continue;
            EXPECT_EQ(0, std::memcmp(got.data() + d.first, clean.data() + cleanData.first, got.size() - d.first))
                << what << ": samples differ from the clean import";
        }
    }
}

}  // namespace
