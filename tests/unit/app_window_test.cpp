// Starts App the way the launcher does and checks that the main window comes up.
#include "main.h"
#include "platform/app_folders.h"
#include "platform/plugin_registry.h"

#include <QDir>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QTemporaryDir>
#include <QQmlApplicationEngine>
#include <QQuickStyle>
#include <QQuickWindow>
#include <gtest/gtest.h>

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
    while (status->property("text").toString() != QStringLiteral("正在搜索附近设备") && waited.elapsed() < 20000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    EXPECT_EQ(status->property("text").toString(), QStringLiteral("正在搜索附近设备"));

    auto &registry = ferlox::platform::PluginRegistry::instance();
    EXPECT_TRUE(registry.plugin<ferlox::platform::FilePickerPlugin>());
    EXPECT_TRUE(registry.plugin<ferlox::platform::AppFolderPlugin>());
    // Asking for a plug-in under the wrong interface gives nothing rather than a bad cast.
    EXPECT_FALSE(registry.plugin<ferlox::platform::ShareSheetPlugin>(QStringLiteral("FilePicker")));
}

TEST(PluginRegistry, AFailingRegistrationIsReportedAndStartUpGoesOn)
{
    EXPECT_FALSE(ferlox::platform::PluginRegistry::registerGuarded(QStringLiteral("Broken"), [] {
        throw std::runtime_error("no such device");
    }));
    EXPECT_TRUE(ferlox::platform::PluginRegistry::registerGuarded(QStringLiteral("Fine"), [] {}));
}

int main(int argc, char **argv)
{
    // The home screen starts its services: their files go to a home of this run's own.
    QTemporaryDir home(QDir::tempPath() + QStringLiteral("/ferlox-window-XXXXXX"));
    const QByteArray root = home.path().toUtf8();
    qputenv("HOME", root);
    qputenv("XDG_DATA_HOME", root + "/data");
    qputenv("XDG_CONFIG_HOME", root + "/config");
    qputenv("XDG_CACHE_HOME", root + "/cache");
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    ferlox::platform::configureApplicationIdentity();
    QQuickStyle::setStyle(QStringLiteral("Material"));
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
