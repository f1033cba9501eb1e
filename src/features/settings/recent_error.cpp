#include "features/settings/recent_error.h"

namespace ferlox {

QString RecentDiscoveryError::shown(const DiscoveryDiagnostics &diagnostics, Clock::time_point now)
{
    const QString error = diagnostics.lastErrorText();
    if (error.isEmpty())
        return {};
    if (error != m_error) {
        m_error = error;
        m_sentWhenSeen = diagnostics.sentPackets;
        m_seenAt = now;
    }
    const bool recent = now - m_seenAt < kShownFor;
    const bool nothingSentSince = diagnostics.sentPackets == m_sentWhenSeen;
    return recent || nothingSentSince ? error : QString();
}

} // namespace ferlox
