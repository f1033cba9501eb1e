/*
 * Drives the HTTP client over real loopback connections, against small servers that live in the
 * same thread. Neither side moves unless the event loop turns, which is why each request is
 * awaited through test::wait. RawServer gathers one complete request and lets a callback answer,
 * hang up or stay silent; HostileServer supplies the answers that are too large or too slow. The
 * tests then look at the answer or the error the client gives, and often at what the server
 * counted, such as its connections.
 */
#include "net/http_client.h"
#include "services/transfer/transfer_texts.h"
#include "support/errors.h"
#include "hostile_server.h"
#include "test_support.h"

#include <QAbstractEventDispatcher>
#include <QEventLoop>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>
#include <functional>
#include <gtest/gtest.h>

using namespace ferlox;
using namespace std::chrono_literals;

namespace {

// A raw loopback server: collects what each connection sends and answers through a
// callback once the request (head and Content-Length body) is complete.
class RawServer {
public:
    using Answer = std::function<void(QTcpSocket *, const QByteArray &request)>;

    // Starts listening at once, so port() is valid as soon as the object exists. Each connection
    // has its own buffer, and the callback runs only when that buffer holds a whole request.
    explicit RawServer(Answer answer, const QHostAddress &address = QHostAddress::LocalHost)
        : _answer(std::move(answer))
    {
        // Port 0 lets the system pick a free one, so tests do not collide over a fixed number.
        _server.listen(address, 0);
        QObject::connect(&_server, &QTcpServer::newConnection, [this] {
            while (QTcpSocket *socket = _server.nextPendingConnection()) {
                ++connections;
                QObject::connect(socket, &QTcpSocket::readyRead, socket, [this, socket] {
                    auto &buffer = _buffers[socket];
                    buffer += socket->readAll();
                    const qsizetype headEnd = buffer.indexOf("\r\n\r\n");
                    // The head may come in several pieces; what has arrived stays in the buffer
                    // until the blank line is there.
                    if (headEnd < 0)
                        return;
                    // Stays 0 without a Content-Length line, so a GET is complete at its blank
                    // line.
                    qsizetype length = 0;
                    // Splitting at the line feed leaves a carriage return at the end of each line,
                    // which trimmed() takes off. The name with its colon is 15 characters long, so
                    // "Content-Length: 100000\r" gives 100000.
                    for (const QByteArray &line : buffer.left(headEnd).split('\n')) {
                        if (line.toLower().startsWith("content-length:"))
                            length = line.mid(15).trimmed().toLongLong();
                    }
                    // The 4 is the blank line's "\r\n\r\n". With a head of 80 bytes and a length
                    // of 100000 the request is complete at 100084 bytes.
                    if (buffer.size() < headEnd + 4 + length)
                        return;
                    const QByteArray request = buffer.left(headEnd + 4 + length);
                    // Takes exactly one request off the buffer per signal, which suits a client
                    // that waits for each answer before it sends the next request.
                    buffer.remove(0, request.size());
                    requests << request;
                    _answer(socket, request);
                });
            }
        });
    }
    quint16 port() const { return _server.serverPort(); }

    QList<QByteArray> requests;
    // Counts accepted connections, not requests: a reused connection adds nothing, and that is how
    // tests tell reuse from a new one.
    int connections = 0;

private:
    QTcpServer _server;
    Answer _answer;
    QHash<QTcpSocket *, QByteArray> _buffers;
};

// The exact length tells the client where the answer ends while the connection stays open; without
// a Connection header HTTP/1.1 keeps it.
void reply(QTcpSocket *socket, int status, const QByteArray &body)
{
    socket->write("HTTP/1.1 " + QByteArray::number(status) + " X\r\nContent-Length: "
                  + QByteArray::number(body.size()) + "\r\nContent-Type: text/plain\r\n\r\n" + body);
}

// Short enough that a test whose server never answers ends soon, yet ample for a loopback server
// that does.
const net::StepLimits kShort{2000ms, 300ms};

} // namespace

// The separators inside the name have to be escaped, or "a&b=c" would split into further
// parameters. The plus becomes %2B because a form decoder reads a bare one as a space, and the
// Chinese characters are sent as the escapes of their UTF-8 bytes.
TEST(HttpClient, QueryKeepsItsOrderAndIsEncoded)
{
    const QUrl url = net::makeUrl(QStringLiteral("10.0.0.2"), 40446, QStringLiteral("/upload-chunk"),
                                  {{QStringLiteral("id"), QStringLiteral("t 1")},
                                   {QStringLiteral("name"), QStringLiteral("a&b=c+d/照片.jpg")},
                                   {QStringLiteral("size"), QStringLiteral("10")}});
    EXPECT_EQ(url.toEncoded(), QByteArray("http://10.0.0.2:40446/upload-chunk?id=t%201&name=a%26b%3Dc%2Bd%2F%E7%85%A7%E7%89%87.jpg&size=10"));
}

// A 404 or 409 is an answer like any other and raises no error; the caller gets its status and
// body and decides.
TEST(HttpClient, AnswersOfEveryStatusComeBackOnOneConnection)
{
    RawServer server([](QTcpSocket *socket, const QByteArray &request) {
        if (request.startsWith("POST"))
            reply(socket, 409, "4194304");
        else
            reply(socket, 404, "not found");
    });
    net::HttpClient client;
    const auto url = net::makeUrl(QStringLiteral("127.0.0.1"), server.port(), QStringLiteral("/x"));
    const auto missing = test::wait(client.get(url, kShort));
    EXPECT_EQ(missing.status, 404);
    EXPECT_EQ(missing.body, QByteArray("not found"));
    // Asked for in lower case although the server sends "Content-Type": header names compare
    // without regard to case.
    EXPECT_EQ(missing.header("content-type"), QByteArray("text/plain"));

    const QByteArray body(100000, 'z');
    const auto conflict = test::wait(client.post(url, body, kShort));
    EXPECT_EQ(conflict.status, 409);
    EXPECT_EQ(conflict.body, QByteArray("4194304"));
    // The lines after it read the second request, so a wrong count must end the test here.
    ASSERT_EQ(server.requests.size(), 2);
    EXPECT_TRUE(server.requests[1].contains("Content-Length: 100000\r\n"));
    EXPECT_TRUE(server.requests[1].endsWith(body));
    // Both requests came over the first connection, so reading the 404 to its end left that
    // connection fit for the POST.
    EXPECT_EQ(server.connections, 1);
}

TEST(HttpClient, AHostNameIsLookedUpWhileTheEventLoopRuns)
{
    // Listening on every address, so that whichever address the name gives first answers.
    RawServer server([](QTcpSocket *socket, const QByteArray &) { reply(socket, 200, "ok"); }, QHostAddress::Any);
    net::HttpClient client;
    int ticks = 0;
    QTimer ticker;
    QObject::connect(&ticker, &QTimer::timeout, [&] { ++ticks; });
    // An interval of 0 fires on each turn of the loop, so the counter moves as soon as the loop
    // runs at all during the request.
    ticker.start(0);
    const auto answer = test::wait(client.get(net::makeUrl(QStringLiteral("localhost"), server.port(), QStringLiteral("/")), kShort));
    EXPECT_EQ(answer.status, 200);
    EXPECT_EQ(answer.body, QByteArray("ok"));
    EXPECT_GT(ticks, 0) << "the event loop stood still during the request";
}

TEST(HttpClient, TransportFailuresCarryTheirKindAndUserText)
{
    quint16 closedPort;
    {
        // The scope closes the probe again. What remains is a port that was free a moment ago and
        // on which nobody listens, so connecting to it is refused.
        QTcpServer probe;
        probe.listen(QHostAddress::LocalHost, 0);
        closedPort = probe.serverPort();
    }
    // Takes the connection and reads the request but never writes, so only a time limit can end
    // the wait.
    RawServer silent([](QTcpSocket *, const QByteArray &) {});
    RawServer hangsUp([](QTcpSocket *socket, const QByteArray &) { socket->abort(); });
    // Announces 100 bytes and sends 15. disconnectFromHost() first sends what is still pending, so
    // the client does get the start of the answer, whereas abort() would drop it.
    RawServer closesMidAnswer([](QTcpSocket *socket, const QByteArray &) {
        socket->write("HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\nonly part of it");
        socket->disconnectFromHost();
    });
    // The status has a letter in it, so the line cannot be read as an HTTP answer although the
    // connection itself is fine.
    RawServer garbles([](QTcpSocket *socket, const QByteArray &) { socket->write("HTTP/1.1 2x0 ?\r\n\r\n"); });
    const QString lost = QStringLiteral("连接中断：与对方 40446 接收服务的连接意外断开，请确认对方 Ferlox 仍在运行后重试");
    struct Case {
        const char *name;
        quint16 port;
        FailureKind kind;
        QString text; // empty: the error's own text
    };
    const Case cases[] = {
        {"refused", closedPort, FailureKind::connectionRefused,
         QStringLiteral("无法连接对方接收服务：请确认对方 Ferlox 在前台运行，且设备 IP 没有变化")},
        {"no answer within the limit", silent.port(), FailureKind::timedOut,
         QStringLiteral("连接超时：没有连上对方 40446 接收服务，请重新添加手机当前 IP 或保持手机 Ferlox 在前台")},
        {"hung up on the request", hangsUp.port(), FailureKind::connectionLost, lost},
        {"closed in the middle of the answer", closesMidAnswer.port(), FailureKind::connectionLost, lost},
        {"malformed answer", garbles.port(), FailureKind::badAnswer, QString()},
    };
    for (const Case &c : cases) {
        // A new client for each case, so no connection kept from an earlier one plays a part.
        net::HttpClient client;
        try {
            test::wait(client.get(net::makeUrl(QStringLiteral("127.0.0.1"), c.port, QStringLiteral("/health")), kShort));
            // Records the failure and lets the loop go on, so one case without an error does not
            // hide the others.
            ADD_FAILURE() << c.name << ": no error";
        } catch (const RecoverableError &e) {
            EXPECT_EQ(e.failure(), c.kind) << c.name << ": " << e.what();
            // An empty text in the table means that userText has no wording of its own for this
            // failure and must hand back the error's message unchanged.
            EXPECT_EQ(transfer_texts::userText(e), c.text.isEmpty() ? e.message() : c.text) << c.name;
        }
    }
}

TEST(HttpClient, AKeptConnectionThePeerClosesLeavesTheEventLoopIdleAndIsOpenedAfresh)
{
    // The client goes on watching a kept connection for input after its answer; the peer's
    // close, which then stays readable, must end that watch rather than wake the loop
    // again and again.
    RawServer server([](QTcpSocket *socket, const QByteArray &) {
        reply(socket, 200, "ok");
        // The answer carries no "Connection: close", so the client has no warning and keeps the
        // connection when the close arrives.
        socket->disconnectFromHost();
    });
    net::HttpClient client;
    const auto url = net::makeUrl(QStringLiteral("127.0.0.1"), server.port(), QStringLiteral("/x"));
    EXPECT_EQ(test::wait(client.get(url, kShort)).status, 200);

    int turns = 0;
    // The dispatcher sends this signal each time it is about to wait for events. A descriptor that
    // stays readable ends the wait at once, so a watch left on shows as a fast-rising count.
    const QMetaObject::Connection counting = QObject::connect(
        QAbstractEventDispatcher::instance(), &QAbstractEventDispatcher::aboutToBlock, [&turns] { ++turns; });
    QEventLoop idle;
    QTimer::singleShot(300ms, &idle, &QEventLoop::quit);
    idle.exec();
    // The dispatcher outlives this test while the counter is a local variable, so the link has to
    // go before the function ends.
    QObject::disconnect(counting);
    // A handful of turns (the close arriving, the timer); a watch left on would make thousands.
    EXPECT_LT(turns, 50);

    EXPECT_EQ(test::wait(client.get(url, kShort)).status, 200);
    // The second request succeeded over a new connection, so the caller never saw that the first
    // had gone.
    EXPECT_EQ(server.connections, 2);
}

TEST(HttpClient, CloseCutsARunningRequest)
{
    RawServer silent([](QTcpSocket *, const QByteArray &) {});
    net::HttpClient client;
    // Both limits lie far beyond the 100 ms after which close() is called, so a timeout cannot be
    // what ends the request.
    auto task = client.get(net::makeUrl(QStringLiteral("127.0.0.1"), silent.port(), QStringLiteral("/")),
                           {5000ms, 5000ms});
    QTimer::singleShot(100, [&] { client.close(); });
    try {
        test::wait(std::move(task));
        ADD_FAILURE() << "no error";
    } catch (const RecoverableError &e) {
        // A close from this side has its own kind, apart from connectionLost, which stands for a
        // break caused by the peer.
        EXPECT_EQ(e.failure(), FailureKind::canceled) << e.what();
    }
}

TEST(HttpClient, AnswersBeyondTheirBoundsFailWithTheirText)
{
    constexpr qint64 kMax = 64 * 1024;
    // The second value limits the whole answer. The dripping server sends a byte every 50 ms, so
    // it never pauses as long as the 300 ms in kShort, yet its 1000 bytes would take about 50 s;
    // only this limit of half a second stops it.
    const net::AnswerBounds bounds{kMax, 500ms};
    struct Case {
        const char *name;
        test::HostileServer::Answer answer;
        bool timesOut;
        const char *text;
    };
    const Case cases[] = {
        {"declared huge", test::HostileServer::declaredHuge(), false, "too large: more than 65536 bytes"},
        {"endless chunked", test::HostileServer::endlessChunked(), false, "too large: more than 65536 bytes"},
        {"endless until close", test::HostileServer::endlessUnframed(), false, "too large: more than 65536 bytes"},
        {"slow drip", test::HostileServer::drip(), true, "took longer than 0.5 s"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        test::HostileServer server(c.answer);
        net::HttpClient client;
        const auto url = net::makeUrl(QStringLiteral("127.0.0.1"), server.port(), QStringLiteral("/offers"));
        try {
            test::wait(client.get(url, kShort, bounds));
            ADD_FAILURE() << "no error";
        } catch (const RecoverableError &e) {
            // Too many bytes count as a malformed answer, too much time as a timeout, so callers
            // can tell the two apart by kind.
            EXPECT_EQ(e.kind(), c.timesOut ? RecoverableError::Kind::Timeout : RecoverableError::Kind::Format);
            EXPECT_TRUE(e.message().contains(QLatin1String(c.text))) << e.what();
            // The message names the method and path, so a log line shows which request met the
            // bound.
            EXPECT_TRUE(e.message().contains(QLatin1String("GET /offers"))) << e.what();
        }
        // What the client took in stays near its bound: the rest stayed in socket buffers
        // or was never sent.
        EXPECT_LT(server.written, 32 * 1024 * 1024);
    }
}

TEST(HttpClient, ASlowButMovingUploadOutlastsTheOpenLimit)
{
    // The peer takes the body in pieces, far slower than the open limit allows for it.
    constexpr qint64 kBody = 24 * 1024 * 1024;
    // 24 MiB in pieces of at most 512 KiB needs at least 48 reads. At one read every 40 ms that
    // takes about 1.9 s, well over the open limit of 300 ms, while the gap between reads stays far
    // below 2000 ms.
    constexpr qint64 kPiece = 512 * 1024;
    QTcpServer server;
    server.listen(QHostAddress::LocalHost, 0);
    qint64 received = 0;
    QObject::connect(&server, &QTcpServer::newConnection, [&] {
        QTcpSocket *socket = server.nextPendingConnection();
        // Without this cap Qt would take the body off the kernel as fast as it comes. With it the
        // kernel's buffers fill up and TCP holds the client back to the pace of the timer.
        socket->setReadBufferSize(kPiece);
        auto *timer = new QTimer(socket);
        QObject::connect(timer, &QTimer::timeout, socket, [&, socket, timer] {
            received += socket->read(kPiece).size();
            if (received >= kBody) {
                socket->write("HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok");
                // The count stays above the limit from here on, so another tick would send a
                // second answer.
                timer->stop();
            }
        });
        timer->start(40);
    });
    net::HttpClient client;
    const auto started = std::chrono::steady_clock::now();
    const auto answer = test::wait(client.post(net::makeUrl(QStringLiteral("127.0.0.1"), server.serverPort(), QStringLiteral("/upload-chunk")),
                                               QByteArray(kBody, 'b'), {300ms, 2000ms}));
    EXPECT_EQ(answer.status, 200);
    EXPECT_GT(std::chrono::steady_clock::now() - started, 300ms) << "the upload was not slower than the open limit";
}
