/*
 * Looks the share sheet up in the plug-in registry at each call and awaits its answer, so a sheet
 * registered later is still found; without a file or a sheet it throws before anything is shown.
 */
#include "services/files/file_share_service.h"

#include "platform/plugin_registry.h"
#include "services/files/file_opener_service.h"
#include "support/errors.h"

#include <QFileInfo>
#include <memory>

namespace ferlox {

const FileShareService &FileShareService::instance()
{
    static const FileShareService service;
    return service;
}

QCoro::Task<bool> FileShareService::share(QString path) const
{
    // A folder fails this check too, with the same message.
    if (!QFileInfo(path).isFile())
        throw FileSystemError("File does not exist");
    // Held until the sheet is done, even if the plug-in is unregistered meanwhile.
    const std::shared_ptr<platform::ShareSheetPlugin> sheet =
        platform::PluginRegistry::instance().plugin<platform::ShareSheetPlugin>();
    if (!sheet) {
        qCWarning(lcFiles) << "No share sheet plug-in is registered";
        throw FileSystemError("No share sheet is available");
    }
    co_return co_await sheet->shareFile(path);
}

} // namespace ferlox
