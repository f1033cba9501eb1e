// The downloading side of pull offers: polling peers for their offers and downloading them
// into the receive folder.
#include "services/transfer/http_transfer_files.h"
#include "services/transfer/transfer_names.h"
#include "services/transfer/transfer_texts.h"
#include "services/transfer/offer_downloader.h"
#include "services/transfer/task_board.h"
#include "services/transfer/transfer_log.h"
#include "services/transfer/transfer_receiver.h"
#include "services/transfer/transfer_protocol.h"

#include "models/received_file.h"
#include "net/http_client.h"
#include "services/diagnostics/diagnostic_log_service.h"
#include "services/history/received_history_service.h"
#include "services/security/encryption_service.h"
#include "support/async.h"
#include "support/errors.h"

#include <QCryptographicHash>
#include <QFile>
#include <QScopeGuard>
#include <QTimer>
#include <algorithm>
#include <chrono>

namespace ferlox {

using net::HttpRequest;
using net::HttpResponse;
using namespace std::chrono_literals;
using namespace transfer_files;
using namespace transfer_names;

namespace {

// Time limits of the downloading side.
constexpr std::chrono::milliseconds kListConnectTimeout = 3s;
constexpr net::StepLimits kListLimits{3s, 4s};
// An offers list: a few hundred bytes per offer, so thousands of offers; the time covers
// that over a slow link.
constexpr net::AnswerBounds kListAnswer{1024 * 1024, 15s};
constexpr std::chrono::milliseconds kDownloadConnectTimeout = 8s;
constexpr net::StepLimits kChunkLimits{8s, 30s};
// One sealed chunk, arriving at no less than about 56 kbit/s on average (a body that drips
// slower holds the download no longer than this); a dead link fails sooner, by the
// client's progress limit.
constexpr net::AnswerBounds kChunkAnswer{protocol::kMaxSealedChunk, 600s};
constexpr std::chrono::milliseconds kRejectConnectTimeout = 4s;
constexpr net::StepLimits kCompleteLimits{4s, 4s};

QString bodyText(const QByteArray &body)
{
    return QString::fromUtf8(body);
}

// GET /offer-chunk of the offer at offset, sealed for this device's key.
QUrl chunkUrl(const NearbyDevice &device, const QString &offerId, qint64 offset, const QString &ownKey)
{
    return net::makeUrl(device.host, device.port, protocol::route::kOfferChunk,
                        {{protocol::query::kId, offerId},
                         {protocol::query::kOffset, QString::number(offset)},
                         {protocol::query::kEncrypted, protocol::query::kFlagSet},
                         {protocol::query::kReceiverKey, ownKey}});
}

// Opens a sealed chunk of an offer in place and appends its plain bytes to the working
// file; the plain length.
qint64 openChunkInto(QByteArray &body, EncryptionService &encryption, const EncryptionService::PeerKey &publisherKey,
                     const QString &offerId, qint64 offset, const QString &partPath)
{
    if (body.size() < EncryptionService::kOverhead)
        throw AuthenticationError(EncryptionService::kAuthenticationMessage);
    char *data = body.data();
    char *clear = data + EncryptionService::kOverhead;
    const qsizetype n = encryption.openInto(data, body.size(), offset, publisherKey, offerId, clear);
    appendToFile(partPath, clear, n);
    return n;
}

// What an offer list holds for this device to take: offers with an id and bytes, and the
// empty files of a folder (a folder arrives whole); a loose empty offer brings nothing.
bool isTakeable(const PullOffer &offer)
{
    return !offer.id.isEmpty() && (offer.size > 0 || (offer.size == 0 && !offer.folder.value_or(QString()).isEmpty()));
}

// The batch of a folder offered without one (by a publisher that lists no "batch", or one
// of which cleaning leaves nothing): "offer-" and 32 hex digits of SHA-256 over the
// offering device's id (its address when it has none), a line break and the cleaned top
// folder. Every file of that folder from that device lands in one folder; a later offer of
// the same folder joins it too.
QString derivedBatch(const NearbyDevice &device, const QString &topFolder)
{
    QCryptographicHash hash(QCryptographicHash::Sha256);
    hash.addData((device.deviceId.isEmpty() ? device.host : device.deviceId).toUtf8());
    hash.addData(QByteArrayView("\n", 1));
    hash.addData(topFolder.toUtf8());
    return QStringLiteral("offer-") + QString::fromLatin1(hash.result().toHex().left(32));
}

// Where an offered file goes: its "folder" and "batch" cleaned and bounded as the upload
// routes clean `path` and `batch`; no value when the folder breaks a bound. The peer is the
// publisher's address, as an upload's is the sender's: the files of a folder send that
// fell back to offers part way join the folder its pushed files went to.
std::optional<TransferReceiver::FolderPlace> folderPlaceOf(const PullOffer &offer)
{
    const std::optional<QStringList> segments = safeFolderSegments(offer.folder);
    if (!segments)
        return std::nullopt;
    TransferReceiver::FolderPlace place{*segments, safeBatchId(offer.batch), offer.device.host};
    if (!place.segments.isEmpty() && place.batch.isEmpty())
        place.batch = derivedBatch(offer.device, place.segments.first());
    return place;
}

struct DecodedOffers {
    QList<PullOffer> offers;
    qsizetype ignored = 0; // offers past the limit
};

// The offers of one device's GET /offers answer, at most `limit` of them (the first it
// lists with an id and a size above 0). Each element of the list is turned into an offer,
// or skipped, as soon as it has been read and is then dropped from the parsed document, and
// elements past the limit are only counted: a long list costs its text and the kept offers,
// never a document of all of them. Text that is not a JSON list (the JSON reader also
// refuses text that is not UTF-8) gives no offers.
DecodedOffers decodeOfferList(const QByteArray &body, const NearbyDevice &device, qsizetype limit)
{
    using Event = Json::parse_event_t;
    DecodedOffers decoded;
    bool isList = false;
    const Json::parser_callback_t take = [&](int depth, Json::parse_event_t event, Json &parsed) {
        // Depth 0 is the answer itself, depth 1 its elements.
        switch (event) {
        case Event::array_start:
            if (depth == 0)
                isList = true;
            return depth != 1;
        case Event::object_start:
            if (depth == 0)
                return false; // an object: no offers, and nothing of it is kept
            if (depth == 1 && decoded.offers.size() >= limit) {
                ++decoded.ignored;
                return false;
            }
            return true;
        case Event::object_end:
            if (depth != 1 || !isList)
                return true;
            try {
                PullOffer offer = PullOffer::fromJson(parsed, device);
                if (isTakeable(offer))
                    decoded.offers.append(std::move(offer));
            } catch (const RecoverableError &e) {
                qCDebug(lcTransfer) << "Skipped an offer of" << device.host << e.what();
            }
            return false;
        case Event::value:
            return depth != 1; // an element that is not an object
        default:
            return true;
        }
    };
    const Json answer = Json::parse(body.constBegin(), body.constEnd(), take, false);
    if (answer.is_discarded() || !isList)
        return {};
    return decoded;
}

} // namespace

OfferDownloader::OfferDownloader(TaskBoard &board, TransferReceiver &receiver, EncryptionService &encryption,
                                 OwnKey ownKey, QObject *parent)
    : QObject(parent),
      _board(board),
      _receiver(receiver),
      _encryption(encryption),
      _logService(DiagnosticLogService::instance()),
      _ownKey(std::move(ownKey))
{
}

void OfferDownloader::_storeTask(const TransferTask &task)
{
    _board.store(task);
}

QCoro::Task<OfferDownloader::OfferListing> OfferDownloader::pollPullOffers(QList<NearbyDevice> devices,
                                                                                   QList<PullOffer> previous,
                                                                                   std::chrono::milliseconds deadline)
{
    // Every device is asked at once, on a client of its own. At the deadline the clients
    // are cut, which ends the requests still waiting at once: the poll is over by then.
    std::vector<std::unique_ptr<net::HttpClient>> clients;
    std::vector<QCoro::Task<FetchedOffers>> fetches;
    bool cut = false;
    QTimer timer;
    timer.setSingleShot(true);
    QObject::connect(&timer, &QTimer::timeout, [&cut, &clients] {
        cut = true;
        for (const auto &client : clients)
            client->close();
    });
    for (const NearbyDevice &device : std::as_const(devices)) {
        clients.push_back(std::make_unique<net::HttpClient>(kListConnectTimeout));
        fetches.push_back(_fetchPullOffers(device, *clients.back(), cut));
    }
    if (deadline > std::chrono::milliseconds::zero())
        timer.start(deadline);

    OfferListing listing;
    for (std::size_t i = 0; i < fetches.size(); ++i) {
        FetchedOffers fetched = co_await std::move(fetches[i]);
        const QString &deviceId = devices.at(static_cast<qsizetype>(i)).deviceId;
        if (fetched.late) {
            listing.lateDevices.insert(deviceId);
            for (const PullOffer &offer : std::as_const(previous)) {
                if (offer.device.deviceId == deviceId)
                    listing.offers.append(offer);
            }
        }
        listing.offers.append(std::move(fetched.offers));
        listing.ignored += fetched.ignored;
    }
    timer.stop();
    std::stable_sort(listing.offers.begin(), listing.offers.end(),
                     [](const PullOffer &a, const PullOffer &b) { return a.createdAt > b.createdAt; });
    if (listing.offers.size() > kMaxOffers) {
        listing.ignored += listing.offers.size() - kMaxOffers;
        listing.offers.resize(kMaxOffers);
    }
    if (listing.ignored > 0)
        qCWarning(lcTransfer).nospace() << "Offer poll left out " << listing.ignored << " offers (at most "
                                        << kMaxOffersPerDevice << " per device and " << kMaxOffers << " in all)";
    co_return listing;
}

QCoro::Task<QList<PullOffer>> OfferDownloader::listPullOffers(QList<NearbyDevice> devices)
{
    const OfferListing listing = co_await pollPullOffers(std::move(devices), {}, std::chrono::milliseconds::zero());
    co_return listing.offers;
}

std::optional<TransferTask> OfferDownloader::pullDownloadTask(const QString &offerId) const
{
    const QString taskId = _receiver.knownTaskId(pullTransferKey(offerId));
    if (taskId.isEmpty() || !_board.contains(taskId))
        return std::nullopt;
    return _board.value(taskId);
}

QCoro::Task<OfferDownloader::FetchedOffers> OfferDownloader::_fetchPullOffers(NearbyDevice device,
                                                                                      net::HttpClient &client,
                                                                                      const bool &cut)
{
    FetchedOffers fetched;
    net::ClientResponse response;
    try {
        response = co_await client.get(net::makeUrl(device.host, device.port, protocol::route::kOffers), kListLimits,
                                       kListAnswer);
    } catch (const RecoverableError &e) {
        fetched.late = cut;
        qCDebug(lcTransfer) << "No offers from" << device.host << e.what();
        co_return fetched;
    }
    if (response.status != 200)
        co_return fetched;
    DecodedOffers decoded = co_await runOnPool([body = std::move(response.body), device] {
        return decodeOfferList(body, device, kMaxOffersPerDevice);
    });
    fetched.offers = std::move(decoded.offers);
    fetched.ignored = decoded.ignored;
    co_return fetched;
}

QCoro::Task<> OfferDownloader::acceptPullOffer(PullOffer offer)
{
    co_await _downloadOffer(std::move(offer));
}

QCoro::Task<> OfferDownloader::rejectPullOffer(PullOffer offer)
{
    net::HttpClient client(kRejectConnectTimeout);
    co_await _completeOffer(client, offer.id, offer.device, true);
}

QCoro::Task<> OfferDownloader::_completeOffer(net::HttpClient &client, QString offerId, NearbyDevice device,
                                                  bool rejected)
{
    QList<QPair<QString, QString>> query{{protocol::query::kId, offerId}};
    if (rejected)
        query.append({protocol::query::kRejected, protocol::query::kFlagSet});
    try {
        co_await client.post(net::makeUrl(device.host, device.port, protocol::route::kOfferComplete, query),
                             QByteArray(), kCompleteLimits);
    } catch (const RecoverableError &e) {
        qCDebug(lcTransfer) << "Offer completion not delivered to" << device.host << e.what();
    }
}

QCoro::Task<> OfferDownloader::_downloadOffer(PullOffer offer)
{
    QPointer<OfferDownloader> guard(this);
    if (!isTakeable(offer) || _activeDownloads.contains(offer.id))
        co_return;
    // The id leaves the running downloads however the download ends, also when the
    // service is gone by then.
    const auto active = qScopeGuard([guard, id = offer.id] {
        if (guard)
            guard->_activeDownloads.remove(id);
    });
    _activeDownloads.insert(offer.id);

    if (!offer.device.publicKey || offer.device.publicKey->isEmpty())
        throw TransferError(transfer_texts::kNoPeerKey);
    const Download download = _startDownload(offer);
    net::HttpClient client(kDownloadConnectTimeout);
    try {
        co_await _receiveOffer(download, client);
    } catch (const RecoverableError &e) {
        if (guard)
            _failDownload(download, e);
    }
}

OfferDownloader::Download OfferDownloader::_startDownload(const PullOffer &offer)
{
    Download download{offer.device, offer.id, safeFileName(offer.name), offer.size, pullTransferKey(offer.id), {},
                      folderPlaceOf(offer)};
    const QString taskId = _receiver.taskIdFor(download.key);
    download.base = _board.contains(taskId)
                        ? _board.value(taskId)
                        : TransferReceiver::newReceivingTask(taskId, offer.device.name, download.name, offer.size);
    _storeTask(download.base.copyWith(
        TransferStatus::connecting,
        progressWithNote(download.base.transferredBytes,
                         transfer_texts::connectingTo(offer.device.host, offer.device.port))));
    return download;
}

QCoro::Task<> OfferDownloader::_receiveOffer(Download download, net::HttpClient &client)
{
    QPointer<OfferDownloader> guard(this);
    const NearbyDevice &device = download.device;
    _logService.info(QStringLiteral("Pull download started"),
                     {{QStringLiteral("peer"), device.name}, {QStringLiteral("file"), download.name},
                      {QStringLiteral("bytes"), download.size}});
    if (!download.place)
        throw TransferError(folderOutOfBoundsText());
    // A file of a folder goes where a pushed one of the same folder and send would.
    const QString folder = _receiver.receiveDirectory();
    const TransferReceiver::ReceivePaths paths =
        co_await _receiver.resumableReceivePaths(folder, download.name, download.key, *download.place);
    if (!guard)
        co_return;
    download.base = TransferReceiver::taskInFolder(std::move(download.base), folder, paths, download.place->batch);
    // A peer's upload under the same key must never write into this download's file.
    std::unique_ptr<TransferReceiver::KeyClaim> claim = _receiver.claimKey(download.key);
    if (!claim)
        throw TransferError(QStringLiteral("Another transfer is writing %1").arg(download.name));
    const std::optional<qint64> received = co_await _fetchChunks(download, client, paths.partPath);
    if (!guard || !received)
        co_return;

    // An empty file has no chunk: its partial file is made as it is placed.
    const UnwrittenTail emptyFile = *received == 0 ? UnwrittenTail{"", 0, {}} : UnwrittenTail{};
    ReceivedFile entry = TransferReceiver::receivedEntry(download.base, download.name, *received, device.name);
    const QString finalPath =
        co_await _receiver.placeReceivedFile(paths, folder, download.key, std::move(entry), emptyFile);
    if (!guard)
        co_return;
    claim.reset();
    co_await _finishDownload(download, client, finalPath, *received);
}

QCoro::Task<std::optional<qint64>> OfferDownloader::_fetchChunks(Download download, net::HttpClient &client,
                                                                 QString partPath)
{
    QPointer<OfferDownloader> guard(this);
    const TransferTask &base = download.base;
    qint64 offset = workingFileLength(partPath).value_or(0);
    _storeTask(base.copyWith(TransferStatus::transferring, progressWithNote(offset, transfer_texts::kDownloading)));
    const EncryptionService::PeerKey publisherKey = EncryptionService::decodePeerKey(*download.device.publicKey);
    const QString ownKey = _ownKey();
    while (offset < download.size) {
        net::ClientResponse response = co_await client.get(chunkUrl(download.device, download.offerId, offset, ownKey), kChunkLimits, kChunkAnswer);
        if (!guard)
            co_return std::nullopt;
        if (!response.isSuccess())
            throw TransferError(QStringLiteral("Offer chunk failed: %1 %2").arg(response.status).arg(bodyText(response.body)));
        // The file never grows beyond the size that was offered.
        if (response.body.size() - EncryptionService::kOverhead > download.size - offset)
            throw TransferError(
                QStringLiteral("Offer chunk at %1 longer than the offered %2 bytes").arg(offset).arg(download.size));
        // Opening (in place) and appending run off the event loop.
        const qint64 plainLength = co_await runOnPool([body = std::move(response.body), encryption = &_encryption,
                                                       publisherKey, id = download.offerId, offset, partPath]() mutable {
            return openChunkInto(body, *encryption, publisherKey, id, offset, partPath);
        });
        if (!guard)
            co_return std::nullopt;
        offset += plainLength;
        _storeTask(base.copyWith(TransferStatus::transferring, progressWithNote(offset, transfer_texts::kDownloading)));
        if (plainLength == 0)
            throw TransferError("Offer returned empty chunk");
    }
    co_return offset;
}

QCoro::Task<> OfferDownloader::_finishDownload(Download download, net::HttpClient &client, QString finalPath,
                                               qint64 received)
{
    QPointer<OfferDownloader> guard(this);
    TaskChanges saved = progressTo(received);
    saved.savedPath = finalPath;
    const TransferTask completed = withoutMessage(download.base.copyWith(TransferStatus::completed, saved));
    _storeTask(completed);
    const std::optional<QString> mediaError = co_await TransferReceiver::saveMediaCopy(finalPath);
    if (!guard)
        co_return;
    if (mediaError) {
        TaskChanges hint;
        hint.errorMessage = transfer_texts::mediaSaveHint(*mediaError);
        _storeTask(completed.copyWith(TransferStatus::completed, hint));
    }
    co_await _completeOffer(client, download.offerId, download.device);
    if (!guard)
        co_return;
    _logService.info(QStringLiteral("Pull download completed"),
                     {{QStringLiteral("peer"), download.device.name}, {QStringLiteral("file"), download.name},
                      {QStringLiteral("bytes"), received}});
}

void OfferDownloader::_failDownload(const Download &download, const RecoverableError &error)
{
    const QString text = transfer_texts::userText(error);
    // The task as last stored keeps the folder it was placed in.
    const QString &taskId = download.base.id;
    const bool stored = _board.contains(taskId);
    const TransferTask current = stored ? _board.value(taskId) : download.base;
    TaskChanges failed = progressWithText(stored ? current.transferredBytes : 0, text);
    failed.failure = error.failure();
    _storeTask(current.copyWith(TransferStatus::failed, failed));
    _logService.error(QStringLiteral("Pull download failed"),
                      {{QStringLiteral("peer"), download.device.name}, {QStringLiteral("file"), download.name},
                       {QStringLiteral("error"), text}});
}

} // namespace ferlox
