/*
 * Serves a browser's exchange of files and texts over an HTTP receiver that already runs, under
 * one secret address. A request enters by the prefix route, has its token checked in _handle(), is
 * matched to a remembered client in _route(), and gets past the state answer only once that client
 * is allowed. Uploads are not stored here: the turns in _turns put the pieces in order, then the
 * receiver gets them as requests to its own routes. Downloads stream from the offered files.
 * Requests share this state and suspend at co_await, so code that resumes must check that the
 * session still lives and look its entries up again.
 */
#include "services/web/web_session.h"

#include "services/security/crypto_primitives.h"
#include "services/transfer/http_transfer_service.h"
#include "services/transfer/transfer_names.h"
#include "services/transfer/transfer_protocol.h"
#include "support/json.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QCoroFuture>
#include <QStorageInfo>
#include <QStringDecoder>
#include <QUrl>
#include <QUuid>
#include <openssl/crypto.h>

namespace ferlox {

Q_LOGGING_CATEGORY(lcWeb, "ferlox.web")

using net::HttpRequest;
using net::HttpResponse;

namespace {

// Registration of the route, path() and the cutting of the token in _handle() all use this one
// prefix, so they must change together.
const QString kPrefix = QStringLiteral("/w/");

// Headers of every answer under /w/: nothing is loaded from elsewhere, no type is guessed,
// and the token in the address never leaves in a Referer.
void addSafetyHeaders(HttpResponse &response)
{
    // 'self' also forbids inline scripts and styles, which is why the page's script and style
    // sheet are served as addresses of their own.
    response.addHeader("Content-Security-Policy", "default-src 'self'");
    response.addHeader("X-Content-Type-Options", "nosniff");
    response.addHeader("Referrer-Policy", "no-referrer");
    response.addHeader("Cache-Control", "no-store");
}

// The two-argument arg() fills both places of %1 and %2 in one pass, so a percent sign inside the
// title is not taken for a place marker. Neither text is HTML-escaped here.
HttpResponse htmlPage(int status, const QString &title, const QString &text)
{
    // Both texts are this program's own; nothing from the request goes into the page.
    const QString page = QStringLiteral("<!doctype html><html lang=\"zh-CN\"><head><meta charset=\"utf-8\">"
                                        "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">"
                                        "<title>%1</title></head><body><h1>%1</h1><p>%2</p></body></html>")
                             .arg(title, text);
    return HttpResponse{status, QByteArrayLiteral("text/html; charset=utf-8"), page.toUtf8()};
}

// What an ended session or a wrong token gets: nothing about any session.
HttpResponse invalidLinkPage()
{
    return htmlPage(404, QStringLiteral("链接已失效"),
                    QStringLiteral("此链接已失效。请在电脑上的 Ferlox 重新打开“用浏览器传输”，再扫描新的二维码。"));
}

HttpResponse withSafetyHeaders(HttpResponse response)
{
    addSafetyHeaders(response);
    return response;
}

HttpResponse jsonAnswer(int status, const Json &body)
{
    return HttpResponse::json(status, dumpCompact(body));
}

HttpResponse textAnswer(int status, const QString &text)
{
    return HttpResponse::text(status, text);
}

// Units are steps of 1024 despite the short names: 1536 MiB becomes "1.5 GB", and 50 KiB rounds
// down to "0.0 MB".
QString byteText(qint64 bytes)
{
    const double mib = static_cast<double>(bytes) / (1024.0 * 1024.0);
    if (mib >= 1024)
        return QStringLiteral("%1 GB").arg(mib / 1024.0, 0, 'f', 1);
    return QStringLiteral("%1 MB").arg(mib, 0, 'f', 1);
}

// A page asset from the program's resources.
HttpResponse asset(const QString &name, const QByteArray &type)
{
    QFile file(QStringLiteral(":/web/") + name);
    if (!file.open(QIODevice::ReadOnly))
        return HttpResponse::empty(404);
    return HttpResponse{200, type, file.readAll()};
}

// The bytes [first, first + length) of an offered file, read as the client takes them.
class FileRangeStream : public net::ResponseStream {
public:
    // The file must already be open and stand at the first byte of the range, as _download()
    // leaves it after seek(). The stream owns the file, so a running download does not depend on
    // the offer staying in the list.
    FileRangeStream(std::unique_ptr<QFile> file, qint64 length) : _file(std::move(file)), _length(length) {}
    qint64 length() const override { return _length; }
    QByteArray read(qint64 max) override { return _file->read(max); }

private:
    std::unique_ptr<QFile> _file;
    qint64 _length;
};

// One byte range of a Range header ("bytes=a-b", "bytes=a-", "bytes=-n") within size;
// no value for a header that asks for anything else (several ranges among them), which is
// then served whole; {-1, -1} for a range that lies outside the file.
std::optional<std::pair<qint64, qint64>> byteRange(const QByteArray &header, qint64 size)
{
    // With a size of 1000, "bytes=200-" gives {200, 999}, "bytes=990-2000" is cut to {990, 999},
    // "bytes=-100" gives {900, 999}, and "bytes=1000-" gives {-1, -1}.
    const QByteArray asked = header.trimmed();
    if (!asked.startsWith("bytes=") || asked.contains(','))
        return std::nullopt;
    const QByteArray range = asked.mid(6).trimmed();
    const qsizetype dash = range.indexOf('-');
    if (dash < 0)
        return std::nullopt;
    const QByteArray from = range.left(dash).trimmed();
    const QByteArray to = range.mid(dash + 1).trimmed();
    bool okFrom = true;
    bool okTo = true;
    // -1 stands for a bound that was left out; its ok flag then stays true, so a missing number is
    // told apart from an unreadable one.
    const qint64 a = from.isEmpty() ? -1 : from.toLongLong(&okFrom);
    const qint64 b = to.isEmpty() ? -1 : to.toLongLong(&okTo);
    // A lone "-" has neither bound, and "1--5" yields a negative end; both count as not
    // understood, so the file is served whole instead of being refused.
    if (!okFrom || !okTo || (a < 0 && b < 0) || (!from.isEmpty() && a < 0) || (!to.isEmpty() && b < 0))
        return std::nullopt;
    if (a < 0) { // the last b bytes
        if (b == 0 || size == 0)
            return std::pair<qint64, qint64>{-1, -1};
        return std::pair<qint64, qint64>{std::max<qint64>(0, size - b), size - 1};
    }
    // An empty file ends up here for "bytes=0-" as well, since 0 >= 0: no byte of it can be asked
    // for.
    if (a >= size || (b >= 0 && b < a))
        return std::pair<qint64, qint64>{-1, -1};
    return std::pair<qint64, qint64>{a, b < 0 ? size - 1 : std::min(b, size - 1)};
}

} // namespace

// The 16 random bytes become 22 characters. The URL-safe alphabet without padding lets the token
// stand in a path with no escaping.
WebSession::WebSession(HttpTransferService &receiver, Options options, QObject *parent)
    : QObject(parent),
      _receiver(&receiver),
      _options(options),
      _token(QString::fromLatin1(crypto::randomBytes(kTokenBytes).toBase64(QByteArray::Base64UrlEncoding
                                                                            | QByteArray::OmitTrailingEquals)))
{
    _idleTimer.setSingleShot(true);
    _idleTimer.setInterval(_options.idleTimeout);
    connect(&_idleTimer, &QTimer::timeout, this, [this] {
        qCInfo(lcWeb) << "Browser session ended after" << _options.idleTimeout.count() << "ms without a request";
        close();
    });
    _idleTimer.start();
    // The receiver keeps the route and may outlive the session, so the handler holds a QPointer
    // and answers with the invalid-link page once the session is gone. After the co_await it uses
    // only the response, as the session may have been destroyed meanwhile.
    QPointer<WebSession> self(this);
    receiver.setPrefixRoute(kPrefix, [self](HttpRequest &request) -> QCoro::Task<HttpResponse> {
        if (!self)
            co_return withSafetyHeaders(invalidLinkPage());
        HttpResponse response = co_await self->_handle(request);
        co_return withSafetyHeaders(std::move(response));
    });
}

WebSession::~WebSession()
{
    close();
}

QString WebSession::path() const
{
    return kPrefix + _token + QLatin1Char('/');
}

QString WebSession::url(const QString &host) const
{
    // The port is asked of the receiver on each call, not remembered from the session's start.
    const QString port = _receiver ? QString::number(_receiver->port()) : QString();
    return QStringLiteral("http://%1:%2%3").arg(host, port, path());
}

void WebSession::close()
{
    // The destructor calls close() too; this check keeps ended() from being emitted a second time
    // after an explicit close.
    if (!_open)
        return;
    // Cleared before any piece is woken: _awaitTurn() lets woken pieces through when their turn is
    // gone, and _upload() then relies on _open to turn them away. The route itself stays
    // registered, and _handle() answers it with the invalid-link page.
    _open = false;
    _idleTimer.stop();
    for (UploadTurn &turn : _turns) // the pieces waiting for their turn are answered now
        _wakeTurn(turn);
    _turns.clear();
    Q_EMIT ended();
}

bool WebSession::sameSecret(const QByteArray &a, const QByteArray &b)
{
    // CRYPTO_memcmp needs two buffers of the same length, so the sizes are compared first; only
    // the length can show in the timing, never the position of the first difference.
    return a.size() == b.size() && CRYPTO_memcmp(a.constData(), b.constData(), static_cast<size_t>(a.size())) == 0;
}

void WebSession::_touch()
{
    _idleTimer.start();
}

QCoro::Task<HttpResponse> WebSession::_handle(HttpRequest &request)
{
    // For "/w/abc/state" rest is "abc/state" and the token "abc"; for "/w/abc" there is no slash
    // and the whole rest is the token.
    const QString rest = request.path.mid(kPrefix.size());
    const qsizetype slash = rest.indexOf(QLatin1Char('/'));
    const QString token = slash < 0 ? rest : rest.left(slash);
    if (!_open || !sameSecret(token.toLatin1(), _token.toLatin1()))
        co_return invalidLinkPage();
    // Runs only after the token matched, so requests with a wrong token cannot keep a forgotten
    // session open.
    _touch();
    if (slash < 0) { // the page's own relative addresses need the closing slash
        // 308 makes the browser repeat the request with the same method. The target is built from
        // the session's own path, not from the request.
        HttpResponse moved = HttpResponse::empty(308);
        moved.addHeader("Location", path().toLatin1());
        co_return moved;
    }
    // _route() takes the path by reference; the temporary made here lives until the awaited
    // coroutine has finished.
    co_return co_await _route(request, rest.mid(slash + 1));
}

QCoro::Task<HttpResponse> WebSession::_route(HttpRequest &request, const QString &rest)
{
    // The page and its assets are served before a client is recorded, so loading them alone
    // neither uses up a client entry nor asks the user anything.
    const bool get = request.method == "GET";
    if (get && rest.isEmpty())
        co_return asset(QStringLiteral("index.html"), "text/html; charset=utf-8");
    if (get && rest == QLatin1String("app.js"))
        co_return asset(QStringLiteral("app.js"), "text/javascript; charset=utf-8");
    if (get && rest == QLatin1String("app.css"))
        co_return asset(QStringLiteral("app.css"), "text/css; charset=utf-8");

    bool tooMany = false;
    // A copy, not the reference _clientFor() returns: _clients may grow and move its elements
    // while this request is suspended.
    const Client client = _clientFor(request, tooMany);
    if (tooMany)
        co_return textAnswer(429, QStringLiteral("连接的浏览器太多"));
    // Answered before the access check, because a waiting or refused browser learns its standing
    // from here.
    if (get && rest == QLatin1String("state"))
        co_return _state(client);
    if (client.access != Access::Allowed)
        co_return textAnswer(403, client.access == Access::Refused ? QStringLiteral("电脑拒绝了访问")
                                                                   : QStringLiteral("等待电脑允许"));
    if (get && rest == QLatin1String("upload-status"))
        co_return co_await _uploadStatus(request, client);
    if (request.method == "POST" && rest == QLatin1String("upload"))
        co_return co_await _upload(request, client);
    if (request.method == "POST" && rest == QLatin1String("text"))
        co_return co_await _receiveText(request, client);
    // The index 5 is the length of "file/", so "file/abc" passes on the id "abc".
    if (get && rest.startsWith(QLatin1String("file/")))
        co_return _download(request, rest.mid(5));
    co_return HttpResponse::empty(404);
}

QString WebSession::browserLabel(const QString &userAgent)
{
    struct Kind {
        const char *marker;
        const char *name;
    };
    // First match wins: iPad and Android tablets also say "Mobile", Android says "Linux".
    static constexpr Kind kinds[] = {{"iPhone", "iPhone"}, {"iPad", "iPad"},        {"Android", "Android"},
                                     {"HarmonyOS", "HarmonyOS"}, {"Windows", "Windows"}, {"Macintosh", "Mac"},
                                     {"CrOS", "ChromeOS"}, {"Linux", "Linux"}};
    for (const Kind &kind : kinds) {
        if (userAgent.contains(QLatin1String(kind.marker)))
            return QStringLiteral("浏览器 · ") + QLatin1String(kind.name);
    }
    return QStringLiteral("浏览器");
}

WebSession::Client &WebSession::_clientFor(const HttpRequest &request, bool &tooMany)
{
    // Returned only together with tooMany, to have something to refer to; the caller must test the
    // flag before it uses the client. The flag is only ever set here, so the caller starts it at
    // false.
    static Client none;
    const QString address = request.remoteAddress.isNull() ? QStringLiteral("Unknown")
                                                           : request.remoteAddress.toString();
    const QString userAgent = QString::fromUtf8(request.header("User-Agent").value_or(QByteArray()))
                                  .left(kMaxUserAgentShown);
    // A browser is the pair of address and shortened User-Agent, so both sides of the comparison
    // must be cut to the same length. Entries are not removed, so a refused browser finds its
    // refusal again instead of raising a new question.
    for (Client &client : _clients) {
        if (client.address == address && client.userAgent == userAgent)
            return client;
    }
    if (_clients.size() >= kMaxClients) {
        tooMany = true;
        return none;
    }
    Client client;
    client.id = QStringLiteral("b%1").arg(++_clientCounter);
    client.address = address;
    client.userAgent = userAgent;
    client.label = browserLabel(userAgent);
    client.access = _options.allowAll ? Access::Allowed : Access::Waiting;
    _clients.append(client);
    qCInfo(lcWeb).noquote() << "Browser" << client.label << "from" << address
                            << (_options.allowAll ? "allowed" : "asks for access");
    Q_EMIT clientsChanged();
    if (client.access == Access::Waiting)
        Q_EMIT consentRequested(client.id, client.address, client.label);
    // Taken from the list rather than from the local copy, so an answer() given inside one of the
    // signal handlers above is already in effect for this request.
    return _clients.last();
}

void WebSession::answer(const QString &clientId, bool allow)
{
    for (Client &client : _clients) {
        // Only a waiting client can be decided: a second answer, or one for an unknown id, changes
        // nothing and emits nothing.
        if (client.id == clientId && client.access == Access::Waiting) {
            client.access = allow ? Access::Allowed : Access::Refused;
            Q_EMIT clientsChanged();
            return;
        }
    }
}

HttpResponse WebSession::_state(const Client &client) const
{
    Json body = Json::object();
    body["access"] = client.access == Access::Allowed   ? "allowed"
                     : client.access == Access::Refused ? "refused"
                                                         : "waiting";
    // A browser that is not allowed gets the access word alone, with no hint of which files or
    // texts are offered.
    if (client.access == Access::Allowed) {
        body["maxPiece"] = kMaxUploadPiece;
        Json files = Json::array();
        for (const OfferedFile &offer : _offers) {
            Json file = Json::object();
            file["id"] = toStd(offer.id);
            file["name"] = toStd(offer.name);
            file["size"] = offer.size;
            files.push_back(std::move(file));
        }
        body["files"] = std::move(files);
        Json texts = Json::array();
        for (const Text &text : _offeredTexts) {
            Json item = Json::object();
            item["id"] = toStd(text.id);
            item["text"] = toStd(text.text);
            texts.push_back(std::move(item));
        }
        body["texts"] = std::move(texts);
    }
    return jsonAnswer(200, body);
}

bool WebSession::offerFile(const QString &path)
{
    const QFileInfo info(path);
    if (!info.isFile() || !info.isReadable() || _offers.size() >= kMaxOfferedFiles)
        return false;
    // The canonical path resolves links and "..", so the same file reached by two paths counts as
    // one offer.
    const QString canonical = info.canonicalFilePath();
    for (const OfferedFile &offer : _offers) {
        if (offer.path == canonical)
            return true;
    }
    // The random id is what browsers ask for; the path stays on this computer. The size is the one
    // at the time of offering, while _download() measures the file again.
    _offers.append(OfferedFile{QUuid::createUuid().toString(QUuid::WithoutBraces), info.fileName(), canonical,
                               info.size()});
    Q_EMIT offersChanged();
    return true;
}

namespace {

// Keeps the newest first and drops from the end: with 100 texts held, the next one pushes out the
// oldest.
void keepNewest(QList<WebSession::Text> &texts, WebSession::Text text)
{
    texts.prepend(std::move(text));
    while (texts.size() > WebSession::kMaxTexts)
        texts.removeLast();
}

} // namespace

bool WebSession::offerText(const QString &text)
{
    // The bound counts UTF-8 bytes, not characters: 65536 bytes hold about 21,800 Chinese
    // characters at three bytes each.
    if (text.trimmed().isEmpty() || text.toUtf8().size() > kMaxTextBytes)
        return false;
    keepNewest(_offeredTexts, Text{QUuid::createUuid().toString(QUuid::WithoutBraces), text, QString()});
    Q_EMIT textsChanged();
    return true;
}

void WebSession::withdrawText(const QString &id)
{
    if (_offeredTexts.removeIf([&](const Text &text) { return text.id == id; }) > 0)
        Q_EMIT textsChanged();
}

QCoro::Task<HttpResponse> WebSession::_receiveText(HttpRequest &request, Client client)
{
    QPointer<WebSession> guard(this);
    // The declared length is required and checked before any of the body is read, so an oversized
    // text is refused without taking up memory.
    if (!request.contentLength)
        co_return textAnswer(411, QStringLiteral("Content-Length required"));
    if (*request.contentLength > kMaxTextBytes)
        co_return textAnswer(413, QStringLiteral("文字太长，请作为文件发送"));
    QByteArray body;
    co_await request.readWholeBody(body, kMaxTextBytes);
    if (!guard)
        co_return HttpResponse::empty(503);
    // Stateless makes a character cut off at the end of the body count as an error instead of
    // being kept for a next call. The decoding happens in the conversion to QString below, so
    // hasError() means something only after it.
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const QString text = decoder(body);
    if (decoder.hasError() || text.trimmed().isEmpty())
        co_return textAnswer(400, QStringLiteral("not a text"));
    keepNewest(_receivedTexts, Text{QUuid::createUuid().toString(QUuid::WithoutBraces), text, client.label});
    Q_EMIT textsChanged();
    Q_EMIT textReceived(text, client.label);
    co_return textAnswer(200, QStringLiteral("ok"));
}

void WebSession::withdrawFile(const QString &id)
{
    if (_offers.removeIf([&](const OfferedFile &offer) { return offer.id == id; }) > 0)
        Q_EMIT offersChanged();
}

std::optional<qint64> WebSession::_freeSpace() const
{
    if (!_receiver)
        return std::nullopt;
    // The receive folder may not exist yet: its nearest existing parent holds it.
    QDir folder(_receiver->receiveDirectoryPath());
    while (!folder.exists() && !folder.isRoot()) {
        if (!folder.cdUp())
            break;
    }
    const QStorageInfo storage(folder.absolutePath());
    if (!storage.isValid())
        return std::nullopt;
    return storage.bytesAvailable();
}

namespace {

// The request's own key: the browser's file id with the receiver's clean-up, under a
// prefix of its own, so no browser can name a protocol transfer's working files.
std::optional<QString> browserKey(const HttpRequest &request)
{
    // An id that the clean-up would alter is refused rather than altered, so two different ids
    // cannot fall together into one key. An accepted "abc" becomes "web-abc".
    const auto id = request.queryValue(QStringLiteral("id"));
    if (!id || id->isEmpty() || id->size() > WebSession::kMaxFileIdLength)
        return std::nullopt;
    const QString cleaned = transfer_names::safeTransferId(*id);
    if (cleaned != *id)
        return std::nullopt;
    return QStringLiteral("web-") + cleaned;
}

// The request rewritten as one of the receiver's own upload routes.
void handOn(HttpRequest &request, const QString &route, const QString &key, const QString &label)
{
    // Rebuilds the query from the new key and the three known items; anything else the browser
    // sent is dropped. The values are collected before rawQuery is replaced. Encoding them keeps a
    // name such as "a&b.txt" one value, as "a%26b.txt".
    QList<QPair<QString, QString>> items{{protocol::query::kId, key}};
    for (const QLatin1String name : {protocol::query::kName, protocol::query::kSize, protocol::query::kOffset}) {
        const auto value = request.queryValue(name);
        if (value)
            items.append({name, *value});
    }
    QByteArray raw;
    for (const auto &[name, value] : items) {
        if (!raw.isEmpty())
            raw += '&';
        raw += QUrl::toPercentEncoding(name) + '=' + QUrl::toPercentEncoding(value);
    }
    request.path = route;
    request.rawQuery = raw;
    request.peerLabel = label;
}

} // namespace

QCoro::Task<HttpResponse> WebSession::_uploadStatus(HttpRequest &request, Client client)
{
    QPointer<WebSession> guard(this);
    const auto key = browserKey(request);
    if (!key)
        co_return textAnswer(400, QStringLiteral("bad id"));
    // Taken from the browser's own query, before handOn() replaces it.
    const std::optional<QString> sizeText = request.queryValue(QStringLiteral("size"));
    handOn(request, protocol::route::kUploadStatus, *key, client.label);
    HttpResponse held = co_await _receiver->routeRequest(request);
    if (!guard || held.status != 200)
        co_return held;
    // Passes the receiver's count to the turns, so pieces waiting at or before that point can go
    // on.
    _heldNow(*key, held.body.toLongLong());
    // A file larger than the free space is refused before its first byte.
    bool ok = false;
    const qint64 size = sizeText ? sizeText->toLongLong(&ok) : 0;
    const std::optional<qint64> free = _freeSpace();
    // Only the missing part has to fit: of a 10 MiB file with 4 MiB held, 6 MiB are needed.
    // Without a readable size needed is 0 and the receiver's answer is passed on.
    const qint64 needed = ok ? size - held.body.toLongLong() : 0;
    if (free && needed > *free)
        co_return textAnswer(507, QStringLiteral("电脑上的空间不足：还需要 %1，只剩 %2").arg(byteText(needed), byteText(*free)));
    co_return held;
}

QCoro::Task<HttpResponse> WebSession::_upload(HttpRequest &request, Client client)
{
    // The checks down to the wait read only the head of the request, so a piece that must fail is
    // answered at once and takes no place among the waiting ones.
    QPointer<WebSession> guard(this);
    const auto key = browserKey(request);
    if (!key)
        co_return textAnswer(400, QStringLiteral("bad id"));
    if (!request.contentLength)
        co_return textAnswer(411, QStringLiteral("Content-Length required"));
    if (*request.contentLength > kMaxUploadPiece)
        co_return textAnswer(413, QStringLiteral("piece larger than %1 bytes").arg(kMaxUploadPiece));
    const QString name = transfer_names::safeFileName(request.queryValue(QStringLiteral("name")));
    bool offsetOk = false;
    // A missing offset means 0, the start of the file, while an unreadable one is refused. A
    // missing or unreadable size only switches off the check against the file's end.
    const qint64 offset = request.queryValue(QStringLiteral("offset")).value_or(QStringLiteral("0")).toLongLong(&offsetOk);
    bool sizeOk = false;
    const qint64 size = request.queryValue(QStringLiteral("size")).value_or(QString()).toLongLong(&sizeOk);
    // A piece outside the file would wait for a turn that never comes.
    if (!offsetOk || offset < 0 || (sizeOk && offset + *request.contentLength > size))
        co_return textAnswer(400, QStringLiteral("piece outside the file"));
    const std::optional<qint64> free = _freeSpace();
    if (free && *request.contentLength > *free)
        co_return textAnswer(507, QStringLiteral("电脑上的磁盘已满：已收到的部分已保存，腾出空间后可继续"));

    if (!co_await _awaitTurn(*key, offset) || !guard)
        co_return HttpResponse::empty(503);
    // close() clears the turns, which _awaitTurn() reports as leave to go on; this test is what
    // stops the piece then.
    if (!_open) // closed while the piece waited
        co_return invalidLinkPage();
    // Counted before the hand-over suspends, so other pieces of the file keep waiting meanwhile.
    // _pieceAnswered() takes the count back on success and on an exception alike. With no turn to
    // be had, the piece goes on uncounted.
    if (UploadTurn *turn = _turnFor(*key))
        ++turn->handing;
    HttpResponse answer;
    try {
        handOn(request, protocol::route::kUploadChunk, *key, client.label);
        answer = co_await _receiver->routeRequest(request);
    } catch (...) {
        if (guard)
            _pieceAnswered(*key, nullptr);
        throw;
    }
    if (!guard)
        co_return answer;
    _pieceAnswered(*key, &answer);
    // The body "ok" marks the piece that completed the file; a piece taken before that is answered
    // with the number of bytes held, so a file is listed once its last piece is in.
    if (answer.status == 200 && answer.body == "ok") {
        _received.prepend(ReceivedItem{name, sizeOk ? size : 0, client.label});
        if (_received.size() > kMaxReceivedShown)
            _received.removeLast();
        Q_EMIT receivedChanged();
    }
    co_return answer;
}

// The key is taken by value because the coroutine keeps it in its own frame across the waits and
// in the timer's handler.
QCoro::Task<bool> WebSession::_awaitTurn(QString key, qint64 offset)
{
    QPointer<WebSession> guard(this);
    // The quiet spell: restarted whenever a piece of the file is taken; at its end the
    // waiting pieces are woken and go on.
    QTimer quiet;
    quiet.setSingleShot(true);
    connect(&quiet, &QTimer::timeout, this, [this, key] {
        const auto it = _turns.find(key);
        if (it != _turns.end())
            _wakeTurn(*it);
    });
    quiet.start(kTurnWait);
    for (;;) {
        const auto it = _turns.find(key);
        // Three ways on: no turn is kept for the file; nothing is being handed over and the offset
        // is not past the known point; or the quiet spell has run out. With next at 4194304, the
        // piece at 8388608 waits until the one at 4194304 is taken and next reaches 8388608.
        if (it == _turns.end() || (it->handing == 0 && (it->next < 0 || offset <= it->next)) || !quiet.isActive())
            co_return true;
        if (it->waiting >= kMaxWaitingPieces)
            co_return false;
        // The first piece to wait makes the promise and later ones share it, so one finish wakes
        // them all; each then tests the conditions anew.
        if (!it->changed) {
            it->changed = std::make_shared<QPromise<void>>();
            it->changed->start();
        }
        // Remembered to tell progress from a mere wake-up: only a changed point restarts the quiet
        // timer, so failed pieces cannot prolong the wait.
        const qint64 nextBefore = it->next;
        const QFuture<void> woken = it->changed->future();
        ++it->waiting;
        co_await woken;
        if (!guard)
            co_return false;
        // Looked up again because the entry may have been moved or erased during the wait.
        const auto now = _turns.find(key);
        if (now != _turns.end())
            now->waiting = std::max(0, now->waiting - 1);
        if (now == _turns.end() || now->next != nextBefore)
            quiet.start(kTurnWait);
    }
}

void WebSession::_pieceAnswered(const QString &key, const HttpResponse *answer)
{
    const auto it = _turns.find(key);
    if (it == _turns.end())
        return;
    // Held at zero because the entry may be younger than the piece: the turn may have been erased
    // on completion, or refused by _turnFor(), and made anew since.
    it->handing = std::max(0, it->handing - 1);
    if (answer && answer->status == 200 && answer->body == "ok") {
        // Woken before the erase, which would destroy the promise along with the entry. The woken
        // pieces find no turn and go on to the receiver.
        _wakeTurn(*it);
        _turns.erase(it);
        return;
    }
    // The receiver answers a piece with what it holds: 200 when it took the piece, 409 when
    // the piece was not where the file stands. A piece it failed on (a lost connection, no
    // room for the body, a full disk) added nothing, so the point stays.
    bool ok = false;
    // A 409 with body "4194304" sets next to 4194304. No answer, another status or a body that is
    // no number leaves ok false and next as it was.
    const qint64 held = answer && (answer->status == 200 || answer->status == 409) ? answer->body.toLongLong(&ok) : -1;
    if (ok)
        it->next = held;
    _wakeTurn(*it);
}

void WebSession::_wakeTurn(UploadTurn &turn)
{
    // The promise is moved out first, so a woken piece that must wait again makes a fresh one, and
    // the local pointer keeps this one alive until it is finished.
    const std::shared_ptr<QPromise<void>> changed = std::move(turn.changed);
    if (changed && !changed->future().isFinished())
        changed->finish();
}

WebSession::UploadTurn *WebSession::_turnFor(const QString &key)
{
    // Only a new key at the bound triggers the clearing, and entries with pieces being handed over
    // or waiting are kept. If that frees nothing the caller gets null.
    if (!_turns.contains(key) && _turns.size() >= kMaxUploadTurns) {
        _turns.removeIf([](QHash<QString, UploadTurn>::iterator it) { return it->handing == 0 && it->waiting == 0; });
        if (_turns.size() >= kMaxUploadTurns)
            return nullptr;
    }
    // Creates the entry when there is none, with next unknown. The pointer leads into the hash and
    // may go stale with the next insertion, so it must not be kept across a co_await.
    return &_turns[key];
}

void WebSession::_heldNow(const QString &key, qint64 held)
{
    UploadTurn *turn = _turnFor(key);
    // While a piece is being handed over, the count told may already be out of date; the answer to
    // that piece sets the point instead.
    if (!turn || turn->handing > 0)
        return;
    turn->next = held;
    _wakeTurn(*turn);
}

// For "é.txt" this gives filename="_.txt" and filename*=UTF-8''%C3%A9.txt. Quotes, backslashes and
// control characters become "_" too, as they could end the quoted string or the header line.
// Replacement goes by UTF-16 unit, so an emoji leaves two underscores.
QByteArray WebSession::contentDisposition(const QString &name)
{
    QByteArray ascii;
    for (const QChar c : name) {
        const char16_t u = c.unicode();
        ascii += (u >= 0x20 && u < 0x7f && u != '"' && u != '\\') ? static_cast<char>(u) : '_';
    }
    // RFC 5987 attr-char: letters, digits and !#$&+-.^_`|~ stay; everything else escaped.
    const QByteArray exact = QUrl::toPercentEncoding(name, "!#$&+^`|");
    return "attachment; filename=\"" + ascii + "\"; filename*=UTF-8''" + exact;
}

HttpResponse WebSession::_download(const HttpRequest &request, const QString &id) const
{
    // The id is only compared with the offers, so no path is ever built from the request. The
    // pointer stays valid because this method does not suspend.
    const OfferedFile *offer = nullptr;
    for (const OfferedFile &candidate : _offers) {
        if (candidate.id == id)
            offer = &candidate;
    }
    if (!offer)
        return textAnswer(404, QStringLiteral("文件已不再提供"));
    auto file = std::make_unique<QFile>(offer->path);
    if (!file->open(QIODevice::ReadOnly))
        return textAnswer(410, QStringLiteral("文件已不在电脑上"));
    const qint64 size = file->size();
    qint64 first = 0;
    // For an empty file this is -1, which is why the stream's length is set to 0 separately below.
    qint64 last = size - 1;
    int status = 200;
    HttpResponse response;
    if (const auto header = request.header("Range")) {
        if (const auto range = byteRange(*header, size)) {
            // byteRange() marks a range outside the file with -1; the 416 answer names the full
            // size, so the client can ask again within it.
            if (range->first < 0) {
                response = textAnswer(416, QStringLiteral("range not satisfiable"));
                response.addHeader("Content-Range", "bytes */" + QByteArray::number(size));
                return response;
            }
            first = range->first;
            last = range->second;
            status = 206;
        }
    }
    if (!file->seek(first))
        return textAnswer(500, QStringLiteral("cannot read the file"));
    response.status = status;
    response.contentType = "application/octet-stream";
    response.addHeader("Content-Disposition", contentDisposition(offer->name));
    response.addHeader("Accept-Ranges", "bytes");
    if (status == 206)
        response.addHeader("Content-Range", "bytes " + QByteArray::number(first) + '-' + QByteArray::number(last)
                                                       + '/' + QByteArray::number(size));
    // Both ends are inclusive, hence the + 1: "bytes=200-" of 1000 bytes sends 999 - 200 + 1 =
    // 800.
    response.stream = std::make_shared<FileRangeStream>(std::move(file), size == 0 ? 0 : last - first + 1);
    return response;
}

} // namespace ferlox
