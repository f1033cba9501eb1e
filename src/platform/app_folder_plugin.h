#pragma once

#include "platform/app_folders.h"
#include "platform/plugin_registry.h"

namespace ferlox::platform {

// The application-folder lookup as a plug-in, backed by the desktop's XDG folders.
class DesktopAppFolders final : public AppFolderPlugin {
public:
    QString applicationSupportDirectory() const override { return platform::applicationSupportDirectory(); }
    QString temporaryDirectory() const override { return platform::temporaryDirectory(); }
    QString downloadsDirectory() const override { return platform::downloadsDirectory(); }
    QString documentsDirectory() const override { return platform::documentsDirectory(); }
};

} // namespace ferlox::platform
