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

AppContext::AppContext(AppContextOptions options) : m_options(std::move(options))
{
    if (m_options.buildDiscoveryNow)
        buildDiscovery(m_options.discovery);
    m_history = std::make_unique<ReceivedHistoryService>();
    m_transfer = std::make_unique<HttpTransferService>(*m_history, m_options.transfer);
    m_storage = std::make_unique<StorageManagementService>(ReceiveDirectoryService::instance(),
                                                           m_options.storageFolder);
    // Clean-up leaves the working files of a transfer that is being received alone.
    m_storage->setKeyInUse([transfer = QPointer<HttpTransferService>(m_transfer.get())](const QString &key) {
        return transfer && transfer->isReceiveKeyBusy(key);
    });
    m_log = &DiagnosticLogService::instance();
}

AppContext::~AppContext()
{
    // The transfer service records into the history: it goes first.
    m_transfer.reset();
    m_discovery.reset();
}

DiscoveryService &AppContext::buildDiscovery(const UdpDiscoveryOptions &options)
{
    if (!m_discovery) {
        if (m_options.makeDiscovery)
            m_discovery = m_options.makeDiscovery();
        else
            m_discovery = std::make_unique<UdpDiscoveryService>(options);
    }
    return *m_discovery;
}

void AppContext::stopDetached()
{
    if (!m_transfer)
        return;
    if (m_discovery)
        startDetached(stopAndRelease(std::move(m_discovery)), "discovery stop");
    startDetached(stopAndRelease(std::move(m_transfer)), "transfer stop");
    m_history->stop();
    m_history.release()->deleteLater();
}

} // namespace ferlox
