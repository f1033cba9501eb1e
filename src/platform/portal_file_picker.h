#pragma once

#include "platform/desktop_portal.h"
#include "platform/plugin_registry.h"

#include <memory>

namespace ferlox::platform {

// Open-file and choose-folder dialogs through the portal's file chooser
// (org.freedesktop.portal.FileChooser), which shows the desktop's own dialog and works in
// sandboxes. When no portal answers, the fallback picker (the program's own dialog) is asked.
// Local paths come back; entries the portal gives as non-local URIs are left out.
class PortalFilePicker final : public FilePickerPlugin {
public:
    explicit PortalFilePicker(std::shared_ptr<FilePickerPlugin> fallback,
                              QDBusConnection bus = QDBusConnection::sessionBus());

    QCoro::Task<QStringList> pickFiles(QString title, QStringList extensions, bool multiple) override;
    QCoro::Task<std::optional<QString>> pickFolder(QString title) override;

    // The filter the file chooser gets for the extensions: both the lower-case and the
    // upper-case glob of each (cameras write IMG_0001.JPG).
    static PortalFileFilter filterFor(const QStringList &extensions);

private:
    std::shared_ptr<FilePickerPlugin> _fallback;
    DesktopPortal _portal;
};

} // namespace ferlox::platform
