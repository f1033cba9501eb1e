#pragma once

#include "features/shared/status_line.h"

#include <QCoroQmlTask>
#include <QCoroTask>
#include <QLoggingCategory>
#include <QObject>
#include <QPointer>
#include <QtQml/qqmlregistration.h>
#include <functional>

namespace ferlox {

Q_DECLARE_LOGGING_CATEGORY(lcDevicesPage)

class AppContext;
class PageUi;

// What every controller of the home screen shares: the program's services, the one status
// line, the bridge that asks the user and shows sheets, and whether the screen is still
// shown (from start until stop of the home screen).
class FeatureController : public QObject {
    Q_OBJECT
    QML_ANONYMOUS

public:
    FeatureController(AppContext &context, StatusLine &status, PageUi &ui, QObject *parent);

    bool isLive() const { return _live; }
    void setLive(bool live) { _live = live; }

    // A byte count as every screen shows it.
    Q_INVOKABLE QString formatBytes(qint64 bytes) const;

protected:
    // "Still shown": the controller lives and the screen has not gone away.
    static bool _shown(const QPointer<FeatureController> &guard) { return guard && guard->_live; }
    // Runs an action for a screen: nothing while the screen is not shown; an error that
    // escapes it ends the action and is logged, never handed to QML.
    QCoro::QmlTask _action(const std::function<QCoro::Task<>()> &start, const char *what) const;
    // Starts an action that no screen waits for (from a notification, a timer).
    void _startAction(QCoro::Task<> action, const char *what) const;
    static QCoro::QmlTask _nothing();

    AppContext &_context;
    StatusLine &_status;
    PageUi &_ui;

private:
    bool _live = false;
};

} // namespace ferlox
