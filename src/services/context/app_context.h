#pragma once

#include "services/discovery/discovery_service.h"
#include "services/discovery/udp_discovery_service.h"
#include "services/transfer/http_transfer_service.h"

#include <QCoroTask>
#include <functional>
#include <memory>
#include <optional>

namespace ferlox {

class DiagnosticLogService;
class ReceivedHistoryService;
class StorageManagementService;

// What the services are built with. The defaults are the program's; tests give free ports,
// folders of their own and, where a real service cannot show a case, a discovery service of
// their own.
struct AppContextOptions {
    UdpDiscoveryOptions discovery;
    HttpTransferService::Options transfer;
    // Makes the discovery service; empty: a UdpDiscoveryService with `discovery`.
    std::function<std::unique_ptr<DiscoveryService>()> makeDiscovery;
    // Measured and cleaned instead of the receive folder (tests); absent: the receive folder.
    std::optional<QString> storageFolder;
    // False: discovery is built later by buildDiscovery (a receiver that announces its bound
    // port), or never (a command that only sends or only asks one peer).
    bool buildDiscoveryNow = true;
};

// The program's services, built in the order the program needs them and owned here: discovery,
// the received-files history, the transfer service (which records into that history), the
// storage totals of the receive folder, and the process-wide diagnostic log. The window's
// home screen and every command of ferlox-cli start from one of these; nothing else builds a
// service. Starting and stopping the services is up to the owner, which knows which of them
// it runs.
class AppContext {
public:
    explicit AppContext(AppContextOptions options = {});
    ~AppContext();
    AppContext(const AppContext &) = delete;
    AppContext &operator=(const AppContext &) = delete;

    const AppContextOptions &options() const { return _options; }

    // Null until built (see AppContextOptions::buildDiscoveryNow) and after stopDetached.
    DiscoveryService *discovery() const { return _discovery.get(); }
    // Builds the discovery service once, with these options instead of the context's.
    DiscoveryService &buildDiscovery(const UdpDiscoveryOptions &options);
    ReceivedHistoryService &history() const { return *_history; }
    HttpTransferService &transfer() const { return *_transfer; }
    StorageManagementService &storage() const { return *_storage; }
    DiagnosticLogService &log() const { return *_log; }
    // False once stopDetached has begun stopping the services.
    bool hasServices() const { return _transfer != nullptr; }

    // Begins stopping discovery, the transfer service and the history, in that order,
    // without waiting; each service is kept until its own stop has completed, also when the
    // context is gone by then. The services are no longer reachable from here afterwards.
    void stopDetached();

private:
    AppContextOptions _options;
    std::unique_ptr<DiscoveryService> _discovery;
    std::unique_ptr<ReceivedHistoryService> _history;
    std::unique_ptr<HttpTransferService> _transfer;
    std::unique_ptr<StorageManagementService> _storage;
    DiagnosticLogService *_log = nullptr;
};

} // namespace ferlox
