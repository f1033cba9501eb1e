#pragma once

#include <QCoroTask>
#include <QDBusConnection>
#include <QList>
#include <QLoggingCategory>
#include <QString>
#include <QVariantList>
#include <QVariantMap>
#include <optional>

namespace ferlox::platform {

Q_DECLARE_LOGGING_CATEGORY(lcPortal)

// The desktop portal (org.freedesktop.portal.Desktop on the session bus): the desktop's own
// dialogs, which also work inside sandboxes.
inline constexpr auto kPortalService = "org.freedesktop.portal.Desktop";
inline constexpr auto kPortalPath = "/org/freedesktop/portal/desktop";

// How a portal request ended (the Request object's Response signal).
struct PortalResponse {
    enum Code : uint { Success = 0, Cancelled = 1, Other = 2 };
    uint code = Other;
    QVariantMap results;
};

// One file-name filter of the file chooser: a label and glob patterns, sent as (sa(us)).
struct PortalFileFilter {
    QString label;
    QStringList globs;
};
// Makes the filter types known to Qt D-Bus; called before the first request that sends them.
void registerPortalTypes();

class DesktopPortal {
public:
    explicit DesktopPortal(QDBusConnection bus = QDBusConnection::sessionBus());

    // Calls method of the portal interface with arguments followed by options (to which the
    // request's handle token is added) and waits for the request's response, however long
    // the user takes. Completes with no value when no portal answers the call (no portal on
    // the bus, no such interface, an error reply), so that the caller can use its fallback.
    QCoro::Task<std::optional<PortalResponse>> request(QString interface, QString method,
                                                       QVariantList arguments, QVariantMap options) const;

private:
    QDBusConnection _bus;
};

} // namespace ferlox::platform

Q_DECLARE_METATYPE(ferlox::platform::PortalFileFilter)
