// Starts App the way the launcher does and checks that the main window comes up.
#include "main.h"
#include "platform/app_folders.h"
#include "platform/plugin_registry.h"

#include <QGuiApplication>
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
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    ferlox::platform::configureApplicationIdentity();
    QQuickStyle::setStyle(QStringLiteral("Material"));
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
