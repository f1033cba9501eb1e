#pragma once

#include <QCoroTask>
#include <QDBusConnection>
#include <QString>

namespace ferlox {

// Starting the program when the user logs in, with its window hidden ("ferlox --background").
// Where a desktop portal offers org.freedesktop.portal.Background, it is asked first
// (RequestBackground with autostart); where there is none, or it refuses, the program's own
// entry in the XDG autostart folder does it.
class Autostart {
public:
    static constexpr auto kAppId = "org.ferlox.Ferlox";
    static constexpr auto kBackgroundArgument = "--background";

    explicit Autostart(QDBusConnection bus = QDBusConnection::sessionBus());

    // Switches starting at login on or off; true when it is now as asked.
    QCoro::Task<bool> setEnabled(bool enabled) const;

    // ~/.config/autostart/org.ferlox.Ferlox.desktop (XDG_CONFIG_HOME's autostart folder).
    static QString entryPath();
    // The entry's text: a valid desktop entry that runs "ferlox --background".
    static QByteArray entryText();
    // Writes or removes the entry; false when the file system refused.
    static bool writeEntry();
    static bool removeEntry();

private:
    // Whether the portal granted (or took back) autostart; false without a portal.
    QCoro::Task<bool> _askPortal(bool enabled) const;

    QDBusConnection _bus;
};

} // namespace ferlox
