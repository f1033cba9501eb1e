#pragma once

#include <QByteArray>
#include <QList>
#include <QPair>
#include <http_parser.h>
#include <optional>

namespace ferlox::net {

// Incremental parsing of one HTTP/1.x request at a time with libhttp-parser: the head,
// then, for chunked bodies, the decoding of the body. Bodies with a Content-Length are
// taken by the caller as they are (they need no decoding).
class HttpRequestParser {
public:
    enum class State {
        ReadingHead,
        HeadComplete, // head() is valid; the body (if any) follows
        BodyComplete, // chunked body fully decoded
        HeadTooLarge,
        Malformed,
    };

    struct Head {
        QByteArray method;
        QByteArray target;
        QList<QPair<QByteArray, QByteArray>> headers;
        bool keepAlive = false;
        bool chunked = false;
        bool expectContinue = false;
        std::optional<qint64> contentLength;
    };

    explicit HttpRequestParser(qsizetype maxHeadBytes);
    HttpRequestParser(const HttpRequestParser &) = delete;
    HttpRequestParser &operator=(const HttpRequestParser &) = delete;

    // Starts a new request.
    void reset();
    State state() const { return _state; }
    const Head &head() const { return _head; }
    // Bytes of the current head seen so far.
    qsizetype headBytes() const { return _headBytes; }

    // Feeds bytes while reading the head; returns how many were used. Bytes after the head
    // are not used and belong to the body or to the next request.
    qsizetype feedHead(const char *data, qsizetype length);

    // Feeds raw bytes of a chunked body; the decoded bytes are written to out, which must
    // hold at least length bytes (decoded data is never longer than its encoding). Returns
    // how many raw bytes were used and sets produced. Bytes after the body are not used.
    qsizetype feedChunkedBody(const char *data, qsizetype length, char *out, qsizetype *produced);

private:
    static int onUrl(http_parser *parser, const char *at, size_t length);
    static int onHeaderField(http_parser *parser, const char *at, size_t length);
    static int onHeaderValue(http_parser *parser, const char *at, size_t length);
    static int onHeadersComplete(http_parser *parser);
    static int onBody(http_parser *parser, const char *at, size_t length);
    static int onMessageComplete(http_parser *parser);
    void finishHeader();

    http_parser _parser{};
    http_parser_settings _settings{};
    qsizetype _maxHeadBytes;
    qsizetype _headBytes = 0;
    State _state = State::ReadingHead;
    Head _head;
    QByteArray _field;
    QByteArray _value;
    bool _inValue = false;
    bool _lineFeedPending = false;
    char *_out = nullptr;
    qsizetype _produced = 0;
};

} // namespace ferlox::net
