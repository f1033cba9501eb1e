#pragma once

#include "theme/tonal_palette.h"

#include <array>
#include <string_view>

// The tonal-spot scheme of the Material 3 colour system: six palettes drawn from one seed
// colour, and every colour role as one tone of one palette, for light and for dark.
namespace ferlox::color {

// The roles, in the order of kRoleNames.
enum class ColorRole {
    primary, onPrimary, primaryContainer, onPrimaryContainer, inversePrimary,
    secondary, onSecondary, secondaryContainer, onSecondaryContainer,
    tertiary, onTertiary, tertiaryContainer, onTertiaryContainer,
    error, onError, errorContainer, onErrorContainer,
    background, onBackground, surface, onSurface, surfaceVariant, onSurfaceVariant,
    surfaceDim, surfaceBright,
    surfaceContainerLowest, surfaceContainerLow, surfaceContainer, surfaceContainerHigh, surfaceContainerHighest,
    inverseSurface, inverseOnSurface, outline, outlineVariant, shadow, scrim,
};
inline constexpr std::size_t kRoleCount = std::size_t(ColorRole::scrim) + 1;

extern const std::array<std::string_view, kRoleCount> kRoleNames;

struct TonalSpotPalettes {
    TonalPalette primary;
    TonalPalette secondary;
    TonalPalette tertiary;
    TonalPalette neutral;
    TonalPalette neutralVariant;
    TonalPalette error;

    static TonalSpotPalettes fromSeed(Argb seed);
};

struct TonalSpotScheme {
    TonalSpotPalettes palettes;
    bool dark = false;
    std::array<Argb, kRoleCount> roles{};

    static TonalSpotScheme fromSeed(Argb seed, bool dark);
    Argb role(ColorRole which) const { return roles[std::size_t(which)]; }
};

} // namespace ferlox::color
