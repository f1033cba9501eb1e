// The theme following the desktop: a settings portal (a stand-in written in Python, on a
// private bus of its own) tells light or dark and the text-scaling factor, at start and live;
// without a portal, or without any bus, the application palette decides.
#include "main.h"
#include "test_files.h"
#include "theme/ferlox_theme.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QElapsedTimer>
#include <QFile>
#include <QFont>
#include <QGuiApplication>
#include <QPalette>
#include <QProcess>
#include <QQmlApplicationEngine>
#include <QQuickStyle>
#include <QQuickWindow>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <functional>
#include <memory>

using ferlox::FerloxTheme;
using ferlox::color::ColorRole;
using ferlox::test::waitUntil;

namespace {

// Runs the theme against a real D-Bus daemon instead of mocked calls. The fixture starts the
// daemon, a test then starts the portal process on it, and only then is a theme built, so that it
// finds its settings at construction. Changes go out over the connection named "control", and the
// portal's signal reaches the theme on the one named "theme", so tests poll for the outcome. Qt
// keeps connection names and the palette for the whole process, so names must be released and the
// palette set again between uses.
constexpr int kStartTimeoutMs = 20000;
const QString kAppearance = QStringLiteral("org.freedesktop.appearance");
const QString kColorScheme = QStringLiteral("color-scheme");
const QString kInterface = QStringLiteral("org.gnome.desktop.interface");
const QString kTextScaling = QStringLiteral("text-scaling-factor");

// A session bus of our own: a dbus-daemon that activates nothing.
class PrivateBus {
public:
    // Reports failure only through an empty address: each early return leaves _address unset, and
    // the fixture's SetUp checks for that.
    PrivateBus()
    {
        const QString config = _dir.filePath(QStringLiteral("bus.conf"));
        QFile file(config);
        if (!file.open(QIODevice::WriteOnly))
            return;
        // The %1 is the temporary folder, where the daemon makes a socket with a name of its own
        // choosing; the full address is therefore known only once the daemon prints it. No service
        // directory is listed, so a call to a name without an owner fails instead of starting the
        // desktop's real portal.
        file.write(QStringLiteral(R"(<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:dir=%1</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
)").arg(_dir.path()).toUtf8());
        // Flushes the text to disk before the daemon reads it.
        file.close();
        // With --nofork the daemon stays this QProcess's child, so terminate() in the destructor
        // reaches it; the address is printed to standard output, where readLine() picks it up.
        _daemon.start(QStringLiteral("dbus-daemon"),
                       {QStringLiteral("--config-file=") + config, QStringLiteral("--nofork"),
                        QStringLiteral("--print-address=1")});
        if (!waitUntil([this] { return _daemon.canReadLine(); }, kStartTimeoutMs))
            return;
        // The line ends in a newline, which would otherwise become part of the address.
        _address = QString::fromUtf8(_daemon.readLine()).trimmed();
    }

    ~PrivateBus()
    {
        _daemon.terminate();
        _daemon.waitForFinished();
    }

    const QString &address() const { return _address; }

    // A new connection of its own to the bus.
    QDBusConnection connect(const QString &name) const
    {
        // Qt hands back the existing connection when the name is already in use, even for another
        // address. The connection is new only if the name was released with disconnectFromBus
        // first.
        return QDBusConnection::connectToBus(_address, name);
    }

private:
    // Declared first and so destroyed last: the folder with the socket outlives the daemon
    // process.
    QTemporaryDir _dir;
    QProcess _daemon;
    QString _address;
};

// The Python stand-in for the settings portal.
class FakePortal {
public:
    // arguments: [--read-only] then NAMESPACE KEY TYPE VALUE groups.
    FakePortal(const PrivateBus &bus, const QStringList &arguments) : _bus(bus.connect(QStringLiteral("control")))
    {
        // Python's errors go straight to the test's own error output, while standard output stays
        // readable for the "ready" line.
        _process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        _process.start(QStringLiteral("/usr/bin/python3"),
                        QStringList{QStringLiteral(FERLOX_FAKE_PORTAL), bus.address()} + arguments);
        // Blocks until the script has written a whole line. A timeout or any other first line
        // leaves _ready false, which tests assert on before building a theme.
        _ready = waitUntil([this] { return _process.canReadLine(); }, kStartTimeoutMs)
            && _process.readLine().trimmed() == "ready";
    }

    ~FakePortal()
    {
        // Frees the name for the next portal; otherwise that one would be given this connection,
        // possibly to the bus of an earlier test. Two portals alive at once would share it, and
        // the first to go would close it for both.
        QDBusConnection::disconnectFromBus(QStringLiteral("control"));
        _process.terminate();
        _process.waitForFinished();
    }

    bool ready() const { return _ready; }

    // Changes a setting; the portal announces it with SettingChanged.
    bool set(const QString &nameSpace, const QString &key, const QVariant &value)
    {
        QDBusMessage call = QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.portal.Desktop"),
                                                           QStringLiteral("/org/freedesktop/portal/desktop"),
                                                           QStringLiteral("org.ferlox.FakePortal"),
                                                           QStringLiteral("Set"));
        // The QDBusVariant makes the last argument a D-Bus variant that keeps the value's own
        // type, so one Set method takes both the uint and the double settings.
        call << nameSpace << key << QVariant::fromValue(QDBusVariant(value));
        // Waits for the reply; an error or a timeout gives false. True does not mean that the
        // theme has handled the signal yet.
        return _bus.call(call).type() == QDBusMessage::ReplyMessage;
    }

private:
    QDBusConnection _bus;
    QProcess _process;
    bool _ready = false;
};

// Builds one group for the portal's command line. Groups can be joined with +; the type is a D-Bus
// signature letter, "u" for the colour scheme or "d" for the scaling factor.
QStringList setting(const QString &nameSpace, const QString &key, const QString &type, const QString &value)
{
    return {nameSpace, key, type, value};
}

// Each test's theme gets a fresh connection, so no subscription outlives its test.
class ThemePortal : public ::testing::Test {
protected:
    // A failed assertion here keeps the test body from running. The light palette wipes what an
    // earlier test left, so a theme that comes out dark in a test that sets no palette got it from
    // the portal.
    void SetUp() override
    {
        ASSERT_FALSE(bus.address().isEmpty()) << "dbus-daemon did not start";
        QGuiApplication::setPalette(lightPalette());
    }

    void TearDown() override
    {
        QDBusConnection::disconnectFromBus(QStringLiteral("theme"));
    }

    // Until "theme" is disconnected, repeated calls give the same connection; tests that loop must
    // release it themselves.
    QDBusConnection themeBus() const { return bus.connect(QStringLiteral("theme")); }

    // From a single button colour Qt derives the rest of the palette, window and text included.
    static QPalette lightPalette() { return QPalette(QColor(0xF0, 0xF0, 0xF0)); }
    static QPalette darkPalette() { return QPalette(QColor(0x20, 0x20, 0x20)); }

    // Compares exactly, so it fails during a blend; call it only once the colours have arrived.
    static void expectSettledOn(const FerloxTheme &theme, bool dark)
    {
        for (std::size_t i = 0; i < ferlox::color::kRoleCount; ++i) {
            const auto role = ColorRole(i);
            const QString name = QString::fromLatin1(ferlox::color::kRoleNames[i].data(),
                                                     qsizetype(ferlox::color::kRoleNames[i].size()));
            EXPECT_EQ(theme.role(name), FerloxTheme::schemeColor(role, dark)) << name.toStdString();
        }
    }

    // GoogleTest makes a new fixture object for each test, so every test has its own daemon, which
    // ends after TearDown.
    PrivateBus bus;
};

} // namespace

TEST_F(ThemePortal, DarkAtStartThenEverySettingChangedBlendsToTheExactScheme)
{
    FakePortal portal(bus, setting(kAppearance, kColorScheme, QStringLiteral("u"), QStringLiteral("1")));
    ASSERT_TRUE(portal.ready());
    FerloxTheme theme(themeBus());
    EXPECT_TRUE(theme.dark());
    expectSettledOn(theme, true);
    // A literal colour, because expectSettledOn compares with the theme's own schemeColor and
    // would not notice if both changed together.
    EXPECT_EQ(theme.primary(), QColor(0x80, 0xD5, 0xCF));

    // A switch to light: darkChanged at once, the colours pass through blends, then settle.
    const QColor darkSurface = theme.surface();
    const QColor lightSurface = FerloxTheme::schemeColor(ColorRole::surface, false);
    int blends = 0;
    // Counts only surfaces strictly between the two ends in lightness, so a direct jump from dark
    // to light leaves blends at 0 and fails the check below.
    QObject::connect(&theme, &FerloxTheme::colorsChanged, [&] {
        const QColor now = theme.surface();
        if (now != darkSurface && now != lightSurface && now.lightness() > darkSurface.lightness()
            && now.lightness() < lightSurface.lightness())
            ++blends;
    });
    // A plain 2 would travel as a signed integer; uint gives the "u" type that the setting was
    // started with.
    ASSERT_TRUE(portal.set(kAppearance, kColorScheme, QVariant::fromValue(uint(2))));
    ASSERT_TRUE(waitUntil([&] { return !theme.dark(); }));
    ASSERT_TRUE(waitUntil([&] { return theme.surface() == lightSurface; }));
    ASSERT_TRUE(waitUntil([&] { return theme.onSurface() == FerloxTheme::schemeColor(ColorRole::onSurface, false); }));
    EXPECT_GT(blends, 0);
    expectSettledOn(theme, false);
    EXPECT_EQ(theme.primary(), QColor(0x11, 0x66, 0x82));

    // And back to dark.
    ASSERT_TRUE(portal.set(kAppearance, kColorScheme, QVariant::fromValue(uint(1))));
    ASSERT_TRUE(waitUntil([&] { return theme.dark() && theme.surface() == darkSurface; }));
    ASSERT_TRUE(waitUntil([&] { return theme.primary() == QColor(0x80, 0xD5, 0xCF); }));
    expectSettledOn(theme, true);
}

TEST_F(ThemePortal, TextScalingFactorIsReadClampedAndFollowed)
{
    struct Case {
        const char *factor;
        qreal scale;
    };
    // Two factors lie outside the range and end on its bounds, 2.0 at 1.08 and 0.5 at 0.9; 1.0 and
    // 1.05 lie inside and pass unchanged.
    for (const Case &c : {Case{"2.0", 1.08}, Case{"0.5", 0.9}, Case{"1.0", 1.0}, Case{"1.05", 1.05}}) {
        SCOPED_TRACE(c.factor);
        FakePortal portal(bus, setting(kInterface, kTextScaling, QStringLiteral("d"), QString::fromLatin1(c.factor)));
        ASSERT_TRUE(portal.ready());
        FerloxTheme theme(themeBus());
        // Read without waiting: the factor must already apply when the constructor returns.
        EXPECT_DOUBLE_EQ(theme.textScale(), c.scale);
        QDBusConnection::disconnectFromBus(QStringLiteral("theme"));
    }

    FakePortal portal(bus, setting(kInterface, kTextScaling, QStringLiteral("d"), QStringLiteral("1.0")));
    ASSERT_TRUE(portal.ready());
    FerloxTheme theme(themeBus());
    ASSERT_TRUE(portal.set(kInterface, kTextScaling, 2.0));
    EXPECT_TRUE(waitUntil([&] { return theme.textScale() == 1.08; }));
    ASSERT_TRUE(portal.set(kInterface, kTextScaling, 0.5));
    EXPECT_TRUE(waitUntil([&] { return theme.textScale() == 0.9; }));
}

TEST_F(ThemePortal, APortalWithoutTheSettingsLeavesPaletteAndScaleAlone)
{
    // Answers, but knows neither key (as portals of other desktops answer for the GNOME key).
    FakePortal portal(bus, {});
    ASSERT_TRUE(portal.ready());
    // Replaces the fixture's light palette before the theme is built, so dark() can be true only
    // if the palette was consulted.
    QGuiApplication::setPalette(darkPalette());
    FerloxTheme theme(themeBus());
    EXPECT_TRUE(theme.dark());
    EXPECT_DOUBLE_EQ(theme.textScale(), 1.0);
}

TEST_F(ThemePortal, OlderPortalWithOnlyReadIsUnderstood)
{
    FakePortal portal(bus, QStringList{QStringLiteral("--read-only")}
                               + setting(kAppearance, kColorScheme, QStringLiteral("u"), QStringLiteral("1"))
                               + setting(kInterface, kTextScaling, QStringLiteral("d"), QStringLiteral("0.5")));
    ASSERT_TRUE(portal.ready());
    FerloxTheme theme(themeBus());
    // The palette is light and the unscaled factor 1.0, so neither this result nor the 0.9 below
    // could come from the fallbacks.
    EXPECT_TRUE(theme.dark());
    EXPECT_DOUBLE_EQ(theme.textScale(), 0.9);
}

TEST_F(ThemePortal, NoPreferenceOrNoPortalFollowsThePaletteLive)
{
    struct Case {
        const char *what;
        std::unique_ptr<FakePortal> portal;
    };
    std::vector<Case> cases;
    cases.push_back({"no portal on the bus", nullptr});
    cases.push_back({"portal without preference",
                     std::make_unique<FakePortal>(bus, setting(kAppearance, kColorScheme, QStringLiteral("u"),
                                                               QStringLiteral("0")))});
    for (Case &c : cases) {
        SCOPED_TRACE(c.what);
        if (c.portal)
            ASSERT_TRUE(c.portal->ready());
        // The previous round ended with the light palette, so each one sets dark again.
        QGuiApplication::setPalette(darkPalette());
        {
            // This theme lives only in the inner block; the one after it starts on the light
            // palette and checks the initial reading, not the live change.
            FerloxTheme theme(themeBus());
            EXPECT_TRUE(theme.dark());
            expectSettledOn(theme, true);
            QGuiApplication::setPalette(lightPalette());
            EXPECT_TRUE(waitUntil([&] { return !theme.dark(); }));
        }
        QGuiApplication::setPalette(lightPalette());
        FerloxTheme theme(themeBus());
        EXPECT_FALSE(theme.dark());
        QDBusConnection::disconnectFromBus(QStringLiteral("theme"));
        c.portal.reset();
    }
}

TEST_F(ThemePortal, WithoutAnyBusThePaletteDecides)
{
    // Connecting to an address that does not exist gives a disconnected object, not an exception.
    const QDBusConnection none = QDBusConnection::connectToBus(QStringLiteral("unix:path=/nonexistent/bus"),
                                                               QStringLiteral("none"));
    ASSERT_FALSE(none.isConnected());
    QGuiApplication::setPalette(darkPalette());
    FerloxTheme dark(none);
    EXPECT_TRUE(dark.dark());
    EXPECT_DOUBLE_EQ(dark.textScale(), 1.0);
    QGuiApplication::setPalette(lightPalette());
    // A second theme, built after the palette changed, so this again checks the starting state.
    FerloxTheme light(none);
    EXPECT_FALSE(light.dark());
    QDBusConnection::disconnectFromBus(QStringLiteral("none"));
}

// The whole application on the session bus: the window takes the dark scheme and every font
// the clamped scale. Runs last in this process: it makes the private bus the session bus.
TEST_F(ThemePortal, TheWindowFollowsTheSessionBusPortal)
{
    FakePortal portal(bus, setting(kAppearance, kColorScheme, QStringLiteral("u"), QStringLiteral("1"))
                               + setting(kInterface, kTextScaling, QStringLiteral("d"), QStringLiteral("2.0")));
    ASSERT_TRUE(portal.ready());
    // Qt opens the session bus once, at first use, and keeps that connection, so the address must
    // be in place before startApp.
    qputenv("DBUS_SESSION_BUS_ADDRESS", bus.address().toUtf8());
    // Taken before the application scales its font: the base of the expected sizes below, and what
    // is restored at the end.
    const QFont desktopFont = QGuiApplication::font();

    QQmlApplicationEngine engine;
    ASSERT_TRUE(ferlox::startApp(engine));
    auto *window = qobject_cast<QQuickWindow *>(engine.rootObjects().constFirst());
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(window->color(), FerloxTheme::schemeColor(ColorRole::surface, true));
    // Controls take the window's font: the style's 14 px body size at the clamped scale.
    EXPECT_EQ(window->property("font").value<QFont>().pixelSize(), qRound(14 * 1.08));
    // A font sized in pixels reports a point size of -1, so the check uses whichever unit the
    // desktop font has.
    if (desktopFont.pointSizeF() > 0)
        EXPECT_NEAR(QGuiApplication::font().pointSizeF(), desktopFont.pointSizeF() * 1.08, 0.01);
    else
        EXPECT_EQ(QGuiApplication::font().pixelSize(), qRound(desktopFont.pixelSize() * 1.08));

    ASSERT_TRUE(portal.set(kInterface, kTextScaling, 0.5));
    // The new scale must apply to the original font, not to the already enlarged one: 10 pt has to
    // become 9 pt, whereas 10.8 × 0.9 would give 9.72 and miss the tolerance.
    EXPECT_TRUE(waitUntil([&] {
        return desktopFont.pointSizeF() > 0
            ? std::abs(QGuiApplication::font().pointSizeF() - desktopFont.pointSizeF() * 0.9) < 0.01
            : QGuiApplication::font().pixelSize() == qRound(desktopFont.pixelSize() * 0.9);
    }));
    // 14 × 0.9 is 12.6, so 13 px, down from the 15 px that 15.12 rounded to before.
    EXPECT_EQ(window->property("font").value<QFont>().pixelSize(), qRound(14 * 0.9));
    QGuiApplication::setFont(desktopFont);
}

// The platform is read from the environment when QGuiApplication is constructed, so it is set
// first; "offscreen" needs no display. The Controls style likewise has to be chosen before any QML
// that uses Controls is loaded.
int main(int argc, char **argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    // Until the last test, no session bus: the tests hand the theme their own connections.
    qunsetenv("DBUS_SESSION_BUS_ADDRESS");
    QGuiApplication app(argc, argv);
    QQuickStyle::setStyle(QStringLiteral("Material"));
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
