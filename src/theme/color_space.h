#pragma once

#include <array>
#include <cstdint>

// sRGB, linear RGB, CIE XYZ (D65) and CIE L*: the conversions the colour appearance model
// and the tone axis of the generated schemes stand on. Linear RGB and XYZ are on a 0–100
// scale; colours travel as 0xAARRGGBB.
namespace ferlox::color {

using Argb = std::uint32_t;
using Vec3 = std::array<double, 3>;

// The D65 white point in XYZ, Y = 100.
inline constexpr Vec3 kWhitePointD65{95.047, 100.0, 108.883};

Argb argbFromRgb(int red, int green, int blue);
int redOf(Argb argb);
int greenOf(Argb argb);
int blueOf(Argb argb);

// One sRGB channel 0–255 to linear light 0–100, and back (rounded, clamped to 0–255).
double linearized(int channel);
int delinearized(double linear);

Vec3 linearRgbFromArgb(Argb argb);
// Rounds every channel to the nearest sRGB step; channels outside 0–100 are clamped.
Argb argbFromLinearRgb(const Vec3 &linear);

Vec3 xyzFromLinearRgb(const Vec3 &linear);
Vec3 linearRgbFromXyz(const Vec3 &xyz);

// CIE L* (0–100) from relative luminance Y (0–100), and back.
double lstarFromY(double y);
double yFromLstar(double lstar);

// The grey of the given L*.
Argb argbFromLstar(double lstar);
double lstarFromArgb(Argb argb);

// Degrees brought into [0, 360).
double sanitizedDegrees(double degrees);

Vec3 multiplied(const std::array<Vec3, 3> &matrix, const Vec3 &vector);

} // namespace ferlox::color
