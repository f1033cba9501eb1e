#pragma once

#include "theme/color_space.h"

// HCT: the hue and chroma of CAM16 with CIE L* as tone. Tone alone decides the contrast of
// two colours, so a scheme picks tones for its roles and keeps hue and chroma of its palettes.
namespace ferlox::color {

struct Hct {
    double hue = 0;
    double chroma = 0;
    double tone = 0;

    static Hct fromArgb(Argb argb);
};

// The sRGB colour of the given hue and tone with the given chroma, or, where no sRGB colour
// of that hue and tone is that colourful, with the largest chroma sRGB holds there.
Argb solveHct(double hue, double chroma, double tone);

} // namespace ferlox::color
