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

// Time limits of one request: opening it (connecting and sending the request) and receiving
// the response head once the request is sent. Reading the body has no limit of its own
// beyond the client's idle limit.
struct StepLimits {
    std::chrono::milliseconds open;
    std::chrono::milliseconds head;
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
// requests, and close() (or its destruction) cuts whatever is still open. Requests run as
// blocking socket work on a thread pool of their own, so a request body goes from the
// caller's buffer to the socket in one piece, without copies.
//
// Every HTTP answer, whatever its status, comes back as a ClientResponse. Transport failures
// throw SocketError ("Connection refused", "No route to host", ...); a step limit that
// expires throws TimeoutError.
class HttpClient {
public:
    // A peer that keeps a connection open without sending anything for this long is cut
    // off, so a vanished peer cannot hold a transfer forever.
    static constexpr std::chrono::seconds kIdleLimit{60};

    explicit HttpClient(std::chrono::milliseconds connectTimeout = std::chrono::seconds(8));
    ~HttpClient();
    HttpClient(const HttpClient &) = delete;
    HttpClient &operator=(const HttpClient &) = delete;

    QCoro::Task<ClientResponse> get(QUrl url, StepLimits limits);
    // The body goes out with Content-Length and is not copied.
    QCoro::Task<ClientResponse> post(QUrl url, QByteArray body, StepLimits limits,
                                   QByteArray contentType = "application/octet-stream");

    // Aborts any running request and drops the kept connection.
    void close();

    // The kept connection, shared with the request that runs on it.
    struct Connection;

private:
    QCoro::Task<ClientResponse> send(QByteArray verb, QUrl url, QByteArray body, bool hasBody,
                                   QByteArray contentType, StepLimits limits);

    std::chrono::milliseconds m_connectTimeout;
    std::shared_ptr<Connection> m_connection;
};

} // namespace ferlox::net
