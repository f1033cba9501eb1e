/*
 * Turns one seed colour into a colour for every role of a light or a dark scheme. The seed gives
 * its hue alone: five palettes use it, directly or shifted, with fixed chromas, and the error
 * palette ignores it. A table pairs each role with a palette and two tones, and building a scheme
 * walks it once, storing each solved colour at the role's ordinal. The role names sit in a
 * separate array in that same order, so a change to the enum has to reach both.
 */
#include "theme/tonal_spot_scheme.h"

namespace ferlox::color {

namespace {

// Palette chromas of the tonal spot: a calm primary, quieter secondary and tertiary (the
// tertiary a sixth of the circle further on), near-grey neutrals and a fixed red for errors.
constexpr double kPrimaryChroma = 36.0;
constexpr double kSecondaryChroma = 16.0;
constexpr double kTertiaryChroma = 24.0;
constexpr double kTertiaryHueShift = 60.0;
constexpr double kNeutralChroma = 6.0;
constexpr double kNeutralVariantChroma = 8.0;
constexpr double kErrorHue = 25.0;
// More than sRGB holds at many tones; solveHct then gives the largest chroma that fits, so this is
// an upper bound and not what each error role gets.
constexpr double kErrorChroma = 84.0;

enum class Palette { primary, secondary, tertiary, neutral, neutralVariant, error };

// Rows are stored by their role, so their order is free, but a row left out still compiles: the
// array ends in a zeroed row, which reads as role primary at tone 0 and would turn primary black.
struct RoleTones {
    ColorRole role;
    Palette palette;
    double light;
    double dark;
};

// At standard contrast every role is one fixed tone of its palette.
constexpr std::array<RoleTones, kRoleCount> kRoleTones{{
    {ColorRole::primary, Palette::primary, 40, 80},
    {ColorRole::onPrimary, Palette::primary, 100, 20},
    {ColorRole::primaryContainer, Palette::primary, 90, 30},
    {ColorRole::onPrimaryContainer, Palette::primary, 30, 90},
    {ColorRole::inversePrimary, Palette::primary, 80, 40},
    {ColorRole::secondary, Palette::secondary, 40, 80},
    {ColorRole::onSecondary, Palette::secondary, 100, 20},
    {ColorRole::secondaryContainer, Palette::secondary, 90, 30},
    {ColorRole::onSecondaryContainer, Palette::secondary, 30, 90},
    {ColorRole::tertiary, Palette::tertiary, 40, 80},
    {ColorRole::onTertiary, Palette::tertiary, 100, 20},
    {ColorRole::tertiaryContainer, Palette::tertiary, 90, 30},
    {ColorRole::onTertiaryContainer, Palette::tertiary, 30, 90},
    {ColorRole::error, Palette::error, 40, 80},
    {ColorRole::onError, Palette::error, 100, 20},
    {ColorRole::errorContainer, Palette::error, 90, 30},
    {ColorRole::onErrorContainer, Palette::error, 30, 90},
    {ColorRole::background, Palette::neutral, 98, 6},
    {ColorRole::onBackground, Palette::neutral, 10, 90},
    {ColorRole::surface, Palette::neutral, 98, 6},
    {ColorRole::onSurface, Palette::neutral, 10, 90},
    {ColorRole::surfaceVariant, Palette::neutralVariant, 90, 30},
    {ColorRole::onSurfaceVariant, Palette::neutralVariant, 30, 80},
    {ColorRole::surfaceDim, Palette::neutral, 87, 6},
    {ColorRole::surfaceBright, Palette::neutral, 98, 24},
    {ColorRole::surfaceContainerLowest, Palette::neutral, 100, 4},
    {ColorRole::surfaceContainerLow, Palette::neutral, 96, 10},
    {ColorRole::surfaceContainer, Palette::neutral, 94, 12},
    {ColorRole::surfaceContainerHigh, Palette::neutral, 92, 17},
    {ColorRole::surfaceContainerHighest, Palette::neutral, 90, 22},
    {ColorRole::inverseSurface, Palette::neutral, 20, 90},
    {ColorRole::inverseOnSurface, Palette::neutral, 95, 20},
    {ColorRole::outline, Palette::neutralVariant, 50, 60},
    {ColorRole::outlineVariant, Palette::neutralVariant, 80, 30},
    {ColorRole::shadow, Palette::neutral, 0, 0},
    {ColorRole::scrim, Palette::neutral, 0, 0},
}};

// The reference points into the palettes passed in and is valid as long as they are.
const TonalPalette &paletteOf(const TonalSpotPalettes &palettes, Palette which)
{
    switch (which) {
    case Palette::primary: return palettes.primary;
    case Palette::secondary: return palettes.secondary;
    case Palette::tertiary: return palettes.tertiary;
    case Palette::neutral: return palettes.neutral;
    case Palette::neutralVariant: return palettes.neutralVariant;
    case Palette::error: return palettes.error;
    }
    // Reached just for a value outside the enum; the switch has no default, so compilers can warn
    // when a new palette lacks a case.
    return palettes.neutral;
}

} // namespace

// Indexed by the role's ordinal. A name left out still compiles, but shifts those after it and
// leaves the last one empty.
const std::array<std::string_view, kRoleCount> kRoleNames{
    "primary", "onPrimary", "primaryContainer", "onPrimaryContainer", "inversePrimary",
    "secondary", "onSecondary", "secondaryContainer", "onSecondaryContainer",
    "tertiary", "onTertiary", "tertiaryContainer", "onTertiaryContainer",
    "error", "onError", "errorContainer", "onErrorContainer",
    "background", "onBackground", "surface", "onSurface", "surfaceVariant", "onSurfaceVariant",
    "surfaceDim", "surfaceBright",
    "surfaceContainerLowest", "surfaceContainerLow", "surfaceContainer", "surfaceContainerHigh",
    "surfaceContainerHighest",
    "inverseSurface", "inverseOnSurface", "outline", "outlineVariant", "shadow", "scrim",
};

TonalSpotPalettes TonalSpotPalettes::fromSeed(Argb seed)
{
    // Chroma and tone of the seed are dropped, so even a greyish seed gets a primary palette of
    // chroma 36.
    const double hue = Hct::fromArgb(seed).hue;
    // Filled by position, in the order of the struct's members. The tertiary hue can pass the end
    // of the circle, as 330 + 60 = 390 does, hence sanitizedDegrees.
    return {
        {hue, kPrimaryChroma},
        {hue, kSecondaryChroma},
        {sanitizedDegrees(hue + kTertiaryHueShift), kTertiaryChroma},
        {hue, kNeutralChroma},
        {hue, kNeutralVariantChroma},
        {kErrorHue, kErrorChroma},
    };
}

TonalSpotScheme TonalSpotScheme::fromSeed(Argb seed, bool dark)
{
    TonalSpotScheme scheme{TonalSpotPalettes::fromSeed(seed), dark, {}};
    for (const RoleTones &entry : kRoleTones) {
        const double tone = dark ? entry.dark : entry.light;
        // For example, onPrimary in a dark scheme is tone 20 of the primary palette, and tone 100
        // in a light one.
        scheme.roles[std::size_t(entry.role)] = paletteOf(scheme.palettes, entry.palette).tone(tone);
    }
    return scheme;
}

} // namespace ferlox::color
