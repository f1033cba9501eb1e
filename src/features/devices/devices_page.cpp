/*
 * Builds the home screen's services, status line and controllers, then takes them through start,
 * pause and end. Construction makes and links the objects; initState, run once the QML component
 * is complete, marks the controllers live, subscribes, and then begins the start steps.
 * setReceivingPaused switches listening and announcing together. dispose ends it all and is also
 * run by the destructor, so _started and _disposed keep each stage to one run.
 */
#include "features/devices/devices_page.h"

#include "features/devices/qml_page_ui.h"
#include "support/async.h"
#include "support/errors.h"

namespace ferlox {

namespace {

DevicesPageOptions windowOptions()
{
    DevicesPageOptions options;
    options.desktopNotifications = true;
    return options;
}

// A given UI is returned and *bridge stays null, so QML then finds no ui object. Otherwise the new
// bridge gets the page as parent, which deletes it.
PageUi *uiOf(const DevicesPageOptions &options, QObject *parent, QObject **bridge)
{
    if (options.ui)
        return options.ui;
    auto *made = new QmlPageUi(parent);
    *bridge = made;
    return made;
}

} // namespace

DevicesPageState::DevicesPageState(QObject *parent) : DevicesPageState(windowOptions(), parent)
{
}

// The initializers run in the members' declared order: _options takes over the argument first, and
// the later ones read the member. OffersController needs the finished _devices, and
// SettingsController the finished _history.
DevicesPageState::DevicesPageState(DevicesPageOptions options, QObject *parent)
    : QObject(parent),
      _options(std::move(options)),
      _context(std::make_unique<AppContext>(_options)),
      _ui(uiOf(_options, this, &_uiObject)),
      _status(new StatusLine(this)),
      _devices(new DevicesController(*_context, *_status, *_ui,
                                      {_options.interfaces, _options.discoveryHintDelay, _options.desktopNotifications},
                                      this)),
      _offers(new OffersController(*_context, *_status, *_ui, *_devices,
                                    {_options.offerPollInterval, _options.desktopNotifications}, this)),
      _history(new HistoryController(*_context, *_status, *_ui, this)),
      _settings(new SettingsController(*_context, *_status, *_ui, *_history, this))
{
    _status->setListSource([this] { return _listStatus(); });
    connect(_devices, &DevicesController::peerNamesLearned, _history, &HistoryController::setPeerNames);
    connect(_devices, &DevicesController::receiverStarted, _settings, &SettingsController::servicesChanged);
}

DevicesPageState::~DevicesPageState()
{
    // Members are destroyed before ~QObject deletes the child controllers, so these are stopped
    // here, while _context still exists.
    dispose();
}

std::optional<StatusText> DevicesPageState::_listStatus() const
{
    if (const std::optional<StatusText> offers = _offers->listStatus())
        return offers;
    return _devices->listStatus();
}

void DevicesPageState::initState()
{
    if (_started || _disposed)
        return;
    _started = true;
    // Live comes before the first step, because work such as an offer poll drops its result when
    // isLive() is false.
    for (FeatureController *controller : std::initializer_list<FeatureController *>{_devices, _offers, _history, _settings})
        controller->setLive(true);

    // Every stream is followed before any service starts, so no snapshot is missed.
    _devices->subscribe();
    _history->subscribe();
    _settings->subscribe();

    startDetached(_history->startHistory(), "history start");
    startDetached(_devices->loadLocalIpAddresses(), "local address lookup");
    startDetached(_settings->loadReceiveDirectory(), "receive folder lookup");
    startDetached(_history->refreshStorageUsage(), "storage totals");
    startDetached(_devices->startDiscovery(), "discovery start");
    startDetached(_devices->startReceiver(), "receiver start");
    _offers->startPolling();
}

void DevicesPageState::setReceivingPaused(bool paused)
{
    if (paused == _receivingPaused || !_started || _disposed || !_context->hasServices())
        return;
    DiscoveryService *discovery = _context->discovery();
    try {
        if (paused) {
            _context->transfer().pauseListening();
        } else {
            // Listening returns before announcing does: a SocketError here skips setAnnouncing,
            // and _receivingPaused stays true.
            _context->transfer().resumeListening();
        }
        if (discovery)
            discovery->setAnnouncing(!paused);
    } catch (const SocketError &e) {
        _status->set(StatusKind::Error, QStringLiteral("无法恢复接收：") + e.message());
        _context->transfer().pauseListening();
        return;
    }
    _receivingPaused = paused;
    _status->set(StatusKind::Info, paused ? QStringLiteral("已暂停接收") : QStringLiteral("已恢复接收"));
    Q_EMIT receivingPausedChanged();
}

void DevicesPageState::dispose()
{
    if (_disposed)
        return;
    _disposed = true;
    _devices->stop();
    _offers->stop();
    _history->stop();
    _settings->stop();
    // Services that never started are not stopped; they go with the page.
    if (_started)
        _context->stopDetached();
}

} // namespace ferlox
