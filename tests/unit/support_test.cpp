/*
 * Checks timestamps in ISO 8601 text, typed reading and writing of JSON, and the cleaning and
 * shortening of names for display. Most tests put a table of inputs through one or two functions
 * and stream the row's text or label into the failure message, so a failing row can be told from
 * its neighbours. Timestamp tests go both ways, from value to text and back, so that writer and
 * parser are held to the same form. ZoneGuard changes the time zone of the whole process, so its
 * effect must end with the test that creates it.
 */
#include "support/display_text.h"
#include "support/json.h"
#include "support/timestamp.h"

#include <QTextBoundaryFinder>
#include <gtest/gtest.h>
#include <cstdlib>
#include <ctime>

using namespace ferlox;

namespace {

// Runs a test body in a fixed zone an hour east of UTC (no daylight saving), so local-time
// text and zone-designated text can be compared.
class ZoneGuard {
public:
    explicit ZoneGuard(const char *zone)
    {
        // The old value is copied into a string because a later setenv may invalidate the pointer
        // that getenv returned.
        if (const char *old = std::getenv("TZ"))
            _old = old;
        // The last argument lets setenv replace an existing value. Without tzset the C library
        // could go on using the zone it had read before.
        setenv("TZ", zone, 1);
        tzset();
    }
    ~ZoneGuard()
    {
        if (_old.empty())
            unsetenv("TZ");
        else
            setenv("TZ", _old.c_str(), 1);
        tzset();
    }

private:
    std::string _old;
};

} // namespace

TEST(Timestamp, TextHasMillisecondsAlwaysAndMicrosecondsWhenNotZero)
{
    struct Case {
        int micro;
        const char *text;
    };
    // The last three digits appear when micro is not a multiple of 1000: 120000 leaves no
    // remainder and prints .120, while 1 leaves 1 and prints .000001.
    const Case cases[] = {
        {123456, "2025-03-08T14:05:09.123456"},
        {120000, "2025-03-08T14:05:09.120"},
        {0, "2025-03-08T14:05:09.000"},
        {1, "2025-03-08T14:05:09.000001"},
        {999999, "2025-03-08T14:05:09.999999"},
    };
    for (const auto &c : cases) {
        const auto t = Timestamp::fromLocal(2025, 3, 8, 14, 5, 9, c.micro);
        EXPECT_EQ(t.toIso8601().toStdString(), c.text);
        EXPECT_EQ(Timestamp::parseIso8601(t.toIso8601()), t) << c.text;
    }
}

TEST(Timestamp, NowRoundTripsToTheMicrosecond)
{
    for (int i = 0; i < 50; ++i) {
        // 7919 is not a multiple of 1000, so the added offset (7919, 15838, 23757 and so on)
        // varies the digits below the millisecond from pass to pass.
        const auto now = Timestamp::now().addMicros(i * 7919);
        EXPECT_EQ(Timestamp::parseIso8601(now.toIso8601()), now);
    }
}

TEST(Timestamp, ZoneDesignatorsAreHonoured)
{
    // POSIX zone strings count the offset westwards, so CET-1 is one hour ahead of UTC. 14:05:09
    // local is therefore 13:05:09Z, the same instant as 15:05:09 at +02:00 and 08:35:09 at -0430.
    ZoneGuard zone("CET-1");
    const auto local = Timestamp::fromLocal(2025, 3, 8, 14, 5, 9, 500000);
    EXPECT_EQ(Timestamp::parseIso8601(std::string_view("2025-03-08T13:05:09.5Z")), local);
    EXPECT_EQ(Timestamp::parseIso8601(std::string_view("2025-03-08T15:05:09.500+02:00")), local);
    EXPECT_EQ(Timestamp::parseIso8601(std::string_view("2025-03-08T08:35:09.500-0430")), local);
    // Text without a designator is read as local time, and a blank may stand in place of the T.
    EXPECT_EQ(Timestamp::parseIso8601(std::string_view("2025-03-08 14:05:09.500")), local);
    EXPECT_EQ(local.toIso8601(), QStringLiteral("2025-03-08T14:05:09.500"));
}

TEST(Timestamp, ReadsShorterFormsAndRejectsBrokenText)
{
    EXPECT_EQ(Timestamp::parseIso8601(std::string_view("2025-03-08")),
              Timestamp::fromLocal(2025, 3, 8, 0, 0, 0));
    EXPECT_EQ(Timestamp::parseIso8601(std::string_view("2025-03-08T14:05")),
              Timestamp::fromLocal(2025, 3, 8, 14, 5, 0));
    // Digits past the microsecond are cut off, not rounded: .123456789 gives 123456, where
    // rounding would give 123457.
    EXPECT_EQ(Timestamp::parseIso8601(std::string_view("2025-03-08T14:05:09.123456789")),
              Timestamp::fromLocal(2025, 3, 8, 14, 5, 9, 123456));
    // The near misses mark the limits of the parser: nine fraction digits are read above but ten
    // are refused, hour and minute suffice but an hour alone does not, and a date must exist in
    // the calendar.
    for (const char *bad : {"", "yesterday", "2025-3-8", "2025-02-30T00:00:00", "2025-03-08T24:00:00",
                            "2025-03-08T14:05:09.", "2025-03-08T14:05:09.123x", "2025-03-08T14:05:09+25:00",
                            "2025-03-08T14:05:09.1234567890", "2025-03-08T14"}) {
        EXPECT_FALSE(Timestamp::parseIso8601(std::string_view(bad))) << bad;
    }
}

TEST(Json, ReadersTellIntegersFromFractionsAndNullFromWrongTypes)
{
    // The value of "big" is 2^64 - 1, beyond a signed 64-bit integer. "fraction" is a whole number
    // but written with a decimal point, which is enough for the integer readers to refuse it.
    const Json object = Json::parse(R"({"port":40446,"fraction":40446.0,"big":18446744073709551615,
        "negative":-5,"text":"a","null":null,"list":[]})");
    EXPECT_EQ(json::requireInteger(object, "port"), 40446);
    EXPECT_EQ(json::optionalInteger(object, "negative"), -5);
    EXPECT_THROW(json::requireInteger(object, "fraction"), TypeError);
    EXPECT_THROW(json::optionalInteger(object, "big"), TypeError);
    EXPECT_THROW(json::optionalInteger(object, "text"), TypeError);
    // For the optional readers null and a missing member both mean no value; any other wrong type
    // is still an error. The required readers tell the two apart by the exception.
    EXPECT_FALSE(json::optionalInteger(object, "null"));
    EXPECT_FALSE(json::optionalString(object, "missing"));
    EXPECT_FALSE(json::optionalString(object, "null"));
    EXPECT_THROW(json::requireString(object, "null"), TypeError);
    EXPECT_THROW(json::requireString(object, "missing"), FormatError);
    EXPECT_THROW(json::optionalString(object, "list"), TypeError);
    // Asking a value that is not an object for a member is a type error, not a missing member.
    EXPECT_THROW(json::optionalString(Json::array(), "text"), TypeError);
}

TEST(Json, TextFormsKeepMemberOrderAndSurviveBrokenUtf8)
{
    Json object = Json::object();
    // The keys are added against alphabetical order, so a container that sorts them would fail the
    // comparison.
    object["zeta"] = 1;
    object["alpha"] = "ä";
    EXPECT_EQ(dumpCompact(object), QByteArray("{\"zeta\":1,\"alpha\":\"ä\"}"));
    EXPECT_EQ(dumpIndented(object), QByteArray("{\n  \"zeta\": 1,\n  \"alpha\": \"ä\"\n}"));
    EXPECT_EQ(dumpIndented(Json::array()), QByteArray("[]"));
    // The byte 0xff cannot occur in valid UTF-8. Dumping it must still give text instead of
    // throwing.
    object["broken"] = std::string("\xff");
    EXPECT_NO_THROW(dumpCompact(object));
    EXPECT_THROW(parseJson("{"), FormatError);
    EXPECT_FALSE(tryParseJson("not json"));
}

namespace {

// Counts a surrogate pair as one, where QString::size() counts two.
qsizetype codePoints(const QString &text)
{
    return text.toUcs4().size();
}

} // namespace

TEST(DisplayText, InvisibleAndControlCharactersGoEverythingVisibleStays)
{
    const QString u202e(QChar(0x202E));
    // Tab, line feed, carriage return and U+0085 each turn into one blank so that words stay
    // apart, while other controls vanish without a trace. Of an escape sequence just the escape
    // character goes: "[31m" stays as visible text. Zero-width joiners and non-joiners are kept
    // since they shape emoji and Persian.
    const struct {
        const char *what;
        QString in, out;
    } rows[] = {
        {"plain", QStringLiteral("Pixel 8"), QStringLiteral("Pixel 8")},
        {"markup is text, not removed", QStringLiteral("<b>bold</b> &amp; <img src=\"http://x/\">"),
         QStringLiteral("<b>bold</b> &amp; <img src=\"http://x/\">")},
        {"percent signs stay", QStringLiteral("%1%2"), QStringLiteral("%1%2")},
        {"right-to-left override", QStringLiteral("invoice") + u202e + QStringLiteral("fdp.exe"),
         QStringLiteral("invoicefdp.exe")},
        {"every embedding, override and isolate",
         QString::fromUtf16(u"a\u202Ab\u202Bc\u202Cd\u202De\u202Ef\u2066g\u2067h\u2068i\u2069j"),
         QStringLiteral("abcdefghij")},
        {"direction marks", QString::fromUtf16(u"a\u200Eb\u200Fc\u061Cd"), QStringLiteral("abcd")},
        {"zero-width space, word joiner, byte order mark, soft hyphen",
         QString::fromUtf16(u"a\u200Bb\u2060c\uFEFFd\u00ADe"), QStringLiteral("abcde")},
        {"tag characters (outside the BMP)", QString::fromUtf16(u"a\U000E0041\U000E007Fb"), QStringLiteral("ab")},
        {"white-space controls become blanks", QString::fromUtf16(u"a\tb\nc\rd\u0085e"), QStringLiteral("a b c d e")},
        {"other controls go", QString::fromUtf16(u"a\u001B[31mb\u0007\u007F\u009Bc") + QChar(0) + QStringLiteral("d"),
         QStringLiteral("a[31mbcd")},
        {"a lone surrogate goes", QStringLiteral("x") + QChar(0xD800) + QStringLiteral("y") + QChar(0xDC00),
         QStringLiteral("xy")},
        {"joiners of emoji and Persian stay", QString::fromUtf16(u"\U0001F468\u200D\U0001F469 \u0645\u06CC\u200C\u062E"),
         QString::fromUtf16(u"\U0001F468\u200D\U0001F469 \u0645\u06CC\u200C\u062E")},
        {"combining marks and other scripts stay", QString::fromUtf16(u"e\u0301\u0302 \u05E9\u05DC\u05D5\u05DD \u4E2D"),
         QString::fromUtf16(u"e\u0301\u0302 \u05E9\u05DC\u05D5\u05DD \u4E2D")},
    };
    for (const auto &row : rows) {
        EXPECT_EQ(display_text::withoutInvisibles(row.in), row.out) << row.what;
        EXPECT_EQ(display_text::displayName(row.in), row.out) << row.what << " (short names are not cut)";
    }
}

TEST(DisplayText, LongNamesAreCutAtTheEndOfAWholeCharacter)
{
    constexpr qsizetype limit = display_text::kMaxNameLength;
    const QString exact(limit, QLatin1Char('a'));
    EXPECT_EQ(display_text::displayName(exact), exact);
    // Invisible characters do not count: they are gone before the length is measured.
    EXPECT_EQ(display_text::displayName(exact + QString(10, QChar(0x200B))), exact);

    const QString emoji = QString::fromUtf16(u"\U0001F600");
    const QString accented = QString::fromUtf16(u"e\u0301\u0323");
    const QString flag = QString::fromUtf16(u"\U0001F1E8\U0001F1F3");
    // The flag row is the shortest of fixed length, 1 + 2 * 40 = 81 code points, so it is cut only
    // while kMaxNameLength is below 81.
    const struct {
        const char *what;
        QString in;
    } rows[] = {
        {"one over", exact + QLatin1Char('b')},
        {"60 kB", QString(60 * 1024, QLatin1Char('x'))},
        {"surrogate pairs", emoji.repeated(100)},
        {"letters with two combining marks", QStringLiteral("ab") + accented.repeated(40)},
        {"flags (two code points each)", QStringLiteral("a") + flag.repeated(40)},
        {"one letter under a thousand marks", QStringLiteral("e") + QString(1000, QChar(0x0301))},
    };
    for (const auto &row : rows) {
        const QString name = display_text::displayName(row.in);
        // Fatal, because the checks below take the last character for the ellipsis.
        ASSERT_TRUE(name.endsWith(QChar(0x2026))) << row.what;
        // The ellipsis counts towards the limit.
        EXPECT_LE(codePoints(name), limit) << row.what;
        const QString kept = name.chopped(1);
        EXPECT_TRUE(row.in.startsWith(kept)) << row.what;
        // Moving the cut back to a character boundary may not cost more than half the name, which
        // matters for the letter under a thousand marks: its first boundary is at 0.
        EXPECT_GE(codePoints(kept), limit / 2) << row.what;
        EXPECT_FALSE(kept.back().isHighSurrogate()) << row.what;
        // Leaves out the row of a thousand marks. It is one single character, so a cut there has
        // to fall inside it.
        if (row.in.size() > 1 && row.in.at(1).category() != QChar::Mark_NonSpacing) {
            QTextBoundaryFinder graphemes(QTextBoundaryFinder::Grapheme, row.in);
            // Positions of the finder and kept.size() both count UTF-16 units, so the length of
            // the kept part is the place of the cut.
            graphemes.setPosition(kept.size());
            EXPECT_TRUE(graphemes.isAtBoundary()) << row.what << ": cut inside a character";
        }
    }
}
