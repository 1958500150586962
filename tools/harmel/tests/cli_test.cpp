// The harmel command run as a user runs it.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "testing/testing.h"
#include "vqfplugin/frame_coder.h"
#include "vqfplugin/header.h"

namespace {

using testing_support::TempDir;
using testing_support::runCommand;

const std::string kHarmelLoud = std::string(BUILD_ROOT) + "/tools/harmel/harmel";
const std::string kHarmel = kHarmelLoud + " -q";

// The file name a VQF header records, read by the plug-in's own header
// reader: "(none)" without a "FILE" chunk.
std::string recordedName(const std::string& path) {
    using namespace harmel;
    CBitFilePool pool;
    CFrameCoder coder(pool);
    CBitFile* f = pool.OpenBitFile(path, "rb");
    const auto container = f ? coder.ReadContainer(f) : nullptr;
    if (f) pool.CloseBitFile(f);
    const auto header = container ? CHeaderManager::Create(*container) : nullptr;
    if (!header) return "(no header)";
    return header->hasChunk("FILE") ? header->GetChunk("FILE").GetText() : "(none)";
}

TEST(HarmelCliTest, ExportInfoImportAndRefusals) {
    TempDir dir;
    testing_support::writeWav16(dir.file("in.wav"), 1, 22050, testing_support::musicLike(22050, 1, 22050));
    std::string out;
    ASSERT_EQ(runCommand(kHarmel + " export " + dir.file("in.wav") + " " + dir.file("a.vqf") +
                             " --rate 22050 --bitrate 24 --channels 1 --mode quality --title 'A title' --author Me",
                         &out),
              0)
        << out;
    // The header names the output as given, not the temporary it was written to.
    EXPECT_EQ(recordedName(dir.file("a.vqf")), dir.file("a.vqf"));
    // The encoder's threads change no byte (the command's option, and the
    // plug-in's environment variable in any host); a count it has not is refused.
    const std::vector<std::uint8_t> coded = testing_support::readFile(dir.file("a.vqf"));
    const std::string again =
        " export " + dir.file("in.wav") + " " + dir.file("a.vqf") + " --bitrate 24 --mode quality";
    for (const std::string& run :
         {kHarmel + again + " --threads 1", kHarmel + again + " --threads 2", "HARMEL_THREADS=1 " + kHarmel + again}) {
        ASSERT_EQ(runCommand(run + " --title 'A title' --author Me", &out), 0) << run << out;
        EXPECT_EQ(testing_support::readFile(dir.file("a.vqf")), coded) << run;
    }
    EXPECT_NE(runCommand(kHarmel + again + " --threads 3 2>&1", &out), 0);
    EXPECT_NE(out.find("--threads"), std::string::npos) << out;
    ASSERT_EQ(runCommand(kHarmel + " info " + dir.file("a.vqf"), &out), 0) << out;
    EXPECT_NE(out.find("rate     22050 Hz"), std::string::npos) << out;
    EXPECT_NE(out.find("channels 1"), std::string::npos) << out;
    EXPECT_NE(out.find("title    A title"), std::string::npos) << out;
    EXPECT_NE(out.find("author   Me"), std::string::npos) << out;

    ASSERT_EQ(runCommand(kHarmel + " import " + dir.file("a.vqf") + " " + dir.file("b.wav"), &out), 0) << out;
    auto wav = testing_support::readWav(dir.file("b.wav"));
    ASSERT_TRUE(wav.ok);
    EXPECT_EQ(wav.rate, 22050u);
    EXPECT_EQ(wav.frames(), 22u * 1024u);  // 21 full frames of 1024 and the remainder frame

    ASSERT_EQ(runCommand(kHarmel + " snr " + dir.file("in.wav") + " " + dir.file("b.wav"), &out), 0) << out;
    EXPECT_EQ(out.rfind("SNR ", 0), 0u) << out;

    ASSERT_EQ(runCommand(kHarmel + " play --raw " + dir.file("a.vqf") + " | wc -c", &out), 0) << out;
    EXPECT_EQ(std::stoul(out), 22u * 1024u * 2u / 8192u * 8192u);

    // Played through ALSA's file plugin, the device receives every sample
    // --raw writes; the simulated device, with no terminal and no one driving
    // its clock, plays to the end.
    ASSERT_EQ(runCommand(kHarmel + " play --raw " + dir.file("a.vqf") + " >" + dir.file("a.pcm"), &out), 0) << out;
    testing_support::writeFile(dir.file("none.raw"), {});
    testing_support::useAlsaFilePlugin(dir.path(), dir.file("played.raw"), dir.file("none.raw"));
    ASSERT_EQ(runCommand("ORBI_AUDIO=alsa " + kHarmel + " play " + dir.file("a.vqf") + " </dev/null 2>&1", &out), 0)
        << out;
    EXPECT_EQ(testing_support::readFile(dir.file("played.raw")), testing_support::readFile(dir.file("a.pcm")));
    EXPECT_EQ(
        runCommand("ORBI_AUDIO=sim timeout 60 " + kHarmel + " play " + dir.file("a.vqf") + " </dev/null 2>&1", &out), 0)
        << out;

    // Invalid combinations are refused with the list of valid ones.
    EXPECT_NE(runCommand(kHarmel + " export " + dir.file("in.wav") + " " + dir.file("c.vqf") +
                             " --rate 22050 --bitrate 128 --channels 1 2>&1",
                         &out),
              0);
    EXPECT_NE(out.find("--channels 1 --rate 44100 --bitrate 40 48 64 80 96"), std::string::npos) << out;
    EXPECT_FALSE(testing_support::fileExists(dir.file("c.vqf")));

    EXPECT_NE(runCommand(kHarmel + " info " + dir.file("in.wav") + " 2>&1", &out), 0);
    EXPECT_NE(out.find("not a readable VQF"), std::string::npos) << out;
    EXPECT_NE(runCommand(kHarmel + " --plugin /nonexistent/libharmel.so info x.vqf 2>&1", &out), 0);
}

}  // namespace

namespace {

using Bytes = std::vector<std::uint8_t>;
const Bytes kExisting = {'o', 'l', 'd'};

bool hiddenFiles(const std::string& dir) {
    for (const auto& e : std::filesystem::directory_iterator(dir))
        if (e.path().filename().string()[0] == '.') return true;
    return false;
}

// Export reads the WAV header: the input's own rate and channels by
// default, and a refusal naming the format for what the plug-in cannot
// encode. Inputs stay as they were; outputs are complete or absent.
TEST(HarmelCliTest, ExportTakesTheInputsFormatOrRefusesIt) {
    TempDir dir;
    const std::string d = "'" + dir.path() + "/";
    testing_support::writeWav16(dir.file("speech.wav"), 1, 22050, testing_support::musicLike(22050, 1, 22050));
    testing_support::writeWav(dir.file("u8.wav"), 1, 8, 22050, std::vector<int>(2000, 5));
    Bytes zero = testing_support::makeWav(1, 16, 22050, std::vector<int>(100, 1));
    zero[22] = 0;  // channels
    testing_support::writeFile(dir.file("zero.wav"), zero);
    Bytes cut = testing_support::readFile(dir.file("speech.wav"));
    cut.resize(cut.size() / 2);
    testing_support::writeFile(dir.file("cut.wav"), cut);
    ASSERT_EQ(runCommand("sox -n -r 44100 -c 2 -e floating-point -b 32 " + d + "float.wav' synth 0.2 sine 440"), 0);
    ASSERT_EQ(runCommand("sox -n -r 8000 -c 1 -e mu-law " + d + "ulaw.wav' synth 0.2 sine 440"), 0);
    ASSERT_EQ(runCommand("sox -n -r 44100 -c 6 -b 16 " + d + "six.wav' synth 0.2 sine 440"), 0);
    std::filesystem::create_directory(dir.file("folder"));
    std::filesystem::create_hard_link(dir.file("speech.wav"), dir.file("hard.vqf"));

    // Mono 22.05 kHz speech comes out as mono 22.05 kHz, not as stereo 44.1 kHz.
    std::string out;
    ASSERT_EQ(runCommand(kHarmelLoud + " export " + d + "speech.wav' " + d + "speech.vqf'", &out), 0) << out;
    EXPECT_NE(out.find("(22050 Hz, 32 kbit/s, 1 channel(s)"), std::string::npos) << out;
    ASSERT_EQ(runCommand(kHarmel + " info " + d + "speech.vqf'", &out), 0) << out;
    EXPECT_NE(out.find("rate     22050 Hz"), std::string::npos) << out;
    EXPECT_NE(out.find("channels 1"), std::string::npos) << out;
    EXPECT_NE(out.find("length   22050 samples"), std::string::npos) << out;

    const struct {
        std::string args;
        const char* message;
    } cases[] = {
        {"float.wav o.vqf", "float.wav: 32-bit float: harmel exports 16-bit PCM"},
        {"u8.wav o.vqf", "u8.wav: 8-bit PCM: harmel exports 16-bit PCM"},
        {"ulaw.wav o.vqf", "ulaw.wav: mu-law: harmel exports 16-bit PCM"},
        {"six.wav o.vqf", "six.wav: 6 channels: harmel exports mono or stereo"},
        {"zero.wav o.vqf", "zero.wav: the format declares 0 channels"},
        {"cut.wav o.vqf", "cut.wav: the file is truncated"},
        {"speech.wav o.vqf --rate 44100 --channels 2", "neither resamples nor mixes channels"},
        {"missing.wav o.vqf", "missing.wav: no such file or directory"},
        {"speech.wav hard.vqf", "the same file"},
        {"speech.wav folder", "folder: is a directory"},
        {"speech.wav nowhere/o.vqf", "does not exist"},
    };
    const Bytes input = testing_support::readFile(dir.file("speech.wav"));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args);
        testing_support::writeFile(dir.file("o.vqf"), kExisting);
        EXPECT_EQ(runCommand("cd '" + dir.path() + "' && " + kHarmel + " export " + c.args + " 2>&1", &out), 1) << out;
        EXPECT_NE(out.find(c.message), std::string::npos) << out;
        EXPECT_EQ(testing_support::readFile(dir.file("o.vqf")), kExisting);
        EXPECT_EQ(testing_support::readFile(dir.file("speech.wav")), input);
        EXPECT_FALSE(hiddenFiles(dir.path()));
    }
}

// A full disk (the process's file-size limit) and a VQF file cut short.
TEST(HarmelCliTest, FullDiskAndTruncatedFiles) {
    TempDir dir;
    const std::string d = "'" + dir.path() + "/";
    testing_support::writeWav16(dir.file("in.wav"), 2, 44100, testing_support::musicLike(44100 * 4, 2, 44100));
    std::string out;
    ASSERT_EQ(runCommand(kHarmel + " export " + d + "in.wav' " + d + "a.vqf'", &out), 0) << out;
    const std::string limited = "cd '" + dir.path() + "' && trap '' XFSZ && ulimit -f 16 && exec " + kHarmel;
    for (const std::string job : {"export in.wav o.vqf", "import a.vqf o.wav"}) {
        SCOPED_TRACE(job);
        testing_support::writeFile(dir.file("o.vqf"), kExisting);
        testing_support::writeFile(dir.file("o.wav"), kExisting);
        EXPECT_EQ(runCommand(limited + " " + job + " 2>&1", &out), 1) << out;
        EXPECT_NE(out.find("no space left on device; no output written"), std::string::npos) << out;
        EXPECT_EQ(testing_support::readFile(dir.file("o.vqf")), kExisting);
        EXPECT_EQ(testing_support::readFile(dir.file("o.wav")), kExisting);
        EXPECT_FALSE(hiddenFiles(dir.path()));
    }

    // Cut short: the VQF file has no total length to compare with, so what
    // it holds is imported and the length says how much that is (a line
    // that --quiet leaves out).
    Bytes vqf = testing_support::readFile(dir.file("a.vqf"));
    vqf.resize(vqf.size() / 2);
    testing_support::writeFile(dir.file("cut.vqf"), vqf);
    EXPECT_EQ(runCommand(kHarmelLoud + " import " + d + "cut.vqf' " + d + "cut.wav' 2>&1", &out), 0) << out;
    const auto wav = testing_support::readWav(dir.file("cut.wav"));
    ASSERT_TRUE(wav.ok);
    EXPECT_GT(wav.frames(), 44100u);
    EXPECT_LT(wav.frames(), 44100u * 3);
    EXPECT_NE(out.find(" s, " + std::to_string(wav.frames()) + " frames)"), std::string::npos) << out;
}

// A VQF file without its "FILE" chunk, as a VQF written for standard output
// is: the chunk left out of the header and the header's length less by it.
Bytes withoutNameChunk(Bytes vqf) {
    const auto number = [&vqf](std::size_t at) {
        return std::size_t{vqf[at]} << 24 | std::size_t{vqf[at + 1]} << 16 | std::size_t{vqf[at + 2]} << 8 |
               vqf[at + 3];
    };
    if (vqf.size() < 16) return vqf;
    std::size_t length = number(12);
    for (std::size_t at = 16; at + 8 <= std::min(vqf.size(), 16 + length); at += 8 + number(at + 4)) {
        if (std::equal(vqf.begin() + at, vqf.begin() + at + 4, "FILE")) {
            const std::size_t size = 8 + number(at + 4);
            vqf.erase(vqf.begin() + at, vqf.begin() + std::min(vqf.size(), at + size));
            length -= size;
            for (int b = 0; b < 4; ++b) vqf[12 + b] = static_cast<std::uint8_t>(length >> (24 - 8 * b));
            break;
        }
    }
    return vqf;
}

// "-" for standard input and output gives the bytes of file runs; a WAV
// under an extensible header exports as the plain one; --json on info.
TEST(HarmelCliTest, StreamsExtensibleInputsAndJson) {
    TempDir dir;
    const std::string cd = "cd '" + dir.path() + "' && ";
    const auto samples = testing_support::musicLike(22050, 2, 22050);
    testing_support::writeWav16(dir.file("in.wav"), 2, 22050, samples);
    testing_support::writeFile(
        dir.file("ext.wav"),
        testing_support::makeWavExtensible(2, 16, 22050, std::vector<int>(samples.begin(), samples.end())));
    std::string out;
    // The files written as o.vqf name it; one for standard output names none.
    ASSERT_EQ(runCommand(cd + kHarmel + " export in.wav o.vqf --title 'T' --author 'A' 2>&1", &out), 0) << out;
    ASSERT_EQ(recordedName(dir.file("o.vqf")), "o.vqf");
    std::filesystem::rename(dir.file("o.vqf"), dir.file("a.vqf"));
    const Bytes vqf = testing_support::readFile(dir.file("a.vqf"));
    const Bytes streamed = withoutNameChunk(vqf);
    ASSERT_NE(streamed, vqf);
    ASSERT_EQ(runCommand(cd + kHarmel + " import a.vqf a.wav 2>&1", &out), 0) << out;
    const Bytes wav = testing_support::readFile(dir.file("a.wav"));

    const struct {
        std::string command;  // run in the folder
        std::string output;   // compared with `expected`
        const Bytes& expected;
    } cases[] = {
        {"export ext.wav o.vqf --title T --author A", "o.vqf", vqf},
        {"export - o.vqf --title T --author A < in.wav", "o.vqf", vqf},
        {"export - - --title T --author A < ext.wav > o.vqf", "o.vqf", streamed},
        {"import - o.wav < a.vqf", "o.wav", wav},
        {"import a.vqf - | cat > o.wav", "o.wav", wav},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.command);
        std::filesystem::remove(dir.file(c.output));
        // Loud: informational lines must keep off a standard output that carries the file.
        ASSERT_EQ(
            runCommand(cd + "export TMPDIR='" + dir.path() + "' && { " + kHarmelLoud + " " + c.command + "; }", &out),
            0)
            << out;
        EXPECT_EQ(testing_support::readFile(dir.file(c.output)), c.expected);
        EXPECT_FALSE(hiddenFiles(dir.path()));
    }
    EXPECT_EQ(recordedName(dir.file("o.vqf")), "(none)");  // the last case's, from standard output

    // Other spellings are kept as typed; a device is written in place under its own name.
    for (const std::string& name : {std::string("./sub/../b.vqf"), dir.file("sub") + "/c.vqf"}) {
        SCOPED_TRACE(name);
        std::filesystem::create_directories(dir.file("sub"));
        ASSERT_EQ(runCommand(cd + kHarmel + " export in.wav '" + name + "' 2>&1", &out), 0) << out;
        EXPECT_EQ(recordedName(name[0] == '/' ? name : dir.file(name)), name);
    }
    ASSERT_EQ(runCommand(cd + kHarmel + " export in.wav /dev/null 2>&1", &out), 0) << out;
    EXPECT_FALSE(hiddenFiles(dir.path()));
    EXPECT_FALSE(hiddenFiles(dir.file("sub")));

    std::string fromFile;
    ASSERT_EQ(runCommand(cd + kHarmel + " snr in.wav a.wav", &fromFile), 0) << fromFile;
    ASSERT_EQ(runCommand(cd + kHarmel + " snr in.wav - < a.wav", &out), 0) << out;
    EXPECT_EQ(out, fromFile);
    EXPECT_EQ(runCommand(cd + kHarmel + " snr - - < a.wav 2>&1", &out), 1);
    EXPECT_NE(out.find("only one input can be \"-\""), std::string::npos) << out;
    EXPECT_EQ(runCommand(cd + kHarmel + " export - o.vqf < /dev/null 2>&1", &out), 1);
    EXPECT_NE(out.find("standard input: not a RIFF/WAVE file"), std::string::npos) << out;

    // The JSON read back by Python's JSON reader.
    ASSERT_EQ(runCommand(cd + kHarmel + " info - --json < a.vqf > info.json", &out), 0) << out;
    ASSERT_EQ(runCommand("python3 -c 'import json,sys\n"
                         "o = json.load(open(sys.argv[1]))\n"
                         "print(o[\"file\"], o[\"rate\"], o[\"channels\"], o[\"bits\"], o[\"frames\"], "
                         "o[\"seconds\"], o[\"title\"], o[\"author\"])' '" +
                             dir.file("info.json") + "'",
                         &out),
              0)
        << out;
    EXPECT_EQ(out, "standard input 22050 2 16 22050 1.0 T A\n");
}

}  // namespace
