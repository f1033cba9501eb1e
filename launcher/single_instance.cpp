#include "single_instance.h"

#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QLoggingCategory>

namespace ferlox {

namespace {

Q_LOGGING_CATEGORY(lcInstance, "ferlox.instance")

// Bound on waiting for the running copy's answer; it answers from its event loop at once.
constexpr int kActivateTimeoutMs = 5000;

} // namespace

SingleInstance::SingleInstance(QDBusConnection bus) : m_bus(std::move(bus)) {}

bool SingleInstance::claim()
{
    if (!m_bus.isConnected()) {
        qCInfo(lcInstance) << "No session bus; running without the single-window check";
        return true;
    }
    const QString service = QString::fromLatin1(kServiceName);
    const QString path = QString::fromLatin1(kObjectPath);
    m_bus.registerObject(path, this, QDBusConnection::ExportScriptableSlots);
    const auto reply = m_bus.interface()->registerService(service, QDBusConnectionInterface::DontQueueService,
                                                           QDBusConnectionInterface::DontAllowReplacement);
    if (reply.isValid() && reply.value() == QDBusConnectionInterface::ServiceRegistered)
        return true;
    m_bus.unregisterObject(path);
    qCInfo(lcInstance) << "Ferlox already runs in this session; raising its window";
    const QDBusMessage call = QDBusMessage::createMethodCall(service, path, service, QStringLiteral("Activate"));
    const QDBusMessage answer = m_bus.call(call, QDBus::Block, kActivateTimeoutMs);
    if (answer.type() == QDBusMessage::ErrorMessage)
        qCWarning(lcInstance) << "The running copy did not answer:" << answer.errorMessage();
    return false;
}

void SingleInstance::Activate()
{
    if (!m_window)
        return;
    if (m_window->visibility() == QWindow::Minimized)
        m_window->showNormal();
    else
        m_window->show();
    m_window->raise();
    m_window->requestActivate();
}

} // namespace ferlox
