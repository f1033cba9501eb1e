#pragma once

#include "net/http_message.h"
#include "net/http_request_parser.h"

#include <QByteArray>
#include <QObject>
#include <QTcpSocket>
#include <QTimer>
#include <memory>

namespace ferlox::net {

class HttpServer;

// One accepted connection: reads request heads, runs the server's handler for each request
// (one at a time), feeds it the body on demand and writes the answers.
class HttpConnection : public QObject {
    Q_OBJECT

public:
    HttpConnection(HttpServer *server, QTcpSocket *socket);
    ~HttpConnection() override;

    // Drops the connection now; the server forgets it.
    void abort();
    // Whether a handler is running for a request of this connection.
    bool isHandling() const { return _phase == Phase::Handling; }

    // What one look at the request's body gave.
    struct BodyTake {
        enum class State {
            Bytes,      // `bytes` body bytes were copied out
            End,        // the body is complete
            NothingYet, // the request's waker fires when more arrives or the connection ends
            TurnOver,   // the reader has had its share of this turn of the event loop: it
                        // lets the loop run, calls newTurn and asks again
            Malformed,  // the chunked framing is broken
        };
        State state;
        qsizetype bytes = 0;
    };
    // For HttpRequest::readBody: body bytes into dest (up to max).
    BodyTake takeBody(char *dest, qsizetype max);
    // Body bytes one request takes in one turn of the event loop. A reader with bytes to spare
    // would otherwise take a whole chunk body in one event, and everything else on the main
    // thread (the window among it) would wait for it.
    static constexpr qsizetype kBodyBytesPerTurn = 512 * 1024;
    void newTurn() { _takenThisTurn = 0; }
    // Sends the handler's answer; keeps the connection for the next request when it can.
    void finishRequest(const HttpResponse &response);

private:
    qsizetype readStraight(char *dest, qsizetype max);
    // Bytes of head and then body the kernel took at once, without waiting.
    qsizetype sendStraight(const QByteArray &head, const QByteArray &body);

    enum class Phase {
        Idle,        // waiting for the first byte of a request
        ReadingHead, // head under way
        Handling,    // the handler runs; body bytes go to it on demand
        Discarding,  // answered early: the rest of a bounded body is read and dropped
        Draining,    // waiting for the client to read earlier answers
        Closing,     // last answer written; waiting for the client to close
        Streaming,   // a streamed answer's body goes out as the client reads
    };

    void onReadyRead();
    void onBytesWritten();
    void onTimeout();
    void processInput();
    void startRequest();
    void refuse(int status);
    void writeResponse(const HttpResponse &response, bool keepAlive);
    void closeAfterWriting();
    // Writes more of a streamed answer while the client keeps up; at its end, what follows
    // an answer.
    void pumpStream();
    // After an answer: the next request, the rest of an unread body, or the close.
    void afterAnswer(bool keepAlive);
    void shutdownSending();
    void discardBody();
    void waitForNextRequest();
    // Whether the request's handler may still be reading its body: a reader that may be
    // waiting learns of the end through a wake; a finished handler needs none.
    enum class ReaderState { MayWait, Finished };
    void detachLink(ReaderState reader = ReaderState::MayWait);
    void wakeReader();
    void startTimer(std::chrono::milliseconds timeout);
    // The body's reader found nothing to take: the rate window starts unless it runs.
    void waitingForBody();
    void tookBody(qsizetype bytes);
    // At the end of a rate window: a body that brought too little is closed.
    void checkBodyRate();

    HttpServer *_server;
    QTcpSocket *_socket;
    HttpRequestParser _parser;
    QTimer _timer;
    Phase _phase = Phase::Idle;
    QByteArray _buffer; // bytes read from the socket and not used yet
    std::shared_ptr<RequestLink> _link;
    bool _keepAlive = false;
    bool _bodyDone = false;
    bool _continueSent = false;
    bool _expectContinue = false;
    bool _chunked = false;
    qint64 _bodyRemaining = 0;
    bool _waitingForBody = false; // the reader found nothing and waits for more
    qint64 _windowBytes = 0;      // body bytes taken in the current rate window
    qsizetype _takenThisTurn = 0; // body bytes taken since the event loop last ran
    bool _ended = false;
    std::shared_ptr<ResponseStream> _stream; // the streamed answer under way
    qint64 _streamLeft = 0;
    bool _keepAliveAfterStream = false;
    bool _sendingShut = false;
};

} // namespace ferlox::net
