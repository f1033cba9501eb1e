#pragma once

#include <QDateTime>
#include <QString>
#include <compare>
#include <cstdint>
#include <optional>
#include <string_view>

namespace ferlox {

// A wall-clock instant with microsecond resolution. Its text form is local time without a
// zone designator: 2025-03-08T14:05:09.123 (milliseconds always) or
// 2025-03-08T14:05:09.123456 (microseconds when they are not zero).
class Timestamp {
public:
    constexpr Timestamp() = default;
    static Timestamp now();
    static constexpr Timestamp fromMicrosSinceEpoch(std::int64_t micros) { return Timestamp(micros); }
    static Timestamp fromLocal(int year, int month, int day, int hour, int minute, int second,
                               int microsecond = 0);

    constexpr std::int64_t microsSinceEpoch() const { return _micros; }
    QDateTime toDateTime() const;

    QString toIso8601() const;
    // toIso8601 with every ":" and "." replaced by "-", for file names
    // (2025-03-08T14-05-09-123456).
    QString toFileNameText() const;

    // Accepts "YYYY-MM-DD", optionally followed by "T" or a blank and "HH:MM", ":SS" and a
    // fraction of up to nine digits, optionally followed by "Z" or an offset "+HH:MM",
    // "+HHMM" or "+HH". Without a zone the text is local time.
    static std::optional<Timestamp> parseIso8601(std::string_view text);
    static std::optional<Timestamp> parseIso8601(const QString &text);

    constexpr auto operator<=>(const Timestamp &) const = default;

    Timestamp addMicros(std::int64_t micros) const { return Timestamp(_micros + micros); }

private:
    constexpr explicit Timestamp(std::int64_t micros) : _micros(micros) {}
    std::int64_t _micros = 0;
};

} // namespace ferlox
