#pragma once

// Starts tests/unit/fake_desktop.py on the test's private session bus (the test runs under
// dbus-run-session) and talks to its control interface.
#include "test_files.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDeadlineTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QStringList>
#include <QThread>

namespace ferlox::test {

class FakeDesktop {
public:
    // services: any of "--portal", "--notifications", "--file-manager".
    explicit FakeDesktop(const QStringList &services)
    {
        _process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        _process.start(QStringLiteral("/usr/bin/python3"), QStringList{QStringLiteral(FERLOX_FAKE_DESKTOP)} + services);
        const QDeadlineTimer deadline(10000);
        while (!deadline.hasExpired() && !isRunning())
            QThread::msleep(20);
    }

    ~FakeDesktop()
    {
        _process.kill();
        _process.waitForFinished(3000);
        // Let the bus tell everyone that the names are gone before the next test starts.
        const QDeadlineTimer deadline(3000);
        while (!deadline.hasExpired() && isRunning())
            QThread::msleep(20);
    }

    FakeDesktop(const FakeDesktop &) = delete;
    FakeDesktop &operator=(const FakeDesktop &) = delete;

    static bool isRunning()
    {
        return QDBusConnection::sessionBus().interface()->isServiceRegistered(QStringLiteral("org.ferlox.TestDesktop"));
    }

    QJsonArray calls() const
    {
        const QDBusMessage reply = control(QStringLiteral("Calls"), {});
        return QJsonDocument::fromJson(reply.arguments().value(0).toString().toUtf8()).array();
    }

    // The recorded calls of one method ("FileChooser.OpenFile", "Notifications.Notify", …).
    QList<QJsonObject> calls(const QString &method) const
    {
        QList<QJsonObject> found;
        for (const QJsonValue &call : calls()) {
            const QJsonObject object = call.toObject();
            if (object.value(QStringLiteral("interface")).toString() + QLatin1Char('.')
                    + object.value(QStringLiteral("method")).toString() == method)
                found.append(object);
        }
        return found;
    }

    // The portal answers its next requests with this response code and these URIs.
    void setAnswer(uint code, const QStringList &uris) const
    {
        control(QStringLiteral("SetAnswer"), {code, uris});
    }

    // The notification server reports that the user chose action key of notification id.
    void invokeAction(uint id, const QString &key) const
    {
        control(QStringLiteral("InvokeAction"), {id, key});
    }

private:
    static QDBusMessage control(const QString &method, const QVariantList &arguments)
    {
        QDBusMessage call = QDBusMessage::createMethodCall(QStringLiteral("org.ferlox.TestDesktop"),
                                                           QStringLiteral("/org/ferlox/TestDesktop"),
                                                           QStringLiteral("org.ferlox.TestDesktop"), method);
        call.setArguments(arguments);
        return QDBusConnection::sessionBus().call(call);
    }

    QProcess _process;
};

} // namespace ferlox::test
