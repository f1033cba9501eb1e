/*
 * Turns JSON text into values and back, and reads single typed members out of parsed objects.
 * Parse failures of the JSON library become FormatError or an empty optional. The member readers
 * share one path: member() looks the key up, the reader checks the type, and wrongType() throws on
 * a mismatch. A value is converted only after its check has passed, so no number is rounded or cut
 * on the way.
 */
#include "support/json.h"

#include <limits>

namespace ferlox {

Json parseJson(const QByteArray &text)
{
    try {
        return Json::parse(text.constBegin(), text.constEnd());
    } catch (const Json::exception &e) {
        throw FormatError(std::string("Invalid JSON: ") + e.what());
    }
}

std::optional<Json> tryParseJson(const QByteArray &text)
{
    // With exceptions turned off, a failed parse yields a discarded value instead; it is no JSON
    // value and must not reach the caller.
    Json value = Json::parse(text.constBegin(), text.constEnd(), nullptr, false);
    if (value.is_discarded())
        return std::nullopt;
    return value;
}

QByteArray dumpCompact(const Json &value)
{
    // The library's default error handler would throw on a string that is not valid UTF-8. An
    // indent of -1 keeps everything on one line.
    return QByteArray::fromStdString(value.dump(-1, ' ', false, Json::error_handler_t::replace));
}

QByteArray dumpIndented(const Json &value)
{
    return QByteArray::fromStdString(value.dump(2, ' ', false, Json::error_handler_t::replace));
}

namespace json {

namespace {

// The pointer leads into object and is valid only while that lives unchanged. Null means the key
// is absent; a member holding JSON null gives a non-null pointer.
const Json *member(const Json &object, const char *key)
{
    if (!object.is_object())
        throw TypeError(std::string("Expected a JSON object when reading \"") + key + "\"");
    const auto it = object.find(key);
    return it == object.end() ? nullptr : &*it;
}

[[noreturn]] void wrongType(const char *key, const char *expected, const Json &value)
{
    throw TypeError(std::string("\"") + key + "\" must be " + expected + ", not "
                    + value.type_name());
}

} // namespace

bool isInt64(const Json &value)
{
    // The parser stores numbers without a minus sign as unsigned, so -5 is accepted here while 5
    // goes on to the range check. 9223372036854775808 is one above the limit and fails it.
    if (value.is_number_integer() && !value.is_number_unsigned())
        return true;
    return value.is_number_unsigned()
           && value.get<std::uint64_t>()
                  <= static_cast<std::uint64_t>(std::numeric_limits<qint64>::max());
}

QString requireString(const Json &object, const char *key)
{
    const Json *value = member(object, key);
    if (!value)
        throw FormatError(std::string("Missing \"") + key + "\"");
    if (!value->is_string())
        wrongType(key, "a string", *value);
    return QString::fromStdString(value->get_ref<const std::string &>());
}

std::optional<QString> optionalString(const Json &object, const char *key)
{
    const Json *value = member(object, key);
    if (!value || value->is_null())
        return std::nullopt;
    if (!value->is_string())
        wrongType(key, "a string", *value);
    return QString::fromStdString(value->get_ref<const std::string &>());
}

qint64 requireInteger(const Json &object, const char *key)
{
    const Json *value = member(object, key);
    if (!value)
        throw FormatError(std::string("Missing \"") + key + "\"");
    if (!isInt64(*value))
        wrongType(key, "an integer", *value);
    return value->get<qint64>();
}

std::optional<qint64> optionalInteger(const Json &object, const char *key)
{
    const Json *value = member(object, key);
    if (!value || value->is_null())
        return std::nullopt;
    if (!isInt64(*value))
        wrongType(key, "an integer", *value);
    return value->get<qint64>();
}

} // namespace json
} // namespace ferlox
