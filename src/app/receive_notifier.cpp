/*
 * Tells the user of received files, joining those that arrive close together into one notification
 * per sender or folder. onTasks picks newly completed receptions from each snapshot; single files
 * go to notifyReceived, while folder files are counted and told by tellQuietFolders once their
 * folder is quiet. Both end in sendNotification, which waits for the server's capabilities if need
 * be, and onNotifyReply stores the id that updates and clicks refer to. A group's inFlight flag
 * holds back further calls until the reply is there.
 */
#include "app/receive_notifier.h"

#include "app/desktop_notifications.h"

#include "features/transfer/task_groups.h"
#include "services/files/file_opener_service.h"
#include "support/async.h"

#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QFileInfo>
#include <utility>

namespace ferlox {

Q_LOGGING_CATEGORY(lcNotify, "ferlox.notify")

namespace {

constexpr auto kRevealAction = "reveal";
constexpr auto kDefaultAction = "default";
// Bound on the file names a grouped notification lists; the count says how many there are.
constexpr int kListedNames = 5;
// Activation tokens are short opaque texts; a longer one from the bus is not kept.
constexpr qsizetype kMaxActivationTokenLength = 1024;

QString receivedName(const TransferTask &task)
{
    // The name on disk can differ from the one sent, so it is preferred where it is known.
    if (task.savedPath && !task.savedPath->isEmpty())
        return QFileInfo(*task.savedPath).fileName();
    return task.fileName;
}

} // namespace

ReceiveNotifier::ReceiveNotifier(QDBusConnection bus, Reveal reveal, std::chrono::milliseconds groupWindow,
                                 QObject *parent)
    : QObject(parent), _bus(std::move(bus)), _reveal(std::move(reveal)), _groupWindow(groupWindow)
{
    if (!_reveal)
        _reveal = [](const QString &path) {
            startDetached(FileOpenerService::instance().reveal(path), "reveal a received file");
        };
    notifications::connectSignals(_bus, this);
    notifications::connectActivationToken(_bus, this);
    _folderCheck.setSingleShot(true);
    connect(&_folderCheck, &QTimer::timeout, this, &ReceiveNotifier::tellQuietFolders);
    // Known before the first file arrives, so its notification is not held up.
    askCapabilities();
}

void ReceiveNotifier::onTasks(const QList<TransferTask> &tasks)
{
    // Rebuilt from each snapshot, so a folder whose last file has completed, failed or left the
    // list no longer counts as in flight.
    _foldersInFlight.clear();
    // Newest first in a snapshot; tell them in the order they arrived.
    for (auto it = tasks.crbegin(); it != tasks.crend(); ++it) {
        const TransferTask &task = *it;
        if (task.direction != TransferDirection::receiving)
            continue;
        if (task.status == TransferStatus::queued || task.status == TransferStatus::connecting
            || task.status == TransferStatus::transferring) {
            if (const QString key = taskGroupKey(task); !key.isEmpty())
                _foldersInFlight.insert(key);
            continue;
        }
        if (task.status != TransferStatus::completed || _completedIds.contains(task.id))
            continue;
        // Marked even while notifications are suppressed, so a file that was passed over then is
        // not told when a later snapshot lists it again.
        _completedIds.insert(task.id);
        // A folder counts every file; whether it is told is decided once it is quiet.
        if (const QString key = taskGroupKey(task); !key.isEmpty())
            folderFileArrived(key, task);
        else if (!_suppressed)
            notifyReceived(task);
    }
}

void ReceiveNotifier::folderFileArrived(const QString &key, const TransferTask &task)
{
    Group &group = _groups[key];
    // An empty folder name marks a group that the lookup above has just created.
    if (group.folderName.isEmpty()) {
        group.generation = ++_generations;
        group.folderName = topFolderOf(task.folderText());
        group.peerName = _peerNames.displayName(task.peerName);
    }
    ++group.folderFiles;
    if (group.lastPath.isEmpty() && task.savedPath && !task.savedPath->isEmpty())
        group.lastPath = topFolderPathOf(*task.savedPath, task.folderText());
    group.sinceLast.start();
    group.folderWaits = true;
    // A running timer is left alone, because tellQuietFolders works out for each folder what is
    // left of its quiet time.
    if (!_folderCheck.isActive())
        _folderCheck.start(_groupWindow);
}

void ReceiveNotifier::tellQuietFolders()
{
    qint64 nextCheck = -1;
    for (auto it = _groups.begin(); it != _groups.end(); ++it) {
        Group &group = *it;
        if (!group.folderWaits)
            continue;
        // With a window of 2000 ms, a folder quiet for 500 ms is looked at again in 1500 ms. One
        // quiet for 2500 ms with files still in flight is checked again after another 2000 ms, but
        // once quiet reaches kLongestFolderHold it is told even so.
        const qint64 quiet = group.sinceLast.elapsed();
        const bool held = _foldersInFlight.contains(it.key()) && quiet < kLongestFolderHold.count();
        if (quiet < _groupWindow.count() || held) {
            const qint64 wait = held ? _groupWindow.count() : _groupWindow.count() - quiet;
            nextCheck = nextCheck < 0 ? wait : std::min(nextCheck, wait);
            continue;
        }
        group.folderWaits = false;
        // The queue was in view meanwhile: the user saw the folder arrive.
        if (_suppressed) {
            // Counting the files as shown keeps onNotifyReply from sending them when an earlier
            // call is still open.
            group.shownCount = group.folderFiles;
            continue;
        }
        // While a Notify waits for its id, the newer count is told once it has come.
        if (!group.inFlight)
            sendNotification(it.key(), group);
    }
    // The timer follows the folder that is due first. The minimum of 1 ms keeps it from firing in
    // a tight loop when the window is zero.
    if (nextCheck >= 0)
        _folderCheck.start(std::max<qint64>(nextCheck, 1));
}

void ReceiveNotifier::notifyReceived(const TransferTask &task)
{
    const QString peerName = _peerNames.displayName(task.peerName);
    Group &group = _groups[peerName];
    // The window runs from the latest file, not the first: with 2000 ms, files at 0, 1500 and 3000
    // ms share a notification, and one at 5000 ms starts a new group.
    const bool joins = group.sinceLast.isValid() && group.sinceLast.elapsed() < _groupWindow.count();
    if (!joins) {
        group = Group{};
        // The new number lets onNotifyReply recognise a late reply to the group just replaced,
        // whose id must not be taken for this one.
        group.generation = ++_generations;
        group.peerName = peerName;
    }
    group.fileNames.append(receivedName(task));
    group.lastPath = task.savedPath.value_or(QString());
    group.sinceLast.start();
    // While the first Notify waits for its id, later files are told once it has come.
    if (!group.inFlight)
        sendNotification(peerName, group);
}

void ReceiveNotifier::sendNotification(const QString &peerName, Group &group)
{
    // Set even before the capabilities are known, so files that come during the wait join this
    // message instead of starting another.
    group.inFlight = true;
    if (_bodyMarkup) {
        dispatchNotification(peerName, group);
        return;
    }
    if (!_waitingForCapabilities.contains(peerName))
        _waitingForCapabilities.append(peerName);
    askCapabilities();
}

void ReceiveNotifier::askCapabilities()
{
    if (_askingCapabilities)
        return;
    _askingCapabilities = true;
    auto *watcher = new QDBusPendingCallWatcher(
        _bus.asyncCall(notifications::capabilitiesCall(), notifications::kCapabilitiesTimeoutMs), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this, watcher] {
        watcher->deleteLater();
        onCapabilities(watcher->reply());
    });
}

void ReceiveNotifier::onCapabilities(const QDBusMessage &reply)
{
    _askingCapabilities = false;
    // After a failed call _bodyMarkup stays unset, so the next notification asks again.
    if (reply.type() == QDBusMessage::ReplyMessage)
        _bodyMarkup = notifications::readsBodyMarkup(reply);
    else
        qCInfo(lcNotify) << "Notification server capabilities unknown:" << reply.errorMessage();
    // Without an answer the waiting notifications go out with plain bodies.
    const QStringList waiting = std::exchange(_waitingForCapabilities, {});
    for (const QString &peerName : waiting) {
        const auto it = _groups.find(peerName);
        if (it != _groups.end() && it->inFlight)
            dispatchNotification(peerName, *it);
    }
}

void ReceiveNotifier::dispatchNotification(const QString &key, Group &group)
{
    const QString &peerName = group.peerName;
    QString summary;
    QString body;
    QString revealLabel = QStringLiteral("在文件夹中显示");
    if (!group.folderName.isEmpty()) {
        // The two-argument form of arg fills both places in one pass, so a "%2" within a folder
        // name stays as it is.
        summary = QStringLiteral("收到文件夹 \"%1\"（%2 个文件）").arg(group.folderName, QString::number(group.folderFiles));
        body = QStringLiteral("来自 ") + peerName;
        revealLabel = QStringLiteral("打开文件夹");
    } else if (group.fileNames.size() == 1) {
        summary = QStringLiteral("已收到 ") + group.fileNames.first();
        body = QStringLiteral("来自 ") + peerName;
    } else {
        summary = QStringLiteral("已收到 %1 个文件，来自 %2").arg(QString::number(group.fileNames.size()), peerName);
        // The newest names are kept: of seven files the last five are listed, after a leading "…".
        QStringList listed = group.fileNames.mid(qMax<qsizetype>(0, group.fileNames.size() - kListedNames));
        if (group.fileNames.size() > kListedNames)
            listed.prepend(QStringLiteral("…"));
        body = listed.join(QLatin1Char('\n'));
    }
    QStringList actions;
    // Without a saved path there is nothing to open, so no action is offered.
    if (!group.lastPath.isEmpty())
        actions << QString::fromLatin1(kDefaultAction) << revealLabel << QString::fromLatin1(kRevealAction)
                << revealLabel;
    const QDBusMessage call =
        notifications::notifyCall(group.notificationId, summary,
                                  notifications::bodyFor(body, _bodyMarkup.value_or(false)), actions,
                                  QStringLiteral("transfer.complete"));
    // The reply carries the id that later updates and actions refer to.
    group.shownCount = group.count();
    // Key and generation are captured instead of the group, since a reference into the hash may
    // not stay valid until the reply.
    const quint64 generation = group.generation;
    auto *watcher = new QDBusPendingCallWatcher(_bus.asyncCall(call), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this, key, generation, watcher] {
        watcher->deleteLater();
        onNotifyReply(key, generation, watcher->reply());
    });
}

void ReceiveNotifier::onNotifyReply(const QString &peerName, quint64 generation, const QDBusMessage &reply)
{
    const auto it = _groups.find(peerName);
    // A reply to an older generation must neither clear the flag of the group that took its place
    // nor give it an id.
    const bool current = it != _groups.end() && it->generation == generation;
    if (current)
        it->inFlight = false;
    if (reply.type() != QDBusMessage::ReplyMessage) {
        qCInfo(lcNotify) << "Notification not shown:" << reply.errorMessage();
        return;
    }
    const uint id = reply.arguments().value(0).toUInt();
    if (!current)
        return;
    it->notificationId = id;
    if (!it->lastPath.isEmpty())
        _revealPaths.insert(id, it->lastPath);
    // Files that came while the call was open are told now, under the id just stored, which
    // updates the same notification. A folder that is waiting again is left to tellQuietFolders.
    if (it->count() > it->shownCount && !it->folderWaits)
        sendNotification(peerName, *it);
}

void ReceiveNotifier::onActivationToken(uint id, const QString &token)
{
    // Only for notifications of ours, so that other programs' tokens do not pile up.
    if (_revealPaths.contains(id) && token.size() <= kMaxActivationTokenLength)
        _activationTokens.insert(id, token);
}

void ReceiveNotifier::onActionInvoked(uint id, const QString &action)
{
    // Taken out whatever the action is, so a stored token serves one action at most.
    const QString token = _activationTokens.take(id);
    const auto it = _revealPaths.constFind(id);
    if (it == _revealPaths.constEnd())
        return;
    // A click on the notification itself goes to the history handler where one is set; without it
    // the click reveals the file, as the button does.
    if (action == QLatin1String(kDefaultAction) && _showHistory)
        _showHistory(token);
    else if (action == QLatin1String(kRevealAction) || action == QLatin1String(kDefaultAction))
        _reveal(*it);
}

void ReceiveNotifier::onNotificationClosed(uint id, uint)
{
    // A closed notification brings no more actions, so its path and token need not be kept.
    _revealPaths.remove(id);
    _activationTokens.remove(id);
}

} // namespace ferlox
