/*
 * Switches starting at login on or off by two routes, the desktop portal and a desktop entry in
 * the user's autostart folder. setEnabled first awaits the portal's answer and then writes or
 * removes the entry, so that a granted request and the entry do not both start the program. The
 * static methods work on the entry alone and need no bus.
 */
#include "app/autostart.h"

#include "platform/desktop_portal.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QSaveFile>
#include <QStandardPaths>

namespace ferlox {

namespace {

Q_LOGGING_CATEGORY(lcAutostart, "ferlox.autostart")

constexpr auto kBackgroundInterface = "org.freedesktop.portal.Background";

} // namespace

Autostart::Autostart(QDBusConnection bus) : _bus(std::move(bus)) {}

QString Autostart::entryPath()
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) + QStringLiteral("/autostart/")
           + QString::fromLatin1(kAppId) + QStringLiteral(".desktop");
}

QByteArray Autostart::entryText()
{
    // The argument is spliced into the Exec line, so the first literal ends in a space and the
    // second begins with the newline that ends that line.
    return QByteArrayLiteral("[Desktop Entry]\n"
                             "Type=Application\n"
                             "Name=Ferlox\n"
                             "Comment=Receive files from devices on the same network\n"
                             "Comment[zh_CN]=接收同一局域网内设备发来的文件\n"
                             "Exec=ferlox ")
           + kBackgroundArgument
           + QByteArrayLiteral("\n"
                               "Icon=org.ferlox.Ferlox\n"
                               "Terminal=false\n"
                               "NoDisplay=true\n"
                               "X-GNOME-Autostart-enabled=true\n");
}

bool Autostart::writeEntry()
{
    const QString path = entryPath();
    // QSaveFile does not create missing folders, and a new account may have no autostart folder
    // yet.
    QDir().mkpath(QFileInfo(path).absolutePath());
    const QByteArray text = entryText();
    QSaveFile file(path);
    // The checks stop at the first failure. After a short write commit is not reached, so an entry
    // that was already there stays whole.
    if (!file.open(QIODevice::WriteOnly) || file.write(text) != text.size() || !file.commit()) {
        qCWarning(lcAutostart) << "Cannot write" << path << ":" << file.errorString();
        return false;
    }
    return true;
}

bool Autostart::removeEntry()
{
    QFile file(entryPath());
    // An entry that is already absent counts as removed.
    if (file.exists() && !file.remove()) {
        qCWarning(lcAutostart) << "Cannot remove" << file.fileName() << ":" << file.errorString();
        return false;
    }
    return true;
}

QCoro::Task<bool> Autostart::_askPortal(bool enabled) const
{
    const QVariantMap options{
        {QStringLiteral("reason"), QStringLiteral("在后台接收文件")},
        {QStringLiteral("autostart"), enabled},
        {QStringLiteral("commandline"), QStringList{QStringLiteral("ferlox"), QString::fromLatin1(kBackgroundArgument)}},
        {QStringLiteral("dbus-activatable"), false},
    };
    const platform::DesktopPortal portal(_bus);
    const std::optional<platform::PortalResponse> response = co_await portal.request(
        QString::fromLatin1(kBackgroundInterface), QStringLiteral("RequestBackground"), {QString()}, options);
    if (!response)
        co_return false;
    // Success alone is not enough: with enabled true, an answer whose autostart is false or
    // missing gives false, and setEnabled falls back to the entry.
    const bool granted = response->code == platform::PortalResponse::Success
                         && response->results.value(QStringLiteral("autostart")).toBool() == enabled;
    qCInfo(lcAutostart) << "The background portal answered" << response->code << "autostart"
                        << response->results.value(QStringLiteral("autostart")).toBool();
    co_return granted;
}

QCoro::Task<bool> Autostart::setEnabled(bool enabled) const
{
    const bool portalDidIt = co_await _askPortal(enabled);
    // Switching off removes the entry whatever the portal answered, since it may date from a time
    // without a portal.
    if (!enabled)
        co_return removeEntry();
    // The portal keeps its own entry; ours would start a second copy beside it.
    if (portalDidIt)
        co_return removeEntry();
    co_return writeEntry();
}

} // namespace ferlox
