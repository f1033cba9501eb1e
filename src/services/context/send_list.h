#pragma once

#include "services/transfer/transfer_sender.h"

#include <QCoroTask>
#include <QList>
#include <QString>
#include <QStringList>
#include <atomic>
#include <chrono>
#include <functional>

namespace ferlox {

// One file of a send action and, for a file of a chosen folder, where it belongs.
struct SendItem {
    QString path;
    FilePlace place;
};

// What the user chose (files and folders), made into the files to send. A file is sent as
// itself; a folder as every regular file below it, hidden ones too, each with its folder
// relative to the chosen folder's parent and one batch id for the whole action. Links
// inside a folder are not followed, and what cannot be read (or lies deeper than a
// receiver takes) is left out and named in skipped; the rest is sent. Empty folders are
// not sent: a folder arrives with the files in it.
struct SendList {
    QList<SendItem> items;
    // "path: reason" for every entry left out.
    QStringList skipped;
    qint64 totalBytes = 0;
    bool hasFolder = false;

    // How often the counting tells how far it got.
    static constexpr std::chrono::milliseconds kProgressInterval{100};

    // Walks the chosen entries off the event loop; progress (on the event loop) hears the
    // count of files found so far while it runs.
    static QCoro::Task<SendList> build(QStringList chosen, std::function<void(qint64 files)> progress = {});
    // The same walk, on the calling thread; counted follows the files found.
    static SendList walk(const QStringList &chosen, std::atomic<qint64> *counted = nullptr);
};

} // namespace ferlox
