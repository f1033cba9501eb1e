#include "services/transfer/http_transfer_service.h"

#include "services/diagnostics/diagnostic_log_service.h"
#include "services/history/received_history_service.h"
#include "services/security/encryption_service.h"
#include "services/storage/receive_directory_service.h"
#include "support/errors.h"
#include "support/json.h"

#include <QDir>
#include <algorithm>
#include <cmath>

namespace ferlox {

Q_LOGGING_CATEGORY(lcTransfer, "ferlox.transfer")

HttpTransferService::HttpTransferService(ReceivedHistoryService &history)
    : HttpTransferService(history, Options{})
{
}

HttpTransferService::HttpTransferService(ReceivedHistoryService &history, Options options, QObject *parent)
    : TransferService(parent),
      _port(options.port),
      _options(std::move(options)),
      _chunkBuffers(ChunkBufferPool::create(_options.chunkBuffers)),
      _encryptionService(_options.encryption ? _options.encryption : &EncryptionService::instance()),
      _logService(DiagnosticLogService::instance()),
      _historyService(&history)
{
    _snapshotTimer.setSingleShot(true);
    connect(&_snapshotTimer, &QTimer::timeout, this, &HttpTransferService::_emit);
    _pathWork.setMaxThreadCount(1);
    _sideFileCleanupTimer.setInterval(kSideFileCleanupInterval);
    connect(&_sideFileCleanupTimer, &QTimer::timeout, this, &HttpTransferService::_removeSettledSideFiles);
    // One chunk being sealed for the file on the wire and one for the next file.
    _sealWork.setMaxThreadCount(2);
}

HttpTransferService::~HttpTransferService()
{
    _server.reset();
}

void HttpTransferService::setReceiveDirectoryProvider(ReceiveDirectoryProvider provider)
{
    _options.receiveDirectory = std::move(provider);
}

QCoro::Task<> HttpTransferService::start()
{
    QPointer<HttpTransferService> guard(this);
    co_await _encryptionService->ensureInitialized();
    if (!guard)
        co_return;
    const QString key = co_await _encryptionService->publicKeyBase64();
    if (!guard)
        co_return;
    _publicKey = key;

    auto server = std::make_unique<net::HttpServer>(
        [this](net::HttpRequest &request) { return _handleRequest(request); }, _options.serverLimits);
    _port = server->listen(QHostAddress::AnyIPv4, _options.port);
    _server = std::move(server);
    _logService.info(QStringLiteral("Transfer receiver started"), {{QStringLiteral("port"), _port}});
    if (_options.listenIpv6) {
        try {
            _server->listen(QHostAddress::AnyIPv6, _port);
        } catch (const SocketError &e) {
            qCDebug(lcTransfer) << "No IPv6 listener:" << e.what();
        }
    }
    _removeSettledSideFiles();
    _sideFileCleanupTimer.start();
}

QCoro::Task<> HttpTransferService::stop()
{
    _sideFileCleanupTimer.stop();
    if (_server) {
        _server->close();
        _server.reset();
    }
    _logService.info(QStringLiteral("Transfer receiver stopped"));
    if (!_closed) {
        _closed = true;
        Q_EMIT closed();
    }
    co_return;
}

QCoro::Task<net::HttpResponse> HttpTransferService::_handleRequest(net::HttpRequest &request)
{
    const QByteArray &method = request.method;
    const QString &path = request.path;
    if (_prefixRoute.second && path.startsWith(_prefixRoute.first))
        co_return co_await _prefixRoute.second(request);
    if (method == "GET" && path == QLatin1String("/health"))
        co_return _handleHealth();
    if (method == "GET" && path == QLatin1String("/offers"))
        co_return co_await _handleOffers(request);
    if (method == "GET" && path == QLatin1String("/offer-chunk"))
        co_return co_await _handleOfferChunk(request);
    if (method == "POST" && path == QLatin1String("/offer-complete"))
        co_return co_await _handleOfferComplete(request);
    if (method == "GET" && path == QLatin1String("/upload-status"))
        co_return co_await _handleUploadStatus(request);
    if (method == "POST" && path == QLatin1String("/upload-chunk"))
        co_return co_await _handleChunkUpload(request);
    if (method == "POST" && path == QLatin1String("/upload"))
        co_return co_await _handlePlainUpload(request);
    co_return net::HttpResponse::empty(404);
}

net::HttpResponse HttpTransferService::_handleHealth()
{
    if (!_publicKey)
        _publicKey = _encryptionService->publicKeyText();
    Json body = Json::object();
    body["status"] = "ferlox-ok";
    body["publicKey"] = toStd(*_publicKey);
    return net::HttpResponse::json(200, dumpCompact(body));
}

QString HttpTransferService::_receiveDirectoryPath() const
{
    return QDir::cleanPath(_options.receiveDirectory ? _options.receiveDirectory()
                                                     : ReceiveDirectoryService::instance().receiveDirectorySync());
}

QString HttpTransferService::_receiveDirectory()
{
    const QString folder = _receiveDirectoryPath();
    if (folder.isEmpty())
        throw FileSystemError(QStringLiteral("No receive folder"));
    if (!QDir(folder).exists() && !QDir().mkpath(folder))
        throw FileSystemError(QStringLiteral("Cannot create folder %1").arg(folder));
    return folder;
}

TransferTask HttpTransferService::_newReceivingTask(const QString &id, const QString &peer,
                                                    const QString &fileName, qint64 size) const
{
    TransferTask task;
    task.id = id;
    task.peerName = peer;
    task.fileName = fileName;
    task.totalBytes = std::max<qint64>(0, size);
    task.transferredBytes = 0;
    task.direction = TransferDirection::receiving;
    task.status = TransferStatus::transferring;
    task.createdAt = Timestamp::now();
    return task;
}

void HttpTransferService::_storeTask(const TransferTask &task)
{
    // A copy with no change (a chunk that finds its task transferring already) is no change.
    const auto current = _tasksById.find(task.id);
    if (current != _tasksById.end() && *current == task)
        return;
    _forgetTasks(_tasksById.store(task));
    _emit();
}

void HttpTransferService::_forgetTasks(const QStringList &ids)
{
    if (ids.isEmpty())
        return;
    const QSet<QString> gone(ids.cbegin(), ids.cend());
    _receiveTaskIds.removeIf([&](const auto &entry) { return gone.contains(entry.value()); });
    for (const QString &id : ids)
        _sendJobs.remove(id);
}

void HttpTransferService::clearCompletedTasks()
{
    const QStringList removed = _tasksById.removeCompleted();
    if (removed.isEmpty())
        return;
    _forgetTasks(removed);
    _emit();
}

QList<TransferTask> HttpTransferService::taskSnapshot() const
{
    return _tasksById.snapshot();
}

std::optional<TransferTask> HttpTransferService::task(const QString &id) const
{
    const auto found = _tasksById.find(id);
    return found != _tasksById.end() ? std::optional<TransferTask>(*found) : std::nullopt;
}

void HttpTransferService::_emit()
{
    // Transfers still running after stop keep their registry up to date, but the stream
    // has ended.
    if (_closed || _snapshotTimer.isActive())
        return; // a snapshot already waiting carries this change too
    const auto now = std::chrono::steady_clock::now();
    const double elapsed = std::chrono::duration<double>(now - _snapshotRefilled).count();
    _snapshotRefilled = now;
    _snapshotTokens = std::min(kSnapshotBurst, _snapshotTokens + elapsed * kSnapshotsPerSecond);
    if (_snapshotTokens < 1) {
        const double wait = (1 - _snapshotTokens) / kSnapshotsPerSecond;
        _snapshotTimer.start(std::chrono::milliseconds(static_cast<int>(std::ceil(wait * 1000))));
        return;
    }
    _snapshotTokens -= 1;
    _publishSnapshot();
}

void HttpTransferService::_publishSnapshot()
{
    Q_EMIT tasksChanged(_tasksById.snapshot());
}

QString HttpTransferService::_friendlyError(const std::exception &error)
{
    const QString text = QString::fromUtf8(error.what());
    const QString timedOut = QStringLiteral(
        "连接超时：没有连上对方 40446 接收服务，请重新添加手机当前 IP 或保持手机 Ferlox 在前台");
    if (text.contains(QLatin1String("Connection refused")))
        return QStringLiteral("无法连接对方接收服务：请确认对方 Ferlox 在前台运行，且设备 IP 没有变化");
    if (text.contains(QLatin1String("Connection timed out")) || dynamic_cast<const TimeoutError *>(&error)
        || text.contains(QLatin1String("Operation timed out")))
        return timedOut;
    if (text.contains(QLatin1String("No route to host")))
        return QStringLiteral("无路由：两台设备可能不在同一可达网络");
    // net::HttpClient: the connection broke while a request was under way.
    if (text.contains(QLatin1String("Connection broken")) || text.contains(QLatin1String("Connection reset")))
        return QStringLiteral("连接中断：与对方 40446 接收服务的连接意外断开，请确认对方 Ferlox 仍在运行后重试");
    if (text.contains(QLatin1String(EncryptionService::kAuthenticationMessage)))
        return QStringLiteral("加密校验失败：文件分片可能损坏，或对方设备密钥已变化，请重新发现设备后重试");
    return text;
}

void HttpTransferService::_publishPullOffer(const QString &filePath, const QString &name,
                                            const QString &taskId, const QString &statusText,
                                            const NearbyDevice &device, const TransferTask &task,
                                            qint64 size)
{
    if (!_offers.contains(taskId))
        _offerOrder.append(taskId);
    _offers.insert(taskId, PublishedOffer{taskId, name, size, filePath, task.createdAt, device.host});
    _logService.info(QStringLiteral("Pull offer published"),
                     {{QStringLiteral("peer"), device.name}, {QStringLiteral("file"), name},
                      {QStringLiteral("bytes"), size}});
    _storeTask(task.copyWith(TransferStatus::queued, {.errorMessage = statusText}));
}

} // namespace ferlox
