#pragma once

#include "features/devices/devices_controller.h"
#include "features/devices/offers_controller.h"
#include "features/devices/page_ui.h"
#include "features/history/history_controller.h"
#include "features/settings/settings_controller.h"
#include "features/shared/status_line.h"
#include "services/context/app_context.h"

#include <QObject>
#include <QQmlParserStatus>
#include <QtQml/qqmlregistration.h>
#include <memory>

namespace ferlox {

// What the home screen is built with: the services' options (its context's) and the
// screen's own. The defaults are the program's; tests give free ports, folders of their
// own, short intervals and a fake UI.
struct DevicesPageOptions : AppContextOptions {
    std::function<QList<platform::Ipv4InterfaceAddress>()> interfaces = platform::ipv4InterfaceAddresses;
    std::chrono::milliseconds discoveryHintDelay{8000};
    std::chrono::milliseconds offerPollInterval{3000};
    // Asks the user and shows sheets; not owned. Null: the page's own QML bridge.
    PageUi *ui = nullptr;
    // Tells of received files and arriving offers through the desktop's notifications (the
    // window's home screen).
    bool desktopNotifications = false;
};

// The home screen's root: builds the program's services (its AppContext) and the feature
// controllers that the screens talk to, links the controllers where one feeds another,
// starts everything in the program's order when the page is complete, and stops it when
// the page goes away.
class DevicesPageState : public QObject, public QQmlParserStatus {
    Q_OBJECT
    Q_INTERFACES(QQmlParserStatus)
    QML_ELEMENT

    Q_PROPERTY(ferlox::DevicesController *devices READ devices CONSTANT)
    Q_PROPERTY(ferlox::OffersController *offers READ offers CONSTANT)
    Q_PROPERTY(ferlox::HistoryController *history READ history CONSTANT)
    Q_PROPERTY(ferlox::SettingsController *settings READ settings CONSTANT)
    Q_PROPERTY(ferlox::StatusLine *status READ status CONSTANT)
    Q_PROPERTY(QObject *ui READ uiObject CONSTANT)
    Q_PROPERTY(bool receivingPaused READ receivingPaused NOTIFY receivingPausedChanged)

public:
    explicit DevicesPageState(QObject *parent = nullptr);
    explicit DevicesPageState(DevicesPageOptions options, QObject *parent = nullptr);
    ~DevicesPageState() override;

    // Subscribes to the services' streams and begins the seven start steps.
    void initState();
    // Cancels the timers and subscriptions and begins stopping the services.
    void dispose();

    void classBegin() override {}
    void componentComplete() override { initState(); }

    DevicesController *devices() const { return _devices; }
    OffersController *offers() const { return _offers; }
    HistoryController *history() const { return _history; }
    SettingsController *settings() const { return _settings; }
    StatusLine *status() const { return _status; }
    QObject *uiObject() const { return _uiObject; }
    bool receivingPaused() const { return _receivingPaused; }
    // Paused: the receiver lets go of its port and discovery stops announcing; the tasks and
    // the device list stay. Resumed: both listen and announce again (a port taken meanwhile
    // is told in the status line and receiving stays paused).
    Q_INVOKABLE void setReceivingPaused(bool paused);

    // The services; they stay reachable until dispose begins stopping them.
    AppContext *context() const { return _context.get(); }

Q_SIGNALS:
    void receivingPausedChanged();

private:
    // What the status line says while it follows the lists: the offers waiting, else what
    // the devices' side says.
    std::optional<StatusText> _listStatus() const;

    DevicesPageOptions _options;
    std::unique_ptr<AppContext> _context;
    // Before _ui: making _ui sets it, and a member declared later would be reset after.
    QObject *_uiObject = nullptr; // the QML bridge when the page made it
    PageUi *_ui = nullptr;
    StatusLine *_status;
    DevicesController *_devices;
    OffersController *_offers;
    HistoryController *_history;
    SettingsController *_settings;
    bool _started = false;
    bool _disposed = false;
    bool _receivingPaused = false;
};

} // namespace ferlox
