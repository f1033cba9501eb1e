/*
 * Polls the listed devices for files they offer, keeps the current offers with a count per device,
 * and carries out accepting and rejecting. A timer tick starts _pollOffers, whose listing replaces
 * the offers through _setPullOffers; the actions end in the same method, so the model, the device
 * cards and the status line change together. The actions called with an id look up the device or
 * offer first and do nothing when it is gone. Work that waits on the transfer service checks
 * afterwards that the controller still exists and is in use before touching its members.
 */
#include "features/devices/offers_controller.h"

#include "app/offer_notifier.h"
#include "features/devices/devices_controller.h"
#include "services/context/app_context.h"
#include "support/async.h"
#include "support/errors.h"

#include <QDBusConnection>
#include <algorithm>

namespace ferlox {

namespace {

QString offersWaitingText(qsizetype count)
{
    return QStringLiteral("发现 %1 个待接收文件，等待确认").arg(count);
}

// Compares pairwise and in order: lists of different length differ, and so do the same offers in
// another order.
bool sameOffers(const QList<PullOffer> &a, const QList<PullOffer> &b)
{
    return std::equal(a.cbegin(), a.cend(), b.cbegin(), b.cend(),
                      [](const PullOffer &x, const PullOffer &y) { return x.sameOfferAs(y); });
}

QList<PullOffer> withoutDevice(const QList<PullOffer> &offers, const QString &deviceId)
{
    QList<PullOffer> kept;
    for (const PullOffer &offer : offers) {
        if (offer.device.deviceId != deviceId)
            kept.append(offer);
    }
    return kept;
}

QList<PullOffer> withoutOffer(const QList<PullOffer> &offers, const QString &offerId)
{
    QList<PullOffer> kept;
    for (const PullOffer &offer : offers) {
        if (offer.id != offerId)
            kept.append(offer);
    }
    return kept;
}

} // namespace

OffersController::OffersController(AppContext &context, StatusLine &status, PageUi &ui, DevicesController &devices,
                                   Options options, QObject *parent)
    : FeatureController(context, status, ui, parent),
      _devices(devices),
      _options(options),
      _offerModel(new OfferListModel(this))
{
    // Without desktop notifications no notifier is made, and _offerNotifier must not be relied on
    // elsewhere.
    if (!_options.desktopNotifications)
        return;
    _offerNotifier = new OfferNotifier(QDBusConnection::sessionBus(), this);
    connect(this, &OffersController::offersArrivedUnseen, _offerNotifier, &OfferNotifier::notifyArrived);
    connect(_offerNotifier, &OfferNotifier::acceptRequested, this, [this](const QString &deviceId) {
        // The notification carries just an id and may be clicked long after it appeared, so the
        // device is looked up now; one that has left the list is ignored.
        const auto device = _devices.deviceById(deviceId);
        if (device && isLive())
            _startAction(_acceptOffersFromDevice(*device), "accept from a notification");
    });
    connect(_offerNotifier, &OfferNotifier::viewRequested, this, &OffersController::raiseRequested);
}

void OffersController::setWindowActive(bool active)
{
    if (active == _windowActive)
        return;
    _windowActive = active;
    Q_EMIT windowActiveChanged();
}

QVariantMap OffersController::offerCountsMap() const
{
    QVariantMap map;
    for (auto it = _offerCounts.cbegin(); it != _offerCounts.cend(); ++it)
        map.insert(it.key(), it.value());
    return map;
}

// An empty result lets the page fall back to the devices' own status text.
std::optional<StatusText> OffersController::listStatus() const
{
    if (_pullOffers.isEmpty())
        return std::nullopt;
    return StatusText{StatusKind::Info, offersWaitingText(_pullOffers.size())};
}

QHash<QString, int> OffersController::_offerCountsByPeer(const QList<PullOffer> &offers)
{
    QHash<QString, int> counts;
    // operator[] starts an unknown device at 0, so offers from A, A and B give A 2 and B 1; a
    // device without offers has no entry.
    for (const PullOffer &offer : offers)
        counts[offer.device.deviceId] += 1;
    return counts;
}

// ---- polling ------------------------------------------------------------------------------

void OffersController::startPolling()
{
    _offerPollTimer = std::make_unique<QTimer>();
    connect(_offerPollTimer.get(), &QTimer::timeout, this, [this] {
        const QList<NearbyDevice> devices = _devices.deviceList();
        // One poll runs at a time. With a 3 s interval, a poll begun at 3 s that takes 7 s makes
        // the ticks at 6 s and 9 s pass idle, and the one at 12 s polls again.
        if (_pollingOffers || devices.isEmpty())
            return;
        startDetached(_pollOffers(devices), "offer poll");
    });
    // The first poll comes after one full interval, not at once.
    _offerPollTimer->start(_options.pollInterval);
}

void OffersController::stop()
{
    // A poll already under way isn't cancelled by dropping the timer; it finds isLive() false when
    // it resumes and leaves the offers alone.
    setLive(false);
    _offerPollTimer.reset();
}

// The devices are taken by value because the coroutine outlives the timer callback's local list.
QCoro::Task<> OffersController::_pollOffers(QList<NearbyDevice> devices)
{
    QPointer<OffersController> guard(this);
    _pollingOffers = true;
    HttpTransferService::OfferListing listing;
    try {
        listing = co_await _context.transfer().pollPullOffers(devices, _pullOffers);
    } catch (...) {
        // The flag must be cleared on failure too, or each later tick would return early and
        // polling would end for good. The guard comes first, since the controller may have been
        // deleted during the wait.
        if (guard)
            guard->_pollingOffers = false;
        throw;
    }
    if (!guard)
        co_return;
    _pollingOffers = false;
    if (!isLive())
        co_return;
    // Offers this poll brings for the first time are news the line tells of, also over an
    // action's text; the same offers again change nothing.
    QSet<QString> polledIds;
    QList<PullOffer> arrived;
    for (const PullOffer &offer : std::as_const(listing.offers)) {
        polledIds.insert(offer.id);
        // Compared with the ids of the previous poll, not with _pullOffers: an offer just accepted
        // or rejected has left that list, yet is no news if a poll still brings it. After a and b,
        // a poll with b and c reports c; should a return later, it counts as new again.
        if (!_polledOfferIds.contains(offer.id))
            arrived.append(offer);
    }
    _polledOfferIds = std::move(polledIds);
    if (!sameOffers(listing.offers, _pullOffers))
        _setPullOffers(listing.offers, _offerCountsByPeer(listing.offers));
    if (arrived.isEmpty())
        co_return;
    _status.showLists();
    if (!_windowActive)
        Q_EMIT offersArrivedUnseen(arrived);
}

// The caller passes the counts because _acceptOffersFromDevice derives them from the old counts
// rather than from the offers. Both members are replaced before the model, the devices and the
// signal's listeners are told, so whoever reads back sees the new state.
void OffersController::_setPullOffers(QList<PullOffer> offers, QHash<QString, int> counts)
{
    _pullOffers = std::move(offers);
    _offerCounts = std::move(counts);
    _offerModel->setOffers(_pullOffers);
    _devices.setOfferCounts(_offerCounts);
    Q_EMIT pullOffersChanged();
    _status.followLists();
}

// Sums up the downloads of the given offers from their tasks. Offers without a task, or whose task
// neither completed nor failed, count for nothing; if that holds for all of them the result is
// empty and the caller leaves the status as it is. Two completed and one failed give an error text
// with 2, 1 and the first failure's message.
std::optional<StatusText> OffersController::_downloadOutcome(const QList<PullOffer> &offers) const
{
    qsizetype completed = 0;
    QStringList errors;
    for (const PullOffer &offer : offers) {
        const std::optional<TransferTask> task = _context.transfer().pullDownloadTask(offer.id);
        if (!task)
            continue;
        if (task->status == TransferStatus::completed)
            ++completed;
        else if (task->status == TransferStatus::failed)
            errors.append(task->errorMessageText());
    }
    if (errors.isEmpty() && completed == 0)
        return std::nullopt;
    if (errors.isEmpty())
        return StatusText{StatusKind::Info, offers.size() == 1 ? QStringLiteral("已接收 ") + offers.first().name
                                                               : QStringLiteral("已接收 %1 个文件").arg(completed)};
    if (completed == 0)
        return StatusText{StatusKind::Error, QStringLiteral("接收失败：") + errors.first()};
    // The three texts go into one arg() call, which fills the places in a single pass; a "%1"
    // inside an error message is therefore not replaced.
    return StatusText{StatusKind::Error, QStringLiteral("已接收 %1 个文件，%2 个接收失败：%3")
                                             .arg(QString::number(completed), QString::number(errors.size()),
                                                  errors.first())};
}

// Returns a copy, as a poll may replace _pullOffers while an action on the offer is still waiting.
std::optional<PullOffer> OffersController::_offerById(const QString &offerId) const
{
    for (const PullOffer &offer : _pullOffers) {
        if (offer.id == offerId)
            return offer;
    }
    return std::nullopt;
}

// ---- actions ------------------------------------------------------------------------------

QCoro::Task<> OffersController::_acceptOffersFromDevice(NearbyDevice device)
{
    QPointer<FeatureController> guard(this);
    _status.set(StatusKind::Progress, QStringLiteral("正在从 ") + device.name + QStringLiteral(" 查询待接收文件"));
    try {
        // Asks the device afresh instead of using _pullOffers, so offers made since the last poll
        // are accepted too.
        const QList<PullOffer> offers = co_await _context.transfer().listPullOffers({device});
        if (!_shown(guard))
            co_return;
        if (!offers.isEmpty())
            _status.set(StatusKind::Progress, QStringLiteral("已确认接收 %1 个文件，正在下载").arg(offers.size()));
        for (const PullOffer &offer : offers) {
            // The offers are accepted one after another. A RecoverableError ends the loop and
            // skips the list update below, so the offers shown stay until a poll changes them.
            co_await _context.transfer().acceptPullOffer(offer);
            if (!_shown(guard))
                co_return;
        }
        // This device's count goes to 0, and every count below 1 leaves the map.
        QHash<QString, int> counts;
        for (auto it = _offerCounts.cbegin(); it != _offerCounts.cend(); ++it) {
            if (it.key() != device.deviceId && it.value() >= 1)
                counts.insert(it.key(), it.value());
        }
        // _setPullOffers ends by calling followLists on the status line, so the action's own
        // result is set after it.
        _setPullOffers(withoutDevice(_pullOffers, device.deviceId), counts);
        if (offers.isEmpty())
            _status.set(StatusKind::Info,
                         QStringLiteral("未在 %1:%2 找到待接收文件").arg(device.host, QString::number(device.port)));
        else if (const std::optional<StatusText> outcome = _downloadOutcome(offers))
            _status.set(*outcome);
    } catch (const RecoverableError &e) {
        if (_shown(guard))
            _status.set(StatusKind::Error, QStringLiteral("接收失败：") + e.message());
    }
}

QCoro::Task<> OffersController::_acceptPullOffer(PullOffer offer)
{
    QPointer<FeatureController> guard(this);
    _status.set(StatusKind::Progress, QStringLiteral("正在接收 ") + offer.name);
    try {
        co_await _context.transfer().acceptPullOffer(offer);
        if (!_shown(guard))
            co_return;
        // Filtered from the list as it is after the wait, so that changes made by a poll in the
        // meantime are kept.
        const QList<PullOffer> remaining = withoutOffer(_pullOffers, offer.id);
        _setPullOffers(remaining, _offerCountsByPeer(remaining));
        if (const std::optional<StatusText> outcome = _downloadOutcome({offer}))
            _status.set(*outcome);
    } catch (const RecoverableError &e) {
        if (_shown(guard))
            _status.set(StatusKind::Error, QStringLiteral("接收失败：") + e.message());
    }
}

QCoro::Task<> OffersController::_rejectPullOffer(PullOffer offer)
{
    QPointer<FeatureController> guard(this);
    co_await _context.transfer().rejectPullOffer(offer);
    if (!_shown(guard))
        co_return;
    const QList<PullOffer> remaining = withoutOffer(_pullOffers, offer.id);
    _setPullOffers(remaining, _offerCountsByPeer(remaining));
    // A rejection has always been drawn as an error (the offer is turned away).
    _status.set(StatusKind::Error, QStringLiteral("已拒绝 ") + offer.name);
}

QCoro::QmlTask OffersController::acceptOffersFromDevice(const QString &deviceId)
{
    const auto device = _devices.deviceById(deviceId);
    if (!device)
        return _nothing();
    // The lambda refers to the local device, so _action has to call it before this method returns;
    // the coroutine then holds its own copy.
    return _action([&] { return _acceptOffersFromDevice(*device); }, "accept from device");
}

QCoro::QmlTask OffersController::acceptPullOffer(const QString &offerId)
{
    const auto offer = _offerById(offerId);
    if (!offer)
        return _nothing();
    return _action([&] { return _acceptPullOffer(*offer); }, "accept offer");
}

QCoro::QmlTask OffersController::rejectPullOffer(const QString &offerId)
{
    const auto offer = _offerById(offerId);
    if (!offer)
        return _nothing();
    return _action([&] { return _rejectPullOffer(*offer); }, "reject offer");
}

} // namespace ferlox
