#pragma once

#include "features/transfer/peer_names.h"
#include "models/transfer_task.h"

#include <QDBusConnection>
#include <QElapsedTimer>
#include <QHash>
#include <QList>
#include <QLoggingCategory>
#include <QObject>
#include <QSet>
#include <QStringList>
#include <QTimer>
#include <chrono>
#include <functional>
#include <optional>

namespace ferlox {

Q_DECLARE_LOGGING_CATEGORY(lcNotify)

// Desktop notifications (org.freedesktop.Notifications) for received files. Fed with the
// transfer service's task snapshots, it notices receiving tasks that have become completed
// and tells the user which file arrived from which device, with an action that shows the
// file in the file manager. Files from one device that arrive within a few seconds of each
// other share one notification ("已收到 N 个文件，来自 …"), which is updated in place.
// Clicking the notification itself shows the window at the history where the program has
// set a way to (setShowHistory), with the activation token the server sent for that click;
// its button ("在文件夹中显示" / "打开文件夹") shows the file in the file manager.
// Nothing is shown while suppressed (the window is focused and shows the queue); files that
// arrive meanwhile are not told later.
//
// The files of a folder (one send, one top folder) are told as one notification naming the
// folder and its file count (收到文件夹 "旅行 照片"（42 个文件）), whose action opens the folder.
// Its files arrive one after another, and the receiver cannot know how many are still to
// come: the folder is told once no file of it has arrived for the group window and none of
// its files is being received (a file still on its way holds the notification back, at most
// kLongestFolderHold after the last arrival). Files that arrive after it was told update the
// same notification with the new count.
class ReceiveNotifier : public QObject {
    Q_OBJECT
public:
    // How long after a file a following one from the same device still joins its notification.
    static constexpr std::chrono::milliseconds kGroupWindow{4000};
    // A folder whose next file takes longer than this to arrive is told with the files it has
    // so far (a sender that paused or vanished leaves its file "transferring" here).
    static constexpr std::chrono::milliseconds kLongestFolderHold{60000};

    using Reveal = std::function<void(const QString &path)>;
    // Shows the window at the history; the token (empty when the server sent none) lets a
    // Wayland compositor bring the window to the front.
    using ShowHistory = std::function<void(const QString &activationToken)>;

    // reveal shows a file in the file manager; by default FileOpenerService's reveal.
    explicit ReceiveNotifier(QDBusConnection bus = QDBusConnection::sessionBus(), Reveal reveal = {},
                             std::chrono::milliseconds groupWindow = kGroupWindow, QObject *parent = nullptr);

public Q_SLOTS:
    void onTasks(const QList<TransferTask> &tasks);
    void setSuppressed(bool suppressed) { _suppressed = suppressed; }

public:
    // Names the sending device where its address is known (else the address is told).
    void setPeerNames(const PeerNames &names) { _peerNames = names; }
    // Where set, clicking a notification shows the history instead of revealing the file.
    void setShowHistory(ShowHistory showHistory) { _showHistory = std::move(showHistory); }

private Q_SLOTS:
    void onActionInvoked(uint id, const QString &action);
    // Sent by the server just before ActionInvoked (org.freedesktop.Notifications, version 1.2 of the interface).
    void onActivationToken(uint id, const QString &token);
    void onNotificationClosed(uint id, uint reason);

private:
    struct Group {
        quint64 generation = 0;   // tells a group from the one that replaced it
        uint notificationId = 0;  // 0 until the server has answered the first Notify
        bool inFlight = false;    // a Notify of this group waits for its answer
        qsizetype shownCount = 0; // files the shown notification tells of
        QStringList fileNames;
        QString lastPath;
        QElapsedTimer sinceLast;
        QString peerName;
        // A folder's group: its name and the files of it that arrived; told once quiet.
        QString folderName;
        qsizetype folderFiles = 0;
        bool folderWaits = false;

        qsizetype count() const { return folderName.isEmpty() ? fileNames.size() : folderFiles; }
    };

    void notifyReceived(const TransferTask &task);
    void folderFileArrived(const QString &key, const TransferTask &task);
    // Tells the folders that have been quiet long enough; looks again later for the others.
    void tellQuietFolders();
    // Shows the group's notification once the server's capabilities are known.
    void sendNotification(const QString &peerName, Group &group);
    void dispatchNotification(const QString &peerName, Group &group);
    void askCapabilities();
    void onCapabilities(const QDBusMessage &reply);
    void onNotifyReply(const QString &peerName, quint64 generation, const QDBusMessage &reply);

    QDBusConnection _bus;
    Reveal _reveal;
    ShowHistory _showHistory;
    std::chrono::milliseconds _groupWindow;
    bool _suppressed = false;
    // Whether the server reads markup in bodies ("body-markup"); unknown until it answered,
    // and asked again after a failed answer (the server may not have been up yet).
    std::optional<bool> _bodyMarkup;
    bool _askingCapabilities = false;
    QStringList _waitingForCapabilities; // groups (by device name) to show once it answered
    PeerNames _peerNames;
    QSet<QString> _completedIds;
    quint64 _generations = 0;
    QHash<QString, Group> _groups;       // by sending device's name, or a folder's group key
    QSet<QString> _foldersInFlight;      // folders with a file being received
    QTimer _folderCheck;
    QHash<uint, QString> _revealPaths;   // notification id → file its action shows
    QHash<uint, QString> _activationTokens; // notification id → token for its pending action
};

} // namespace ferlox
