/*
 * Ties one HTTP listener to a shared task board and the helpers that send, receive, publish and
 * download files. start obtains the public key first and then listens; after that a request goes
 * through one route check to the helper that answers it. The helpers work on the same board, whose
 * change signal is passed on to users of the service and whose forgotten ids go back to the
 * receiver and sender. Pausing drops only the listener, while stop also closes the board for good.
 */
#include "services/transfer/http_transfer_service.h"
#include "services/transfer/transfer_protocol.h"

#include "services/diagnostics/diagnostic_log_service.h"
#include "services/history/received_history_service.h"
#include "services/security/encryption_service.h"
#include "services/storage/receive_directory_service.h"
#include "support/errors.h"
#include "support/json.h"
#include "services/transfer/transfer_texts.h"

#include <QDir>
#include <algorithm>
#include <cmath>

namespace ferlox {

Q_LOGGING_CATEGORY(lcTransfer, "ferlox.transfer")

HttpTransferService::HttpTransferService(ReceivedHistoryService &history)
    : HttpTransferService(history, Options{})
{
}

// Members are built in declaration order, so port is read before options is moved from, and the
// helpers take the encryption service from _options because _encryptionService is set after them.
// The lambdas use members that do not exist yet at that point, so a helper must not call them from
// its constructor.
HttpTransferService::HttpTransferService(ReceivedHistoryService &history, Options options, QObject *parent)
    : TransferService(parent),
      _port(options.port),
      _options(std::move(options)),
      _publisher(_board, _options.encryption ? *_options.encryption : EncryptionService::instance(),
                 [this] { return _ownPublicKey(); }),
      _sender(_board, _options.encryption ? *_options.encryption : EncryptionService::instance(),
              [this] { return _ownPublicKey(); },
              [this](const QString &filePath, const TransferTask &task, const NearbyDevice &device,
                     const QString &note) { _publisher.publish(filePath, task, device, note); }),
      _receiver(_board, _options.encryption ? *_options.encryption : EncryptionService::instance(), history,
                [this] { return _receiveDirectoryPath(); }, _options.chunkBuffers),
      _downloader(_board, _receiver, _options.encryption ? *_options.encryption : EncryptionService::instance(),
                  [this] { return _ownPublicKey(); }),
      _encryptionService(_options.encryption ? _options.encryption : &EncryptionService::instance()),
      _logService(DiagnosticLogService::instance())
{
    connect(&_board, &TaskBoard::changed, this, &TransferService::tasksChanged);
    connect(&_board, &TaskBoard::forgotten, this, &HttpTransferService::_forgetTasks);
}

HttpTransferService::~HttpTransferService()
{
    // The request handler captures this, so the server goes first, while every member it can reach
    // still exists.
    _server.reset();
}

void HttpTransferService::setReceiveDirectoryProvider(ReceiveDirectoryProvider provider)
{
    _options.receiveDirectory = std::move(provider);
}

QCoro::Task<> HttpTransferService::start()
{
    // The service may be deleted while a co_await is suspended; the guard is checked after each
    // one before a member is touched.
    QPointer<HttpTransferService> guard(this);
    co_await _encryptionService->ensureInitialized();
    if (!guard)
        co_return;
    const QString key = co_await _encryptionService->publicKeyBase64();
    if (!guard)
        co_return;
    // resumeListening does nothing while this is empty, so it is set before the first listen.
    _publicKey = key;

    _listen(_options.port);
    _logService.info(QStringLiteral("Transfer receiver started"), {{QStringLiteral("port"), _port}});
    _receiver.startSideFileCleanup();
}

void HttpTransferService::_listen(quint16 port)
{
    // Held locally until the IPv4 listen succeeds: if that throws, _server stays null and
    // isListening remains false.
    auto server = std::make_unique<net::HttpServer>(
        [this](net::HttpRequest &request) { return _handleRequest(request); }, _options.serverLimits);
    // With port 0 the system might bind 50123; _port then becomes 50123, and both the IPv6
    // listener and a later resume use that number.
    _port = server->listen(QHostAddress::AnyIPv4, port);
    _server = std::move(server);
    if (_options.listenIpv6) {
        // IPv6 is optional: a SocketError here is only logged and IPv4 keeps serving.
        try {
            _server->listen(QHostAddress::AnyIPv6, _port);
        } catch (const SocketError &e) {
            qCDebug(lcTransfer) << "No IPv6 listener:" << e.what();
        }
    }
}

void HttpTransferService::pauseListening()
{
    if (!_server || _closed)
        return;
    _server->close();
    _server.reset();
    _logService.info(QStringLiteral("Transfer receiver paused"), {{QStringLiteral("port"), _port}});
}

void HttpTransferService::resumeListening()
{
    if (_server || _closed || !_publicKey)
        return;
    _listen(_port);
    _logService.info(QStringLiteral("Transfer receiver resumed"), {{QStringLiteral("port"), _port}});
}

QCoro::Task<> HttpTransferService::stop()
{
    _receiver.stopSideFileCleanup();
    if (_server) {
        _server->close();
        _server.reset();
    }
    _logService.info(QStringLiteral("Transfer receiver stopped"));
    if (!_closed) {
        // Set before the signal, so a slot that calls stop or resumeListening already finds the
        // service closed, and closed is emitted once.
        _closed = true;
        _board.close();
        Q_EMIT closed();
    }
    co_return;
}

QCoro::Task<net::HttpResponse> HttpTransferService::_handleRequest(net::HttpRequest &request)
{
    const QByteArray &method = request.method;
    const QString &path = request.path;
    // Checked before method and route. A handler that passes the request to routeRequest must
    // change its path first, or it matches the prefix again and returns to the same handler.
    if (_prefixRoute.second && path.startsWith(_prefixRoute.first))
        co_return co_await _prefixRoute.second(request);
    if (method == "GET" && path == protocol::route::kHealth)
        co_return _handleHealth();
    if (method == "GET" && path == protocol::route::kOffers)
        co_return co_await _publisher.handleOffers(request);
    if (method == "GET" && path == protocol::route::kOfferChunk)
        co_return co_await _publisher.handleOfferChunk(request);
    if (method == "POST" && path == protocol::route::kOfferComplete)
        co_return co_await _publisher.handleOfferComplete(request);
    if (method == "GET" && path == protocol::route::kUploadStatus)
        co_return co_await _receiver.handleUploadStatus(request);
    if (method == "POST" && path == protocol::route::kUploadChunk)
        co_return co_await _receiver.handleChunkUpload(request);
    if (method == "POST" && path == protocol::route::kUpload)
        co_return co_await _receiver.handlePlainUpload(request);
    // A known path with the wrong method also ends here, such as a POST to the health route.
    co_return net::HttpResponse::empty(404);
}

net::HttpResponse HttpTransferService::_handleHealth()
{
    if (!_publicKey)
        _publicKey = _encryptionService->publicKeyText();
    Json body = Json::object();
    body[protocol::field::kStatus] = protocol::kHealthyStatus;
    body[protocol::field::kPublicKey] = toStd(*_publicKey);
    return net::HttpResponse::json(200, dumpCompact(body));
}

QString HttpTransferService::_receiveDirectoryPath() const
{
    // The provider is asked on each call, and cleanPath turns "/data//in/" into "/data/in".
    return QDir::cleanPath(_options.receiveDirectory ? _options.receiveDirectory()
                                                     : ReceiveDirectoryService::instance().receiveDirectorySync());
}

void HttpTransferService::_forgetTasks(const QStringList &ids)
{
    if (ids.isEmpty())
        return;
    _receiver.forget(ids);
    _sender.forget(ids);
}

void HttpTransferService::clearCompletedTasks()
{
    _board.clearCompleted();
}

QList<TransferTask> HttpTransferService::taskSnapshot() const
{
    return _board.snapshot();
}

std::optional<TransferTask> HttpTransferService::task(const QString &id) const
{
    return _board.find(id);
}

QString HttpTransferService::_ownPublicKey()
{
    if (!_publicKey)
        _publicKey = _encryptionService->publicKeyText();
    return *_publicKey;
}

} // namespace ferlox
