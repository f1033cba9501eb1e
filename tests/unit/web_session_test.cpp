// The browser session's routes over real HTTP on loopback: the token, the consent of each
// browser, uploads that resume and land under the receiver's naming rules, downloads with
// Range, and the end of a session.
#include "http_test_client.h"
#include "services/history/received_history_service.h"
#include "services/transfer/http_transfer_service.h"
#include "services/web/web_session.h"
#include "support/json.h"
#include "test_support.h"

#include <QCoroTimer>
#include <QDir>
#include <QFile>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace ferlox;
using namespace ferlox::test;

namespace {

constexpr auto kIphone = "Mozilla/5.0 (iPhone; CPU iPhone OS 17_0 like Mac OS X) AppleWebKit/605.1.15 Mobile/15E148";
constexpr auto kAndroid = "Mozilla/5.0 (Linux; Android 14; Pixel 8) AppleWebKit/537.36 Chrome/120 Mobile Safari/537.36";

// status stays 0 when no HTTP answer came at all, because the missing attribute converts to 0. A
// connection failure therefore shows up as a wrong status in the comparing test.
struct WebReply {
    int status = 0;
    QByteArray body;
    QHash<QByteArray, QByteArray> headers; // lower-case names
};

// The arguments other than the manager are taken by value because this is a coroutine: the copies
// live in its frame across the co_await, whereas a reference to a caller's temporary could dangle.
// The manager must outlive the task.
QCoro::Task<WebReply> sendWeb(QNetworkAccessManager &manager, QByteArray method, QUrl url, QByteArray body,
                              QList<QPair<QByteArray, QByteArray>> headers)
{
    QNetworkRequest request(url);
    // A server that stops answering makes the request fail after 20 seconds without traffic,
    // instead of hanging the test run.
    request.setTransferTimeout(20000);
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    for (const auto &[name, value] : headers)
        request.setRawHeader(name, value);
    QNetworkReply *reply = manager.sendCustomRequest(request, method, body);
    co_await qCoro(reply).waitForFinished();
    WebReply result;
    result.status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    result.body = reply->readAll();
    // Names are lower-cased on the way in, so the lookups must use lower case and do not depend on
    // how the server capitalises them.
    for (const auto &[name, value] : reply->rawHeaderPairs())
        result.headers.insert(name.toLower(), value);
    reply->deleteLater();
    co_return result;
}

// The step of 31 is odd, so the bytes run through all 256 values before they repeat, and the seed
// shifts where the run starts. With seed 1 the bytes begin 7, 38, 69; with seed 0 they begin 0,
// 31, 62.
QByteArray pattern(qsizetype length, int seed)
{
    QByteArray bytes(length, Qt::Uninitialized);
    for (qsizetype i = 0; i < length; ++i)
        bytes[i] = static_cast<char>((i * 31 + seed * 7) & 0xff);
    return bytes;
}

// A file that cannot be opened gives a marker instead of an empty array, so a missing file and an
// empty one look different in a failed comparison.
QByteArray readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

// The questions a session asked, in order.
struct Questions {
    // Construct it before the first request, or the question that request raises is missed. The
    // lambda holds this object's address, so the object must not be moved or copied and has to
    // live as long as the session can still ask.
    explicit Questions(WebSession &session)
    {
        QObject::connect(&session, &WebSession::consentRequested, &session,
                         [this](const QString &id, const QString &address, const QString &label) {
                             asked.append({id, address, label});
                         });
    }
    QList<QStringList> asked; // client id, address, label
};

// SetUp starts a receiver, but each test calls open() itself because the session options differ.
// QCoro::waitFor runs an event loop until its task is done, so the tests read as a plain sequence
// while sockets, timers and signals go on working.
class WebSessionTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The receive folder is only named here, not created. Tests that check that nothing was
        // written must accept that it may not exist.
        folder = home.path() + QStringLiteral("/received");
        HttpTransferService::Options options;
        // Port 0 lets the system choose a free port, so parallel runs do not collide. The real
        // number comes from receiver->port(), which is why url() is usable only after the start.
        options.port = 0;
        options.listenIpv6 = false;
        options.receiveDirectory = [this] { return folder; };
        receiver = std::make_unique<HttpTransferService>(history, options);
        QCoro::waitFor(receiver->start());
    }
    void TearDown() override
    {
        // The session was built on a reference to the receiver, so it goes first, while the
        // receiver still exists and runs.
        session.reset();
        QCoro::waitFor(receiver->stop());
    }

    void open(WebSession::Options options = {})
    {
        // The new session is constructed before the assignment destroys the old one, so for a
        // moment both exist on the same receiver. Tests that open twice rely on the newer
        // session's route surviving the older one's destruction.
        session = std::make_unique<WebSession>(*receiver, options);
    }

    // Builds /w/<token>/<rest>?<query> for the running receiver. An empty token means the current
    // session's own, so a URL with no token has to be written by hand, and a default call needs a
    // live session.
    QUrl url(const QString &rest, const QList<QPair<QString, QString>> &query = {}, QString token = {}) const
    {
        if (token.isEmpty())
            token = session->token();
        QByteArray text = "http://127.0.0.1:" + QByteArray::number(receiver->port()) + "/w/" + token.toUtf8() + "/"
                          + rest.toUtf8();
        // Keys and values are both percent-encoded, so a name such as "../a&b" travels as
        // "..%2Fa%26b" and cannot split the query. The rest argument goes in as it is, so a caller
        // that puts special characters in the path encodes them first.
        for (qsizetype i = 0; i < query.size(); ++i)
            text += (i == 0 ? "?" : "&") + QUrl::toPercentEncoding(query[i].first) + "="
                    + QUrl::toPercentEncoding(query[i].second);
        return QUrl::fromEncoded(text, QUrl::StrictMode);
    }

    // The agent is set last, after the caller's headers, so it wins over a User-Agent passed in
    // that list.
    WebReply get(const QUrl &target, const char *agent = kIphone, QList<QPair<QByteArray, QByteArray>> headers = {})
    {
        headers.append(QPair<QByteArray, QByteArray>("User-Agent", agent));
        return QCoro::waitFor(sendWeb(manager, "GET", target, {}, headers));
    }
    WebReply post(const QUrl &target, const QByteArray &body, const char *agent = kIphone)
    {
        return QCoro::waitFor(sendWeb(manager, "POST", target, body,
                                      {{"User-Agent", agent}, {"Content-Type", "application/octet-stream"}}));
    }
    // Sends one piece of a file: size is the length of the whole file, offset the place of this
    // piece in it, and the body only the piece. The id ties the pieces together, so calls that
    // continue a file must repeat it.
    WebReply upload(const QString &id, const QString &name, qint64 size, qint64 offset, const QByteArray &body)
    {
        return post(url(QStringLiteral("upload"), {{"id", id}, {"name", name}, {"size", QString::number(size)},
                                                   {"offset", QString::number(offset)}}),
                    body);
    }

    // The values are compared whole, so a missing header, which reads as empty, fails just as a
    // changed one does. The what text names the case in the failure message.
    static void expectSafetyHeaders(const WebReply &reply, const char *what)
    {
        EXPECT_EQ(reply.headers.value("content-security-policy"), "default-src 'self'") << what;
        EXPECT_EQ(reply.headers.value("x-content-type-options"), "nosniff") << what;
        EXPECT_EQ(reply.headers.value("referrer-policy"), "no-referrer") << what;
    }

    // Members are destroyed in reverse order, so the session goes before the receiver, the
    // receiver before the history it was given, and the temporary directory last. Keep this order
    // when adding members.
    QTemporaryDir home;
    QString folder;
    ReceivedHistoryService history;
    std::unique_ptr<HttpTransferService> receiver;
    std::unique_ptr<WebSession> session;
    QNetworkAccessManager manager;
};

TEST_F(WebSessionTest, OnlyTheSessionsTokenOpensThePageAndAnEndedSessionIsInvalid)
{
    open();
    // The token must decode from URL-safe base64 to at least 16 bytes, which is 128 bits and too
    // many to find by trying.
    EXPECT_GE(QByteArray::fromBase64(session->token().toLatin1(), QByteArray::Base64UrlEncoding).size(), 16);
    EXPECT_NE(WebSession(*receiver).token(), session->token()); // (that one replaced the route; reopen below)
    open();

    const WebReply page = get(url(QString()));
    EXPECT_EQ(page.status, 200);
    EXPECT_TRUE(page.body.contains("app.js"));
    expectSafetyHeaders(page, "page");
    EXPECT_EQ(get(url(QStringLiteral("app.js"))).status, 200);

    QString wrong = session->token();
    // Swaps the first character for one that surely differs: A becomes B and anything else becomes
    // A. The length stays right, so only the content of the token is wrong.
    wrong[0] = wrong[0] == QLatin1Char('A') ? QLatin1Char('B') : QLatin1Char('A');
    struct Case {
        const char *what;
        QUrl target;
    };
    const Case cases[] = {
        {"one character off", url(QString(), {}, wrong)},
        {"a prefix of the token", url(QString(), {}, session->token().left(10))},
        {"no token", QUrl(QStringLiteral("http://127.0.0.1:%1/w/").arg(receiver->port()))},
        {"a route under a wrong token", url(QStringLiteral("state"), {}, wrong)},
    };
    // Each wrong address gets the same status and the same text, and the reply must not give away
    // the token that would have worked.
    for (const Case &c : cases) {
        const WebReply reply = get(c.target);
        EXPECT_EQ(reply.status, 404) << c.what;
        EXPECT_TRUE(QString::fromUtf8(reply.body).contains(QStringLiteral("此链接已失效"))) << c.what;
        EXPECT_FALSE(reply.body.contains(session->token().toLatin1())) << c.what;
        expectSafetyHeaders(reply, c.what);
    }

    // The protocol routes are untouched.
    EXPECT_EQ(get(QUrl(QStringLiteral("http://127.0.0.1:%1/health").arg(receiver->port()))).status, 200);

    int ended = 0;
    // Closing twice must report the end once. The lambda refers to a local counter and the
    // connection has no context object, so the session has to be gone before the counter is; the
    // reset below sees to that.
    QObject::connect(session.get(), &WebSession::ended, [&ended] { ++ended; });
    session->close();
    session->close();
    EXPECT_EQ(ended, 1);
    const WebReply after = get(url(QString()));
    EXPECT_EQ(after.status, 404);
    EXPECT_TRUE(QString::fromUtf8(after.body).contains(QStringLiteral("此链接已失效")));
    // The address is built while the session still exists, because url() reads the token from it.
    const QUrl stale = url(QString());
    session.reset();
    EXPECT_EQ(get(stale).status, 404); // the session object is gone too
}

TEST_F(WebSessionTest, ABrowserWaitsUntilTheUserAnswersAndEachBrowserIsAskedOnce)
{
    open();
    Questions questions(*session);
    const QList<QStringList> &asked = questions.asked;
    const QString id = QStringLiteral("f1");
    // Asks for the state as a page would. The first such request from an unknown browser also
    // raises the consent question, and later ones must only report where it stands.
    const auto access = [&](const char *agent) {
        return QString::fromUtf8(get(url(QStringLiteral("state")), agent).body);
    };

    EXPECT_TRUE(access(kIphone).contains(QStringLiteral("\"access\":\"waiting\"")));
    EXPECT_TRUE(access(kIphone).contains(QStringLiteral("waiting")));
    ASSERT_EQ(asked.size(), 1);
    EXPECT_EQ(asked[0][2], QStringLiteral("浏览器 · iPhone"));
    EXPECT_EQ(asked[0][1], QStringLiteral("127.0.0.1"));
    // Until allowed, no route but the page and its state answers.
    EXPECT_EQ(upload(id, "a.txt", 3, 0, "abc").status, 403);
    EXPECT_EQ(get(url(QStringLiteral("upload-status"), {{"id", id}})).status, 403);
    // Neither refused request may leave a trace. A folder that was never created and one that is
    // empty both count as clean.
    EXPECT_FALSE(QDir(folder).exists() && !QDir(folder).isEmpty());

    // Answers go by the client id the question carried, not by address, because both browsers of
    // this test share 127.0.0.1.
    session->answer(asked[0][0], true);
    EXPECT_TRUE(access(kIphone).contains(QStringLiteral("\"access\":\"allowed\"")));
    EXPECT_EQ(upload(id, "a.txt", 3, 0, "abc").status, 200);

    // Another browser on the same address is another client, asked for separately.
    EXPECT_TRUE(access(kAndroid).contains(QStringLiteral("waiting")));
    ASSERT_EQ(asked.size(), 2);
    session->answer(asked[1][0], false);
    EXPECT_TRUE(access(kAndroid).contains(QStringLiteral("\"access\":\"refused\"")));
    // The file id belongs to an upload that the allowed browser finished, yet knowing it does not
    // help a refused browser: consent is checked for each client.
    EXPECT_EQ(get(url(QStringLiteral("upload-status"), {{"id", id}}), kAndroid).status, 403);
    // A refusal is final for that browser; an answer cannot be changed from outside.
    session->answer(asked[1][0], true);
    EXPECT_TRUE(access(kAndroid).contains(QStringLiteral("refused")));
    EXPECT_EQ(session->clients().size(), 2);

    // --yes: every browser is in at once and nobody is asked.
    open({.allowAll = true});
    // The first listener was connected to the session that open() has just replaced, so the new
    // session needs its own.
    Questions again(*session);
    EXPECT_TRUE(access(kAndroid).contains(QStringLiteral("allowed")));
    EXPECT_EQ(again.asked.size(), 0);
}

TEST_F(WebSessionTest, AnUploadResumesAfterADropAndLandsUnderTheReceiversNames)
{
    open({.allowAll = true});
    const QByteArray file = pattern(10000, 1);
    const QString id = QStringLiteral("9b1c0f5e");
    // Holds a parent path, separators, a colon and markup. On disk each slash, colon and angle
    // bracket becomes an underscore while dots, spaces and the equals sign stay, which gives
    // ".._a_b__img src=x_.txt" directly inside the receive folder.
    const QString hostile = QStringLiteral("../a/b:<img src=x>.txt");

    // An id the receiver has not seen yet holds nothing, so the page is told to start at 0.
    EXPECT_EQ(get(url(QStringLiteral("upload-status"), {{"id", id}, {"name", hostile}, {"size", "10000"}})).body, "0");
    EXPECT_EQ(upload(id, hostile, 10000, 0, file.left(4000)).body, "4000");
    // The connection dropped while a piece was under way: the page asks how much arrived,
    // and a piece at a stale offset is told where to go on.
    const WebReply stale = upload(id, hostile, 10000, 2000, file.mid(2000, 4000));
    EXPECT_EQ(stale.status, 409);
    EXPECT_EQ(stale.body, "4000");
    EXPECT_EQ(get(url(QStringLiteral("upload-status"), {{"id", id}, {"name", hostile}})).body, "4000");
    // The last piece is answered with "ok" instead of a length, which is how the page learns that
    // the file is complete.
    EXPECT_EQ(upload(id, hostile, 10000, 4000, file.mid(4000)).body, "ok");

    const QString finalPath = folder + QStringLiteral("/.._a_b__img src=x_.txt");
    EXPECT_EQ(readFile(finalPath), file);
    // Several requests, one of them refused, still make one transfer task, one history entry and
    // one received item, all under the browser's label where a peer name is shown.
    const QList<TransferTask> tasks = receiver->taskSnapshot();
    ASSERT_EQ(tasks.size(), 1);
    EXPECT_EQ(tasks[0].status, TransferStatus::completed);
    EXPECT_EQ(tasks[0].peerName, QStringLiteral("浏览器 · iPhone"));
    ASSERT_EQ(history.files().size(), 1);
    EXPECT_EQ(history.files()[0].path, finalPath);
    EXPECT_EQ(history.files()[0].peerName, QStringLiteral("浏览器 · iPhone"));
    ASSERT_EQ(session->receivedItems().size(), 1);
    EXPECT_EQ(session->receivedItems()[0].bytes, 10000);

    // A second file of the same name gets the receiver's next free name.
    EXPECT_EQ(upload(QStringLiteral("second"), hostile, 3, 0, "xyz").body, "ok");
    EXPECT_EQ(readFile(folder + QStringLiteral("/.._a_b__img src=x_-1.txt")), "xyz");

    // What the bounds refuse, before anything is written.
    struct Case {
        const char *what;
        QString id;
        qint64 size;
        QByteArray body;
        int status;
    };
    // Each case breaks one rule only. The oversized piece declares a file size equal to its own
    // length, so nothing but the bound on a piece can refuse it. All share the name c.bin, so one
    // check afterwards covers them.
    const Case cases[] = {
        {"an id with a path in it", QStringLiteral("../x"), 3, "abc", 400},
        {"an id over the length bound", QString(WebSession::kMaxFileIdLength + 1, QLatin1Char('a')), 3, "abc", 400},
        {"a piece over 4 MiB", QStringLiteral("big"), WebSession::kMaxUploadPiece + 1,
         QByteArray(WebSession::kMaxUploadPiece + 1, 'x'), 413},
    };
    for (const Case &c : cases)
        EXPECT_EQ(upload(c.id, QStringLiteral("c.bin"), c.size, 0, c.body).status, c.status) << c.what;
    EXPECT_FALSE(QFile::exists(folder + QStringLiteral("/c.bin")));
    // A file larger than the free space is refused when the page first asks about it.
    const WebReply tooLarge = get(url(QStringLiteral("upload-status"),
                                      {{"id", "huge"}, {"name", "huge.iso"}, {"size", QString::number(1LL << 60)}}));
    EXPECT_EQ(tooLarge.status, 507);
    EXPECT_TRUE(QString::fromUtf8(tooLarge.body).contains(QStringLiteral("空间不足")));
}

TEST_F(WebSessionTest, APieceThatFollowsOneStillArrivingWaitsForItInsteadOfBeingRefused)
{
    // The page keeps two pieces of a file on their way, each on a connection of its own.
    open({.allowAll = true});
    // The file is two pieces and 5 bytes long. The second request takes all that follows the first
    // piece, 1048581 bytes, so it also completes the file.
    const qint64 piece = 1024 * 1024;
    const QByteArray file = pattern(2 * piece + 5, 3);
    const auto pieceUrl = [&](qint64 offset) {
        return url(QStringLiteral("upload"), {{"id", "pair"}, {"name", "pair.bin"}, {"size", QString::number(file.size())},
                                              {"offset", QString::number(offset)}});
    };
    // The first piece's head and half its body arrive, then nothing for a while.
    QTcpSocket first;
    first.connectToHost(QHostAddress::LocalHost, receiver->port());
    ASSERT_TRUE(first.waitForConnected(5000));
    // Dropping scheme and authority leaves the path and query, the form a request line takes.
    // Content-Length announces the whole piece although only half of it follows, so the server
    // must go on waiting.
    first.write("POST " + pieceUrl(0).toEncoded(QUrl::RemoveScheme | QUrl::RemoveAuthority)
                + " HTTP/1.1\r\nHost: 127.0.0.1\r\nUser-Agent: " + kIphone
                + "\r\nContent-Length: " + QByteArray::number(piece) + "\r\n\r\n" + file.left(piece / 2));
    QNetworkRequest request(pieceUrl(piece));
    request.setRawHeader("User-Agent", kIphone);
    request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/octet-stream"));
    // The reply is kept and not awaited here, because the test has to look at it while it is still
    // unanswered. The sleep below runs the event loop, which is what sends the request.
    QNetworkReply *second = manager.post(request, file.mid(piece));
    QCoro::waitFor(QCoro::sleepFor(std::chrono::milliseconds(500)));
    EXPECT_FALSE(second->isFinished()) << "answered before the piece before it: " << second->readAll().toStdString();

    // The missing half completes the first piece, which in turn makes the second piece next in
    // line, so this one write releases both answers.
    first.write(file.mid(piece / 2, piece / 2));
    QByteArray answer;
    // Polls for up to 200 times 50 ms, ten seconds. The first piece is answered with the length
    // now held, 1048576, so the answer is complete once it ends with that number.
    for (int i = 0; i < 200 && !answer.endsWith(QByteArray::number(piece)); ++i) {
        QCoro::waitFor(QCoro::sleepFor(std::chrono::milliseconds(50)));
        answer += first.readAll();
    }
    EXPECT_TRUE(answer.startsWith("HTTP/1.1 200")) << answer.toStdString();
    EXPECT_TRUE(answer.endsWith(QByteArray::number(piece))) << answer.toStdString();
    QCoro::waitFor(qCoro(second).waitForFinished());
    EXPECT_EQ(second->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), 200);
    EXPECT_EQ(second->readAll(), "ok");
    second->deleteLater();
    EXPECT_EQ(readFile(folder + QStringLiteral("/pair.bin")), file);
}

// Pieces of one file, each on a connection of its own, arriving in any order: a piece past
// what the receiver holds waits for its turn, the status tells the prefix held from the
// start, and the file lands whole only once every byte is in.
TEST_F(WebSessionTest, PiecesTakeTheirTurnWhateverOrderTheyArriveIn)
{
    constexpr qint64 piece = 64 * 1024;
    enum class Op {
        Send,        // the piece goes out on a connection of its own, body and all
        Answered,    // its connection got this answer (status, and the held length for 200/409)
        Waits,       // its connection has no answer yet
        Held,        // upload-status tells this prefix
    };
    // For the other operations piece is an index from 0, and its offset is the index times the
    // piece length. A held of -1 stands for the answer "ok", given when the piece completes the
    // file.
    struct Step {
        Op op;
        int piece = 0; // for Held: the prefix in pieces
        int status = 0;
        int held = 0;  // in pieces
    };
    struct Case {
        const char *what;
        QList<Step> steps;
        bool whole;     // the file stands under its name at the end
        int pieces = 3; // in the file, the last one shorter
    };
    // With N for the bound, pieces 2 to N+1 fill the queue because 0 and 1 are absent. Piece N+2
    // is one too many and gets 503. Once 0 and 1 arrive, the queue drains in turn and N+2 pieces
    // are held.
    QList<Step> manyWaiting; // as many pieces as may wait behind a gap, and one more
    for (int k = 2; k < 2 + WebSession::kMaxWaitingPieces; ++k)
        manyWaiting.append({Op::Send, k});
    // Checking the last allowed piece first also gives the event loop time to deliver those before
    // it, so the queue is full when the extra piece is sent and that piece is the one turned away.
    manyWaiting.append({{Op::Waits, 2 + WebSession::kMaxWaitingPieces - 1},
                        {Op::Send, 2 + WebSession::kMaxWaitingPieces},
                        {Op::Answered, 2 + WebSession::kMaxWaitingPieces, 503},
                        {Op::Send, 0},
                        {Op::Send, 1},
                        {Op::Answered, 2 + WebSession::kMaxWaitingPieces - 1, 200, 2 + WebSession::kMaxWaitingPieces},
                        {Op::Held, 2 + WebSession::kMaxWaitingPieces}});
    // A waiting piece is left alone until its gap closes, but one that can never fit is refused at
    // once: in a file of 3 pieces, 196601 bytes, piece 4 would start at 262144. Cases marked false
    // stop before the last byte and check that no partial file stands under the final name.
    const QList<Case> cases = {
        {"in order",
         {{Op::Send, 0}, {Op::Answered, 0, 200, 1}, {Op::Held, 1}, {Op::Send, 1}, {Op::Answered, 1, 200, 2},
          {Op::Send, 2}, {Op::Answered, 2, 200, -1}},
         true},
        {"last first, then the middle, then the first",
         {{Op::Send, 2}, {Op::Send, 1}, {Op::Waits, 2}, {Op::Waits, 1}, {Op::Held, 0}, {Op::Send, 0},
          {Op::Answered, 0, 200, 1}, {Op::Answered, 1, 200, 2}, {Op::Answered, 2, 200, -1}},
         true},
        {"a gap: the piece after it waits, the status tells the prefix, the gap is sent again",
         {{Op::Send, 0}, {Op::Answered, 0, 200, 1}, {Op::Send, 2}, {Op::Waits, 2}, {Op::Held, 1}, {Op::Send, 1},
          {Op::Answered, 1, 200, 2}, {Op::Answered, 2, 200, -1}},
         true},
        {"a piece sent twice is told where the file stands and changes nothing",
         {{Op::Send, 0}, {Op::Answered, 0, 200, 1}, {Op::Send, 1}, {Op::Answered, 1, 200, 2}, {Op::Send, 0},
          {Op::Answered, 0, 409, 2}, {Op::Held, 2}},
         false},
        {"a piece past the file's size is refused at once",
         {{Op::Send, 0}, {Op::Answered, 0, 200, 1}, {Op::Send, 4}, {Op::Answered, 4, 400, 0}, {Op::Held, 1}},
         false},
        {"past the bound of waiting pieces one is turned away, the others go on in turn", manyWaiting, false,
         WebSession::kMaxWaitingPieces + 4},
    };

    open({.allowAll = true});
    for (int n = 0; n < cases.size(); ++n) {
        const Case &c = cases[n];
        // All cases run in one session, so each needs its own id and name, or it would resume the
        // upload of the case before it.
        const QString id = QStringLiteral("turn%1").arg(n);
        const QString name = QStringLiteral("turn%1.bin").arg(n);
        // Seven bytes short of full pieces, so the last piece has its own length: 65529 bytes when
        // there are three.
        const QByteArray file = pattern(c.pieces * piece - 7, n);
        // An index past the end of the file has no bytes of its own, so filler is sent to have a
        // full body at an offset the file does not reach.
        const auto pieceBody = [&](int k) { return k < c.pieces ? file.mid(k * piece, piece) : QByteArray(piece, 'x'); };
        const auto query = [&](QList<QPair<QString, QString>> more) {
            return QList<QPair<QString, QString>>{{"id", id}, {"name", name}, {"size", QString::number(file.size())}}
                   + more;
        };
        const auto heldText = [&](int k) { return k < 0 ? QByteArray("ok") : QByteArray::number(std::min<qint64>(k * piece, file.size())); };
        // The page asks first, as it does before every file.
        EXPECT_EQ(get(url(QStringLiteral("upload-status"), query({}))).body, "0") << c.what;

        // Sockets are kept by piece number so that their connections stay open while they wait;
        // dropping one would close it. They are held by shared_ptr because a QTcpSocket cannot be
        // copied into the hash.
        QHash<int, std::shared_ptr<QTcpSocket>> sockets;
        QHash<int, QByteArray> received;
        // Reads every 20 ms until a full response is there or waitMs has passed. Bytes are
        // gathered in received, since readAll empties the socket and a response may come in parts.
        // A piece must have been sent first, because the lookup of an unknown one yields a null
        // socket.
        const auto answerOf = [&](int k, int waitMs) -> std::optional<RawResponse> {
            for (int waited = 0;; waited += 20) {
                received[k] += sockets[k]->readAll();
                const QList<RawResponse> answers = parseResponses(received[k]);
                if (!answers.isEmpty())
                    return answers.first();
                if (waited >= waitMs)
                    return std::nullopt;
                QCoro::waitFor(QCoro::sleepFor(std::chrono::milliseconds(20)));
            }
        };
        for (const Step &step : c.steps) {
            const std::string where = std::string(c.what) + ", piece " + std::to_string(step.piece);
            switch (step.op) {
            case Op::Send: {
                auto socket = std::make_shared<QTcpSocket>();
                socket->connectToHost(QHostAddress::LocalHost, receiver->port());
                ASSERT_TRUE(socket->waitForConnected(5000)) << where;
                const QByteArray body = pieceBody(step.piece);
                const QUrl target = url(QStringLiteral("upload"),
                                        query({{"offset", QString::number(step.piece * piece)}}));
                socket->write("POST " + target.toEncoded(QUrl::RemoveScheme | QUrl::RemoveAuthority)
                              + " HTTP/1.1\r\nHost: 127.0.0.1\r\nUser-Agent: " + kIphone
                              + "\r\nContent-Length: " + QByteArray::number(body.size()) + "\r\n\r\n" + body);
                sockets.insert(step.piece, socket);
                // When a piece is sent a second time, the answer to the first attempt must be
                // forgotten, or the old 200 would be read in place of the new 409.
                received.remove(step.piece);
                break;
            }
            case Op::Answered: {
                const std::optional<RawResponse> answer = answerOf(step.piece, 10000);
                ASSERT_TRUE(answer) << where << ": no answer";
                EXPECT_EQ(answer->status, step.status) << where << ": " << answer->body.toStdString();
                // Only these two statuses carry a held length in the body, so the held value of a
                // step that expects 400 or 503 is not looked at.
                if (step.status == 200 || step.status == 409)
                    EXPECT_EQ(answer->body, heldText(step.held)) << where;
                break;
            }
            case Op::Waits:
                // Waiting can only be shown by silence: no full response within 300 ms. Each such
                // step costs that time.
                EXPECT_FALSE(answerOf(step.piece, 300)) << where << ": answered before its turn";
                break;
            case Op::Held:
                EXPECT_EQ(get(url(QStringLiteral("upload-status"), query({}))).body, heldText(step.piece)) << where;
                break;
            }
        }
        EXPECT_EQ(QFile::exists(folder + QLatin1Char('/') + name), c.whole) << c.what;
        if (c.whole)
            EXPECT_EQ(readFile(folder + QLatin1Char('/') + name), file) << c.what;
    }
}

TEST_F(WebSessionTest, APieceWaitingForItsTurnIsTurnedAwayWhenTheSessionCloses)
{
    open({.allowAll = true});
    const QByteArray body = pattern(1000, 5);
    // Of 2000 bytes only the second half is sent, at offset 1000, so the request has to wait for a
    // first half that will not arrive.
    const QList<QPair<QString, QString>> file{{"id", "late"}, {"name", "late.bin"}, {"size", "2000"}};
    EXPECT_EQ(get(url(QStringLiteral("upload-status"), file)).body, "0");
    QTcpSocket second; // the file's second piece, whose first never comes
    second.connectToHost(QHostAddress::LocalHost, receiver->port());
    ASSERT_TRUE(second.waitForConnected(5000));
    second.write("POST " + url(QStringLiteral("upload"), file + QList<QPair<QString, QString>>{{"offset", "1000"}})
                               .toEncoded(QUrl::RemoveScheme | QUrl::RemoveAuthority)
                 + " HTTP/1.1\r\nHost: 127.0.0.1\r\nUser-Agent: " + kIphone + "\r\nContent-Length: 1000\r\n\r\n" + body);
    // The request must be waiting in the server before the close. Without this pause it might
    // arrive only afterwards and get its 404 as an ordinary request to an ended session, which
    // would not test the waiting one.
    QCoro::waitFor(QCoro::sleepFor(std::chrono::milliseconds(300)));
    EXPECT_TRUE(second.readAll().isEmpty()) << "answered before its turn";

    session->close();
    QByteArray answer;
    // The held request must be answered by the close itself, within about two seconds, and with
    // the 404 that an ended link gives, so the browser is not left hanging.
    for (int i = 0; i < 100 && parseResponses(answer).isEmpty(); ++i) {
        QCoro::waitFor(QCoro::sleepFor(std::chrono::milliseconds(20)));
        answer += second.readAll();
    }
    const QList<RawResponse> answers = parseResponses(answer);
    ASSERT_FALSE(answers.isEmpty()) << "still waiting after the session closed";
    EXPECT_EQ(answers.first().status, 404);
    EXPECT_FALSE(QFile::exists(folder + QStringLiteral("/late.bin")));
}

TEST_F(WebSessionTest, OfferedFilesAreServedByIdWithRangesAndTheirExactName)
{
    open();
    Questions questions(*session);
    const QList<QStringList> &asked = questions.asked;
    // The name mixes Chinese characters, markup and double quotes, which must survive JSON in the
    // state and a quoted header in the download.
    const QString name = QStringLiteral("报告<b>\"季度\".txt");
    const QString path = home.path() + QLatin1Char('/') + name;
    const QByteArray content = pattern(5 * 1024 * 1024 + 17, 4); // streamed in many pieces
    {
        // The inner scope closes the file, which flushes it, before the session is asked to offer
        // it.
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(content);
    }
    ASSERT_TRUE(session->offerFile(path));
    EXPECT_FALSE(session->offerFile(home.path())); // a folder is no file
    const QString id = session->offeredFiles().first().id;

    // Asking for a file is enough to raise the consent question, even from a browser that never
    // fetched the state, but the file is withheld until the answer.
    EXPECT_EQ(get(url(QStringLiteral("file/") + id)).status, 403); // not allowed yet
    ASSERT_EQ(asked.size(), 1);
    session->answer(asked[0][0], true);

    const QByteArray state = get(url(QStringLiteral("state"))).body;
    // Quotes are escaped as JSON needs and the markup is passed on unchanged, so showing the name
    // as plain text is up to the page.
    EXPECT_TRUE(QString::fromUtf8(state).contains(QStringLiteral("\"name\":\"报告<b>\\\"季度\\\".txt\"")));
    EXPECT_FALSE(state.contains(home.path().toUtf8())); // never a path

    const WebReply whole = get(url(QStringLiteral("file/") + id));
    EXPECT_EQ(whole.status, 200);
    EXPECT_EQ(whole.body, content);
    EXPECT_EQ(whole.headers.value("content-length"), QByteArray::number(content.size()));
    // The plain filename is an ASCII fallback in which each Chinese character and each quote
    // becomes one underscore. The filename* form carries the exact name as percent-encoded UTF-8,
    // and browsers that know it prefer it.
    EXPECT_EQ(whole.headers.value("content-disposition"),
              "attachment; filename=\"__<b>____.txt\"; filename*=UTF-8''"
              "%E6%8A%A5%E5%91%8A%3Cb%3E%22%E5%AD%A3%E5%BA%A6%22.txt");
    EXPECT_EQ(whole.headers.value("accept-ranges"), "bytes");
    expectSafetyHeaders(whole, "download");

    struct Case {
        QByteArray range;
        int status;
        qint64 first;
        qint64 length;
    };
    const qint64 size = content.size();
    // Range ends are inclusive, so 2-5 is four bytes, and -10 means the last ten. An end past the
    // file is cut to its size, but a start equal to the size lies just behind the last byte and
    // cannot be served.
    const Case cases[] = {
        {"bytes=2-5", 206, 2, 4},
        {"bytes=1000-", 206, 1000, size - 1000},
        {"bytes=-10", 206, size - 10, 10},
        {"bytes=5-999999999999", 206, 5, size - 5},
        {"bytes=" + QByteArray::number(size) + "-", 416, 0, 0},
        {"bytes=0-1,4-5", 200, 0, size}, // several ranges: the whole file
    };
    for (const Case &c : cases) {
        const WebReply reply = get(url(QStringLiteral("file/") + id), kIphone, {{"Range", c.range}});
        EXPECT_EQ(reply.status, c.status) << c.range.constData();
        if (c.status == 416) {
            EXPECT_EQ(reply.headers.value("content-range"), "bytes */" + QByteArray::number(size));
            continue;
        }
        EXPECT_EQ(reply.body, content.mid(c.first, c.length)) << c.range.constData();
        // The last position is first + length - 1: for bytes 2-5 that is 2 + 4 - 1 = 5. A 200
        // reply carries the whole file, so it is not checked for this header.
        if (c.status == 206)
            EXPECT_EQ(reply.headers.value("content-range"), "bytes " + QByteArray::number(c.first) + "-"
                                                                + QByteArray::number(c.first + c.length - 1) + "/"
                                                                + QByteArray::number(size));
    }

    // A client that leaves in the middle of a streamed file costs the server nothing more:
    // the next request is answered.
    {
        QTcpSocket socket;
        ASSERT_TRUE(QCoro::waitFor(connectTo(socket, receiver->port())));
        socket.write("GET " + url(QStringLiteral("file/") + id).path(QUrl::FullyEncoded).toLatin1()
                     + " HTTP/1.1\r\nHost: x\r\nUser-Agent: " + kIphone + "\r\n\r\n");
        // Waiting for the first data makes sure that the transfer is under way, and abort then
        // drops the connection without an orderly close.
        EXPECT_TRUE(QCoro::waitFor(waitForData(socket, std::chrono::milliseconds(5000))));
        socket.abort();
    }
    EXPECT_EQ(get(url(QStringLiteral("file/") + id), kIphone, {{"Range", "bytes=0-3"}}).body, content.left(4));

    // Only ids are served: a path, another id, or a withdrawn file are not.
    EXPECT_EQ(get(url(QStringLiteral("file/") + QUrl::toPercentEncoding(path))).status, 404);
    EXPECT_EQ(get(url(QStringLiteral("file/nope"))).status, 404);
    session->withdrawFile(id);
    EXPECT_EQ(get(url(QStringLiteral("file/") + id)).status, 404);
}

TEST_F(WebSessionTest, ShortTextsGoBothWaysWithinTheirBound)
{
    open();
    Questions questions(*session);
    QStringList heard;
    QObject::connect(session.get(), &WebSession::textReceived, session.get(),
                     [&heard](const QString &text, const QString &from) { heard.append(from + ": " + text); });
    // Markup, a link with & and a line break must arrive unchanged in both directions; nothing is
    // stripped or escaped in the stored text.
    const QString note = QStringLiteral("<b>会议</b> 链接 https://example.org/?a=1&b=2\n第二行");
    EXPECT_EQ(post(url(QStringLiteral("text")), note.toUtf8()).status, 403); // not allowed yet
    ASSERT_EQ(questions.asked.size(), 1);
    session->answer(questions.asked[0][0], true);

    EXPECT_EQ(post(url(QStringLiteral("text")), note.toUtf8()).body, "ok");
    EXPECT_EQ(heard, QStringList{QStringLiteral("浏览器 · iPhone: ") + note});
    ASSERT_EQ(session->receivedTexts().size(), 1);
    EXPECT_EQ(session->receivedTexts()[0].text, note);

    struct Case {
        const char *what;
        QByteArray body;
        int status;
    };
    // The refused texts, like the one sent before consent, must not be stored, so the count below
    // is still 1. The byte 0xff can occur nowhere in UTF-8, which makes the second body invalid
    // from its first byte.
    const Case cases[] = {
        {"over the bound", QByteArray(WebSession::kMaxTextBytes + 1, 'x'), 413},
        {"not UTF-8", QByteArray("\xff\xfe\x00"), 400},
        {"only blanks", QByteArray("  \n "), 400},
    };
    for (const Case &c : cases)
        EXPECT_EQ(post(url(QStringLiteral("text")), c.body).status, c.status) << c.what;
    EXPECT_EQ(session->receivedTexts().size(), 1);

    // The user's own texts obey the same limits as a browser's: blank or oversized ones are
    // refused with false and never reach the state, so the page sees one text.
    EXPECT_TRUE(session->offerText(note));
    EXPECT_FALSE(session->offerText(QStringLiteral("   ")));
    EXPECT_FALSE(session->offerText(QString(WebSession::kMaxTextBytes + 1, QLatin1Char('x'))));
    const Json state = parseJson(get(url(QStringLiteral("state"))).body);
    ASSERT_EQ(state["texts"].size(), 1u);
    EXPECT_EQ(QString::fromStdString(state["texts"][0]["text"].get<std::string>()), note);
    session->withdrawText(session->offeredTexts()[0].id);
    EXPECT_EQ(parseJson(get(url(QStringLiteral("state"))).body)["texts"].size(), 0u);
}

TEST_F(WebSessionTest, ASessionWithoutRequestsEndsAfterItsQuietSpell)
{
    // Four requests 150 ms apart span at least 600 ms, twice the timeout, so the session survives
    // the loop only if each request restarts the quiet spell. The pause of 600 ms after it is long
    // enough to let it run out.
    open({.idleTimeout = std::chrono::milliseconds(300), .allowAll = true});
    bool ended = false;
    QObject::connect(session.get(), &WebSession::ended, [&ended] { ended = true; });
    for (int i = 0; i < 4; ++i) { // requests keep it open
        QCoro::waitFor(QCoro::sleepFor(std::chrono::milliseconds(150)));
        EXPECT_EQ(get(url(QStringLiteral("state"))).status, 200) << i;
    }
    EXPECT_FALSE(ended);
    QCoro::waitFor(QCoro::sleepFor(std::chrono::milliseconds(600)));
    EXPECT_TRUE(ended);
    EXPECT_FALSE(session->isOpen());
    const WebReply after = get(url(QStringLiteral("state")));
    EXPECT_EQ(after.status, 404);
    EXPECT_TRUE(QString::fromUtf8(after.body).contains(QStringLiteral("此链接已失效")));
}

// The iPhone string also holds "Mac OS X" and the Android one "Linux" and "Safari", so the label
// must come from the more telling word. An agent that names no known device gets the bare label.
TEST(WebSessionText, BrowserLabelsComeFromTheUserAgent)
{
    EXPECT_EQ(WebSession::browserLabel(QString::fromLatin1(kIphone)), QStringLiteral("浏览器 · iPhone"));
    EXPECT_EQ(WebSession::browserLabel(QString::fromLatin1(kAndroid)), QStringLiteral("浏览器 · Android"));
    EXPECT_EQ(WebSession::browserLabel(QStringLiteral("curl/8.0")), QStringLiteral("浏览器"));
}

} // namespace
