#pragma once

#include "features/devices/device_list_model.h"
#include "features/shared/feature_controller.h"
#include "models/nearby_device.h"
#include "models/pull_offer.h"

#include <QHash>
#include <QSet>
#include <QTimer>
#include <QVariantMap>
#include <QtQml/qqmlregistration.h>
#include <chrono>
#include <memory>
#include <optional>

namespace ferlox {

class DevicesController;
class OfferNotifier;

// The files that peers offer to this device: the poll of the listed devices, the list and
// the counts per device, and accepting and rejecting them (also from a notification).
class OffersController : public FeatureController {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by the home screen's controller")

    Q_PROPERTY(ferlox::OfferListModel *list READ offerModel CONSTANT)
    Q_PROPERTY(QVariantMap counts READ offerCountsMap NOTIFY pullOffersChanged)
    // Set by the window: offers that arrive while it is not focused are told by a notification.
    Q_PROPERTY(bool windowActive READ windowActive WRITE setWindowActive NOTIFY windowActiveChanged)

public:
    struct Options {
        std::chrono::milliseconds pollInterval{3000};
        // Tells of offers that arrive while the window is not focused.
        bool desktopNotifications = false;
    };

    OffersController(AppContext &context, StatusLine &status, PageUi &ui, DevicesController &devices,
                     Options options, QObject *parent);

    QList<PullOffer> pullOfferList() const { return _pullOffers; }
    QHash<QString, int> offerCounts() const { return _offerCounts; }
    QVariantMap offerCountsMap() const;
    OfferListModel *offerModel() const { return _offerModel; }
    bool windowActive() const { return _windowActive; }
    void setWindowActive(bool active);
    // What the status line says of the offers while it follows the lists.
    std::optional<StatusText> listStatus() const;

    void startPolling();
    void stop();

    Q_INVOKABLE QCoro::QmlTask acceptOffersFromDevice(const QString &deviceId);
    Q_INVOKABLE QCoro::QmlTask acceptPullOffer(const QString &offerId);
    Q_INVOKABLE QCoro::QmlTask rejectPullOffer(const QString &offerId);

    static QHash<QString, int> _offerCountsByPeer(const QList<PullOffer> &offers);

Q_SIGNALS:
    void pullOffersChanged();
    void windowActiveChanged();
    // Offers a poll brought for the first time while the window was not focused.
    void offersArrivedUnseen(const QList<ferlox::PullOffer> &offers);
    // The user asked (from a notification) to see the window.
    void raiseRequested();

private:
    friend struct DevicesPageStateTestAccess;

    QCoro::Task<> _pollOffers(QList<NearbyDevice> devices);
    void _setPullOffers(QList<PullOffer> offers, QHash<QString, int> counts);
    // The status text that tells how the downloads of these offers ended; none while none
    // of them has ended (another action downloads them).
    std::optional<StatusText> _downloadOutcome(const QList<PullOffer> &offers) const;
    std::optional<PullOffer> _offerById(const QString &offerId) const;

    QCoro::Task<> _acceptOffersFromDevice(NearbyDevice device);
    QCoro::Task<> _acceptPullOffer(PullOffer offer);
    QCoro::Task<> _rejectPullOffer(PullOffer offer);

    DevicesController &_devices;
    Options _options;
    OfferNotifier *_offerNotifier = nullptr; // with desktopNotifications only
    bool _windowActive = false;
    std::unique_ptr<QTimer> _offerPollTimer;
    bool _pollingOffers = false;
    QSet<QString> _polledOfferIds; // the offers of the last poll: others are new
    QList<PullOffer> _pullOffers;
    QHash<QString, int> _offerCounts;
    OfferListModel *_offerModel;
};

} // namespace ferlox
