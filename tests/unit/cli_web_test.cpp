// ferlox-cli web as a separate process: it prints its address as one JSON line, writes the
// QR code as a PNG, serves the offered file and takes an upload into --dir.
#include "http_test_client.h"
#include "support/json.h"

#include <QDir>
#include <QFile>
#include <QImage>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <csignal>

using namespace ferlox;
using namespace ferlox::test;

namespace {

// Runs the web command as a child process and plays the browser against it over loopback HTTP. The
// fixture gives each test a temporary home, one process and one network client; start launches the
// command and turns its first JSON line into the base address to which the tests append their
// paths. One test follows a file in each direction, one answers the access questions through
// standard input, and one expects the command to give up. TearDown ends whatever process a test
// leaves running.
class CliWeb : public ::testing::Test {
protected:
    // Starts the command and reads its JSON line; the address's path on loopback.
    QString start(const QStringList &arguments)
    {
        // The child keeps the rest of the environment but gets its home and data folder inside the
        // temporary one, so its files stay apart from the user's.
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("HOME"), home.path());
        environment.insert(QStringLiteral("XDG_DATA_HOME"), home.path() + QStringLiteral("/data"));
        process.setProcessEnvironment(environment);
        process.start(QStringLiteral(FERLOX_CLI_PATH), QStringList{"web", "--port", "0"} + arguments);
        QByteArray out;
        // Waits for a complete line, at most about 20 seconds, because half a line would not parse
        // as JSON.
        for (int i = 0; i < 200 && !out.contains('\n'); ++i) {
            process.waitForReadyRead(100);
            out += process.readAllStandardOutput();
        }
        const auto line = tryParseJson(out.left(out.indexOf('\n')));
        // An empty string reports a failed start; callers assert on it before sending requests.
        if (!line || !line->contains("url"))
            return QString();
        const QUrl url(QString::fromStdString((*line)["url"].get<std::string>()));
        return QStringLiteral("http://127.0.0.1:%1%2").arg(url.port()).arg(url.path());
    }

    // Runs after a failed assertion too, so no child outlives its test. A process that has already
    // ended is left alone.
    void TearDown() override
    {
        if (process.state() != QProcess::NotRunning) {
            ::kill(static_cast<pid_t>(process.processId()), SIGTERM);
            process.waitForFinished(20000);
        }
    }

    // Declared first and so destroyed last: the folder is removed only after the process object is
    // gone.
    QTemporaryDir home;
    QProcess process;
    QNetworkAccessManager client;
};

TEST_F(CliWeb, ServesTheOfferedFileAndReceivesIntoTheFolder)
{
    const QString offered = home.path() + QStringLiteral("/offer.txt");
    {
        QFile file(offered);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("offered bytes");
    }
    const QString folder = home.path() + QStringLiteral("/in");
    const QString png = home.path() + QStringLiteral("/qr.png");
    // With --yes the browser is let in without a question, which is why the first state request
    // below already says allowed.
    const QString base = start({"--yes", "--json", "--seconds", "60", "--dir", folder, "--qr-png", png, offered});
    ASSERT_FALSE(base.isEmpty()) << process.readAllStandardError().toStdString();

    const QImage qr(png);
    EXPECT_FALSE(qr.isNull());
    // A QR code is square, so equal sides are a simple check of the picture without decoding it.
    EXPECT_EQ(qr.width(), qr.height());

    const Reply state = QCoro::waitFor(send(client, "GET", QUrl(base + "state")));
    EXPECT_EQ(state.status, 200);
    const Json parsed = parseJson(state.body);
    EXPECT_EQ(parsed["access"], "allowed");
    ASSERT_EQ(parsed["files"].size(), 1u);
    EXPECT_EQ(parsed["files"][0]["name"], "offer.txt");
    // The download address is built from the id in the state reply, not from the file's name.
    const QString id = QString::fromStdString(parsed["files"][0]["id"].get<std::string>());
    EXPECT_EQ(QCoro::waitFor(send(client, "GET", QUrl(base + "file/" + id))).body, "offered bytes");

    // The five bytes match size=5 from offset 0, so a single request completes the file and is
    // answered with ok.
    const Reply upload = QCoro::waitFor(send(client, "POST", QUrl(base + "upload?id=a1&name=from-phone.txt&size=5&offset=0"),
                                             "hello"));
    EXPECT_EQ(upload.body, "ok");
    QFile received(folder + "/from-phone.txt");
    ASSERT_TRUE(received.open(QIODevice::ReadOnly));
    EXPECT_EQ(received.readAll(), "hello");

    ::kill(static_cast<pid_t>(process.processId()), SIGTERM);
    ASSERT_TRUE(process.waitForFinished(20000));
    EXPECT_EQ(process.exitCode(), 0);
    // start has already taken the address line, so this holds what was printed after it, including
    // the report of the received file.
    const QByteArray out = process.readAllStandardOutput();
    EXPECT_TRUE(out.contains("\"received\":\"from-phone.txt\"")) << out.toStdString();
}

TEST_F(CliWeb, EachBrowserIsAllowedOrRefusedOnTheTerminal)
{
    // Started without --yes, so every new browser has to wait for an answer on standard input.
    const QString base = start({"--json", "--seconds", "60", "--dir", home.path() + "/in"});
    ASSERT_FALSE(base.isEmpty());
    // One client plays several browsers by changing only the User-Agent header. Each call is a
    // fresh state request, so it can both introduce a browser and poll its access.
    const auto access = [&](const QByteArray &agent) {
        QNetworkRequest request{QUrl(base + "state")};
        request.setRawHeader("User-Agent", agent);
        QNetworkReply *reply = client.get(request);
        QCoro::waitFor(qCoro(reply).waitForFinished());
        const Json state = parseJson(reply->readAll());
        reply->deleteLater();
        return QString::fromStdString(state["access"].get<std::string>());
    };
    EXPECT_EQ(access("Mozilla/5.0 (iPhone)"), "waiting");
    QByteArray err;
    // The question has no newline to wait for, so the loop looks for its closing "[y/N]", for
    // about 5 seconds at most.
    for (int i = 0; i < 50 && !err.contains("[y/N]"); ++i) {
        process.waitForReadyRead(100);
        err += process.readAllStandardError();
    }
    EXPECT_TRUE(QString::fromUtf8(err).contains(QStringLiteral("允许 浏览器 · iPhone（127.0.0.1）通过浏览器访问？")));
    process.write("y\n");
    EXPECT_EQ(access("Mozilla/5.0 (Android)"), "waiting");
    // The answer is taken by another process at its own pace, so the state is polled up to 50
    // times with a wait of up to 100 ms between requests.
    for (int i = 0; i < 50 && access("Mozilla/5.0 (iPhone)") != "allowed"; ++i)
        process.waitForReadyRead(100);
    EXPECT_EQ(access("Mozilla/5.0 (iPhone)"), "allowed");
    process.closeWriteChannel(); // no answer: the second browser is refused
    // Polls only while the state is waiting, so a wrong "allowed" ends the loop at once and fails
    // the check below.
    for (int i = 0; i < 50 && access("Mozilla/5.0 (Android)") == "waiting"; ++i)
        process.waitForReadyRead(100);
    EXPECT_EQ(access("Mozilla/5.0 (Android)"), "refused");
    // Once the input has ended, a browser that asks later is refused at once, not kept
    // waiting for an answer that cannot come.
    EXPECT_EQ(access("Mozilla/5.0 (Windows NT 10.0)"), "refused");
}

TEST_F(CliWeb, AFileThatCannotBeOfferedEndsTheCommand)
{
    // Started directly because no address line is expected: the named file was never created, and
    // the command has to end by itself.
    process.start(QStringLiteral(FERLOX_CLI_PATH), {"web", "--port", "0", "--json", home.path() + "/missing"});
    ASSERT_TRUE(process.waitForFinished(20000));
    EXPECT_EQ(process.exitCode(), 1);
    EXPECT_TRUE(process.readAllStandardError().contains("Cannot offer"));
}

} // namespace
