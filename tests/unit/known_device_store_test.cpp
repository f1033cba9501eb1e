/*
 * Checks a store that keeps device records as JSON in one folder, both through its own calls and
 * through the bytes on disk. The fixture gives each test an empty temporary place and a store for
 * a folder inside it. Tests fill the file through upsert or plant it by hand, then compare what
 * load returns, what the file holds and which copies were set aside. The store's calls are
 * coroutines, so the helpers pass them to test::wait before the next step looks at the result.
 */
#include "services/diagnostics/diagnostic_log_service.h"
#include "services/discovery/known_device_store.h"
#include "support/errors.h"
#include "test_support.h"
#include "test_files.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace ferlox;

namespace {

// GoogleTest builds a new fixture object for each test, so no folder or record passes from one
// test to the next.
class KnownDeviceStoreTest : public ::testing::Test {
protected:
    // The folder is named here but not made. One test depends on that: it puts a plain file at
    // this very path.
    void SetUp() override
    {
        // A fatal failure in SetUp keeps the test body from running, so no test goes on with an
        // unusable folder.
        ASSERT_TRUE(root.isValid());
        folder = root.path() + QStringLiteral("/support");
        store = KnownDeviceStore::forDirectory(folder);
        // The log is one instance for the whole process. Without clearing it, the corrupt file
        // tests could not count on finding exactly one entry.
        DiagnosticLogService::instance().clearForTesting();
    }

    QString filePath() const { return folder + QStringLiteral("/known_devices.json"); }

    QByteArray fileBytes() const { return test::readFile(filePath()); }
    void writeFile(const QByteArray &bytes) const { test::writeFile(filePath(), bytes); }

    QList<KnownDeviceRecord> load() { return test::wait(store->load()); }
    // The default time is taken anew at each call; tests that compare savedAt pass a fixed one.
    void upsert(const QString &host, const QString &name, Timestamp at = Timestamp::now())
    {
        test::wait(store->upsert(KnownDeviceRecord{host, name, at}));
    }

    // Loads through the store again at each call and keeps its order, so a check on hosts also
    // checks which record comes first.
    QStringList hosts()
    {
        QStringList list;
        for (const auto &record : load())
            list.append(record.host);
        return list;
    }

    // The end of a copy's name varies, hence the wildcard. Without a folder the list is empty.
    QStringList corruptCopies() const
    {
        return QDir(folder).entryList({QStringLiteral("known_devices.json.corrupt-*")}, QDir::Files);
    }

    // Declared first and so destroyed last: the store handle is released before the temporary
    // folder is deleted.
    QTemporaryDir root;
    QString folder;
    std::shared_ptr<KnownDeviceStore> store;
};

TEST_F(KnownDeviceStoreTest, WritesNewestFirstIndentedWithTwoBlanksAndNoFinalLineBreak)
{
    upsert(QStringLiteral("10.0.0.7"), QStringLiteral("Ferlox Linux \u00B7 studio"),
           Timestamp::fromLocal(2025, 3, 8, 14, 5, 9, 123456));
    upsert(QStringLiteral("10.0.0.8"), QStringLiteral("Quote \" and \\ back"),
           Timestamp::fromLocal(2025, 3, 8, 14, 5, 10, 0));

    // Compared byte for byte, so indentation, key order and escapes are all fixed. The middle dot
    // stands as its two UTF-8 bytes, not as an escape. The fraction has six digits for 123456
    // microseconds but three for 0, and the local time carries no zone.
    const QByteArray expected = "[\n"
                                "  {\n"
                                "    \"host\": \"10.0.0.8\",\n"
                                "    \"name\": \"Quote \\\" and \\\\ back\",\n"
                                "    \"savedAt\": \"2025-03-08T14:05:10.000\"\n"
                                "  },\n"
                                "  {\n"
                                "    \"host\": \"10.0.0.7\",\n"
                                "    \"name\": \"Ferlox Linux \xC2\xB7 studio\",\n"
                                "    \"savedAt\": \"2025-03-08T14:05:09.123456\"\n"
                                "  }\n"
                                "]";
    EXPECT_EQ(fileBytes(), expected);

    const auto records = load();
    ASSERT_EQ(records.size(), 2);
    EXPECT_EQ(records[0], (KnownDeviceRecord{QStringLiteral("10.0.0.8"), QStringLiteral("Quote \" and \\ back"),
                                             Timestamp::fromLocal(2025, 3, 8, 14, 5, 10, 0)}));
    // The microseconds must survive the way through the file: 123456 comes back whole, not cut to
    // 123 milliseconds.
    EXPECT_EQ(records[1].savedAt, Timestamp::fromLocal(2025, 3, 8, 14, 5, 9, 123456));
}

// Three upserts give the order 3, 2, 1. Saving 2 again gives 2, 3, 1, still three records, so the
// old entry is replaced and not doubled.
TEST_F(KnownDeviceStoreTest, UpsertOfAKnownHostMovesItToTheFrontWithTheNewNameAndTime)
{
    upsert(QStringLiteral("10.0.0.1"), QStringLiteral("one"));
    upsert(QStringLiteral("10.0.0.2"), QStringLiteral("two"));
    upsert(QStringLiteral("10.0.0.3"), QStringLiteral("three"));
    const Timestamp later = Timestamp::fromLocal(2030, 1, 2, 3, 4, 5, 6);
    upsert(QStringLiteral("10.0.0.2"), QStringLiteral("renamed"), later);

    const auto records = load();
    ASSERT_EQ(records.size(), 3);
    EXPECT_EQ(records[0], (KnownDeviceRecord{QStringLiteral("10.0.0.2"), QStringLiteral("renamed"), later}));
    EXPECT_EQ(hosts(), (QStringList{QStringLiteral("10.0.0.2"), QStringLiteral("10.0.0.3"), QStringLiteral("10.0.0.1")}));
}

TEST_F(KnownDeviceStoreTest, RemoveForgetsOnlyThatHostAndKeepsTheOthersInOrder)
{
    // Each case starts from the order 3, 2, 1. Removing 2 leaves 3, 1; the last case names a host
    // that was never saved.
    const struct {
        const char *removed;
        QStringList left;
    } cases[] = {
        {"10.0.0.2", {QStringLiteral("10.0.0.3"), QStringLiteral("10.0.0.1")}},
        {"10.0.0.3", {QStringLiteral("10.0.0.2"), QStringLiteral("10.0.0.1")}},
        {"10.0.0.9", {QStringLiteral("10.0.0.3"), QStringLiteral("10.0.0.2"), QStringLiteral("10.0.0.1")}},
    };
    for (const auto &c : cases) {
        QFile::remove(filePath());
        upsert(QStringLiteral("10.0.0.1"), QStringLiteral("one"));
        upsert(QStringLiteral("10.0.0.2"), QStringLiteral("two"));
        upsert(QStringLiteral("10.0.0.3"), QStringLiteral("three"));
        const QByteArray before = fileBytes();

        test::wait(store->remove(QString::fromLatin1(c.removed)));

        EXPECT_EQ(hosts(), c.left) << c.removed;
        // Only the unknown host leaves three records. Comparing bytes also shows that no time or
        // name was rewritten.
        if (c.left.size() == 3)
            EXPECT_EQ(fileBytes(), before) << "an unknown host leaves the file as it was";
    }
}

TEST_F(KnownDeviceStoreTest, RemoveWithoutAFileWritesNone)
{
    test::wait(store->remove(QStringLiteral("10.0.0.1")));
    EXPECT_FALSE(QFile::exists(filePath()));
}

TEST_F(KnownDeviceStoreTest, KeepsTheNewestFiftyHosts)
{
    // With 51 hosts saved, 51 is first, 2 is last, and 1, the oldest, has dropped out.
    for (int i = 1; i <= 51; ++i)
        upsert(QStringLiteral("10.0.0.%1").arg(i), QString());
    const QStringList list = hosts();
    ASSERT_EQ(list.size(), KnownDeviceStore::kMaxRecords);
    EXPECT_EQ(list.first(), QStringLiteral("10.0.0.51"));
    EXPECT_EQ(list.last(), QStringLiteral("10.0.0.2"));
    EXPECT_FALSE(list.contains(QStringLiteral("10.0.0.1")));
}

TEST_F(KnownDeviceStoreTest, OverlappingUpsertsRunInTurnAndLoseNothing)
{
    // Both handles name the same folder, so they are the same store.
    const auto sameFolder = KnownDeviceStore::forDirectory(folder + QStringLiteral("/"));
    // The slash at the end must not lead to a second store: two stores on one file could each
    // write back a list that lacks the other's record.
    ASSERT_EQ(sameFolder.get(), store.get());

    // All 40 tasks are created before the first is waited for, alternating between the two
    // handles, so their work can overlap.
    std::vector<QCoro::Task<>> pending;
    QStringList expected;
    for (int i = 0; i < 40; ++i) {
        const QString host = QStringLiteral("10.0.1.%1").arg(i);
        auto &target = i % 2 ? store : sameFolder;
        pending.push_back(target->upsert(KnownDeviceRecord{host, QStringLiteral("n%1").arg(i), Timestamp::now()}));
        expected.prepend(host);
    }
    for (auto &task : pending)
        test::wait(std::move(task));
    EXPECT_EQ(hosts(), expected);
}

// Six items give four records. The number and the text are skipped, missing or null members become
// an empty string or the epoch, and a savedAt text that is no time becomes the epoch too. A member
// of the wrong JSON type is treated differently: see the corrupt cases below.
TEST_F(KnownDeviceStoreTest, ReadsRecordsWithMissingOrNullMembers)
{
    writeFile(R"([
      {"host": "10.0.0.7"},
      5,
      "text",
      {"host": null, "name": null, "savedAt": null},
      {"host": "10.0.0.8", "name": "Desk", "savedAt": "yesterday"},
      {"host": "10.0.0.9", "name": "Lab", "savedAt": "2025-03-08T14:05:09.123456"}
    ])");
    const Timestamp epoch = Timestamp::fromMicrosSinceEpoch(0);
    const QList<KnownDeviceRecord> expected{
        {QStringLiteral("10.0.0.7"), QString(), epoch},
        {QString(), QString(), epoch},
        {QStringLiteral("10.0.0.8"), QStringLiteral("Desk"), epoch},
        {QStringLiteral("10.0.0.9"), QStringLiteral("Lab"), Timestamp::fromLocal(2025, 3, 8, 14, 5, 9, 123456)},
    };
    EXPECT_EQ(load(), expected);
    EXPECT_TRUE(corruptCopies().isEmpty());
}

// The name becomes part of the test's name, so it may hold only letters, digits and underscores
// and must be unique.
struct CorruptCase {
    const char *name;
    QByteArray content;
};

class CorruptKnownDevicesTest : public KnownDeviceStoreTest,
                                public ::testing::WithParamInterface<CorruptCase> {};

TEST_P(CorruptKnownDevicesTest, IsMovedAsideAndTheStoreGoesOnEmpty)
{
    const QByteArray content = GetParam().content;
    writeFile(content);

    // The load itself moves the file aside, so it has to come before the checks on the folder.
    EXPECT_TRUE(load().isEmpty());
    EXPECT_FALSE(QFile::exists(filePath()));
    const QStringList copies = corruptCopies();
    ASSERT_EQ(copies.size(), 1);
    QFile copy(folder + QLatin1Char('/') + copies.first());
    ASSERT_TRUE(copy.open(QIODevice::ReadOnly));
    EXPECT_EQ(copy.readAll(), content);

    const auto log = DiagnosticLogService::instance().snapshot();
    ASSERT_EQ(log.size(), 1);
    EXPECT_EQ(log[0].level, QStringLiteral("warning"));
    EXPECT_EQ(log[0].message, QStringLiteral("Known devices file unreadable"));
    ASSERT_EQ(log[0].data.size(), 2);
    // QFile::fileName gives the path the object was built with, so the log entry must hold the
    // full path of the copy.
    EXPECT_EQ(log[0].data[0].second.toText(), copy.fileName());

    // Later upserts work again, and the copy stays.
    upsert(QStringLiteral("10.0.0.8"), QStringLiteral("Desk"));
    EXPECT_EQ(hosts(), QStringList{QStringLiteral("10.0.0.8")});
    EXPECT_EQ(corruptCopies(), copies);
}

// The first two cases cannot be read as JSON text. The others are well-formed JSON with a wrong
// shape, such as a savedAt given as a number instead of a string.
INSTANTIATE_TEST_SUITE_P(
    Contents, CorruptKnownDevicesTest,
    ::testing::Values(CorruptCase{"NotJson", "[{\"host\": \"10.0.0.7\""},
                      CorruptCase{"InvalidUtf8", "[{\"host\": \"10.0.0.7\", \"name\": \"\xff\xfe\"}]"},
                      CorruptCase{"HostOfWrongType", "[{\"host\": 7}]"},
                      CorruptCase{"NameOfWrongType", "[{\"host\": \"10.0.0.7\", \"name\": [\"Desk\"]}]"},
                      CorruptCase{"SavedAtOfWrongType", "[{\"host\": \"10.0.0.7\", \"savedAt\": 1741442709}]"},
                      // A top level that is no list loads empty too, and its hosts are kept aside.
                      CorruptCase{"ObjectTopLevel", "{\"host\": \"10.0.0.7\"}"},
                      CorruptCase{"NumberTopLevel", "7"}),
    [](const auto &info) { return std::string(info.param.name); });

TEST_F(KnownDeviceStoreTest, UpsertFailsWhenTheFolderCannotBeMade)
{
    // A file where the folder should be: cannot be made, whoever runs the test.
    QFile blocker(folder);
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();

    const auto error = test::errorOf(store->upsert(KnownDeviceRecord{QStringLiteral("10.0.0.7"), QString(), Timestamp::now()}));
    ASSERT_TRUE(error.has_value());
    EXPECT_NE(error->find("Cannot create folder"), std::string::npos) << *error;
}

} // namespace
