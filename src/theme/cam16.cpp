/*
 * Converts colours between XYZ and the CAM16 values lightness J, chroma and hue.
 * ViewingConditions::make works out the constants that depend only on the surroundings, and both
 * directions read them. The forward way goes through cone responses, adaptation to the white
 * point, compression and two opponent axes. xyzFromJch undoes these steps in reverse order, so it
 * gives the original colour back only under the same conditions.
 */
#include "theme/cam16.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace ferlox::color {

namespace {

// XYZ to the CAM16 cone responses, and back.
constexpr std::array<Vec3, 3> kM16{{
    {0.401288, 0.650173, -0.051461},
    {-0.250268, 1.204414, 0.045854},
    {-0.002079, 0.048952, 0.953127},
}};
// Has to remain the inverse of kM16; a change to one matrix needs the matching change to the
// other.
constexpr std::array<Vec3, 3> kM16Inverse{{
    {1.8620678, -1.0112547, 0.14918678},
    {0.38752654, 0.62144744, -0.00897398},
    {-0.01584150, -0.03412294, 1.0499644},
}};

double lerp(double from, double to, double amount)
{
    return from + (to - from) * amount;
}

double signum(double value)
{
    return value < 0 ? -1.0 : value > 0 ? 1.0 : 0.0;
}

// Post-adaptation non-linear compression of one cone response.
double compressed(double component, double fl)
{
    // A fractional power of a negative number is not a number, so the magnitude is raised and the
    // sign put back afterwards. The result stays below 400 in magnitude.
    const double factor = std::pow(fl * std::abs(component) / 100.0, 0.42);
    return signum(component) * 400.0 * factor / (factor + 27.13);
}

double decompressed(double compressedComponent, double fl)
{
    // Solves compressed() for its factor: a magnitude of 200 gives 27.13 * 200 / 200 = 27.13.
    // Above 400 the quotient turns negative, and max keeps it out of the power.
    const double base = std::max(0.0, 27.13 * std::abs(compressedComponent) / (400.0 - std::abs(compressedComponent)));
    return signum(compressedComponent) * (100.0 / fl) * std::pow(base, 1.0 / 0.42);
}

// Eccentricity factor of a hue.
double eccentricity(double hueRadians)
{
    return 0.25 * (std::cos(hueRadians + 2.0) + 3.8);
}

// The factor between t^0.9 and the colourfulness-free chroma correlate.
double chromaFactor(const ViewingConditions &conditions)
{
    return std::pow(1.64 - std::pow(0.29, conditions.n), 0.73);
}

} // namespace

ViewingConditions ViewingConditions::make(const Vec3 &whitePoint, double adaptingLuminance, double backgroundLstar,
                                          double surround)
{
    ViewingConditions vc;
    const Vec3 rgbW = multiplied(kM16, whitePoint);
    // A surround of 0, 1 or 2 gives f = 0.8, 0.9 or 1.0, and from it c = 0.525, 0.59 or 0.69.
    const double f = 0.8 + surround / 10.0;
    vc.c = f >= 0.9 ? lerp(0.59, 0.69, (f - 0.9) * 10.0) : lerp(0.525, 0.59, (f - 0.8) * 10.0);
    vc.nc = f;
    // The degree of adaptation to the white point: at 1 each cone response of white is scaled to
    // 100, at 0 the responses stay as they are.
    const double d = std::clamp(f * (1.0 - (1.0 / 3.6) * std::exp((-adaptingLuminance - 42.0) / 92.0)), 0.0, 1.0);
    for (std::size_t i = 0; i < 3; ++i)
        vc.rgbD[i] = d * (100.0 / rgbW[i]) + 1.0 - d;

    const double k = 1.0 / (5.0 * adaptingLuminance + 1.0);
    const double k4 = k * k * k * k;
    const double k4F = 1.0 - k4;
    vc.fl = k4 * adaptingLuminance + 0.1 * k4F * k4F * std::cbrt(5.0 * adaptingLuminance);
    // The lower bound keeps n above zero for a black background; nbb divides by a power of it.
    vc.n = yFromLstar(std::max(0.1, backgroundLstar)) / whitePoint[1];
    vc.z = 1.48 + std::sqrt(vc.n);
    vc.nbb = 0.725 / std::pow(vc.n, 0.2);
    vc.ncb = vc.nbb;

    // White passes through the same steps and weights as a colour in fromXyz, so the white point
    // itself comes out with J = 100.
    Vec3 rgbA{};
    for (std::size_t i = 0; i < 3; ++i)
        rgbA[i] = compressed(vc.rgbD[i] * rgbW[i], vc.fl);
    vc.aw = (2.0 * rgbA[0] + rgbA[1] + 0.05 * rgbA[2]) * vc.nbb;
    return vc;
}

const ViewingConditions &ViewingConditions::standard()
{
    // Built once on first use, also when several threads arrive together, and then shared.
    static const ViewingConditions conditions =
        make(kWhitePointD65, 200.0 / std::numbers::pi * yFromLstar(50.0) / 100.0, 50.0, 2.0);
    return conditions;
}

Cam16 Cam16::fromXyz(const Vec3 &xyz, const ViewingConditions &vc)
{
    const Vec3 cone = multiplied(kM16, xyz);
    Vec3 adapted{};
    for (std::size_t i = 0; i < 3; ++i)
        adapted[i] = compressed(vc.rgbD[i] * cone[i], vc.fl);
    const auto [rA, gA, bA] = adapted;

    const double a = (11.0 * rA - 12.0 * gA + bA) / 11.0;
    const double b = (rA + gA - 2.0 * bA) / 9.0;
    const double u = (20.0 * rA + 20.0 * gA + 21.0 * bA) / 20.0;
    const double p2 = (40.0 * rA + 20.0 * gA + bA) / 20.0;

    Cam16 cam;
    cam.hue = sanitizedDegrees(std::atan2(b, a) * 180.0 / std::numbers::pi);
    const double achromatic = p2 * vc.nbb;
    cam.j = 100.0 * std::pow(achromatic / vc.aw, vc.c * vc.z);

    const double p1 = 50000.0 / 13.0 * eccentricity(cam.hue * std::numbers::pi / 180.0) * vc.nc * vc.ncb;
    // Proportional to the distance from the grey axis, so a = b = 0 gives chroma 0. The added
    // 0.305 keeps the divisor above zero for black, where u is 0.
    const double t = p1 * std::hypot(a, b) / (u + 0.305);
    const double alpha = std::pow(t, 0.9) * chromaFactor(vc);
    cam.chroma = alpha * std::sqrt(cam.j / 100.0);
    return cam;
}

Cam16 Cam16::fromArgb(Argb argb)
{
    return fromXyz(xyzFromLinearRgb(linearRgbFromArgb(argb)));
}

Vec3 Cam16::xyzFromJch(double j, double chroma, double hue, const ViewingConditions &vc)
{
    // Undoes the scaling by lightness: chroma 20 at J = 25 gives 20 / 0.5 = 40. J = 0 would divide
    // by zero and has no chroma anyway.
    const double alpha = (chroma == 0.0 || j == 0.0) ? 0.0 : chroma / std::sqrt(j / 100.0);
    const double t = std::pow(alpha / chromaFactor(vc), 1.0 / 0.9);
    const double hueRadians = hue * std::numbers::pi / 180.0;
    const double hueSin = std::sin(hueRadians);
    const double hueCos = std::cos(hueRadians);

    const double achromatic = vc.aw * std::pow(j / 100.0, 1.0 / vc.c / vc.z);
    const double p1 = eccentricity(hueRadians) * (50000.0 / 13.0) * vc.nc * vc.ncb;
    const double p2 = achromatic / vc.nbb;
    // The common length of a and b along the hue direction, found by solving the forward formula
    // for t. With t = 0 it is 0 and the colour is grey.
    const double gamma = 23.0 * (p2 + 0.305) * t / (23.0 * p1 + 11.0 * t * hueCos + 108.0 * t * hueSin);
    const double a = gamma * hueCos;
    const double b = gamma * hueSin;

    // Solves the forward equations for p2, a and b for the three responses; for a grey all three
    // equal 460 * p2 / 1403.
    const Vec3 adapted{(460.0 * p2 + 451.0 * a + 288.0 * b) / 1403.0,
                       (460.0 * p2 - 891.0 * a - 261.0 * b) / 1403.0,
                       (460.0 * p2 - 220.0 * a - 6300.0 * b) / 1403.0};
    Vec3 cone{};
    // Compression came last on the forward way, so it is undone before the adaptation factor is
    // divided out.
    for (std::size_t i = 0; i < 3; ++i)
        cone[i] = decompressed(adapted[i], vc.fl) / vc.rgbD[i];
    return multiplied(kM16Inverse, cone);
}

} // namespace ferlox::color
