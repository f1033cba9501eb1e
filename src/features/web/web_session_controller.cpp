/*
 * Gives QML a browser session as plain properties and calls. open takes the transfer service from
 * the page state, lists the addresses and creates a WebSession; the other calls pass through to
 * that session and do nothing useful without one. The lists are built from the session on each
 * read, and the session's own signals are joined into the one signal changed, after which bindings
 * read everything again.
 */
#include "web_session_controller.h"

#include "features/devices/devices_page.h"
#include "platform/network_interfaces.h"
#include "services/transfer/http_transfer_service.h"
#include "services/web/web_session.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QUrl>
#include <QVariantMap>

namespace ferlox {

WebSessionController::WebSessionController(QObject *parent) : QObject(parent) {}

// Defined here because the header only declares WebSession, and unique_ptr needs the complete type
// to delete it.
WebSessionController::~WebSessionController() = default;

// Affects the next open; a session that exists already keeps the service it was created with.
void WebSessionController::setPageState(QObject *pageState)
{
    if (_pageState == pageState)
        return;
    _pageState = pageState;
    Q_EMIT changed();
}

// Gives null when the page state is unset, already destroyed or of another type, or when its
// context has no services yet.
HttpTransferService *WebSessionController::receiver() const
{
    const auto *page = qobject_cast<DevicesPageState *>(_pageState.data());
    if (!page || !page->context() || !page->context()->hasServices())
        return nullptr;
    return &page->context()->transfer();
}

// A session that has ended may still be held. This is then false and url is empty, but the lists
// can still be read until close or the next open.
bool WebSessionController::active() const
{
    return _session && _session->isOpen();
}

QString WebSessionController::url() const
{
    if (!active() || _addresses.isEmpty())
        return QString();
    // Falls back to the first address if the index is out of range; the list is known not to be
    // empty here.
    return _session->url(_addresses.value(_addressIndex, _addresses.first()));
}

void WebSessionController::setAddressIndex(int index)
{
    // An index outside the list is ignored and the current choice stays.
    if (index < 0 || index >= _addresses.size() || index == _addressIndex)
        return;
    _addressIndex = index;
    Q_EMIT changed();
}

bool WebSessionController::open()
{
    HttpTransferService *service = receiver();
    // Checked before any state changes, so a failed call leaves an earlier session and its
    // addresses as they were. Port 0 is taken as not listening.
    if (!service || service->port() == 0)
        return false;
    _addresses.clear();
    for (const auto &address : platform::ipv4InterfaceAddresses())
        _addresses.append(address.address.toString());
    // Keeps the list from being empty, so url has a host to show; the loopback address can be
    // reached from this computer alone.
    if (_addresses.isEmpty())
        _addresses.append(QStringLiteral("127.0.0.1"));
    _addressIndex = 0;
    // Replaces any earlier session, which is destroyed once the new one has been built.
    _session = std::make_unique<WebSession>(*service);
    WebSession *session = _session.get();
    // Connections belong to this session object and disappear with it, so opening again does not
    // leave doubled signals.
    for (auto signal : {&WebSession::clientsChanged, &WebSession::offersChanged, &WebSession::receivedChanged,
                        &WebSession::textsChanged, &WebSession::ended})
        connect(session, signal, this, &WebSessionController::changed);
    connect(session, &WebSession::consentRequested, this, &WebSessionController::consentRequested);
    Q_EMIT changed();
    return true;
}

void WebSessionController::close()
{
    if (!_session)
        return;
    // Released before the signal, so bindings that read again on changed find no session and get
    // empty lists and an empty url.
    _session.reset(); // its link answers "no longer valid" from now on
    Q_EMIT changed();
}

void WebSessionController::answer(const QString &clientId, bool allow)
{
    if (_session)
        _session->answer(clientId, allow);
}

// Each URL is tried by itself, so one refusal does not stop the rest. Of three URLs, one remote
// and one the session turns down, the result is 2; without a session it is 3.
int WebSessionController::offerUrls(const QList<QUrl> &urls)
{
    int refused = 0;
    for (const QUrl &url : urls) {
        if (!_session || !url.isLocalFile() || !_session->offerFile(url.toLocalFile()))
            ++refused;
    }
    return refused;
}

void WebSessionController::withdraw(const QString &id)
{
    if (_session)
        _session->withdrawFile(id);
}

void WebSessionController::copyUrl() const
{
    copyText(url());
}

void WebSessionController::copyText(const QString &text) const
{
    if (QClipboard *clipboard = QGuiApplication::clipboard())
        clipboard->setText(text);
}

bool WebSessionController::offerText(const QString &text)
{
    return _session && _session->offerText(text);
}

void WebSessionController::withdrawText(const QString &id)
{
    if (_session)
        _session->withdrawText(id);
}

namespace {

// Serves both received and offered texts. The map keys are the names QML reads, so renaming one
// here breaks the delegates that use it.
QVariantList textList(const QList<WebSession::Text> &texts)
{
    QVariantList list;
    for (const WebSession::Text &text : texts)
        list.append(QVariantMap{{QStringLiteral("id"), text.id},
                                {QStringLiteral("text"), text.text},
                                {QStringLiteral("from"), text.from}});
    return list;
}

} // namespace

QVariantList WebSessionController::receivedTexts() const
{
    return _session ? textList(_session->receivedTexts()) : QVariantList();
}

QVariantList WebSessionController::offeredTexts() const
{
    return _session ? textList(_session->offeredTexts()) : QVariantList();
}

QVariantList WebSessionController::clients() const
{
    QVariantList list;
    if (!_session)
        return list;
    for (const WebSession::Client &client : _session->clients()) {
        // Any state other than Allowed or Refused is shown as still waiting for an answer.
        const QString access = client.access == WebSession::Access::Allowed   ? QStringLiteral("已允许")
                               : client.access == WebSession::Access::Refused ? QStringLiteral("已拒绝")
                                                                              : QStringLiteral("等待允许");
        list.append(QVariantMap{{QStringLiteral("id"), client.id},
                                {QStringLiteral("label"), client.label},
                                {QStringLiteral("address"), client.address},
                                {QStringLiteral("access"), access}});
    }
    return list;
}

QVariantList WebSessionController::offers() const
{
    QVariantList list;
    if (!_session)
        return list;
    for (const WebSession::OfferedFile &offer : _session->offeredFiles())
        list.append(QVariantMap{{QStringLiteral("id"), offer.id},
                                {QStringLiteral("name"), offer.name},
                                {QStringLiteral("size"), offer.size}});
    return list;
}

// Entries carry no id, unlike clients and offers, so QML cannot refer back to a single received
// item through this list.
QVariantList WebSessionController::received() const
{
    QVariantList list;
    if (!_session)
        return list;
    for (const WebSession::ReceivedItem &item : _session->receivedItems())
        list.append(QVariantMap{{QStringLiteral("name"), item.name},
                                {QStringLiteral("bytes"), item.bytes},
                                {QStringLiteral("from"), item.from}});
    return list;
}

} // namespace ferlox
