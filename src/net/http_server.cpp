/*
 * Accepts TCP connections and shares a bounded number of slots among the peers that hold them.
 * listen() ties each listener to acceptPending(), which asks makeRoomFor() for a slot before it
 * wraps the socket in an HttpConnection. Three containers record the accepted connections and have
 * to change together: acceptPending() fills them, connectionEnded() and close() empty them.
 */
#include "net/http_server.h"

#include "net/http_connection.h"
#include "support/errors.h"

#include <algorithm>

namespace ferlox::net {

Q_LOGGING_CATEGORY(lcHttp, "ferlox.http")

HttpServer::HttpServer(Handler handler, HttpServerLimits limits, QObject *parent)
    : QObject(parent), _handler(std::move(handler)), _limits(limits)
{
}

HttpServer::~HttpServer()
{
    close();
}

quint16 HttpServer::listen(const QHostAddress &address, quint16 port)
{
    auto *listener = new QTcpServer(this);
    if (!listener->listen(address, port)) {
        const QString message = listener->errorString();
        delete listener;
        throw SocketError(message);
    }
    connect(listener, &QTcpServer::newConnection, this, [this, listener] { acceptPending(listener); });
    _listeners.append(listener);
    return listener->serverPort();
}

quint16 HttpServer::serverPort() const
{
    return _listeners.isEmpty() ? 0 : _listeners.first()->serverPort();
}

QString HttpServer::peerKey(const QHostAddress &address)
{
    bool isIpv4 = false;
    const quint32 ipv4 = address.toIPv4Address(&isIpv4);
    if (isIpv4)
        return QHostAddress(ipv4).toString();
    const Q_IPV6ADDR ipv6 = address.toIPv6Address();
    // The first 8 bytes are the /64 prefix: 2001:db8:1:2::5 gives 20010db800010002.
    return QString::fromLatin1(QByteArray(reinterpret_cast<const char *>(ipv6.c), 8).toHex());
}

void HttpServer::acceptPending(QTcpServer *listener)
{
    // One newConnection signal may stand for several waiting sockets, so the queue is drained.
    while (listener->hasPendingConnections()) {
        QTcpSocket *socket = listener->nextPendingConnection();
        if (!socket)
            break;
        const QString peer = peerKey(socket->peerAddress());
        if (!makeRoomFor(peer)) {
            qCDebug(lcHttp) << "Connection limit reached; closing a new connection from"
                            << socket->peerAddress().toString();
            socket->abort();
            socket->deleteLater();
            continue;
        }
        auto *connection = new HttpConnection(this, socket);
        _connections.insert(connection);
        _connectionsByPeer[peer].append(connection);
        _peerOf.insert(connection, peer);
    }
}

bool HttpServer::makeRoomFor(const QString &peer)
{
    if (_connections.size() < _limits.maxConnections)
        return true;
    // The newcomer counts as a peer even with no connection yet, so the divisor is at least 1.
    // With 8 slots, A holding 6 and B 2, a third peer makes the share 8 / 3 = 2, and A gives one
    // up.
    const qsizetype peers = _connectionsByPeer.size() + (_connectionsByPeer.contains(peer) ? 0 : 1);
    const qsizetype share = std::max<qsizetype>(1, _limits.maxConnections / peers);
    QString heaviest;
    qsizetype most = 0;
    for (auto it = _connectionsByPeer.cbegin(); it != _connectionsByPeer.cend(); ++it) {
        if (it.value().size() > most) {
            most = it.value().size();
            heaviest = it.key();
        }
    }
    // A peer does not displace its own connections, nor those of a peer within its share. Past
    // this check most is at least 2, so held.first() below has an element.
    if (heaviest == peer || most <= share)
        return false;
    // The heaviest peer gives up a connection, an idle one if it has one, else its oldest.
    const QList<HttpConnection *> &held = _connectionsByPeer[heaviest];
    HttpConnection *victim = held.first();
    for (HttpConnection *connection : held) {
        if (!connection->isHandling()) {
            victim = connection;
            break;
        }
    }
    qCDebug(lcHttp) << "Connection slots full; closing one of" << most << "connections of" << heaviest;
    victim->abort();
    return _connections.size() < _limits.maxConnections;
}

void HttpServer::connectionEnded(HttpConnection *connection)
{
    _connections.remove(connection);
    const QString peer = _peerOf.take(connection);
    auto it = _connectionsByPeer.find(peer);
    if (it == _connectionsByPeer.end())
        return;
    it->removeOne(connection);
    // Empty entries go, because makeRoomFor() takes the size of this hash as the number of peers.
    if (it->isEmpty())
        _connectionsByPeer.erase(it);
}

void HttpServer::close()
{
    for (QTcpServer *listener : std::as_const(_listeners)) {
        listener->close();
        delete listener;
    }
    _listeners.clear();
    // The loop walks a copy, so connectionEnded() can remove entries while connections are
    // aborted.
    const QSet<HttpConnection *> open = _connections;
    for (HttpConnection *connection : open)
        connection->abort();
    _connections.clear();
    _connectionsByPeer.clear();
    _peerOf.clear();
}

} // namespace ferlox::net
