// The call frame as a host sees it: stage brackets and refusal codes, the
// callback registration rules, percent clamping, the phase texts, the
// mapping of worker failures to Win32 codes and the same-file refusal.
#include <cstdio>
#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/fault_injection.h"
#include "processing/tests/lumo_test_util.h"
#include "wavefile/wavefile.h"

namespace {
using namespace lumo_test;

class CallFrame : public LumoTest {
protected:
    void SetUp() override {
        LumoTest::SetUp();
        in = path("in.wav");
        out = path("out.wav");
        ts::writeWav(in, 2, 16, 44100, framePattern(100, 2));
    }
    ulong32 deleteTenToNineteen() { return lumoDelete(CPath(in), CPath(out), 10, 19); }
    std::string in, out;
};

// Refusing one report at each stage: the code and every report the host still
// gets. A delete of frames 10..19 of a 100-frame file reports
// 0 2 5 4 | 7 4 4 | 6 3 1 when nothing is refused.
TEST_F(CallFrame, StageProtocolTable) {
    struct Case {
        int stage, nth;
        ulong32 code;
        std::vector<int> stages;
        bool outputWritten;
    };
    const std::vector<Case> cases = {
        {-1, 1, 0, {0, 2, 5, 4, 7, 4, 4, 6, 3, 1}, true},
        {0, 1, 0x11000, {0}, false},
        {2, 1, 0x11001, {0, 2, 1}, false},
        {5, 1, 0x11002, {0, 2, 5, 3, 1}, false},
        {4, 1, 0x11003, {0, 2, 5, 4, 6, 3, 1}, false},
        {7, 1, 0x11004, {0, 2, 5, 4, 7, 6, 3, 1}, false},
        {4, 2, 0x10002, {0, 2, 5, 4, 7, 4, 6, 3, 1}, true},
        {6, 1, 0x11005, {0, 2, 5, 4, 7, 4, 4, 6, 3, 1}, true},
        {3, 1, 0x11006, {0, 2, 5, 4, 7, 4, 4, 6, 3, 1}, true},
        {1, 1, 0x11007, {0, 2, 5, 4, 7, 4, 4, 6, 3, 1}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("refused stage " + std::to_string(c.stage) + " #" + std::to_string(c.nth));
        ::unlink(out.c_str());
        recorder() = Recorder{};
        refuse(c.stage, c.nth);
        EXPECT_EQ(deleteTenToNineteen(), c.code);
        EXPECT_EQ(recorder().stages(), c.stages);
        EXPECT_EQ(ts::fileExists(out), c.outputWritten);
        // Brackets carry percent 0 and an empty text.
        for (const auto& r : recorder().reports) {
            if (r.stage != 4 && r.stage != 7) {
                EXPECT_EQ(r.percent, 0);
                EXPECT_EQ(r.text, "");
            }
        }
    }
}

TEST_F(CallFrame, ClosingRefusalNeverHidesAFailure) {
    refuse(1);
    EXPECT_EQ(lumoDelete(CPath(path("missing.wav")), CPath(out), 0, 5), 2u);
    refuse(6);
    EXPECT_EQ(lumoMute(CPath(in), CPath(out), 10, 14, 3), 0x10004u);
}

TEST_F(CallFrame, NoCallbackRunsEverything) {
    ASSERT_EQ(lumoDllRegisterProgressCallBack(nullptr), 0u);
    EXPECT_EQ(deleteTenToNineteen(), 0u);
    const auto w = ts::readWav(out);
    ASSERT_TRUE(w.ok);
    EXPECT_EQ(w.frames(), 90u);
    EXPECT_TRUE(recorder().reports.empty());
}

int PLATFORM_CALLBACK otherCallback(ushort16, ushort16, char*) { return 0; }

TEST_F(CallFrame, RegistrationRules) {
    // One is registered by the fixture: a second is refused and the first stays.
    EXPECT_EQ(lumoDllRegisterProgressCallBack(&otherCallback), 0x10000u);
    EXPECT_EQ(deleteTenToNineteen(), 0u);  // otherCallback would refuse everything
    EXPECT_FALSE(recorder().reports.empty());
    // Unregister, then null with none registered.
    EXPECT_EQ(lumoDllRegisterProgressCallBack(nullptr), 0u);
    EXPECT_EQ(lumoDllRegisterProgressCallBack(nullptr), 0x10001u);
    // Now the other one can be registered and is used.
    EXPECT_EQ(lumoDllRegisterProgressCallBack(&otherCallback), 0u);
    EXPECT_EQ(deleteTenToNineteen(), 0x11000u);
    EXPECT_EQ(lumoDllRegisterProgressCallBack(nullptr), 0u);
}

TEST_F(CallFrame, VersionAndClearedSystemError) {
    lastSystemError = 77;
    EXPECT_EQ(lumoDLLVersion(), 0x30000u);
    EXPECT_EQ(lastSystemError, 0u);
    lastSystemError = 77;
    lumoDllRegisterProgressCallBack(&otherCallback);  // refused, still clears
    EXPECT_EQ(lastSystemError, 0u);
}

// A delete whose remainder is smaller than the frames it copies works out
// percents above 100: the host sees 100.
TEST_F(CallFrame, PercentAbove100ReachesTheHostAs100) {
    ts::writeWav(in, 1, 16, 8000, framePattern(40000, 1));
    // Removes 35000..44999 (runs past the end: everything from 35000 on).
    EXPECT_EQ(lumoDelete(CPath(in), CPath(out), 35000, 44999), 0u);
    EXPECT_EQ(recorder().percents(), (std::vector<int>{0, 0, 54, 100}));
    EXPECT_EQ(ts::readWav(out).frames(), 35000u);
}

TEST_F(CallFrame, PhaseTextsAreCodePage932) {
    EXPECT_EQ(deleteTenToNineteen(), 0u);
    EXPECT_EQ(recorder().phases(), std::vector<std::string>{cp932("処理中")});
    recorder() = Recorder{};
    EXPECT_EQ(lumoExtract(CPath(in), CPath(out), 0, 9), 0u);
    EXPECT_EQ(recorder().phases(), (std::vector<std::string>{cp932("下調べ中"), cp932("処理中")}));
}

TEST_F(CallFrame, WorkerFailuresBecomeWin32Codes) {
    // Missing input: the file layer's code.
    EXPECT_EQ(lumoDelete(CPath(path("missing.wav")), CPath(out), 0, 5), 2u);
    EXPECT_FALSE(ts::fileExists(out));
    // A text file: no system error behind the failure, so the worker's code.
    ts::writeFile(path("notes.txt"), std::vector<std::uint8_t>{'h', 'e', 'l', 'l', 'o', '\n'});
    EXPECT_EQ(lumoDelete(CPath(path("notes.txt")), CPath(out), 0, 5), 0x15000u);
    EXPECT_FALSE(ts::fileExists(out));
    // An output in a folder that does not exist.
    EXPECT_EQ(lumoDelete(CPath(in), CPath(path("nowhere/out.wav")), 0, 5), 3u);
    // A range past the end: short read, no system error.
    EXPECT_EQ(lumoExtract(CPath(in), CPath(out), 50, 150), 0x15004u);
}

TEST_F(CallFrame, DiskFullIsReportedAsTheWin32Code) {
    platform::fault::ScopedDisarm disarm;
    // The output's data reaches the disk when the cache is flushed at close.
    platform::fault::arm(platform::fault::Op::Write, 1, 112);
    EXPECT_EQ(deleteTenToNineteen(), 112u);
}

// An output that names one of the inputs would be truncated by its creation:
// refused before anything is opened for writing.
TEST_F(CallFrame, OutputThatIsAnInputIsRefused) {
    const auto before = ts::readFile(in);
    std::filesystem::create_hard_link(in, path("hard.wav"));
    std::filesystem::create_directory(path("sub"));
    // A shortcut whose target is the input.
    ts::writeShortcut(path("Out.LNK"), in);
    std::vector<std::string> targets = {in, path("sub/../in.wav"), path("hard.wav"), path("Out.LNK")};
    if (ts::makeSymlink(in, path("soft.wav"))) targets.push_back(path("soft.wav"));
    for (const std::string& target : targets) {
        SCOPED_TRACE(target);
        recorder() = Recorder{};
        EXPECT_EQ(lumoDelete(CPath(in), CPath(target), 10, 19), 0x15001u);
        EXPECT_EQ(ts::readFile(in), before);
        // The brackets are still made; no phase, no progress.
        EXPECT_EQ(recorder().stages(), (std::vector<int>{0, 2, 5, 6, 3, 1}));
    }
    // A different file is fine.
    EXPECT_EQ(deleteTenToNineteen(), 0u);
}

}  // namespace
