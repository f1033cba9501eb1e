#pragma once

#include <QDBusConnection>
#include <QDBusMessage>
#include <QString>
#include <QStringList>

class QObject;

namespace ferlox::notifications {

// The parts of org.freedesktop.Notifications that the program's notifiers share.

// The body is plain text; servers that read markup would take "<" and "&" in names as tags.
QString plainBody(const QString &text);

// A Notify call from Ferlox (replacing notification replacesId unless 0), its body given as
// plain text, actions as key/label pairs; the server decides how long it stays.
QDBusMessage notifyCall(uint replacesId, const QString &summary, const QString &body, const QStringList &actions,
                        const QString &category);

// Connects the server's ActionInvoked and NotificationClosed signals to the receiver's
// slots onActionInvoked(uint, QString) and onNotificationClosed(uint, uint).
void connectSignals(QDBusConnection &bus, QObject *receiver);

} // namespace ferlox::notifications
