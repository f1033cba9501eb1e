#pragma once

#include "theme/hct.h"

namespace ferlox::color {

// All tones of one hue and chroma: tone 0 is black, 100 white, and between them the colour
// keeps its hue and as much of its chroma as sRGB holds at that tone.
struct TonalPalette {
    double hue = 0;
    double chroma = 0;

    Argb tone(double tone) const { return solveHct(hue, chroma, tone); }
};

} // namespace ferlox::color
