#pragma once

// Clients for tests that talk to a real server on loopback: raw bytes over a QTcpSocket
// (for malformed and slow input) and QNetworkAccessManager (a real HTTP client).
#include <QByteArray>
#include <QCoroAbstractSocket>
#include <QCoroNetworkReply>
#include <QCoroSignal>
#include <QCoroTimer>
#include <QElapsedTimer>
#include <QHostAddress>
#include <QList>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QTcpSocket>
#include <QTimer>
#include <QUrl>
#include <chrono>

namespace ferlox::test {

struct RawResponse {
    int status = 0;
    QByteArray head;
    QByteArray body;
};

// Splits the bytes a server sent into answers (Content-Length framed).
inline QList<RawResponse> parseResponses(QByteArray bytes)
{
    QList<RawResponse> responses;
    for (;;) {
        const qsizetype end = bytes.indexOf("\r\n\r\n");
        if (end < 0)
            break;
        RawResponse response;
        response.head = bytes.left(end);
        response.status = response.head.mid(9, 3).toInt();
        qsizetype length = 0;
        for (const QByteArray &line : response.head.split('\n')) {
            if (line.toLower().startsWith("content-length:"))
                length = line.mid(15).trimmed().toLongLong();
        }
        if (bytes.size() < end + 4 + length)
            break; // not complete yet
        response.body = bytes.mid(end + 4, length);
        bytes.remove(0, end + 4 + length);
        responses.append(response);
    }
    return responses;
}

// Waits until the socket has data, is closed, or the safety limit passes.
inline QCoro::Task<bool> waitForData(QTcpSocket &socket, std::chrono::milliseconds limit)
{
    if (socket.bytesAvailable() > 0)
        co_return true;
    if (socket.state() != QAbstractSocket::ConnectedState)
        co_return false;
    // The timer fires at the limit, or at once when data or the end arrives.
    QTimer timer;
    timer.setSingleShot(true);
    const auto a = QObject::connect(&socket, &QTcpSocket::readyRead, &timer, [&] { timer.start(0); });
    const auto b = QObject::connect(&socket, &QTcpSocket::disconnected, &timer, [&] { timer.start(0); });
    timer.start(limit);
    co_await timer;
    QObject::disconnect(a);
    QObject::disconnect(b);
    co_return socket.bytesAvailable() > 0;
}

inline QCoro::Task<bool> connectTo(QTcpSocket &socket, quint16 port)
{
    socket.connectToHost(QHostAddress::LocalHost, port);
    co_return co_await qCoro(socket).waitForConnected(10000);
}

// Sends bytes and reads until the server closes the connection (or 20 s pass, a safety
// net only). closed tells whether the server closed it.
struct Exchange {
    QByteArray received;
    bool closed = false;
};

inline QCoro::Task<Exchange> exchange(quint16 port, QByteArray request)
{
    Exchange result;
    QTcpSocket socket;
    if (!co_await connectTo(socket, port))
        co_return result;
    socket.write(request);
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < 20000) {
        const bool data = co_await waitForData(socket, std::chrono::milliseconds(20000 - clock.elapsed()));
        result.received += socket.readAll();
        if (!data && socket.state() != QAbstractSocket::ConnectedState) {
            result.closed = true;
            break;
        }
    }
    co_return result;
}

// Reads from an open socket until n whole answers are there (or the safety limit).
inline QCoro::Task<QList<RawResponse>> readResponses(QTcpSocket &socket, int n)
{
    QByteArray bytes;
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < 20000) {
        const auto responses = parseResponses(bytes);
        if (responses.size() >= n)
            co_return responses;
        const bool data = co_await waitForData(socket, std::chrono::milliseconds(500));
        bytes += socket.readAll();
        if (!data && socket.state() != QAbstractSocket::ConnectedState)
            break;
    }
    co_return parseResponses(bytes);
}

struct Reply {
    int status = 0;
    QByteArray body;
    QByteArray contentType;
    QString error; // network error text when there was no answer
};

inline QCoro::Task<Reply> send(QNetworkAccessManager &manager, QByteArray method, QUrl url,
                               QByteArray body = {})
{
    QNetworkRequest request(url);
    request.setTransferTimeout(20000);
    if (method == "POST")
        request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/octet-stream"));
    QNetworkReply *reply = manager.sendCustomRequest(request, method, body);
    co_await qCoro(reply).waitForFinished();
    Reply result;
    result.status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    result.body = reply->readAll();
    result.contentType = reply->header(QNetworkRequest::ContentTypeHeader).toByteArray();
    if (result.status == 0)
        result.error = reply->errorString();
    reply->deleteLater();
    co_return result;
}

} // namespace ferlox::test
