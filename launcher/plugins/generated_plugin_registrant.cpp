/*
 * Registers the desktop's file picker and share sheet under their plug-in names, each in its own
 * guarded step. It has to run after App's own registration, whose picker it wraps.
 */
#include "generated_plugin_registrant.h"

#include "platform/portal_file_picker.h"
#include "share_sheet.h"

namespace ferlox {

void RegisterGeneratedPlugins(platform::PluginRegistry &registry, QQmlEngine &engine)
{
    const QString picker = QString::fromLatin1(platform::FilePickerPlugin::kName);
    platform::PluginRegistry::registerGuarded(picker, [&] {
        // The picker App registered itself (its own dialog) serves when no portal answers.
        auto fallback = registry.plugin<platform::FilePickerPlugin>(picker);
        // The earlier picker is fetched before this call registers the new one under the same
        // name, and the new one then holds it.
        registry.registerPlugin<platform::FilePickerPlugin>(
            picker, std::make_shared<platform::PortalFilePicker>(std::move(fallback)));
    });
    const QString sheet = QString::fromLatin1(platform::ShareSheetPlugin::kName);
    platform::PluginRegistry::registerGuarded(sheet, [&] {
        registry.registerPlugin<platform::ShareSheetPlugin>(
            sheet, std::make_shared<DesktopShareSheet>(std::make_shared<QmlShareChooser>(&engine)));
    });
}

} // namespace ferlox
