/*
 * Starts a portal request over D-Bus and turns its outcome, which arrives later as a signal, into
 * one awaitable result. DesktopPortal::request() works out the path of the request object, sets a
 * PortalResponseWaiter listening there, makes the call, and then waits for the waiter to finish.
 * The stream operators define how file filters travel as call arguments, and registerPortalTypes()
 * has to run before such arguments are sent.
 */
#include "platform/desktop_portal.h"

#include <QCoroDBus>
#include <QCoroSignal>
#include <QDBusArgument>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusPendingCall>
#include <QDBusServiceWatcher>
#include <QObject>
#include <QUuid>
#include <memory>

namespace ferlox::platform {

Q_LOGGING_CATEGORY(lcPortal, "ferlox.portal")

namespace {

// Bound on the call that starts a request (not on the user's choice): a portal started by
// bus activation answers within a few seconds, one that takes longer is treated as absent.
constexpr int kPortalCallTimeoutMs = 15000;

constexpr auto kRequestInterface = "org.freedesktop.portal.Request";

// One glob rule of a file filter, sent as (us): type 0 is a glob pattern.
struct PortalFilterRule {
    uint type = 0;
    QString pattern;
};

} // namespace

} // namespace ferlox::platform

Q_DECLARE_METATYPE(ferlox::platform::PortalFilterRule)

namespace ferlox::platform {

namespace {

QDBusArgument &operator<<(QDBusArgument &argument, const PortalFilterRule &rule)
{
    argument.beginStructure();
    argument << rule.type << rule.pattern;
    argument.endStructure();
    return argument;
}

const QDBusArgument &operator>>(const QDBusArgument &argument, PortalFilterRule &rule)
{
    argument.beginStructure();
    argument >> rule.type >> rule.pattern;
    argument.endStructure();
    return argument;
}

} // namespace

// Wraps each glob in a rule of type 0: the label Images with *.jpg and *.png becomes (Images, [(0,
// *.jpg), (0, *.png)]).
QDBusArgument &operator<<(QDBusArgument &argument, const PortalFileFilter &filter)
{
    QList<PortalFilterRule> rules;
    for (const QString &glob : filter.globs)
        rules.append(PortalFilterRule{0, glob});
    argument.beginStructure();
    argument << filter.label << rules;
    argument.endStructure();
    return argument;
}

const QDBusArgument &operator>>(const QDBusArgument &argument, PortalFileFilter &filter)
{
    QList<PortalFilterRule> rules;
    argument.beginStructure();
    argument >> filter.label >> rules;
    argument.endStructure();
    // Cleared first so that reading into a used filter does not add to its old globs.
    filter.globs.clear();
    for (const PortalFilterRule &rule : rules)
        filter.globs.append(rule.pattern);
    return argument;
}

void registerPortalTypes()
{
    // Element types come before the types that contain them. Registering again on a later request
    // does no harm.
    qDBusRegisterMetaType<PortalFilterRule>();
    qDBusRegisterMetaType<QList<PortalFilterRule>>();
    qDBusRegisterMetaType<PortalFileFilter>();
    qDBusRegisterMetaType<QList<PortalFileFilter>>();
}

// Receives the Response signal of one request object. It listens on the path the request
// will have before the call is made, so an answer that comes at once is not missed, and
// ends the request as "other" when the portal leaves the bus meanwhile.
class PortalResponseWaiter : public QObject {
    Q_OBJECT
public:
    PortalResponseWaiter(QDBusConnection bus, const QString &path)
        : _bus(std::move(bus)),
          _watcher(QString::fromLatin1(kPortalService), _bus, QDBusServiceWatcher::WatchForUnregistration)
    {
        listen(path);
        connect(&_watcher, &QDBusServiceWatcher::serviceUnregistered, this, [this] {
            qCWarning(lcPortal) << "The portal left the bus while a request was open";
            onResponse(PortalResponse::Other, {});
        });
    }

    ~PortalResponseWaiter() override { stopListening(); }

    // Follows the request object the portal really created (older portals ignore the token).
    void follow(const QString &path)
    {
        if (path == _path)
            return;
        stopListening();
        listen(path);
    }

    bool done() const { return _response.has_value(); }
    PortalResponse response() const { return _response.value_or(PortalResponse{}); }

Q_SIGNALS:
    void finished();

private Q_SLOTS:
    void onResponse(uint code, const QVariantMap &results)
    {
        // The first ending counts: a second one, whether from the Response signal or from the
        // portal leaving the bus, is ignored, so finished() is emitted at most once.
        if (_response)
            return;
        // Stored before the signal goes out, because the resumed request() reads it through
        // response().
        _response = PortalResponse{code, results};
        Q_EMIT finished();
    }

private:
    void listen(const QString &path)
    {
        _path = path;
        _bus.connect(QString(), _path, QString::fromLatin1(kRequestInterface), QStringLiteral("Response"),
                      this, SLOT(onResponse(uint, QVariantMap)));
    }

    // The arguments have to match those in listen(), or the subscription stays in place.
    void stopListening()
    {
        _bus.disconnect(QString(), _path, QString::fromLatin1(kRequestInterface), QStringLiteral("Response"),
                         this, SLOT(onResponse(uint, QVariantMap)));
    }

    // Declared before _watcher, whose initialiser uses it; members are initialised in declaration
    // order.
    QDBusConnection _bus;
    QDBusServiceWatcher _watcher;
    QString _path;
    std::optional<PortalResponse> _response;
};

DesktopPortal::DesktopPortal(QDBusConnection bus) : _bus(std::move(bus)) {}

QCoro::Task<std::optional<PortalResponse>> DesktopPortal::request(QString interface, QString method,
                                                                  QVariantList arguments, QVariantMap options) const
{
    // From here on the coroutine uses this copy and its by-value parameters, so it does not touch
    // the DesktopPortal again after a wait.
    QDBusConnection bus = _bus;
    if (!bus.isConnected()) {
        qCInfo(lcPortal) << "No session bus, so no portal";
        co_return std::nullopt;
    }
    registerPortalTypes();
    // Id128 gives 32 hex digits without braces or dashes, which an object path element would not
    // allow.
    const QString token = QStringLiteral("ferlox_") + QUuid::createUuid().toString(QUuid::Id128);
    // The unique name loses its colon and its dots become underscores: :1.42 gives 1_42, and the
    // path ends in /request/1_42/ plus the token.
    const QString sender = bus.baseService().mid(1).replace(QLatin1Char('.'), QLatin1Char('_'));
    const QString expectedPath = QString::fromLatin1(kPortalPath) + QStringLiteral("/request/") + sender + QLatin1Char('/') + token;
    auto waiter = std::make_unique<PortalResponseWaiter>(bus, expectedPath);

    options.insert(QStringLiteral("handle_token"), token);
    arguments.append(options);
    QDBusMessage call = QDBusMessage::createMethodCall(QString::fromLatin1(kPortalService),
                                                       QString::fromLatin1(kPortalPath), interface, method);
    call.setArguments(arguments);
    const QDBusMessage reply = co_await bus.asyncCall(call, kPortalCallTimeoutMs);
    if (reply.type() != QDBusMessage::ReplyMessage) {
        qCInfo(lcPortal).noquote() << interface + QLatin1Char('.') + method << "unavailable:" << reply.errorName()
                                   << reply.errorMessage();
        co_return std::nullopt;
    }
    // A reply without an object path gives an empty handle, and the waiter stays on the expected
    // path.
    const QString handle = reply.arguments().value(0).value<QDBusObjectPath>().path();
    if (!handle.isEmpty())
        waiter->follow(handle);
    // The response may have come in while the call's reply was awaited; finished() would then not
    // be emitted again and the wait would not end.
    if (!waiter->done())
        co_await qCoro(waiter.get(), &PortalResponseWaiter::finished);
    co_return waiter->response();
}

} // namespace ferlox::platform

#include "desktop_portal.moc"
