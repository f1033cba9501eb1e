#pragma once

// Lets the QML tests and scenes feed the transfer queue with rows made by the program's own
// TaskListModel from tasks that travel in folders, so the group rows they show are the rows
// it makes.
#include "features/transfer/task_list_model.h"

#include <QObject>
#include <QVariantList>

class FolderRows : public QObject {
    Q_OBJECT

public:
    using QObject::QObject;

    // A model holding the tasks {id, status (name), folder, batch, fileName, direction,
    // totalBytes, transferredBytes, peerName, errorMessage, savedPath; all but id and status
    // optional}, newest first; it lives as long as this object. With rateSeconds, the
    // transferring files read as having moved most of their bytes over that many seconds, so
    // rates and times left show.
    Q_INVOKABLE QObject *tasks(const QVariantList &records, int rateSeconds = 0)
    {
        QList<ferlox::TransferTask> tasks;
        for (const QVariant &value : records)
            tasks.append(taskOf(value.toMap()));
        auto *model = new ferlox::TaskListModel(this);
        if (rateSeconds > 0) {
            // Three snapshots: the attempt's start, its first progress, and rateSeconds later
            // the given counts.
            const auto start = ferlox::TaskListModel::Clock::now();
            auto now = start;
            model->setClock([&now] { return now; });
            for (const int tenths : {1, 2}) {
                QList<ferlox::TransferTask> earlier = tasks;
                for (ferlox::TransferTask &task : earlier) {
                    if (task.status == ferlox::TransferStatus::transferring)
                        task.transferredBytes = task.transferredBytes * tenths / 10;
                }
                model->setTasks(earlier);
                now += std::chrono::seconds(1);
            }
            now = start + std::chrono::seconds(1 + rateSeconds);
            model->setTasks(tasks);
            model->setClock([] { return ferlox::TaskListModel::Clock::now(); });
        } else {
            model->setTasks(tasks);
        }
        return model;
    }

private:
    static ferlox::TransferTask taskOf(const QVariantMap &record)
    {
        ferlox::TransferTask task;
        task.id = record.value(QStringLiteral("id")).toString();
        task.fileName = record.value(QStringLiteral("fileName"), task.id + QStringLiteral(".jpg")).toString();
        task.peerName = record.value(QStringLiteral("peerName"), QStringLiteral("Pixel 8")).toString();
        task.totalBytes = record.value(QStringLiteral("totalBytes"), 1048576).toLongLong();
        task.transferredBytes = record.value(QStringLiteral("transferredBytes"), 0).toLongLong();
        const QString status = record.value(QStringLiteral("status")).toString();
        for (int ordinal = 0; ordinal <= static_cast<int>(ferlox::TransferStatus::canceled); ++ordinal) {
            if (ferlox::transferStatusName(static_cast<ferlox::TransferStatus>(ordinal)) == status)
                task.status = static_cast<ferlox::TransferStatus>(ordinal);
        }
        if (task.status == ferlox::TransferStatus::completed)
            task.transferredBytes = task.totalBytes;
        if (record.value(QStringLiteral("direction")).toString() == QLatin1String("receiving"))
            task.direction = ferlox::TransferDirection::receiving;
        const auto optional = [&record](const char *name) -> std::optional<QString> {
            const QString value = record.value(QString::fromLatin1(name)).toString();
            return value.isEmpty() ? std::nullopt : std::optional<QString>(value);
        };
        task.folder = optional("folder");
        task.batch = optional("batch");
        task.errorMessage = optional("errorMessage");
        task.savedPath = optional("savedPath");
        return task;
    }
};
