/*
 * Notes the time and sent count at which an error text first appears and compares later calls with
 * them.
 */
#include "features/settings/recent_error.h"

namespace ferlox {

QString RecentDiscoveryError::shown(const DiscoveryDiagnostics &diagnostics, Clock::time_point now)
{
    const QString error = diagnostics.lastErrorText();
    if (error.isEmpty())
        return {};
    if (error != _error) {
        _error = error;
        _sentWhenSeen = diagnostics.sentPackets;
        _seenAt = now;
    }
    // At 70 seconds, with the count still unchanged, the error stays.
    const bool recent = now - _seenAt < kShownFor;
    const bool nothingSentSince = diagnostics.sentPackets == _sentWhenSeen;
    return recent || nothingSentSince ? error : QString();
}

} // namespace ferlox
