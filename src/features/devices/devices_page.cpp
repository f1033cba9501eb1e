#include "features/devices/devices_page.h"

#include "features/devices/qml_page_ui.h"
#include "support/async.h"

namespace ferlox {

namespace {

DevicesPageOptions windowOptions()
{
    DevicesPageOptions options;
    options.desktopNotifications = true;
    return options;
}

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

DevicesPageState::DevicesPageState(DevicesPageOptions options, QObject *parent)
    : QObject(parent),
      m_options(std::move(options)),
      m_context(std::make_unique<AppContext>(m_options)),
      m_ui(uiOf(m_options, this, &m_uiObject)),
      m_status(new StatusLine(this)),
      m_devices(new DevicesController(*m_context, *m_status, *m_ui,
                                      {m_options.interfaces, m_options.discoveryHintDelay, m_options.desktopNotifications},
                                      this)),
      m_offers(new OffersController(*m_context, *m_status, *m_ui, *m_devices,
                                    {m_options.offerPollInterval, m_options.desktopNotifications}, this)),
      m_history(new HistoryController(*m_context, *m_status, *m_ui, this)),
      m_settings(new SettingsController(*m_context, *m_status, *m_ui, *m_history, this))
{
    m_status->setListSource([this] { return _listStatus(); });
    connect(m_devices, &DevicesController::peerNamesLearned, m_history, &HistoryController::setPeerNames);
    connect(m_devices, &DevicesController::receiverStarted, m_settings, &SettingsController::servicesChanged);
}

DevicesPageState::~DevicesPageState()
{
    dispose();
}

std::optional<StatusText> DevicesPageState::_listStatus() const
{
    if (const std::optional<StatusText> offers = m_offers->listStatus())
        return offers;
    return m_devices->listStatus();
}

void DevicesPageState::initState()
{
    if (m_started || m_disposed)
        return;
    m_started = true;
    for (FeatureController *controller : std::initializer_list<FeatureController *>{m_devices, m_offers, m_history, m_settings})
        controller->setLive(true);

    // Every stream is followed before any service starts, so no snapshot is missed.
    m_devices->subscribe();
    m_history->subscribe();
    m_settings->subscribe();

    startDetached(m_history->startHistory(), "history start");
    startDetached(m_devices->loadLocalIpAddresses(), "local address lookup");
    startDetached(m_settings->loadReceiveDirectory(), "receive folder lookup");
    startDetached(m_history->refreshStorageUsage(), "storage totals");
    startDetached(m_devices->startDiscovery(), "discovery start");
    startDetached(m_devices->startReceiver(), "receiver start");
    m_offers->startPolling();
}

void DevicesPageState::dispose()
{
    if (m_disposed)
        return;
    m_disposed = true;
    m_devices->stop();
    m_offers->stop();
    m_history->stop();
    m_settings->stop();
    // Services that never started are not stopped; they go with the page.
    if (m_started)
        m_context->stopDetached();
}

} // namespace ferlox
