// The publishing side of pull offers.
#include "services/transfer/offer_publisher.h"

#include "services/diagnostics/diagnostic_log_service.h"
#include "services/security/encryption_service.h"
#include "services/transfer/chunk_sealing.h"
#include "services/transfer/http_transfer_files.h"
#include "services/transfer/task_board.h"
#include "services/transfer/transfer_protocol.h"
#include "services/transfer/transfer_texts.h"
#include "support/async.h"
#include "support/errors.h"
#include "support/json.h"

#include <QPointer>
#include <algorithm>

namespace ferlox {

using net::HttpRequest;
using net::HttpResponse;
using namespace transfer_files;

namespace {

// Bytes [offset, offset + max) of a file, read on a worker thread, sealed for the peer.
// No value when the file is gone.
struct ServedChunk {
    QByteArray sealed;
    // Counts file bytes before sealing, because offsets and task progress are reckoned in file
    // bytes and not in the size of the sealed data.
    qint64 plainLength = 0;
};

// Runs on a worker thread, so it works only from its arguments and touches neither the offers nor
// the task board. A missing file comes back as no value instead of an exception, which lets the
// caller answer it as gone.
std::optional<ServedChunk> readAndSeal(EncryptionService *encryption, const QString &path, qint64 offset,
                                       qint64 max, const EncryptionService::PeerKey &peer, const QString &id)
{
    const std::shared_ptr<chunk_sealing::SourceFile> file = chunk_sealing::openSource(path);
    if (!file)
        return std::nullopt;
    ServedChunk chunk;
    chunk.plainLength = chunk_sealing::readAndSeal(*file, offset, max, *encryption, peer, id, chunk.sealed);
    return chunk;
}

} // namespace

OfferPublisher::OfferPublisher(TaskBoard &board, EncryptionService &encryption, OwnKey ownKey, QObject *parent)
    : QObject(parent), _board(board), _encryption(encryption), _log(DiagnosticLogService::instance()),
      _ownKey(std::move(ownKey))
{
}

void OfferPublisher::publish(const QString &filePath, const TransferTask &task, const NearbyDevice &device,
                             const QString &note)
{
    // Publishing an id again replaces its offer but keeps its first place in the list; a second
    // append would list the offer twice.
    if (!_offers.contains(task.id))
        _offerOrder.append(task.id);
    _offers.insert(task.id, PublishedOffer{task.id, task.fileName, task.totalBytes, filePath, task.createdAt,
                                           device.host, task.folderText(), task.batchText()});
    _log.info(QStringLiteral("Pull offer published"),
              {{QStringLiteral("peer"), device.name}, {QStringLiteral("file"), task.fileName},
               {QStringLiteral("bytes"), task.totalBytes}});
    _board.store(task.copyWith(TransferStatus::queued, {.note = note}));
}

// The result points into _offers and holds only until that hash changes, so callers copy the offer
// before they suspend or remove it. An unknown id and a foreign address give the same null, so a
// requester cannot tell them apart.
const OfferPublisher::PublishedOffer *OfferPublisher::_offerFor(const std::optional<QString> &id,
                                                                const HttpRequest &request) const
{
    if (!id)
        return nullptr;
    const auto found = _offers.constFind(*id);
    if (found == _offers.cend() || found->peerHost != request.remoteAddressText())
        return nullptr;
    return &*found;
}

QCoro::Task<HttpResponse> OfferPublisher::handleOffers(HttpRequest &request)
{
    // The key is asked for at each listing and not kept, so the list carries whatever _ownKey
    // returns at that time.
    const QString ownKey = _ownKey();
    const QString requester = request.remoteAddressText();
    // Ids whose offers were dropped leave the order here.
    _offerOrder.removeIf([this](const QString &id) { return !_offers.contains(id); });
    Json list = Json::array();
    for (const QString &id : std::as_const(_offerOrder)) {
        // The lookup can be dereferenced unchecked because the pruning above left only ids that
        // are in _offers, and nothing suspends in between.
        const PublishedOffer &offer = *_offers.constFind(id);
        if (offer.peerHost != requester)
            continue;
        Json item = Json::object();
        item[protocol::field::kId] = toStd(offer.id);
        item[protocol::field::kName] = toStd(offer.name);
        item[protocol::field::kSize] = offer.size;
        item[protocol::field::kCreatedAt] = toStd(offer.createdAt.toIso8601());
        item[protocol::field::kSenderPublicKey] = toStd(ownKey);
        if (!offer.folder.isEmpty())
            item[protocol::field::kFolder] = toStd(offer.folder);
        // A batch is listed only together with a folder; an offer with a batch but no folder shows
        // neither.
        if (!offer.folder.isEmpty() && !offer.batch.isEmpty())
            item[protocol::field::kBatch] = toStd(offer.batch);
        list.push_back(std::move(item));
    }
    co_return HttpResponse::json(200, dumpCompact(list));
}

QCoro::Task<HttpResponse> OfferPublisher::handleOfferChunk(HttpRequest &request)
{
    // The object may be destroyed while the chunk is read on the pool; the guard turns null then
    // and is checked after the co_await.
    QPointer<OfferPublisher> guard(this);
    const auto id = request.queryValue(protocol::query::kId);
    // When wholeNumber yields no value, the chunk starts at byte 0.
    const qint64 offset = wholeNumber(request.queryValue(protocol::query::kOffset)).value_or(0);
    const QString receiverKey = request.queryValue(protocol::query::kReceiverKey).value_or(QString());

    const PublishedOffer *found = _offerFor(id, request);
    if (!found)
        co_return HttpResponse::text(404, QStringLiteral("offer not found"));
    // Copied because other requests may change _offers during the co_await, which would leave the
    // pointer dangling.
    const PublishedOffer offer = *found;

    // The offered file was moved or deleted after it was offered: the downloader is told
    // so, and this device's task shows why the peer could not take the file.
    const auto markGone = [this](const QString &taskId) {
        const QString message = QString::fromUtf8(kGoneMessage);
        // The task may have left the board while its offer is still published. Without this check,
        // value() would return a default task and the copy of it would be stored as a new entry.
        if (_board.contains(taskId)) {
            const TransferTask task = _board.value(taskId);
            _board.store(task.copyWith(TransferStatus::failed, progressWithText(task.transferredBytes, message)));
        }
        return HttpResponse::text(kGoneStatus, message);
    };

    try {
        // Measured anew for each chunk, so the range check and the end of the download follow the
        // file as it is now, not the size noted when it was offered.
        const std::optional<qint64> length = fileLength(offer.filePath);
        if (!length)
            co_return markGone(offer.id);
        // An offset equal to the length is allowed. An empty file needs this: offset 0 with length
        // 0 gives an empty chunk and completes the task.
        if (offset < 0 || offset > *length)
            co_return HttpResponse::text(416, QStringLiteral("invalid offset"));
        if (receiverKey.isEmpty())
            co_return HttpResponse::text(400, QStringLiteral("missing receiver key"));

        // The last chunk is cut at the end of the file: if 10 bytes remain and kChunkSize is
        // larger, end - offset is 10.
        const qint64 end = std::clamp<qint64>(offset + protocol::kChunkSize, 0, *length);
        const EncryptionService::PeerKey peer = EncryptionService::decodePeerKey(receiverKey);
        // Locals are captured in place of members, so the lambda does not capture this and the
        // worker never reaches into the publisher. The encryption service itself is still used
        // through its pointer and has to outlive the read.
        EncryptionService *encryption = &_encryption;
        const QString path = offer.filePath;
        const QString offerId = offer.id;
        std::optional<ServedChunk> chunk = co_await runOnPool(
            [=] { return readAndSeal(encryption, path, offset, end - offset, peer, offerId); });
        // Must come before any use of a member, markGone included, since that reaches the board
        // through this.
        if (!guard)
            co_return HttpResponse::empty(503);
        // The file can also vanish between the length check and the opening on the worker.
        if (!chunk)
            co_return markGone(offer.id);

        // A position in the file, not a running sum: offset 100 with 50 plain bytes gives 150, and
        // asking for an earlier chunk again moves the progress back.
        const qint64 served = offset + chunk->plainLength;
        if (_board.contains(offer.id)) {
            const TransferTask task = _board.value(offer.id);
            // Serving the last byte completes the task without waiting for the confirmation. The
            // offer stays published until handleOfferComplete, so the peer can still fetch a chunk
            // again.
            const TransferStatus status = served >= *length ? TransferStatus::completed : TransferStatus::transferring;
            _board.store(task.copyWith(status, progressTo(served)));
        }
        HttpResponse response{200, QByteArrayLiteral("application/octet-stream"), std::move(chunk->sealed)};
        co_return response;
    } catch (const RecoverableError &e) {
        // The task and the offer stay as they are, so the peer can ask for the same chunk again.
        co_return HttpResponse::text(500, e.message());
    }
}

QCoro::Task<HttpResponse> OfferPublisher::handleOfferComplete(HttpRequest &request)
{
    const PublishedOffer *found = _offerFor(request.queryValue(protocol::query::kId), request);
    if (found) {
        // Copied first, because the removal below destroys the entry that found points to.
        const PublishedOffer offer = *found;
        _offers.remove(offer.id);
        _offerOrder.removeAll(offer.id);
        if (_board.contains(offer.id)) {
            const TransferTask task = _board.value(offer.id);
            if (request.queryValue(protocol::query::kRejected) == protocol::query::kFlagSet) {
                _board.store(task.copyWith(TransferStatus::canceled, {.errorMessage = transfer_texts::kRejectedByPeer,
                                                                      .end = TaskEnd::rejectedByPeer}));
            } else {
                // Progress is set to the full offered size, whatever position the last served
                // chunk had reached.
                _board.store(withoutMessage(task.copyWith(TransferStatus::completed, progressTo(offer.size))));
            }
        }
    }
    // An unknown or already removed offer is answered the same way, so a repeated confirmation
    // does no harm.
    co_return HttpResponse::text(200, QStringLiteral("ok"));
}

} // namespace ferlox
