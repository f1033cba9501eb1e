#include "quit_confirmation.h"

#include <QEvent>
#include <QLoggingCategory>
#include <QQmlComponent>
#include <QQuickItem>

namespace ferlox {

Q_LOGGING_CATEGORY(lcQuit, "ferlox.quit")

QuitConfirmation::QuitConfirmation(QQuickWindow *window, QQmlEngine &engine, Busy busy, QUrl question)
    : QObject(window), m_window(window), m_engine(engine), m_busy(std::move(busy)), m_questionUrl(std::move(question))
{
    if (m_window)
        m_window->installEventFilter(this);
}

QuitConfirmation::~QuitConfirmation() = default;

bool QuitConfirmation::eventFilter(QObject *watched, QEvent *event)
{
    if (watched != m_window || event->type() != QEvent::Close || m_confirmed)
        return QObject::eventFilter(watched, event);
    if (!m_question && !(m_busy && m_busy()))
        return QObject::eventFilter(watched, event);
    if (!m_question && !_ask())
        return QObject::eventFilter(watched, event);
    // The window stays; the question (already shown, or just opened) decides.
    event->ignore();
    return true;
}

bool QuitConfirmation::_ask()
{
    QQmlComponent component(&m_engine, m_questionUrl, QQmlComponent::PreferSynchronous);
    std::unique_ptr<QObject> question;
    if (component.isReady())
        question.reset(component.createWithInitialProperties(
            {{QStringLiteral("parent"), QVariant::fromValue(m_window->contentItem())}}));
    if (!question) {
        qCWarning(lcQuit).noquote() << "Cannot ask before quitting; the window closes:" << component.errorString().trimmed();
        return false;
    }
    connect(question.get(), SIGNAL(answered(bool)), this, SLOT(onAnswered(bool)));
    QMetaObject::invokeMethod(question.get(), "open");
    m_question = std::move(question);
    return true;
}

void QuitConfirmation::onAnswered(bool quit)
{
    // The question is deleted after its closing signal has returned.
    if (m_question)
        m_question.release()->deleteLater();
    if (!quit || !m_window)
        return;
    m_confirmed = true;
    m_window->close();
}

} // namespace ferlox
