#include "net/http_connection.h"

#include "net/http_server.h"
#include "support/async.h"

#include <algorithm>
#include <cstring>
#include <sys/socket.h>
#include <sys/uio.h>
#include <http_parser.h>

namespace ferlox::net {

namespace {

// Bytes taken from the socket at a time while a head is read; a head is bounded anyway.
constexpr qsizetype kHeadReadPiece = 16 * 1024;
// Raw bytes of a chunked body decoded at a time.
constexpr qsizetype kChunkedReadPiece = 256 * 1024;
// An answer given before the body was read (409, "ok", 413...): a remaining body up to
// this size is read and dropped so the connection stays usable; a larger one closes it.
constexpr qint64 kMaxDiscardedBodyBytes = 16 * 1024 * 1024 + 28;
// After the last answer, the time the client gets to read it and close before the
// connection is dropped (closing with unread input would reset the answer away).
constexpr std::chrono::milliseconds kLingerTime{2000};
// A streamed answer is read from its source in pieces of this size, and no more than
// kStreamAhead bytes of it wait in the socket's buffer: a large file never sits in memory.
constexpr qint64 kStreamPiece = 256 * 1024;
constexpr qint64 kStreamAhead = 1024 * 1024;

QCoro::Task<> serveRequest(HttpServer::Handler handler, std::shared_ptr<RequestLink> link,
                           HttpRequest request)
{
    HttpResponse response;
    try {
        response = co_await handler(request);
    } catch (const std::exception &e) {
        // Whatever a handler lets escape, the peer gets an answer and the process goes on.
        qCWarning(lcHttp) << "Request handler failed:" << e.what();
        response = HttpResponse::text(500, QString::fromUtf8(e.what()));
    }
    if (HttpConnection *connection = link->connection)
        connection->finishRequest(response);
}

} // namespace

HttpConnection::HttpConnection(HttpServer *server, QTcpSocket *socket)
    : QObject(server), _server(server), _socket(socket), _parser(server->limits().maxHeadBytes)
{
    _socket->setParent(this);
    _socket->setReadBufferSize(server->limits().socketReadBuffer);
    _timer.setSingleShot(true);
    connect(&_timer, &QTimer::timeout, this, &HttpConnection::onTimeout);
    connect(_socket, &QTcpSocket::readyRead, this, &HttpConnection::onReadyRead);
    connect(_socket, &QTcpSocket::bytesWritten, this, &HttpConnection::onBytesWritten);
    connect(_socket, &QTcpSocket::disconnected, this, &HttpConnection::abort);
    connect(_socket, &QTcpSocket::errorOccurred, this, [this](QAbstractSocket::SocketError) { abort(); });
    startTimer(server->limits().idleTimeout);
    if (_socket->bytesAvailable() > 0)
        QTimer::singleShot(0, this, &HttpConnection::processInput);
}

HttpConnection::~HttpConnection()
{
    detachLink();
}

void HttpConnection::startTimer(std::chrono::milliseconds timeout)
{
    _timer.start(timeout);
}

void HttpConnection::abort()
{
    if (_ended)
        return;
    _ended = true;
    _phase = Phase::Closing;
    _timer.stop();
    detachLink();
    _socket->abort();
    _server->connectionEnded(this);
    deleteLater();
}

void HttpConnection::detachLink(ReaderState reader)
{
    if (!_link)
        return;
    _link->connection = nullptr;
    if (reader == ReaderState::Finished) {
        _link.reset();
        return;
    }
    // The reader learns it from its next look at the link; waking it later, from the event
    // loop, keeps it from running inside this connection's teardown.
    std::weak_ptr<RequestLink> weak = _link;
    QMetaObject::invokeMethod(
        &_link->waker,
        [weak] {
            if (auto link = weak.lock())
                link->wake();
        },
        Qt::QueuedConnection);
    _link.reset();
}

void HttpConnection::wakeReader()
{
    if (_link)
        _link->wake();
}

void HttpConnection::onReadyRead()
{
    newTurn(); // a new event: the reader may take its share again
    switch (_phase) {
    case Phase::Idle:
    case Phase::ReadingHead:
        processInput();
        break;
    case Phase::Handling:
        if (!_bodyDone)
            wakeReader();
        break;
    case Phase::Discarding:
        discardBody();
        break;
    case Phase::Closing:
        _socket->readAll(); // dropped: nothing more is answered on this connection
        break;
    case Phase::Draining:
    case Phase::Streaming:
        break; // the bytes wait in the socket's bounded buffer
    }
}

void HttpConnection::onBytesWritten()
{
    if (_phase == Phase::Streaming) {
        pumpStream();
        return;
    }
    if (_phase == Phase::Closing && !_sendingShut && _socket->bytesToWrite() == 0) {
        shutdownSending();
        return;
    }
    if (_phase == Phase::Draining && _socket->bytesToWrite() <= _server->limits().maxUnsentAnswerBytes) {
        _phase = Phase::Idle;
        startTimer(_server->limits().idleTimeout);
        QTimer::singleShot(0, this, &HttpConnection::processInput);
    }
}

void HttpConnection::onTimeout()
{
    if (_phase == Phase::ReadingHead) {
        refuse(408);
        return;
    }
    if (_phase == Phase::Handling || _phase == Phase::Discarding) {
        // A handler may take its time once the body is in; only the body's pace is judged.
        if (!_bodyDone)
            checkBodyRate();
        return;
    }
    abort();
}

void HttpConnection::waitingForBody()
{
    _waitingForBody = true;
    if (!_timer.isActive()) {
        _windowBytes = 0;
        startTimer(_server->limits().bodyRateWindow);
    }
}

void HttpConnection::tookBody(qsizetype bytes)
{
    _waitingForBody = false;
    _windowBytes += bytes;
    _takenThisTurn += bytes;
}

void HttpConnection::checkBodyRate()
{
    // Only a window in which the reader waited is judged: a handler busy with the bytes it
    // has is no fault of the peer.
    if (!_waitingForBody)
        return; // the next wait starts a new window
    if (_windowBytes < _server->limits().minBodyBytesPerWindow) {
        qCDebug(lcHttp) << "Body arriving too slowly from" << _socket->peerAddress().toString()
                        << "(" << _windowBytes << "bytes in a window); closing";
        abort();
        return;
    }
    _windowBytes = 0;
    startTimer(_server->limits().bodyRateWindow);
}

void HttpConnection::processInput()
{
    if (_ended || (_phase != Phase::Idle && _phase != Phase::ReadingHead))
        return;
    for (;;) {
        if (_buffer.isEmpty()) {
            _buffer = _socket->read(kHeadReadPiece);
            if (_buffer.isEmpty())
                return;
        }
        if (_phase == Phase::Idle) {
            _phase = Phase::ReadingHead;
            startTimer(_server->limits().headTimeout);
        }
        const qsizetype used = _parser.feedHead(_buffer.constData(), _buffer.size());
        _buffer.remove(0, used);
        switch (_parser.state()) {
        case HttpRequestParser::State::HeadComplete:
            startRequest();
            return;
        case HttpRequestParser::State::HeadTooLarge:
            refuse(431);
            return;
        case HttpRequestParser::State::Malformed:
        case HttpRequestParser::State::BodyComplete:
            refuse(400);
            return;
        case HttpRequestParser::State::ReadingHead:
            if (used == 0)
                return;
            break;
        }
    }
}

void HttpConnection::startRequest()
{
    const HttpRequestParser::Head &head = _parser.head();
    _timer.stop();

    http_parser_url url;
    http_parser_url_init(&url);
    if (head.target.isEmpty()
        || http_parser_parse_url(head.target.constData(), static_cast<size_t>(head.target.size()), 0, &url) != 0) {
        refuse(400);
        return;
    }
    HttpRequest request;
    request.method = head.method;
    request.target = head.target;
    if (url.field_set & (1 << UF_PATH))
        request.path = QString::fromUtf8(head.target.mid(url.field_data[UF_PATH].off, url.field_data[UF_PATH].len));
    if (url.field_set & (1 << UF_QUERY))
        request.rawQuery = head.target.mid(url.field_data[UF_QUERY].off, url.field_data[UF_QUERY].len);
    request.headers = head.headers;
    request.remoteAddress = _socket->peerAddress();
    request.contentLength = head.contentLength;
    request.chunked = head.chunked;

    _keepAlive = head.keepAlive;
    _chunked = head.chunked;
    _bodyRemaining = head.contentLength.value_or(0);
    _bodyDone = !_chunked && _bodyRemaining == 0;
    _expectContinue = head.expectContinue;
    _continueSent = false;
    _phase = Phase::Handling;
    _link = std::make_shared<RequestLink>();
    _link->connection = this;
    request.link = _link;
    startDetached(serveRequest(_server->_handler, _link, std::move(request)), "HTTP request");
}

HttpConnection::BodyTake HttpConnection::takeBody(char *dest, qsizetype max)
{
    using State = BodyTake::State;
    if (_bodyDone)
        return {State::End};
    if (max <= 0)
        return {State::NothingYet};
    if (_expectContinue && !_continueSent) {
        _continueSent = true;
        _socket->write("HTTP/1.1 100 Continue\r\n\r\n");
    }
    if (_takenThisTurn >= kBodyBytesPerTurn)
        return {State::TurnOver};
    max = std::min(max, kBodyBytesPerTurn - _takenThisTurn);
    if (!_chunked) {
        const qsizetype want = static_cast<qsizetype>(std::min<qint64>(max, _bodyRemaining));
        qsizetype got = 0;
        if (!_buffer.isEmpty()) {
            got = std::min(want, _buffer.size());
            std::memcpy(dest, _buffer.constData(), static_cast<size_t>(got));
            _buffer.remove(0, got);
        } else {
            got = std::max<qint64>(0, _socket->read(dest, want));
            if (got < want && _socket->bytesAvailable() == 0)
                got += readStraight(dest + got, want - got);
        }
        if (got == 0) {
            waitingForBody();
            return {State::NothingYet};
        }
        tookBody(got);
        _bodyRemaining -= got;
        _bodyDone = _bodyRemaining == 0;
        return {State::Bytes, got};
    }
    for (;;) {
        QByteArray piece;
        if (!_buffer.isEmpty()) {
            piece = _buffer.first(std::min(max, _buffer.size()));
            _buffer.remove(0, piece.size());
        } else {
            piece = _socket->read(std::min(max, kChunkedReadPiece));
        }
        if (piece.isEmpty()) {
            waitingForBody();
            return {State::NothingYet};
        }
        tookBody(piece.size());
        qsizetype produced = 0;
        const qsizetype used = _parser.feedChunkedBody(piece.constData(), piece.size(), dest, &produced);
        if (used < piece.size())
            _buffer.prepend(piece.constData() + used, piece.size() - used);
        switch (_parser.state()) {
        case HttpRequestParser::State::BodyComplete:
            _bodyDone = true;
            return produced > 0 ? BodyTake{State::Bytes, produced} : BodyTake{State::End};
        case HttpRequestParser::State::HeadComplete:
            if (produced > 0)
                return {State::Bytes, produced};
            if (used == 0)
                return {State::Malformed};
            break;
        default:
            _keepAlive = false;
            return {State::Malformed};
        }
    }
}

qsizetype HttpConnection::readStraight(char *dest, qsizetype max)
{
    // Once the socket's own buffer is empty, what the kernel already holds goes straight
    // into the caller's buffer: one copy less for large bodies. The end of the stream and
    // errors are left to the socket, which sees them on its next read.
    const ssize_t n = ::recv(static_cast<int>(_socket->socketDescriptor()), dest, static_cast<size_t>(max),
                             MSG_DONTWAIT);
    return n > 0 ? static_cast<qsizetype>(n) : 0;
}

void HttpConnection::finishRequest(const HttpResponse &response)
{
    if (_ended)
        return;
    // A body the handler did not read to its end is read and dropped when it is small
    // enough; otherwise the answer is the last thing on the connection.
    const bool discard = !_bodyDone && !_chunked && _bodyRemaining <= kMaxDiscardedBodyBytes
                         && (!_expectContinue || _continueSent);
    // A streamed answer is not followed by the rest of an unread body.
    const bool keepAlive = _keepAlive && (_bodyDone || (discard && !response.stream));
    detachLink(ReaderState::Finished);
    writeResponse(response, keepAlive);
    if (response.stream) {
        _stream = response.stream;
        _streamLeft = _stream->length();
        _keepAliveAfterStream = keepAlive;
        _phase = Phase::Streaming;
        pumpStream();
        return;
    }
    afterAnswer(keepAlive);
}

void HttpConnection::pumpStream()
{
    startTimer(_server->limits().idleTimeout); // a client that stops reading is dropped
    while (_streamLeft > 0 && _socket->bytesToWrite() < kStreamAhead) {
        const QByteArray piece = _stream->read(std::min(_streamLeft, kStreamPiece));
        if (piece.isEmpty()) {
            abort();
            return;
        }
        _streamLeft -= piece.size();
        if (_socket->write(piece) != piece.size()) { // the connection is gone
            abort();
            return;
        }
    }
    if (_streamLeft > 0)
        return; // more once the client has read some
    _stream.reset();
    afterAnswer(_keepAliveAfterStream);
}

void HttpConnection::afterAnswer(bool keepAlive)
{
    if (!keepAlive) {
        closeAfterWriting();
    } else if (!_bodyDone) {
        _phase = Phase::Discarding;
        _timer.stop();
        discardBody();
    } else {
        waitForNextRequest();
    }
}

void HttpConnection::discardBody()
{
    char scratch[16 * 1024];
    for (;;) {
        switch (takeBody(scratch, sizeof scratch).state) {
        case BodyTake::State::Bytes:
            continue;
        case BodyTake::State::End:
            waitForNextRequest();
            return;
        case BodyTake::State::NothingYet:
            return; // the rate window runs
        case BodyTake::State::TurnOver:
            // The rest after the events that came in meanwhile; a connection deleted before
            // then takes the call with it.
            QTimer::singleShot(0, this, [this] {
                newTurn();
                if (_phase == Phase::Discarding)
                    discardBody();
            });
            return;
        case BodyTake::State::Malformed:
            abort();
            return;
        }
    }
}

void HttpConnection::refuse(int status)
{
    detachLink();
    writeResponse(HttpResponse::text(status, QString::fromLatin1(reasonPhrase(status))), false);
    closeAfterWriting();
}

void HttpConnection::writeResponse(const HttpResponse &response, bool keepAlive)
{
    QByteArray head;
    head.reserve(160);
    head += "HTTP/1.1 " + QByteArray::number(response.status) + ' ' + reasonPhrase(response.status) + "\r\n";
    if (!response.contentType.isEmpty())
        head += "Content-Type: " + response.contentType + "\r\n";
    for (const auto &[name, value] : response.headers)
        head += name + ": " + value + "\r\n";
    const QByteArray body = response.stream ? QByteArray() : response.body;
    head += "Content-Length: "
            + QByteArray::number(response.stream ? response.stream->length() : response.body.size()) + "\r\n";
    head += keepAlive ? "Connection: keep-alive\r\n\r\n" : "Connection: close\r\n\r\n";
    // Out now rather than at the event loop's next turn: the peer is waiting for it. What
    // the kernel takes at once never passes through the socket's buffer (an answer of a few
    // bytes always goes so), and the event loop need not watch the socket for room to write.
    // Anything before it still in that buffer goes first.
    const qsizetype sent = _socket->bytesToWrite() == 0 ? sendStraight(head, body) : 0;
    const qsizetype headSent = std::min(sent, head.size());
    const qsizetype bodySent = sent - headSent;
    if (headSent < head.size())
        _socket->write(head.constData() + headSent, head.size() - headSent);
    if (bodySent < body.size())
        _socket->write(body.constData() + bodySent, body.size() - bodySent);
    if (_socket->bytesToWrite() > 0)
        _socket->flush();
}

qsizetype HttpConnection::sendStraight(const QByteArray &head, const QByteArray &body)
{
    iovec pieces[2] = {{const_cast<char *>(head.constData()), static_cast<size_t>(head.size())},
                       {const_cast<char *>(body.constData()), static_cast<size_t>(body.size())}};
    msghdr message{};
    message.msg_iov = pieces;
    message.msg_iovlen = body.isEmpty() ? 1 : 2;
    // Errors are left to the socket, which meets them when it writes the rest.
    const ssize_t n = ::sendmsg(static_cast<int>(_socket->socketDescriptor()), &message, MSG_DONTWAIT | MSG_NOSIGNAL);
    return n > 0 ? static_cast<qsizetype>(n) : 0;
}

void HttpConnection::closeAfterWriting()
{
    _phase = Phase::Closing;
    startTimer(_server->limits().idleTimeout);
    if (_socket->bytesToWrite() == 0)
        shutdownSending();
}

void HttpConnection::shutdownSending()
{
    // Only the sending side is closed: the client reads the answer, sees the end and
    // closes; what it still sends is read and dropped until then.
    _sendingShut = true;
    ::shutdown(static_cast<int>(_socket->socketDescriptor()), SHUT_WR);
    startTimer(kLingerTime);
    _socket->readAll();
}

void HttpConnection::waitForNextRequest()
{
    _parser.reset();
    startTimer(_server->limits().idleTimeout);
    if (_socket->bytesToWrite() > _server->limits().maxUnsentAnswerBytes) {
        _phase = Phase::Draining;
        return;
    }
    _phase = Phase::Idle;
    if (!_buffer.isEmpty() || _socket->bytesAvailable() > 0)
        QTimer::singleShot(0, this, &HttpConnection::processInput);
}

} // namespace ferlox::net
