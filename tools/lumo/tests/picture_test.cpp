// `lumo spectrogram` end to end, judged from the PNG's pixels: tones show as
// bright rows at their frequencies and levels (linear and logarithmic axes,
// one channel or the mix, 8- and 16-bit inputs, two files side by side with
// --compare), the waveform covers the
// stretch and the amplitude it holds, and refused inputs leave no picture.
#include <png.h>

#include <algorithm>
#include <cmath>
#include <filesystem>

#include <gtest/gtest.h>

#include "testing/testing.h"

namespace {
namespace ts = testing_support;

const std::string kLumo = std::string(BUILD_ROOT) + "/tools/lumo/lumo";

int runLumo(const std::string& args, std::string* output = nullptr) {
    return ts::runCommand("'" + kLumo + "' " + args + " 2>&1", output);
}

struct Png {
    bool ok = false;
    int width = 0, height = 0;
    std::vector<std::uint8_t> rgb;
    const std::uint8_t* at(int x, int y) const { return &rgb[(static_cast<size_t>(y) * width + x) * 3]; }
    double luma(int x, int y) const {
        const std::uint8_t* p = at(x, y);
        return 0.3 * p[0] + 0.59 * p[1] + 0.11 * p[2];
    }
};

Png readPng(const std::string& path) {
    Png png;
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&image, path.c_str())) return png;
    image.format = PNG_FORMAT_RGB;
    png.width = static_cast<int>(image.width);
    png.height = static_cast<int>(image.height);
    png.rgb.resize(PNG_IMAGE_SIZE(image));
    png.ok = png_image_finish_read(&image, nullptr, png.rgb.data(), 0, nullptr) != 0;
    return png;
}

// The plot areas, left to right: inside the frames, the only grey
// (128, 128, 128) pixels of the picture.
struct Plot {
    int x0 = 0, y0 = 0, x1 = -1, y1 = -1;  // inclusive
    int width() const { return x1 - x0 + 1; }
    int height() const { return y1 - y0 + 1; }
};

std::vector<Plot> findPlots(const Png& png) {
    auto grey = [&](int x, int y) {
        const std::uint8_t* c = png.at(x, y);
        return c[0] == 128 && c[1] == 128 && c[2] == 128;
    };
    // The frames' left and right sides cross the middle row.
    std::vector<int> sides;
    for (int x = 0; x < png.width; ++x)
        if (grey(x, png.height / 2)) sides.push_back(x);
    std::vector<Plot> plots;
    for (size_t i = 0; i + 1 < sides.size(); i += 2) {
        Plot p;
        p.x0 = sides[i] + 1;
        p.x1 = sides[i + 1] - 1;
        int top = png.height / 2, bottom = png.height / 2;
        while (top > 0 && grey(sides[i], top - 1)) --top;
        while (bottom + 1 < png.height && grey(sides[i], bottom + 1)) ++bottom;
        p.y0 = top + 1;
        p.y1 = bottom - 1;
        plots.push_back(p);
    }
    return plots;
}

std::vector<std::int16_t> Tones(std::uint32_t frames, double rate,
                                const std::vector<std::pair<double, double>>& tones) {
    std::vector<std::int16_t> mix(frames, 0);
    for (const auto& [freq, db] : tones) {
        const auto one = ts::sine(frames, 1, rate, freq, 32767 * std::pow(10.0, db / 20));
        for (size_t i = 0; i < mix.size(); ++i) mix[i] = static_cast<std::int16_t>(mix[i] + one[i]);
    }
    return mix;
}

class LumoPicture : public ::testing::Test {
protected:
    std::string q(const std::string& name) const { return "'" + dir.file(name) + "'"; }
    ts::TempDir dir;
};

TEST_F(LumoPicture, TonesAreBrightRowsAtTheirFrequenciesAndLevels) {
    // 1 kHz at -6 dB and 5 kHz at -20 dB; in the stereo file one on each side.
    const std::vector<std::pair<double, double>> both = {{1000, -6}, {5000, -20}};
    ts::writeWav16(dir.file("two.wav"), 1, 44100, Tones(44100, 44100, both));
    const auto left = Tones(44100, 44100, {both[0]}), right = Tones(44100, 44100, {both[1]});
    std::vector<std::int16_t> stereo;
    for (size_t i = 0; i < left.size(); ++i) stereo.insert(stereo.end(), {left[i], right[i]});
    ts::writeWav16(dir.file("lr.wav"), 2, 44100, stereo);
    // 8-bit at 8000 Hz: 1 kHz and 3 kHz, both at -6 dB.
    std::vector<int> eight;
    for (std::int16_t s : Tones(16000, 8000, {{1000, -12}, {3000, -12}})) eight.push_back(s / 256);
    ts::writeWav(dir.file("eight.wav"), 1, 8, 8000, eight);

    using ToneList = std::vector<std::pair<double, double>>;  // frequency and dB, rising frequency
    struct Case {
        std::string file, options;
        double rate;
        bool log;
        std::vector<ToneList> panels;  // what each panel shows, left to right
    };
    const std::vector<Case> cases = {
        {"two.wav", "--height 256 --range 60", 44100, false, {both}},
        {"two.wav", "--height 300 --range 60 --log", 44100, true, {both}},
        {"lr.wav", "--height 256 --range 60 --channel 2", 44100, false, {{both[1]}}},
        {"lr.wav", "--height 256 --range 60 --channel 1", 44100, false, {{both[0]}}},
        // The mix is the mean power of the channels: each tone 3 dB lower.
        {"lr.wav", "--height 256 --range 60", 44100, false, {{{1000, -9}, {5000, -23}}}},
        {"eight.wav", "--height 200 --range 60 --width 100", 8000, false, {{{1000, -12}, {3000, -12}}}},
        // Two files side by side on one scale.
        {"two.wav",
         "--height 256 --range 60 --width 200 --compare " + q("lr.wav") + " --channel 1",
         44100,
         false,
         {both, {both[0]}}},
    };
    const double range = 60;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file + " " + c.options);
        std::string out;
        ASSERT_EQ(runLumo("spectrogram " + q(c.file) + " " + q("s.png") + " " + c.options, &out), 0) << out;
        const Png png = readPng(dir.file("s.png"));
        ASSERT_TRUE(png.ok);
        const std::vector<Plot> plots = findPlots(png);
        ASSERT_EQ(plots.size(), c.panels.size());
        // The colour bar: the first column right of the last plot that is
        // neither background nor frame; its top is 0 dB, its bottom -range.
        const Plot& last = plots.back();
        int bar = last.x1 + 2;
        while (bar < png.width && png.luma(bar, last.y0 + last.height() / 2) > 254) ++bar;
        ASSERT_LT(bar, png.width);
        auto levelOf = [&](const std::uint8_t* colour) {
            int best = last.y0;
            int bestDistance = 1 << 30;
            for (int y = last.y0; y <= last.y1; ++y) {
                const std::uint8_t* b = png.at(bar, y);
                int d = 0;
                for (int k = 0; k < 3; ++k) d += std::abs(b[k] - colour[k]);
                if (d < bestDistance) bestDistance = d, best = y;
            }
            return -range * (best - last.y0 + 0.5) / last.height();
        };

        for (size_t p = 0; p < plots.size(); ++p) {
            const Plot& plot = plots[p];
            const ToneList& tones = c.panels[p];
            ASSERT_GT(plot.height(), 100);
            const double nyquist = c.rate / 2;
            auto rowOf = [&](double f) {  // the axis: 0 Hz (or 20 Hz) at the bottom, half the rate at the top
                const double fraction = c.log ? std::log(f / 20) / std::log(nyquist / 20) : f / nyquist;
                return plot.y1 - static_cast<int>(std::floor(fraction * plot.height()));
            };
            // Runs of bright rows in the middle column: one per tone, nothing else.
            const int x = (plot.x0 + plot.x1) / 2;
            std::vector<std::pair<int, int>> runs;  // first and last row, top down
            for (int y = plot.y0; y <= plot.y1; ++y) {
                if (png.luma(x, y) < 40) continue;  // more than about 30 dB below full scale
                if (!runs.empty() && runs.back().second == y - 1)
                    runs.back().second = y;
                else
                    runs.push_back({y, y});
            }
            ASSERT_EQ(runs.size(), tones.size()) << "panel " << p;
            for (size_t i = 0; i < runs.size(); ++i) {
                const auto& [freq, db] = tones[tones.size() - 1 - i];
                const auto [top, bottom] = runs[i];
                EXPECT_LE(top, rowOf(freq) + 1) << freq << " Hz";
                EXPECT_GE(bottom, rowOf(freq) - 1) << freq << " Hz";
                EXPECT_LE(bottom - top, 8) << freq << " Hz";
                int peak = top;
                for (int y = top; y <= bottom; ++y)
                    if (png.luma(x, y) > png.luma(x, peak)) peak = y;
                EXPECT_NEAR(levelOf(png.at(x, peak)), db, 2.5) << freq << " Hz";
            }
        }
    }
}

TEST_F(LumoPicture, WaveformCoversTheStretchAndAmplitudeItHolds) {
    // 3 s at 8000 Hz: silence, one second of 440 Hz at half of full scale, silence.
    std::vector<std::int16_t> s(24000, 0);
    const auto tone = ts::sine(8000, 1, 8000, 440, 16384);
    std::copy(tone.begin(), tone.end(), s.begin() + 8000);
    ts::writeWav16(dir.file("w.wav"), 1, 8000, s);

    struct Case {
        std::string options;
        double from, to;  // where the tone lies, as fractions of the width
    };
    const std::vector<Case> cases = {
        {"", 1.0 / 3, 2.0 / 3},
        {"--from 8000s --to 2", 0, 1},  // SoX positions: frame 8000 to 2 s
        {"--from 0.5 --to 1.5", 0.5, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.options);
        std::string out;
        ASSERT_EQ(runLumo("spectrogram --waveform " + q("w.wav") + " " + q("w.png") + " --width 300 --height 200 " +
                              c.options,
                          &out),
                  0)
            << out;
        const Png png = readPng(dir.file("w.png"));
        ASSERT_TRUE(png.ok);
        const std::vector<Plot> plots = findPlots(png);
        ASSERT_EQ(plots.size(), 1u);
        const Plot& plot = plots[0];
        ASSERT_EQ(plot.width(), 300);
        ASSERT_EQ(plot.height(), 200);
        // Waveform pixels (blue) further than two rows from the middle.
        int left = 1 << 30, right = -1, top = 1 << 30, bottom = -1;
        const int middle = (plot.y0 + plot.y1) / 2;
        for (int y = plot.y0; y <= plot.y1; ++y)
            for (int x = plot.x0; x <= plot.x1; ++x) {
                const std::uint8_t* p = png.at(x, y);
                if (p[2] < 150 || p[0] > 100 || std::abs(y - middle) <= 2) continue;
                left = std::min(left, x - plot.x0);
                right = std::max(right, x - plot.x0);
                top = std::min(top, y - plot.y0);
                bottom = std::max(bottom, y - plot.y0);
            }
        EXPECT_NEAR(left, c.from * 300, 1.5);
        EXPECT_NEAR(right + 1, c.to * 300, 1.5);
        EXPECT_NEAR(top, 50, 1.5);  // +0.5 of full scale
        EXPECT_NEAR(bottom, 150, 1.5);
    }
}

TEST_F(LumoPicture, RefusalsLeaveNoPicture) {
    ts::writeWav16(dir.file("a.wav"), 2, 8000, ts::sine(800, 2, 8000, 440, 8000));
    ts::writeWav16(dir.file("empty.wav"), 2, 8000, {});
    ts::writeWav16(dir.file("rate0.wav"), 1, 0, ts::sine(800, 1, 8000, 440, 8000));
    ts::writeWav16(dir.file("rate50.wav"), 1, 50, ts::sine(800, 1, 50, 10, 8000));
    ts::writeFile(dir.file("text.wav"), {'h', 'e', 'l', 'l', 'o'});
    ASSERT_EQ(ts::runCommand("sox -n -r 8000 -c 1 -b 24 " + q("s24.wav") + " synth 0.1 sine 440"), 0);
    struct Case {
        std::string args;
        int status;
        std::string message;
    };
    const std::vector<Case> cases = {
        {q("text.wav") + " " + q("o.png"), 1, "not a RIFF/WAVE file"},
        {q("s24.wav") + " " + q("o.png"), 1, "24-bit PCM: lumo handles 8- and 16-bit"},
        {q("missing.wav") + " " + q("o.png"), 1, "no such file or directory"},
        {q("empty.wav") + " " + q("o.png"), 1, "holds no audio frames"},
        {q("rate0.wav") + " " + q("o.png"), 1, "a sample rate of 0 Hz"},
        {q("rate50.wav") + " " + q("o.png") + " --log", 1, "50 Hz: a logarithmic axis from 20 Hz needs"},
        {q("a.wav") + " " + q("o.png") + " --channel 3", 1, "2 channels: there is no channel 3"},
        {q("a.wav") + " " + q("o.png") + " --channel left", 2, "--channel takes \"mix\""},
        {q("a.wav") + " " + q("o.png") + " --from 2", 1, "lies past the end"},
        {q("a.wav") + " " + q("o.png") + " --from 0.05 --to 0.05", 2, "the range is empty"},
        {q("a.wav") + " " + q("o.png") + " --waveform --log", 2, "excludes"},
        {q("a.wav") + " " + q("o.png") + " --range nan", 2, "not a finite number"},
        {q("a.wav") + " " + q("o.png") + " --width 10", 2, "--width"},
        {q("a.wav") + " " + q("a.wav"), 1, "the same file"},
        {q("a.wav") + " " + q("nofolder/o.png"), 1, "nofolder"},
        {q("a.wav") + " " + q("o.png") + " --compare " + q("s24.wav"), 1, "24-bit PCM"},
        {q("a.wav") + " " + q("o.png") + " --compare " + q("o.png"), 1, "o.png: no such file"},
    };
    const auto before = ts::readFile(dir.file("a.wav"));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args);
        std::string out;
        EXPECT_EQ(runLumo("spectrogram " + c.args, &out), c.status) << out;
        EXPECT_NE(out.find(c.message), std::string::npos) << out;
        EXPECT_FALSE(ts::fileExists(dir.file("o.png")));
    }
    // A failed write (here a file-size limit) is a failure, in words (libpng
    // alone says "Write Error"), and leaves no picture.
    std::string out;
    EXPECT_EQ(ts::runCommand("cd " + q("") + " && trap '' XFSZ && ulimit -f 8 && exec '" + kLumo + "' spectrogram " +
                                 q("a.wav") + " " + q("o.png") + " 2>&1",
                             &out),
              1);
    EXPECT_NE(out.find("writing the picture failed: no space left on device"), std::string::npos) << out;
    EXPECT_FALSE(ts::fileExists(dir.file("o.png")));
    EXPECT_EQ(ts::readFile(dir.file("a.wav")), before);
    for (const auto& e : std::filesystem::directory_iterator(dir.path()))
        EXPECT_NE(e.path().filename().string()[0], '.') << e.path();
}

}  // namespace
