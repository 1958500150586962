// `lumo` in scripts and pipelines: "-" for standard input and output, WAV
// files under an extensible header, `info` over several files and --json.
#include <filesystem>
#include <map>

#include <gtest/gtest.h>

#include "testing/testing.h"

namespace {
namespace ts = testing_support;
using Bytes = std::vector<std::uint8_t>;

// Absolute path to the built lumo executable under BUILD_ROOT, which comes from the build; every
// test here runs that program as a separate process.
const std::string kLumo = std::string(BUILD_ROOT) + "/tools/lumo/lumo";

// Fixture giving each test a fresh temporary folder with a "tmp" subfolder; shell points TMPDIR at
// that subfolder, so any temporary lumo leaves behind shows up in leftTemporaries.
class LumoStreams : public ::testing::Test {
protected:
    // Runs lumo in the test's folder with TMPDIR there too, so that its
    // temporaries can be looked for.
    int shell(const std::string& command, std::string* out = nullptr) const {
        // The command goes inside braces after the cd and export, so redirections and pipes the
        // tests add belong to the whole command, and every program in a pipeline sees the exported
        // TMPDIR.
        return ts::runCommand(
            "cd '" + dir.path() + "' && export TMPDIR='" + dir.path() + "/tmp' && { " + command + "; }", out);
    }
    // Only the program path is quoted; args is raw shell text, so callers add their own
    // redirections such as "< a.wav" or "2>&1".
    int runLumo(const std::string& args, std::string* out = nullptr) const {
        return shell("'" + kLumo + "' " + args, out);
    }
    // Lists every entry left in the tmp subfolder; an empty result means lumo removed whatever
    // temporaries it made there.
    std::vector<std::string> leftTemporaries() const {
        std::vector<std::string> names;
        for (const auto& e : std::filesystem::directory_iterator(dir.file("tmp"))) names.push_back(e.path().string());
        return names;
    }
    // Creates tmp before any test runs, because both the exported TMPDIR and the
    // directory_iterator in leftTemporaries need it to exist.
    void SetUp() override { std::filesystem::create_directory(dir.file("tmp")); }
    ts::TempDir dir;
};

// Each operation runs three ways on the same input: named files, "-" at both ends with redirected
// files, and a cat pipe into "-" with a named output. The three outputs must match byte for byte.
TEST_F(LumoStreams, DashStreamsAreByteIdenticalToFileRuns) {
    // a.wav is 8000 stereo frames at 8000 Hz, one second; b.wav is shorter and serves as the other
    // input of crossfade and mix.
    ts::writeWav16(dir.file("a.wav"), 2, 8000, ts::musicLike(8000, 2, 8000));
    ts::writeWav16(dir.file("b.wav"), 2, 8000, ts::musicLike(3000, 2, 8000, 3));
    // {IN} is the input read from standard input; the output is {OUT}.
    const std::vector<std::string> ops = {
        "gain {IN} {OUT} --db -3",
        "extract {IN} {OUT} --from 0.1 --to 0.6",
        "fade-out {IN} {OUT} --length 0.25",
        "insert-silence {IN} {OUT} --at 2000s --length 0.1",
        "dehiss {IN} {OUT}",
        "convert {IN} {OUT} -c 1",
        "crossfade {IN} b.wav {OUT} --length 0.1",
        "mix a.wav {IN} {OUT} --offset 0.2",
        "level {IN} -o {OUT}",
    };
    // Only the first {IN} and first {OUT} are replaced; every op string below has exactly one of
    // each, so find never returns npos here.
    const auto fill = [](std::string s, const std::string& in, const std::string& out) {
        s.replace(s.find("{IN}"), 4, in);
        s.replace(s.find("{OUT}"), 5, out);
        return s;
    };
    for (const std::string& op : ops) {
        SCOPED_TRACE(op);
        // For mix, "-" stands for the second input, so it is fed b.wav; the file run then also
        // becomes "mix a.wav b.wav", and both runs mix the same two files.
        const std::string in = op.rfind("mix", 0) == 0 ? "b.wav" : "a.wav";
        std::string out;
        // Reference run with real file names; 2>&1 folds error text into out so a failed assertion
        // prints it.
        ASSERT_EQ(runLumo(fill(op, in, "file.wav") + " -q 2>&1", &out), 0) << out;
        // Here standard input is redirected from a regular file, so it can seek, unlike the cat
        // pipe below.
        ASSERT_EQ(runLumo(fill(op, "-", "-") + " -q < " + in + " > piped.wav", &out), 0) << out;
        // The whole file is compared, header included, so any byte written differently for a
        // stream fails the test.
        EXPECT_EQ(ts::readFile(dir.file("piped.wav")), ts::readFile(dir.file("file.wav")));
        // Through a pipe too (standard input that cannot seek), and with an
        // output file.
        ASSERT_EQ(shell("cat " + in + " | '" + kLumo + "' " + fill(op, "-", "named.wav") + " -q", &out), 0) << out;
        EXPECT_EQ(ts::readFile(dir.file("named.wav")), ts::readFile(dir.file("file.wav")));
        // Checked after every op, so a temporary left by any of the three runs is caught at the op
        // that left it.
        EXPECT_TRUE(leftTemporaries().empty());
    }
    // Informational lines keep off standard output when it carries the WAV.
    std::string out;
    // Without -q, level prints informational lines. level is the last op, so file.wav now holds
    // its output, and any such line sent to standard output would make piped.wav differ from it.
    ASSERT_EQ(runLumo("level a.wav -o - > piped.wav", &out), 0) << out;
    EXPECT_EQ(ts::readFile(dir.file("piped.wav")), ts::readFile(dir.file("file.wav")));

    // A reader that stops early (SIGPIPE) leaves no temporary behind.
    ts::writeWav16(dir.file("long.wav"), 2, 44100, ts::musicLike(44100, 2, 44100));
    // long.wav is one second of stereo at 44100 Hz, far more than the 100 bytes head reads, so
    // head exits early and lumo's later writes meet a closed pipe. Without pipefail the status is
    // head's, so this assertion does not test lumo's exit status.
    ASSERT_EQ(shell("cat long.wav | '" + kLumo + "' gain - - --db -3 | head -c 100 > /dev/null", &out), 0) << out;
    // Even when lumo ends on the broken pipe, its temporaries in tmp must be gone.
    EXPECT_TRUE(leftTemporaries().empty());
}

// Each case must fail with its exit status and message; none may mention a path under tmp, write a
// non-empty o.wav, or leave a temporary behind.
TEST_F(LumoStreams, DashRefusals) {
    // 800 frames at 8000 Hz, so "--from 900s" (frame 900) lies past the end.
    ts::writeWav16(dir.file("a.wav"), 2, 8000, ts::sine(800, 2, 8000, 440, 8000));
    // Five bytes that are not a RIFF header; the /dev/null case gives the zero-byte input, and
    // both must get the same message.
    ts::writeFile(dir.file("text.wav"), Bytes{'h', 'e', 'l', 'l', 'o'});
    const struct {
        std::string args;
        int status;
        std::string message;
    } cases[] = {
        {"crossfade - - o.wav --length 10s < a.wav", 1, "only one input can be \"-\""},
        {"gain - o.wav --db -3 < text.wav", 1, "standard input: not a RIFF/WAVE file"},
        {"gain - o.wav --db -3 < /dev/null", 1, "standard input: not a RIFF/WAVE file"},
        {"extract - o.wav --from 900s < a.wav", 1, "lies past the end of standard input"},
        {"split a.wav - 2>&1 > o.wav", 2, "numbered files"},
        {"level - < a.wav", 2, "named with -o"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args);
        std::string out;
        EXPECT_EQ(runLumo(c.args, &out), c.status) << out;
        EXPECT_NE(out.find(c.message), std::string::npos) << out;
        // TMPDIR is dir/tmp, so any temporary path would contain "/tmp/"; messages must name
        // "standard input" instead.
        EXPECT_EQ(out.find("/tmp/"), std::string::npos) << out;  // temporaries are not named
        // An empty o.wav is allowed because in the split case the shell's "> o.wav" creates the
        // file before lumo runs; only content counts as written output.
        EXPECT_FALSE(ts::fileExists(dir.file("o.wav")) && !ts::readFile(dir.file("o.wav")).empty());
        EXPECT_TRUE(leftTemporaries().empty());
    }
}

// On a terminal (script(1) gives the command one): binary output and typed
// input are refused, and --help still prints without waiting for input.
TEST_F(LumoStreams, TerminalsAreRefusedAndHelpDoesNotWait) {
    // script(1) supplies the terminal; without it the test is skipped, not failed.
    if (!ts::haveProgram("script")) GTEST_SKIP() << "script(1) is not installed";
    ts::writeWav16(dir.file("a.wav"), 2, 8000, ts::sine(800, 2, 8000, 440, 8000));
    const struct {
        std::string args;
        std::string message;
    } cases[] = {
        {"gain a.wav - --db -3", "standard output (\"-\") is a terminal"},
        {"gain - o.wav --db -3", "standard input (\"-\") is a terminal"},
        {"gain - - --help", "Usage:"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args);
        std::string out;
        // script's own exit status is ignored, and only the captured text is checked. timeout 20
        // makes a lumo that waits for typed input fail the message check instead of hanging the
        // suite.
        shell("timeout 20 script -qec \"'" + kLumo + "' " + c.args + "\" /dev/null", &out);
        EXPECT_NE(out.find(c.message), std::string::npos) << out;
        // Here o.wav must not exist at all, since no shell redirection creates it.
        EXPECT_FALSE(ts::fileExists(dir.file("o.wav")));
        EXPECT_TRUE(leftTemporaries().empty());
    }
}

// SoX writes WAVE_FORMAT_EXTENSIBLE for more than two channels or more than
// 16 bits; the fixture writer gives mono and stereo files the same header.
TEST_F(LumoStreams, ExtensiblePcmGivesTheSameResultsAsThePlainHeader) {
    // At 8000 Hz, synth 0.2 gives 1600 frames of four channels.
    ASSERT_EQ(ts::runCommand("sox -n -r 8000 -c 4 -b 16 '" + dir.file("sox4.wav") + "' synth 0.2 sine 440 gain -6"), 0);
    // -t wavpcm rewrites the same samples under a plain PCM header; this is the reference for the
    // four-channel pair.
    ASSERT_EQ(ts::runCommand("sox '" + dir.file("sox4.wav") + "' -t wavpcm '" + dir.file("plain4.wav") + "'"), 0);
    // wavLayout reports sub-format 1. Byte 20 (after RIFF, size, WAVE, "fmt " and the chunk size)
    // is the low byte of the format tag, and it is not 1, so the file really uses the extensible
    // tag.
    ASSERT_EQ(ts::wavLayout(ts::readFile(dir.file("sox4.wav"))).formatTag, 1);  // PCM sub-format
    ASSERT_NE(ts::readFile(dir.file("sox4.wav"))[20], 1);                       // under tag 0xFFFE
    // 1600 mono values cycling through -100..99; for example, i = 3 gives 111 % 200 - 100 = 11.
    const auto samples8 = [] {
        std::vector<int> v;
        for (int i = 0; i < 1600; ++i) v.push_back((i * 37) % 200 - 100);
        return v;
    }();
    const auto samples16 = ts::musicLike(800, 2, 8000);
    ts::writeFile(dir.file("ext8.wav"), ts::makeWavExtensible(1, 8, 8000, samples8));
    ts::writeWav(dir.file("plain8.wav"), 1, 8, 8000, samples8);
    // makeWavExtensible takes ints, so the 16-bit samples are copied into a vector<int>.
    ts::writeFile(dir.file("ext16.wav"),
                  ts::makeWavExtensible(2, 16, 8000, std::vector<int>(samples16.begin(), samples16.end())));
    ts::writeWav16(dir.file("plain16.wav"), 2, 8000, samples16);

    // "4" maps to the SoX pair; "8" and "16" map to the ext and plain files written above.
    for (const std::string pair : {"4", "8", "16"}) {
        const std::string ext = pair == "4" ? "sox4.wav" : "ext" + pair + ".wav";
        const std::string plain = "plain" + pair + ".wav";
        for (const std::string op : {"gain {} {}.out --db -4.5", "fade-in {} {}.out --length 0.05",
                                     "extract {} {}.out --from 100s --to 700s"}) {
            SCOPED_TRACE(ext + ": " + op);
            // Fills the two {} slots with the input name and an output stem, so results land in
            // e.out or p.out.
            const auto run = [&](const std::string& in, const std::string& out) {
                std::string args = op, msg;
                args.replace(args.find("{}"), 2, in);
                args.replace(args.find("{}"), 2, out);
                EXPECT_EQ(runLumo(args + " -q 2>&1", &msg), 0) << msg;
                return ts::readFile(dir.file(out + ".out"));
            };
            const Bytes fromExt = run(ext, "e"), fromPlain = run(plain, "p");
            // Guards against both runs yielding empty results that would compare equal.
            ASSERT_FALSE(fromPlain.empty());
            EXPECT_EQ(fromExt, fromPlain);
        }
        std::string out;
        // The info line must mark the extensible header, as in "PCM 8-bit (extensible header)".
        ASSERT_EQ(runLumo("info " + ext, &out), 0) << out;
        EXPECT_NE(out.find("-bit (extensible header)"), std::string::npos) << out;
    }
    // What lumo cannot take is still named the same way.
    ASSERT_EQ(ts::runCommand("sox -n -r 8000 -c 2 -b 24 '" + dir.file("s24.wav") + "' synth 0.1 sine 440"), 0);
    std::string out;
    // 24-bit is refused with status 1, and the message names the file and its bit depth.
    EXPECT_EQ(runLumo("gain s24.wav o.wav --db -3 2>&1", &out), 1);
    EXPECT_NE(out.find("s24.wav: 24-bit PCM: lumo handles 8- and 16-bit PCM"), std::string::npos) << out;
}

// The JSON of `lumo info --json`, read back by Python's JSON reader: one line
// "index key value" per field.
std::map<std::string, std::string> parsedJson(const std::string& json) {
    // Python prints each field of each top-level array element as "index key value", with the
    // value re-dumped as JSON, so strings keep their quotes and escapes; for example: 0 file
    // "a.wav".
    ts::TempDir d;
    ts::writeFile(d.file("in.json"), Bytes(json.begin(), json.end()));
    std::string out;
    const int status = ts::runCommand(
        "python3 -c 'import json,sys\n"
        "for i, o in enumerate(json.load(open(sys.argv[1], encoding=\"utf-8\"))):\n"
        "    for k, v in o.items(): print(i, k, json.dumps(v))' '" +
            d.file("in.json") + "'",
        &out);
    // EXPECT, not ASSERT: on failure the fields parsed so far are still returned, and each lookup
    // then fails on its own.
    EXPECT_EQ(status, 0) << out;
    std::map<std::string, std::string> fields;
    for (std::size_t at = 0; at < out.size();) {
        const std::size_t nl = out.find('\n', at);
        const std::string line = out.substr(at, nl - at);
        // The key is everything before the second space ("0 file"), and the value is the rest; a
        // line with fewer than two spaces is dropped.
        const std::size_t sp1 = line.find(' '), sp2 = line.find(' ', sp1 + 1);
        if (sp2 != std::string::npos) fields[line.substr(0, sp2)] = line.substr(sp2 + 1);
        // A last line without a newline is read to the end of out, and then the loop stops.
        at = nl == std::string::npos ? out.size() : nl + 1;
    }
    return fields;
}

TEST_F(LumoStreams, InfoDescribesEveryFileAndWritesJson) {
    // 16000 stereo frames at 8000 Hz is 2 s, matching "0:02.000" below.
    ts::writeWav16(dir.file("a.wav"), 2, 8000, ts::sine(16000, 2, 8000, 440, 8000));
    ts::writeFile(dir.file("e.wav"), ts::makeWavExtensible(1, 8, 22050, std::vector<int>(300, 5)));
    Bytes cut = ts::readFile(dir.file("a.wav"));
    // Keeps the 44-byte header, which still claims 16000 frames, plus 400 data bytes: 400 / (2
    // channels × 2 bytes) = 100 frames held.
    cut.resize(44 + 400);
    ts::writeFile(dir.file("cut \"q\".wav"), cut);
    ts::writeFile(dir.file("text.wav"), Bytes{'h', 'i'});
    ts::writeFile(dir.file("caf\xe9.wav"), ts::readFile(dir.file("a.wav")));  // a name that is not UTF-8

    // A file that cannot be read is reported, the others still described,
    // and the exit status is 1 at the end.
    std::string out;
    // missing.wav sits in the middle, so e.wav after it must still be described.
    EXPECT_EQ(runLumo("info a.wav missing.wav e.wav 2>&1", &out), 1);
    EXPECT_NE(out.find("a.wav: PCM 16-bit, 2 channels, 8000 Hz, 16000 frames (0:02.000)"), std::string::npos) << out;
    EXPECT_NE(out.find("missing.wav: no such file or directory"), std::string::npos) << out;
    EXPECT_NE(out.find("e.wav: PCM 8-bit (extensible header), 1 channel, 22050 Hz, 300 frames"), std::string::npos)
        << out;

    // Standard input is fed e.wav and is reported as "standard input". text.wav is not a WAV file
    // and the status is 1, yet indices 0 to 4 follow command-line order.
    EXPECT_EQ(runLumo("info a.wav 'cut \"q\".wav' text.wav - 'caf\xe9.wav' --json < e.wav > info.json", &out), 1);
    const Bytes json = ts::readFile(dir.file("info.json"));
    out.assign(json.begin(), json.end());
    auto f = parsedJson(out);
    // Values are JSON text as Python dumps it: quoted strings, 2.0 as a float, lowercase booleans.
    // Only the listed keys are checked.
    const std::map<std::string, std::string> expected = {
        {"0 file", "\"a.wav\""},
        {"0 format", "\"16-bit PCM\""},
        {"0 encoding", "1"},
        {"0 channels", "2"},
        {"0 rate", "8000"},
        {"0 bits", "16"},
        {"0 frames", "16000"},
        {"0 seconds", "2.0"},
        {"0 truncated", "false"},
        {"0 processable", "true"},
        {"1 file", "\"cut \\\"q\\\".wav\""},
        {"1 truncated", "true"},
        {"1 frames", "16000"},
        {"1 framesHeld", "100"},
        {"1 processable", "false"},
        {"2 file", "\"text.wav\""},
        {"3 file", "\"standard input\""},
        {"3 extensible", "true"},
        {"3 bits", "8"},
        {"3 frames", "300"},
        {"4 file", "\"caf\\u00e9.wav\""},
    };
    // f[key] yields "" for an absent key, so a missing field fails as a mismatch.
    for (const auto& [key, value] : expected) EXPECT_EQ(f[key], value) << key << "\n" << out;
    EXPECT_NE(f["2 error"].find("not a RIFF/WAVE file"), std::string::npos) << out;

    // One file is an array of one: the shape does not depend on the count.
    ASSERT_EQ(runLumo("info a.wav --json", &out), 0);
    f = parsedJson(out);
    EXPECT_EQ(f["0 rate"], "8000");
}

}  // namespace
