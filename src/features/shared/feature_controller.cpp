/*
 * Wraps the controllers' coroutines so that a std::exception ends in the log instead of reaching
 * QML. Actions a screen waits for pass through _action, which does not even create the coroutine
 * while the screen is not live; _startAction runs an existing one detached.
 */
#include "features/shared/feature_controller.h"

#include "features/devices/device_presentation.h"
#include "support/async.h"

namespace ferlox {

Q_LOGGING_CATEGORY(lcDevicesPage, "ferlox.devices")

namespace {

QCoro::Task<> screenAction(QCoro::Task<> action, const char *what)
{
    try {
        // An exception thrown inside the action surfaces at this await, which therefore has to be
        // within the try.
        co_await std::move(action);
    } catch (const std::exception &e) {
        qCWarning(lcDevicesPage) << what << "ended with an error:" << e.what();
    }
}

QCoro::Task<> nothing()
{
    co_return;
}

} // namespace

FeatureController::FeatureController(AppContext &context, StatusLine &status, PageUi &ui, QObject *parent)
    : QObject(parent), _context(context), _status(status), _ui(ui)
{
}

QString FeatureController::formatBytes(qint64 bytes) const
{
    return presentation::formatBytes(bytes);
}

QCoro::QmlTask FeatureController::_action(const std::function<QCoro::Task<>()> &start, const char *what) const
{
    // Each action needs the services: before the screen starts and after it is gone it
    // does nothing.
    if (!_live)
        return nothing();
    return screenAction(start(), what);
}

void FeatureController::_startAction(QCoro::Task<> action, const char *what) const
{
    // The live flag is not consulted here, so the action runs whether or not the screen is shown.
    startDetached(screenAction(std::move(action), what), what);
}

QCoro::QmlTask FeatureController::_nothing()
{
    return nothing();
}

} // namespace ferlox
