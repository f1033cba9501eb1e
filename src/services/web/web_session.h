#pragma once

#include "net/http_message.h"

#include <QElapsedTimer>
#include <QFuture>
#include <QHash>
#include <QList>
#include <QLoggingCategory>
#include <QObject>
#include <QPointer>
#include <QPromise>
#include <QString>
#include <QTimer>
#include <chrono>
#include <memory>

namespace ferlox {

Q_DECLARE_LOGGING_CATEGORY(lcWeb)

class HttpTransferService;

// A browser session: lets a phone's browser, which runs no Ferlox, send files into the
// receive folder and take the files this computer offers, through routes under
// /w/<token>/ on the receiver that already runs. The token is a bearer secret; a browser
// (its address and User-Agent) gets in only once the user allows it. The session ends when
// closed, when it is destroyed, or after a quiet spell without requests.
class WebSession : public QObject {
    Q_OBJECT

public:
    // Random bytes in a token: 128 bits, never guessed in the session's lifetime.
    static constexpr int kTokenBytes = 16;
    // A session nobody has used this long ends: a forgotten QR code stops opening the folder.
    static constexpr std::chrono::milliseconds kIdleTimeout{15 * 60 * 1000};
    // One upload request's body: the page sends pieces of this size, so a dropped
    // connection costs at most one piece, and the receiver holds one piece per request.
    static constexpr qint64 kMaxUploadPiece = 4 * 1024 * 1024;
    // Pieces of one file that wait for their turn at once: the page keeps six on their way;
    // twice that leaves room for the pieces of a cut connection still waiting while the page
    // resumes. A piece past it is answered 503 at once and sent again.
    static constexpr int kMaxWaitingPieces = 12;
    // Files whose turn is kept: more than the pieces a page keeps on their way; past it the
    // turns of files with no piece under way are forgotten (their next piece simply goes on
    // and is told where to resume).
    static constexpr int kMaxUploadTurns = 64;
    // A waiting piece goes on after this long without any piece of its file taken: the piece
    // before it may never come (its connection was cut), and the receiver's answer then tells
    // the page where to resume. Long enough for a 4 MiB piece on a slow phone link.
    static constexpr std::chrono::milliseconds kTurnWait{30'000};
    // Files offered at once: more than anyone picks by hand; keeps the page's list small.
    static constexpr int kMaxOfferedFiles = 500;
    // Browsers remembered in one session (waiting, allowed or refused): a stranger who
    // makes up User-Agents cannot grow the list or flood the window with questions.
    static constexpr int kMaxClients = 32;
    // Characters of a User-Agent kept for the window; the rest is never shown.
    static constexpr int kMaxUserAgentShown = 160;
    // A browser's file id (its transfer key): letters, digits, "_" and "-" up to this length.
    static constexpr int kMaxFileIdLength = 64;
    // Uploads that completed in this session, shown in the window.
    static constexpr int kMaxReceivedShown = 200;
    // One short text, either way: a note or a link, not a document (which goes as a file).
    static constexpr qint64 kMaxTextBytes = 64 * 1024;
    // Texts kept each way; the oldest goes first.
    static constexpr int kMaxTexts = 100;

    struct Options {
        std::chrono::milliseconds idleTimeout = kIdleTimeout;
        bool allowAll = false; // every browser is allowed without asking (ferlox-cli web --yes)
    };

    enum class Access { Waiting, Allowed, Refused };
    struct Client {
        QString id;
        QString address;
        QString userAgent; // at most kMaxUserAgentShown characters
        QString label;     // "浏览器 · iPhone"
        Access access = Access::Waiting;
    };
    struct OfferedFile {
        QString id;
        QString name;
        QString path;
        qint64 size = 0;
    };
    struct Text {
        QString id;
        QString text;
        QString from; // the browser's label; empty for a text this computer offers
    };
    struct ReceivedItem {
        QString name;
        qint64 bytes = 0;
        QString from; // the browser's label
    };

    // Opens a session on the receiver: its routes answer from now on.
    explicit WebSession(HttpTransferService &receiver, Options options, QObject *parent = nullptr);
    explicit WebSession(HttpTransferService &receiver) : WebSession(receiver, Options{}) {}
    ~WebSession() override;

    QString token() const { return _token; }
    // "/w/<token>/"
    QString path() const;
    // The address a browser opens: http://host:port/w/<token>/
    QString url(const QString &host) const;
    bool isOpen() const { return _open; }
    // Ends the session; its link stops working at once.
    void close();

    QList<Client> clients() const { return _clients; }
    // The user's answer for a waiting browser.
    void answer(const QString &clientId, bool allow);

    QList<OfferedFile> offeredFiles() const { return _offers; }
    // Offers a file to the browsers; false when it is no readable regular file or the list
    // is full. A file offered already is not offered twice.
    bool offerFile(const QString &path);
    void withdrawFile(const QString &id);

    QList<ReceivedItem> receivedItems() const { return _received; }

    // Texts the browsers sent, newest first.
    QList<Text> receivedTexts() const { return _receivedTexts; }
    // Texts offered to the browsers, newest first. An empty text, or one over the bound, is
    // refused.
    QList<Text> offeredTexts() const { return _offeredTexts; }
    bool offerText(const QString &text);
    void withdrawText(const QString &id);

    // Pieces of the answers, shared with tests.
    // "浏览器 · iPhone" and the like, from a User-Agent.
    static QString browserLabel(const QString &userAgent);
    // Content-Disposition of a download: an ASCII filename and the exact name as RFC 5987
    // filename* (UTF-8, percent-encoded).
    static QByteArray contentDisposition(const QString &name);
    // Whether a and b are equal, in time that depends only on their lengths.
    static bool sameSecret(const QByteArray &a, const QByteArray &b);

Q_SIGNALS:
    // A browser not yet allowed asked for the first time: the user should answer.
    void consentRequested(const QString &clientId, const QString &address, const QString &label);
    void clientsChanged();
    void offersChanged();
    void receivedChanged();
    void textsChanged();
    // A browser sent a text.
    void textReceived(const QString &text, const QString &from);
    void ended();

private:
    QCoro::Task<net::HttpResponse> _handle(net::HttpRequest &request);
    QCoro::Task<net::HttpResponse> _route(net::HttpRequest &request, const QString &rest);
    Client &_clientFor(const net::HttpRequest &request, bool &tooMany);
    net::HttpResponse _state(const Client &client) const;
    QCoro::Task<net::HttpResponse> _uploadStatus(net::HttpRequest &request, Client client);
    QCoro::Task<net::HttpResponse> _upload(net::HttpRequest &request, Client client);
    QCoro::Task<net::HttpResponse> _receiveText(net::HttpRequest &request, Client client);
    net::HttpResponse _download(const net::HttpRequest &request, const QString &id) const;
    // Free bytes where received files go; no value when that cannot be told.
    std::optional<qint64> _freeSpace() const;
    void _touch();

    QPointer<HttpTransferService> _receiver;
    Options _options;
    QString _token;
    bool _open = true;
    QTimer _idleTimer;
    QList<Client> _clients;
    int _clientCounter = 0;
    QList<OfferedFile> _offers;
    QList<ReceivedItem> _received;
    QList<Text> _receivedTexts;
    QList<Text> _offeredTexts;
    // The turn of each browser file's pieces. The page keeps several pieces of a file on
    // their way, each on a connection of its own, and they may arrive in any order; the
    // receiver takes a file's bytes in order. A piece past what the receiver holds waits
    // here, its body unread (a connection slot, no body memory), until the pieces before it
    // are taken; then it goes on. A piece at or before that point goes on at once and the
    // receiver says where the file stands.
    struct UploadTurn {
        qint64 next = -1; // the offset the receiver takes next; -1 when not known
        int handing = 0;  // pieces of the file being handed to the receiver now
        int waiting = 0;  // pieces of the file waiting for their turn
        // Finished (and replaced) whenever next or handing changes: wakes the waiting pieces.
        std::shared_ptr<QPromise<void>> changed;
    };
    // Waits until the piece at offset may go on to the receiver; false when the session went
    // away meanwhile or too many pieces of the file wait already.
    QCoro::Task<bool> _awaitTurn(QString key, qint64 offset);
    // The turn of key after the receiver answered one of its pieces (or failed on it).
    void _pieceAnswered(const QString &key, const net::HttpResponse *answer);
    // Wakes the pieces of key that wait for their turn.
    void _wakeTurn(UploadTurn &turn);
    // The turn of key, made when there is none; null when the bound is reached.
    UploadTurn *_turnFor(const QString &key);
    // The receiver holds the first held bytes of key (as upload-status told).
    void _heldNow(const QString &key, qint64 held);
    QHash<QString, UploadTurn> _turns;
};

} // namespace ferlox
