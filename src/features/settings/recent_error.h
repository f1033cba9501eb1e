#pragma once

#include "services/discovery/discovery_service.h"

#include <QString>
#include <chrono>

namespace ferlox {

// Discovery's last error as the settings sheet shows it: only while it tells of something
// current. A sweep of a whole /24 meets the odd unreachable host and a cable pulled for a
// moment leaves its error behind; neither should read as a fault once sending works again.
// An error stays shown for kShownFor after it appeared, and for as long as no announcement
// has been sent since.
class RecentDiscoveryError {
public:
    using Clock = std::chrono::steady_clock;
    static constexpr std::chrono::seconds kShownFor{60};

    // The error text to show for these counters at `now`; empty for none.
    QString shown(const DiscoveryDiagnostics &diagnostics, Clock::time_point now);

private:
    QString _error;
    qint64 _sentWhenSeen = 0;
    Clock::time_point _seenAt{};
};

} // namespace ferlox
