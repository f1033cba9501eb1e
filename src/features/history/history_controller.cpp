/*
 * Keeps the list of received files and the storage totals current and runs the history sheet's
 * actions. The subscription feeds service updates into _receivedFiles and the list model, while
 * refreshStorageUsage is the one place that stores new totals; clearing and deleting refresh
 * through it. After a wait, a coroutine checks its guard before it touches the object again, since
 * the controller may have been destroyed meanwhile. Recoverable failures of sharing, of clearing
 * temporary files and of deleting become status text, and the last two also reach the sheet
 * through usageResult.
 */
#include "features/history/history_controller.h"

#include "features/devices/page_ui.h"
#include "services/context/app_context.h"
#include "services/files/file_opener_service.h"
#include "services/files/file_share_service.h"
#include "services/history/received_history_service.h"
#include "support/errors.h"
#include "support/event_stream.h"

#include <QDesktopServices>
#include <QFileInfo>
#include <QUrl>

namespace ferlox {

namespace {

// Completes without totals, for an action called while the controller is not live; usageMap turns
// that into an empty map without a "failed" key.
QCoro::Task<std::optional<StorageUsage>> noUsage()
{
    co_return std::nullopt;
}

// The new totals for the history sheet, or {failed: true, error: text} when the action
// failed with a recoverable error (the sheet then keeps its list and totals).
QCoro::Task<QVariant> usageResult(QCoro::Task<std::optional<StorageUsage>> task)
{
    // Stays an invalid QVariant when an unexpected exception is caught below, unlike the empty map
    // that absent totals give.
    QVariant result;
    try {
        result = HistoryController::usageMap(co_await std::move(task));
    } catch (const RecoverableError &e) {
        result = QVariantMap{{QStringLiteral("failed"), true}, {QStringLiteral("error"), e.message()}};
    } catch (const std::exception &e) {
        qCWarning(lcDevicesPage) << "history action ended with an error:" << e.what();
    }
    co_return result;
}

} // namespace

HistoryController::HistoryController(AppContext &context, StatusLine &status, PageUi &ui, QObject *parent)
    : FeatureController(context, status, ui, parent), _historyModel(new HistoryListModel(this))
{
}

QVariantMap HistoryController::usageMap(const std::optional<StorageUsage> &usage)
{
    if (!usage)
        return {};
    // Only totalBytes mixes the two kinds: fileBytes 1000 and temporaryBytes 200 give 1200.
    return QVariantMap{{QStringLiteral("directoryPath"), usage->directoryPath},
                       {QStringLiteral("fileCount"), usage->fileCount},
                       {QStringLiteral("fileBytes"), usage->fileBytes},
                       {QStringLiteral("totalBytes"), usage->fileBytes + usage->temporaryBytes},
                       {QStringLiteral("temporaryFileCount"), usage->temporaryFileCount},
                       {QStringLiteral("temporaryBytes"), usage->temporaryBytes}};
}

QVariantMap HistoryController::storageUsageMap() const
{
    return usageMap(_storageUsage);
}

void HistoryController::subscribe()
{
    _historySubscription = ferlox::subscribe(&_context.history(), &ReceivedHistoryService::filesChanged, this,
                                             [this](const QList<ReceivedFile> &files) { _onReceivedFiles(files); });
}

void HistoryController::stop()
{
    setLive(false);
    disconnect(_historySubscription);
}

void HistoryController::_onReceivedFiles(const QList<ReceivedFile> &files)
{
    // List and model are both updated before the signal, so a handler that reads either sees the
    // new files.
    _receivedFiles = files;
    _historyModel->setFiles(files);
    Q_EMIT receivedFilesChanged();
}

QCoro::Task<> HistoryController::startHistory()
{
    co_await _context.history().start();
}

QCoro::Task<> HistoryController::refreshStorageUsage()
{
    // The QPointer turns null when the controller is destroyed during the wait, so it is checked
    // before a member is written. When usage() throws, the former totals stay in place.
    QPointer<FeatureController> guard(this);
    const StorageUsage usage = co_await _context.storage().usage();
    if (!_shown(guard))
        co_return;
    _storageUsage = usage;
    Q_EMIT storageUsageChanged();
}

QCoro::Task<> HistoryController::_shareFile(QString path)
{
    QPointer<FeatureController> guard(this);
    try {
        co_await FileShareService::instance().share(path);
    } catch (const RecoverableError &e) {
        if (_shown(guard))
            _status.set(StatusKind::Error, QStringLiteral("导出失败：") + e.message());
    }
}

QCoro::Task<> HistoryController::_openHistory()
{
    QPointer<FeatureController> guard(this);
    // Awaited first so that the sheet opens with fresh totals; when the refresh throws, the sheet
    // is not shown.
    co_await refreshStorageUsage();
    if (_shown(guard))
        _ui.showHistory();
}

QCoro::Task<> HistoryController::_clearHistory()
{
    QPointer<FeatureController> guard(this);
    // The sheet closes last: an error in clearing or in the refresh leaves it open.
    co_await _context.history().clear();
    if (!_shown(guard))
        co_return;
    co_await refreshStorageUsage();
    if (_shown(guard))
        _ui.closeHistory();
}

QCoro::Task<std::optional<StorageUsage>> HistoryController::_clearTemporaryFiles()
{
    QPointer<FeatureController> guard(this);
    // Holds the error until after the try block, so that the guard is checked before the status
    // line is touched. A refresh that fails is caught here too and gets the same prefix.
    std::optional<RecoverableError> failure;
    int removed = 0;
    try {
        removed = co_await _context.storage().clearTemporaryFiles();
        if (!_shown(guard))
            co_return std::nullopt;
        co_await refreshStorageUsage();
    } catch (const RecoverableError &e) {
        failure = RecoverableError(e.kind(), QStringLiteral("清理临时文件失败：") + e.message());
    }
    if (!_shown(guard))
        co_return std::nullopt;
    if (failure) {
        // The sheet keeps its list and totals and shows this text too.
        _status.set(StatusKind::Error, failure->message());
        // Thrown with the prefixed text, so usageResult hands the sheet the same message that the
        // status line shows.
        throw *failure;
    }
    _status.set(StatusKind::Info, QStringLiteral("已清理 %1 个临时文件").arg(removed));
    co_return _storageUsage;
}

QCoro::Task<std::optional<StorageUsage>> HistoryController::_deleteHistoryFile(QString path)
{
    QPointer<FeatureController> guard(this);
    // The name the file is stored under, which the history sheet shows.
    QString fileName = QFileInfo(path).fileName();
    // Looked up before the deletion, because _receivedFiles can be replaced while this coroutine
    // waits. Without a match, the name taken from the path stays.
    for (const ReceivedFile &file : std::as_const(_receivedFiles)) {
        if (file.path == path) {
            fileName = HistoryListModel::savedNameOf(file);
            break;
        }
    }
    std::optional<RecoverableError> failure;
    bool deleted = false;
    try {
        deleted = co_await _context.storage().deleteFile(path);
        if (!_shown(guard))
            co_return std::nullopt;
        // The file goes first and its entry second: when deleteFile throws, the entry stays. A
        // false result does not stop here, so the entry of a missing file is removed too.
        co_await _context.history().removeByPath(path);
        if (!_shown(guard))
            co_return std::nullopt;
        co_await refreshStorageUsage();
    } catch (const RecoverableError &e) {
        failure = RecoverableError(e.kind(), QStringLiteral("删除失败：") + e.message());
    }
    if (!_shown(guard))
        co_return std::nullopt;
    if (failure) {
        // The sheet keeps the entry and the totals and shows this text too.
        _status.set(StatusKind::Error, failure->message());
        throw *failure;
    }
    _status.set(StatusKind::Info, deleted ? QStringLiteral("已删除 ") + fileName : QStringLiteral("文件已不存在"));
    co_return _storageUsage;
}

QCoro::QmlTask HistoryController::openHistory()
{
    return _action([&] { return _openHistory(); }, "open history");
}

QCoro::QmlTask HistoryController::revealFile(const QString &path)
{
    return _action([&] { return FileOpenerService::instance().reveal(path); }, "reveal");
}

void HistoryController::openFile(const QString &path)
{
    if (!isLive())
        return;
    // isFile also refuses folders. The check gives a missing file its own message instead of the
    // one about no application.
    if (!QFileInfo(path).isFile()) {
        _status.set(StatusKind::Error, QStringLiteral("打开失败：文件已不存在"));
        return;
    }
    if (!QDesktopServices::openUrl(QUrl::fromLocalFile(path)))
        _status.set(StatusKind::Error, QStringLiteral("打开失败：没有能打开此文件的应用"));
}

QCoro::QmlTask HistoryController::shareFile(const QString &path)
{
    return _action([&] { return _shareFile(path); }, "share");
}

QCoro::QmlTask HistoryController::clearHistory()
{
    return _action([&] { return _clearHistory(); }, "clear history");
}

QCoro::QmlTask HistoryController::clearTemporaryFiles()
{
    // Goes through usageResult instead of _action, because the sheet needs the totals or the error
    // text as a value.
    if (!isLive())
        return usageResult(noUsage());
    return usageResult(_clearTemporaryFiles());
}

QCoro::QmlTask HistoryController::deleteHistoryFile(const QString &path)
{
    if (!isLive())
        return usageResult(noUsage());
    return usageResult(_deleteHistoryFile(path));
}

} // namespace ferlox
