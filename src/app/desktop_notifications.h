#pragma once

#include <QDBusConnection>
#include <QDBusMessage>
#include <QString>
#include <QStringList>

class QObject;

namespace ferlox::notifications {

// The parts of org.freedesktop.Notifications that the program's notifiers share.

// How long the server may take to tell its capabilities.
constexpr int kCapabilitiesTimeoutMs = 3000;

// The body as the server shows the given plain text: a server that reads markup would take
// "<" and "&" in names as tags (and may fetch an <img>), one that does not shows escapes
// literally.
QString bodyFor(const QString &text, bool serverReadsMarkup);

// The GetCapabilities call, and whether its answer says the server reads markup in bodies.
QDBusMessage capabilitiesCall();
bool readsBodyMarkup(const QDBusMessage &reply);

// A Notify call from Ferlox (replacing notification replacesId unless 0), its body as the
// server should get it (see bodyFor), actions as key/label pairs; the server decides how
// long it stays.
QDBusMessage notifyCall(uint replacesId, const QString &summary, const QString &body, const QStringList &actions,
                        const QString &category);

// Connects the server's ActionInvoked and NotificationClosed signals to the receiver's
// slots onActionInvoked(uint, QString) and onNotificationClosed(uint, uint).
void connectSignals(QDBusConnection &bus, QObject *receiver);
// Connects the server's ActivationToken signal (sent before ActionInvoked by servers that
// hand out tokens) to the receiver's slot onActivationToken(uint, QString).
void connectActivationToken(QDBusConnection &bus, QObject *receiver);

} // namespace ferlox::notifications
