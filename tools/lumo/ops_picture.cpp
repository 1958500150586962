// Pictures of a WAV file, as PNG:
//
//   lumo spectrogram in.wav out.png [--width 800] [--height 400] [--range 120] [--log]
//                                    [--channel mix|N] [--from 0 --to end] [--compare other.wav]
//   lumo spectrogram in.wav out.png --waveform [--width ...] [--height ...] [--channel ...]
//
// The spectrogram: time on x (seconds), frequency on y (Hz, linear from 0 to
// half the sample rate, or logarithmic from 20 Hz with --log), the level in
// dB below full scale as colour with a legend. Each pixel column is the mean
// power of Hann-windowed transforms (about 0.1 s long) spread over the
// column's stretch of time, so a long file shows everything it holds; each
// pixel row shows the strongest bin inside its band of frequencies. A full
// scale sine reads 0 dB.
//
// The waveform: for each pixel column the lowest and highest sample of its
// stretch of time, on a scale from -1 to 1 (full scale).
//
// --width and --height give the plot area; axes and legend lie around it.
// --compare draws a second file in a second panel to the right, with the
// same options, so that before and after an effect can be seen side by side;
// each panel is captioned with its file's name.
#include <signal.h>

#include <algorithm>
#include <cmath>
#include <csignal>
#include <memory>
#include <vector>

#include "nsp/nsp.h"
#include "platform/output_file.h"
#include "tools/lumo/cli.h"
#include "tools/lumo/picture.h"
#include "wavefile/wavefile.h"

namespace lumocli {
namespace {

using picture::Canvas;

// Layout, in pixels.
constexpr int kMarginLeft = 48;    // ticks and labels of the y axis
constexpr int kMarginTop = 16;     // the units of the y axis and the legend
constexpr int kMarginBottom = 24;  // ticks and labels of the time axis
constexpr int kMarginRight = 16;
constexpr int kLegendGap = 16;  // between the plot and the colour bar
constexpr int kLegendBar = 14;
constexpr int kLegendRight = 40;  // ticks and labels of the colour bar
constexpr int kTick = 4;
constexpr int kPanelGap = 24;  // between one panel's plot and the next one's labels
constexpr double kLogLowestHz = 20.0;

struct PictureArgs {
    std::string input, output;
    bool waveform = false;
    int width = 800, height = 400;
    double range = 120.0;
    bool log = false;
    std::string channel = "mix";
    std::string compare;
    std::string from = "0", to = "end";
    Common common;
};

// Frames of the input as floats on the 16-bit scale (an 8-bit byte b as
// (b - 128) x 256), interleaved; silence before and after the file.
class Samples {
public:
    explicit Samples(const InputInfo& info) : info_(info) {
        if (!file_.Open(info.path.c_str(), 0)) throw Refused(info.path + ": cannot be opened for reading");
    }
    int channels() const { return info_.channels; }

    void read(std::int64_t start, int count, std::vector<float>& out) {
        const int ch = info_.channels;
        out.assign(static_cast<size_t>(count) * static_cast<size_t>(ch), 0.0f);
        const std::int64_t lo = std::max<std::int64_t>(start, 0);
        const std::int64_t hi = std::min<std::int64_t>(start + count, info_.frames);
        if (hi <= lo) return;
        const int n = static_cast<int>(hi - lo);
        const size_t values = static_cast<size_t>(n) * static_cast<size_t>(ch);
        float* dst = out.data() + static_cast<size_t>(lo - start) * static_cast<size_t>(ch);
        bool ok = file_.SeekFrame(0, lo, 0);
        if (ok && info_.bits == 16) {
            raw16_.resize(values);
            ok = file_.ReadFrames16(n, raw16_.data()) == n;
            for (size_t i = 0; ok && i < values; ++i) dst[i] = raw16_[i];
        } else if (ok) {
            raw8_.resize(values);
            ok = file_.ReadFrames8(n, raw8_.data()) == n;
            for (size_t i = 0; ok && i < values; ++i) dst[i] = (static_cast<float>(raw8_[i]) - 128.0f) * 256.0f;
        }
        if (!ok) throw Refused(info_.path + ": reading failed: it holds less than its header declares");
    }

private:
    InputInfo info_;
    WaveFile file_;
    std::vector<short16> raw16_;
    std::vector<unsigned char> raw8_;
};

// Frames [first, end) over `columns` pixel columns: column c covers
// [Begin(c), End(c)), at least one frame each.
struct Columns {
    std::int64_t first, end;
    int count;
    std::int64_t Begin(int c) const { return first + (end - first) * c / count; }
    std::int64_t End(int c) const { return std::max(first + (end - first) * (c + 1) / count, Begin(c) + 1); }
};

// The plot area and the picture around it.
struct Layout {
    int plotX, plotY, width, height;
    // The pixel row of level `fraction` (0: bottom, 1: top) of the plot.
    int rowOf(double fraction) const {
        const int fromBottom = std::clamp(static_cast<int>(std::floor(fraction * height)), 0, height - 1);
        return plotY + height - 1 - fromBottom;
    }
};

void drawFrame(Canvas& canvas, const Layout& l) {
    canvas.fill(l.plotX - 1, l.plotY - 1, l.plotX + l.width + 1, l.plotY, picture::kFrame);
    canvas.fill(l.plotX - 1, l.plotY + l.height, l.plotX + l.width + 1, l.plotY + l.height + 1, picture::kFrame);
    canvas.fill(l.plotX - 1, l.plotY, l.plotX, l.plotY + l.height, picture::kFrame);
    canvas.fill(l.plotX + l.width, l.plotY, l.plotX + l.width + 1, l.plotY + l.height, picture::kFrame);
}

// A tick left of the plot at row y, with its label right-aligned before it.
void leftTick(Canvas& canvas, const Layout& l, int y, const std::string& label) {
    canvas.fill(l.plotX - 1 - kTick, y, l.plotX - 1, y + 1, picture::kInk);
    canvas.text(l.plotX - 3 - kTick - picture::textWidth(label), y - 3, label, picture::kInk);
}

// The time axis below the plot: ticks in seconds of the file.
void timeAxis(Canvas& canvas, const Layout& l, double t0, double t1) {
    const double step = picture::tickStep(t1 - t0, l.width, 70);
    const int y = l.plotY + l.height + 1;
    for (double v = std::ceil(t0 / step - 1e-9) * step; v <= t1 + step * 1e-9; v += step) {
        const int x = l.plotX + std::min(l.width - 1, static_cast<int>(std::floor((v - t0) / (t1 - t0) * l.width)));
        canvas.fill(x, y, x + 1, y + kTick, picture::kInk);
        const std::string label = picture::tickLabel(v, step, false);
        const int w = picture::textWidth(label);
        canvas.text(std::clamp(x - w / 2, 0, canvas.width() - w), y + kTick + 2, label, picture::kInk);
    }
    canvas.text(l.plotX + l.width + 4, y + kTick + 2, "s", picture::kInk);
}

// ---- Spectrogram -------------------------------------------------------------

// The band of transform bins each pixel row shows.
struct RowBand {
    int lo = 0, hi = -1;  // bins lo ... hi (inclusive); empty when hi < lo
    double at = 0;        // else: the fractional bin to interpolate at
};

std::vector<RowBand> rowBands(int rows, int n, double rate, bool log) {
    const double nyquist = rate / 2;
    const double binHz = rate / n;
    auto freqAt = [&](double fraction) {
        return log ? kLogLowestHz * std::pow(nyquist / kLogLowestHz, fraction) : fraction * nyquist;
    };
    std::vector<RowBand> bands(static_cast<size_t>(rows));
    for (int r = 0; r < rows; ++r) {
        const double lo = freqAt(static_cast<double>(r) / rows);
        const double hi = freqAt(static_cast<double>(r + 1) / rows);
        RowBand& b = bands[static_cast<size_t>(r)];
        b.lo = static_cast<int>(std::ceil(lo / binHz - 1e-9));
        // The top row takes the bin at half the sample rate too.
        b.hi = r == rows - 1 ? n / 2 : static_cast<int>(std::ceil(hi / binHz - 1e-9)) - 1;
        b.at = (lo + hi) / 2 / binHz;
    }
    return bands;
}

// The level of each pixel (row 0 at the top), in dB below full scale.
std::vector<float> spectrogramLevels(Samples& in, const Columns& cols, int rows, int channel, double rate, bool log) {
    // Transforms of about a tenth of a second: 4096 points at 44.1 kHz.
    const int order = std::clamp(static_cast<int>(std::lround(std::log2(rate / 10))), 8, 14);
    const int n = 1 << order;
    const int hop = n / 2;
    std::vector<float> window(static_cast<size_t>(n));
    double windowSum = 0;
    for (int i = 0; i < n; ++i) {
        window[static_cast<size_t>(i)] = static_cast<float>(0.5 * (1 - std::cos(2 * M_PI * i / n)));
        windowSum += window[static_cast<size_t>(i)];
    }
    // A full-scale sine peaks at 32768 x (window sum) / 2 in its bin.
    const double fullScale = std::pow(32768.0 * windowSum / 2, 2);
    const std::vector<RowBand> bands = rowBands(rows, n, rate, log);

    const int channels = in.channels();
    const int firstCh = channel < 0 ? 0 : channel;
    const int lastCh = channel < 0 ? channels - 1 : channel;
    std::vector<float> frames, time(static_cast<size_t>(n));
    std::vector<SCplx> spectrum(static_cast<size_t>(n));
    std::vector<double> power(static_cast<size_t>(n / 2 + 1));
    std::vector<float> levels(static_cast<size_t>(cols.count) * static_cast<size_t>(rows));
    for (int c = 0; c < cols.count; ++c) {
        const std::int64_t begin = cols.Begin(c), span = cols.End(c) - begin;
        const std::int64_t k = std::max<std::int64_t>(1, (span + hop - 1) / hop);
        std::fill(power.begin(), power.end(), 0.0);
        for (std::int64_t j = 0; j < k; ++j) {
            const std::int64_t centre = begin + (2 * j + 1) * span / (2 * k);
            in.read(centre - n / 2, n, frames);
            for (int ch = firstCh; ch <= lastCh; ++ch) {
                for (int i = 0; i < n; ++i)
                    time[static_cast<size_t>(i)] =
                        frames[static_cast<size_t>(i) * static_cast<size_t>(channels) + static_cast<size_t>(ch)] *
                        window[static_cast<size_t>(i)];
                nspsRealFftNip(time.data(), spectrum.data(), order, NSP_Forw | NSP_NaturalOrder);
                for (int b = 0; b <= n / 2; ++b) {
                    const SCplx& s = spectrum[static_cast<size_t>(b)];
                    power[static_cast<size_t>(b)] +=
                        static_cast<double>(s.re) * s.re + static_cast<double>(s.im) * s.im;
                }
            }
        }
        const double scale = 1.0 / (static_cast<double>(k) * (lastCh - firstCh + 1) * fullScale);
        for (int r = 0; r < rows; ++r) {
            const RowBand& b = bands[static_cast<size_t>(r)];
            double p = 0;
            if (b.lo <= b.hi) {
                for (int i = b.lo; i <= b.hi; ++i) p = std::max(p, power[static_cast<size_t>(i)]);
            } else {
                const int i = std::clamp(static_cast<int>(std::floor(b.at)), 0, n / 2 - 1);
                const double f = std::clamp(b.at - i, 0.0, 1.0);
                p = power[static_cast<size_t>(i)] * (1 - f) + power[static_cast<size_t>(i + 1)] * f;
            }
            levels[static_cast<size_t>(rows - 1 - r) * static_cast<size_t>(cols.count) + static_cast<size_t>(c)] =
                static_cast<float>(10 * std::log10(p * scale + 1e-30));
        }
    }
    return levels;
}

void frequencyAxis(Canvas& canvas, const Layout& l, double rate, bool log) {
    const double nyquist = rate / 2;
    canvas.text(l.plotX - 3 - kTick - picture::textWidth("Hz"), l.plotY - 13, "Hz", picture::kInk);
    if (!log) {
        const double step = picture::tickStep(nyquist, l.height, 24);
        for (double v = 0; v <= nyquist + step * 1e-9; v += step)
            leftTick(canvas, l, l.rowOf(v / nyquist), picture::tickLabel(v, step, true));
        return;
    }
    int lastY = 1 << 30;
    for (double decade = 10; decade < nyquist; decade *= 10) {
        for (double m : {1.0, 2.0, 5.0}) {
            const double v = decade * m;
            if (v < kLogLowestHz || v > nyquist) continue;
            const int y = l.rowOf(std::log(v / kLogLowestHz) / std::log(nyquist / kLogLowestHz));
            if (lastY - y < picture::kGlyphHeight + 1) continue;  // too close to the one below
            leftTick(canvas, l, y, picture::tickLabel(v, v, true));
            lastY = y;
        }
    }
}

void drawLegend(Canvas& canvas, const Layout& l, double range) {
    const int x0 = l.plotX + l.width + 1 + kLegendGap;
    const int x1 = x0 + kLegendBar;
    for (int y = 0; y < l.height; ++y)
        canvas.fill(x0, l.plotY + y, x1, l.plotY + y + 1, picture::scaleColour(1.0 - (y + 0.5) / l.height));
    canvas.text(x0, l.plotY - 13, "dB", picture::kInk);
    const double step = picture::tickStep(range, l.height, 24);
    for (double v = 0; v >= -range - step * 1e-9; v -= step) {
        const int y = l.rowOf(1.0 + v / range);
        canvas.fill(x1, y, x1 + kTick, y + 1, picture::kInk);
        canvas.text(x1 + kTick + 2, y - 3, picture::tickLabel(v, step, false), picture::kInk);
    }
}

// ---- Waveform ----------------------------------------------------------------

void drawWaveform(Canvas& canvas, const Layout& l, Samples& in, const Columns& cols, int channel) {
    auto rowOf = [&](double amplitude) { return l.rowOf((amplitude + 1) / 2); };
    canvas.fill(l.plotX, rowOf(0), l.plotX + l.width, rowOf(0) + 1, picture::kZeroLine);
    const int channels = in.channels();
    constexpr int kPiece = 65536;
    std::vector<float> frames;
    for (int c = 0; c < cols.count; ++c) {
        float lo = 1e9f, hi = -1e9f;
        for (std::int64_t at = cols.Begin(c); at < cols.End(c); at += kPiece) {
            const int count = static_cast<int>(std::min<std::int64_t>(kPiece, cols.End(c) - at));
            in.read(at, count, frames);
            for (int i = 0; i < count; ++i)
                for (int ch = 0; ch < channels; ++ch) {
                    if (channel >= 0 && ch != channel) continue;
                    const float v =
                        frames[static_cast<size_t>(i) * static_cast<size_t>(channels) + static_cast<size_t>(ch)];
                    lo = std::min(lo, v);
                    hi = std::max(hi, v);
                }
        }
        const int x = l.plotX + c;
        canvas.fill(x, rowOf(hi / 32768.0), x + 1, rowOf(lo / 32768.0) + 1, picture::kWave);
    }
    const double step = picture::tickStep(2.0, l.height, 24);
    for (double v = -1; v <= 1 + 1e-9; v += step) leftTick(canvas, l, rowOf(v), picture::tickLabel(v, step, false));
}

// ---- The command -------------------------------------------------------------

// Ctrl-C ends the command at once and takes the output's temporary with it
// (SIGTERM and SIGHUP do the same through the command's own handler).
void onInterrupt(int sig) {
    platform::removePendingOutputs();
    std::signal(sig, SIG_DFL);
    std::raise(sig);
}

// -1 for the mix of every channel, else the channel's index.
int channelIndex(const std::string& text, const InputInfo& info) {
    if (text == "mix") return -1;
    size_t used = 0;
    int n = 0;
    try {
        n = std::stoi(text, &used);
    } catch (const std::exception&) {
        used = 0;
    }
    if (used == 0 || used != text.size() || n < 1)
        throw UsageError("--channel takes \"mix\" or a channel number from 1: \"" + text + "\"");
    if (n > info.channels)
        throw Refused(info.path + " has " + std::to_string(info.channels) +
                      (info.channels == 1 ? " channel" : " channels") + ": there is no channel " + text);
    return n - 1;
}

// One panel: a file and the stretch of it drawn.
struct Panel {
    InputInfo info;
    int channel = -1;
    std::uint32_t first = 0, end = 0;
};

Panel checkPanel(const std::string& path, const PictureArgs& a) {
    Positions pos(path);
    Panel p;
    p.info = pos.info();
    p.channel = channelIndex(a.channel, p.info);
    if (p.info.frames == 0) throw Refused(path + ": holds no audio frames to draw");
    if (!(p.info.rate >= 1)) throw Refused(path + ": its header gives a sample rate of 0 Hz: there is no time to draw");
    if (a.log && p.info.rate <= 4 * kLogLowestHz)
        throw Refused(path + ": " + std::to_string(static_cast<long>(p.info.rate)) +
                      " Hz: a logarithmic axis from 20 Hz needs a sample rate above 80 Hz");
    p.first = pos(a.from);
    requireInside(p.info, p.first, "--from");
    p.end = p.info.frames;
    if (a.to != "end") {
        p.end = pos(a.to);
        if (p.end <= p.first) throw UsageError("the range is empty (--to must come after --from)");
        requireEnd(p.info, p.end, "--to");
    }
    return p;
}

void drawPanel(Canvas& canvas, const Layout& l, const Panel& p, const PictureArgs& a) {
    Samples samples(p.info);
    const Columns cols{p.first, p.end, a.width};
    if (a.waveform) {
        drawWaveform(canvas, l, samples, cols, p.channel);
    } else {
        const std::vector<float> levels = spectrogramLevels(samples, cols, a.height, p.channel, p.info.rate, a.log);
        for (int y = 0; y < a.height; ++y)
            for (int x = 0; x < a.width; ++x) {
                const float db = levels[static_cast<size_t>(y) * static_cast<size_t>(a.width) + static_cast<size_t>(x)];
                canvas.set(l.plotX + x, l.plotY + y, picture::scaleColour(1.0 + db / a.range));
            }
        frequencyAxis(canvas, l, p.info.rate, a.log);
    }
    drawFrame(canvas, l);
    timeAxis(canvas, l, p.first / p.info.rate, p.end / p.info.rate);
    // The file's name above the plot, cut to the plot's width.
    std::string name = p.info.path.substr(p.info.path.find_last_of('/') + 1);
    name.resize(std::min<size_t>(name.size(), static_cast<size_t>(a.width / picture::kGlyphWidth)));
    canvas.text(l.plotX + (a.width - picture::textWidth(name)) / 2, l.plotY - 13, name, picture::kInk);
}

void runPicture(const PictureArgs& a) {
    std::vector<std::string> inputs = {a.input};
    if (!a.compare.empty()) inputs.push_back(a.compare);
    std::vector<Panel> panels;
    for (const std::string& in : inputs) panels.push_back(checkPanel(in, a));

    platform::OutputFile out;
    std::string why;
    if (!picture::pngAvailable(&why)) throw Refused(why);
    if (!out.open(a.output, inputs, &why)) throw Refused(why);
    struct sigaction action {};
    action.sa_handler = onInterrupt;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, nullptr);

    // Panels side by side, each with its own axes; one colour scale after them.
    const int panelStep = kMarginLeft + a.width + 1 + kPanelGap;
    const int right = a.waveform ? kMarginRight : 1 + kLegendGap + kLegendBar + kLegendRight;
    const int count = static_cast<int>(panels.size());
    Canvas canvas(count * panelStep - kPanelGap - 1 + right, kMarginTop + a.height + kMarginBottom,
                  picture::kBackground);
    Layout l{kMarginLeft, kMarginTop, a.width, a.height};
    for (int i = 0; i < count; ++i) {
        l.plotX = kMarginLeft + i * panelStep;
        drawPanel(canvas, l, panels[static_cast<size_t>(i)], a);
    }
    if (!a.waveform) drawLegend(canvas, l, a.range);

    if (!picture::writePng(canvas, out.path(), &why) || !out.commit(&why)) {
        std::fprintf(stderr, "lumo spectrogram: %s; no output written\n", why.c_str());
        setExitStatus(kExitFailed);
        return;
    }
    setExitStatus(kExitOk);
}

void addPictureFamily(CLI::App& app) {
    auto a = std::make_shared<PictureArgs>();
    auto* sub =
        app.add_subcommand("spectrogram", "Draw a spectrogram (or with --waveform the waveform) as a PNG picture");
    sub->add_option("input", a->input, "Input WAV file (8- or 16-bit PCM, any channels)")->required();
    sub->add_option("output", a->output, "Output PNG picture")->required();
    auto* waveform =
        sub->add_flag("--waveform", a->waveform, "Draw the waveform (lowest and highest sample per column)");
    sub->add_option("--width", a->width,
                    "Width of the plot area in pixels (default 800; axes and legend lie around it)")
        ->check(CLI::Range(64, 4096));
    sub->add_option("--height", a->height, "Height of the plot area in pixels (default 400)")
        ->check(CLI::Range(64, 2048));
    sub->add_option("--range", a->range, "Levels shown, in dB below full scale (default 120; lower ones are black)")
        ->check(CLI::Range(10.0, 200.0))
        ->excludes(waveform);
    sub->add_flag("--log", a->log, "Logarithmic frequency axis from 20 Hz (default linear from 0 Hz)")
        ->excludes(waveform);
    sub->add_option("--channel", a->channel, "\"mix\" (default: every channel) or a channel number from 1");
    sub->add_option("--compare", a->compare,
                    "A second WAV file drawn beside the first on the same scales (e.g. before and after an effect)");
    sub->add_option("--from", a->from, "First frame drawn (frames or time, default 0)");
    sub->add_option("--to", a->to, "End of the stretch drawn, exclusive (frames, time or \"end\"; default end)");
    addCommonOptions(*sub, a->common);
    sub->callback([a] { runPicture(*a); });
}

}  // namespace
LUMO_CLI_FAMILY(addPictureFamily, "spectrogram");
}  // namespace lumocli
