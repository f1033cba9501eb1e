#include "support/json.h"
#include "support/timestamp.h"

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
        if (const char *old = std::getenv("TZ"))
            m_old = old;
        setenv("TZ", zone, 1);
        tzset();
    }
    ~ZoneGuard()
    {
        if (m_old.empty())
            unsetenv("TZ");
        else
            setenv("TZ", m_old.c_str(), 1);
        tzset();
    }

private:
    std::string m_old;
};

} // namespace

TEST(Timestamp, TextHasMillisecondsAlwaysAndMicrosecondsWhenNotZero)
{
    struct Case {
        int micro;
        const char *text;
    };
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
        const auto now = Timestamp::now().addMicros(i * 7919);
        EXPECT_EQ(Timestamp::parseIso8601(now.toIso8601()), now);
    }
}

TEST(Timestamp, ZoneDesignatorsAreHonoured)
{
    ZoneGuard zone("CET-1");
    const auto local = Timestamp::fromLocal(2025, 3, 8, 14, 5, 9, 500000);
    EXPECT_EQ(Timestamp::parseIso8601(std::string_view("2025-03-08T13:05:09.5Z")), local);
    EXPECT_EQ(Timestamp::parseIso8601(std::string_view("2025-03-08T15:05:09.500+02:00")), local);
    EXPECT_EQ(Timestamp::parseIso8601(std::string_view("2025-03-08T08:35:09.500-0430")), local);
    EXPECT_EQ(Timestamp::parseIso8601(std::string_view("2025-03-08 14:05:09.500")), local);
    EXPECT_EQ(local.toIso8601(), QStringLiteral("2025-03-08T14:05:09.500"));
}

TEST(Timestamp, ReadsShorterFormsAndRejectsBrokenText)
{
    EXPECT_EQ(Timestamp::parseIso8601(std::string_view("2025-03-08")),
              Timestamp::fromLocal(2025, 3, 8, 0, 0, 0));
    EXPECT_EQ(Timestamp::parseIso8601(std::string_view("2025-03-08T14:05")),
              Timestamp::fromLocal(2025, 3, 8, 14, 5, 0));
    EXPECT_EQ(Timestamp::parseIso8601(std::string_view("2025-03-08T14:05:09.123456789")),
              Timestamp::fromLocal(2025, 3, 8, 14, 5, 9, 123456));
    for (const char *bad : {"", "yesterday", "2025-3-8", "2025-02-30T00:00:00", "2025-03-08T24:00:00",
                            "2025-03-08T14:05:09.", "2025-03-08T14:05:09.123x", "2025-03-08T14:05:09+25:00",
                            "2025-03-08T14:05:09.1234567890", "2025-03-08T14"}) {
        EXPECT_FALSE(Timestamp::parseIso8601(std::string_view(bad))) << bad;
    }
}

TEST(Json, ReadersTellIntegersFromFractionsAndNullFromWrongTypes)
{
    const Json object = Json::parse(R"({"port":40446,"fraction":40446.0,"big":18446744073709551615,
        "negative":-5,"text":"a","null":null,"list":[]})");
    EXPECT_EQ(json::requireInteger(object, "port"), 40446);
    EXPECT_EQ(json::optionalInteger(object, "negative"), -5);
    EXPECT_THROW(json::requireInteger(object, "fraction"), TypeError);
    EXPECT_THROW(json::optionalInteger(object, "big"), TypeError);
    EXPECT_THROW(json::optionalInteger(object, "text"), TypeError);
    EXPECT_FALSE(json::optionalInteger(object, "null"));
    EXPECT_FALSE(json::optionalString(object, "missing"));
    EXPECT_FALSE(json::optionalString(object, "null"));
    EXPECT_THROW(json::requireString(object, "null"), TypeError);
    EXPECT_THROW(json::requireString(object, "missing"), FormatError);
    EXPECT_THROW(json::optionalString(object, "list"), TypeError);
    EXPECT_THROW(json::optionalString(Json::array(), "text"), TypeError);
}

TEST(Json, TextFormsKeepMemberOrderAndSurviveBrokenUtf8)
{
    Json object = Json::object();
    object["zeta"] = 1;
    object["alpha"] = "ä";
    EXPECT_EQ(dumpCompact(object), QByteArray("{\"zeta\":1,\"alpha\":\"ä\"}"));
    EXPECT_EQ(dumpIndented(object), QByteArray("{\n  \"zeta\": 1,\n  \"alpha\": \"ä\"\n}"));
    EXPECT_EQ(dumpIndented(Json::array()), QByteArray("[]"));
    object["broken"] = std::string("\xff");
    EXPECT_NO_THROW(dumpCompact(object));
    EXPECT_THROW(parseJson("{"), FormatError);
    EXPECT_FALSE(tryParseJson("not json"));
}
