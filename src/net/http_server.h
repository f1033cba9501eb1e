#pragma once

#include "net/http_message.h"

#include <QHash>
#include <QHostAddress>
#include <QList>
#include <QLoggingCategory>
#include <QObject>
#include <QSet>
#include <QTcpServer>
#include <functional>

namespace ferlox::net {

Q_DECLARE_LOGGING_CATEGORY(lcHttp)

class HttpConnection;

// HTTP/1.1 server on QTcpServer: keep-alive, Content-Length and chunked request bodies
// handed to the handler as they arrive, every bound of HttpServerLimits enforced. A request
// that cannot be parsed is answered 400 and its connection closed; a head over the size
// bound 431; a head that takes too long 408.
class HttpServer : public QObject {
    Q_OBJECT

public:
    // Called for every request with a complete head. The request stays valid until the
    // returned task completes; its body is read through it. The answer goes out when the
    // task completes; an exception that escapes the handler is answered 500.
    using Handler = std::function<QCoro::Task<HttpResponse>(HttpRequest &request)>;

    explicit HttpServer(Handler handler, HttpServerLimits limits = {}, QObject *parent = nullptr);
    ~HttpServer() override;

    // Adds a listener. Port 0 lets the system choose a free port. Throws SocketError when
    // the address cannot be bound. An IPv6 any-address listener takes IPv6 only.
    quint16 listen(const QHostAddress &address, quint16 port);
    // The port of the first listener, 0 when none.
    quint16 serverPort() const;
    int listenerCount() const { return static_cast<int>(_listeners.size()); }
    int connectionCount() const { return static_cast<int>(_connections.size()); }
    const HttpServerLimits &limits() const { return _limits; }

    // The peer a connection counts for when slots and memory are shared out: the IPv4
    // address, or the /64 of an IPv6 address (one device may hold many of those).
    static QString peerKey(const QHostAddress &address);

    // Closes every listener and drops every open connection at once; requests in progress
    // lose their connection (their body reads fail, their answers are dropped).
    void close();

private:
    friend class HttpConnection;
    void acceptPending(QTcpServer *listener);
    // Whether a new connection from that peer gets a slot, taking one from a peer that
    // holds more than an equal share when all are taken.
    bool makeRoomFor(const QString &peer);
    void connectionEnded(HttpConnection *connection);

    Handler _handler;
    HttpServerLimits _limits;
    QList<QTcpServer *> _listeners;
    QSet<HttpConnection *> _connections;
    QHash<QString, QList<HttpConnection *>> _connectionsByPeer; // oldest first
    QHash<HttpConnection *, QString> _peerOf;
};

} // namespace ferlox::net
