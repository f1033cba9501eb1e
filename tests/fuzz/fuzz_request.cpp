// Feeds arbitrary bytes to the request parser as a peer's connection would deliver them (in
// pieces of varying size), decodes the query of what parses, and runs the received-name
// clean-up on both the decoded name and the raw bytes. Checks the properties everything
// after them relies on.
#include "net/http_message.h"
#include "net/http_request_parser.h"
#include "net/http_server.h"
#include "services/transfer/transfer_names.h"

#include <QCoreApplication>
#include <QString>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

using namespace ferlox;

namespace {

// The same bound the server applies.
constexpr qsizetype kMaxHead = net::HttpServerLimits{}.maxHeadBytes;

void check(bool condition)
{
    if (!condition)
        std::abort();
}

void checkCleanName(const std::optional<QString> &raw)
{
    const QString name = transfer_names::safeFileName(raw);
    check(!name.isEmpty());
    check(!name.contains(QLatin1Char('/')) && !name.contains(QLatin1Char('\\')));
    check(name != QLatin1String(".") && name != QLatin1String(".."));
    check(!transfer_names::isWorkingFileName(name));
    check(name == name.trimmed());

    const QString key = transfer_names::safeTransferId(raw);
    check(!key.isEmpty());
    for (const QChar c : key)
        check(c.isLetterOrNumber() || c == QLatin1Char('-') || c == QLatin1Char('_'));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static int argc = 1;
    static char name[] = "fuzz_request";
    static char *argv[] = {name, nullptr};
    static QCoreApplication app(argc, argv);

    const auto *bytes = reinterpret_cast<const char *>(data);
    const auto length = static_cast<qsizetype>(size);
    // The first byte chooses how the bytes arrive: all at once or in small pieces.
    const qsizetype piece = length > 0 ? 1 + static_cast<unsigned char>(bytes[0]) % 64 : 1;

    net::HttpRequestParser parser(kMaxHead);
    qsizetype offset = 0;
    while (offset < length && parser.state() == net::HttpRequestParser::State::ReadingHead) {
        const qsizetype chunk = std::min(piece, length - offset);
        const qsizetype used = parser.feedHead(bytes + offset, chunk);
        check(used >= 0 && used <= chunk);
        offset += used;
        if (used < chunk)
            break;
    }
    check(parser.headBytes() <= kMaxHead + piece);

    if (parser.state() == net::HttpRequestParser::State::HeadComplete) {
        const auto &head = parser.head();
        net::HttpRequest request;
        request.method = head.method;
        request.target = head.target;
        const qsizetype question = head.target.indexOf('?');
        request.rawQuery = question >= 0 ? head.target.mid(question + 1) : QByteArray();
        checkCleanName(request.queryValue(QStringLiteral("name")));
        checkCleanName(request.queryValue(QStringLiteral("id")));

        if (head.chunked) {
            std::vector<char> out(static_cast<std::size_t>(length - offset) + 1);
            while (offset < length && parser.state() == net::HttpRequestParser::State::HeadComplete) {
                const qsizetype chunk = std::min(piece, length - offset);
                qsizetype produced = 0;
                const qsizetype used = parser.feedChunkedBody(bytes + offset, chunk, out.data(), &produced);
                check(used >= 0 && used <= chunk && produced >= 0 && produced <= used);
                offset += used;
                if (used < chunk)
                    break;
            }
        }
    }

    checkCleanName(QString::fromUtf8(bytes, length));
    return 0;
}
