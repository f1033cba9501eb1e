#include "net/http_client.h"

#include "support/async.h"
#include "support/errors.h"

#include <QSocketNotifier>
#include <QThreadPool>
#include <QTimer>
#include <coroutine>
#include <linux/sockios.h>
#include <sys/ioctl.h>
#include <QUrlQuery>
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <http_parser.h>
#include <mutex>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

namespace ferlox::net {

Q_LOGGING_CATEGORY(lcHttpClient, "ferlox.http.client")

namespace {

using std::chrono::milliseconds;
using Clock = std::chrono::steady_clock;

// Looking up a host name may block for seconds; it gets a pool of its own so that it never
// holds up the event loop or the CPU work on the global pool. Addresses need no lookup.
QThreadPool &lookupPool()
{
    // Room for the lookups of the sends, downloads and offer polls that may run at once.
    constexpr int kLookupThreads = 4;
    static QThreadPool pool;
    static std::once_flag once;
    std::call_once(once, [] { pool.setMaxThreadCount(kLookupThreads); });
    return pool;
}

// Bytes read from the socket at a time.
constexpr std::size_t kReadPiece = 256 * 1024;
// While the peer is still taking the request's last bytes, how often the send queue is
// looked at.
constexpr milliseconds kQueueLook{250};

QString errnoText(int error) { return QString::fromLocal8Bit(std::strerror(error)); }

// The failure an operating system error stands for.
FailureKind failureOfErrno(int error)
{
    switch (error) {
    case ECONNREFUSED: return FailureKind::connectionRefused;
    case ETIMEDOUT: return FailureKind::timedOut;
    case EHOSTUNREACH:
    case ENETUNREACH: return FailureKind::noRoute;
    case ECONNRESET: return FailureKind::connectionLost;
    default: return FailureKind::unknown;
    }
}

// What the peer's answer is made of, collected by the parser's callbacks.
struct Answer {
    ClientResponse response;
    QByteArray field;
    qint64 maxBody = 0;
    bool inValue = false;
    bool headDone = false;
    bool complete = false;
    bool tooLarge = false;
};

Answer &answerOf(http_parser *parser) { return *static_cast<Answer *>(parser->data); }

const http_parser_settings &parserSettings()
{
    static const http_parser_settings settings = [] {
        http_parser_settings s;
        http_parser_settings_init(&s);
        s.on_header_field = [](http_parser *p, const char *at, size_t length) {
            Answer &a = answerOf(p);
            if (a.inValue) {
                a.field.clear();
                a.inValue = false;
            }
            a.field.append(at, static_cast<qsizetype>(length));
            return 0;
        };
        s.on_header_value = [](http_parser *p, const char *at, size_t length) {
            Answer &a = answerOf(p);
            if (!a.inValue) {
                a.response.headers.append({a.field, QByteArray()});
                a.inValue = true;
            }
            a.response.headers.last().second.append(at, static_cast<qsizetype>(length));
            return 0;
        };
        s.on_headers_complete = [](http_parser *p) {
            Answer &a = answerOf(p);
            a.headDone = true;
            a.response.status = static_cast<int>(p->status_code);
            if (p->content_length != ULLONG_MAX && p->content_length > static_cast<quint64>(a.maxBody)) {
                a.tooLarge = true;
                http_parser_pause(p, 1);
                return 0;
            }
            // A body of known length is received into one allocation.
            if (p->content_length != ULLONG_MAX)
                a.response.body.reserve(static_cast<qsizetype>(p->content_length));
            return 0;
        };
        s.on_body = [](http_parser *p, const char *at, size_t length) {
            Answer &a = answerOf(p);
            if (static_cast<qint64>(length) > a.maxBody - a.response.body.size()) {
                a.tooLarge = true;
                return 1;
            }
            a.response.body.append(at, static_cast<qsizetype>(length));
            return 0;
        };
        s.on_message_complete = [](http_parser *p) {
            answerOf(p).complete = true;
            http_parser_pause(p, 1);
            return 0;
        };
        return s;
    }();
    return settings;
}

// Milliseconds left until the deadline, at least 0.
int remainingMs(Clock::time_point deadline)
{
    // Rounded up: a wait that ends a little before its deadline would find it not yet passed.
    const auto left = std::chrono::ceil<milliseconds>(deadline - Clock::now()).count();
    return static_cast<int>(std::clamp<qint64>(left, 0, std::numeric_limits<int>::max()));
}

// Bytes of the request the peer has not acknowledged yet (sent or still queued).
qint64 unacknowledgedBytes(int fd)
{
    int queued = 0;
    if (::ioctl(fd, SIOCOUTQ, &queued) != 0)
        return 0;
    return queued;
}

QString seconds(milliseconds limit) { return QString::number(std::chrono::duration<double>(limit).count()); }

// Whether the peer keeps taking a request: the socket accepts more of it, or the peer
// acknowledges what is queued (the socket reports room for more only once much of its
// queue has gone, which on a slow link takes a while).
class SendProgress {
public:
    explicit SendProgress(int fd) : _fd(fd), _unacknowledged(unacknowledgedBytes(fd)) {}

    void accepted() { _last = Clock::now(); }
    void lookAtQueue()
    {
        const qint64 now = unacknowledgedBytes(_fd);
        if (now < _unacknowledged)
            _last = Clock::now();
        _unacknowledged = now;
    }
    bool stalled() const { return Clock::now() >= _last + HttpClient::kProgressLimit; }
    bool queueEmpty() const { return _unacknowledged == 0; }
    // How long to wait for the socket before looking at the queue again.
    int wait() const
    {
        return std::min(remainingMs(_last + HttpClient::kProgressLimit), static_cast<int>(kQueueLook.count()));
    }

private:
    int _fd;
    qint64 _unacknowledged;
    Clock::time_point _last = Clock::now();
};

// Waits on the event loop for one socket to be ready for reading or writing, or for a time
// to pass. A wait that ends resumes its coroutine from inside the notifier's or the timer's
// signal, and that coroutine may end this object: they are let go with deleteLater.
class SocketWait {
public:
    explicit SocketWait(int fd)
        : _read(new QSocketNotifier(QSocketNotifier::Read)), _write(new QSocketNotifier(QSocketNotifier::Write)),
          _timer(new QTimer)
    {
        _read->setSocket(static_cast<qintptr>(fd));
        _write->setSocket(static_cast<qintptr>(fd));
        _timer->setSingleShot(true);
        // Never early: a wait that ends before its deadline would read as a time limit hit.
        _timer->setTimerType(Qt::PreciseTimer);
        QObject::connect(_read, &QSocketNotifier::activated, _read, [this] { activated(_read); });
        QObject::connect(_write, &QSocketNotifier::activated, _write, [this] { activated(_write); });
        QObject::connect(_timer, &QTimer::timeout, _timer, [this] { finish(false); });
    }
    ~SocketWait()
    {
        for (QObject *object : {static_cast<QObject *>(_read), static_cast<QObject *>(_write),
                                static_cast<QObject *>(_timer)}) {
            QObject::disconnect(object, nullptr, nullptr, nullptr);
            object->deleteLater();
        }
        _read->setEnabled(false);
        _write->setEnabled(false);
        _timer->stop();
    }
    SocketWait(const SocketWait &) = delete;
    SocketWait &operator=(const SocketWait &) = delete;

    struct Until {
        SocketWait &wait;
        QSocketNotifier::Type type;
        int ms;
        bool await_ready() const noexcept { return false; }
        void await_suspend(std::coroutine_handle<> waiting) { wait.start(waiting, type, ms); }
        bool await_resume() const noexcept { return wait._ready; }
    };
    // Completes with true once the socket is ready for type, with false when ms pass first.
    Until until(QSocketNotifier::Type type, int ms) { return Until{*this, type, ms}; }

private:
    // Every change of what the event loop watches costs it a wake-up. Room to write is
    // watched only while a wait for it runs (there almost always is room). Input stays
    // watched after its wait, since a connection's next request waits for it again soon; the
    // watch ends the first time input (or the peer's close) arrives while nobody waits for it.
    void start(std::coroutine_handle<> waiting, QSocketNotifier::Type type, int ms)
    {
        _waiting = waiting;
        _type = type;
        _ready = false;
        (type == QSocketNotifier::Read ? _read : _write)->setEnabled(true);
        _timer->start(ms);
    }
    void activated(QSocketNotifier *notifier)
    {
        if (!_waiting || notifier->type() != _type) {
            notifier->setEnabled(false);
            return;
        }
        finish(true);
    }
    void finish(bool ready)
    {
        _write->setEnabled(false);
        _timer->stop();
        _ready = ready;
        // Last: the resumed coroutine may destroy this object.
        if (auto waiting = std::exchange(_waiting, {}))
            waiting.resume();
    }

    QSocketNotifier *_read;
    QSocketNotifier *_write;
    QTimer *_timer;
    std::coroutine_handle<> _waiting;
    QSocketNotifier::Type _type = QSocketNotifier::Read;
    bool _ready = false;
};

} // namespace

struct HttpClient::Connection {
    int fd = -1;          // the kept connection; -1 when none
    std::unique_ptr<SocketWait> keptWait; // the event loop's watch of it, kept with it
    QString endpoint;     // host:port it is connected to
    int activeFd = -1;    // the socket a request is using right now
    bool closed = false;  // close() was called: requests are cut and refused
    // Answers are read through this; kept for the next request, since making a fresh one
    // for every answer costs the allocator a round of growing and trimming its heap.
    QByteArray readBuffer;

    ~Connection() { dropKept(); }

    void dropKept()
    {
        keptWait.reset(); // before the socket goes: nothing may watch a closed one
        if (fd >= 0)
            ::close(fd);
        fd = -1;
    }
};

namespace {

struct FreeAddresses {
    void operator()(addrinfo *addresses) const { ::freeaddrinfo(addresses); }
};
using Addresses = std::unique_ptr<addrinfo, FreeAddresses>;

addrinfo *lookUpNow(const QByteArray &host, const QByteArray &port, int flags)
{
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_NUMERICSERV | flags;
    addrinfo *found = nullptr;
    if (::getaddrinfo(host.constData(), port.constData(), &hints, &found) != 0)
        return nullptr;
    return found;
}

// The addresses of host:port: an address at once, a host name looked up on the lookup pool.
QCoro::Task<Addresses> lookUp(QByteArray host, QByteArray port)
{
    if (addrinfo *literal = lookUpNow(host, port, AI_NUMERICHOST))
        co_return Addresses(literal);
    addrinfo *found = co_await runOnPool(&lookupPool(), [host, port] { return lookUpNow(host, port, 0); });
    co_return Addresses(found);
}

struct Request {
    QByteArray verb;
    QUrl url;
    QByteArray body;
    bool hasBody = false;
    QByteArray contentType;
    StepLimits limits;
    AnswerBounds bounds;
    milliseconds connectTimeout;
};

// A failure of the connection itself, after which a request on a reused connection may be
// tried once more on a fresh one.
struct Broken {
    QString text;
};

// This side closed the client (HttpClient::close()) while a request was under way.
SocketError closedHere(const QString &where)
{
    return SocketError(FailureKind::canceled, QStringLiteral("Connection closed (%1)").arg(where));
}

// One request and its answer, run on the event loop of the client's thread: the socket is
// non-blocking, and every wait for the peer is a wait of the event loop.
class Exchange {
public:
    Exchange(std::shared_ptr<HttpClient::Connection> connection, Request request)
        : _connection(std::move(connection)), c(*_connection), r(std::move(request)),
          where(r.url.host() + QLatin1Char(':') + QString::number(r.url.port()))
    {
    }

    QCoro::Task<ClientResponse> run()
    {
        const auto openLimit = std::min(r.limits.open, r.connectTimeout);
        auto openDeadline = Clock::now() + openLimit;
        bool reused = false;
        int fd = takeKept(reused);
        for (;;) {
            if (fd < 0)
                fd = co_await connectTo(openDeadline);
            std::optional<Broken> broken;
            try {
                co_return co_await exchange(fd, openDeadline);
            } catch (const Broken &failure) {
                broken = failure;
            } catch (...) {
                release(fd, false);
                throw;
            }
            release(fd, false);
            fd = -1;
            if (c.closed)
                throw closedHere(where);
            // A kept connection that the peer had given up on: once more, afresh.
            if (reused && !_anyAnswer) {
                reused = false;
                openDeadline = Clock::now() + openLimit;
                continue;
            }
            throw SocketError(FailureKind::connectionLost, broken->text);
        }
    }

private:
    int takeKept(bool &reused)
    {
        if (c.closed)
            throw closedHere(where);
        int fd = -1;
        if (c.fd >= 0 && c.endpoint == where) {
            fd = std::exchange(c.fd, -1);
            _wait = std::move(c.keptWait);
            reused = true;
        } else {
            c.dropKept();
        }
        c.activeFd = fd;
        return fd;
    }

    // Ends the use of the socket: kept for the next request, or closed.
    void release(int fd, bool keep)
    {
        if (fd < 0)
            return;
        c.activeFd = -1;
        if (keep && !c.closed) {
            c.fd = fd;
            c.keptWait = std::move(_wait);
            c.endpoint = where;
        } else {
            _wait.reset();
            ::close(fd);
        }
    }

    [[noreturn]] void openTimedOut()
    {
        throw TimeoutError(QStringLiteral("Timed out after %1 ms opening %2 %3")
                               .arg(std::min(r.limits.open, r.connectTimeout).count())
                               .arg(QString::fromLatin1(r.verb), r.url.path()));
    }

    QCoro::Task<int> connectTo(Clock::time_point deadline)
    {
        const Addresses found = co_await lookUp(r.url.host().toUtf8(), QByteArray::number(r.url.port()));
        if (!found)
            throw SocketError(FailureKind::hostNotFound, QStringLiteral("Host not found (%1)").arg(where));
        if (c.closed)
            throw closedHere(where);
        const int fd = ::socket(found->ai_family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        if (fd < 0)
            throw SocketError(failureOfErrno(errno), QStringLiteral("%1 (%2)").arg(errnoText(errno), where));
        c.activeFd = fd;
        _wait = std::make_unique<SocketWait>(fd);
        const int one = 1;
        ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        const int result = ::connect(fd, found->ai_addr, found->ai_addrlen);
        int error = result == 0 ? 0 : errno;
        if (error == EINPROGRESS) {
            if (!co_await _wait->until(QSocketNotifier::Write, remainingMs(deadline))) {
                release(fd, false);
                openTimedOut();
            }
            socklen_t length = sizeof error;
            ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length);
        }
        if (error != 0) {
            release(fd, false);
            if (c.closed)
                throw closedHere(where);
            switch (error) {
            case ECONNREFUSED:
                throw SocketError(FailureKind::connectionRefused, QStringLiteral("Connection refused (%1)").arg(where));
            case ETIMEDOUT:
                throw TimeoutError(QStringLiteral("Operation timed out (%1)").arg(where));
            case EHOSTUNREACH:
            case ENETUNREACH:
                throw SocketError(FailureKind::noRoute, QStringLiteral("No route to host (%1): %2").arg(where, errnoText(error)));
            default:
                throw SocketError(failureOfErrno(error), QStringLiteral("%1 (%2)").arg(errnoText(error), where));
            }
        }
        co_return fd;
    }

    QByteArray head() const
    {
        QByteArray target = r.url.path(QUrl::FullyEncoded).toUtf8();
        if (target.isEmpty())
            target = "/";
        if (r.url.hasQuery())
            target += '?' + r.url.query(QUrl::FullyEncoded).toUtf8();
        QByteArray text = r.verb + ' ' + target + " HTTP/1.1\r\nHost: " + where.toUtf8()
                          + "\r\nConnection: keep-alive\r\n";
        if (r.hasBody) {
            text += "Content-Type: " + r.contentType + "\r\nContent-Length: " + QByteArray::number(r.body.size())
                    + "\r\n";
        }
        return text + "\r\n";
    }

    [[noreturn]] void stalled(const char *what)
    {
        throw TimeoutError(QStringLiteral("Operation timed out (%1): no progress for %2 s %3 %4 %5")
                               .arg(where, seconds(HttpClient::kProgressLimit), QLatin1String(what),
                                    QString::fromLatin1(r.verb), r.url.path()));
    }

    [[noreturn]] static void broken(const QString &where, int error)
    {
        throw Broken{QStringLiteral("Connection broken (%1): %2").arg(where, errnoText(error))};
    }

    QCoro::Task<ClientResponse> exchange(int fd, Clock::time_point openDeadline)
    {
        SendProgress progress(fd);
        co_await sendRequest(fd, *_wait, openDeadline, progress);
        co_return co_await receiveAnswer(fd, *_wait, progress);
    }

    // The head and the body in one go, straight from their buffers. The head must be out
    // within the open limit; after that the body only has to keep moving.
    QCoro::Task<> sendRequest(int fd, SocketWait &wait, Clock::time_point openDeadline, SendProgress &progress)
    {
        const QByteArray headText = head();
        iovec parts[2] = {{const_cast<char *>(headText.constData()), static_cast<size_t>(headText.size())},
                          {const_cast<char *>(r.body.constData()), static_cast<size_t>(r.body.size())}};
        int first = 0;
        const int count = r.hasBody && !r.body.isEmpty() ? 2 : 1;
        while (first < count) {
            msghdr message{};
            message.msg_iov = parts + first;
            message.msg_iovlen = static_cast<size_t>(count - first);
            const ssize_t sent = ::sendmsg(fd, &message, MSG_NOSIGNAL);
            if (sent < 0) {
                if (errno == EINTR)
                    continue;
                if (errno != EAGAIN && errno != EWOULDBLOCK)
                    broken(where, errno);
                const bool headSent = first > 0;
                if (!co_await wait.until(QSocketNotifier::Write,
                                         headSent ? progress.wait() : remainingMs(openDeadline))) {
                    if (!headSent)
                        openTimedOut();
                    progress.lookAtQueue();
                    if (progress.stalled())
                        stalled("sending");
                }
                continue;
            }
            progress.accepted();
            std::size_t left = static_cast<std::size_t>(sent);
            while (first < count && left >= parts[first].iov_len) {
                left -= parts[first].iov_len;
                ++first;
            }
            if (first < count) {
                parts[first].iov_base = static_cast<char *>(parts[first].iov_base) + left;
                parts[first].iov_len -= left;
            }
        }
    }

    // The head within its limit once the peer has taken the whole request (until then the
    // request only has to keep moving), then the body within the answer's bounds.
    QCoro::Task<ClientResponse> receiveAnswer(int fd, SocketWait &wait, SendProgress &progress)
    {
        Answer answer;
        answer.maxBody = r.bounds.maxBody;
        http_parser parser;
        http_parser_init(&parser, HTTP_RESPONSE);
        parser.data = &answer;
        progress.lookAtQueue();
        auto headDeadline = Clock::now() + r.limits.head;
        auto lastReceived = Clock::now();
        std::optional<Clock::time_point> bodyDeadline;
        const std::size_t piece = readPiece();
        QByteArray &buffer = c.readBuffer;
        if (buffer.size() < static_cast<qsizetype>(piece))
            buffer.resize(static_cast<qsizetype>(piece));
        while (!answer.complete) {
            const bool requestInFlight = !answer.headDone && !progress.queueEmpty();
            int waitMs = 0;
            if (requestInFlight)
                waitMs = progress.wait();
            else if (!answer.headDone)
                waitMs = remainingMs(headDeadline);
            else
                waitMs = std::min(remainingMs(lastReceived + HttpClient::kProgressLimit), remainingMs(*bodyDeadline));
            if (!co_await wait.until(QSocketNotifier::Read, waitMs)) {
                if (requestInFlight) {
                    progress.lookAtQueue();
                    if (progress.queueEmpty())
                        headDeadline = Clock::now() + r.limits.head;
                    else if (progress.stalled())
                        stalled("sending");
                    continue;
                }
                if (!answer.headDone)
                    throw TimeoutError(QStringLiteral("Timed out after %1 ms waiting for the answer to %2 %3")
                                           .arg(r.limits.head.count())
                                           .arg(QString::fromLatin1(r.verb), r.url.path()));
                if (Clock::now() >= *bodyDeadline)
                    throw TimeoutError(QStringLiteral("Operation timed out (%1): the answer to %2 %3 took longer than %4 s")
                                           .arg(where, QString::fromLatin1(r.verb), r.url.path(), seconds(r.bounds.time)));
                stalled("receiving the answer to");
            }
            // Whatever has arrived, up to the buffer's size, before the event loop runs again.
            for (;;) {
                const ssize_t got = ::recv(fd, buffer.data(), piece, 0);
                if (got < 0) {
                    if (errno == EINTR)
                        continue;
                    if (errno == EAGAIN || errno == EWOULDBLOCK)
                        break;
                    broken(where, errno);
                }
                if (got > 0) {
                    _anyAnswer = true;
                    lastReceived = Clock::now();
                }
                const std::size_t parsed = http_parser_execute(&parser, &parserSettings(), buffer.constData(),
                                                               static_cast<size_t>(got));
                if (answer.tooLarge)
                    throw FormatError(FailureKind::badAnswer, QStringLiteral("Answer from %1 to %2 %3 too large: more than %4 bytes")
                                          .arg(where, QString::fromLatin1(r.verb), r.url.path(),
                                               QString::number(r.bounds.maxBody)));
                if (got == 0 && !answer.complete)
                    throw Broken{QStringLiteral("Connection broken (%1): closed by the peer").arg(where)};
                if (HTTP_PARSER_ERRNO(&parser) != HPE_OK && HTTP_PARSER_ERRNO(&parser) != HPE_PAUSED)
                    throw SocketError(FailureKind::badAnswer, QStringLiteral("Malformed answer from %1: %2")
                                          .arg(where, QString::fromLatin1(http_errno_description(HTTP_PARSER_ERRNO(&parser)))));
                if (answer.headDone && !bodyDeadline)
                    bodyDeadline = Clock::now() + r.bounds.time;
                // Anything after the answer is not this client's business: the connection is
                // not kept then.
                if (answer.complete && parsed < static_cast<std::size_t>(got)) {
                    release(fd, false);
                    co_return std::move(answer.response);
                }
                if (answer.complete || static_cast<std::size_t>(got) < piece)
                    break;
            }
        }
        release(fd, http_should_keep_alive(&parser) != 0);
        co_return std::move(answer.response);
    }

    // Bytes read from the socket at a time: a small answer needs no large buffer.
    std::size_t readPiece() const
    {
        constexpr qint64 kHeadRoom = 16 * 1024;
        return static_cast<std::size_t>(std::clamp<qint64>(r.bounds.maxBody + kHeadRoom, kHeadRoom, static_cast<qint64>(kReadPiece)));
    }

    std::shared_ptr<HttpClient::Connection> _connection;
    HttpClient::Connection &c;
    std::unique_ptr<SocketWait> _wait; // the event loop's watch of the socket in use
    const Request r;
    const QString where;
    bool _anyAnswer = false;
};

} // namespace

QByteArray ClientResponse::header(const QByteArray &name) const
{
    for (const auto &[key, value] : headers) {
        if (key.compare(name, Qt::CaseInsensitive) == 0)
            return value;
    }
    return {};
}

QUrl makeUrl(const QString &host, qint64 port, const QString &path,
             const QList<QPair<QString, QString>> &query)
{
    QUrl url;
    url.setScheme(QStringLiteral("http"));
    url.setHost(host);
    url.setPort(static_cast<int>(port));
    url.setPath(path);
    if (!query.isEmpty()) {
        QString text;
        for (const auto &[key, value] : query) {
            if (!text.isEmpty())
                text += QLatin1Char('&');
            text += QString::fromLatin1(QUrl::toPercentEncoding(key)) + QLatin1Char('=')
                    + QString::fromLatin1(QUrl::toPercentEncoding(value));
        }
        url.setQuery(text, QUrl::StrictMode);
    }
    return url;
}

HttpClient::HttpClient(milliseconds connectTimeout)
    : _connectTimeout(connectTimeout), _connection(std::make_shared<Connection>())
{
}

HttpClient::~HttpClient() { close(); }

void HttpClient::close()
{
    _connection->closed = true;
    // Cutting the socket wakes the request that waits on it; that request closes it.
    if (_connection->activeFd >= 0)
        ::shutdown(_connection->activeFd, SHUT_RDWR);
    _connection->dropKept();
}

QCoro::Task<ClientResponse> HttpClient::get(QUrl url, StepLimits limits, AnswerBounds bounds)
{
    return send("GET", std::move(url), QByteArray(), false, QByteArray(), limits, bounds);
}

QCoro::Task<ClientResponse> HttpClient::post(QUrl url, QByteArray body, StepLimits limits, AnswerBounds bounds,
                                             QByteArray contentType)
{
    return send("POST", std::move(url), std::move(body), true, std::move(contentType), limits, bounds);
}

QCoro::Task<ClientResponse> HttpClient::send(QByteArray verb, QUrl url, QByteArray body, bool hasBody,
                                             QByteArray contentType, StepLimits limits, AnswerBounds bounds)
{
    // The exchange holds the connection state, so a client destroyed meanwhile only cuts it.
    Exchange exchange(_connection, Request{std::move(verb), std::move(url), std::move(body), hasBody,
                                            std::move(contentType), limits, bounds, _connectTimeout});
    co_return co_await exchange.run();
}

} // namespace ferlox::net
