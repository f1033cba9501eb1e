/*
 * Runs device discovery for a limited time and prints the device list when it changes.
 * readWatchOptions adds the shared options to a command's parser and reads the arguments into
 * WatchOptions, which watchDevices then takes. Each published list is first turned into JSON,
 * which serves both as the key for spotting a change and as the --json output; table() makes the
 * form for people.
 */
#include "device_watch.h"
#include "command_options.h"

#include "cli_common.h"
#include "services/discovery/udp_discovery_service.h"
#include "support/errors.h"
#include "support/event_stream.h"
#include "support/json.h"

#include <QObject>
#include <cmath>

namespace ferlox::cli {

namespace {

// One line per list: {"devices":[{"deviceId":…,"name":…,"platform":…,"host":…,"port":…}]}.
QString jsonLine(const QList<NearbyDevice> &devices)
{
    // Created as an array explicitly, so that an empty device list still gives an array.
    Json list = Json::array();
    for (const auto &device : devices) {
        Json entry = Json::object();
        entry["deviceId"] = toStd(device.deviceId);
        entry["name"] = toStd(device.name);
        entry["platform"] = toStd(device.platformName());
        entry["host"] = toStd(device.host);
        entry["port"] = device.port;
        list.push_back(std::move(entry));
    }
    Json object = Json::object();
    object["devices"] = std::move(list);
    return QString::fromUtf8(dumpCompact(object));
}

QString table(const QList<NearbyDevice> &devices)
{
    const QString now = Timestamp::now().toDateTime().toString(QStringLiteral("HH:mm:ss"));
    if (devices.isEmpty())
        return now + QStringLiteral("  no devices");
    const QString header[] = {QStringLiteral("NAME"), QStringLiteral("PLATFORM"), QStringLiteral("ADDRESS"),
                              QStringLiteral("LAST SEEN")};
    QList<std::array<QString, 4>> rows;
    for (const auto &device : devices) {
        rows.append({device.name, device.platformName(),
                     device.host + QLatin1Char(':') + QString::number(device.port),
                     device.lastSeen.toDateTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"))});
    }
    // Starting from the header widths keeps short values from narrowing a column: with "Pad" as
    // the only name the first column stays 4 wide for "NAME", with "Living room" it grows to 11.
    // The last column has no width because nothing follows it.
    std::array<qsizetype, 3> widths{header[0].size(), header[1].size(), header[2].size()};
    for (const auto &row : rows) {
        for (std::size_t i = 0; i < widths.size(); ++i)
            widths[i] = std::max(widths[i], row[i].size());
    }
    const auto line = [&](const QString &a, const QString &b, const QString &c, const QString &d) {
        return QStringLiteral("  ") + a.leftJustified(widths[0]) + QStringLiteral("  ")
               + b.leftJustified(widths[1]) + QStringLiteral("  ") + c.leftJustified(widths[2])
               + QStringLiteral("  ") + d;
    };
    QString text = now + QStringLiteral("  %1 device%2").arg(devices.size()).arg(devices.size() == 1 ? "" : "s");
    text += QLatin1Char('\n') + line(header[0], header[1], header[2], header[3]);
    for (const auto &row : rows)
        text += QLatin1Char('\n') + line(row[0], row[1], row[2], row[3]);
    return text;
}

} // namespace

std::optional<int> readWatchOptions(CommandOptions &parser, const QString &jsonHelp, const QStringList &arguments,
                                    WatchOptions &options)
{
    // The Reader and the flag write straight into options, so its defaults stand for whatever the
    // arguments leave out.
    parser.option(QStringLiteral("--seconds"), QStringLiteral("N"),
                  QStringLiteral("how long to run (default 6; 0 runs until SIGINT or SIGTERM)"),
                  CommandOptions::seconds(options.seconds))
        .flag(QStringLiteral("--json"), jsonHelp, options.json);
    if (const auto exitCode = parser.parse(arguments))
        return exitCode;
    options.positionals = parser.positionals;
    return std::nullopt;
}

QCoro::Task<int> watchDevices(WatchOptions options, std::optional<QString> probeAddress)
{
    UdpDiscoveryService service;
    QObject printer;
    QString lastShown;
    bool shownAny = false;
    // Subscribed before start(), so that a list published during the start is shown too. The
    // callback uses this coroutine's local variables by reference.
    subscribe(&service, &DiscoveryService::devicesChanged, &printer, [&](const QList<NearbyDevice> &devices) {
        // The list is republished every few seconds; only a change is worth a line.
        const QString key = jsonLine(devices);
        if (shownAny && key == lastShown)
            return;
        // Until this is set a list is printed whatever it holds, an empty one included.
        shownAny = true;
        lastShown = key;
        printOut(options.json ? key : table(devices));
    });

    // co_await is not allowed inside a catch block, so the message is kept here and stop() is
    // awaited after the handlers.
    std::optional<QString> startError;
    try {
        co_await service.start();
    } catch (const SocketError &e) {
        printErr(QStringLiteral("无法启动 UDP 发现：") + e.message());
        co_return kExitFailed;
    } catch (const RecoverableError &e) {
        // The socket is open but the remembered devices could not be read.
        startError = e.message();
    }
    if (startError) {
        printErr(*startError);
        co_await service.stop();
        co_return kExitFailed;
    }

    int exitCode = kExitOk;
    if (probeAddress) {
        try {
            co_await service.probeHost(*probeAddress);
        } catch (const FormatError &e) {
            printErr(e.message());
            // An address that cannot be read is a usage error, exit code 2; a probe that fails
            // otherwise gives 1.
            exitCode = kExitUsage;
        } catch (const RecoverableError &e) {
            printErr(QStringLiteral("探测失败：") + e.message());
            exitCode = kExitFailed;
        }
    }
    // After a failed probe there is nothing to wait for, but discovery is still stopped below.
    if (exitCode == kExitOk)
        co_await waitForStopOrTimeout(options.seconds);
    co_await service.stop();
    co_return exitCode;
}

} // namespace ferlox::cli
