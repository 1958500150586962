// The four commands as one family: exit statuses, --version, -q/--quiet
// anywhere on the line, and no progress on a pipe.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "testing/testing.h"

namespace {

using testing_support::TempDir;
using testing_support::runCommand;

std::string command(const std::string& name) { return std::string(BUILD_ROOT) + "/tools/" + name + "/" + name; }

struct Fixture {
    TempDir dir;
    Fixture() {
        testing_support::writeWav16(dir.file("in.wav"), 2, 44100, testing_support::musicLike(4 * 44100, 2, 44100));
        testing_support::writeWav16(dir.file("mono.wav"), 1, 22050, testing_support::musicLike(22050, 1, 22050));
        testing_support::writeWav16(dir.file("long.wav"), 1, 44100, std::vector<std::int16_t>(2645999));
    }
    // "@" in a command line stands for the fixture's folder.
    std::string expand(std::string line) const {
        for (size_t at; (at = line.find('@')) != std::string::npos;) line.replace(at, 1, dir.path() + "/");
        return line;
    }
};

struct Case {
    const char* command;
    const char* args;
    int status;
    const char* output;  // a text the combined output holds ("" for none)
};

// Usage errors are 2 whatever CLI11 calls them internally; --help and
// --version are 0; a run that fails is 1.
TEST(ConventionsTest, ExitStatuses) {
    Fixture f;
    const Case cases[] = {
        {"lumo", "", 2, "subcommand"},
        {"lumo", "--bogus", 2, ""},
        {"lumo", "gain @in.wav @o.wav", 2, "--db"},                     // required option missing
        {"lumo", "gain @in.wav @o.wav --db", 2, ""},                    // option without its value
        {"lumo", "gain @in.wav @o.wav --db x", 2, ""},                  // not a number
        {"lumo", "gain @in.wav @o.wav @p.wav --db 1", 2, ""},           // extra positional
        {"lumo", "gain @missing.wav @o.wav --db 1", 1, "missing.wav"},  // runs and fails
        {"lumo", "gain @in.wav @o.wav --db nan", 2, "finite"},          // CLI11 alone takes nan and inf
        {"lumo", "gain @in.wav @o.wav --db inf", 2, "finite"},
        {"lumo", "gain @in.wav @o.wav --db ''", 2, ""},
        {"lumo", "fade-out @in.wav @o.wav --depth nan", 2, "finite"},
        {"lumo", "extract @in.wav @o.wav --from -1", 2, ""},
        {"lumo", "extract @in.wav @o.wav --from 1.5s", 2, "is not a time"},  // no fraction of a frame
        {"lumo", "extract @in.wav @o.wav --from ''", 2, "is not a time"},
        {"lumo", "extract @in.wav @o.wav --from 5", 1, "220500 frames (0:05.000) lies past the end"},  // 5 seconds
        {"lumo", "extract @in.wav @o.wav --from 176400s", 1, "(0:04.000) lies past the end"},          // frames
        {"lumo", "info @in.wav", 0, "176400 frames (0:04.000)"},
        {"lumo", "info @long.wav", 0, "2645999 frames (1:00.000)"},                          // never 0:60.000
        {"lumo", "eq @in.wav @o.wav --gains 0,0,0,0,0,0,0,30,60,60,60", 2, "out of range"},  // never clamped
        {"lumo", "eq @in.wav @o.wav --gains 0,0,0,0,0,0,0,nan,0,0,0", 2, "not a gain"},
        {"lumo", "--help", 0, "gain"},
        {"lumo", "--version", 0, "lumo"},
        {"orbi", "", 2, ""},
        {"orbi", "play", 2, "file"},
        {"orbi", "play @in.wav --buffers 0", 2, "--buffers"},  // range check
        {"orbi", "play @missing.wav", 1, "missing.wav"},
        {"orbi", "--version", 0, "orbi 1."},
        {"orbi", "record @take --seconds nan", 2, "\"nan\" is not a time"},
        {"orbi", "play @in.wav --eq 0,0,30,0,0,0,0,0,-60,0,0", 2, "--eq"},  // dB, as lumo eq
        {"orbi", "record @take --split-seconds -1", 2, "--split-seconds"},
        {"harmel", "", 2, ""},
        {"harmel", "export @mono.wav", 2, "vqf"},
        {"harmel", "export @mono.wav @o.vqf --mode loud", 2, "--mode"},  // not one of the choices
        {"harmel", "export @mono.wav @o.vqf --rate abc", 2, "--rate"},
        {"harmel", "info @missing.vqf", 1, "missing.vqf"},
        {"harmel", "--version", 0, "harmel 1."},
        {"tarrow", "", 2, ""},
        {"tarrow", "write --image @d.cue @in.wav --speed 3", 2, "--speed"},
        {"tarrow", "read --image @d.cue @r.wav", 2, "--track"},
        {"tarrow", "info --sg @no-such-sg", 1, ""},
        {"tarrow", "--version", 0, "tarrow 1."},
    };
    for (const Case& c : cases) {
        const std::string line = command(c.command) + " " + f.expand(c.args);
        std::string out;
        EXPECT_EQ(runCommand(line + " </dev/null 2>&1", &out), c.status) << line << "\n" << out;
        EXPECT_NE(out.find(c.output), std::string::npos) << line << "\n" << out;
    }
}

// The command's own options are taken after the subcommand and its files,
// and -q leaves only what was asked for (and errors) on the output; without a
// terminal there is never a progress line, quiet or not.
TEST(ConventionsTest, QuietAnywhereAndNoProgressOnAPipe) {
    Fixture f;
    const std::string harmel = command("harmel");
    const std::string tarrow = command("tarrow");
    std::string out;

    ASSERT_EQ(runCommand(harmel + " export " + f.expand("@mono.wav @a.vqf") + " 2>&1", &out), 0) << out;
    EXPECT_NE(out.find("exported"), std::string::npos) << out;
    EXPECT_EQ(out.find('\r'), std::string::npos) << out;
    ASSERT_EQ(runCommand(harmel + " export " + f.expand("@mono.wav @b.vqf") + " -q 2>&1", &out), 0) << out;
    EXPECT_EQ(out, "");
    ASSERT_EQ(runCommand(harmel + " import " + f.expand("@a.vqf @a.wav") + " --quiet 2>&1", &out), 0) << out;
    EXPECT_EQ(out, "");
    ASSERT_EQ(runCommand(harmel + " -q import " + f.expand("@a.vqf @b.wav") + " 2>&1", &out), 0) << out;
    EXPECT_EQ(out, "");

    // Quiet still reports failures.
    EXPECT_EQ(runCommand(harmel + " import " + f.expand("@missing.vqf @c.wav") + " -q 2>&1", &out), 1);
    EXPECT_NE(out.find("missing.vqf"), std::string::npos) << out;

    // A burn into a pipe: the summary on stdout, no progress anywhere.
    ASSERT_EQ(runCommand(tarrow + " write --image " + f.expand("@d.cue @in.wav") + " 2>&1", &out), 0) << out;
    EXPECT_EQ(out.find('\r'), std::string::npos) << out;
    EXPECT_NE(out.find("track-at-once: 1 track(s)"), std::string::npos) << out;
    ASSERT_EQ(runCommand(tarrow + " read --image " + f.expand("@d.cue @r.wav") + " --track 1 -q 2>&1", &out), 0) << out;
    EXPECT_EQ(out, "");
    EXPECT_TRUE(testing_support::readWav(f.dir.file("r.wav")).ok);

    ASSERT_EQ(runCommand(command("lumo") + " gain " + f.expand("@in.wav @g.wav") + " --db -3 -q 2>&1", &out), 0) << out;
    EXPECT_EQ(out, "");
    ASSERT_EQ(runCommand(command("orbi") + " devices -q 2>&1", &out), 0) << out;
}

// Options not given keep the input's values: mono 22.05 kHz made stereo stays
// at 22.05 kHz and 16 bits.
TEST(ConventionsTest, UnspecifiedOptionsKeepTheInputs) {
    Fixture f;
    std::string out;
    ASSERT_EQ(runCommand(command("lumo") + " convert " + f.expand("@mono.wav @st.wav") + " -c 2 -q 2>&1", &out), 0)
        << out;
    const auto wav = testing_support::readWav(f.dir.file("st.wav"));
    ASSERT_TRUE(wav.ok);
    EXPECT_EQ(wav.channels, 2);
    EXPECT_EQ(wav.rate, 22050u);
}

}  // namespace
