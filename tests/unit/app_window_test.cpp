// Starts App the way the launcher does and checks that the main window comes up.
#include "main.h"
#include "app/ferlox_app.h"
#include "app/running_transfers.h"
#include "features/devices/devices_page.h"
#include "features/transfer/task_list_model.h"
#include "platform/app_folders.h"
#include "platform/plugin_registry.h"
#include "theme/ferlox_theme.h"

#include <QDir>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QTemporaryDir>
#include <QQmlApplicationEngine>
#include <QQmlComponent>
#include <QQuickItem>
#include <QQuickStyle>
#include <QQuickWindow>
#include <gtest/gtest.h>

#include <memory>

// Starts the real QML application in an offscreen process and inspects the object tree it builds.
// Each window test makes its own engine, loads the window through startApp or a small inline
// scene, and finds objects by type or object name. No event loop runs between the checks, so
// whatever settles later is awaited by pumping events under a time limit, with the expectation
// afterwards reporting a timeout. The plug-in test needs no window. main must set the private
// home, the platform and the style before a test loads QML.
TEST(AppWindow, StartsWithTheFerloxWindowAndOwnPlugins)
{
    QQmlApplicationEngine engine;
    ASSERT_TRUE(ferlox::startApp(engine));
    ASSERT_EQ(engine.rootObjects().size(), 1);
    auto *window = qobject_cast<QQuickWindow *>(engine.rootObjects().first());
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(window->title(), QStringLiteral("Ferlox"));
    EXPECT_TRUE(window->isVisible());
    EXPECT_EQ(QQuickStyle::name(), QStringLiteral("Material"));

    // The home screen shows its controller's live status line, not a placeholder.
    auto *status = window->findChild<QObject *>(QStringLiteral("statusText"));
    ASSERT_NE(status, nullptr);
    QElapsedTimer waited;
    waited.start();
    // Each pass handles events for up to 50 ms, and the loop ends as soon as the text matches.
    // After 20 seconds it gives up, and the expectation below then fails showing the text that was
    // really there.
    while (status->property("text").toString() != QStringLiteral("正在搜索附近设备") && waited.elapsed() < 20000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    EXPECT_EQ(status->property("text").toString(), QStringLiteral("正在搜索附近设备"));

    auto &registry = ferlox::platform::PluginRegistry::instance();
    EXPECT_TRUE(registry.plugin<ferlox::platform::FilePickerPlugin>());
    EXPECT_TRUE(registry.plugin<ferlox::platform::AppFolderPlugin>());
    // Asking for a plug-in under the wrong interface gives nothing rather than a bad cast.
    EXPECT_FALSE(registry.plugin<ferlox::platform::ShareSheetPlugin>(QStringLiteral("FilePicker")));
}

// Closing the window asks first only while a task is connecting or transferring; the
// question reads the tasks of the controller the window shows.
TEST(AppWindow, RunningTransfersAreTheShownControllersConnectingOrTransferringTasks)
{
    QQmlApplicationEngine engine;
    ASSERT_TRUE(ferlox::startApp(engine));
    auto *window = qobject_cast<QQuickWindow *>(engine.rootObjects().first());
    ASSERT_NE(window, nullptr);
    // A freshly started window has no running transfer; this is the state in which closing asks
    // nothing.
    EXPECT_FALSE(ferlox::windowHasRunningTransfer(window));
    const auto pages = window->findChildren<ferlox::DevicesPageState *>();
    ASSERT_EQ(pages.size(), 1);

    using ferlox::TransferStatus;
    // Every row pairs a status with the expected answer: only connecting and transferring count as
    // running. A queued or paused task does not, though it is unfinished.
    const QList<std::pair<TransferStatus, bool>> cases{
        {TransferStatus::queued, false},      {TransferStatus::connecting, true}, {TransferStatus::transferring, true},
        {TransferStatus::paused, false},      {TransferStatus::completed, false}, {TransferStatus::failed, false},
        {TransferStatus::canceled, false},
    };
    for (const auto &[status, running] : cases) {
        // A completed task stands first in the list, so an answer taken from the first task alone
        // would be wrong. In the connecting row the list is {completed, connecting} and the
        // expected result is true.
        ferlox::TransferTask idle;
        idle.id = QStringLiteral("idle");
        idle.status = TransferStatus::completed;
        ferlox::TransferTask task;
        task.id = QStringLiteral("task");
        task.status = status;
        const QList<ferlox::TransferTask> tasks{idle, task};
        EXPECT_EQ(ferlox::hasRunningTransfer(tasks), running) << static_cast<int>(status);
        // The same list goes into the model of the shown page, so the window's answer can be
        // checked without a real transfer. No events are pumped before the next check: the answer
        // has to follow the model at once.
        pages.first()->devices()->taskModel()->setTasks(tasks);
        EXPECT_EQ(ferlox::windowHasRunningTransfer(window), running) << static_cast<int>(status);
    }
    // An empty list has nothing running.
    EXPECT_FALSE(ferlox::hasRunningTransfer({}));
}

TEST(AppWindow, MaterialStyleAndWindowTakeTheGeneratedScheme)
{
    QQmlApplicationEngine engine;
    ASSERT_TRUE(ferlox::startApp(engine));
    auto *window = qobject_cast<QQuickWindow *>(engine.rootObjects().first());
    ASSERT_NE(window, nullptr);
    // The theme is fetched from this engine, because a QML singleton belongs to the engine that
    // made it. Another engine's instance would not drive this window.
    auto *theme = engine.singletonInstance<ferlox::FerloxTheme *>(qmlTypeId("Ferlox", 1, 0, "FerloxTheme"));
    ASSERT_NE(theme, nullptr);
    EXPECT_EQ(window->color(), theme->surface());
    // The theme's current surface and the scheme's own colour are both compared, so the theme
    // cannot agree with the window while holding a colour outside the scheme.
    EXPECT_EQ(window->color(), ferlox::FerloxTheme::schemeColor(ferlox::color::ColorRole::surface, theme->dark()));

    // Both schemes reach the window once the blend has settled; a picture of each is kept.
    const bool startedDark = theme->dark();
    // The opposite scheme comes first, so that the first pass is a real change. Starting light,
    // the passes are dark and then light, which also leaves the theme as it was found.
    for (const bool dark : {!startedDark, startedDark}) {
        theme->setDark(dark);
        const QColor surface = ferlox::FerloxTheme::schemeColor(ferlox::color::ColorRole::surface, dark);
        QElapsedTimer settling;
        settling.start();
        // During the blend the window has colours between the two schemes, so the loop waits for
        // the exact target, at most 5 seconds for each scheme.
        while (window->color() != surface && settling.elapsed() < 5000)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        EXPECT_EQ(window->color(), surface);
        const QImage picture = window->grabWindow();
        // A null image means that nothing could be grabbed. The picture is only a by-product,
        // written to the working directory, so its absence does not fail the test.
        if (!picture.isNull())
            picture.save(dark ? QStringLiteral("main_window_dark.png") : QStringLiteral("main_window_light.png"));
    }
}

// The icon font draws a ligature name as one square glyph, so elements write icons by name.
TEST(AppWindow, IconFontDrawsGlyphsByLigatureName)
{
    QQmlApplicationEngine engine;
    // This test does not go through startApp, so it sets the import path and registers the types
    // itself. Both must come before the component is compiled, or the Ferlox import in the scene
    // would not resolve.
    engine.addImportPath(QStringLiteral("qrc:/"));
    ferlox::FerloxApp::registerTypes();
    QQmlComponent component(&engine);
    component.setData(R"(
        import QtQuick
        import Ferlox
        Window {
            width: 400; height: 120; visible: true
            color: FerloxTheme.surface
            Row {
                objectName: "icons"
                anchors.centerIn: parent
                spacing: 16
                Repeater {
                    model: ["history", "tune", "add_link", "router", "smartphone", "check_circle"]
                    Text {
                        required property string modelData
                        font.family: FerloxTheme.iconFont
                        font.pixelSize: 48
                        color: FerloxTheme.primary
                        text: modelData
                    }
                }
            }
        })", QUrl(QStringLiteral("qrc:/icon_font_check.qml")));
    // create() returns null when the scene does not compile, and the component's error text then
    // explains why. The pointer is declared after the engine, so the window is destroyed before
    // the engine it depends on.
    std::unique_ptr<QObject> root(component.create());
    ASSERT_TRUE(root) << component.errorString().toStdString();
    auto *row = root->findChild<QQuickItem *>(QStringLiteral("icons"));
    ASSERT_NE(row, nullptr);
    const auto glyphs = row->childItems();
    ASSERT_EQ(glyphs.size(), 7); // six texts and the repeater
    for (QQuickItem *glyph : glyphs) {
        // The repeater is a child item of the row too, but has no text property. Reading it gives
        // an empty string, which skips it here.
        if (glyph->property("text").toString().isEmpty())
            continue;
        SCOPED_TRACE(glyph->property("text").toString().toStdString());
        // One icon is as wide as the 48 pixel font size, within a pixel. Were the ligature
        // missing, "check_circle" would be laid out as twelve letters and come out far wider.
        EXPECT_NEAR(glyph->implicitWidth(), 48.0, 1.0);
    }
    auto *window = qobject_cast<QQuickWindow *>(root.get());
    ASSERT_NE(window, nullptr);
    // Let the window be shown and laid out before taking its picture.
    QElapsedTimer shown;
    shown.start();
    // Events are pumped for at least half a second even if the window is exposed earlier, and for
    // at most 5 seconds if it is never exposed.
    while (shown.elapsed() < 500 || (!window->isExposed() && shown.elapsed() < 5000))
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    const QImage picture = window->grabWindow();
    if (!picture.isNull())
        picture.save(QStringLiteral("icon_font.png"));
}

TEST(PluginRegistry, AFailingRegistrationIsReportedAndStartUpGoesOn)
{
    // The exception must stop inside registerGuarded and come back as false. If it escaped, this
    // test would fail instead of going on to the next registration.
    EXPECT_FALSE(ferlox::platform::PluginRegistry::registerGuarded(QStringLiteral("Broken"), [] {
        throw std::runtime_error("no such device");
    }));
    EXPECT_TRUE(ferlox::platform::PluginRegistry::registerGuarded(QStringLiteral("Fine"), [] {}));
}

// Order matters here: the environment is set before QGuiApplication is constructed, since the
// constructor picks the platform plug-in, and the style is chosen before any test loads Qt Quick
// Controls. The temporary home is declared before the application, so it is removed after the
// application is gone.
int main(int argc, char **argv)
{
    // The home screen starts its services: their files go to a home of this run's own.
    QTemporaryDir home(QDir::tempPath() + QStringLiteral("/ferlox-window-XXXXXX"));
    const QByteArray root = home.path().toUtf8();
    // HOME and the XDG variables all point below the one temporary folder, so neither the tests
    // nor services reading these paths touch the user's own files.
    qputenv("HOME", root);
    qputenv("XDG_DATA_HOME", root + "/data");
    qputenv("XDG_CONFIG_HOME", root + "/config");
    qputenv("XDG_CACHE_HOME", root + "/cache");
    // The offscreen platform lets the windows open on a machine without a display.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    ferlox::platform::configureApplicationIdentity();
    QQuickStyle::setStyle(QStringLiteral("Material"));
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
