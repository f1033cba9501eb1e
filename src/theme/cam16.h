#pragma once

#include "theme/color_space.h"

// The CAM16 colour appearance model: lightness J, chroma C and hue h of a colour seen under
// given viewing conditions. The schemes use the standard conditions of an sRGB display.
namespace ferlox::color {

struct ViewingConditions {
    double n = 0;       // background luminance relative to white
    double aw = 0;      // achromatic response of white
    double nbb = 0;     // background induction factor
    double ncb = 0;     // chromatic induction factor
    double c = 0;       // exponential non-linearity of the surround
    double nc = 0;      // chromatic induction of the surround
    double fl = 0;      // luminance-level adaptation factor
    double z = 0;       // base exponential non-linearity
    Vec3 rgbD{};        // degree of adaptation per cone response

    // White point, adapting luminance (cd/m²), background L* and surround (0 dark, 1 dim,
    // 2 average); the illuminant is not discounted.
    static ViewingConditions make(const Vec3 &whitePoint, double adaptingLuminance, double backgroundLstar,
                                  double surround);
    // An sRGB display: D65 white, 200/π · Y(L* 50) / 100 cd/m², a mid-grey background, average surround.
    static const ViewingConditions &standard();
};

struct Cam16 {
    double hue = 0;     // degrees, [0, 360)
    double chroma = 0;
    double j = 0;       // lightness

    static Cam16 fromXyz(const Vec3 &xyz, const ViewingConditions &conditions = ViewingConditions::standard());
    static Cam16 fromArgb(Argb argb);

    // XYZ of the colour with lightness J, chroma C and hue h (degrees).
    static Vec3 xyzFromJch(double j, double chroma, double hue,
                           const ViewingConditions &conditions = ViewingConditions::standard());
};

} // namespace ferlox::color
