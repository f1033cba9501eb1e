#pragma once

#include "features/history/history_list_model.h"
#include "features/shared/feature_controller.h"
#include "features/transfer/peer_names.h"
#include "models/received_file.h"
#include "services/storage/storage_management_service.h"

#include <QVariantMap>
#include <QtQml/qqmlregistration.h>
#include <optional>

namespace ferlox {

// The received files and their storage: the history and the totals of the receive folder,
// the history sheet and its actions, and revealing and sharing a file (also from the queue).
class HistoryController : public FeatureController {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by the home screen's controller")

    Q_PROPERTY(ferlox::HistoryListModel *receivedFiles READ historyModel CONSTANT)
    Q_PROPERTY(QVariantMap storageUsage READ storageUsageMap NOTIFY storageUsageChanged)
    Q_PROPERTY(bool hasStorageUsage READ hasStorageUsage NOTIFY storageUsageChanged)

public:
    HistoryController(AppContext &context, StatusLine &status, PageUi &ui, QObject *parent);

    QList<ReceivedFile> receivedFileList() const { return _receivedFiles; }
    HistoryListModel *historyModel() const { return _historyModel; }
    std::optional<StorageUsage> storageUsage() const { return _storageUsage; }
    QVariantMap storageUsageMap() const;
    bool hasStorageUsage() const { return _storageUsage.has_value(); }
    void setPeerNames(const PeerNames &names) { _historyModel->setPeerNames(names); }

    // Start steps and the end.
    void subscribe();
    QCoro::Task<> startHistory();
    QCoro::Task<> refreshStorageUsage();
    void stop();

    Q_INVOKABLE QCoro::QmlTask openHistory();
    Q_INVOKABLE QCoro::QmlTask revealFile(const QString &path);
    Q_INVOKABLE QCoro::QmlTask shareFile(const QString &path);
    // Opens a received file with the desktop's default application for its kind.
    Q_INVOKABLE void openFile(const QString &path);
    // The history sheet's actions: clearing the history closes the sheet; clearing the
    // temporary files and deleting a file complete with the refreshed storage totals.
    Q_INVOKABLE QCoro::QmlTask clearHistory();
    Q_INVOKABLE QCoro::QmlTask clearTemporaryFiles();
    Q_INVOKABLE QCoro::QmlTask deleteHistoryFile(const QString &path);

    static QVariantMap usageMap(const std::optional<StorageUsage> &usage);

Q_SIGNALS:
    void receivedFilesChanged();
    void storageUsageChanged();

private:
    friend struct DevicesPageStateTestAccess;

    void _onReceivedFiles(const QList<ReceivedFile> &files);
    QCoro::Task<> _shareFile(QString path);
    QCoro::Task<> _openHistory();
    QCoro::Task<> _clearHistory();
    QCoro::Task<std::optional<StorageUsage>> _clearTemporaryFiles();
    QCoro::Task<std::optional<StorageUsage>> _deleteHistoryFile(QString path);

    QMetaObject::Connection _historySubscription;
    QList<ReceivedFile> _receivedFiles;
    std::optional<StorageUsage> _storageUsage;
    HistoryListModel *_historyModel;
};

} // namespace ferlox
