#pragma once

#include "models/nearby_device.h"
#include "services/context/app_context.h"

#include <QCoroTask>
#include <QString>
#include <QStringList>
#include <optional>

namespace ferlox::cli {

// What offers, accept and reject share: HOST, --port N, --json, --help, and --dir PATH where
// the command takes it.
struct OfferTarget {
    NearbyDevice device; // the publishing device, reached by its address alone
    bool json = false;
    std::optional<QString> dir;
};

// One of those commands as its usage shows it.
struct OfferCommand {
    QString name;
    QString description;
    QString jsonHelp;
    bool takesDir = false;
};

// Reads the arguments. Gives the exit code when the command ends here (help printed, or a
// usage error reported on standard error).
std::optional<int> readOfferTarget(const OfferCommand &command, const QStringList &arguments, OfferTarget &target);

// The services of those commands: no discovery (the peer is known by its address), the
// receiver not started.
AppContextOptions offerContextOptions();

// Asks the device's receiver for its health. Completes with false, the reason printed on
// standard error, when it cannot be reached (refused, no route, no answer in time), so that a
// host that is not there fails the command instead of looking like one that offers nothing.
QCoro::Task<bool> checkReachable(NearbyDevice device);

} // namespace ferlox::cli
