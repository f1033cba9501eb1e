#include "commands.h"

namespace ferlox::cli {

QCoro::Task<int> runVersion(QStringList arguments);
QCoro::Task<int> runReceive(QStringList arguments);
QCoro::Task<int> runDevices(QStringList arguments);
QCoro::Task<int> runProbe(QStringList arguments);
QCoro::Task<int> runOffers(QStringList arguments);
QCoro::Task<int> runAccept(QStringList arguments);
QCoro::Task<int> runReject(QStringList arguments);
QCoro::Task<int> runSend(QStringList arguments);

// Each command lives in a file of its own (devices_command.cpp, ...) and is listed here.
const QList<Command> &commands()
{
    static const QList<Command> list = {
        {QStringLiteral("version"), QStringLiteral("Print the version"), runVersion},
        {QStringLiteral("receive"), QStringLiteral("Receive files until stopped"), runReceive},
        {QStringLiteral("devices"), QStringLiteral("Show the nearby devices"), runDevices},
        {QStringLiteral("send"), QStringLiteral("Send files to a device's receiver"), runSend},
        {QStringLiteral("probe"), QStringLiteral("Add a device by its IPv4 address and show the nearby devices"), runProbe},
        {QStringLiteral("offers"), QStringLiteral("List the files a device offers to this one"), runOffers},
        {QStringLiteral("accept"), QStringLiteral("Download every file a device offers to this one"), runAccept},
        {QStringLiteral("reject"), QStringLiteral("Reject every file a device offers to this one"), runReject},
    };
    return list;
}

} // namespace ferlox::cli
