#pragma once

// Lets the QML tests and scenes feed the history sheet with rows made by the program's own
// HistoryListModel, so the roles they read are the roles it has.
#include "features/history/history_list_model.h"

#include <QObject>
#include <QVariantList>

class HistoryRows : public QObject {
    Q_OBJECT

public:
    using QObject::QObject;

    // A model holding one entry per record {path, fileName, bytes, peerName, receivedAt
    // (local "yyyy-MM-ddTHH:mm:ss", optional), folder and batch (optional)}; it lives as long
    // as this object.
    Q_INVOKABLE QObject *make(const QVariantList &records)
    {
        QList<ferlox::ReceivedFile> files;
        for (const QVariant &value : records) {
            const QVariantMap record = value.toMap();
            ferlox::ReceivedFile file;
            file.id = QString::number(files.size() + 1);
            file.path = record.value(QStringLiteral("path")).toString();
            file.fileName = record.value(QStringLiteral("fileName")).toString();
            file.bytes = record.value(QStringLiteral("bytes")).toLongLong();
            file.peerName = record.value(QStringLiteral("peerName")).toString();
            file.folder = record.value(QStringLiteral("folder")).toString();
            file.batch = record.value(QStringLiteral("batch")).toString();
            file.receivedAt = ferlox::Timestamp::parseIso8601(record.value(QStringLiteral("receivedAt")).toString())
                                  .value_or(ferlox::Timestamp::fromLocal(2026, 12, 17, 9, 30, 0));
            files.append(file);
        }
        auto *model = new ferlox::HistoryListModel(this);
        model->setFiles(files);
        return model;
    }
};
