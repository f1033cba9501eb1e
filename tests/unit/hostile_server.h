#pragma once

// A loopback HTTP server that answers as a hostile or broken peer might: bodies without
// end, bodies that drip, connections cut in the middle. It counts the bytes it managed to
// push, so a test can see that a client gave up near its bound.

#include <QByteArray>
#include <QHostAddress>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>
#include <functional>

namespace ferlox::test {

class HostileServer {
public:
    // Called with the connection and the request head, once per request.
    using Answer = std::function<void(QTcpSocket *, const QByteArray &head)>;

    explicit HostileServer(Answer answer) : _answer(std::move(answer))
    {
        _server.listen(QHostAddress::LocalHost, 0);
        QObject::connect(&_server, &QTcpServer::newConnection, [this] {
            while (QTcpSocket *socket = _server.nextPendingConnection()) {
                QObject::connect(socket, &QTcpSocket::bytesWritten, [this](qint64 n) { written += n; });
                QObject::connect(socket, &QTcpSocket::readyRead, socket, [this, socket] {
                    QByteArray buffer = socket->property("buffer").toByteArray() + socket->readAll();
                    qsizetype end;
                    while ((end = buffer.indexOf("\r\n\r\n")) >= 0) {
                        const QByteArray head = buffer.left(end);
                        buffer.remove(0, end + 4);
                        _answer(socket, head);
                    }
                    socket->setProperty("buffer", buffer);
                });
            }
        });
    }
    quint16 port() const { return _server.serverPort(); }
    qint64 written = 0;

    // A body of 400 MB announced, a megabyte of it sent.
    static Answer declaredHuge()
    {
        return [](QTcpSocket *socket, const QByteArray &) {
            socket->write("HTTP/1.1 200 OK\r\nContent-Length: 400000000\r\n\r\n" + QByteArray(1 << 20, 'x'));
        };
    }
    // Chunks of a chunked body, without end.
    static Answer endlessChunked()
    {
        return [](QTcpSocket *socket, const QByteArray &) {
            socket->write("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n");
            keepWriting(socket, "10000\r\n" + QByteArray(0x10000, '[') + "\r\n");
        };
    }
    // A body that lasts until the connection closes, which it never does.
    static Answer endlessUnframed()
    {
        return [](QTcpSocket *socket, const QByteArray &) {
            socket->write("HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n");
            keepWriting(socket, QByteArray(0x10000, ' '));
        };
    }
    // A body of 1000 bytes, one byte every 50 ms.
    static Answer drip()
    {
        return [](QTcpSocket *socket, const QByteArray &) {
            socket->write("HTTP/1.1 200 OK\r\nContent-Length: 1000\r\n\r\n");
            keepWriting(socket, QByteArray("x"), 50);
        };
    }
    // The same well-formed answer to every request.
    static Answer fixed(int status, QByteArray body)
    {
        return [status, body](QTcpSocket *socket, const QByteArray &) {
            socket->write("HTTP/1.1 " + QByteArray::number(status) + " X\r\nContent-Length: "
                          + QByteArray::number(body.size()) + "\r\n\r\n" + body);
        };
    }

private:
    // Writes the piece again and again while the socket takes it, every interval ms.
    static void keepWriting(QTcpSocket *socket, QByteArray piece, int interval = 0)
    {
        auto *timer = new QTimer(socket);
        timer->setInterval(interval);
        QObject::connect(timer, &QTimer::timeout, socket, [socket, piece] {
            if (socket->state() == QAbstractSocket::ConnectedState && socket->bytesToWrite() < (1 << 20))
                socket->write(piece);
        });
        timer->start();
    }

    Answer _answer;
    QTcpServer _server;
};

} // namespace ferlox::test
