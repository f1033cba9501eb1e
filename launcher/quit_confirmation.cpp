/*
 * Filters the window's close event and lets a QML question decide whether it goes through. A
 * refused close leads to _ask, and the answer arrives later in onAnswered, which either reports
 * the refusal or closes the window a second time. A set _question means an answer is pending;
 * _confirmed lets that second close pass.
 */
#include "quit_confirmation.h"

#include <QEvent>
#include <QLoggingCategory>
#include <QQmlComponent>
#include <QQuickItem>

namespace ferlox {

Q_LOGGING_CATEGORY(lcQuit, "ferlox.quit")

QuitConfirmation::QuitConfirmation(QQuickWindow *window, QQmlEngine &engine, Busy busy, QUrl question)
    : QObject(window), _window(window), _engine(engine), _busy(std::move(busy)), _questionUrl(std::move(question))
{
    if (_window)
        _window->installEventFilter(this);
}

QuitConfirmation::~QuitConfirmation() = default;

bool QuitConfirmation::eventFilter(QObject *watched, QEvent *event)
{
    if (watched != _window || event->type() != QEvent::Close || _confirmed)
        return QObject::eventFilter(watched, event);
    // While a question is open _busy is not consulted again, so a further close is refused even if
    // the work has ended meanwhile.
    if (!_question && !(_busy && _busy()))
        return QObject::eventFilter(watched, event);
    if (!_question && !_ask())
        return QObject::eventFilter(watched, event);
    // The window stays; the question (already shown, or just opened) decides.
    event->ignore();
    return true;
}

bool QuitConfirmation::_ask()
{
    QQmlComponent component(&_engine, _questionUrl, QQmlComponent::PreferSynchronous);
    std::unique_ptr<QObject> question;
    if (component.isReady())
        question.reset(component.createWithInitialProperties(
            {{QStringLiteral("parent"), QVariant::fromValue(_window->contentItem())}}));
    if (!question) {
        qCWarning(lcQuit).noquote() << "Cannot ask before quitting; the window closes:" << component.errorString().trimmed();
        return false;
    }
    connect(question.get(), SIGNAL(answered(bool)), this, SLOT(onAnswered(bool)));
    QMetaObject::invokeMethod(question.get(), "open");
    _question = std::move(question);
    return true;
}

void QuitConfirmation::onAnswered(bool quit)
{
    // The question is deleted after its closing signal has returned.
    if (_question)
        _question.release()->deleteLater();
    if (!quit) {
        Q_EMIT declined();
        return;
    }
    if (!_window)
        return;
    // Must be set before close(), which sends the close event through eventFilter at once;
    // otherwise the question would open again while work still runs.
    _confirmed = true;
    _window->close();
}

} // namespace ferlox
