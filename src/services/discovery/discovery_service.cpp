/*
 * Builds an updated diagnostics value from a copy, leaving the original as it was.
 */
#include "services/discovery/discovery_service.h"

namespace ferlox {

Q_LOGGING_CATEGORY(lcDiscovery, "ferlox.discovery")

DiscoveryDiagnostics DiscoveryDiagnostics::copyWith(const DiagnosticsChanges &changes) const
{
    DiscoveryDiagnostics copy = *this;
    if (changes.sentPackets)
        copy.sentPackets = *changes.sentPackets;
    if (changes.receivedPackets)
        copy.receivedPackets = *changes.receivedPackets;
    // Assigned as an optional, unlike the counters: an empty text counts as a value and replaces
    // the old one.
    if (changes.lastSentTarget)
        copy.lastSentTarget = changes.lastSentTarget;
    if (changes.lastReceivedFrom)
        copy.lastReceivedFrom = changes.lastReceivedFrom;
    if (changes.lastError)
        copy.lastError = changes.lastError;
    return copy;
}

} // namespace ferlox
