/*
 * Builds and reads the D-Bus messages exchanged with the desktop's notification server, leaving
 * the sending of calls to the notifiers. A notifier sends capabilitiesCall, passes the answer to
 * readsBodyMarkup and uses the result in bodyFor before it builds a notifyCall. The connect
 * functions subscribe a receiver to the server's signals.
 */
#include "app/desktop_notifications.h"

#include <QVariantMap>

namespace ferlox::notifications {

namespace {
constexpr auto kService = "org.freedesktop.Notifications";
constexpr auto kPath = "/org/freedesktop/Notifications";
// Let the notification server decide how long the notification stays.
constexpr int kServerTimeout = -1;
constexpr auto kBodyMarkup = "body-markup";
} // namespace

QString bodyFor(const QString &text, bool serverReadsMarkup)
{
    // For a server that reads markup, "A&B" is sent as "A&amp;B" and shown as "A&B" again.
    return serverReadsMarkup ? text.toHtmlEscaped() : text;
}

QDBusMessage capabilitiesCall()
{
    return QDBusMessage::createMethodCall(QString::fromLatin1(kService), QString::fromLatin1(kPath),
                                          QString::fromLatin1(kService), QStringLiteral("GetCapabilities"));
}

bool readsBodyMarkup(const QDBusMessage &reply)
{
    // An error reply, a timeout included, gives false, and so does a reply without arguments,
    // where value(0) converts to an empty list.
    return reply.type() == QDBusMessage::ReplyMessage
           && reply.arguments().value(0).toStringList().contains(QString::fromLatin1(kBodyMarkup));
}

QDBusMessage notifyCall(uint replacesId, const QString &summary, const QString &body, const QStringList &actions,
                        const QString &category)
{
    QVariantMap hints;
    hints.insert(QStringLiteral("desktop-entry"), QStringLiteral("org.ferlox.Ferlox"));
    hints.insert(QStringLiteral("category"), category);
    QDBusMessage call = QDBusMessage::createMethodCall(QString::fromLatin1(kService), QString::fromLatin1(kPath),
                                                       QString::fromLatin1(kService), QStringLiteral("Notify"));
    // Order and types must stay as they are, since together they form the call's D-Bus signature;
    // replacesId goes as an unsigned and the timeout as a signed integer.
    call << QStringLiteral("Ferlox") << replacesId << QStringLiteral("org.ferlox.Ferlox") << summary
         << body << actions << hints << kServerTimeout;
    return call;
}

void connectSignals(QDBusConnection &bus, QObject *receiver)
{
    // The slots are looked up by name and parameter types at run time, so a rename in the receiver
    // still compiles but ends the delivery.
    bus.connect(QString::fromLatin1(kService), QString::fromLatin1(kPath), QString::fromLatin1(kService),
                QStringLiteral("ActionInvoked"), receiver, SLOT(onActionInvoked(uint, QString)));
    bus.connect(QString::fromLatin1(kService), QString::fromLatin1(kPath), QString::fromLatin1(kService),
                QStringLiteral("NotificationClosed"), receiver, SLOT(onNotificationClosed(uint, uint)));
}

void connectActivationToken(QDBusConnection &bus, QObject *receiver)
{
    bus.connect(QString::fromLatin1(kService), QString::fromLatin1(kPath), QString::fromLatin1(kService),
                QStringLiteral("ActivationToken"), receiver, SLOT(onActivationToken(uint, QString)));
}

} // namespace ferlox::notifications
