// The tonal-spot schemes generated from the two seed colours against the reference palettes
// and roles in fixtures/tonal-spot-reference.json, colour for colour.
#include "theme/tonal_spot_scheme.h"

#include <QFile>
#include <QString>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cmath>
#include <map>

using namespace ferlox::color;

namespace {

nlohmann::json referenceSchemes()
{
    QFile file(QStringLiteral(FERLOX_TEST_FIXTURES "/tonal-spot-reference.json"));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return nlohmann::json::parse(file.readAll().toStdString())["schemes"];
}

Argb argbFromHex(const std::string &hex)
{
    return 0xFF000000u | Argb(std::stoul(hex.substr(1), nullptr, 16));
}

std::string hexOf(Argb argb)
{
    char text[8];
    std::snprintf(text, sizeof text, "#%06X", unsigned(argb & 0xFFFFFFu));
    return text;
}

const TonalPalette &paletteNamed(const TonalSpotPalettes &palettes, const std::string &name)
{
    static const std::map<std::string, TonalPalette TonalSpotPalettes::*> members{
        {"primary", &TonalSpotPalettes::primary},   {"secondary", &TonalSpotPalettes::secondary},
        {"tertiary", &TonalSpotPalettes::tertiary}, {"neutral", &TonalSpotPalettes::neutral},
        {"neutralVariant", &TonalSpotPalettes::neutralVariant}, {"error", &TonalSpotPalettes::error},
    };
    return palettes.*members.at(name);
}

std::optional<ColorRole> roleNamed(std::string_view name)
{
    for (std::size_t i = 0; i < kRoleCount; ++i) {
        if (kRoleNames[i] == name)
            return ColorRole(i);
    }
    return std::nullopt;
}

class ReferenceScheme : public ::testing::TestWithParam<const char *> {
protected:
    void SetUp() override
    {
        const nlohmann::json schemes = referenceSchemes();
        ASSERT_TRUE(schemes.contains(GetParam())) << "fixture missing or without " << GetParam();
        reference = schemes[GetParam()];
        scheme = TonalSpotScheme::fromSeed(argbFromHex(reference["seed"]), std::string(GetParam()) == "dark");
    }

    nlohmann::json reference;
    TonalSpotScheme scheme;
};

} // namespace

TEST_P(ReferenceScheme, SeedHasTheReferenceHueAndChroma)
{
    const Hct seed = Hct::fromArgb(argbFromHex(reference["seed"]));
    EXPECT_NEAR(seed.hue, reference["seedHue"].get<double>(), 0.005);
    EXPECT_NEAR(seed.chroma, reference["seedChroma"].get<double>(), 0.00005);
}

// Every reference tone of every palette, and each palette's hue and chroma. All equal exactly:
// no difference of one step is allowed.
TEST_P(ReferenceScheme, PalettesEqualTheReferenceTones)
{
    int compared = 0;
    for (const auto &[name, palette] : reference["palettes"].items()) {
        const TonalPalette &generated = paletteNamed(scheme.palettes, name);
        EXPECT_NEAR(generated.hue, palette["hue"].get<double>(), 0.005) << name;
        EXPECT_DOUBLE_EQ(generated.chroma, palette["chroma"].get<double>()) << name;
        for (const auto &[tone, hex] : palette["tones"].items()) {
            EXPECT_EQ(hexOf(generated.tone(std::stod(tone))), hex.get<std::string>())
                << name << " tone " << tone;
            ++compared;
        }
    }
    EXPECT_EQ(compared, 6 * 24);
}

TEST_P(ReferenceScheme, RolesEqualTheReferenceColours)
{
    int compared = 0;
    for (const auto &[name, hex] : reference["roles"].items()) {
        const std::optional<ColorRole> role = roleNamed(name);
        ASSERT_TRUE(role) << "no role " << name;
        EXPECT_EQ(hexOf(scheme.role(*role)), hex.get<std::string>()) << name;
        ++compared;
    }
    EXPECT_EQ(compared, 30);
}

// The roles the reference leaves out are the same tones as their standard twins.
TEST_P(ReferenceScheme, RemainingRolesFollowTheirTwins)
{
    EXPECT_EQ(scheme.role(ColorRole::background), scheme.role(ColorRole::surface));
    EXPECT_EQ(scheme.role(ColorRole::onBackground), scheme.role(ColorRole::onSurface));
    EXPECT_EQ(scheme.role(ColorRole::shadow), 0xFF000000u);
    EXPECT_EQ(scheme.role(ColorRole::scrim), 0xFF000000u);
    const bool dark = std::string(GetParam()) == "dark";
    EXPECT_EQ(scheme.role(ColorRole::inverseOnSurface), scheme.palettes.neutral.tone(dark ? 20 : 95));
    EXPECT_EQ(scheme.role(ColorRole::surfaceVariant), scheme.palettes.neutralVariant.tone(dark ? 30 : 90));
}

INSTANTIATE_TEST_SUITE_P(Seeds, ReferenceScheme, ::testing::Values("light", "dark"));

// Over the whole hue circle, the solved colour has the tone asked for (within what 8-bit
// sRGB can hold) and, where sRGB holds the chroma asked for, that hue and chroma.
TEST(HctSolver, KeepsToneEverywhereAndHueAndChromaWhereSrgbHoldsThem)
{
    for (double hue = 0; hue < 360; hue += 7.5) {
        for (double tone = 5; tone <= 95; tone += 5) {
            for (double chroma : {4.0, 16.0, 48.0, 120.0}) {
                const Argb argb = solveHct(hue, chroma, tone);
                const Hct solved = Hct::fromArgb(argb);
                SCOPED_TRACE(testing::Message() << "hue " << hue << " chroma " << chroma << " tone " << tone);
                EXPECT_NEAR(solved.tone, tone, 0.5);
                EXPECT_LE(solved.chroma, chroma + 1.5);
                // Low chromas at middle tones are inside sRGB for every hue.
                if (chroma <= 16.0 && tone >= 30 && tone <= 70)
                    EXPECT_NEAR(solved.chroma, chroma, 1.5);
                // One 8-bit step moves the hue of a dark, weak colour by a few degrees.
                if (solved.chroma > 10.0)
                    EXPECT_LT(std::abs(sanitizedDegrees(solved.hue - hue + 180.0) - 180.0), 4.0);
            }
        }
    }
}

TEST(HctSolver, GreysAndTheEndsOfTheToneAxis)
{
    EXPECT_EQ(solveHct(120, 0, 50), argbFromLstar(50));
    EXPECT_EQ(solveHct(120, 40, 0), 0xFF000000u);
    EXPECT_EQ(solveHct(120, 40, 100), 0xFFFFFFFFu);
    EXPECT_EQ(solveHct(-240, 40, 60), solveHct(120, 40, 60));
}
