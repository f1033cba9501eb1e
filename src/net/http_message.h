#pragma once

#include <QByteArray>
#include <QCoroTask>
#include <QHostAddress>
#include <QList>
#include <QObject>
#include <QPair>
#include <QString>
#include <chrono>
#include <memory>
#include <optional>

namespace ferlox::net {

class HttpConnection;

// What the server lets one peer make it hold or wait for. Each bound has a one-line reason;
// the constructor of HttpServer takes them so that tests can use short times.
struct HttpServerLimits {
    // A request line and headers of any client of this system fit in a few hundred bytes;
    // more is refused with 431 so that a peer cannot make the server buffer a huge head.
    qsizetype maxHeadBytes = 16 * 1024;
    // Every connection holds a socket, buffers and possibly a running handler; further
    // connections are closed at once. The slots are shared by peer: when all are taken, a
    // peer (an IPv4 address, or an IPv6 /64) holding more than an equal share loses one
    // to a newcomer, so that one peer can never lock the others out.
    int maxConnections = 64;
    // A client sends its head in one go; a head that trickles in is cut off so that slow
    // clients cannot hold connection slots.
    std::chrono::milliseconds headTimeout{10'000};
    // A connection with no request begun, or an answer the client stops reading, is closed
    // after this long.
    std::chrono::milliseconds idleTimeout{60'000};
    // A body the handler waits for must bring at least minBodyBytesPerWindow in every
    // bodyRateWindow (about 400 bytes a second, far below any usable link): a body that
    // drips in slower holds a connection without moving a file and is closed.
    std::chrono::milliseconds bodyRateWindow{10'000};
    qint64 minBodyBytesPerWindow = 4 * 1024;
    // Bytes of answers a client may leave unread before the server stops reading its next
    // request; keeps pipelined requests from piling answers up in memory.
    qsizetype maxUnsentAnswerBytes = 1024 * 1024;
    // Bytes the socket buffers from the network before the handler takes them; reading
    // stops (and TCP slows the peer down) when the handler does not keep up. Every open
    // connection may fill it, so it is kept small: bodies are read straight from the
    // kernel into the handler's buffer once it is empty. Small enough, too, that the socket
    // reuses one block for it: a buffer that takes a whole small chunk's body got a fresh
    // block for every body, which the allocator grew and trimmed its heap for each time.
    qsizetype socketReadBuffer = 16 * 1024;
};

// Wakes a body reader that waits for data; shared by the connection and the request so
// that either may go away first.
class BodyWaker : public QObject {
    Q_OBJECT
Q_SIGNALS:
    void wake();
};

// The connection's side of a request: null once the connection is gone.
struct RequestLink {
    HttpConnection *connection = nullptr;
    BodyWaker waker;
    // A wake is on its way to the reader. The reader's await takes the signal through a
    // queued call, so a second wake before the first arrives would resume an await that has
    // already ended: wakes are sent once until the reader looks at the body again.
    bool wakePending = false;

    void wake()
    {
        if (wakePending)
            return;
        wakePending = true;
        Q_EMIT waker.wake();
    }
};

// One request as a handler sees it: the head at once, the body read piece by piece.
class HttpRequest {
public:
    QByteArray method;
    QByteArray target;   // the request target as sent
    QString path;        // path part of the target, without the query
    QByteArray rawQuery; // query part, without "?"
    QList<QPair<QByteArray, QByteArray>> headers;
    QHostAddress remoteAddress;
    // The name the request's peer is shown by, when a route in front of the handler knows
    // better than its address (a browser session names the browser); empty otherwise.
    QString peerLabel;
    std::optional<qint64> contentLength;
    bool chunked = false;

    // The query parameter of that name (the last one when repeated), decoded with percent
    // escapes and "+" for a blank; no value when absent.
    std::optional<QString> queryValue(const QString &name) const;
    // Header value by case-insensitive name.
    std::optional<QByteArray> header(const QByteArray &name) const;
    // The peer label when one is set, else the remote address as text, or "Unknown" when
    // the connection does not tell.
    QString remoteAddressText() const;

    // Reads the next piece of the body into dest (at most max bytes, max > 0). Completes
    // with the number of bytes written, as soon as some are there; 0 means the body has
    // ended. Throws SocketError when the connection is gone.
    QCoro::Task<qsizetype> readBody(char *dest, qsizetype max);
    // Reads the whole body into buffer, which is resized to the body's length; its storage
    // is reused when large enough. A body longer than limit throws HttpError 413 after
    // reading no more than limit bytes.
    QCoro::Task<> readWholeBody(QByteArray &buffer, qsizetype limit);
    // Reads the next piece of the body and appends it to buffer (whose storage is reused
    // when large enough), so a caller can work on a body while it arrives. Completes with
    // false once the body has ended. Throws like readWholeBody; the buffer's content is
    // unspecified after a throw. For a body of known length the storage is set aside at the
    // first call and does not move at later calls, so bytes already read may be worked on
    // elsewhere while more arrive.
    QCoro::Task<bool> readMoreBody(QByteArray &buffer, qsizetype limit);

    std::shared_ptr<RequestLink> link;
};

// An answer's body too large to hold in memory (a whole file): the connection pulls it
// piece by piece as the client reads.
class ResponseStream {
public:
    virtual ~ResponseStream() = default;
    // The body's length, sent as Content-Length.
    virtual qint64 length() const = 0;
    // The next bytes of the body, at most max; empty when they cannot be read (the
    // connection is then dropped, as the client cannot be told otherwise any more).
    virtual QByteArray read(qint64 max) = 0;
};

struct HttpResponse {
    HttpResponse() = default;
    HttpResponse(int status_, QByteArray contentType_, QByteArray body_)
        : status(status_), contentType(std::move(contentType_)), body(std::move(body_))
    {
    }

    int status = 200;
    QByteArray contentType; // none when empty
    QByteArray body;
    // Further header lines (name, value), sent as given.
    QList<QPair<QByteArray, QByteArray>> headers;
    void addHeader(QByteArray name, QByteArray value) { headers.append({std::move(name), std::move(value)}); }
    // When set, the body is streamed from here and `body` is not sent.
    std::shared_ptr<ResponseStream> stream;

    // Plain text (UTF-8).
    static HttpResponse text(int status, const QString &text);
    static HttpResponse json(int status, QByteArray body);
    static HttpResponse empty(int status);
};

// Splits a query ("a=1&b=x+y") into decoded pairs: percent escapes, "+" as a blank, UTF-8.
QList<QPair<QString, QString>> parseQuery(QByteArrayView query);

QByteArray reasonPhrase(int status);

} // namespace ferlox::net
