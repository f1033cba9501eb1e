// ferlox-cli as users meet it: the real program as a child process, its exit codes, and its
// usage texts (English, one format for every command).
#include "services/history/received_history_service.h"
#include "services/transfer/http_transfer_service.h"
#include "support/json.h"

#include <QCoreApplication>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTimer>
#include <gtest/gtest.h>
#include <vector>

using namespace ferlox;

namespace {

struct CliRun {
    int exitCode = -1;
    QString out;
    QString err;
};

// Runs ferlox-cli to its end while this process's event loop goes on (a receiver of the
// test may have to answer it).
CliRun runCli(const QStringList &arguments, int limitMs = 30000)
{
    QProcess process;
    process.start(QStringLiteral(FERLOX_CLI_PATH), arguments);
    if (!process.waitForStarted(10000))
        return {};
    QEventLoop loop;
    QObject::connect(&process, &QProcess::finished, &loop, &QEventLoop::quit);
    QTimer::singleShot(limitMs, &loop, &QEventLoop::quit);
    if (process.state() != QProcess::NotRunning)
        loop.exec();
    if (process.state() != QProcess::NotRunning) {
        process.kill();
        process.waitForFinished();
        return {};
    }
    CliRun run;
    run.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    run.out = QString::fromUtf8(process.readAllStandardOutput());
    run.err = QString::fromUtf8(process.readAllStandardError());
    return run;
}

// A loopback port that nothing listens on: bound once by the system, then freed.
QString refusedPort()
{
    QTcpServer server;
    server.listen(QHostAddress::LocalHost, 0);
    const QString port = QString::number(server.serverPort());
    server.close();
    return port;
}

bool isAscii(const QString &text)
{
    return std::all_of(text.cbegin(), text.cend(), [](QChar c) { return c.unicode() < 128; });
}

struct CliCase {
    QStringList arguments;
    int exitCode;
    QString outHas; // empty: standard output is empty
    QStringList errHas;
};

TEST(CliCommands, ExitCodesAndMessages)
{
    const QString refused = refusedPort();
    const QString host = QStringLiteral("127.0.0.1");
    const std::vector<CliCase> cases{
        {{"help"}, 0, "Commands:\n  help", {}},
        {{"--help"}, 0, "Commands:\n  help", {}},
        {{"help", "send"}, 0, "Usage: ferlox-cli send HOST PATH... [OPTIONS]", {}},
        {{"help", "nope"}, 2, "", {"help: unknown command nope", "Usage: ferlox-cli help [COMMAND]"}},
        {{"--version"}, 0, "ferlox-cli ", {}},
        {{"version"}, 0, "ferlox-cli ", {}},
        {{"version", "extra"}, 2, "", {"version: takes no arguments", "Usage: ferlox-cli version"}},
        {{}, 2, "", {"Usage: ferlox-cli COMMAND", "Commands:"}},
        {{"frobnicate"}, 2, "", {"Unknown command: frobnicate", "Commands:"}},
        {{"probe", "nope"}, 2, "",
         {"probe: bad ADDRESS \"nope\": an IPv4 address such as 192.168.1.20 is needed",
          "Usage: ferlox-cli probe ADDRESS [OPTIONS]"}},
        {{"probe", "300.1.1.1"}, 2, "", {"probe: bad ADDRESS \"300.1.1.1\"", "Usage: ferlox-cli probe"}},
        {{"probe"}, 2, "", {"probe: takes exactly one ADDRESS", "Usage: ferlox-cli probe"}},
        {{"devices", "10.0.0.2"}, 2, "", {"devices: takes no arguments", "Usage: ferlox-cli devices"}},
        {{"offers"}, 2, "", {"offers: takes exactly one HOST", "Usage: ferlox-cli offers HOST"}},
        {{"offers", host, "--port", "0"}, 2, "", {"offers: bad value \"0\" for --port"}},
        {{"send", host, "--retries", "x"}, 2, "", {"send: bad value \"x\" for --retries"}},
        {{"receive", "--bogus"}, 2, "", {"receive: bad argument --bogus", "Usage: ferlox-cli receive"}},
        // A host that refuses the connection fails every offer command alike.
        {{"offers", host, "--port", refused}, 1, "", {"Cannot reach the receiver at 127.0.0.1:" + refused}},
        {{"accept", host, "--port", refused}, 1, "", {"Cannot reach the receiver at 127.0.0.1:" + refused}},
        {{"reject", host, "--port", refused}, 1, "", {"Cannot reach the receiver at 127.0.0.1:" + refused}},
    };
    for (const CliCase &c : cases) {
        SCOPED_TRACE(("ferlox-cli " + c.arguments.join(' ')).toStdString());
        const CliRun run = runCli(c.arguments);
        EXPECT_EQ(run.exitCode, c.exitCode) << run.err.toStdString();
        if (c.outHas.isEmpty())
            EXPECT_EQ(run.out, QString());
        else
            EXPECT_TRUE(run.out.contains(c.outHas)) << run.out.toStdString();
        for (const QString &part : c.errHas)
            EXPECT_TRUE(run.err.contains(part)) << run.err.toStdString();
        // Errors and usage texts are English.
        if (c.exitCode == 2)
            EXPECT_TRUE(isAscii(run.err)) << run.err.toStdString();
    }
    EXPECT_EQ(runCli({"--version"}).out, runCli({"version"}).out);
}

// A reachable host that offers nothing is no failure for offers (accept and reject have
// nothing to do, and say so with 1).
TEST(CliCommands, AReachableHostWithoutOffers)
{
    ReceivedHistoryService history;
    HttpTransferService::Options options;
    options.port = 0;
    options.listenIpv6 = false;
    HttpTransferService receiver(history, options);
    QCoro::waitFor(receiver.start());
    const QString port = QString::number(receiver.port());

    const CliRun offers = runCli({"offers", "127.0.0.1", "--port", port});
    EXPECT_EQ(offers.exitCode, 0) << offers.err.toStdString();
    const CliRun json = runCli({"offers", "127.0.0.1", "--port", port, "--json"});
    EXPECT_EQ(json.exitCode, 0);
    EXPECT_EQ(json.out, QStringLiteral("{\"offers\":[]}\n"));
    EXPECT_EQ(runCli({"reject", "127.0.0.1", "--port", port}).exitCode, 1);
    QCoro::waitFor(receiver.stop());
}

// Every command's --help: the usage line, a description, and its options in one aligned
// list under "Options:", --help last; "help COMMAND" prints the same.
TEST(CliCommands, EveryCommandListsItsOptionsInOneFormat)
{
    const CliRun overview = runCli({"help"});
    ASSERT_EQ(overview.exitCode, 0);
    static const QRegularExpression commandLine(QStringLiteral("^  ([a-z]+)  "), QRegularExpression::MultilineOption);
    QStringList names;
    for (auto it = commandLine.globalMatch(overview.out); it.hasNext();)
        names.append(it.next().captured(1));
    EXPECT_EQ(names, QStringList({"help", "version", "receive", "devices", "send", "probe", "offers", "accept", "reject", "web"}));

    static const QRegularExpression optionLine(QStringLiteral("^  (--[a-z-]+(?: [A-Z.]+)?) +(\\S.*)$"));
    for (const QString &name : names) {
        SCOPED_TRACE(name.toStdString());
        const CliRun help = runCli({name, "--help"});
        EXPECT_EQ(help.exitCode, 0);
        EXPECT_EQ(help.err, QString());
        EXPECT_EQ(runCli({"help", name}).out, help.out);
        EXPECT_TRUE(isAscii(help.out));
        QStringList lines = help.out.trimmed().split(QLatin1Char('\n'));
        ASSERT_GE(lines.size(), 5);
        EXPECT_TRUE(lines[0].startsWith(QStringLiteral("Usage: ferlox-cli ") + name)) << lines[0].toStdString();
        EXPECT_EQ(lines[1], QString());
        const qsizetype options = lines.indexOf(QStringLiteral("Options:"));
        ASSERT_GT(options, 2) << help.out.toStdString();
        EXPECT_EQ(lines[options - 1], QString());
        qsizetype column = -1;
        QString last;
        for (qsizetype i = options + 1; i < lines.size(); ++i) {
            const QRegularExpressionMatch match = optionLine.match(lines[i]);
            if (!match.hasMatch()) {
                // A continuation line stands under the text of the line before.
                EXPECT_GT(column, 0) << lines[i].toStdString();
                EXPECT_EQ(lines[i].indexOf(QRegularExpression(QStringLiteral("\\S"))), column) << lines[i].toStdString();
                continue;
            }
            const qsizetype at = match.capturedStart(2);
            if (column < 0)
                column = at;
            EXPECT_EQ(at, column) << lines[i].toStdString();
            last = match.captured(1);
        }
        EXPECT_EQ(last, QStringLiteral("--help"));
        EXPECT_TRUE(lines.last().endsWith(QStringLiteral("show this text")));
    }
}

} // namespace

// send --json on a folder of many small files, to a real receiver on loopback: each line
// holds only the tasks that changed, so the output stays within a bound per file (the old
// output, every task held on every line, grew with the square of the files), and every
// file's last state is in it, completed; the last line holds every task.
TEST(CliCommands, SendJsonGrowsWithTheFilesNotTheirSquare)
{
    constexpr int kFiles = 500;
    QTemporaryDir source;
    QTemporaryDir inbox;
    const QString folder = source.path() + QStringLiteral("/相册");
    ASSERT_TRUE(QDir().mkpath(folder));
    for (int i = 0; i < kFiles; ++i) {
        QFile file(folder + QStringLiteral("/%1.txt").arg(i, 4, 10, QLatin1Char('0')));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(QByteArray(64, 'x'));
    }
    ReceivedHistoryService history;
    HttpTransferService::Options options;
    options.port = 0;
    options.listenIpv6 = false;
    options.receiveDirectory = [&inbox] { return inbox.path(); };
    HttpTransferService receiver(history, options);
    QCoro::waitFor(receiver.start());

    const CliRun run = runCli({"send", "127.0.0.1", folder, "--json", "--port", QString::number(receiver.port()),
                               "--listen-port", "0", "--retries", "0"},
                              120000);
    QCoro::waitFor(receiver.stop());
    ASSERT_EQ(run.exitCode, 0) << run.err.right(2000).toStdString();

    QHash<QString, Json> lastState;
    qsizetype longestTask = 0;
    const QStringList lines = run.out.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    Json lastLine;
    for (const QString &line : lines) {
        lastLine = Json::parse(line.toStdString());
        for (const Json &task : lastLine.at("tasks")) {
            lastState.insert(QString::fromStdString(task.at("id").get<std::string>()), task);
            longestTask = std::max<qsizetype>(longestTask, static_cast<qsizetype>(dumpCompact(task).size()) + 1);
        }
    }
    ASSERT_EQ(lastState.size(), kFiles);
    for (const Json &task : std::as_const(lastState))
        EXPECT_EQ(task.at("status"), "completed") << dumpCompact(task).toStdString();
    EXPECT_EQ(lastLine.at("tasks").size(), static_cast<size_t>(kFiles));
    // A file's task changes a few times (connecting, transferring, completed); a bound of
    // 12 entries per file, its appearance in the last line included, is generous.
    EXPECT_LE(run.out.toUtf8().size(), 12 * kFiles * (longestTask + 16))
        << lines.size() << " lines for " << kFiles << " files";
}
