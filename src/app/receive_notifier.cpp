#include "app/receive_notifier.h"

#include "app/desktop_notifications.h"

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

QString receivedName(const TransferTask &task)
{
    if (task.savedPath && !task.savedPath->isEmpty())
        return QFileInfo(*task.savedPath).fileName();
    return task.fileName;
}

} // namespace

ReceiveNotifier::ReceiveNotifier(QDBusConnection bus, Reveal reveal, std::chrono::milliseconds groupWindow,
                                 QObject *parent)
    : QObject(parent), m_bus(std::move(bus)), m_reveal(std::move(reveal)), m_groupWindow(groupWindow)
{
    if (!m_reveal)
        m_reveal = [](const QString &path) {
            startDetached(FileOpenerService::instance().reveal(path), "reveal a received file");
        };
    notifications::connectSignals(m_bus, this);
    // Known before the first file arrives, so its notification is not held up.
    askCapabilities();
}

void ReceiveNotifier::onTasks(const QList<TransferTask> &tasks)
{
    // Newest first in a snapshot; tell them in the order they arrived.
    for (auto it = tasks.crbegin(); it != tasks.crend(); ++it) {
        const TransferTask &task = *it;
        if (task.direction != TransferDirection::receiving || task.status != TransferStatus::completed)
            continue;
        if (m_completedIds.contains(task.id))
            continue;
        m_completedIds.insert(task.id);
        if (!m_suppressed)
            notifyReceived(task);
    }
}

void ReceiveNotifier::notifyReceived(const TransferTask &task)
{
    const QString peerName = m_peerNames.displayName(task.peerName);
    Group &group = m_groups[peerName];
    const bool joins = group.sinceLast.isValid() && group.sinceLast.elapsed() < m_groupWindow.count();
    if (!joins) {
        group = Group{};
        group.generation = ++m_generations;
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
    group.inFlight = true;
    if (m_bodyMarkup) {
        dispatchNotification(peerName, group);
        return;
    }
    if (!m_waitingForCapabilities.contains(peerName))
        m_waitingForCapabilities.append(peerName);
    askCapabilities();
}

void ReceiveNotifier::askCapabilities()
{
    if (m_askingCapabilities)
        return;
    m_askingCapabilities = true;
    auto *watcher = new QDBusPendingCallWatcher(
        m_bus.asyncCall(notifications::capabilitiesCall(), notifications::kCapabilitiesTimeoutMs), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this, watcher] {
        watcher->deleteLater();
        onCapabilities(watcher->reply());
    });
}

void ReceiveNotifier::onCapabilities(const QDBusMessage &reply)
{
    m_askingCapabilities = false;
    if (reply.type() == QDBusMessage::ReplyMessage)
        m_bodyMarkup = notifications::readsBodyMarkup(reply);
    else
        qCInfo(lcNotify) << "Notification server capabilities unknown:" << reply.errorMessage();
    // Without an answer the waiting notifications go out with plain bodies.
    const QStringList waiting = std::exchange(m_waitingForCapabilities, {});
    for (const QString &peerName : waiting) {
        const auto it = m_groups.find(peerName);
        if (it != m_groups.end() && it->inFlight)
            dispatchNotification(peerName, *it);
    }
}

void ReceiveNotifier::dispatchNotification(const QString &peerName, Group &group)
{
    QString summary;
    QString body;
    if (group.fileNames.size() == 1) {
        summary = QStringLiteral("已收到 ") + group.fileNames.first();
        body = QStringLiteral("来自 ") + peerName;
    } else {
        summary = QStringLiteral("已收到 %1 个文件，来自 %2").arg(QString::number(group.fileNames.size()), peerName);
        QStringList listed = group.fileNames.mid(qMax<qsizetype>(0, group.fileNames.size() - kListedNames));
        if (group.fileNames.size() > kListedNames)
            listed.prepend(QStringLiteral("…"));
        body = listed.join(QLatin1Char('\n'));
    }
    QStringList actions;
    if (!group.lastPath.isEmpty())
        actions << QString::fromLatin1(kDefaultAction) << QStringLiteral("在文件夹中显示")
                << QString::fromLatin1(kRevealAction) << QStringLiteral("在文件夹中显示");
    const QDBusMessage call =
        notifications::notifyCall(group.notificationId, summary,
                                  notifications::bodyFor(body, m_bodyMarkup.value_or(false)), actions,
                                  QStringLiteral("transfer.complete"));
    // The reply carries the id that later updates and actions refer to.
    group.shownCount = group.fileNames.size();
    const quint64 generation = group.generation;
    auto *watcher = new QDBusPendingCallWatcher(m_bus.asyncCall(call), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this, peerName, generation, watcher] {
        watcher->deleteLater();
        onNotifyReply(peerName, generation, watcher->reply());
    });
}

void ReceiveNotifier::onNotifyReply(const QString &peerName, quint64 generation, const QDBusMessage &reply)
{
    const auto it = m_groups.find(peerName);
    const bool current = it != m_groups.end() && it->generation == generation;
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
        m_revealPaths.insert(id, it->lastPath);
    if (it->fileNames.size() > it->shownCount)
        sendNotification(peerName, *it);
}

void ReceiveNotifier::onActionInvoked(uint id, const QString &action)
{
    if (action != QLatin1String(kRevealAction) && action != QLatin1String(kDefaultAction))
        return;
    const auto it = m_revealPaths.constFind(id);
    if (it != m_revealPaths.constEnd())
        m_reveal(*it);
}

void ReceiveNotifier::onNotificationClosed(uint id, uint)
{
    m_revealPaths.remove(id);
}

} // namespace ferlox
