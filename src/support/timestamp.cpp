/*
 * Converts instants, held as microseconds since 1970 in UTC, to and from ISO 8601 text. Parsing
 * moves a cursor once through date, time, fraction and zone, and accepts the text only when
 * nothing is left over. With a zone the seconds come from calendar arithmetic alone; without one
 * mktime applies the local time zone of the process. Divisions into larger units round down, so
 * instants before 1970 keep a fraction that is not negative.
 */
#include "support/timestamp.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <ctime>

namespace ferlox {

namespace {

constexpr std::int64_t kMicrosPerSecond = 1'000'000;

// C++ division rounds toward zero, so the quotient is lowered by one when there is a remainder and
// the signs differ: -1500 by 1000 gives -1, then -2.
std::int64_t floorDiv(std::int64_t a, std::int64_t b)
{
    std::int64_t q = a / b;
    if ((a % b != 0) && ((a < 0) != (b < 0)))
        --q;
    return q;
}

// Days since 1970-01-01 of a proleptic Gregorian date.
std::int64_t daysFromCivil(std::int64_t y, unsigned m, unsigned d)
{
    // Years are counted from March, which puts the leap day at the very end; January and February
    // belong to the year before.
    y -= m <= 2;
    const std::int64_t era = floorDiv(y, 400);
    const unsigned yoe = static_cast<unsigned>(y - era * 400);
    // March becomes month 0 and February month 11. Adding -3 to an unsigned month wraps around but
    // still gives the right result. April is month 1 and starts at day (153 + 2) / 5 = 31.
    const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    // 400 years have 146097 days, and 719468 days lie between 0000-03-01 and 1970-01-01. For
    // 1970-01-01 the era is 4 and doe is 135080, so 584388 + 135080 - 719468 = 0.
    return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

bool isLeap(int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

// m must be 1 to 12, since it indexes the table.
int daysInMonth(int y, int m)
{
    static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return m == 2 && isLeap(y) ? 29 : kDays[m - 1];
}

std::optional<std::int64_t> localSecondsFor(int year, int month, int day, int hour, int minute,
                                            int second)
{
    std::tm tm{};
    tm.tm_year = year - 1900;
    tm.tm_mon = month - 1;
    tm.tm_mday = day;
    tm.tm_hour = hour;
    tm.tm_min = minute;
    tm.tm_sec = second;
    // A negative value lets mktime find out whether daylight saving time applies on that date.
    tm.tm_isdst = -1;
    // -1 is also the valid result for one second before 1970, so only errno tells a failure apart,
    // and it must be cleared beforehand.
    errno = 0;
    const std::time_t t = std::mktime(&tm);
    if (t == static_cast<std::time_t>(-1) && errno != 0)
        return std::nullopt;
    return static_cast<std::int64_t>(t);
}

// Reads forward over text it does not own, which must outlive it. A take() or digits() that fails
// leaves the position unchanged, so a caller can try one alternative after another.
class Cursor {
public:
    explicit Cursor(std::string_view text) : _text(text) {}
    bool atEnd() const { return _pos >= _text.size(); }
    // The zero character at the end matches no digit or separator, so callers need no end check of
    // their own.
    char peek() const { return atEnd() ? '\0' : _text[_pos]; }
    bool take(char c)
    {
        if (peek() != c)
            return false;
        ++_pos;
        return true;
    }
    // Reads exactly n digits.
    std::optional<int> digits(int n)
    {
        if (_pos + static_cast<std::size_t>(n) > _text.size())
            return std::nullopt;
        int value = 0;
        for (int i = 0; i < n; ++i) {
            const char c = _text[_pos + static_cast<std::size_t>(i)];
            if (c < '0' || c > '9')
                return std::nullopt;
            value = value * 10 + (c - '0');
        }
        _pos += static_cast<std::size_t>(n);
        return value;
    }
    bool isDigit() const { return peek() >= '0' && peek() <= '9'; }

private:
    std::string_view _text;
    std::size_t _pos = 0;
};

} // namespace

Timestamp Timestamp::now()
{
    const auto now = std::chrono::system_clock::now();
    return Timestamp(
        std::chrono::duration_cast<std::chrono::microseconds>(now.time_since_epoch()).count());
}

Timestamp Timestamp::fromLocal(int year, int month, int day, int hour, int minute, int second,
                               int microsecond)
{
    // mktime carries fields that are out of range over into the next unit. A time it cannot
    // represent counts as second 0 of 1970 UTC.
    const auto seconds = localSecondsFor(year, month, day, hour, minute, second).value_or(0);
    return Timestamp(seconds * kMicrosPerSecond + microsecond);
}

QDateTime Timestamp::toDateTime() const
{
    return QDateTime::fromMSecsSinceEpoch(floorDiv(_micros, 1000));
}

QString Timestamp::toIso8601() const
{
    const std::int64_t seconds = floorDiv(_micros, kMicrosPerSecond);
    // Rounding down keeps this within 0 to 999999: for _micros = -1, seconds is -1 and micros is
    // 999999.
    const auto micros = static_cast<int>(_micros - seconds * kMicrosPerSecond);
    const std::time_t t = static_cast<std::time_t>(seconds);
    std::tm tm{};
    localtime_r(&t, &tm);
    char buffer[64];
    const int year = tm.tm_year + 1900;
    int n;
    if (year >= 0 && year <= 9999) {
        n = std::snprintf(buffer, sizeof buffer, "%04d-%02d-%02dT%02d:%02d:%02d.%03d", year,
                          tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec,
                          micros / 1000);
    } else {
        // The width of seven includes the sign, so the year 12345 is written as +012345.
        n = std::snprintf(buffer, sizeof buffer, "%+07d-%02d-%02dT%02d:%02d:%02d.%03d", year,
                          tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec,
                          micros / 1000);
    }
    // Continues at the terminating zero after the milliseconds: with micros = 123456 the text ends
    // in .123 and 456 is added.
    if (micros % 1000 != 0 && n > 0)
        std::snprintf(buffer + n, sizeof buffer - static_cast<std::size_t>(n), "%03d",
                      micros % 1000);
    return QString::fromLatin1(buffer);
}

QString Timestamp::toFileNameText() const
{
    QString text = toIso8601();
    text.replace(QLatin1Char(':'), QLatin1Char('-')).replace(QLatin1Char('.'), QLatin1Char('-'));
    return text;
}

std::optional<Timestamp> Timestamp::parseIso8601(const QString &text)
{
    // Must stay a named local, because the view passed on points into its bytes.
    const QByteArray utf8 = text.toUtf8();
    return parseIso8601(std::string_view(utf8.constData(), static_cast<std::size_t>(utf8.size())));
}

std::optional<Timestamp> Timestamp::parseIso8601(std::string_view text)
{
    Cursor c(text);
    const auto year = c.digits(4);
    if (!year || !c.take('-'))
        return std::nullopt;
    const auto month = c.digits(2);
    if (!month || !c.take('-'))
        return std::nullopt;
    const auto day = c.digits(2);
    // The month is checked before daysInMonth uses it as an index.
    if (!day || *month < 1 || *month > 12 || *day < 1 || *day > daysInMonth(*year, *month))
        return std::nullopt;

    int hour = 0, minute = 0, second = 0;
    std::int64_t micros = 0;
    if (c.take('T') || c.take(' ')) {
        const auto h = c.digits(2);
        if (!h || !c.take(':'))
            return std::nullopt;
        const auto m = c.digits(2);
        if (!m)
            return std::nullopt;
        hour = *h;
        minute = *m;
        if (c.take(':')) {
            const auto s = c.digits(2);
            if (!s)
                return std::nullopt;
            second = *s;
            if (c.take('.') || c.take(',')) {
                if (!c.isDigit())
                    return std::nullopt;
                int count = 0;
                std::int64_t fraction = 0;
                while (c.isDigit()) {
                    // The first six digits count, the seventh to ninth are read and dropped, and a
                    // tenth rejects the text.
                    if (count < 6) {
                        fraction = fraction * 10 + (c.peek() - '0');
                        ++count;
                    } else if (count >= 9) {
                        return std::nullopt;
                    } else {
                        ++count;
                    }
                    c.take(c.peek());
                }
                // Scales a short fraction up to microseconds: ".5" leaves fraction = 5 and count =
                // 1, and five rounds make it 500000.
                for (int i = std::min(count, 6); i < 6; ++i)
                    fraction *= 10;
                micros = fraction;
            }
        }
        if (hour > 23 || minute > 59 || second > 59)
            return std::nullopt;
    }

    // Empty means the text names no zone and is local time, which differs from an offset of 0,
    // UTC. A zone may also follow a date without a time.
    std::optional<std::int64_t> offsetSeconds;
    if (c.take('Z') || c.take('z')) {
        offsetSeconds = 0;
    } else if (c.peek() == '+' || c.peek() == '-') {
        const int sign = c.peek() == '-' ? -1 : 1;
        c.take(c.peek());
        const auto oh = c.digits(2);
        if (!oh)
            return std::nullopt;
        int om = 0;
        if (c.take(':')) {
            const auto m = c.digits(2);
            if (!m)
                return std::nullopt;
            om = *m;
        } else if (c.isDigit()) {
            const auto m = c.digits(2);
            if (!m)
                return std::nullopt;
            om = *m;
        }
        if (*oh > 23 || om > 59)
            return std::nullopt;
        // "-05:30" gives -(18000 + 1800) = -19800.
        offsetSeconds = sign * (*oh * 3600 + om * 60);
    }
    if (!c.atEnd())
        return std::nullopt;

    std::int64_t seconds;
    if (offsetSeconds) {
        // The offset tells how far the written time is ahead of UTC, so it is subtracted:
        // 1970-01-01T02:00+02:00 gives 7200 - 7200 = 0.
        seconds = daysFromCivil(*year, static_cast<unsigned>(*month), static_cast<unsigned>(*day))
                      * 86400
                  + hour * 3600 + minute * 60 + second - *offsetSeconds;
    } else {
        const auto local = localSecondsFor(*year, *month, *day, hour, minute, second);
        if (!local)
            return std::nullopt;
        seconds = *local;
    }
    return Timestamp(seconds * kMicrosPerSecond + micros);
}

} // namespace ferlox
