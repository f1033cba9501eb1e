#pragma once

#include "models/nearby_device.h"

#include <QString>
#include <QStringList>
#include <optional>

namespace ferlox::cli {

// The arguments shared by offers, accept and reject: HOST, --port N, --json, --help, and
// --dir PATH where the command takes it.
struct OfferTarget {
    NearbyDevice device; // the publishing device, reached by its address alone
    bool json = false;
    std::optional<QString> dir;
};

// Reads the arguments. Completes with the exit code when the command ends here (help
// printed, or a usage error reported on standard error).
std::optional<int> readOfferTarget(const QString &command, const QStringList &arguments, const QString &usage,
                                   bool takesDir, OfferTarget &target);

} // namespace ferlox::cli
