#pragma once

#include "support/errors.h"

#include <QByteArray>
#include <QString>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

namespace ferlox {

// Member order matters on the wire and in the settings files, and integers must stay apart
// from fractions (40446.0 is not a port), hence ordered_json.
using Json = nlohmann::ordered_json;

inline std::string toStd(const QString &text) { return text.toStdString(); }
inline QString toQ(const std::string &text) { return QString::fromStdString(text); }

// Parses UTF-8 JSON text; throws FormatError when it is not valid JSON.
Json parseJson(const QByteArray &text);
// Like parseJson but gives no value instead of throwing.
std::optional<Json> tryParseJson(const QByteArray &text);

// Compact text (no blanks), UTF-8. Invalid UTF-8 in strings is replaced, never thrown.
QByteArray dumpCompact(const Json &value);
// Text indented with two blanks per level, members as "key": value.
QByteArray dumpIndented(const Json &value);

namespace json {

// Readers of one member of an object. "Required" readers throw FormatError when the member
// is missing; every reader throws TypeError when the member holds another JSON type.
// Optional readers treat JSON null as absent.
QString requireString(const Json &object, const char *key);
std::optional<QString> optionalString(const Json &object, const char *key);
qint64 requireInteger(const Json &object, const char *key);
std::optional<qint64> optionalInteger(const Json &object, const char *key);

// True when the value is a JSON integer that fits in a signed 64-bit integer.
bool isInt64(const Json &value);

} // namespace json
} // namespace ferlox
