// The keyed list models: each snapshot arrives as the row operations that turn the shown
// rows into it. A mirror list replays every signal the model emits; after each snapshot
// it must equal the snapshot, and only rows that really changed may report a change.
#include "features/devices/device_list_model.h"
#include "features/history/history_filter_model.h"
#include "features/history/history_list_model.h"
#include "features/transfer/task_list_model.h"
#include "support/display_text.h"

#include <QAbstractItemModel>
#include "features/transfer/task_presentation.h"

#include <gtest/gtest.h>

using namespace ferlox;

namespace {

// The total is fixed at 100 bytes, so transferred reads as a percentage: 20 means a fifth is done.
// The id also feeds the file name, so two tasks with different ids differ in that field too.
TransferTask makeTask(const QString &id, qint64 transferred = 0)
{
    TransferTask task;
    task.id = id;
    task.fileName = id + QStringLiteral(".jpg");
    task.peerName = QStringLiteral("Peer");
    task.totalBytes = 100;
    task.transferredBytes = transferred;
    task.status = TransferStatus::transferring;
    return task;
}

// Replays the model's signals on a list of task ids and counts them.
struct Mirror {
    // The connections capture this and have no context object, so they outlive the mirror. It must
    // stay at one address, and the model must not change rows after it is gone. Attach it before
    // the first rows arrive, because ids starts empty and is filled by signals alone.
    explicit Mirror(QAbstractItemModel *model) : model(model)
    {
        // QHash::key looks the role number up by its name and returns 0 for an unknown name, so a
        // renamed role would make idAt read the display role instead.
        const int idRole = model->roleNames().key("taskId");
        auto idAt = [model, idRole](int row) { return model->data(model->index(row, 0), idRole).toString(); };
        QObject::connect(model, &QAbstractItemModel::rowsInserted, [this, idAt](const QModelIndex &, int first, int last) {
            // Rows go in from first upwards, so each insert position already exists in ids: three
            // rows into an empty list land at 0, 1 and 2. The ids are read from the model while it
            // emits, so its data must be in place by then.
            for (int row = first; row <= last; ++row)
                ids.insert(row, idAt(row));
            ++inserts;
        });
        QObject::connect(model, &QAbstractItemModel::rowsRemoved, [this](const QModelIndex &, int first, int last) {
            // Both bounds are inclusive, hence the + 1: rows 1 to 2 of "a b c d" are two ids, yet
            // they count as one remove.
            ids.remove(first, last - first + 1);
            ++removes;
        });
        QObject::connect(model, &QAbstractItemModel::rowsMoved,
                         [this](const QModelIndex &, int first, int last, const QModelIndex &, int destination) {
                             // Qt gives destination in the numbering from before the move. On a
                             // downward move the taken row has already left a gap, so the target
                             // is one less: row 0 of three moved to the end has destination 3 and
                             // is inserted at 2.
                             for (int i = 0; i <= last - first; ++i) {
                                 const QString moved = ids.takeAt(first);
                                 const int target = destination > first ? destination - 1 : destination + i;
                                 ids.insert(target, moved);
                             }
                             ++moves;
                         });
        QObject::connect(model, &QAbstractItemModel::dataChanged,
                         [this, idAt](const QModelIndex &from, const QModelIndex &to) {
                             // Ids are appended for each report and duplicates are kept, so a row
                             // reported twice fails the comparison with the expected list.
                             for (int row = from.row(); row <= to.row(); ++row)
                                 changedIds.append(idAt(row));
                         });
        // A reset is counted but not replayed, so ids would be stale after one. The snapshot test
        // expects none.
        QObject::connect(model, &QAbstractItemModel::modelReset, [this] { ++resets; });
    }

    // Leaves ids alone, because the next signals are relative to the rows already mirrored.
    void clearCounts()
    {
        inserts = removes = moves = resets = 0;
        changedIds.clear();
    }

    QAbstractItemModel *model;
    QStringList ids;
    QStringList changedIds;
    int inserts = 0;
    int removes = 0;
    int moves = 0;
    int resets = 0;
};

QList<TransferTask> tasksOf(const QString &layout)
{
    // "a b2 c": ids with an optional progress digit.
    QList<TransferTask> tasks;
    // Skipping empty parts makes "" an empty list rather than one task with an empty id.
    for (const QString &entry : layout.split(QLatin1Char(' '), Qt::SkipEmptyParts)) {
        // An entry of one character is taken whole as the id, even if it is a digit. Otherwise the
        // last digit times ten is the progress: "b5" becomes id b with 50 of 100 bytes.
        const bool hasProgress = entry.size() > 1 && entry.back().isDigit();
        tasks.append(makeTask(hasProgress ? entry.left(entry.size() - 1) : entry,
                              hasProgress ? entry.back().digitValue() * 10 : 0));
    }
    return tasks;
}

QStringList idsOf(const QList<TransferTask> &tasks)
{
    QStringList ids;
    for (const TransferTask &task : tasks)
        ids.append(task.id);
    return ids;
}

} // namespace

TEST(KeyedListModel, SnapshotsBecomeTheirRowOperations)
{
    // The numbers count signals, not rows, so a run of adjacent rows counts once. In "a b c" to
    // "c1 n b", a is removed, c moves ahead of b, n is inserted between them, and c alone reports
    // a change, from 0 to 10 bytes.
    const struct {
        const char *before;
        const char *after;
        int inserts, removes, moves;
        QStringList changed;
    } cases[] = {
        {"", "a b c", 3, 0, 0, {}},
        {"a b c", "a b c", 0, 0, 0, {}},
        {"a b c", "n a b c", 1, 0, 0, {}},
        {"a b c", "a c", 0, 1, 0, {}},
        {"a b c d", "a d", 0, 1, 0, {}}, // b and c go in one run
        {"a b c", "c a b", 0, 0, 1, {}},
        {"a b c", "a b5 c", 0, 0, 0, {QStringLiteral("b")}},
        {"a b c", "c1 n b", 1, 1, 1, {QStringLiteral("c")}},
        {"a b c", "", 0, 1, 0, {}},
    };
    for (const auto &c : cases) {
        TaskListModel model;
        Mirror mirror(&model);
        model.setTasks(tasksOf(QString::fromLatin1(c.before)));
        // Loading the first snapshot emits inserts of its own. They are dropped here so that the
        // counts cover only the step from before to after.
        mirror.clearCounts();
        const QList<TransferTask> after = tasksOf(QString::fromLatin1(c.after));
        model.setTasks(after);
        const std::string where = std::string(c.before) + " -> " + c.after;
        EXPECT_EQ(mirror.ids, idsOf(after)) << where;
        EXPECT_EQ(mirror.inserts, c.inserts) << where;
        EXPECT_EQ(mirror.removes, c.removes) << where;
        EXPECT_EQ(mirror.moves, c.moves) << where;
        EXPECT_EQ(mirror.changedIds, c.changed) << where;
        EXPECT_EQ(mirror.resets, 0) << where;
        // An assertion, because the loop below reads each row of the snapshot from the model and
        // makes no sense with a different number of rows.
        ASSERT_EQ(model.rowCount(), after.size());
        // Matching ids do not prove that the contents arrived, so the progress is compared in each
        // row, including those that only moved or stayed.
        for (int row = 0; row < after.size(); ++row)
            EXPECT_EQ(model.get(row).value(QStringLiteral("progress")).toDouble(), after.at(row).progress()) << where;
    }
}

TEST(KeyedListModel, AChangedRowReportsOnlyTheRolesThatChanged)
{
    TaskListModel model;
    model.setTasks({makeTask(QStringLiteral("a"), 10)});
    // Holds the roles of the latest signal only. In Qt an empty role list means that everything
    // may have changed; here that would leave names empty and fail the test.
    QList<int> roles;
    QObject::connect(&model, &QAbstractItemModel::dataChanged,
                     [&](const QModelIndex &, const QModelIndex &, const QList<int> &changed) { roles = changed; });
    model.setTasks({makeTask(QStringLiteral("a"), 20)});
    QStringList names;
    for (int role : roles)
        names.append(QString::fromUtf8(model.roleNames().value(role)));
    // The order in which the model lists its roles is no part of the expectation, so the names are
    // sorted to match the alphabetical list.
    names.sort();
    EXPECT_EQ(names, (QStringList{"bytesText", "progress", "statusText", "transferredBytes"}));
}

// The queue card of a waiting offer turns to "对方未响应" by the clock alone, once, and the
// model tells of it; a later snapshot where the peer took it turns it back.
TEST(TaskListModel, AWaitingOfferTurnsUnansweredByTheClock)
{
    const Timestamp created = Timestamp::now();
    TransferTask offered = makeTask(QStringLiteral("a"), 0);
    offered.status = TransferStatus::queued;
    offered.direction = TransferDirection::sending;
    offered.createdAt = created;
    offered.note = QStringLiteral("已发送接收请求，等待对方确认");
    // Converted to microseconds because the steps below are added to the creation time with
    // addMicros.
    constexpr qint64 bound = std::chrono::duration_cast<std::chrono::microseconds>(presentation::kOfferAnswerBound).count();

    TaskListModel model;
    Timestamp now = created;
    // The lambda reads now by reference, so assigning to now moves the model's clock and the test
    // needs no waiting.
    model.setWallClock([&] { return now; });
    int told = 0;
    QObject::connect(&model, &TaskListModel::offerWentUnanswered, [&] { ++told; });
    model.setTasks({offered});
    EXPECT_EQ(model.get(0).value(QStringLiteral("errorMessage")).toString(), QStringLiteral("已发送接收请求，等待对方确认"));

    // The bound itself already counts as unanswered: one second before it the card still says it
    // is queued, exactly at it the text turns and the signal fires. At three times the bound the
    // signal count must still be 1.
    const struct {
        qint64 ageMicros;
        const char *status;
        int told;
    } steps[] = {
        {bound - 1000000, "排队中", 0},
        {bound, "对方未响应", 1},
        {bound * 3, "对方未响应", 1}, // told once
    };
    for (const auto &step : steps) {
        now = created.addMicros(step.ageMicros);
        // No new snapshot is set in the loop, so refresh alone has to make the model look at the
        // clock again.
        model.refresh();
        EXPECT_EQ(model.get(0).value(QStringLiteral("statusText")).toString(), QString::fromUtf8(step.status)) << step.ageMicros;
        EXPECT_EQ(told, step.told) << step.ageMicros;
    }
    // The offer still carries its note about waiting for the peer, but the message line now shows
    // the advice instead.
    EXPECT_EQ(model.get(0).value(QStringLiteral("errorMessage")).toString(),
              QStringLiteral("对方未响应：请确认对方已打开 Ferlox 并在同一网络，或稍后重试"));

    // The clock still stands at three bounds past the creation time, so the new status, and not
    // the age, is what ends the unanswered text.
    offered.status = TransferStatus::transferring;
    model.setTasks({offered});
    EXPECT_NE(model.get(0).value(QStringLiteral("statusText")).toString(), QStringLiteral("对方未响应"));
}

// A task's progress note fills its message line in the normal colour; only an error of a
// failed task takes the error colour, also where a note stood before it.
TEST(TaskListModel, AProgressNoteIsShownButNeverAsAnError)
{
    const QString downloading = QStringLiteral("正在下载到 FerloxReceived");
    TransferTask running = makeTask(QStringLiteral("a"), 10);
    running.direction = TransferDirection::receiving;
    running.note = downloading;
    // The copy starts from a task with a note, so this one holds both a note and an error. The
    // expected row shows that the error wins, reworded for the user and without the address.
    TransferTask failed = running.copyWith(TransferStatus::failed,
                                           {.errorMessage = QStringLiteral("Connection refused (10.0.0.2:40446)")});
    // The copies would otherwise share the id a; separate ids give the model three distinct keys.
    failed.id = QStringLiteral("b");
    TransferTask paused = running.copyWith(TransferStatus::paused);
    paused.id = QStringLiteral("c");

    TaskListModel model;
    model.setTasks({running, failed, paused});
    const struct {
        const char *message;
        bool isError;
    } rows[] = {
        {"正在下载到 FerloxReceived", false},
        {"无法连接对方接收服务：请确认对方 Ferlox 在前台运行，且设备 IP 没有变化", true},
        {"正在下载到 FerloxReceived", false},
    };
    for (int row = 0; row < 3; ++row) {
        const QVariantMap shown = model.get(row);
        EXPECT_EQ(shown.value(QStringLiteral("errorMessage")).toString(), QString::fromUtf8(rows[row].message)) << row;
        EXPECT_EQ(shown.value(QStringLiteral("messageIsError")).toBool(), rows[row].isError) << row;
    }
}

// History entries written before names were cleaned at receipt, and error texts that quote a
// peer's answer, are shown without invisible characters; sender names are bounded.
TEST(ListModels, TextsFromOutsideAreShownWithoutInvisibleCharacters)
{
    // U+202E, the right-to-left override, makes the text after it display reversed: the name built
    // below would look like "invoiceexe.pdf" although it ends in "fdp.exe".
    const QString rlo(QChar(0x202E));
    ReceivedFile file;
    file.path = QStringLiteral("/r/a.exe");
    file.fileName = QStringLiteral("invoice") + rlo + QStringLiteral("fdp.exe");
    // The angle brackets are expected to survive, as only invisible characters are removed. The
    // hundred letters make the name long enough to be cut to the maximum length.
    file.peerName = QStringLiteral("<b>") + rlo + QString(100, QLatin1Char('p'));
    HistoryListModel history;
    history.setFiles({file});
    EXPECT_EQ(history.get(0).value(QStringLiteral("fileName")).toString(), QStringLiteral("invoicefdp.exe"));
    const QString peer = history.get(0).value(QStringLiteral("peerName")).toString();
    EXPECT_TRUE(peer.startsWith(QStringLiteral("<b>ppp"))) << peer.toStdString();
    EXPECT_EQ(peer.size(), display_text::kMaxNameLength);

    TransferTask task = makeTask(QStringLiteral("a"), 10);
    task.errorMessage = QStringLiteral("Receiver returned HTTP 500: ") + rlo + QStringLiteral("kO");
    TaskListModel tasks;
    tasks.setTasks({task});
    // The queue shows the error in the screen's words; the peer's quoted part loses its controls.
    EXPECT_EQ(tasks.get(0).value(QStringLiteral("errorMessage")).toString(),
              presentation::userErrorText(QStringLiteral("Receiver returned HTTP 500: kO")));
}

TEST(OfferListModel, AFoldersOfferedFileIsNamedWithTheFolderItWillLandIn)
{
    // A missing and an empty folder both give the bare name. In the fourth case the empty, ".."
    // and "." parts vanish, while "%2F.." turns into "_..", an ordinary name instead of a step
    // upwards. A folder of nothing but ".." or one 33 levels deep falls back to the bare name.
    const struct {
        std::optional<QString> folder;
        QString shown;
    } cases[] = {
        {std::nullopt, QStringLiteral("a.jpg")},
        {QString(), QStringLiteral("a.jpg")},
        {QStringLiteral("旅行 照片/2024"), QStringLiteral("旅行 照片/2024/a.jpg")},
        {QStringLiteral("/../旅行/./%2F.."), QStringLiteral("旅行/_../a.jpg")},
        {QStringLiteral(".."), QStringLiteral("a.jpg")},
        {QStringList(33, QStringLiteral("d")).join(QLatin1Char('/')), QStringLiteral("a.jpg")}, // too deep
    };
    QList<PullOffer> offers;
    for (const auto &c : cases) {
        PullOffer offer;
        // The list size before appending gives the ids 0, 1, 2 and so on, so no two offers share a
        // key and row i belongs to cases[i].
        offer.id = QString::number(offers.size());
        offer.name = QStringLiteral("a.jpg");
        offer.folder = c.folder;
        offers.append(offer);
    }
    OfferListModel model;
    model.setOffers(offers);
    for (qsizetype i = 0; i < offers.size(); ++i)
        EXPECT_EQ(model.get(static_cast<int>(i)).value(QStringLiteral("name")).toString(), cases[i].shown) << i;
}

TEST(KeyedListModel, EqualKeysStayDistinctRows)
{
    ReceivedFile first;
    first.path = QStringLiteral("/r/a.jpg");
    first.fileName = QStringLiteral("a.jpg");
    // A copy with the same path and name; only the id set next tells the two entries apart.
    ReceivedFile second = first;
    second.id = QStringLiteral("2");
    HistoryListModel model;
    model.setFiles({first, second});
    EXPECT_EQ(model.rowCount(), 2);
    // The first of the two equal entries goes. One row must remain, and it must carry the id of
    // the second, whichever row the model kept.
    model.setFiles({second});
    EXPECT_EQ(model.rowCount(), 1);
    EXPECT_EQ(model.get(0).value(QStringLiteral("fileId")).toString(), QStringLiteral("2"));
    EXPECT_EQ(model.get(0).value(QStringLiteral("fileIcon")).toString(), QStringLiteral("image"));
}

TEST(HistoryListModel, RowsShowTheStoredNameTheTimeAndAnIconForEveryKind)
{
    // savedName is the last part of path, which can differ from the name that was sent, as in
    // big2-1.mp4. With an empty path it falls back to fileName. The upper-case endings show that
    // case does not matter for the icon.
    struct Case {
        const char *fileName;
        const char *path;
        const char *savedName;
        const char *icon;
        bool isImage;
    };
    const Case cases[] = {
        {"big2.mp4", "/r/big2-1.mp4", "big2-1.mp4", "movie", false},
        {"clip.MOV", "/r/clip.MOV", "clip.MOV", "movie", false},
        {"report.pdf", "/r/report.pdf", "report.pdf", "description", false},
        {"IMG_1.HEIC", "/r/IMG_1.HEIC", "IMG_1.HEIC", "image", true},
        {"photo.webp", "", "photo.webp", "image", true},
    };
    for (const Case &c : cases) {
        ReceivedFile file;
        file.fileName = QString::fromUtf8(c.fileName);
        file.path = QString::fromUtf8(c.path);
        file.peerName = QStringLiteral("Pixel");
        // Built from local time, so the expected text holds in any time zone. The 5 seconds are
        // not shown.
        file.receivedAt = Timestamp::fromLocal(2026, 12, 17, 6, 30, 5);
        HistoryListModel model;
        model.setFiles({file});
        const QVariantMap row = model.get(0);
        EXPECT_EQ(row.value(QStringLiteral("savedName")).toString(), QString::fromUtf8(c.savedName)) << c.fileName;
        EXPECT_EQ(row.value(QStringLiteral("fileName")).toString(), file.fileName) << c.fileName;
        EXPECT_EQ(row.value(QStringLiteral("fileIcon")).toString(), QString::fromUtf8(c.icon)) << c.fileName;
        EXPECT_EQ(row.value(QStringLiteral("isImage")).toBool(), c.isImage) << c.fileName;
        EXPECT_EQ(row.value(QStringLiteral("receivedAtText")).toString(), QStringLiteral("2026-12-17 06:30")) << c.fileName;
    }
}

// The history sheet hides a deleted file's entries at once, keeps them hidden until the
// history itself drops them, and then shows a file received again under the same path.
TEST(HistoryFilterModel, HidesADeletedPathUntilTheHistoryDropsIt)
{
    // The file name is the part after the last slash, so the path alone decides it.
    const auto fileAt = [](const char *path, const char *id) {
        ReceivedFile file;
        file.id = QString::fromUtf8(id);
        file.path = QString::fromUtf8(path);
        file.fileName = file.path.section(QLatin1Char('/'), -1);
        return file;
    };
    // Two entries share one path with another file between them, so hiding the path has to take
    // out two rows that are not adjacent.
    const ReceivedFile same1 = fileAt("/r/same.jpg", "1");
    const ReceivedFile other = fileAt("/r/other.txt", "2");
    const ReceivedFile same2 = fileAt("/r/same.jpg", "3");
    HistoryListModel history;
    history.setFiles({same1, other, same2});
    HistoryFilterModel shown;
    shown.setSourceModel(&history);
    int counts = 0;
    QObject::connect(&shown, &HistoryFilterModel::countChanged, [&] { ++counts; });
    EXPECT_EQ(shown.count(), 3);

    shown.hidePath(QStringLiteral("/r/same.jpg"));
    ASSERT_EQ(shown.count(), 1);
    // The role number comes from the source model, since the filter passes the same roles through.
    // The assertion above guarantees that row 0 exists.
    EXPECT_EQ(shown.index(0, 0).data(history.roleNames().key("path")).toString(), other.path);
    // Only that the count was announced matters. The two rows may leave in separate steps, so the
    // number of signals is left open.
    EXPECT_GT(counts, 0);

    // This snapshot without the path is what ends the hiding; without it the entry set next under
    // the same path would stay hidden.
    history.setFiles({other});
    EXPECT_EQ(shown.count(), 1);
    history.setFiles({fileAt("/r/same.jpg", "4"), other});
    EXPECT_EQ(shown.count(), 2) << "a file received again under a deleted path shows";
}

TEST(DeviceListModel, RolesCarryThePlatformTextsOfferCountsAndTheManualFlag)
{
    NearbyDevice phone;
    phone.deviceId = QStringLiteral("manual-192.168.1.30");
    phone.name = QStringLiteral("Phone");
    phone.platform = DevicePlatform::ios;
    phone.host = QStringLiteral("192.168.1.30");
    phone.port = 40446;
    const Timestamp now = Timestamp::now();
    phone.lastSeen = now.addMicros(-5000000);
    DeviceListModel model;
    // Offer counts are looked up by device id, and the time is passed in, so the relative texts do
    // not depend on the real clock.
    model.setDevices({phone}, {{phone.deviceId, 2}}, now);
    const QVariantMap row = model.get(0);
    EXPECT_EQ(row.value(QStringLiteral("platformLabel")).toString(), QStringLiteral("iPhone"));
    EXPECT_EQ(row.value(QStringLiteral("platformIcon")).toString(), QStringLiteral("smartphone"));
    // Listed by hand and not heard: its lastSeen is when it was added, not an answer.
    EXPECT_EQ(row.value(QStringLiteral("lastSeenText")).toString(), QStringLiteral("未响应"));
    EXPECT_TRUE(row.value(QStringLiteral("isManual")).toBool());
    EXPECT_EQ(row.value(QStringLiteral("pendingOfferCount")).toInt(), 2);

    // A heard device, later: only the relative time changed.
    phone.deviceId = QStringLiteral("6f1c-phone");
    // Only the id differs from the first snapshot, so the id alone decides between the text for no
    // answer and the relative time.
    model.setDevices({phone}, {{phone.deviceId, 2}}, now);
    EXPECT_EQ(model.get(0).value(QStringLiteral("lastSeenText")).toString(), QStringLiteral("5 秒前在线"));
    int changes = 0;
    QObject::connect(&model, &QAbstractItemModel::dataChanged, [&] { ++changes; });
    // The device was last seen 5 seconds before now, so it is 65 seconds old here and shows as one
    // minute. The counter is connected after the earlier snapshots and sees just this change.
    model.setDevices({phone}, {{phone.deviceId, 2}}, now.addMicros(60000000));
    EXPECT_EQ(changes, 1);
    EXPECT_EQ(model.get(0).value(QStringLiteral("lastSeenText")).toString(), QStringLiteral("1 分钟前在线"));
}
