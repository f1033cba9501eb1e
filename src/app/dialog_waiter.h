#pragma once

#include <QObject>

namespace ferlox {

// Turns a QML dialog's accepted()/rejected() signals into one finished(bool) signal that a
// coroutine can await.
class DialogWaiter : public QObject {
    Q_OBJECT
public:
    explicit DialogWaiter(QObject *dialog);

Q_SIGNALS:
    void finished(bool accepted);

private Q_SLOTS:
    void onAccepted() { Q_EMIT finished(true); }
    void onRejected() { Q_EMIT finished(false); }
};

} // namespace ferlox
