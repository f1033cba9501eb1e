/*
 * Prepares the engine before the root object exists: the desktop file picker and app folders are
 * registered first, then thumbnails are installed, and the window comes last so that it finds them
 * in place.
 */
#include "main.h"

#include "platform/app_folder_plugin.h"
#include "platform/plugin_registry.h"
#include "app/desktop_file_picker.h"
#include "app/ferlox_app.h"
#include "features/transfer/thumbnail_provider.h"

namespace ferlox {

namespace {

void registerOwnPlugins(QQmlApplicationEngine &engine)
{
    auto &registry = platform::PluginRegistry::instance();
    // Each plug-in has a guarded call of its own, so one that fails to register does not keep the
    // other out.
    platform::PluginRegistry::registerGuarded(QString::fromLatin1(platform::FilePickerPlugin::kName), [&] {
        registry.registerPlugin<platform::FilePickerPlugin>(
            QString::fromLatin1(platform::FilePickerPlugin::kName),
            std::make_shared<DesktopFilePicker>(&engine));
    });
    platform::PluginRegistry::registerGuarded(QString::fromLatin1(platform::AppFolderPlugin::kName), [&] {
        registry.registerPlugin<platform::AppFolderPlugin>(
            QString::fromLatin1(platform::AppFolderPlugin::kName),
            std::make_shared<platform::DesktopAppFolders>());
    });
}

} // namespace

bool startApp(QQmlApplicationEngine &engine)
{
    registerOwnPlugins(engine);
    ThumbnailProvider::install(engine);
    // Only this step decides the result; a plug-in that failed to register does not turn it false.
    return FerloxApp::show(engine);
}

} // namespace ferlox
