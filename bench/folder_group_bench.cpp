// The task list model with a folder send of 20,000 files: how long applying a progress
// snapshot in which one file changed takes, with the folder as one collapsed group row and
// expanded. For reference, the same 20,000 files as loose tasks (one row each, the model's
// way before folders) are timed in the same run.
#include "features/transfer/task_list_model.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QUuid>
#include <algorithm>
#include <cstdio>
#include <vector>

using namespace ferlox;

namespace {

constexpr int kFiles = 20000;
constexpr int kRounds = 200;

QList<TransferTask> makeTasks(bool inFolder)
{
    const QString batch = QUuid::createUuid().toString(QUuid::WithoutBraces);
    QList<TransferTask> tasks;
    for (int i = 0; i < kFiles; ++i) {
        TransferTask task;
        task.id = QUuid::createUuid().toString(QUuid::WithoutBraces);
        task.fileName = QStringLiteral("IMG_%1.jpg").arg(i);
        task.peerName = QStringLiteral("Pixel 8");
        task.totalBytes = 100 * 1024;
        task.status = i == 0 ? TransferStatus::transferring : TransferStatus::queued;
        task.sourcePath = QStringLiteral("/home/user/Pictures/旅行/") + task.fileName;
        task.createdAt = Timestamp::now();
        if (inFolder) {
            task.folder = QStringLiteral("旅行/%1").arg(i / 1000);
            task.batch = batch;
        }
        tasks.append(task);
    }
    return tasks;
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

void run(const char *name, bool inFolder, bool expanded)
{
    QList<TransferTask> tasks = makeTasks(inFolder);
    TaskListModel model;
    model.setTasks(tasks);
    if (expanded)
        model.setExpanded(model.get(0).value(QStringLiteral("taskId")).toString(), true);
    int changes = 0;
    QObject::connect(&model, &QAbstractItemModel::dataChanged, [&] { ++changes; });
    std::vector<double> times;
    int maxChanges = 0;
    for (int round = 1; round <= kRounds; ++round) {
        tasks[0] = tasks[0].copyWith(TransferStatus::transferring, {.transferredBytes = round * 256LL});
        const QList<TransferTask> snapshot = tasks;
        changes = 0;
        QElapsedTimer timer;
        timer.start();
        model.setTasks(snapshot);
        times.push_back(timer.nsecsElapsed() / 1000.0);
        maxChanges = std::max(maxChanges, changes);
    }
    std::printf("  %-28s rows %6d  median %8.1f us  max %8.1f us  dataChanged per snapshot: %d\n", name,
                model.rowCount(), median(times), *std::max_element(times.begin(), times.end()), maxChanges);
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    std::printf("task model, %d files, one file changed per snapshot, %d snapshots\n", kFiles, kRounds);
    run("loose files (reference)", false, false);
    run("one folder, collapsed", true, false);
    run("one folder, expanded", true, true);
    return 0;
}
