/*
 * Exercises the process-wide diagnostic log through its singleton: the cap on stored entries, the
 * text form of an entry, the change signal and the export to a temporary file. The tests share
 * that one log, so the fixture empties it before each body runs. Entries go in through the level
 * methods and are read back as snapshots, signal arguments or lines of the exported file.
 */
#include "platform/host_info.h"
#include "services/diagnostics/diagnostic_log_service.h"

#include <QCoroTask>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <gtest/gtest.h>

using namespace ferlox;

namespace {
class DiagnosticLog : public ::testing::Test {
protected:
    // Exact counts below rest on this reset: the signal test expects sizes 1 and 2, and the first
    // export expects a header with no entries after it.
    void SetUp() override { log().clearForTesting(); }
    static DiagnosticLogService &log() { return DiagnosticLogService::instance(); }
};
} // namespace

TEST_F(DiagnosticLog, KeepsTheNewest600)
{
    // Adds events 0 to 600, one more than the log holds, so event 0 is dropped and event 1 becomes
    // the front.
    for (int i = 0; i < 601; ++i)
        log().info(QStringLiteral("event %1").arg(i));
    auto entries = log().snapshot();
    ASSERT_EQ(entries.size(), 600);
    EXPECT_EQ(entries.front().message, QStringLiteral("event 1"));
    EXPECT_EQ(entries.back().message, QStringLiteral("event 600"));

    log().info(QStringLiteral("event 601"));
    const auto later = log().snapshot();
    EXPECT_EQ(later.size(), 600);
    EXPECT_EQ(later.front().message, QStringLiteral("event 2"));
    // A snapshot taken earlier does not change.
    EXPECT_EQ(entries.front().message, QStringLiteral("event 1"));
}

TEST_F(DiagnosticLog, FormatsOneLinePerEntry)
{
    const auto time = Timestamp::fromLocal(2025, 3, 8, 14, 5, 9, 123456);
    struct Case {
        DiagnosticLogEntry entry;
        const char *line;
    };
    // The level is upper-cased and fields follow the message as key=value in the order given, with
    // no trailing space when there are none. The fraction has six digits for 123456 microseconds
    // but three for 120000, which prints as .120.
    const Case cases[] = {
        {{time, QStringLiteral("info"), QStringLiteral("Transfer receiver started"), {{QStringLiteral("port"), 40446}}},
         "[2025-03-08T14:05:09.123456] INFO Transfer receiver started port=40446"},
        {{time, QStringLiteral("info"), QStringLiteral("Discovery stopped"), {}},
         "[2025-03-08T14:05:09.123456] INFO Discovery stopped"},
        {{Timestamp::fromLocal(2025, 3, 8, 14, 5, 9, 120000), QStringLiteral("warning"),
          QStringLiteral("Ignored non Ferlox UDP packet"), {{QStringLiteral("from"), "10.0.0.9"}}},
         "[2025-03-08T14:05:09.120] WARNING Ignored non Ferlox UDP packet from=10.0.0.9"},
        {{time, QStringLiteral("error"), QStringLiteral("Batch send requested"),
          {{QStringLiteral("host"), "192.168.1.20"}, {QStringLiteral("count"), 3}}},
         "[2025-03-08T14:05:09.123456] ERROR Batch send requested host=192.168.1.20 count=3"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(c.entry.format().toStdString(), c.line);
}

TEST_F(DiagnosticLog, PublishesASnapshotAfterEveryAddition)
{
    QList<int> sizes;
    auto connection = QObject::connect(&log(), &DiagnosticLogService::entriesChanged,
                                       [&](const QList<DiagnosticLogEntry> &entries) { sizes << entries.size(); });
    log().error(QStringLiteral("Send file missing"), {{QStringLiteral("path"), "/nope"}});
    log().warning(QStringLiteral("Ignored non Ferlox UDP packet"));
    // The lambda holds a reference to the local list, while the log outlives this test. Left
    // connected, a later addition would write to a dead variable.
    QObject::disconnect(connection);
    // No event loop runs between the calls and this check, so the signal has to be delivered
    // before error() and warning() return.
    EXPECT_EQ(sizes, (QList<int>{1, 2}));
    EXPECT_EQ(log().snapshot().at(0).level, QStringLiteral("error"));
}

TEST_F(DiagnosticLog, ExportWritesHeaderAndEntries)
{
    const QString emptyPath = QCoro::waitFor(log().exportLog());
    QFile empty(emptyPath);
    ASSERT_TRUE(empty.open(QIODevice::ReadOnly));
    const QString emptyText = QString::fromUtf8(empty.readAll());
    // The optional group accepts either three or six fraction digits, since the export time may
    // fall on a whole millisecond.
    const QRegularExpression header(QStringLiteral(
        "^Ferlox Diagnostic Log\nGenerated: \\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d\\.\\d{3}(\\d{3})?\n"
        "Platform: linux\nVersion: [^\n]*\n\n$"));
    EXPECT_TRUE(header.match(emptyText).hasMatch()) << emptyText.toStdString();
    EXPECT_TRUE(emptyText.contains(QStringLiteral("Version: ") + platform::osVersionText() + QLatin1Char('\n')));

    // The time in the file name uses hyphens where the header has colons and a dot.
    const QRegularExpression name(QStringLiteral(
        "/ferlox-diagnostics-\\d{4}-\\d\\d-\\d\\dT\\d\\d-\\d\\d-\\d\\d-\\d{3}(\\d{3})?\\.log$"));
    EXPECT_TRUE(name.match(emptyPath).hasMatch()) << emptyPath.toStdString();
    EXPECT_EQ(QFileInfo(emptyPath).absolutePath(), QFileInfo(QDir::tempPath()).absoluteFilePath());

    log().info(QStringLiteral("Transfer receiver started"), {{QStringLiteral("port"), 40446}});
    log().info(QStringLiteral("Transfer receiver stopped"));
    QFile full(QCoro::waitFor(log().exportLog()));
    ASSERT_TRUE(full.open(QIODevice::ReadOnly));
    // Splitting keeps empty parts, so the line break after the last entry yields an empty eighth
    // element.
    const QStringList lines = QString::fromUtf8(full.readAll()).split(QLatin1Char('\n'));
    ASSERT_EQ(lines.size(), 8); // four header lines, a blank line, two entries, the final break
    EXPECT_TRUE(lines[5].endsWith(QStringLiteral("] INFO Transfer receiver started port=40446")));
    EXPECT_TRUE(lines[6].endsWith(QStringLiteral("] INFO Transfer receiver stopped")));
    EXPECT_EQ(lines[7], QString());
}
