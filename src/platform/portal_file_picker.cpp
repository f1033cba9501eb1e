/*
 * Asks the portal's file chooser for files or a folder and turns its answer into local paths.
 * pickFiles() and pickFolder() build the options, openFile() sends them, and localPaths() reads
 * the response. An answer from the portal, even a cancelled one, is final; the fallback picker is
 * asked only when the request completes with no value.
 */
#include "platform/portal_file_picker.h"

#include <QUrl>

namespace ferlox::platform {

namespace {

constexpr auto kFileChooser = "org.freedesktop.portal.FileChooser";

// Gives an empty list for a cancelled or failed request as well as for a choice without local
// files, so callers cannot tell these apart.
QStringList localPaths(const PortalResponse &response)
{
    QStringList paths;
    if (response.code != PortalResponse::Success)
        return paths;
    const QStringList uris = response.results.value(QStringLiteral("uris")).toStringList();
    for (const QString &uri : uris) {
        const QUrl url(uri);
        if (url.isLocalFile())
            paths.append(url.toLocalFile());
        else
            qCInfo(lcPortal) << "Left out a chosen entry that is not a local file:" << uri;
    }
    return paths;
}

// Not a coroutine itself: it hands on the task of request(), which takes its arguments by value.
QCoro::Task<std::optional<PortalResponse>> openFile(const DesktopPortal &portal, QString title, QVariantMap options)
{
    options.insert(QStringLiteral("modal"), true);
    QVariantList arguments;
    arguments << QString() << title; // no parent window handle
    return portal.request(QString::fromLatin1(kFileChooser), QStringLiteral("OpenFile"), arguments, options);
}

} // namespace

PortalFilePicker::PortalFilePicker(std::shared_ptr<FilePickerPlugin> fallback, QDBusConnection bus)
    : _fallback(std::move(fallback)), _portal(std::move(bus))
{
}

PortalFileFilter PortalFilePicker::filterFor(const QStringList &extensions)
{
    PortalFileFilter filter;
    filter.label = QStringLiteral("图片和视频");
    for (const QString &extension : extensions) {
        filter.globs.append(QStringLiteral("*.") + extension.toLower());
        filter.globs.append(QStringLiteral("*.") + extension.toUpper());
    }
    return filter;
}

QCoro::Task<QStringList> PortalFilePicker::pickFiles(QString title, QStringList extensions, bool multiple)
{
    // Held by the task, so the fallback outlives a picker that is replaced meanwhile.
    const std::shared_ptr<FilePickerPlugin> fallback = _fallback;
    QVariantMap options;
    options.insert(QStringLiteral("multiple"), multiple);
    // Without extensions no filter is sent, so the dialog is not limited to certain files.
    if (!extensions.isEmpty()) {
        const PortalFileFilter filter = filterFor(extensions);
        options.insert(QStringLiteral("filters"), QVariant::fromValue(QList<PortalFileFilter>{filter}));
        // The preselected filter has to match an entry of filters, so the same value is used for
        // both.
        options.insert(QStringLiteral("current_filter"), QVariant::fromValue(filter));
    }
    const std::optional<PortalResponse> response = co_await openFile(_portal, title, options);
    if (response)
        co_return localPaths(*response);
    if (!fallback)
        co_return QStringList();
    co_return co_await fallback->pickFiles(title, extensions, multiple);
}

QCoro::Task<std::optional<QString>> PortalFilePicker::pickFolder(QString title)
{
    // Kept for the same reason as in pickFiles(): the fallback has to live through both waits.
    const std::shared_ptr<FilePickerPlugin> fallback = _fallback;
    QVariantMap options;
    options.insert(QStringLiteral("directory"), true);
    options.insert(QStringLiteral("multiple"), false);
    const std::optional<PortalResponse> response = co_await openFile(_portal, title, options);
    if (response) {
        const QStringList paths = localPaths(*response);
        // Also empty when the chosen folder is not local, which then counts as cancelled.
        if (paths.isEmpty())
            co_return std::nullopt;
        co_return paths.first();
    }
    if (!fallback)
        co_return std::nullopt;
    co_return co_await fallback->pickFolder(title);
}

} // namespace ferlox::platform
