#include "net/http_server.h"

#include "net/http_connection.h"
#include "support/errors.h"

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

void HttpServer::acceptPending(QTcpServer *listener)
{
    while (listener->hasPendingConnections()) {
        QTcpSocket *socket = listener->nextPendingConnection();
        if (!socket)
            break;
        if (_connections.size() >= _limits.maxConnections) {
            qCDebug(lcHttp) << "Connection limit reached; closing a new connection from"
                            << socket->peerAddress().toString();
            socket->abort();
            socket->deleteLater();
            continue;
        }
        _connections.insert(new HttpConnection(this, socket));
    }
}

void HttpServer::connectionEnded(HttpConnection *connection)
{
    _connections.remove(connection);
}

void HttpServer::close()
{
    for (QTcpServer *listener : std::as_const(_listeners)) {
        listener->close();
        delete listener;
    }
    _listeners.clear();
    const QSet<HttpConnection *> open = _connections;
    for (HttpConnection *connection : open)
        connection->abort();
    _connections.clear();
}

} // namespace ferlox::net
