#pragma once

#include <QObject>
#include <QPointer>
#include <QStringList>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>
#include <memory>

namespace ferlox {

class HttpTransferService;
class WebSession;

// The window's side of a browser session: opens and closes it on the running receiver and
// hands the sheet its address, the browsers, the offered files and what arrived, as plain
// lists. Created by the home page; the receiver comes from the page's controller.
class WebSessionController : public QObject {
    Q_OBJECT
    QML_ELEMENT
    // The home page's controller (DevicesPageState), whose receiver the session runs on.
    Q_PROPERTY(QObject *pageState READ pageState WRITE setPageState NOTIFY changed)
    Q_PROPERTY(bool active READ active NOTIFY changed)
    Q_PROPERTY(QString url READ url NOTIFY changed)
    Q_PROPERTY(QStringList addresses READ addresses NOTIFY changed)
    Q_PROPERTY(int addressIndex READ addressIndex WRITE setAddressIndex NOTIFY changed)
    Q_PROPERTY(QVariantList clients READ clients NOTIFY changed)
    Q_PROPERTY(QVariantList offers READ offers NOTIFY changed)
    Q_PROPERTY(QVariantList received READ received NOTIFY changed)
    // Texts the browsers sent and texts offered to them, newest first: {id, text, from}.
    Q_PROPERTY(QVariantList receivedTexts READ receivedTexts NOTIFY changed)
    Q_PROPERTY(QVariantList offeredTexts READ offeredTexts NOTIFY changed)

public:
    explicit WebSessionController(QObject *parent = nullptr);
    ~WebSessionController() override;

    QObject *pageState() const { return _pageState; }
    void setPageState(QObject *pageState);
    bool active() const;
    QString url() const;
    QStringList addresses() const { return _addresses; }
    int addressIndex() const { return _addressIndex; }
    void setAddressIndex(int index);
    QVariantList clients() const;
    QVariantList offers() const;
    QVariantList received() const;
    QVariantList receivedTexts() const;
    QVariantList offeredTexts() const;

    // Opens a new session (a fresh token); false when the receiver is not running.
    Q_INVOKABLE bool open();
    Q_INVOKABLE void close();
    Q_INVOKABLE void answer(const QString &clientId, bool allow);
    // Offers the local files among the URLs (picker or drop); gives how many were refused.
    Q_INVOKABLE int offerUrls(const QList<QUrl> &urls);
    Q_INVOKABLE void withdraw(const QString &id);
    Q_INVOKABLE void copyUrl() const;
    Q_INVOKABLE bool offerText(const QString &text);
    Q_INVOKABLE void withdrawText(const QString &id);
    Q_INVOKABLE void copyText(const QString &text) const;

Q_SIGNALS:
    void changed();
    void consentRequested(const QString &clientId, const QString &address, const QString &label);

private:
    HttpTransferService *receiver() const;

    QPointer<QObject> _pageState;
    std::unique_ptr<WebSession> _session;
    QStringList _addresses;
    int _addressIndex = 0;
};

} // namespace ferlox
