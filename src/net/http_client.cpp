#include "net/http_client.h"

#include "support/errors.h"

#include <QCoroNetworkReply>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QTimer>
#include <QUrlQuery>
#include <algorithm>

namespace ferlox::net {

Q_LOGGING_CATEGORY(lcHttpClient, "ferlox.http.client")

namespace {

using std::chrono::milliseconds;

// Watches one reply's steps and aborts it when a step takes longer than its limit.
class StepWatch : public QObject {
public:
    StepWatch(QNetworkReply *reply, milliseconds openLimit, milliseconds headLimit)
        : m_reply(reply), m_headLimit(headLimit)
    {
        m_timer.setSingleShot(true);
        connect(&m_timer, &QTimer::timeout, this, [this] {
            m_expired = m_step;
            m_expiredLimit = std::chrono::duration_cast<milliseconds>(
                std::chrono::milliseconds(m_timer.interval()));
            if (m_reply)
                m_reply->abort();
        });
        connect(reply, &QNetworkReply::requestSent, this, [this] {
            if (m_step != Step::Open)
                return;
            m_step = Step::Head;
            m_timer.start(m_headLimit);
        });
        connect(reply, &QNetworkReply::metaDataChanged, this, &StepWatch::headArrived);
        connect(reply, &QNetworkReply::readyRead, this, &StepWatch::headArrived);
        m_step = Step::Open;
        m_timer.start(openLimit);
    }

    enum class Step { None, Open, Head, Body };

    Step expired() const { return m_expired; }
    milliseconds expiredLimit() const { return m_expiredLimit; }

private:
    void headArrived()
    {
        if (m_step == Step::Body)
            return;
        m_step = Step::Body;
        m_timer.stop();
    }

    QPointer<QNetworkReply> m_reply;
    milliseconds m_headLimit;
    QTimer m_timer;
    Step m_step = Step::None;
    Step m_expired = Step::None;
    milliseconds m_expiredLimit{0};
};

[[noreturn]] void throwTransportError(QNetworkReply &reply, const QUrl &url)
{
    const QString where = url.host() + QLatin1Char(':') + QString::number(url.port());
    switch (reply.error()) {
    case QNetworkReply::ConnectionRefusedError:
        throw SocketError(QStringLiteral("Connection refused (%1)").arg(where));
    case QNetworkReply::TimeoutError:
        throw TimeoutError(QStringLiteral("Operation timed out (%1)").arg(where));
    case QNetworkReply::RemoteHostClosedError:
        throw SocketError(QStringLiteral("Connection closed by peer (%1)").arg(where));
    case QNetworkReply::HostNotFoundError:
        throw SocketError(QStringLiteral("Host not found (%1)").arg(where));
    case QNetworkReply::UnknownNetworkError:
        // What the network layer reports when an open connection breaks off (the peer
        // went away in the middle of a request); its own text says nothing.
        throw SocketError(QStringLiteral("Connection broken (%1): %2").arg(where, reply.errorString()));
    default:
        break;
    }
    const QString text = reply.errorString();
    if (text.contains(QLatin1String("unreachable"), Qt::CaseInsensitive))
        throw SocketError(QStringLiteral("No route to host (%1): %2").arg(where, text));
    throw SocketError(QStringLiteral("%1 (%2)").arg(text, where));
}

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
    : m_connectTimeout(connectTimeout), m_manager(std::make_unique<QNetworkAccessManager>())
{
    m_manager->setAutoDeleteReplies(false);
    m_manager->setProxy(QNetworkProxy::NoProxy);
}

HttpClient::~HttpClient() { close(); }

void HttpClient::close()
{
    if (!m_manager)
        return;
    // Aborting every reply cuts its connection; a fresh manager starts with none.
    const auto replies = m_manager->findChildren<QNetworkReply *>();
    for (QNetworkReply *reply : replies)
        reply->abort();
    m_manager->clearConnectionCache();
}

QCoro::Task<ClientResponse> HttpClient::get(QUrl url, StepLimits limits)
{
    return send("GET", std::move(url), QByteArray(), false, QByteArray(), limits);
}

QCoro::Task<ClientResponse> HttpClient::post(QUrl url, QByteArray body, StepLimits limits, QByteArray contentType)
{
    return send("POST", std::move(url), std::move(body), true, std::move(contentType), limits);
}

QCoro::Task<ClientResponse> HttpClient::send(QByteArray verb, QUrl url, QByteArray body, bool hasBody,
                                           QByteArray contentType, StepLimits limits)
{
    QNetworkRequest request(url);
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    request.setAttribute(QNetworkRequest::Http2AllowedAttribute, false);
    request.setTransferTimeout(static_cast<int>(std::chrono::milliseconds(kIdleLimit).count()));
    if (hasBody)
        request.setHeader(QNetworkRequest::ContentTypeHeader, contentType);

    QNetworkReply *raw = hasBody ? m_manager->sendCustomRequest(request, verb, body)
                                 : m_manager->get(request);
    std::unique_ptr<QNetworkReply, void (*)(QNetworkReply *)> reply(raw, [](QNetworkReply *r) { r->deleteLater(); });
    StepWatch watch(raw, std::min(limits.open, m_connectTimeout), limits.head);

    co_await qCoro(raw).waitForFinished(std::chrono::milliseconds(-1));

    if (watch.expired() != StepWatch::Step::None) {
        const char *step = watch.expired() == StepWatch::Step::Open ? "opening" : "waiting for the answer to";
        throw TimeoutError(QStringLiteral("Timed out after %1 ms %2 %3 %4")
                               .arg(watch.expiredLimit().count())
                               .arg(QString::fromLatin1(step), QString::fromLatin1(verb), url.path()));
    }
    const QVariant status = raw->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    if (!status.isValid())
        throwTransportError(*raw, url);

    ClientResponse response;
    response.status = status.toInt();
    response.headers = raw->rawHeaderPairs();
    response.body = raw->readAll();
    co_return response;
}

} // namespace ferlox::net
