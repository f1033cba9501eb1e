#pragma once

#include <QByteArray>
#include <QCoroTask>
#include <QList>
#include <QLoggingCategory>
#include <QPair>
#include <QString>
#include <QUrl>
#include <chrono>
#include <memory>
#include <optional>

namespace ferlox::net {

Q_DECLARE_LOGGING_CATEGORY(lcHttpClient)

// Time limits of one request: opening it (connecting and sending the request head) and
// receiving the response head once the peer has taken the whole request. Sending a body and
// receiving one are bounded by progress instead (HttpClient::kProgressLimit), so a slow but
// moving transfer never fails and a dead one fails soon.
struct StepLimits {
    std::chrono::milliseconds open;
    std::chrono::milliseconds head;
};

// What an answer may make this client hold: at most maxBody bytes of body, all of it
// received within time of the head. A larger answer fails with a FormatError, a slower one
// with a TimeoutError.
struct AnswerBounds {
    qint64 maxBody;
    std::chrono::milliseconds time;
};

// An answer as this client received it (answers the server sends are net::HttpResponse).
struct ClientResponse {
    int status = 0;
    QByteArray body;
    QList<QPair<QByteArray, QByteArray>> headers;

    QByteArray header(const QByteArray &name) const;
    bool isSuccess() const { return status >= 200 && status <= 299; }
};

// http://host:port/path?k=v&... with the query members in the given order, each encoded
// with the standard query encoding.
QUrl makeUrl(const QString &host, qint64 port, const QString &path,
             const QList<QPair<QString, QString>> &query = {});

// One HTTP client for one attempt or download: it keeps one connection alive across its
// requests, and close() (or its destruction) cuts whatever is still open. Requests run on
// the event loop of the thread that makes them, on a non-blocking socket: a request costs
// no trip to another thread, and its body goes from the caller's buffer to the socket
// without copies. Only a host name (not an address) is looked up on a pool.
//
// Every HTTP answer, whatever its status, comes back as a ClientResponse. Transport failures
// throw SocketError ("Connection refused", "No route to host", ...; a connection that breaks
// mid-request: "Connection broken (host:port): ..."); a step limit that expires, or a request
// that stops making progress, throws TimeoutError ("Operation timed out ...").
class HttpClient {
public:
    // A request whose body the peer stops taking, or an answer that stops arriving, for
    // this long fails: a vanished peer or a dead link cannot hold a transfer, while a slow
    // link that still moves a byte now and then never fails.
    static constexpr std::chrono::seconds kProgressLimit{20};
    // Status answers (health, byte counts, "ok", error texts) are a few hundred bytes; the
    // time covers far more than that over the slowest link.
    static constexpr AnswerBounds kSmallAnswer{64 * 1024, std::chrono::seconds(10)};

    explicit HttpClient(std::chrono::milliseconds connectTimeout = std::chrono::seconds(8));
    ~HttpClient();
    HttpClient(const HttpClient &) = delete;
    HttpClient &operator=(const HttpClient &) = delete;

    QCoro::Task<ClientResponse> get(QUrl url, StepLimits limits, AnswerBounds bounds = kSmallAnswer);
    // The body goes out with Content-Length and is not copied.
    QCoro::Task<ClientResponse> post(QUrl url, QByteArray body, StepLimits limits,
                                   AnswerBounds bounds = kSmallAnswer,
                                   QByteArray contentType = "application/octet-stream");

    // Aborts any running request and drops the kept connection.
    void close();

    // The kept connection, shared with the request that runs on it.
    struct Connection;

private:
    QCoro::Task<ClientResponse> send(QByteArray verb, QUrl url, QByteArray body, bool hasBody,
                                   QByteArray contentType, StepLimits limits, AnswerBounds bounds);

    std::chrono::milliseconds _connectTimeout;
    std::shared_ptr<Connection> _connection;
};

} // namespace ferlox::net
