#pragma once

#include <QObject>
#include <QQmlEngine>
#include <QQmlParserStatus>
#include <QStringList>

namespace ferlox {

// Looks up this machine's IPv4 addresses off the main thread when it is created: every
// address of every interface, in the order the system lists them (loopback and link-local
// addresses are not part of that listing). An object destroyed before the lookup ends
// drops its result.
class LocalAddressLookup : public QObject, public QQmlParserStatus {
    Q_OBJECT
    Q_INTERFACES(QQmlParserStatus)
    QML_ELEMENT
    Q_PROPERTY(QStringList addresses READ addresses NOTIFY finished)
    Q_PROPERTY(bool running READ running NOTIFY finished)

public:
    explicit LocalAddressLookup(QObject *parent = nullptr);

    QStringList addresses() const { return _addresses; }
    bool running() const { return _running; }

    // Starts a new lookup (also done once when the object is complete).
    Q_INVOKABLE void start();

    void classBegin() override {}
    void componentComplete() override { start(); }

Q_SIGNALS:
    void finished();

private:
    QStringList _addresses;
    bool _running = true;
};

} // namespace ferlox
