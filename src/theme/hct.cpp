#include "theme/hct.h"

#include "theme/cam16.h"

#include <cmath>
#include <optional>
#include <utility>

namespace ferlox::color {

namespace {

// Below this chroma or outside these tones every hue gives the same grey.
constexpr double kGreyChroma = 1e-4;
constexpr double kBlackTone = 1e-4;
constexpr double kWhiteTone = 100.0 - 1e-4;
// The lightness search: a few Newton steps on luminance ∝ J², stopping within this much of
// the luminance asked for (Y on 0–100). These are the limits the published scheme colours
// are computed with; a tighter search moves a few colours that sit on a rounding edge by one
// sRGB step.
constexpr int kLightnessSteps = 5;
constexpr double kLuminanceTolerance = 0.002;
// A colour may overshoot a channel's maximum by this much (linear, 0–100) and still count
// as inside sRGB; it is then clamped.
constexpr double kGamutOvershoot = 0.01;
// Halvings of an edge of the sRGB gamut when looking for a hue on it: far below one sRGB step.
constexpr int kEdgeHalvings = 50;

// The luminance coefficients of linear sRGB (the Y row of its XYZ matrix).
constexpr Vec3 kLuminanceOfLinearRgb{0.2126, 0.7152, 0.0722};

double luminanceOf(const Vec3 &linear)
{
    return kLuminanceOfLinearRgb[0] * linear[0] + kLuminanceOfLinearRgb[1] * linear[1]
        + kLuminanceOfLinearRgb[2] * linear[2];
}

// The colour of exactly this hue and chroma at luminance y, when sRGB holds it.
std::optional<Vec3> exactColour(double hue, double chroma, double y)
{
    double j = std::sqrt(y) * 11.0;
    for (int step = 0; step < kLightnessSteps; ++step) {
        const Vec3 linear = linearRgbFromXyz(Cam16::xyzFromJch(j, chroma, hue));
        if (linear[0] < 0 || linear[1] < 0 || linear[2] < 0)
            return std::nullopt;
        const double found = luminanceOf(linear);
        if (found <= 0)
            return std::nullopt;
        if (step == kLightnessSteps - 1 || std::abs(found - y) < kLuminanceTolerance) {
            for (double channel : linear) {
                if (channel > 100.0 + kGamutOvershoot)
                    return std::nullopt;
            }
            return linear;
        }
        j -= (found - y) * j / (2.0 * found);
    }
    return std::nullopt;
}

double hueOf(const Vec3 &linear)
{
    return Cam16::fromXyz(xyzFromLinearRgb(linear)).hue;
}

// True when, turning from `from` in the direction of increasing hue, `middle` comes before `to`.
bool inCyclicOrder(double from, double middle, double to)
{
    return sanitizedDegrees(middle - from) < sanitizedDegrees(to - from);
}

// The n-th of the twelve edges of the RGB cube met by the plane of luminance y (0–100):
// two channels fixed at 0 or 100, the third solved; nothing when it falls outside the cube.
std::optional<Vec3> cubeEdgePoint(double y, int n)
{
    const double first = n % 4 <= 1 ? 0.0 : 100.0;
    const double second = n % 2 == 0 ? 0.0 : 100.0;
    // Edge groups solve red, then green, then blue; the other two channels in a fixed order.
    static constexpr std::array<std::array<std::size_t, 3>, 3> kAxes{{{0, 1, 2}, {1, 2, 0}, {2, 0, 1}}};
    const auto &[solved, a, b] = kAxes[std::size_t(n / 4)];
    Vec3 point{};
    point[a] = first;
    point[b] = second;
    point[solved] = (y - point[a] * kLuminanceOfLinearRgb[a] - point[b] * kLuminanceOfLinearRgb[b])
        / kLuminanceOfLinearRgb[solved];
    if (point[solved] < 0.0 || point[solved] > 100.0)
        return std::nullopt;
    return point;
}

// Two corners of the gamut's cross-section at luminance y between which the hue lies: the
// corners taken in turn narrow a pair around the hue.
std::pair<Vec3, Vec3> cornersAround(double y, double hue)
{
    Vec3 left{};
    Vec3 right{};
    double leftHue = 0.0;
    double rightHue = 0.0;
    bool initialized = false;
    bool uncut = true;
    for (int n = 0; n < 12; ++n) {
        const std::optional<Vec3> corner = cubeEdgePoint(y, n);
        if (!corner)
            continue;
        const double cornerHue = hueOf(*corner);
        if (!initialized) {
            left = right = *corner;
            leftHue = rightHue = cornerHue;
            initialized = true;
            continue;
        }
        if (uncut || inCyclicOrder(leftHue, cornerHue, rightHue)) {
            uncut = false;
            if (inCyclicOrder(leftHue, hue, cornerHue)) {
                right = *corner;
                rightHue = cornerHue;
            } else {
                left = *corner;
                leftHue = cornerHue;
            }
        }
    }
    return {left, right};
}

Vec3 between(const Vec3 &from, const Vec3 &to, double amount)
{
    return {from[0] + (to[0] - from[0]) * amount, from[1] + (to[1] - from[1]) * amount,
            from[2] + (to[2] - from[2]) * amount};
}

// The colour of this hue on the edge of sRGB at luminance y: the most colourful one sRGB holds.
Vec3 edgeColour(double hue, double y)
{
    auto [left, right] = cornersAround(y, hue);
    double leftHue = hueOf(left);
    for (int halving = 0; halving < kEdgeHalvings; ++halving) {
        const Vec3 middle = between(left, right, 0.5);
        const double middleHue = hueOf(middle);
        if (inCyclicOrder(leftHue, hue, middleHue)) {
            right = middle;
        } else {
            left = middle;
            leftHue = middleHue;
        }
    }
    return between(left, right, 0.5);
}

} // namespace

Hct Hct::fromArgb(Argb argb)
{
    const Cam16 cam = Cam16::fromArgb(argb);
    return {cam.hue, cam.chroma, lstarFromArgb(argb)};
}

Argb solveHct(double hue, double chroma, double tone)
{
    if (chroma < kGreyChroma || tone < kBlackTone || tone > kWhiteTone)
        return argbFromLstar(tone);
    hue = sanitizedDegrees(hue);
    const double y = yFromLstar(tone);
    if (const std::optional<Vec3> exact = exactColour(hue, chroma, y))
        return argbFromLinearRgb(*exact);
    return argbFromLinearRgb(edgeColour(hue, y));
}

} // namespace ferlox::color
