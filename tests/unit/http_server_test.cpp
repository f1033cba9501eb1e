/*
 * Sends raw bytes to the HTTP server over loopback and checks what comes back, byte for byte where
 * that matters. The fixture's handler echoes the request, so one answer shows both how the head
 * was parsed and how much body arrived. Tests that need other limits change them first and then
 * call startServer(). Client, server and handler share one thread and move only while an event
 * loop runs, so waits go through QCoro::waitFor. Many tests put a further request behind the one
 * under test, since its answer shows whether the server stopped reading at exactly the right byte.
 */
#include "http_test_client.h"
#include "net/http_server.h"
#include "support/errors.h"

#include <QCoroTimer>
#include <QCryptographicHash>
#include <QRandomGenerator>
#include <gtest/gtest.h>
#include <memory>

using namespace ferlox;
using namespace ferlox::test;
using namespace std::chrono_literals;

namespace {

// A server whose handler echoes what it was sent:
//   /echo         reads the whole body (at most 1 MiB) and answers "METHOD PATH q=Q n=LENGTH BODY"
//   /limit        reads the whole body with a bound of 1000 bytes
//   /ignore-body  answers without reading the body
//   /digest       reads the whole body (at most 16 MiB) and answers "n=LENGTH SHA256-HEX"
//   /big          answers bigBody(q, n) without reading a body
class HttpServerTest : public ::testing::Test {
protected:
    // Kept apart from the fixture's construction so that a test can change limits beforehand.
    void startServer()
    {
        server = std::make_unique<net::HttpServer>([this](net::HttpRequest &r) { return handle(r); }, limits);
        port = server->listen(QHostAddress::LocalHost, 0);
    }

    // n bytes that start at the first byte of seed and count up from there.
    static QByteArray bigBody(const QString &seed, qsizetype n)
    {
        // The seed sets the first byte, so answers to different seeds differ and cannot be swapped
        // unnoticed.
        QByteArray body(n, Qt::Uninitialized);
        const int start = seed.isEmpty() ? 0 : seed.at(0).unicode();
        // With seed "a" the bytes start at 97, reach 250 at index 153 and go on with 0. The period
        // of 251 does not divide the usual buffer sizes, so a block lost or sent twice shifts the
        // pattern and shows up in a comparison.
        for (qsizetype i = 0; i < n; ++i)
            body[i] = static_cast<char>((start + i) % 251);
        return body;
    }

    // Works on a reference to the request across its suspensions, so the request has to stay alive
    // until the response is returned. The routes differ in how much body they accept and whether
    // they read it at all; a path not named here is treated like /echo, which for a GET means an
    // empty body.
    QCoro::Task<net::HttpResponse> handle(net::HttpRequest &request)
    {
        if (request.path == QLatin1String("/big")) {
            net::HttpResponse response;
            response.status = 200;
            response.body = bigBody(request.queryValue(QStringLiteral("q")).value_or(QString()),
                                    request.queryValue(QStringLiteral("n")).value_or(QString()).toLongLong());
            co_return response;
        }
        try {
            QByteArray body;
            if (request.path == QLatin1String("/digest")) {
                // Has its own, larger bound because its test sends 3 MiB, more than the 1 MiB that
                // the echo accepts.
                co_await request.readWholeBody(body, 16 * 1024 * 1024);
                co_return net::HttpResponse::text(
                    200, QStringLiteral("n=%1 %2").arg(body.size()).arg(QString::fromLatin1(
                             QCryptographicHash::hash(body, QCryptographicHash::Sha256).toHex())));
            }
            if (request.path == QLatin1String("/limit"))
                co_await request.readWholeBody(body, 1000);
            else if (request.path != QLatin1String("/ignore-body"))
                co_await request.readWholeBody(body, 1024 * 1024);
            const QString text = QStringLiteral("%1 %2 q=%3 n=%4 ")
                                     .arg(QString::fromLatin1(request.method), request.path,
                                          request.queryValue(QStringLiteral("q")).value_or(QStringLiteral("-")))
                                     .arg(body.size());
            // Only the first 32 bytes of the body are echoed; the length before them stands for
            // the rest.
            co_return net::HttpResponse::text(200, text + QString::fromUtf8(body.left(32)));
        } catch (const HttpError &e) {
            // The error brings the status for the client, such as 413 for a body over the bound
            // passed to readWholeBody.
            co_return net::HttpResponse::text(e.status(), e.message());
        } catch (const RecoverableError &e) {
            // When the connection is gone this answer reaches nobody, so the message is also kept
            // where a test can see it.
            bodyErrors.append(e.message());
            co_return net::HttpResponse::text(500, e.message());
        }
    }

    net::HttpServerLimits limits;
    std::unique_ptr<net::HttpServer> server;
    quint16 port = 0;
    QStringList bodyErrors;
};

TEST_F(HttpServerTest, ListensOnAFreePortItReports)
{
    startServer();
    EXPECT_NE(port, 0);
    EXPECT_EQ(server->serverPort(), port);
}

TEST_F(HttpServerTest, PipelinedRequestsOnOneConnectionAreAnsweredInOrder)
{
    startServer();
    // All three requests go out in one write, so the later ones are already waiting while the
    // first is handled.
    const auto result = QCoro::waitFor(exchange(port,
        "GET /a?q=x+y%21&z HTTP/1.1\r\nHost: h\r\n\r\n"
        "POST /echo HTTP/1.1\r\nContent-Length: 5\r\n\r\nhello"
        "GET /c HTTP/1.1\r\nConnection: close\r\n\r\n"));
    const auto responses = parseResponses(result.received);
    ASSERT_EQ(responses.size(), 3);
    // The plus is decoded to a space and %21 to an exclamation mark, while the parameter "z"
    // without a value does no harm.
    EXPECT_EQ(responses[0].body, "GET /a q=x y! n=0 ");
    EXPECT_EQ(responses[1].body, "POST /echo q=- n=5 hello");
    EXPECT_EQ(responses[2].body, "GET /c q=- n=0 ");
    // An HTTP/1.1 request that says nothing keeps the connection; the last one asks for the close
    // and gets it confirmed.
    EXPECT_TRUE(responses[0].head.contains("Connection: keep-alive"));
    EXPECT_TRUE(responses[2].head.contains("Connection: close"));
    EXPECT_TRUE(result.closed);
}

TEST_F(HttpServerTest, LargeBodiesArriveIntactAndTheRequestAfterThemIsServed)
{
    // Bodies larger than the socket's own buffer arrive partly through it and partly straight
    // from the kernel; not one byte may be lost, doubled or taken from the next request.
    startServer();
    // The odd length of 3145745 bytes fits no buffer size evenly, so the last read of the body is
    // a partial one with the next request right behind it.
    QByteArray big(3 * 1024 * 1024 + 17, Qt::Uninitialized);
    QRandomGenerator(7).fillRange(reinterpret_cast<quint32 *>(big.data()), big.size() / 4);
    // Builds the same text as the handler's /digest answer, so the two have to change together.
    // The hash stands for the whole body, of which the echo would show only the start.
    const auto digest = [](const QByteArray &body) {
        return QStringLiteral("n=%1 %2").arg(body.size()).arg(
            QString::fromLatin1(QCryptographicHash::hash(body, QCryptographicHash::Sha256).toHex()));
    };
    const QByteArray requests = "POST /digest HTTP/1.1\r\nContent-Length: " + QByteArray::number(big.size()) + "\r\n\r\n"
                                + big + "POST /digest HTTP/1.1\r\nContent-Length: 5\r\n\r\nhello"
                                + "GET /c HTTP/1.1\r\nConnection: close\r\n\r\n";
    const auto responses = parseResponses(QCoro::waitFor(exchange(port, requests)).received);
    ASSERT_EQ(responses.size(), 3);
    EXPECT_EQ(QString::fromUtf8(responses[0].body), digest(big));
    // The small body has to be exactly "hello": a byte too many or too few taken for the large one
    // would change this hash or break the parsing.
    EXPECT_EQ(QString::fromUtf8(responses[1].body), digest("hello"));
    EXPECT_EQ(responses[2].body, "GET /c q=- n=0 ");
}

TEST_F(HttpServerTest, AnswersLargerThanTheKernelTakesAtOnceArriveWholeAndInOrder)
{
    // An answer goes straight to the kernel as far as it takes it and the rest through the
    // socket's buffer; a pipelined answer behind it must wait for that rest. The server may
    // hold all of them unsent here, so it serves the next request while that rest waits.
    limits.maxUnsentAnswerBytes = 64 * 1024 * 1024;
    startServer();
    // Two of these make about 12 MiB, well below the 64 MiB allowed above, so the bound on unsent
    // bytes does not delay the later requests.
    constexpr qsizetype kBig = 6 * 1024 * 1024 + 3;
    const auto responses = parseResponses(QCoro::waitFor(exchange(port,
        "GET /big?q=a&n=" + QByteArray::number(kBig) + " HTTP/1.1\r\n\r\n"
        "GET /big?q=b&n=1000 HTTP/1.1\r\n\r\n"
        "GET /big?q=c&n=" + QByteArray::number(kBig) + " HTTP/1.1\r\nConnection: close\r\n\r\n")).received);
    ASSERT_EQ(responses.size(), 3);
    // Compares inside EXPECT_TRUE, because EXPECT_EQ would print both bodies of 6 MiB on a
    // mismatch.
    EXPECT_TRUE(responses[0].body == bigBody(QStringLiteral("a"), kBig));
    EXPECT_TRUE(responses[1].body == bigBody(QStringLiteral("b"), 1000));
    EXPECT_TRUE(responses[2].body == bigBody(QStringLiteral("c"), kBig));
}

TEST_F(HttpServerTest, ChunkedBodiesAreDecodedAndTheConnectionGoesOn)
{
    startServer();
    // The chunks of 5 and 6 bytes give the 11 of the expected answer. The extension after the size
    // must be skipped, and so must the trailer after the last chunk, or "Trailer: x" would be
    // taken for the start of the next request.
    const auto result = QCoro::waitFor(exchange(port,
        "POST /echo HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n"
        "5\r\nhello\r\n6;ext=1\r\n world\r\n0\r\nTrailer: x\r\n\r\n"
        "GET /next HTTP/1.1\r\nConnection: close\r\n\r\n"));
    const auto responses = parseResponses(result.received);
    ASSERT_EQ(responses.size(), 2);
    EXPECT_EQ(responses[0].body, "POST /echo q=- n=11 hello world");
    EXPECT_EQ(responses[1].body, "GET /next q=- n=0 ");
}

TEST_F(HttpServerTest, ABodyOverTheHandlersBoundIsRefusedWith413)
{
    startServer();
    const QByteArray big(2000, 'x');
    // 7d0 is 2000 in hexadecimal, so both requests carry the same body. One announces its length
    // in the head, while the other shows it only chunk by chunk, so the bound has to hold on both
    // paths.
    const QByteArray chunked = "POST /limit HTTP/1.1\r\nConnection: close\r\nTransfer-Encoding: chunked\r\n\r\n7d0\r\n" + big + "\r\n0\r\n\r\n";
    const QByteArray sized = "POST /limit HTTP/1.1\r\nConnection: close\r\nContent-Length: 2000\r\n\r\n" + big;
    for (const QByteArray &request : {sized, chunked}) {
        const auto responses = parseResponses(QCoro::waitFor(exchange(port, request)).received);
        ASSERT_EQ(responses.size(), 1) << request.left(40).constData();
        EXPECT_EQ(responses[0].status, 413);
    }
}

TEST_F(HttpServerTest, AnAnswerGivenBeforeTheBodyKeepsTheConnectionUsable)
{
    startServer();
    // The handler answers without touching the 100000 bytes. The server has to pass over them
    // before it looks for the next head, or it would try to parse a run of "b" as a request.
    const auto result = QCoro::waitFor(exchange(port,
        "POST /ignore-body HTTP/1.1\r\nContent-Length: 100000\r\n\r\n" + QByteArray(100000, 'b')
        + "GET /after HTTP/1.1\r\nConnection: close\r\n\r\n"));
    const auto responses = parseResponses(result.received);
    ASSERT_EQ(responses.size(), 2);
    EXPECT_EQ(responses[0].status, 200);
    EXPECT_EQ(responses[1].body, "GET /after q=- n=0 ");
}

TEST_F(HttpServerTest, MalformedRequestsGet400AndTheConnectionCloses)
{
    startServer();
    // Most of these fail in the head: two lengths that contradict each other, a control character
    // in the path, a header without a colon, a length too large for 64 bits. The chunked one has a
    // proper head, and its fault shows only when the body is read.
    const QByteArray cases[] = {
        "NOT HTTP AT ALL\r\n\r\n",
        "GET / HTTP/1.1\r\nContent-Length: abc\r\n\r\n",
        "GET / HTTP/1.1\r\nContent-Length: 1\r\nContent-Length: 2\r\n\r\nxx",
        "GET /\x01 HTTP/1.1\r\n\r\n",
        "GET / HTTP/1.1\r\nBad Header\r\n\r\n",
        "POST /echo HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\nhello\r\n",
        "CONNECT host:443 HTTP/1.1\r\n\r\n",
        "GET / HTTP/1.1\r\nContent-Length: 99999999999999999999999\r\n\r\n",
    };
    for (const QByteArray &request : cases) {
        // A well-formed request follows each bad one. After a parse error nobody can tell where
        // the next request starts, so it must stay unanswered.
        const auto result = QCoro::waitFor(exchange(port, request + "GET /never HTTP/1.1\r\n\r\n"));
        const auto responses = parseResponses(result.received);
        ASSERT_EQ(responses.size(), 1) << request.constData();
        EXPECT_EQ(responses[0].status, 400) << request.constData();
        EXPECT_TRUE(result.closed) << request.constData();
    }
}

TEST_F(HttpServerTest, AHeadOverSixteenKibibytesGets431WhileOneJustBelowIsServed)
{
    startServer();
    // Makes a head of exactly total bytes, blank line included. The text before the filling is 25
    // bytes and the end 4, so a total of 16383 takes 16354 times "a".
    const auto headOf = [](qsizetype total) {
        QByteArray head = "GET /h HTTP/1.1\r\nX-Fill: ";
        head += QByteArray(total - head.size() - 4, 'a');
        return head + "\r\n\r\n";
    };
    // The second request shows that the long head was consumed to its last byte and the connection
    // kept.
    const auto below = parseResponses(QCoro::waitFor(exchange(port, headOf(16 * 1024 - 1) + "GET /x HTTP/1.1\r\nConnection: close\r\n\r\n")).received);
    ASSERT_EQ(below.size(), 2);
    EXPECT_EQ(below[0].status, 200);

    const auto over = QCoro::waitFor(exchange(port, headOf(64 * 1024)));
    const auto responses = parseResponses(over.received);
    ASSERT_EQ(responses.size(), 1);
    EXPECT_EQ(responses[0].status, 431);
    EXPECT_TRUE(over.closed);
}

TEST_F(HttpServerTest, ConnectionsBeyondTheBoundAreClosedAtOnce)
{
    startServer();
    // The test relies on the default limit, so a change to that default is noticed here.
    ASSERT_EQ(limits.maxConnections, 64);
    std::vector<std::unique_ptr<QTcpSocket>> open;
    for (int i = 0; i < limits.maxConnections; ++i) {
        auto socket = std::make_unique<QTcpSocket>();
        ASSERT_TRUE(QCoro::waitFor(connectTo(*socket, port)));
        // A complete exchange on each connection makes sure that the server has accepted it and
        // counts it before the next is opened. Without "Connection: close" it then stays open and
        // keeps its slot.
        socket->write("GET /held HTTP/1.1\r\n\r\n");
        const auto responses = QCoro::waitFor(readResponses(*socket, 1));
        ASSERT_EQ(responses.size(), 1) << "connection " << i;
        open.push_back(std::move(socket));
    }
    EXPECT_EQ(server->connectionCount(), limits.maxConnections);

    const auto refused = QCoro::waitFor(exchange(port, "GET /one-too-many HTTP/1.1\r\n\r\n"));
    EXPECT_TRUE(refused.closed);
    // The connection beyond the limit is closed without any answer, not even an error status.
    EXPECT_TRUE(refused.received.isEmpty());

    // A freed slot serves again.
    open.front()->abort();
    open.erase(open.begin());
    bool served = false;
    // The server learns of the aborted connection only when its event loop gets to it, so early
    // attempts may still be refused.
    for (int attempt = 0; attempt < 100 && !served; ++attempt) {
        const auto again = QCoro::waitFor(exchange(port, "GET /again HTTP/1.1\r\nConnection: close\r\n\r\n"));
        served = parseResponses(again.received).size() == 1;
    }
    EXPECT_TRUE(served);
}

// One peer holding every slot gives one up to a newcomer; its own further connections are
// still refused.
TEST_F(HttpServerTest, APeerHoldingEverySlotGivesOneUpToAnotherPeer)
{
    // Eight slots are enough to show the rule.
    limits.maxConnections = 8;
    startServer();
    // Both addresses used here are loopback addresses, yet they look like two different peers to
    // the server. The blocking wait works although the server shares this thread, since the kernel
    // completes the connection while it is still queued for accepting.
    const auto connectFrom = [&](QTcpSocket &socket, const char *source) {
        socket.bind(QHostAddress(QString::fromLatin1(source)));
        socket.connectToHost(QHostAddress::LocalHost, port);
        return socket.waitForConnected(5000);
    };
    std::vector<std::unique_ptr<QTcpSocket>> hog;
    for (int i = 0; i < limits.maxConnections; ++i) {
        auto socket = std::make_unique<QTcpSocket>();
        ASSERT_TRUE(connectFrom(*socket, "127.0.0.1"));
        socket->write("GET /held HTTP/1.1\r\n\r\n");
        ASSERT_EQ(QCoro::waitFor(readResponses(*socket, 1)).size(), 1) << "connection " << i;
        hog.push_back(std::move(socket));
    }
    // Gives the status, or 0 when the connection was refused or closed without an answer.
    const auto askFrom = [&](const char *source) {
        QTcpSocket socket;
        if (!connectFrom(socket, source))
            return 0;
        socket.write("GET /other HTTP/1.1\r\nConnection: close\r\n\r\n");
        const auto responses = QCoro::waitFor(readResponses(socket, 1));
        return responses.isEmpty() ? 0 : responses[0].status;
    };
    // Asked first, while the first peer still holds all eight slots; after the newcomer has taken
    // one, the question would be a different one.
    EXPECT_EQ(askFrom("127.0.0.1"), 0);
    EXPECT_EQ(askFrom("127.0.0.2"), 200);
    // Exactly one of the first peer's connections was closed for the newcomer.
    const auto closedOfHog = [&] {
        return std::count_if(hog.begin(), hog.end(), [](const auto &socket) {
            return socket->state() != QAbstractSocket::ConnectedState;
        });
    };
    // The client sockets notice the close only while the loop runs, so this gives them up to about
    // 2 s.
    for (int i = 0; i < 200 && closedOfHog() == 0; ++i)
        QCoro::waitFor([]() -> QCoro::Task<> { co_await QCoro::sleepFor(10ms); }());
    // One and no more: the newcomer may cost the first peer a single connection.
    EXPECT_EQ(closedOfHog(), 1);
}

// A body that drips in is closed after a rate window; a slow but steady one is served.
TEST_F(HttpServerTest, ABodyBelowTheMinimumRateIsClosedWhileASteadyOneIsServed)
{
    limits.bodyRateWindow = 300ms;
    // A body must bring 1000 bytes in each window of 300 ms. At a piece every 50 ms a window holds
    // about six pieces: 6 bytes from the dripping client, far too few, and 3000 from the steady
    // one.
    limits.minBodyBytesPerWindow = 1000;
    startServer();
    // Announces the total and then sends the pieces 50 ms apart, stopping as soon as the server
    // has closed the connection.
    const auto sendPaced = [&](QTcpSocket &socket, qsizetype total, qsizetype piece, int pieces) {
        socket.write("POST /echo HTTP/1.1\r\nContent-Length: " + QByteArray::number(total) + "\r\n\r\n");
        for (int i = 0; i < pieces && socket.state() == QAbstractSocket::ConnectedState; ++i) {
            socket.write(QByteArray(piece, 'd'));
            QCoro::waitFor([&]() -> QCoro::Task<> { co_await QCoro::sleepFor(50ms); }());
        }
    };
    QTcpSocket drip;
    ASSERT_TRUE(QCoro::waitFor(connectTo(drip, port)));
    sendPaced(drip, 100000, 1, 60); // 20 bytes a second, for at most 3 s
    EXPECT_NE(drip.state(), QAbstractSocket::ConnectedState);
    // The handler waiting for the body sees the same error as when a client leaves, so it is
    // released and not left suspended.
    EXPECT_EQ(bodyErrors, QStringList{QStringLiteral("Connection closed")});

    QTcpSocket steady;
    ASSERT_TRUE(QCoro::waitFor(connectTo(steady, port)));
    // 40 pieces of 500 bytes make up exactly the announced 20000. The upload lasts several
    // windows, so its rate is judged more than once.
    sendPaced(steady, 40 * 500, 500, 40); // 10000 bytes a second for 2 s
    const auto responses = QCoro::waitFor(readResponses(steady, 1));
    ASSERT_EQ(responses.size(), 1);
    EXPECT_EQ(responses[0].status, 200);
    EXPECT_TRUE(responses[0].body.startsWith("POST /echo q=- n=20000 "));
}

TEST_F(HttpServerTest, AHeadSentOneByteAtATimeIsCutOff)
{
    // Sent at one byte every 50 ms, the 232 bytes of this head would take over 11 s. No single gap
    // comes near 500 ms, so the limit must count from the start of the head and not begin again
    // with each byte.
    limits.headTimeout = 500ms;
    startServer();
    QTcpSocket socket;
    ASSERT_TRUE(QCoro::waitFor(connectTo(socket, port)));
    const QByteArray head = "GET /slow HTTP/1.1\r\nX-Slow: " + QByteArray(200, 'a') + "\r\n\r\n";
    qsizetype sent = 0;
    QByteArray received;
    while (sent < head.size() && socket.state() == QAbstractSocket::ConnectedState) {
        socket.write(head.mid(sent, 1));
        ++sent;
        QCoro::waitFor([&]() -> QCoro::Task<> { co_await QCoro::sleepFor(50ms); }());
        received += socket.readAll();
    }
    // Picks up what arrived between the last read in the loop and the close.
    received += socket.readAll();
    // The connection ended before the head was complete, so the 408 cannot be an answer to the
    // whole request.
    EXPECT_LT(sent, head.size());
    const auto responses = parseResponses(received);
    ASSERT_EQ(responses.size(), 1);
    EXPECT_EQ(responses[0].status, 408);
}

TEST_F(HttpServerTest, AnIdleKeptAliveConnectionIsClosed)
{
    // The request does not ask for a close, so the one seen below comes from the server after its
    // idle time.
    limits.idleTimeout = 300ms;
    startServer();
    const auto result = QCoro::waitFor(exchange(port, "GET /once HTTP/1.1\r\n\r\n"));
    EXPECT_EQ(parseResponses(result.received).size(), 1);
    EXPECT_TRUE(result.closed);
}

TEST_F(HttpServerTest, AClientThatLeavesMidBodyFailsOnlyItsOwnRequest)
{
    startServer();
    {
        QTcpSocket socket;
        ASSERT_TRUE(QCoro::waitFor(connectTo(socket, port)));
        socket.write("POST /echo HTTP/1.1\r\nContent-Length: 100000\r\n\r\npartial");
        // Makes sure the start of the request has left this socket, since abort() throws away what
        // is still buffered.
        QCoro::waitFor(qCoro(socket).waitForBytesWritten(5000));
        // Gives the server time to parse the head and start the handler; a connection cut earlier
        // would never reach the body read under test.
        QCoro::waitFor([&]() -> QCoro::Task<> { co_await QCoro::sleepFor(100ms); }());
        socket.abort();
    }
    // The handler fails some turns after the abort, so its error is awaited for up to about 2 s.
    for (int i = 0; i < 200 && bodyErrors.isEmpty(); ++i)
        QCoro::waitFor([&]() -> QCoro::Task<> { co_await QCoro::sleepFor(10ms); }());
    ASSERT_EQ(bodyErrors.size(), 1);
    EXPECT_EQ(bodyErrors[0], QStringLiteral("Connection closed"));
    const auto after = parseResponses(QCoro::waitFor(exchange(port, "GET /ok HTTP/1.1\r\nConnection: close\r\n\r\n")).received);
    ASSERT_EQ(after.size(), 1);
    EXPECT_EQ(after[0].status, 200);
}

TEST_F(HttpServerTest, RandomBytesNeverBringTheServerDown)
{
    // Random bytes often leave a head or body unfinished, and the server then waits for more.
    // Short limits keep the 60 rounds from each taking the full default time.
    limits.headTimeout = 200ms;
    limits.idleTimeout = 200ms;
    startServer();
    // The fixed seed sends the same bytes in each run, so a failure can be repeated.
    QRandomGenerator random(4711);
    const QByteArray prefixes[] = {"", "GET / HTTP/1.1\r\n", "POST /echo HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n",
                                   "POST /echo HTTP/1.1\r\nContent-Length: 10\r\n\r\n"};
    // Each of the four beginnings comes up 15 times, so the noise meets the parser at the start of
    // a request, among the headers, in a chunked body and in a body of known length.
    for (int i = 0; i < 60; ++i) {
        QByteArray bytes = prefixes[i % 4];
        const int length = static_cast<int>(random.bounded(2000));
        for (int j = 0; j < length; ++j)
            bytes.append(static_cast<char>(random.bounded(256)));
        // What comes back does not matter here; the request after the loop shows whether the
        // server still works.
        QCoro::waitFor(exchange(port, bytes));
    }
    const auto after = parseResponses(QCoro::waitFor(exchange(port, "GET /alive HTTP/1.1\r\nConnection: close\r\n\r\n")).received);
    ASSERT_EQ(after.size(), 1);
    EXPECT_EQ(after[0].status, 200);
}

TEST_F(HttpServerTest, CloseDropsOpenConnectionsAndFailsTheirBodyReads)
{
    startServer();
    QTcpSocket socket;
    ASSERT_TRUE(QCoro::waitFor(connectTo(socket, port)));
    socket.write("POST /echo HTTP/1.1\r\nContent-Length: 1000\r\n\r\nabc");
    QCoro::waitFor(qCoro(socket).waitForBytesWritten(5000));
    // Waits in three steps: until the server has taken the connection, until close() has dropped
    // it, and until the suspended body read has reported its error. After the close the count is
    // 0, which keeps this condition true, so the loop ends through the break below.
    while (server->connectionCount() == 0 || bodyErrors.isEmpty()) {
        QCoro::waitFor([&]() -> QCoro::Task<> { co_await QCoro::sleepFor(20ms); }());
        if (server->connectionCount() == 1)
            server->close();
        if (server->connectionCount() == 0 && !bodyErrors.isEmpty())
            break;
    }
    EXPECT_EQ(server->connectionCount(), 0);
    // The one open read failed exactly once, so closing neither left it suspended nor reported it
    // twice.
    EXPECT_EQ(bodyErrors.size(), 1);
}

} // namespace
