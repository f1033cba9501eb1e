#pragma once

#include <QDBusConnection>
#include <QObject>
#include <QPointer>
#include <QWindow>

namespace ferlox {

// One running window per session: the first copy owns the bus name org.ferlox.Ferlox; a
// copy started later asks it to show and raise its window (also a hidden one) and ends,
// instead of failing to bind the program's ports. Without a session bus every copy runs on
// its own.
class SingleInstance : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.ferlox.Ferlox")
public:
    static constexpr auto kServiceName = "org.ferlox.Ferlox";
    static constexpr auto kObjectPath = "/org/ferlox/Ferlox";

    explicit SingleInstance(QDBusConnection bus = QDBusConnection::sessionBus());

    // True when this copy is the one that runs: it owns the name or there is no session
    // bus. False when another copy owns it; that copy has been asked to raise its window.
    bool claim();
    // `ferlox --quit`: asks the running copy to quit. 0 when it was asked, else 1 with the
    // reason on standard error (no copy runs, no session bus, no answer).
    static int askRunningCopyToQuit(QDBusConnection bus = QDBusConnection::sessionBus());

    // The window that Activate brings to the front.
    void setWindow(QWindow *window) { _window = window; }

public Q_SLOTS:
    // Shows the window and asks the window manager to bring it to the front.
    Q_SCRIPTABLE void Activate();
    // As Activate, with the activation token the desktop gave the copy started later
    // (XDG_ACTIVATION_TOKEN): a Wayland compositor raises a window only with a fresh token.
    Q_SCRIPTABLE void ActivateWithToken(const QString &token);
    // Ends the program as its own quit would (asking first while a transfer runs).
    Q_SCRIPTABLE void Quit();

Q_SIGNALS:
    void quitRequested();

private:
    QDBusConnection _bus;
    QPointer<QWindow> _window;
};

} // namespace ferlox
