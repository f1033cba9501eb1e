#pragma once

#include <QObject>
#include <QPointer>
#include <QQmlEngine>
#include <QQuickWindow>
#include <QUrl>
#include <functional>
#include <memory>

namespace ferlox {

// Asks before the main window closes while a transfer runs: the close is refused and the
// question "有传输正在进行，确定退出？" (退出 / 取消) shown over the window; "退出" closes it.
// Without a running transfer the window closes at once. A question that cannot be shown
// never keeps the window open.
class QuitConfirmation : public QObject {
    Q_OBJECT
public:
    using Busy = std::function<bool()>;
    static inline const QUrl kQuestion{QStringLiteral("qrc:/Ferlox/app/QuitQuestion.qml")};

    QuitConfirmation(QQuickWindow *window, QQmlEngine &engine, Busy busy, QUrl question = kQuestion);
    ~QuitConfirmation() override;

    // The question while it is shown, else null.
    QObject *question() const { return _question.get(); }

Q_SIGNALS:
    // The user chose "取消": the window stays and the program keeps running.
    void declined();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private Q_SLOTS:
    void onAnswered(bool quit);

private:
    // False when the question could not be shown.
    bool _ask();

    QPointer<QQuickWindow> _window;
    QQmlEngine &_engine;
    Busy _busy;
    QUrl _questionUrl;
    std::unique_ptr<QObject> _question;
    bool _confirmed = false;
};

} // namespace ferlox
