/*
 * Turns raw request data into the values a handler works with and builds the simple answers it
 * gives back. Body reading is layered: readWholeBody repeats readMoreBody, which sizes the buffer
 * and calls readBody, which asks the connection for bytes through the shared RequestLink. When
 * none are there yet, readBody suspends until the link's waker fires and then asks again. A lost
 * connection, broken framing or an oversized body leaves these coroutines as an exception, while
 * readBody and readMoreBody report a regular end as 0 or false.
 */
#include "net/http_message.h"

#include "net/http_connection.h"
#include "support/errors.h"

#include <QCoroSignal>
#include <QCoroTimer>
#include <algorithm>

namespace ferlox::net {

QList<QPair<QString, QString>> parseQuery(QByteArrayView query)
{
    QList<QPair<QString, QString>> pairs;
    const auto decode = [](QByteArrayView part) {
        QByteArray bytes = part.toByteArray();
        // Done before the percent escapes are decoded, so that an escaped plus survives: "a+b%2Bc"
        // becomes "a b+c".
        bytes.replace('+', ' ');
        return QString::fromUtf8(QByteArray::fromPercentEncoding(bytes));
    };
    qsizetype start = 0;
    while (start <= query.size()) {
        qsizetype end = query.indexOf('&', start);
        if (end < 0)
            end = query.size();
        const QByteArrayView part = query.sliced(start, end - start);
        if (!part.isEmpty()) {
            const qsizetype equals = part.indexOf('=');
            // Only the first "=" splits: "a=b=c" gives "a" and "b=c", while "flag" gives "flag"
            // with a null string.
            if (equals < 0)
                pairs.append({decode(part), QString()});
            else
                pairs.append({decode(part.first(equals)), decode(part.sliced(equals + 1))});
        }
        start = end + 1;
    }
    return pairs;
}

std::optional<QString> HttpRequest::queryValue(const QString &name) const
{
    std::optional<QString> value;
    for (const auto &[key, text] : parseQuery(rawQuery)) {
        // A name given without "=" still yields a value, holding a null string, so a caller can
        // tell it from an absent name.
        if (key == name)
            value = text;
    }
    return value;
}

std::optional<QByteArray> HttpRequest::header(const QByteArray &name) const
{
    // The first match wins here, unlike in queryValue.
    for (const auto &[key, value] : headers) {
        if (key.compare(name, Qt::CaseInsensitive) == 0)
            return value.trimmed();
    }
    return std::nullopt;
}

QString HttpRequest::remoteAddressText() const
{
    if (!peerLabel.isEmpty())
        return peerLabel;
    if (remoteAddress.isNull())
        return QStringLiteral("Unknown");
    return remoteAddress.toString();
}

QCoro::Task<qsizetype> HttpRequest::readBody(char *dest, qsizetype max)
{
    // This copy keeps the link and its waker alive while the coroutine is suspended; past this
    // line the request object itself is not touched.
    const std::shared_ptr<RequestLink> keep = link;
    for (;;) {
        if (keep)
            keep->wakePending = false; // the reader looks again: the next wake may go out
        // Looked up again in every round, since the connection may have gone while the coroutine
        // was suspended.
        HttpConnection *connection = keep ? keep->connection : nullptr;
        if (!connection)
            throw SocketError(QStringLiteral("Connection closed"));
        const HttpConnection::BodyTake taken = connection->takeBody(dest, max);
        switch (taken.state) {
        case HttpConnection::BodyTake::State::Bytes:
            co_return taken.bytes;
        case HttpConnection::BodyTake::State::End:
            co_return 0;
        case HttpConnection::BodyTake::State::TurnOver:
            // Other events (the window's among them) run before the rest is read.
            co_await QCoro::sleepFor(std::chrono::milliseconds(0));
            if (keep && keep->connection)
                keep->connection->newTurn();
            continue;
        case HttpConnection::BodyTake::State::Malformed:
            throw HttpError(400, QStringLiteral("Malformed request body"));
        case HttpConnection::BodyTake::State::NothingYet:
            // The wake carries no data and may also announce the connection's end, so the loop
            // goes back to look at the link.
            co_await qCoro(&keep->waker, &BodyWaker::wake);
            continue;
        }
    }
}

namespace {

HttpError bodyTooLarge(qsizetype limit)
{
    return HttpError(413, QStringLiteral("Request body larger than %1 bytes").arg(limit));
}

} // namespace

QCoro::Task<bool> HttpRequest::readMoreBody(QByteArray &buffer, qsizetype limit)
{
    const qsizetype got = buffer.size();
    qsizetype want = 0;
    if (contentLength) {
        if (*contentLength > limit)
            throw bodyTooLarge(limit);
        const auto size = static_cast<qsizetype>(*contentLength);
        want = size - got;
        // With 100 bytes announced and 60 held, want is 40; with 100 held, the call ends without
        // asking the connection.
        if (want <= 0)
            co_return false;
        buffer.reserve(size); // moves the storage at most once, at the first call
    } else if (chunked) {
        // Length unknown in advance: the storage grows by doubling, never past the limit
        // plus one byte (the byte that shows the body is too large).
        constexpr qsizetype kFirstSize = 64 * 1024;
        // With a limit of 100 KiB the storage asked for is 64 KiB first, then 100 KiB plus one
        // byte instead of 128 KiB.
        if (got >= buffer.capacity())
            buffer.reserve(std::min(limit + 1, std::max(kFirstSize, got * 2)));
        want = std::min(buffer.capacity(), limit + 1) - got;
        if (want <= 0)
            throw bodyTooLarge(limit);
    } else {
        co_return false;
    }
    // Growing the size first makes the space behind the old content writable through data(); the
    // second resize trims it to what arrived, as readBody may bring less than asked.
    buffer.resize(got + want);
    const qsizetype n = co_await readBody(buffer.data() + got, want);
    buffer.resize(got + n);
    // Bytes were still wanted, so 0 comes too early for an announced length but is the regular end
    // of a chunked body.
    if (n == 0) {
        if (contentLength)
            throw SocketError(QStringLiteral("Request body ended early"));
        co_return false;
    }
    // Only a chunked body can trip this: with a limit of 10, up to 11 bytes are requested, and the
    // 11th is one too many.
    if (buffer.size() > limit)
        throw bodyTooLarge(limit);
    co_return true;
}

QCoro::Task<> HttpRequest::readWholeBody(QByteArray &buffer, qsizetype limit)
{
    // Drops old content, which readMoreBody would count as body bytes already read, but keeps the
    // storage for reuse.
    buffer.resize(0);
    while (co_await readMoreBody(buffer, limit)) {
    }
}

HttpResponse HttpResponse::text(int status, const QString &text)
{
    return HttpResponse{status, QByteArrayLiteral("text/plain; charset=utf-8"), text.toUtf8()};
}

HttpResponse HttpResponse::json(int status, QByteArray body)
{
    return HttpResponse{status, QByteArrayLiteral("application/json; charset=utf-8"), std::move(body)};
}

HttpResponse HttpResponse::empty(int status)
{
    return HttpResponse{status, QByteArray(), QByteArray()};
}

QByteArray reasonPhrase(int status)
{
    switch (status) {
    case 100: return "Continue";
    case 200: return "OK";
    case 202: return "Accepted";
    case 400: return "Bad Request";
    case 404: return "Not Found";
    case 408: return "Request Timeout";
    case 409: return "Conflict";
    case 413: return "Payload Too Large";
    case 416: return "Range Not Satisfiable";
    case 431: return "Request Header Fields Too Large";
    case 500: return "Internal Server Error";
    case 503: return "Service Unavailable";
    default: return "Status";
    }
}

} // namespace ferlox::net
