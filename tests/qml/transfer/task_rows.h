#pragma once

// Lets the QML tests and scenes feed the transfer queue with rows made by the program's own
// TaskListModel from real TransferTask values, so every role and every text the cards show
// (status, bytes, rate, buttons) is the one the program writes.
#include "features/devices/device_presentation.h"
#include "features/transfer/task_list_model.h"

#include <QAbstractItemModel>
#include <QObject>
#include <QQmlComponent>
#include <QQmlContext>
#include <QRegularExpression>
#include <QVariantList>
#include <algorithm>
#include <chrono>
#include <memory>
#include <optional>

class TaskRows : public QObject {
    Q_OBJECT

public:
    using QObject::QObject;

    // A model showing one task per record, named as TransferTask's properties: {id, status
    // (name), direction (name), peerName, fileName, totalBytes, transferredBytes, errorMessage,
    // savedPath, sourcePath, folder, batch}; it lives as long as this object. A transferring
    // record with bytesPerSecond has moved that many bytes in each of the two seconds before
    // (the model sees it then, on its own clock), so its rate is the model's own text.
    Q_INVOKABLE QObject *make(const QVariantList &records)
    {
        QList<ferlox::TransferTask> now;
        QList<qint64> rates;
        for (const QVariant &value : records) {
            const QVariantMap record = value.toMap();
            now.append(taskOf(record));
            rates.append(record.value(QStringLiteral("bytesPerSecond")).toLongLong());
        }
        auto *model = new ferlox::TaskListModel(this);
        auto clock = std::make_shared<ferlox::TaskListModel::Clock::time_point>();
        model->setClock([clock] { return *clock; });
        model->setWallClock([] { return kCreatedAt; });
        for (int secondsBefore = 2; secondsBefore >= 0; --secondsBefore) {
            QList<ferlox::TransferTask> then = now;
            for (qsizetype i = 0; i < then.size(); ++i)
                then[i].transferredBytes = std::max<qint64>(0, now.at(i).transferredBytes - secondsBefore * rates.at(i));
            model->setTasks(then);
            *clock += std::chrono::seconds(1);
        }
        return model;
    }

    // Byte counts as the program writes them.
    Q_INVOKABLE QString formatBytes(qint64 bytes) const { return ferlox::presentation::formatBytes(bytes); }

    // The roles `delegate` requires that `model` does not have: the delegate is made as a view
    // makes it, with every role of the model's first row as an initial property (and `model`
    // and `index`, as a view gives them), and each required property left without a value is
    // named.
    Q_INVOKABLE QStringList rolesMissing(QQmlComponent *delegate, QAbstractItemModel *model) const
    {
        QVariantMap roles;
        const QHash<int, QByteArray> names = model->roleNames();
        for (auto it = names.cbegin(); it != names.cend(); ++it)
            roles.insert(QString::fromUtf8(it.value()), model->data(model->index(0, 0), it.key()));
        // What a view gives every delegate besides the roles.
        const QVariantMap row = roles;
        roles.insert(QStringLiteral("model"), row);
        roles.insert(QStringLiteral("index"), 0);
        QObject *item = delegate->createWithInitialProperties(roles, delegate->creationContext());
        delete item;
        QStringList missing;
        static const QRegularExpression unset(QStringLiteral("Required property (\\w+) was not initialized"));
        for (const QQmlError &error : delegate->errors()) {
            const QRegularExpressionMatch match = unset.match(error.description());
            if (match.hasMatch())
                missing.append(match.captured(1));
        }
        return missing;
    }

private:
    static constexpr ferlox::Timestamp kCreatedAt = ferlox::Timestamp::fromMicrosSinceEpoch(1'797'500'000'000'000);

    template <typename Enum, typename Name>
    static Enum enumOf(const QString &name, Enum last, Name nameOf)
    {
        for (int i = 0; i <= static_cast<int>(last); ++i) {
            if (nameOf(static_cast<Enum>(i)) == name)
                return static_cast<Enum>(i);
        }
        qFatal("no such value: %s", qPrintable(name));
    }

    // A missing or empty text is a value the task does not have.
    static std::optional<QString> optionalText(const QVariantMap &record, const char *key)
    {
        const QString text = record.value(QString::fromLatin1(key)).toString();
        return text.isEmpty() ? std::nullopt : std::optional(text);
    }

    static ferlox::TransferTask taskOf(const QVariantMap &record)
    {
        ferlox::TransferTask task;
        task.id = record.value(QStringLiteral("id")).toString();
        task.status = enumOf(record.value(QStringLiteral("status")).toString(), ferlox::TransferStatus::canceled,
                             ferlox::transferStatusName);
        task.direction = enumOf(record.value(QStringLiteral("direction")).toString(),
                                ferlox::TransferDirection::receiving, ferlox::transferDirectionName);
        task.peerName = record.value(QStringLiteral("peerName")).toString();
        task.fileName = record.value(QStringLiteral("fileName")).toString();
        task.totalBytes = record.value(QStringLiteral("totalBytes")).toLongLong();
        task.transferredBytes = record.value(QStringLiteral("transferredBytes")).toLongLong();
        task.createdAt = kCreatedAt;
        task.errorMessage = optionalText(record, "errorMessage");
        task.savedPath = optionalText(record, "savedPath");
        task.sourcePath = optionalText(record, "sourcePath");
        task.folder = optionalText(record, "folder");
        task.batch = optionalText(record, "batch");
        return task;
    }
};
