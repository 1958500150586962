// Drawing for `lumo spectrogram`: an RGB canvas with filled rectangles and
// labels in a built-in 5x7 bitmap font, the dB colour scale, tick steps for
// the axes, and the PNG writer (libpng).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace lumocli::picture {

struct Rgb {
    std::uint8_t r = 0, g = 0, b = 0;
};

// Colours of the picture. The frame around a plot is the only grey of the
// picture (r = g = b, not black or white), so a reader can find the plot.
inline constexpr Rgb kBackground{255, 255, 255};
inline constexpr Rgb kInk{0, 0, 0};
inline constexpr Rgb kFrame{128, 128, 128};
inline constexpr Rgb kWave{30, 80, 200};
inline constexpr Rgb kZeroLine{170, 200, 230};

// Glyph cell of the font: 5x7 glyphs with one column and two rows of space.
inline constexpr int kGlyphWidth = 6;
inline constexpr int kGlyphHeight = 9;

class Canvas {
public:
    Canvas(int width, int height, Rgb background);
    int width() const { return width_; }
    int height() const { return height_; }
    // Pixels outside the canvas are left alone.
    void set(int x, int y, Rgb c);
    // Fills x0 ... x1 - 1, y0 ... y1 - 1.
    void fill(int x0, int y0, int x1, int y1, Rgb c);
    // Draws text with its top-left corner at (x, y). The font holds the
    // digits, the letters, the space and ". - : _ ( ) + , = ?"; any other
    // byte is drawn as "?".
    void text(int x, int y, const std::string& text, Rgb c);
    const std::vector<std::uint8_t>& rgb() const { return rgb_; }

private:
    int width_, height_;
    std::vector<std::uint8_t> rgb_;
};

inline int textWidth(const std::string& text) { return static_cast<int>(text.size()) * kGlyphWidth - 1; }

// The colour of a level t in 0 ... 1 (0: the floor of the range, 1: full
// scale): black through blue, purple, red and orange to pale yellow, each
// step brighter than the one below.
Rgb scaleColour(double t);

// A tick step of 1, 2 or 5 times a power of ten, the smallest that puts
// ticks at least minPixels apart on an axis of `pixels` pixels spanning
// `span` units.
double tickStep(double span, int pixels, int minPixels);
// A tick value as its label: as few decimals as the step needs ("0.25",
// "3"); with kilo, thousands are written with k ("5k", "2.5k").
std::string tickLabel(double value, double step, bool kilo);

// Writes the canvas as an 8-bit RGB PNG. False with the reason in *why.
bool writePng(const Canvas& canvas, const std::string& path, std::string* why);

// Whether PNG files can be written (libpng is opened on first need); false
// with the reason in `why` when it cannot be opened.
bool pngAvailable(std::string* why);

}  // namespace lumocli::picture
