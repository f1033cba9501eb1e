#include "single_instance.h"

#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QLoggingCategory>
#include <cstdio>

namespace ferlox {

namespace {

Q_LOGGING_CATEGORY(lcInstance, "ferlox.instance")

// Bound on waiting for the running copy's answer; it answers from its event loop at once.
constexpr int kActivateTimeoutMs = 5000;
// Activation tokens are short opaque texts; a longer one from the bus is not passed on.
constexpr qsizetype kMaxActivationTokenLength = 1024;
// Where the desktop puts the activation token of a program it starts (xdg-activation).
constexpr auto kActivationTokenVariable = "XDG_ACTIVATION_TOKEN";

} // namespace

SingleInstance::SingleInstance(QDBusConnection bus) : _bus(std::move(bus)) {}

bool SingleInstance::claim()
{
    if (!_bus.isConnected()) {
        qCInfo(lcInstance) << "No session bus; running without the single-window check";
        return true;
    }
    const QString service = QString::fromLatin1(kServiceName);
    const QString path = QString::fromLatin1(kObjectPath);
    _bus.registerObject(path, this, QDBusConnection::ExportScriptableSlots);
    const auto reply = _bus.interface()->registerService(service, QDBusConnectionInterface::DontQueueService,
                                                           QDBusConnectionInterface::DontAllowReplacement);
    if (reply.isValid() && reply.value() == QDBusConnectionInterface::ServiceRegistered)
        return true;
    _bus.unregisterObject(path);
    qCInfo(lcInstance) << "Ferlox already runs in this session; raising its window";
    // The token this copy was started with lets the running copy's window come to the front
    // under Wayland; that copy's own token was used up when its window first showed.
    const QString token = qEnvironmentVariable(kActivationTokenVariable);
    QDBusMessage call = QDBusMessage::createMethodCall(service, path, service,
                                                       token.isEmpty() ? QStringLiteral("Activate")
                                                                       : QStringLiteral("ActivateWithToken"));
    if (!token.isEmpty())
        call << token;
    const QDBusMessage answer = _bus.call(call, QDBus::Block, kActivateTimeoutMs);
    if (answer.type() == QDBusMessage::ErrorMessage)
        qCWarning(lcInstance) << "The running copy did not answer:" << answer.errorMessage();
    return false;
}

void SingleInstance::ActivateWithToken(const QString &token)
{
    // Qt's Wayland shell integration hands this variable to the compositor with the next
    // activation request and then clears it.
    if (!token.isEmpty() && token.size() <= kMaxActivationTokenLength)
        qputenv(kActivationTokenVariable, token.toUtf8());
    Activate();
}

int SingleInstance::askRunningCopyToQuit(QDBusConnection bus)
{
    const QString service = QString::fromLatin1(kServiceName);
    const auto fail = [](const char *why) {
        std::fprintf(stderr, "ferlox: %s\n", why);
        return 1;
    };
    if (!bus.isConnected())
        return fail("no session bus; cannot reach a running Ferlox");
    if (!bus.interface()->isServiceRegistered(service).value())
        return fail("Ferlox is not running");
    const QDBusMessage call = QDBusMessage::createMethodCall(service, QString::fromLatin1(kObjectPath), service,
                                                             QStringLiteral("Quit"));
    const QDBusMessage answer = bus.call(call, QDBus::Block, kActivateTimeoutMs);
    if (answer.type() == QDBusMessage::ErrorMessage)
        return fail(qPrintable(QStringLiteral("the running Ferlox did not answer: ") + answer.errorMessage()));
    return 0;
}

void SingleInstance::Quit()
{
    // Answered first; the program ends from its event loop.
    QMetaObject::invokeMethod(this, &SingleInstance::quitRequested, Qt::QueuedConnection);
}

void SingleInstance::Activate()
{
    if (!_window)
        return;
    if (_window->visibility() == QWindow::Minimized)
        _window->showNormal();
    else
        _window->show();
    _window->raise();
    _window->requestActivate();
}

} // namespace ferlox
