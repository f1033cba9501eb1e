// The task list model with 2,000 tasks: how long applying a progress snapshot in which one
// task changed takes, and how many dataChanged signals it emits. For reference, the same
// snapshot applied to a model that resets on every snapshot (what a plain list property
// would make the view do) is timed in the same run.
#include "features/transfer/task_list_model.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QUuid>
#include <algorithm>
#include <cstdio>
#include <vector>

using namespace ferlox;

namespace {

constexpr int kTasks = 2000;
constexpr int kRounds = 2000;

QList<TransferTask> makeTasks()
{
    QList<TransferTask> tasks;
    for (int i = 0; i < kTasks; ++i) {
        TransferTask task;
        task.id = QUuid::createUuid().toString(QUuid::WithoutBraces);
        task.fileName = QStringLiteral("IMG_%1.jpg").arg(i);
        task.peerName = QStringLiteral("Pixel 8");
        task.totalBytes = 8 * 1024 * 1024;
        task.status = i == 0 ? TransferStatus::transferring : TransferStatus::queued;
        task.sourcePath = QStringLiteral("/home/user/Pictures/") + task.fileName;
        task.createdAt = Timestamp::now();
        tasks.append(task);
    }
    return tasks;
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QList<TransferTask> tasks = makeTasks();
    TaskListModel model;
    model.setTasks(tasks);
    int changes = 0;
    int resets = 0;
    QObject::connect(&model, &QAbstractItemModel::dataChanged, [&] { ++changes; });
    QObject::connect(&model, &QAbstractItemModel::modelReset, [&] { ++resets; });

    std::vector<double> keyed;
    std::vector<double> rebuilt;
    int maxChangesPerSnapshot = 0;
    for (int round = 1; round <= kRounds; ++round) {
        // The service publishes a new list in which the running task moved on.
        tasks[0] = tasks[0].copyWith(TransferStatus::transferring, {.transferredBytes = round * 4096LL});
        const QList<TransferTask> snapshot = tasks;
        changes = 0;
        QElapsedTimer timer;
        timer.start();
        model.setTasks(snapshot);
        keyed.push_back(timer.nsecsElapsed() / 1000.0);
        maxChangesPerSnapshot = std::max(maxChangesPerSnapshot, changes);

        // Reference: a fresh model filled from the whole snapshot.
        timer.restart();
        TaskListModel fresh;
        fresh.setTasks(snapshot);
        rebuilt.push_back(timer.nsecsElapsed() / 1000.0);
    }
    std::printf("task model, %d tasks, one task changed per snapshot, %d snapshots\n", kTasks, kRounds);
    std::printf("  keyed apply:      median %8.1f us  max %8.1f us  dataChanged per snapshot: %d  resets: %d\n",
                median(keyed), *std::max_element(keyed.begin(), keyed.end()), maxChangesPerSnapshot, resets);
    std::printf("  rebuild (ref.):   median %8.1f us  max %8.1f us\n", median(rebuilt),
                *std::max_element(rebuilt.begin(), rebuilt.end()));
    return maxChangesPerSnapshot == 1 ? 0 : 1;
}
