/*
 * Wraps the callback-driven libhttp-parser in two feeding calls, one for the head and one for a
 * chunked body. The library calls the static callbacks while it executes, and these fill the head,
 * copy decoded bytes and move the state on; the feeding calls then read that state to judge the
 * outcome. The library is paused at the end of the head and again at the end of a chunked body, so
 * that bytes behind either point stay with the caller. After a finished or failed request, reset
 * must run before feedHead accepts anything again.
 */
#include "net/http_request_parser.h"

#include <climits>
#include <cstring>

namespace ferlox::net {

namespace {

// The library's callbacks are plain functions; reset stores the object's address in data for them.
// A copied object would carry the address of its source, hence the deleted copy operations.
HttpRequestParser *self(http_parser *parser)
{
    return static_cast<HttpRequestParser *>(parser->data);
}

} // namespace

HttpRequestParser::HttpRequestParser(qsizetype maxHeadBytes) : _maxHeadBytes(maxHeadBytes)
{
    // Clears all callbacks, so it has to come before the assignments. The settings stay in force
    // across resets.
    http_parser_settings_init(&_settings);
    _settings.on_url = &HttpRequestParser::onUrl;
    _settings.on_header_field = &HttpRequestParser::onHeaderField;
    _settings.on_header_value = &HttpRequestParser::onHeaderValue;
    _settings.on_headers_complete = &HttpRequestParser::onHeadersComplete;
    _settings.on_body = &HttpRequestParser::onBody;
    _settings.on_message_complete = &HttpRequestParser::onMessageComplete;
    reset();
}

void HttpRequestParser::reset()
{
    http_parser_init(&_parser, HTTP_REQUEST);
    _parser.data = this;
    _headBytes = 0;
    _state = State::ReadingHead;
    _head = Head();
    _field.clear();
    _value.clear();
    _inValue = false;
    _out = nullptr;
    _produced = 0;
    _lineFeedPending = false;
}

qsizetype HttpRequestParser::feedHead(const char *data, qsizetype length)
{
    if (_state != State::ReadingHead || length <= 0)
        return 0;
    // Never hand the parser more than the head may still grow by: the rest of a too large
    // head is never looked at.
    const qsizetype allowed = std::min(length, _maxHeadBytes - _headBytes);
    // With a positive head limit, allowed is above zero here, because reaching the limit leaves
    // ReadingHead. That matters, as the library takes a length of zero for the end of the input.
    const auto used = static_cast<qsizetype>(
        http_parser_execute(&_parser, &_settings, data, static_cast<size_t>(allowed)));
    const auto error = HTTP_PARSER_ERRNO(&_parser);
    // Checked before the error code, since the deliberate pause after a complete head also shows
    // up as an error, HPE_PAUSED.
    if (_state == State::HeadComplete) {
        // The parser stops on the line feed that ends the head, before using it; it takes
        // that byte first when it goes on with a chunked body.
        if (used < allowed && data[used] == '\n') {
            _lineFeedPending = true;
            _headBytes += used + 1;
            return used + 1;
        }
        _headBytes += used;
        return used;
    }
    _headBytes += used;
    if (error != HPE_OK) {
        _state = State::Malformed;
        return used;
    }
    // Reached only while the head is incomplete: a head whose last byte falls exactly on the limit
    // has already been accepted above.
    if (_headBytes >= _maxHeadBytes)
        _state = State::HeadTooLarge;
    return used;
}

qsizetype HttpRequestParser::feedChunkedBody(const char *data, qsizetype length, char *out,
                                             qsizetype *produced)
{
    *produced = 0;
    if (_state != State::HeadComplete || !_head.chunked || length <= 0)
        return 0;
    // Lifts the pause set at the end of the head; without this the library would refuse to go on.
    http_parser_pause(&_parser, 0);
    _out = out;
    _produced = 0;
    // feedHead reported this line feed as used, so the caller's data starts at the first chunk
    // size, yet the library still expects the line feed first.
    if (_lineFeedPending) {
        _lineFeedPending = false;
        http_parser_execute(&_parser, &_settings, "\n", 1);
        if (HTTP_PARSER_ERRNO(&_parser) != HPE_OK) {
            _state = State::Malformed;
            return 0;
        }
    }
    // One call may decode several chunks: "3\r\nabc\r\n2\r\nde\r\n" puts "abcde" into out and sets
    // produced to 5.
    const auto used = static_cast<qsizetype>(
        http_parser_execute(&_parser, &_settings, data, static_cast<size_t>(length)));
    *produced = _produced;
    _out = nullptr;
    const auto error = HTTP_PARSER_ERRNO(&_parser);
    // A finished body leaves the library paused, which is no failure; any other error code is.
    if (_state != State::BodyComplete && error != HPE_OK)
        _state = State::Malformed;
    return used;
}

int HttpRequestParser::onUrl(http_parser *parser, const char *at, size_t length)
{
    // Appended, as the target may arrive in pieces when the head is split over several reads.
    self(parser)->_head.target.append(at, static_cast<qsizetype>(length));
    return 0;
}

void HttpRequestParser::finishHeader()
{
    // Skips the empty pair that a head without any headers would otherwise get from
    // onHeadersComplete.
    if (!_field.isEmpty() || !_value.isEmpty())
        _head.headers.append({_field, _value});
    _field.clear();
    _value.clear();
    _inValue = false;
}

int HttpRequestParser::onHeaderField(http_parser *parser, const char *at, size_t length)
{
    auto *p = self(parser);
    if (p->_state != State::ReadingHead)
        return 0; // trailers of a chunked body are not kept
    // Names and values can both come in pieces, so a header counts as finished only when a name
    // follows a value: "Ho", "st", "a", "b" collect as "Host" with "ab" until the next name
    // arrives.
    if (p->_inValue)
        p->finishHeader();
    p->_field.append(at, static_cast<qsizetype>(length));
    return 0;
}

int HttpRequestParser::onHeaderValue(http_parser *parser, const char *at, size_t length)
{
    auto *p = self(parser);
    if (p->_state != State::ReadingHead)
        return 0;
    p->_inValue = true;
    p->_value.append(at, static_cast<qsizetype>(length));
    return 0;
}

int HttpRequestParser::onHeadersComplete(http_parser *parser)
{
    auto *p = self(parser);
    // No further name follows the last header, so it is stored here.
    p->finishHeader();
    Head &head = p->_head;
    head.method = http_method_str(static_cast<http_method>(parser->method));
    head.keepAlive = http_should_keep_alive(parser) != 0;
    head.chunked = (parser->flags & F_CHUNKED) != 0;
    // ULLONG_MAX is the library's mark for an absent Content-Length; contentLength then stays
    // without a value, which differs from a length of 0.
    if (!head.chunked && parser->content_length != ULLONG_MAX) {
        // The length would not fit a qint64. Returning -1 makes the library report an error while
        // the state is still ReadingHead, so feedHead ends in Malformed.
        if (parser->content_length > static_cast<uint64_t>(LLONG_MAX))
            return -1;
        head.contentLength = static_cast<qint64>(parser->content_length);
    }
    for (const auto &[name, value] : head.headers) {
        if (name.compare("expect", Qt::CaseInsensitive) == 0
            && value.trimmed().compare("100-continue", Qt::CaseInsensitive) == 0)
            head.expectContinue = true;
    }
    if (parser->upgrade)
        return -1; // no upgrades (CONNECT, WebSocket) on this server
    p->_state = State::HeadComplete;
    // Stop right after the head: the body is read when the handler asks for it.
    http_parser_pause(parser, 1);
    return 0;
}

int HttpRequestParser::onBody(http_parser *parser, const char *at, size_t length)
{
    auto *p = self(parser);
    if (!p->_out)
        return 0;
    // _produced is the write position, so the pieces of one call are packed end to end without the
    // framing between them.
    std::memcpy(p->_out + p->_produced, at, length);
    p->_produced += static_cast<qsizetype>(length);
    return 0;
}

int HttpRequestParser::onMessageComplete(http_parser *parser)
{
    auto *p = self(parser);
    if (p->_state == State::HeadComplete && p->_head.chunked) {
        p->_state = State::BodyComplete;
        // Keeps the library from running on into a following request that already sits in the same
        // data.
        http_parser_pause(parser, 1);
    }
    return 0;
}

} // namespace ferlox::net
