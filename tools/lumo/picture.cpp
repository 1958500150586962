// Drawing for `lumo spectrogram` (see picture.h).
#include "tools/lumo/picture.h"

#include <png.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>

#include "platform/files.h"
#include "platform/shared_library.h"

namespace lumocli::picture {
namespace {

// libpng, opened by the first picture rather than by every run of the command,
// under the file name of the version whose header this is built with.
static_assert(PNG_LIBPNG_VER_MAJOR == 1 && PNG_LIBPNG_VER_MINOR == 6, "the library's file name below is 1.6's");
// Two macro levels make PNG_LIBPNG_VER_SONUM expand before # turns it into text; a single level
// would stringify the macro's name instead. With a sonum of 16, kPngLibrary reads
// "libpng16.so.16".
#define LUMO_PNG_TEXT(x) #x
#define LUMO_PNG_SONAME(sonum) "libpng16.so." LUMO_PNG_TEXT(sonum)
constexpr const char kPngLibrary[] = LUMO_PNG_SONAME(PNG_LIBPNG_VER_SONUM);

// An X-macro. Each libpng function is named once and is expanded both into a member of Png and
// into a resolve step in png(), so adding a function here covers both places.
#define LUMO_PNG_FUNCTIONS(X) X(png_image_write_to_stdio) X(png_image_free)

// Holds one entry per listed function, filled in by png(). error stays empty only when every
// function resolved.
struct Png {
    LUMO_PNG_FUNCTIONS(PLATFORM_LIBRARY_FUNCTION)
    std::string error;
};

const Png& png() {
    // A function-local static, so the library is opened and resolved once, on the first call.
    // Later calls reuse the same table and the same error.
    static const Png table = [] {
        Png p;
        // Static, so the library stays loaded for the life of the program and the resolved
        // pointers stay valid after this lambda returns.
        static platform::SharedLibrary lib(kPngLibrary);
#define LUMO_PNG_RESOLVE(name) &&lib.resolve(p.name, #name)
        // Expands to true && lib.resolve(...) && lib.resolve(...), which stops at the first name
        // that fails. The error then carries lib.error() from that failure.
        if (!(true LUMO_PNG_FUNCTIONS(LUMO_PNG_RESOLVE)))
            p.error = std::string("PNG pictures need ") + kPngLibrary + " (" + lib.error() + ")";
#undef LUMO_PNG_RESOLVE
        return p;
    }();
    return table;
}

// One glyph: seven rows of five pixels, bit 4 the leftmost.
struct Glyph {
    char c;
    std::uint8_t rows[7];
};

// Searched linearly by findGlyph. A character missing from this table is drawn with the '?' entry
// by Canvas::text.
constexpr Glyph kFont[] = {
    {'0', {0x0E, 0x11, 0x13, 0x15, 0x19, 0x11, 0x0E}},
    {'1', {0x04, 0x0C, 0x04, 0x04, 0x04, 0x04, 0x0E}},
    {'2', {0x0E, 0x11, 0x01, 0x02, 0x04, 0x08, 0x1F}},
    {'3', {0x1F, 0x02, 0x04, 0x02, 0x01, 0x11, 0x0E}},
    {'4', {0x02, 0x06, 0x0A, 0x12, 0x1F, 0x02, 0x02}},
    {'5', {0x1F, 0x10, 0x1E, 0x01, 0x01, 0x11, 0x0E}},
    {'6', {0x06, 0x08, 0x10, 0x1E, 0x11, 0x11, 0x0E}},
    {'7', {0x1F, 0x01, 0x02, 0x04, 0x08, 0x08, 0x08}},
    {'8', {0x0E, 0x11, 0x11, 0x0E, 0x11, 0x11, 0x0E}},
    {'9', {0x0E, 0x11, 0x11, 0x0F, 0x01, 0x02, 0x0C}},
    {'.', {0x00, 0x00, 0x00, 0x00, 0x00, 0x0C, 0x0C}},
    {'-', {0x00, 0x00, 0x00, 0x0E, 0x00, 0x00, 0x00}},
    {':', {0x00, 0x0C, 0x0C, 0x00, 0x0C, 0x0C, 0x00}},
    {'k', {0x10, 0x10, 0x12, 0x14, 0x18, 0x14, 0x12}},
    {'H', {0x11, 0x11, 0x11, 0x1F, 0x11, 0x11, 0x11}},
    {'z', {0x00, 0x00, 0x1F, 0x02, 0x04, 0x08, 0x1F}},
    {'d', {0x01, 0x01, 0x0D, 0x13, 0x11, 0x11, 0x0F}},
    {'B', {0x1E, 0x11, 0x11, 0x1E, 0x11, 0x11, 0x1E}},
    {'s', {0x00, 0x00, 0x0E, 0x10, 0x0E, 0x01, 0x1E}},
    // The rest of the letters and a few signs, for captions (file names).
    {'A', {0x0E, 0x11, 0x11, 0x1F, 0x11, 0x11, 0x11}},
    {'C', {0x0E, 0x11, 0x10, 0x10, 0x10, 0x11, 0x0E}},
    {'D', {0x1E, 0x11, 0x11, 0x11, 0x11, 0x11, 0x1E}},
    {'E', {0x1F, 0x10, 0x10, 0x1E, 0x10, 0x10, 0x1F}},
    {'F', {0x1F, 0x10, 0x10, 0x1E, 0x10, 0x10, 0x10}},
    {'G', {0x0E, 0x11, 0x10, 0x17, 0x11, 0x11, 0x0F}},
    {'I', {0x0E, 0x04, 0x04, 0x04, 0x04, 0x04, 0x0E}},
    {'J', {0x07, 0x02, 0x02, 0x02, 0x02, 0x12, 0x0C}},
    {'K', {0x11, 0x12, 0x14, 0x18, 0x14, 0x12, 0x11}},
    {'L', {0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0x1F}},
    {'M', {0x11, 0x1B, 0x15, 0x15, 0x11, 0x11, 0x11}},
    {'N', {0x11, 0x11, 0x19, 0x15, 0x13, 0x11, 0x11}},
    {'O', {0x0E, 0x11, 0x11, 0x11, 0x11, 0x11, 0x0E}},
    {'P', {0x1E, 0x11, 0x11, 0x1E, 0x10, 0x10, 0x10}},
    {'Q', {0x0E, 0x11, 0x11, 0x11, 0x15, 0x12, 0x0D}},
    {'R', {0x1E, 0x11, 0x11, 0x1E, 0x14, 0x12, 0x11}},
    {'S', {0x0F, 0x10, 0x10, 0x0E, 0x01, 0x01, 0x1E}},
    {'T', {0x1F, 0x04, 0x04, 0x04, 0x04, 0x04, 0x04}},
    {'U', {0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x0E}},
    {'V', {0x11, 0x11, 0x11, 0x11, 0x11, 0x0A, 0x04}},
    {'W', {0x11, 0x11, 0x11, 0x15, 0x15, 0x15, 0x0A}},
    {'X', {0x11, 0x11, 0x0A, 0x04, 0x0A, 0x11, 0x11}},
    {'Y', {0x11, 0x11, 0x11, 0x0A, 0x04, 0x04, 0x04}},
    {'Z', {0x1F, 0x01, 0x02, 0x04, 0x08, 0x10, 0x1F}},
    {'a', {0x00, 0x00, 0x0E, 0x01, 0x0F, 0x11, 0x0F}},
    {'b', {0x10, 0x10, 0x16, 0x19, 0x11, 0x11, 0x1E}},
    {'c', {0x00, 0x00, 0x0E, 0x10, 0x10, 0x11, 0x0E}},
    {'e', {0x00, 0x00, 0x0E, 0x11, 0x1F, 0x10, 0x0E}},
    {'f', {0x06, 0x09, 0x08, 0x1C, 0x08, 0x08, 0x08}},
    {'g', {0x00, 0x0F, 0x11, 0x11, 0x0F, 0x01, 0x0E}},
    {'h', {0x10, 0x10, 0x16, 0x19, 0x11, 0x11, 0x11}},
    {'i', {0x04, 0x00, 0x0C, 0x04, 0x04, 0x04, 0x0E}},
    {'j', {0x02, 0x00, 0x06, 0x02, 0x02, 0x12, 0x0C}},
    {'l', {0x0C, 0x04, 0x04, 0x04, 0x04, 0x04, 0x0E}},
    {'m', {0x00, 0x00, 0x1A, 0x15, 0x15, 0x11, 0x11}},
    {'n', {0x00, 0x00, 0x16, 0x19, 0x11, 0x11, 0x11}},
    {'o', {0x00, 0x00, 0x0E, 0x11, 0x11, 0x11, 0x0E}},
    {'p', {0x00, 0x00, 0x1E, 0x11, 0x1E, 0x10, 0x10}},
    {'q', {0x00, 0x00, 0x0D, 0x13, 0x0F, 0x01, 0x01}},
    {'r', {0x00, 0x00, 0x16, 0x19, 0x10, 0x10, 0x10}},
    {'t', {0x08, 0x08, 0x1C, 0x08, 0x08, 0x09, 0x06}},
    {'u', {0x00, 0x00, 0x11, 0x11, 0x11, 0x13, 0x0D}},
    {'v', {0x00, 0x00, 0x11, 0x11, 0x11, 0x0A, 0x04}},
    {'w', {0x00, 0x00, 0x11, 0x11, 0x15, 0x15, 0x0A}},
    {'x', {0x00, 0x00, 0x11, 0x0A, 0x04, 0x0A, 0x11}},
    {'y', {0x00, 0x00, 0x11, 0x11, 0x0F, 0x01, 0x0E}},
    {'_', {0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x1F}},
    {'(', {0x02, 0x04, 0x08, 0x08, 0x08, 0x04, 0x02}},
    {')', {0x08, 0x04, 0x02, 0x02, 0x02, 0x04, 0x08}},
    {'+', {0x00, 0x04, 0x04, 0x1F, 0x04, 0x04, 0x00}},
    {',', {0x00, 0x00, 0x00, 0x00, 0x0C, 0x04, 0x08}},
    {'=', {0x00, 0x00, 0x1F, 0x00, 0x1F, 0x00, 0x00}},
    {'?', {0x0E, 0x11, 0x01, 0x02, 0x04, 0x00, 0x04}},
};

// Returns the first entry whose character matches, or nullptr. Case matters, so 'k' and 'K' are
// separate entries.
const Glyph* findGlyph(char c) {
    for (const Glyph& g : kFont)
        if (g.c == c) return &g;
    return nullptr;
}

}  // namespace

Canvas::Canvas(int width, int height, Rgb background)
    : width_(width), height_(height), rgb_(static_cast<size_t>(width) * static_cast<size_t>(height) * 3) {
    // The vector starts zeroed; this fill is what gives the canvas its background colour.
    fill(0, 0, width, height, background);
}

void Canvas::set(int x, int y, Rgb c) {
    // Pixels out of range are ignored silently, which lets callers draw text or shapes that run
    // off the edge.
    if (x < 0 || y < 0 || x >= width_ || y >= height_) return;
    // The offset is (y x width + x) x 3: pixel (2, 1) on a 10-wide canvas starts at byte 36.
    std::uint8_t* p = &rgb_[(static_cast<size_t>(y) * static_cast<size_t>(width_) + static_cast<size_t>(x)) * 3];
    p[0] = c.r;
    p[1] = c.g;
    p[2] = c.b;
}

void Canvas::fill(int x0, int y0, int x1, int y1, Rgb c) {
    // The bounds are clamped to the canvas, and an empty or inverted rectangle (x1 <= x0) draws
    // nothing.
    for (int y = std::max(y0, 0); y < std::min(y1, height_); ++y)
        for (int x = std::max(x0, 0); x < std::min(x1, width_); ++x) set(x, y, c);
}

void Canvas::text(int x, int y, const std::string& text, Rgb c) {
    for (char ch : text) {
        // A space draws nothing but still advances. Any other character without a glyph falls back
        // to '?'.
        const Glyph* g = ch == ' ' ? nullptr : findGlyph(ch);
        if (g == nullptr && ch != ' ') g = findGlyph('?');
        if (g != nullptr)
            for (int row = 0; row < 7; ++row)
                for (int col = 0; col < 5; ++col)
                    if (g->rows[row] & (0x10 >> col)) set(x + col, y + row, c);
        // Advances 6 pixels for 5-pixel glyphs, leaving one blank column: "ab" drawn at x = 10
        // uses columns 10 to 14 and 16 to 20.
        x += kGlyphWidth;
    }
}

Rgb scaleColour(double t) {
    static const struct {
        double at;
        double r, g, b;
    } kStops[] = {{0.0, 0, 0, 0},     {0.2, 30, 0, 100},  {0.4, 120, 0, 140},
                  {0.6, 220, 40, 40}, {0.8, 255, 170, 0}, {1.0, 255, 255, 230}};
    // The comparison is false for NaN as well as for t <= 0, so both clamp to 0.
    if (!(t > 0.0)) t = 0.0;  // NaN as the floor too
    if (t > 1.0) t = 1.0;
    // i indexes the upper stop of the segment that holds t. The loop never passes the last stop,
    // so t = 1 lands in the final segment with f = 1.
    size_t i = 1;
    while (i + 1 < std::size(kStops) && t > kStops[i].at) ++i;
    const auto& a = kStops[i - 1];
    const auto& b = kStops[i];
    // Linear interpolation between neighbouring stops: t = 0.5 falls between the stops at 0.4 and
    // 0.6 with f = 0.5, giving (170, 20, 90).
    const double f = (t - a.at) / (b.at - a.at);
    auto mix = [f](double u, double v) { return static_cast<std::uint8_t>(std::lround(u + (v - u) * f)); };
    return {mix(a.r, b.r), mix(a.g, b.g), mix(a.b, b.b)};
}

double tickStep(double span, int pixels, int minPixels) {
    // A non-positive or NaN span, or no pixels, yields a step of 1 instead of a division by zero
    // or the log of zero.
    if (!(span > 0) || pixels <= 0) return 1.0;
    // least is the smallest step, in axis units, that keeps ticks minPixels apart. Example: 22050
    // Hz over 400 pixels with a 40-pixel minimum gives 2205 and a power of 1000; 1000 and 2000
    // fall short, so the loop settles on 5000.
    const double least = span * minPixels / pixels;
    double power = std::pow(10.0, std::floor(std::log10(least)));
    for (;;) {
        for (double m : {1.0, 2.0, 5.0})
            if (m * power >= least * (1 - 1e-9)) return m * power;
        // No candidate in this decade is large enough, so the search moves up one power of ten.
        power *= 10;
    }
}

std::string tickLabel(double value, double step, bool kilo) {
    const char* suffix = "";
    if (kilo && std::fabs(value) >= 1000) {
        value /= 1000;
        step /= 1000;
        suffix = "k";
    }
    // decimals grows until step x 10^decimals is whole, up to at most 6: a step of 0.25 needs 2
    // decimals, and a step of 5 needs none.
    int decimals = 0;
    for (double scaled = step; decimals < 6 && std::fabs(scaled - std::round(scaled)) > 1e-6 * scaled; scaled *= 10)
        ++decimals;
    char buf[48];
    std::snprintf(buf, sizeof buf, "%.*f", decimals, value);
    std::string s = buf;
    // Trailing zeros go ("2.5k", not "2.50k", for a step of 250).
    if (decimals > 0) {
        while (s.back() == '0') s.pop_back();
        // Trimming runs only when decimals were printed, so whole labels such as "10" keep their
        // zero. A bare "." left over from, say, "3.00" is removed as well.
        if (s.back() == '.') s.pop_back();
    }
    // A small negative value printed with no decimals comes out as "-0", which is shown as "0".
    if (s == "-0") s = "0";
    return s + suffix;
}

// why is written only on failure, and in that case it must point to a valid string.
bool pngAvailable(std::string* why) {
    // png() opens the library on this first use and caches the outcome, so later calls give the
    // same answer.
    if (png().error.empty()) return true;
    *why = png().error;
    return false;
}

bool writePng(const Canvas& canvas, const std::string& path, std::string* why) {
    if (!pngAvailable(why)) return false;
    // Our own stdio stream: libpng's own file writer removes the file when a
    // write fails, which for an output written in place (a device) would
    // remove the device node.
    auto fail = [why](int err, const char* fallback) {
        // libpng says "Write Error"; the system's reason says more.
        *why =
            "writing the picture failed: " +
            (err != 0 ? platform::fileErrorText(nullptr, platform::win32ErrorFromErrno(err)) : std::string(fallback));
        return false;
    };
    // Cleared so that a failure which leaves errno unset is reported with the fallback text
    // instead of a stale error.
    errno = 0;
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (f == nullptr) return fail(errno, "cannot open the file");
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    image.width = static_cast<png_uint_32>(canvas.width());
    image.height = static_cast<png_uint_32>(canvas.height());
    image.format = PNG_FORMAT_RGB;
    // A row stride of 0 lets libpng compute the stride from the width and the RGB format, which
    // matches the canvas's packed row-major buffer.
    const bool written = png().png_image_write_to_stdio(&image, f, 0, canvas.rgb().data(), 0, nullptr) != 0;
    // Captured at once, because the calls below can overwrite errno.
    int err = errno;
    // Copied before png_image_free releases the image, for use as the fallback reason if the write
    // failed.
    const std::string message = image.message;
    png().png_image_free(&image);
    // Data can still sit in the stdio buffer after a successful write, so fflush and ferror decide
    // whether it reached the file. Both are skipped after a failed write.
    const bool flushed = written && std::fflush(f) == 0 && std::ferror(f) == 0;
    // err is replaced only by the first step that fails, so the earliest cause is the one
    // reported.
    if (written && !flushed) err = errno;
    // fclose runs on every path, so the stream is closed even when writing failed.
    const bool closed = std::fclose(f) == 0;
    if (flushed && !closed) err = errno;
    // libpng's message is used only when errno gave no system reason.
    if (!written) return fail(err, message.c_str());
    if (!flushed || !closed) return fail(err, "the file could not be stored");
    return true;
}

}  // namespace lumocli::picture
