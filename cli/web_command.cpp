/*
 * Runs a browser session on top of the file receiver until it is stopped, times out or ends by
 * itself. runWeb reads the options into a WebRun, starts history and service, offers the files and
 * text, prints the address, and then only polls while signals do the work: TerminalConsent answers
 * access requests from standard input and printArrivals reports what comes in. The session refers
 * to the service and the service to the history, so they are created in that order and shut down
 * in reverse.
 */
#include "commands.h"
#include "command_options.h"

#include "platform/network_interfaces.h"
#include "services/history/received_history_service.h"
#include "services/storage/receive_directory_service.h"
#include "services/transfer/http_transfer_service.h"
#include "services/web/qr_code.h"
#include "services/web/web_session.h"
#include "support/errors.h"
#include "support/json.h"

#include <QCoroTimer>
#include <QElapsedTimer>
#include <QImage>
#include <QSocketNotifier>
#include <QStringList>
#include <deque>
#include <unistd.h>

namespace ferlox::cli {

namespace {

// Pixels per module of --qr-png: sharp on any screen and still a small file.
constexpr int kPngModulePixels = 8;
// Bytes of one answer line read from the terminal; longer input is cut.
constexpr qsizetype kMaxAnswerBytes = 256;

// Draws each dark module as a square of black pixels; false when the picture cannot be saved.
bool writeQrPng(const QrCode &code, const QString &path)
{
    // The quiet zone is added on both sides. With 33 modules and a quiet zone of 4, for instance,
    // the side is (33 + 8) * 8 = 328 pixels.
    const int side = (code.size() + 2 * QrCode::kQuietZone) * kPngModulePixels;
    QImage image(side, side, QImage::Format_Grayscale8);
    // A new QImage holds uninitialised pixels; this makes the light modules and the quiet zone
    // white, so only dark modules need drawing below.
    image.fill(255);
    for (int y = 0; y < code.size(); ++y) {
        for (int x = 0; x < code.size(); ++x) {
            if (!code.dark(x, y))
                continue;
            for (int py = 0; py < kPngModulePixels; ++py) {
                // Rows may be padded in memory, so each row's start comes from scanLine. One pixel
                // is one byte in this format, which lets the x offset in pixels serve as a byte
                // offset.
                uchar *line = image.scanLine((y + QrCode::kQuietZone) * kPngModulePixels + py);
                std::fill_n(line + (x + QrCode::kQuietZone) * kPngModulePixels, kPngModulePixels, uchar(0));
            }
        }
    }
    return image.save(path, "PNG");
}

// Asks on the terminal for each browser in turn; without a terminal's answer (end of input)
// a browser is refused.
class TerminalConsent : public QObject {
public:
    explicit TerminalConsent(WebSession &session) : _session(session), _notifier(STDIN_FILENO, QSocketNotifier::Read)
    {
        // With this object as the context, the connection ends when it is destroyed, so a later
        // request cannot reach a dead queue.
        connect(&session, &WebSession::consentRequested, this,
                [this](const QString &id, const QString &address, const QString &label) {
                    if (_closed) { // the input has ended: nobody is left to answer
                        _session.answer(id, false);
                        printErr(QStringLiteral("已拒绝 %1（%2）：终端没有输入").arg(label, address));
                        return;
                    }
                    _waiting.push_back({id, QStringLiteral("允许 %1（%2）通过浏览器访问？[y/N] ").arg(label, address)});
                    // Only the front question is on the screen. When others are already waiting,
                    // readAnswer asks this one once its turn comes.
                    if (_waiting.size() == 1)
                        ask();
                });
        connect(&_notifier, &QSocketNotifier::activated, this, &TerminalConsent::readAnswer);
    }

private:
    void ask() { printErr(_waiting.front().second); }

    // Collects input until a line is complete and gives each line to the browser at the front of
    // the queue. At end of input all browsers still waiting are refused.
    void readAnswer()
    {
        char buffer[kMaxAnswerBytes];
        // Called when the notifier reports input, so this takes what is there, which may be part
        // of a line or several lines.
        const ssize_t n = ::read(STDIN_FILENO, buffer, sizeof buffer);
        if (n <= 0) {
            // At end of input the descriptor stays readable, and an enabled notifier would fire
            // again and again.
            _notifier.setEnabled(false);
            _closed = true;
        } else {
            _line += QByteArray(buffer, static_cast<qsizetype>(n)).left(kMaxAnswerBytes);
        }
        // One read can settle several requests: with two browsers waiting, "y\nn\n" allows the
        // first and refuses the second.
        while (!_waiting.empty() && (_closed || _line.contains('\n'))) {
            const qsizetype end = _line.indexOf('\n');
            // Without a line end the input has closed, and an unfinished "y" does not count as
            // consent.
            const QByteArray answer = end < 0 ? QByteArray() : _line.left(end).trimmed().toLower();
            _line = end < 0 ? QByteArray() : _line.mid(end + 1);
            // Everything else refuses, an empty line included, as the [y/N] in the question
            // promises. Case was folded above.
            const bool allow = answer == "y" || answer == "yes";
            _session.answer(_waiting.front().first, allow);
            printErr(allow ? QStringLiteral("已允许") : QStringLiteral("已拒绝"));
            _waiting.pop_front();
            if (!_waiting.empty())
                ask();
        }
        if (_waiting.empty())
            _line.clear(); // typing ahead answers nothing
    }

    // Not owned; the session must outlive this object.
    WebSession &_session;
    QSocketNotifier _notifier;
    std::deque<std::pair<QString, QString>> _waiting; // client id, question
    QByteArray _line;
    // Never reset: once set, later requests are refused as they arrive.
    bool _closed = false;
};

// What `ferlox-cli web` was asked for.
struct WebRun {
    // Without a value the receiver uses the stored folder setting.
    std::optional<QString> dir;
    std::optional<QString> qrPng;
    std::optional<QString> text;
    // Zero or less means no time limit.
    double seconds = 0;
    bool json = false;
    bool allowAll = false;
    int port = HttpTransferService::kDefaultPort;
    QStringList files;
};

// The command's options read into run; an exit code when the command ends here.
std::optional<int> parseWebRun(const QStringList &arguments, WebRun &run)
{
    CommandOptions parser(
        QStringLiteral("web"), QStringLiteral("[FILE...]"),
        QStringLiteral("Lets a phone's browser send files to this computer and take the FILEs offered, at the\n"
                       "printed address (also as a QR code). Runs until N seconds pass, the session ends\n"
                       "(15 minutes without a request) or SIGINT/SIGTERM arrives. The address is a secret:\n"
                       "anyone who has it may ask for access, and the traffic is not encrypted."));
    // The options are bound to the fields of run, so parse fills them directly; run has to exist
    // until parse returns.
    parser
        .option(QStringLiteral("--dir"), QStringLiteral("PATH"),
                QStringLiteral("receive into PATH for this run (the stored setting is not changed)"),
                CommandOptions::folder(run.dir))
        .flag(QStringLiteral("--yes"), QStringLiteral("allow every browser without asking"), run.allowAll)
        .flag(QStringLiteral("--json"), QStringLiteral("print one JSON line holding \"url\" instead of the QR code"), run.json)
        .option(QStringLiteral("--qr-png"), QStringLiteral("FILE"), QStringLiteral("also write the QR code as a PNG picture"),
                CommandOptions::text(run.qrPng))
        .option(QStringLiteral("--text"), QStringLiteral("TEXT"), QStringLiteral("offer a short text to the browsers"),
                CommandOptions::text(run.text))
        .option(QStringLiteral("--seconds"), QStringLiteral("N"),
                QStringLiteral("stop after N seconds (default: run until stopped)"), CommandOptions::seconds(run.seconds))
        .option(QStringLiteral("--port"), QStringLiteral("N"),
                QStringLiteral("TCP port of the receiver (default 40446; 0: any free port)"),
                CommandOptions::wholeNumber(run.port, 0, 65535));
    if (const auto exitCode = parser.parse(arguments))
        return exitCode;
    run.files = parser.positionals;
    return std::nullopt;
}

// Offers the run's files and text to the browsers; false (with the reason printed) when one
// cannot be offered.
bool offerToBrowsers(WebSession &session, const WebRun &run)
{
    // Stops at the first file that is refused; files before it have been offered by then, and the
    // caller ends the whole run.
    for (const QString &file : run.files) {
        if (!session.offerFile(file)) {
            printErr(QStringLiteral("Cannot offer %1: not a readable file, or more than %2 files")
                         .arg(file)
                         .arg(WebSession::kMaxOfferedFiles));
            return false;
        }
    }
    if (run.text && !session.offerText(*run.text)) {
        printErr(QStringLiteral("Cannot offer the text: empty or longer than %1 bytes").arg(WebSession::kMaxTextBytes));
        return false;
    }
    return true;
}

// The session's address on each of this computer's IPv4 addresses (loopback when it has none).
QStringList sessionUrls(const WebSession &session)
{
    QStringList urls;
    for (const auto &address : platform::ipv4InterfaceAddresses())
        urls.append(session.url(address.address.toString()));
    // Keeps the list from ever being empty, which runWeb and printAddress rely on when they take
    // its first entry.
    if (urls.isEmpty())
        urls.append(session.url(QStringLiteral("127.0.0.1")));
    return urls;
}

void printAddress(const QrCode &code, const QStringList &urls, const QString &folder, bool json)
{
    if (json) {
        Json line = Json::object();
        // "url" repeats the first entry of "urls", the same address the QR code holds.
        line["url"] = toStd(urls.first());
        Json all = Json::array();
        for (const QString &url : urls)
            all.push_back(toStd(url));
        line["urls"] = std::move(all);
        line["folder"] = toStd(folder);
        printOut(QString::fromUtf8(dumpCompact(line)));
        return;
    }
    printOut(code.terminalText());
    printOut(urls.first());
    for (qsizetype i = 1; i < urls.size(); ++i)
        printOut(QStringLiteral("also: %1").arg(urls[i]));
    printOut(QStringLiteral("Receiving into %1. The address is a secret; the traffic is not encrypted.").arg(folder));
}

// Prints each file and text that arrives from a browser, as a JSON line or as a sentence.
void printArrivals(WebSession &session, bool json)
{
    QObject::connect(&session, &WebSession::receivedChanged, &session, [&session, json] {
        // Takes the front of the list as the item that has just arrived, so this relies on the
        // list being non-empty with the newest item first.
        const auto item = session.receivedItems().first();
        if (json) {
            Json line = Json::object();
            line["received"] = toStd(item.name);
            line["bytes"] = item.bytes;
            line["from"] = toStd(item.from);
            printOut(QString::fromUtf8(dumpCompact(line)));
        } else {
            printOut(QStringLiteral("Received %1 (%2 bytes) from %3").arg(item.name).arg(item.bytes).arg(item.from));
        }
    });
    QObject::connect(&session, &WebSession::textReceived, &session, [json](const QString &text, const QString &from) {
        if (json) {
            Json line = Json::object();
            line["text"] = toStd(text);
            line["from"] = toStd(from);
            printOut(QString::fromUtf8(dumpCompact(line)));
        } else {
            printOut(QStringLiteral("Text from %1:\n%2").arg(from, text));
        }
    });
}

} // namespace

// ferlox-cli web: a browser session on the receiver, its address as text and QR code.
QCoro::Task<int> runWeb(QStringList arguments)
{
    WebRun run;
    if (const auto exitCode = parseWebRun(arguments, run))
        co_return *exitCode;

    // A history that fails to load is reported, but the session runs all the same.
    ReceivedHistoryService history;
    try {
        co_await history.start();
    } catch (const RecoverableError &e) {
        printErr(QStringLiteral("History not loaded: %1").arg(e.message()));
    }
    HttpTransferService::Options options;
    // The option accepts only 0 to 65535, so the cast loses nothing.
    options.port = static_cast<quint16>(run.port);
    // The folder is copied into the callback, which then does not depend on run.
    if (run.dir)
        options.receiveDirectory = [folder = *run.dir] { return folder; };
    HttpTransferService service(history, options);
    try {
        co_await service.start();
    } catch (const RecoverableError &e) {
        printErr(QStringLiteral("Cannot start the receiver: %1").arg(e.message()));
        co_return kExitFailed;
    }

    WebSession session(service, WebSession::Options{.allowAll = run.allowAll});
    if (!offerToBrowsers(session, run)) {
        // From here on the service is running, so the early exits stop it before they return.
        co_await service.stop();
        co_return kExitFailed;
    }
    const QStringList urls = sessionUrls(session);
    const QrCode code = QrCode::encode(urls.first());
    // Written before the address is printed, so a failed picture ends the command without showing
    // an address.
    if (run.qrPng && !writeQrPng(code, *run.qrPng)) {
        printErr(QStringLiteral("Cannot write %1").arg(*run.qrPng));
        co_await service.stop();
        co_return kExitFailed;
    }
    printAddress(code, urls, run.dir ? *run.dir : ReceiveDirectoryService::instance().receiveDirectorySync(), run.json);

    // Stays null with --yes, and standard input is then not read at all. No co_await lies between
    // creating the session and connecting these handlers.
    std::unique_ptr<TerminalConsent> consent;
    if (!run.allowAll)
        consent = std::make_unique<TerminalConsent>(session);
    printArrivals(session, run.json);

    // Until stopped, out of time, or the session ended by itself.
    QElapsedTimer clock;
    clock.start();
    // Each sleep hands control to the event loop, where requests, answers and arrivals are
    // handled. A stop is noticed at the next check, about 100 ms later at most when the loop is
    // idle.
    while (!stopRequested() && session.isOpen() && (run.seconds <= 0 || clock.elapsed() < run.seconds * 1000))
        co_await QCoro::sleepFor(std::chrono::milliseconds(100));

    // Read before close below, after which an expired session could not be told from one stopped
    // here.
    const bool expired = !session.isOpen();
    // Destroyed first, because it refers to the session and would go on reading answers for it.
    consent.reset();
    session.close();
    co_await service.stop();
    history.stop();
    const QString end = expired ? QStringLiteral("Session ended") : QStringLiteral("Session closed");
    // With --json the closing sentence goes to the error output, so that standard output holds
    // JSON lines only.
    run.json ? printErr(end) : printOut(end);
    co_return kExitOk;
}

} // namespace ferlox::cli
