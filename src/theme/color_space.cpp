/*
 * Converts colours between packed ARGB, linear RGB, XYZ and L* with stateless functions that build
 * on one another. An ARGB colour is split into channels, each is linearized, and a matrix turns
 * the three into XYZ; the way back uses the inverse matrix and rounds to whole channels. L*
 * depends on Y alone, so a tone maps straight to a grey.
 */
#include "theme/color_space.h"

#include <algorithm>
#include <cmath>

namespace ferlox::color {

namespace {

// Linear sRGB (D65) to XYZ and its inverse.
constexpr std::array<Vec3, 3> kXyzFromLinearRgb{{
    {0.41233895, 0.35762064, 0.18051042},
    {0.2126, 0.7152, 0.0722},
    {0.01932141, 0.11916382, 0.95034478},
}};
constexpr std::array<Vec3, 3> kLinearRgbFromXyz{{
    {3.2413774792388685, -1.5376652402851851, -0.49885366846268053},
    {-0.9691452513005321, 1.8758853451067872, 0.04156585616912061},
    {0.05562093689691305, -0.20395524564742123, 1.0571799111220335},
}};

// CIE L*a*b* constants: ε = 216/24389 and κ = 24389/27.
constexpr double kEpsilon = 216.0 / 24389.0;
constexpr double kKappa = 24389.0 / 27.0;

// Both branches meet at t = kEpsilon, so L* has no jump there: the cube root gives 6/29 and the
// line gives (8 + 16) / 116, the same value.
double labF(double t)
{
    return t > kEpsilon ? std::cbrt(t) : (kKappa * t + 16.0) / 116.0;
}

double labInverseF(double ft)
{
    const double cubed = ft * ft * ft;
    return cubed > kEpsilon ? cubed : (116.0 * ft - 16.0) / kKappa;
}

} // namespace

Argb argbFromRgb(int red, int green, int blue)
{
    // Alpha is set to opaque. The masks keep a channel out of its neighbours' bits, so 256 wraps
    // to 0 instead of saturating.
    return 0xFF000000u | (Argb(red & 0xFF) << 16) | (Argb(green & 0xFF) << 8) | Argb(blue & 0xFF);
}

int redOf(Argb argb) { return int((argb >> 16) & 0xFF); }
int greenOf(Argb argb) { return int((argb >> 8) & 0xFF); }
int blueOf(Argb argb) { return int(argb & 0xFF); }

double linearized(int channel)
{
    // Channels 0 to 10 take the straight segment; 11 (0.0431) is the first on the power curve.
    const double normalized = channel / 255.0;
    const double linear = normalized <= 0.040449936 ? normalized / 12.92
                                                    : std::pow((normalized + 0.055) / 1.055, 2.4);
    return linear * 100.0;
}

int delinearized(double linear)
{
    const double normalized = linear / 100.0;
    const double encoded = normalized <= 0.0031308 ? normalized * 12.92
                                                   : 1.055 * std::pow(normalized, 1.0 / 2.4) - 0.055;
    return std::clamp(int(std::round(encoded * 255.0)), 0, 255);
}

Vec3 linearRgbFromArgb(Argb argb)
{
    return {linearized(redOf(argb)), linearized(greenOf(argb)), linearized(blueOf(argb))};
}

Argb argbFromLinearRgb(const Vec3 &linear)
{
    return argbFromRgb(delinearized(linear[0]), delinearized(linear[1]), delinearized(linear[2]));
}

Vec3 xyzFromLinearRgb(const Vec3 &linear)
{
    return multiplied(kXyzFromLinearRgb, linear);
}

Vec3 linearRgbFromXyz(const Vec3 &xyz)
{
    return multiplied(kLinearRgbFromXyz, xyz);
}

double lstarFromY(double y)
{
    return 116.0 * labF(y / 100.0) - 16.0;
}

double yFromLstar(double lstar)
{
    return 100.0 * labInverseF((lstar + 16.0) / 116.0);
}

Argb argbFromLstar(double lstar)
{
    // L* 50 gives 66 / 116 = 0.569, cubed Y = 18.4, and so channel 119, the grey 0xFF777777.
    const int channel = delinearized(yFromLstar(lstar));
    return argbFromRgb(channel, channel, channel);
}

double lstarFromArgb(Argb argb)
{
    return lstarFromY(xyzFromLinearRgb(linearRgbFromArgb(argb))[1]);
}

double sanitizedDegrees(double degrees)
{
    // fmod keeps the sign of its argument: -30 stays -30 and becomes 330 below, while 730 becomes
    // 10.
    degrees = std::fmod(degrees, 360.0);
    return degrees < 0 ? degrees + 360.0 : degrees;
}

Vec3 multiplied(const std::array<Vec3, 3> &matrix, const Vec3 &vector)
{
    Vec3 result{};
    for (std::size_t row = 0; row < 3; ++row)
        result[row] = matrix[row][0] * vector[0] + matrix[row][1] * vector[1] + matrix[row][2] * vector[2];
    return result;
}

} // namespace ferlox::color
