#include "services/history/received_history_service.h"
#include "support/errors.h"
#include "test_support.h"
#include "test_files.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QEventLoop>
#include <QFileInfo>
#include <QProcess>
#include <QSet>
#include <QScopeGuard>
#include <QTimer>
#include <atomic>
#include <condition_variable>
#include <functional>
#include <gtest/gtest.h>
#include <memory>
#include <mutex>
#include <vector>

using namespace ferlox;

namespace {

ReceivedFile entry(int n)
{
    return ReceivedFile{QStringLiteral("id-%1").arg(n), QStringLiteral("f%1.txt").arg(n),
                        QStringLiteral("/r/f%1.txt").arg(n), n, Timestamp::fromLocal(2025, 3, 8, 14, 5, 9, 123000), QStringLiteral("10.0.0.%1").arg(n)};
}

QByteArray readHistoryFile()
{
    return test::readFile(ReceivedHistoryService::_storageFile());
}

void writeHistoryFile(const QByteArray &text)
{
    test::writeFile(ReceivedHistoryService::_storageFile(), text);
}

QStringList keptCopies()
{
    return QDir(QFileInfo(ReceivedHistoryService::_storageFile()).absolutePath())
        .entryList({QStringLiteral("received_history.json.unreadable-*")}, QDir::Files);
}

class HistoryTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        QFile::remove(ReceivedHistoryService::_storageFile());
        QFile::remove(ReceivedHistoryService::_journalFile());
        QFile::remove(ReceivedHistoryService::_retiredJournalFile());
        for (const QString &copy : keptCopies())
            QFile::remove(QFileInfo(ReceivedHistoryService::_storageFile()).absolutePath() + "/" + copy);
        QObject::connect(&history, &ReceivedHistoryService::filesChanged, &history,
                         [this](const QList<ReceivedFile> &files) { snapshots.append(files); });
    }
    ReceivedHistoryService history;
    QList<QList<ReceivedFile>> snapshots;
};

// Runs the event loop for a while (the history's timers fire in it).
void runEventsFor(std::chrono::milliseconds duration)
{
    QEventLoop loop;
    QTimer::singleShot(duration, &loop, &QEventLoop::quit);
    loop.exec();
}

QList<ReceivedFile> loadedAfresh()
{
    ReceivedHistoryService fresh;
    test::wait(fresh.start());
    return fresh.files();
}

// Each add is on disk when it completes (a history loaded at that moment lists it); the
// file itself is written whole once adds pause.
TEST_F(HistoryTest, AnAddIsOnDiskAtOnceAndTheFileIsWrittenByteExactNewestFirst)
{
    QCoro::waitFor(history.add(entry(1)));
    QCoro::waitFor(history.add(entry(2)));
    EXPECT_EQ(loadedAfresh(), (QList<ReceivedFile>{entry(2), entry(1)}));
    ASSERT_EQ(snapshots.size(), 2);
    EXPECT_EQ(snapshots[0].size(), 1); // an earlier snapshot does not change

    runEventsFor(ReceivedHistoryService::kJournalQuiet + std::chrono::milliseconds(300));
    EXPECT_EQ(readHistoryFile(),
              "[\n"
              "  {\n"
              "    \"id\": \"id-2\",\n"
              "    \"fileName\": \"f2.txt\",\n"
              "    \"path\": \"/r/f2.txt\",\n"
              "    \"bytes\": 2,\n"
              "    \"receivedAt\": \"2025-03-08T14:05:09.123\",\n"
              "    \"peerName\": \"10.0.0.2\"\n"
              "  },\n"
              "  {\n"
              "    \"id\": \"id-1\",\n"
              "    \"fileName\": \"f1.txt\",\n"
              "    \"path\": \"/r/f1.txt\",\n"
              "    \"bytes\": 1,\n"
              "    \"receivedAt\": \"2025-03-08T14:05:09.123\",\n"
              "    \"peerName\": \"10.0.0.1\"\n"
              "  }\n"
              "]");
    EXPECT_EQ(QFileInfo(ReceivedHistoryService::_journalFile()).size(), 0);
    QCoro::waitFor(history.clear());
    EXPECT_EQ(readHistoryFile(), "[]");
    EXPECT_TRUE(snapshots.last().isEmpty());
    EXPECT_TRUE(loadedAfresh().isEmpty());
}

// A batch longer than the journal's bound is written whole while it runs (on the history's
// own thread) and by stop, which waits for a save under way: the file then holds every entry.
TEST_F(HistoryTest, ALongBatchIsWrittenWholeAndStopLeavesNothingInTheJournal)
{
    const int batch = ReceivedHistoryService::kMaxJournalEntries + 3;
    QList<ReceivedFile> expected;
    for (int n = 1; n <= batch; ++n) {
        QCoro::waitFor(history.add(entry(n)));
        expected.prepend(entry(n));
    }
    history.stop();
    EXPECT_EQ(readHistoryFile(), ReceivedHistoryService::encode(expected));
    EXPECT_EQ(QFileInfo(ReceivedHistoryService::_journalFile()).size(), 0);
    EXPECT_EQ(loadedAfresh(), expected);
}

// Holds the history's background whole saves as they start, until the test lets each go on.
class SaveGate {
public:
    ReceivedHistoryService::Options options() const
    {
        return {[state = _state] { state->pass(); }};
    }
    // Runs the event loop (the history's timers and save completions run in it) until the
    // count-th save is held; false when none came in time.
    bool waitUntilHeld(int count) const
    {
        QDeadlineTimer deadline(std::chrono::seconds(10));
        while (!deadline.hasExpired()) {
            {
                std::lock_guard lock(_state->mutex);
                if (_state->arrived >= count)
                    return true;
            }
            runEventsFor(std::chrono::milliseconds(5));
        }
        return false;
    }
    // Lets the held save go on.
    void release() const { _state->update([](State &state) { ++state.released; }); }
    // Lets every save, held or to come, go on (before the service waits for its saves).
    void open() const { _state->update([](State &state) { state.open = true; }); }

private:
    struct State {
        std::mutex mutex;
        std::condition_variable changed;
        int arrived = 0;
        int released = 0;
        bool open = false;

        void pass()
        {
            std::unique_lock lock(mutex);
            const int me = ++arrived;
            changed.wait(lock, [&] { return open || released >= me; });
        }
        void update(const std::function<void(State &)> &change)
        {
            {
                std::lock_guard lock(mutex);
                change(*this);
            }
            changed.notify_all();
        }
    };
    std::shared_ptr<State> _state = std::make_shared<State>();
};

// Entries added while a whole save runs, before it reads what is on disk, are in what it
// writes; it empties the journal only with the exclusive lock held, so that no line goes
// unwritten. The save is held at its start; entries come in; it is let go; the crash comes
// before the next whole save writes. Loaded then, the history holds every entry exactly once.
TEST_F(HistoryTest, EntriesAddedWhileAWholeSaveRunsSurviveACrashAfterIt)
{
    const SaveGate gate;
    ReceivedHistoryService held(gate.options());
    const auto openGate = qScopeGuard([&] { gate.open(); }); // before `held` waits for its saves
    QCoro::waitFor(held.add(entry(1)));
    QCoro::waitFor(held.add(entry(2)));
    ASSERT_TRUE(gate.waitUntilHeld(1)) << "a whole save starts once adds pause";
    for (int n = 3; n <= 5; ++n)
        QCoro::waitFor(held.add(entry(n)));
    gate.release();
    ASSERT_TRUE(gate.waitUntilHeld(2)) << "the lines appended during the first save are saved whole next";

    const QList<ReceivedFile> all{entry(5), entry(4), entry(3), entry(2), entry(1)};
    EXPECT_EQ(readHistoryFile(), ReceivedHistoryService::encode(all)) << "the first save read them from the journal";
    EXPECT_EQ(loadedAfresh(), all);
}

// A batch that goes on while the history is written whole: the journal cannot be emptied
// under it, yet the file is rewritten once every kMaxJournalEntries entries, not after every
// entry from then on; once the adds pause it is written whole and the journal emptied.
// Stopped in between, as by a crash, the file and the journal still hold every entry.
TEST_F(HistoryTest, ABatchThatOutlastsItsWholeSavesRewritesTheFileOncePerJournalBound)
{
    std::atomic<int> saves = 0;
    ReceivedHistoryService counted({[&saves] { ++saves; }});
    const int batch = 3 * ReceivedHistoryService::kMaxJournalEntries + 5;
    QList<ReceivedFile> expected;
    for (int n = 1; n <= batch; ++n) {
        QCoro::waitFor(counted.add(entry(n)));
        expected.prepend(entry(n));
        runEventsFor(std::chrono::milliseconds(2)); // a save under way may end meanwhile
    }
    EXPECT_GE(saves, 1) << "written whole while the adds went on";
    EXPECT_LE(saves, batch / ReceivedHistoryService::kMaxJournalEntries);
    // Loaded now, as after a crash: the file and the journal together hold every entry (a
    // few older ones too, which the next add lets go).
    const QList<ReceivedFile> loaded = loadedAfresh();
    ASSERT_GE(loaded.size(), ReceivedHistoryService::kMaxEntries);
    EXPECT_EQ(loaded.first(ReceivedHistoryService::kMaxEntries), expected.first(ReceivedHistoryService::kMaxEntries));
    runEventsFor(ReceivedHistoryService::kJournalQuiet + std::chrono::milliseconds(300));
    EXPECT_EQ(readHistoryFile(), ReceivedHistoryService::encode(expected.first(ReceivedHistoryService::kMaxEntries)));
    EXPECT_FALSE(QFileInfo::exists(ReceivedHistoryService::_journalFile()));
}

// What a crash leaves behind: entries the file already holds (the crash came between a
// whole save and the emptying of the journal), one before them that the save cut at 200,
// a line cut short, a line that is no entry. Only what follows the last held entry counts.
TEST_F(HistoryTest, TheJournalIsReplayedOverTheFileSkippingWhatItHoldsAndBrokenLines)
{
    writeHistoryFile(ReceivedHistoryService::encode({entry(2), entry(1)}));
    QFile journal(ReceivedHistoryService::_journalFile());
    ASSERT_TRUE(journal.open(QIODevice::WriteOnly));
    const QByteArray three = dumpCompact(entry(3).toJson());
    journal.write(dumpCompact(entry(9).toJson()) + "\n" + dumpCompact(entry(1).toJson()) + "\n"
                  + dumpCompact(entry(2).toJson()) + "\n" + three + "\n"
                  + "[7]\n{\"id\": \"only an id\"}\n" + dumpCompact(entry(4).toJson()) + "\n" + three.left(20));
    journal.close();

    QCoro::waitFor(history.start());
    EXPECT_EQ(history.files(), (QList<ReceivedFile>{entry(4), entry(3), entry(2), entry(1)}));
    ASSERT_EQ(snapshots.size(), 1);
    history.stop();
    EXPECT_EQ(readHistoryFile(), ReceivedHistoryService::encode({entry(4), entry(3), entry(2), entry(1)}));
    EXPECT_EQ(loadedAfresh().size(), 4);
}

// The journal is emptied by moving it aside and deleting it on the history's own thread; one
// left aside by a crash holds only what the file holds, and goes at the next start.
TEST_F(HistoryTest, AnEmptiedJournalIsMovedAsideAndDeletedAndOneLeftByACrashIsIgnored)
{
    writeHistoryFile(ReceivedHistoryService::encode({entry(2), entry(1)}));
    QFile leftover(ReceivedHistoryService::_retiredJournalFile());
    ASSERT_TRUE(leftover.open(QIODevice::WriteOnly));
    leftover.write(dumpCompact(entry(1).toJson()) + "\n" + dumpCompact(entry(2).toJson()) + "\n");
    leftover.close();
    {
        ReceivedHistoryService service;
        QCoro::waitFor(service.start());
        EXPECT_EQ(service.files(), (QList<ReceivedFile>{entry(2), entry(1)}));
        QCoro::waitFor(service.add(entry(3)));
        EXPECT_GT(QFileInfo(ReceivedHistoryService::_journalFile()).size(), 0);
        service.stop();
        EXPECT_FALSE(QFileInfo::exists(ReceivedHistoryService::_journalFile()));
    } // the history's thread has done its work once the service is gone
    EXPECT_FALSE(QFileInfo::exists(ReceivedHistoryService::_retiredJournalFile()));
    EXPECT_EQ(loadedAfresh(), (QList<ReceivedFile>{entry(3), entry(2), entry(1)}));
}

// The journal stays open between entries, yet an entry never goes into a journal that is no
// longer the journal: after a whole save moved it aside, after another history (a later run)
// folded it in, or after it was deleted.
TEST_F(HistoryTest, AnEntryAfterTheJournalWasMovedAsideOrDeletedGoesIntoANewJournal)
{
    QCoro::waitFor(history.add(entry(1)));
    runEventsFor(ReceivedHistoryService::kJournalQuiet + std::chrono::milliseconds(300));
    ASSERT_FALSE(QFileInfo::exists(ReceivedHistoryService::_journalFile())) << "moved aside by the whole save";
    QCoro::waitFor(history.add(entry(2)));
    EXPECT_EQ(loadedAfresh(), (QList<ReceivedFile>{entry(2), entry(1)})); // which folds the journal in

    QCoro::waitFor(history.add(entry(3)));
    EXPECT_EQ(loadedAfresh(), (QList<ReceivedFile>{entry(3), entry(2), entry(1)}));

    QCoro::waitFor(history.add(entry(4)));
    ASSERT_TRUE(QFile::remove(ReceivedHistoryService::_journalFile()));
    QCoro::waitFor(history.add(entry(5)));
    EXPECT_EQ(loadedAfresh(), (QList<ReceivedFile>{entry(5), entry(3), entry(2), entry(1)}));
}

TEST_F(HistoryTest, KeepsTwoHundredEntriesAtTheNextAddButLoadsLongerFiles)
{
    QList<ReceivedFile> many;
    for (int i = 250; i >= 1; --i)
        many.append(entry(i));
    writeHistoryFile(ReceivedHistoryService::encode(many));
    QCoro::waitFor(history.start());
    EXPECT_EQ(history.files().size(), 250);
    QCoro::waitFor(history.add(entry(999)));
    ASSERT_EQ(history.files().size(), 200);
    EXPECT_EQ(history.files().first().id, QStringLiteral("id-999"));
    EXPECT_EQ(history.files().last().id, QStringLiteral("id-52"));
}

TEST_F(HistoryTest, LoadingSkipsNonObjectsAndToleratesNonLists)
{
    const std::pair<QByteArray, int> rows[] = {
        {"[]", 0},
        {"{}", 0},
        {"42", 0},
        {"[1, " + ReceivedHistoryService::encode({entry(1)}).mid(1), 1},
    };
    for (const auto &[text, count] : rows) {
        ReceivedHistoryService fresh;
        QList<QList<ReceivedFile>> seen;
        QObject::connect(&fresh, &ReceivedHistoryService::filesChanged, &fresh, [&](const auto &files) { seen.append(files); });
        writeHistoryFile(text);
        QCoro::waitFor(fresh.start());
        EXPECT_EQ(fresh.files().size(), count) << text.constData();
        ASSERT_EQ(seen.size(), 1) << text.constData();
    }
}

TEST_F(HistoryTest, RemoveByPathRemovesEveryMatchAndStillSaves)
{
    QCoro::waitFor(history.add(entry(1)));
    QCoro::waitFor(history.add(entry(1)));
    QCoro::waitFor(history.add(entry(2)));
    QCoro::waitFor(history.removeByPath(QStringLiteral("/r/f1.txt")));
    ASSERT_EQ(history.files().size(), 1);
    const int before = static_cast<int>(snapshots.size());
    QCoro::waitFor(history.removeByPath(QStringLiteral("/nowhere")));
    EXPECT_EQ(snapshots.size(), before + 1);
    EXPECT_EQ(readHistoryFile(), ReceivedHistoryService::encode({entry(2)}));
}

// A history file that cannot be read is never lost silently: the next change keeps a copy
// of it before writing the new list.
TEST_F(HistoryTest, AnUnreadableFileIsCopiedAsideBeforeTheNextChange)
{
    const QByteArray broken[] = {
        "[{\"id\": \"x\"",                 // not JSON
        "{\"some\": \"object\"}",          // not a list
        "[{\"id\": \"only an id\"}]",      // an entry that does not decode
    };
    for (const QByteArray &text : broken) {
        for (const QString &copy : keptCopies())
            QFile::remove(QFileInfo(ReceivedHistoryService::_storageFile()).absolutePath() + "/" + copy);
        writeHistoryFile(text);
        ReceivedHistoryService fresh;
        (void)test::errorOf(fresh.start());
        EXPECT_EQ(readHistoryFile(), text) << "untouched until the next change";
        QCoro::waitFor(fresh.add(entry(7)));
        EXPECT_EQ(readHistoryFile(), ReceivedHistoryService::encode({entry(7)}));
        const QStringList copies = keptCopies();
        ASSERT_EQ(copies.size(), 1) << text.constData();
        QFile kept(QFileInfo(ReceivedHistoryService::_storageFile()).absolutePath() + "/" + copies[0]);
        ASSERT_TRUE(kept.open(QIODevice::ReadOnly));
        EXPECT_EQ(kept.readAll(), text);
        QCoro::waitFor(fresh.add(entry(8)));
        EXPECT_EQ(keptCopies().size(), 1) << "copied once";
    }
}

TEST_F(HistoryTest, StartFailsOnABadFileAndPublishesNothing)
{
    writeHistoryFile("not json");
    EXPECT_TRUE(test::errorOf(history.start()).has_value());
    EXPECT_TRUE(snapshots.isEmpty());
    bool closed = false;
    QObject::connect(&history, &ReceivedHistoryService::closed, &history, [&] { closed = true; });
    history.stop();
    EXPECT_TRUE(closed);
    QCoro::waitFor(history.add(entry(1)));
    EXPECT_TRUE(snapshots.isEmpty()); // no snapshot after the stream closed
}

// The window's history and a background receiver's write the same files. A delete made from
// a list that does not yet hold what the other one just added keeps that entry: the change
// applies to what is on disk.
TEST_F(HistoryTest, ADeleteFromAStaleListKeepsWhatAnotherWriterAdded)
{
    QCoro::waitFor(history.add(entry(1)));
    QCoro::waitFor(history.start());
    {
        ReceivedHistoryService other;
        QCoro::waitFor(other.start());
        QCoro::waitFor(other.add(entry(2)));
        other.stop();
    }
    QCoro::waitFor(history.removeByPath(QStringLiteral("/r/f1.txt")));
    EXPECT_EQ(readHistoryFile(), ReceivedHistoryService::encode({entry(2)}));
    EXPECT_EQ(history.files(), QList<ReceivedFile>{entry(2)});
}

ReceivedFile writerEntry(const QString &writer, int n)
{
    return ReceivedFile{QStringLiteral("%1-%2").arg(writer).arg(n), QStringLiteral("%1-%2.txt").arg(writer).arg(n),
                        QStringLiteral("/r/%1-%2.txt").arg(writer).arg(n), n,
                        Timestamp::fromLocal(2025, 3, 8, 14, 5, 9, 123000), writer};
}

// What a writer keeps: entries 1..count, but every deleteEvery-th one deleted after its add.
QSet<QString> keptIds(const QString &writer, int count, int deleteEvery)
{
    QSet<QString> ids;
    for (int n = 1; n <= count; ++n) {
        if (n % deleteEvery != 0)
            ids.insert(writerEntry(writer, n).id);
    }
    return ids;
}

QSet<QString> idsOf(const QList<ReceivedFile> &files)
{
    QSet<QString> ids;
    for (const ReceivedFile &file : files)
        ids.insert(file.id);
    return ids;
}

// Two other processes (tests/unit/history_writer.cpp, each its own history service) and this
// one add and delete at the same time: no entry is lost, no deleted one comes back, and this
// process's list shows what the others wrote without being told.
TEST_F(HistoryTest, ThreeProcessesAddingAndDeletingAtOnceLoseNothing)
{
    constexpr int kCount = 50;
    struct Writer {
        QString name;
        int deleteEvery;
    };
    const QList<Writer> others = {{QStringLiteral("a"), 3}, {QStringLiteral("b"), 4}};
    QCoro::waitFor(history.start());
    std::vector<std::unique_ptr<QProcess>> processes;
    for (const Writer &writer : others) {
        auto &process = processes.emplace_back(std::make_unique<QProcess>());
        process->setProcessChannelMode(QProcess::ForwardedChannels);
        process->start(QStringLiteral(FERLOX_HISTORY_WRITER),
                       {writer.name, QString::number(kCount), QString::number(writer.deleteEvery)});
    }
    for (int n = 1; n <= kCount; ++n) {
        const ReceivedFile file = writerEntry(QStringLiteral("w"), n);
        QCoro::waitFor(history.add(file));
        if (n % 5 == 0)
            QCoro::waitFor(history.removeByPath(file.path));
        runEventsFor(std::chrono::milliseconds(3));
    }
    for (auto &process : processes) {
        QDeadlineTimer deadline(std::chrono::seconds(30));
        while (process->state() != QProcess::NotRunning && !deadline.hasExpired())
            runEventsFor(std::chrono::milliseconds(20));
        ASSERT_EQ(process->exitStatus(), QProcess::NormalExit);
        ASSERT_EQ(process->exitCode(), 0);
    }

    QSet<QString> expected = keptIds(QStringLiteral("w"), kCount, 5);
    for (const Writer &writer : others)
        expected += keptIds(writer.name, kCount, writer.deleteEvery);
    QDeadlineTimer deadline(std::chrono::seconds(10));
    while (idsOf(history.files()) != expected && !deadline.hasExpired())
        runEventsFor(std::chrono::milliseconds(20));
    EXPECT_EQ(idsOf(history.files()), expected) << "this process's list shows the others' entries";
    EXPECT_EQ(idsOf(snapshots.last()), expected);
    history.stop();
    const QList<ReceivedFile> loaded = loadedAfresh();
    EXPECT_EQ(idsOf(loaded), expected);
    EXPECT_EQ(loaded.size(), expected.size()) << "no entry twice";
}

} // namespace

// A history file that cannot be read at all (here a folder stands at its path, which no
// permission lets anyone read as a file) is moved aside whole, and the next change saves.
TEST_F(HistoryTest, AFileThatCannotBeReadIsMovedAsideAndTheNextAddIsSaved)
{
    const QString path = ReceivedHistoryService::_storageFile();
    QDir().mkpath(path + "/inside");
    EXPECT_THROW(test::wait(history.start()), FileSystemError);
    QCoro::waitFor(history.add(entry(1)));
    EXPECT_TRUE(QFileInfo(path).isFile());
    ASSERT_EQ(snapshots.size(), 1);
    EXPECT_EQ(snapshots.last().size(), 1);
    const QString folder = QFileInfo(path).absolutePath();
    const QStringList kept = QDir(folder).entryList({QStringLiteral("received_history.json.unreadable-*")}, QDir::Dirs);
    ASSERT_EQ(kept.size(), 1);
    EXPECT_TRUE(QFileInfo::exists(folder + "/" + kept.first() + "/inside"));
    QDir(folder + "/" + kept.first()).removeRecursively();
}

// A change that cannot be saved stays in memory, unpublished, and is written with the next
// save that succeeds.
TEST_F(HistoryTest, AChangeThatCannotBeSavedIsWrittenWithTheNextSave)
{
    const QString folder = QFileInfo(ReceivedHistoryService::_storageFile()).absolutePath();
    QDir(folder).removeRecursively();
    QFile blocker(folder); // a file where the folder should be
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();

    EXPECT_THROW(test::wait(history.add(entry(1))), FileSystemError);
    EXPECT_TRUE(snapshots.isEmpty());
    EXPECT_EQ(history.files().size(), 1);

    ASSERT_TRUE(QFile::remove(folder));
    QCoro::waitFor(history.add(entry(2)));
    ASSERT_EQ(snapshots.size(), 1);
    EXPECT_EQ(snapshots.last().size(), 2);
    EXPECT_EQ(readHistoryFile(), ReceivedHistoryService::encode({entry(2), entry(1)}));
}
