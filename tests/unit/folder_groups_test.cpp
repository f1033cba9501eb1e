// Folder sends in the queue and the history: the files of one folder in one send show as one
// group row (or history entry) whose figures and status are summed up from its files, whose
// buttons reach each of its files, and which lists its files only while expanded.
#include "features/history/history_list_model.h"
#include "features/transfer/task_groups.h"
#include "features/transfer/task_list_model.h"
#include "features/transfer/transfer_queue_stats.h"

#include <QAbstractItemModel>
#include <gtest/gtest.h>

using namespace ferlox;

namespace {

const QString kBatch = QStringLiteral("6f1c2d3e-0000-4000-8000-000000000001");
const QString kOtherBatch = QStringLiteral("6f1c2d3e-0000-4000-8000-000000000002");

TransferTask fileTask(const QString &id, TransferStatus status, const std::optional<QString> &folder,
                      const std::optional<QString> &batch, qint64 transferred = 0,
                      TransferDirection direction = TransferDirection::sending)
{
    TransferTask task;
    task.id = id;
    task.fileName = id + QStringLiteral(".jpg");
    task.peerName = QStringLiteral("Pixel 8");
    task.totalBytes = 100;
    task.transferredBytes = status == TransferStatus::completed ? 100 : transferred;
    task.status = status;
    task.direction = direction;
    task.folder = folder;
    task.batch = batch;
    return task;
}

TransferTask inTrip(const QString &id, TransferStatus status, qint64 transferred = 0)
{
    return fileTask(id, status, QStringLiteral("旅行 照片/2024"), kBatch, transferred);
}

QVariant roleOf(const QAbstractItemModel &model, int row, const char *role)
{
    return model.data(model.index(row, 0), model.roleNames().key(role));
}

QStringList column(const QAbstractItemModel &model, const char *role)
{
    QStringList values;
    for (int row = 0; row < model.rowCount(); ++row)
        values << roleOf(model, row, role).toString();
    return values;
}

} // namespace

// Which files share a row: only files with both a folder and a batch group, by direction,
// batch and top folder; everything else stays a card of its own.
TEST(FolderGroups, FilesGroupByDirectionBatchAndTopFolder)
{
    TaskListModel model;
    model.setTasks({
        inTrip("a", TransferStatus::transferring, 50),
        fileTask("loose", TransferStatus::queued, std::nullopt, std::nullopt),
        fileTask("noBatch", TransferStatus::queued, QStringLiteral("旅行 照片"), std::nullopt),
        fileTask("noFolder", TransferStatus::queued, std::nullopt, kBatch),
        fileTask("b", TransferStatus::queued, QStringLiteral("旅行 照片"), kBatch),        // same group as a
        fileTask("c", TransferStatus::queued, QStringLiteral("旅行 照片/2024/七月"), kBatch), // same group
        fileTask("other", TransferStatus::queued, QStringLiteral("相册"), kBatch),
        fileTask("again", TransferStatus::queued, QStringLiteral("旅行 照片"), kOtherBatch),
        fileTask("in", TransferStatus::queued, QStringLiteral("旅行 照片"), kBatch, 0, TransferDirection::receiving),
    });
    EXPECT_EQ(column(model, "fileName"),
              (QStringList{"旅行 照片", "loose.jpg", "noBatch.jpg", "noFolder.jpg", "相册", "旅行 照片", "旅行 照片"}));
    EXPECT_EQ(column(model, "isGroup"), (QStringList{"true", "false", "false", "false", "true", "true", "true"}));
    EXPECT_EQ(column(model, "filesText"),
              (QStringList{"0 / 3 个文件", "", "", "", "0 / 1 个文件", "0 / 1 个文件", "0 / 1 个文件"}));
    EXPECT_EQ(roleOf(model, 6, "direction").toString(), QStringLiteral("receiving"));
}

TEST(FolderGroups, StatusIsSummedUpFromTheFiles)
{
    using S = TransferStatus;
    TransferTask canceledSend = inTrip("x", S::failed);
    canceledSend.end = TaskEnd::canceledByUser;
    const struct {
        const char *name;
        QList<TransferTask> files;
        TransferStatus status;
        const char *statusText;
    } rows[] = {
        {"all completed", {inTrip("1", S::completed), inTrip("2", S::completed)}, S::completed, "已完成"},
        {"one transferring", {inTrip("1", S::transferring, 50), inTrip("2", S::failed), inTrip("3", S::paused)},
         S::transferring, "17%"},
        {"one connecting", {inTrip("1", S::connecting), inTrip("2", S::queued)}, S::transferring, "0%"},
        {"failed, none running", {inTrip("1", S::failed), inTrip("2", S::queued), inTrip("3", S::completed)},
         S::failed, "失败"},
        {"every unfinished paused", {inTrip("1", S::paused), inTrip("2", S::paused), inTrip("3", S::completed)},
         S::paused, "已暂停"},
        {"paused and queued", {inTrip("1", S::paused), inTrip("2", S::queued)}, S::queued, "排队中"},
        {"canceled", {inTrip("1", S::canceled), inTrip("2", S::completed)}, S::canceled, "已取消"},
        {"a canceled send counts as canceled, not failed", {canceledSend, inTrip("2", S::completed)}, S::canceled,
         "已取消"},
    };
    for (const auto &row : rows) {
        TaskGrouping grouping;
        grouping.build(row.files);
        ASSERT_EQ(grouping.groups().size(), 1) << row.name;
        const TaskGroup &group = grouping.groups().first();
        EXPECT_EQ(group.status(), row.status) << row.name;
        EXPECT_EQ(presentation::presentGroup(group).statusText, QString::fromUtf8(row.statusText)) << row.name;
    }
}

// Files done over files, bytes clamped per file, bytes still to come of the unfinished files
// only, and the failed files named in the message.
TEST(FolderGroups, CountsAndBytes)
{
    TaskListModel model;
    TransferTask over = inTrip("over", TransferStatus::completed);
    over.transferredBytes = 150;
    model.setTasks({over, inTrip("half", TransferStatus::transferring, 50), inTrip("bad", TransferStatus::failed, 30),
                    inTrip("wait", TransferStatus::queued)});
    ASSERT_EQ(model.rowCount(), 1);
    EXPECT_EQ(roleOf(model, 0, "filesText").toString(), QStringLiteral("1 / 4 个文件"));
    EXPECT_EQ(roleOf(model, 0, "totalBytes").toLongLong(), 400);
    EXPECT_EQ(roleOf(model, 0, "transferredBytes").toLongLong(), 180);
    EXPECT_EQ(roleOf(model, 0, "groupPendingBytes").toLongLong(), 150);
    EXPECT_EQ(roleOf(model, 0, "errorMessage").toString(), QStringLiteral("1 个文件失败"));
    const auto stats = roleOf(model, 0, "groupStats").value<TransferQueueStats>();
    EXPECT_EQ(stats.totalCount, 4);
    EXPECT_EQ(stats.completedCount, 1);
    EXPECT_EQ(stats.failedCount, 1);
    EXPECT_EQ(stats.retryableCount, 1);
}

// A sending folder counts its files not started yet (and those finished and gone from the
// board) from the totals its files carry: files done over all of the folder's files, its
// status, and bytes still to come for the time left.
TEST(FolderGroups, ASendingFolderCountsItsFilesNotOnTheBoard)
{
    using S = TransferStatus;
    // The file at `place` of a five-file folder of 100-byte files.
    const auto ofFive = [](int place, S status, qint64 transferred = 0) {
        TransferTask task = inTrip(QString::number(place), status, transferred);
        task.batchTotals = {.files = 5, .bytes = 500, .index = place, .bytesThrough = place * 100};
        return task;
    };
    const auto ended = [](TransferTask task) {
        task.batchTotals.ended = true;
        return task;
    };
    const struct {
        const char *name;
        QList<TransferTask> files; // newest first, as a snapshot lists them
        const char *filesText;
        TransferStatus status;
        qint64 transferredBytes;
        qint64 pendingBytes;
        bool canToggle; // pause or resume reaches a file
    } rows[] = {
        {"two of five started", {ofFive(2, S::transferring, 50), ofFive(1, S::completed)}, "1 / 5 个文件",
         S::transferring, 150, 350, true},
        {"between two files", {ofFive(2, S::completed), ofFive(1, S::completed)}, "2 / 5 个文件", S::queued, 200, 300,
         false},
        {"all five done",
         {ofFive(5, S::completed), ofFive(4, S::completed), ofFive(3, S::completed), ofFive(2, S::completed),
          ofFive(1, S::completed)},
         "5 / 5 个文件", S::completed, 500, 0, false},
        {"canceled, the rest never started", {ended(ofFive(2, S::canceled, 50)), ofFive(1, S::completed)},
         "1 / 5 个文件", S::canceled, 150, 0, true},
        {"canceled between two files: nothing to retry", {ended(ofFive(2, S::completed)), ofFive(1, S::completed)},
         "2 / 5 个文件", S::canceled, 200, 0, false},
        {"a file canceled, the folder goes on", {ofFive(2, S::canceled, 50), ofFive(1, S::completed)},
         "1 / 5 个文件", S::queued, 150, 300, true},
        {"paused, the rest held", {ofFive(2, S::paused, 50), ofFive(1, S::completed)}, "1 / 5 个文件", S::paused, 150,
         0, true},
        {"finished files gone from the board", {ofFive(4, S::transferring, 50), ofFive(3, S::completed)},
         "3 / 5 个文件", S::transferring, 350, 150, true},
        {"no totals: the files on the board", {inTrip("2", S::transferring, 50), inTrip("1", S::completed)},
         "1 / 2 个文件", S::transferring, 150, 50, true},
    };
    for (const auto &row : rows) {
        TaskGrouping grouping;
        grouping.build(row.files);
        ASSERT_EQ(grouping.groups().size(), 1) << row.name;
        const TaskGroup &group = grouping.groups().first();
        EXPECT_EQ(presentation::groupFilesText(group), QString::fromUtf8(row.filesText)) << row.name;
        EXPECT_EQ(group.status(), row.status) << row.name;
        EXPECT_EQ(group.stats.totalBytes, group.batchTotals.files > 0 ? 500 : 200) << row.name;
        EXPECT_EQ(group.stats.transferredBytes, row.transferredBytes) << row.name;
        EXPECT_EQ(group.pendingBytes, row.pendingBytes) << row.name;
        EXPECT_EQ(group.stats.totalCount, group.fileCount()) << row.name;
        EXPECT_EQ(presentation::presentGroup(group).canToggle, row.canToggle) << row.name;
    }
}

// Each button of a group reaches every file of the group it applies to, and no other file;
// a sending group's buttons also name its batch, for the files not yet started.
TEST(FolderGroups, GroupActionsReachEveryFileTheyApplyTo)
{
    using S = TransferStatus;
    TaskListModel model;
    model.setTasks({inTrip("run", S::transferring, 10), inTrip("connect", S::connecting), inTrip("wait", S::queued),
                    inTrip("pause", S::paused), inTrip("fail", S::failed), inTrip("stop", S::canceled),
                    inTrip("done", S::completed), fileTask("loose", S::transferring, std::nullopt, std::nullopt),
                    fileTask("in", S::transferring, QStringLiteral("旅行 照片"), kBatch, 0, TransferDirection::receiving)});
    const QString key = roleOf(model, 0, "taskId").toString();
    const QString receivingKey = roleOf(model, 2, "taskId").toString();
    const struct {
        QString key;
        const char *action;
        QStringList ids;
    } rows[] = {
        {key, "pause", {"run", "connect"}},
        {key, "resume", {"stop", "fail", "pause"}}, // in the order they were sent: oldest first
        {key, "cancel", {"run", "connect", "wait", "pause"}},
        {key, "open", {}},
        {receivingKey, "pause", {}},
        {receivingKey, "cancel", {"in"}},
        {QStringLiteral("nothing"), "cancel", {}},
    };
    for (const auto &row : rows)
        EXPECT_EQ(model.groupActionTargets(row.key, QString::fromLatin1(row.action)), row.ids) << row.action;
    // The batch the buttons hold, let go or end: a sending folder's only.
    EXPECT_EQ(model.groupSendingBatch(key), kBatch);
    EXPECT_EQ(model.groupSendingBatch(receivingKey), QString());
    EXPECT_EQ(model.groupSendingBatch(QStringLiteral("nothing")), QString());

    // A group of 20,000 files: cancel reaches all of them.
    QList<TransferTask> many;
    for (int i = 0; i < 20000; ++i)
        many.append(inTrip(QString::number(i), S::queued));
    model.setTasks(many);
    EXPECT_EQ(model.groupActionTargets(roleOf(model, 0, "taskId").toString(), QStringLiteral("cancel")).size(), 20000);
}

TEST(FolderGroups, ExpandingListsTheFilesUnderTheGroup)
{
    TaskListModel model;
    model.setTasks({inTrip("a", TransferStatus::queued), fileTask("loose", TransferStatus::queued, std::nullopt, std::nullopt),
                    inTrip("b", TransferStatus::queued)});
    const QString key = roleOf(model, 0, "taskId").toString();
    EXPECT_EQ(column(model, "taskId"), (QStringList{key, "loose"}));
    model.setExpanded(key, true);
    EXPECT_EQ(column(model, "taskId"), (QStringList{key, "a", "b", "loose"}));
    EXPECT_EQ(column(model, "depth"), (QStringList{"0", "1", "1", "0"}));
    EXPECT_EQ(column(model, "groupKey"), (QStringList{key, key, key, ""}));
    EXPECT_TRUE(roleOf(model, 0, "expanded").toBool());
    model.setExpanded(key, false);
    EXPECT_EQ(column(model, "taskId"), (QStringList{key, "loose"}));
}

// One file of a collapsed 20,000-file group moves on: the model changes the group's row and
// nothing else, and holds two rows, not 20,001.
TEST(FolderGroups, AnUpdateOfOneFileOfAHugeGroupChangesOneRow)
{
    QList<TransferTask> tasks;
    for (int i = 0; i < 20000; ++i)
        tasks.append(inTrip(QString::number(i), i == 0 ? TransferStatus::transferring : TransferStatus::queued));
    tasks.append(fileTask("loose", TransferStatus::queued, std::nullopt, std::nullopt));
    TaskListModel model;
    model.setTasks(tasks);
    ASSERT_EQ(model.rowCount(), 2);
    int changed = 0;
    int structural = 0;
    QObject::connect(&model, &QAbstractItemModel::dataChanged,
                     [&](const QModelIndex &from, const QModelIndex &to) { changed += to.row() - from.row() + 1; });
    QObject::connect(&model, &QAbstractItemModel::rowsInserted, [&] { ++structural; });
    QObject::connect(&model, &QAbstractItemModel::rowsRemoved, [&] { ++structural; });
    tasks[0] = tasks[0].copyWith(TransferStatus::transferring, {.transferredBytes = 60});
    model.setTasks(tasks);
    EXPECT_EQ(changed, 1);
    EXPECT_EQ(structural, 0);
    EXPECT_EQ(roleOf(model, 0, "transferredBytes").toLongLong(), 60);
}

// The queue's counters count a group's files, collapsed or expanded alike.
TEST(FolderGroups, QueueCounterCountsTheFilesOfAGroup)
{
    TaskListModel model;
    model.setTasks({inTrip("a", TransferStatus::completed), inTrip("b", TransferStatus::transferring, 40),
                    inTrip("c", TransferStatus::failed),
                    fileTask("loose", TransferStatus::queued, std::nullopt, std::nullopt)});
    TransferQueueCounter counter;
    counter.setTasks(&model);
    const TransferQueueStats collapsed = counter.stats();
    EXPECT_EQ(collapsed.totalCount, 4);
    EXPECT_EQ(collapsed.completedCount, 1);
    EXPECT_EQ(collapsed.activeCount, 1);
    EXPECT_EQ(collapsed.failedCount, 1);
    EXPECT_EQ(collapsed.queuedCount, 1);
    EXPECT_EQ(collapsed.totalBytes, 400);
    EXPECT_EQ(collapsed.transferredBytes, 140);
    model.setExpanded(roleOf(model, 0, "taskId").toString(), true);
    ASSERT_EQ(model.rowCount(), 5);
    EXPECT_EQ(counter.stats(), collapsed);
}

namespace {

ReceivedFile received(const QString &path, const QString &folder, const QString &batch, qint64 bytes, int minute)
{
    ReceivedFile file;
    file.id = path;
    file.path = path;
    file.fileName = path.section(QLatin1Char('/'), -1);
    file.bytes = bytes;
    file.peerName = QStringLiteral("Pixel 8");
    file.receivedAt = Timestamp::fromLocal(2026, 12, 17, 9, minute, 0);
    file.folder = folder;
    file.batch = batch;
    return file;
}

} // namespace

// The history: a folder's files are one entry with the top folder on disk as its path, its
// file count, total size and newest time; a loose file and a second send of the same folder
// stay apart; expanded, the entry lists its files.
TEST(FolderGroups, HistoryShowsAReceivedFolderAsOneEntry)
{
    HistoryListModel model;
    model.setFiles({
        received("/r/旅行 照片-1/2024/b.jpg", "旅行 照片-1/2024", kBatch, 300, 32),
        received("/r/loose.txt", {}, {}, 5, 31),
        received("/r/旅行 照片-1/a.jpg", "旅行 照片-1", kBatch, 200, 30),
        received("/r/旅行 照片/a.jpg", "旅行 照片", kOtherBatch, 7, 20),
    });
    EXPECT_EQ(column(model, "savedName"), (QStringList{"旅行 照片-1", "loose.txt", "旅行 照片"}));
    EXPECT_EQ(column(model, "path"), (QStringList{"/r/旅行 照片-1", "/r/loose.txt", "/r/旅行 照片"}));
    EXPECT_EQ(column(model, "fileCount"), (QStringList{"2", "1", "1"}));
    EXPECT_EQ(column(model, "isFolder"), (QStringList{"true", "false", "true"}));
    EXPECT_EQ(column(model, "fileIcon"), (QStringList{"folder", "description", "folder"}));
    EXPECT_EQ(roleOf(model, 0, "size").toLongLong(), 500);
    EXPECT_EQ(roleOf(model, 0, "receivedAtText").toString(), QStringLiteral("2026-12-17 09:32"));

    model.setExpanded(roleOf(model, 0, "groupKey").toString(), true);
    EXPECT_EQ(column(model, "path"), (QStringList{"/r/旅行 照片-1", "/r/旅行 照片-1/2024/b.jpg", "/r/旅行 照片-1/a.jpg",
                                                  "/r/loose.txt", "/r/旅行 照片"}));
    EXPECT_EQ(column(model, "depth"), (QStringList{"0", "1", "1", "0", "0"}));
}
