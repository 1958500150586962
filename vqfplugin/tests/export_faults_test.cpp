// Export under file-system and allocation failures: a WAV file is exported
// once cleanly while the file layer counts the export's calls (the WAV
// input's open, reads and close; the VQF output's create, writes and close),
// then once per call index with that call failing. After every run the WAV
// file is untouched; an export that returns 1 wrote exactly the clean VQF
// file; one that returns 0 left no VQF file (nothing a player would take for
// a whole file). Every failing read, write, create or open fails the export.
// The same over the allocation indices of an export and of an import.
#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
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

const fault::Op kOps[] = {fault::Op::Read,   fault::Op::Write, fault::Op::Seek,
                          fault::Op::Create, fault::Op::Open,  fault::Op::Close};
const char* const kOpNames[] = {"read", "write", "seek", "create", "open", "close"};

int exportFile(const std::string& wav, const std::string& vqf) {
    CVqfEncoder encoder;
    return encoder.Export(wav, vqf, rateCodeFromHz(44100), 2, 160, "t", "a", nullptr, nullptr);
}

TEST(HarmelExportFaults, FailureAtEveryFileCall) {
    ts::TempDir dir;
    const std::string wav = dir.file("in.wav"), vqf = dir.file("out.vqf");
    ts::writeWav16(wav, 2, 44100, ts::musicLike(22050, 2, 44100, 9));
    const Bytes wavBytes = ts::readFile(wav);

    int counts[6] = {};
    Bytes clean;
    {
        fault::ScopedDisarm guard;
        for (fault::Op op : kOps) fault::arm(op, 1 << 30, 1);
        ASSERT_EQ(exportFile(wav, vqf), 1);
        for (int k = 0; k < 6; ++k) counts[k] = fault::callsSinceArm(kOps[k]);
        clean = ts::readFile(vqf);
    }
    ASSERT_GT(clean.size(), 5000u);
    ASSERT_GT(counts[0], 2) << "the input was read in too few pieces to test";
    ASSERT_GT(counts[1], 2) << "the output was written in too few pieces to test";
    ASSERT_EQ(counts[3], 1);
    // The WAV input, and one attempt for each of the 35 header_info item
    // files (18 primary, 17 secondary; none exists here).
    ASSERT_EQ(counts[4], 1 + 35);
    int failedOpens = 0;

    for (int k = 0; k < 6; ++k) {
        for (int nth = 1; nth <= counts[k]; ++nth) {
            const std::string what = std::string(kOpNames[k]) + " #" + std::to_string(nth);
            unlink(vqf.c_str());
            int rc;
            {
                fault::ScopedDisarm guard;
                fault::arm(kOps[k], nth, platform::kErrorDiskFull);
                rc = exportFile(wav, vqf);
            }
            EXPECT_TRUE(ts::readFile(wav) == wavBytes) << what << ": the WAV file changed";
            // An item file that does not open is skipped (the export goes
            // on); every other failing read, write, create or open fails it.
            if (kOps[k] == fault::Op::Open) {
                if (rc == 0) ++failedOpens;
            } else if (kOps[k] != fault::Op::Close && kOps[k] != fault::Op::Seek) {
                EXPECT_EQ(rc, 0) << what << ": the failure was absorbed";
            }
            if (rc == 1) {
                EXPECT_TRUE(ts::readFile(vqf) == clean) << what << ": success reported with a different file";
            } else {
                EXPECT_EQ(rc, 0) << what;
                EXPECT_FALSE(ts::fileExists(vqf)) << what << ": a failed export left its output";
            }
        }
    }
    EXPECT_EQ(failedOpens, 1) << "only the WAV input's open may fail the export";
}

// The codec buffers of an export and of an import failing in turn: the call
// fails cleanly (0, no output file), nothing leaks, and the same call works
// again afterwards.
TEST(HarmelAllocationFaults, EveryCodecBuffer) {
    ts::TempDir dir;
    const std::string wav = dir.file("in.wav"), vqf = dir.file("out.vqf"), back = dir.file("back.wav");
    ts::writeWav16(wav, 2, 44100, ts::musicLike(8000, 2, 44100, 4));

    struct Step {
        const char* name;
        std::function<int()> run;
        std::string output;
    };
    const Step steps[] = {
        {"export", [&] { return exportFile(wav, vqf); }, vqf},
        {"import",
         [&] {
             PcmBlockQueue queue;
             CVqfDecoder decoder(queue);
             return decoder.ImportToWav(vqf, back, nullptr);
         },
         back},
    };
    for (const Step& s : steps) {
        int allocs = 0;
        {
            fault::ScopedDisarm guard;
            fault::arm(fault::Op::Alloc, 1 << 30, 0);
            ASSERT_EQ(s.run(), 1) << s.name;
            allocs = fault::callsSinceArm(fault::Op::Alloc);
        }
        ASSERT_GE(allocs, 2) << s.name << ": a float and a sample buffer";
        const Bytes clean = ts::readFile(s.output);
        for (int nth = 1; nth <= allocs; ++nth) {
            unlink(s.output.c_str());
            int rc;
            {
                fault::ScopedDisarm guard;
                fault::arm(fault::Op::Alloc, nth, 0);
                rc = s.run();
            }
            EXPECT_EQ(rc, 0) << s.name << ", allocation #" << nth;
            EXPECT_FALSE(ts::fileExists(s.output)) << s.name << ", allocation #" << nth;
        }
        ASSERT_EQ(s.run(), 1) << s.name;
        EXPECT_TRUE(ts::readFile(s.output) == clean) << s.name;
    }
}

}  // namespace
