#include "services/context/app_context.h"

#include "services/diagnostics/diagnostic_log_service.h"
#include "services/history/received_history_service.h"
#include "services/storage/receive_directory_service.h"
#include "services/storage/storage_management_service.h"
#include "support/async.h"

namespace ferlox {

namespace {

// Stopping outlives the context: each service is kept until its own stop has completed.
QCoro::Task<> stopAndRelease(std::unique_ptr<DiscoveryService> service)
{
    co_await service->stop();
}

QCoro::Task<> stopAndRelease(std::unique_ptr<HttpTransferService> service)
{
    co_await service->stop();
}

} // namespace

AppContext::AppContext(AppContextOptions options) : _options(std::move(options))
{
    if (_options.buildDiscoveryNow)
        buildDiscovery(_options.discovery);
    _history = std::make_unique<ReceivedHistoryService>();
    _transfer = std::make_unique<HttpTransferService>(*_history, _options.transfer);
    _storage = std::make_unique<StorageManagementService>(ReceiveDirectoryService::instance(),
                                                           _options.storageFolder);
    // Clean-up leaves the working files of a transfer that is being received alone.
    _storage->setKeyInUse([transfer = QPointer<HttpTransferService>(_transfer.get())](const QString &key) {
        return transfer && transfer->isReceiveKeyBusy(key);
    });
    _log = &DiagnosticLogService::instance();
}

AppContext::~AppContext()
{
    // The transfer service records into the history: it goes first.
    _transfer.reset();
    _discovery.reset();
}

DiscoveryService &AppContext::buildDiscovery(const UdpDiscoveryOptions &options)
{
    if (!_discovery) {
        if (_options.makeDiscovery)
            _discovery = _options.makeDiscovery();
        else
            _discovery = std::make_unique<UdpDiscoveryService>(options);
    }
    return *_discovery;
}

void AppContext::stopDetached()
{
    if (!_transfer)
        return;
    if (_discovery)
        startDetached(stopAndRelease(std::move(_discovery)), "discovery stop");
    startDetached(stopAndRelease(std::move(_transfer)), "transfer stop");
    _history->stop();
    _history.release()->deleteLater();
}

} // namespace ferlox
