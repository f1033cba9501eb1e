#include "services/context/send_list.h"

#include "services/transfer/transfer_names.h"

#include <QCoroFuture>
#include <QDir>
#include <QDirIterator>
#include <QFileInfo>
#include <QHash>
#include <QTimer>
#include <QtConcurrent/QtConcurrentRun>
#include <algorithm>
#include <atomic>

namespace ferlox {

namespace {

// The files of one chosen folder, sorted by path, into list.
void walkFolder(const QFileInfo &chosen, const QString &batch, SendList &list, std::atomic<qint64> *counted)
{
    const QString base = chosen.absoluteFilePath();
    const QDir parent = chosen.absoluteDir();
    QList<SendItem> found;
    const auto skip = [&list](const QString &path, const char *reason) {
        list.skipped.append(path + QStringLiteral(": ") + QString::fromUtf8(reason));
    };
    // Without FollowSymlinks a link to a folder is listed, never entered.
    QDirIterator it(base, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        it.next();
        const QFileInfo info = it.fileInfo();
        const QString path = info.absoluteFilePath();
        if (info.isSymLink()) {
            skip(path, "link not followed");
        } else if (info.isDir()) {
            if (!info.isReadable() || !info.isExecutable())
                skip(path, "folder cannot be read");
        } else if (!info.isFile()) {
            skip(path, "not a regular file");
        } else if (!info.isReadable()) {
            skip(path, "file cannot be read");
        } else {
            const QString folder = parent.relativeFilePath(info.absolutePath());
            if (folder.count(QLatin1Char('/')) >= transfer_names::kMaxFolderDepth) {
                skip(path, "deeper than a receiver takes");
                continue;
            }
            // The file's own size for now; countFolders makes it the running sum.
            found.append(SendItem{path, FilePlace{folder, batch, BatchTotals{.bytesThrough = info.size()}}});
            list.totalBytes += info.size();
            if (counted)
                counted->fetch_add(1, std::memory_order_relaxed);
        }
    }
    std::sort(found.begin(), found.end(), [](const SendItem &a, const SendItem &b) { return a.path < b.path; });
    list.items.append(found);
}

// Gives every file of a chosen folder its folder's totals in the send action and its place
// among the folder's files, in sending order. Folders of the same name chosen in one action
// share one queue row, so they are counted as one.
void countFolders(QList<SendItem> &items)
{
    QHash<QString, BatchTotals> folders;
    for (SendItem &item : items) {
        if (item.place.folder.isEmpty())
            continue;
        BatchTotals &folder = folders[topFolderOf(item.place.folder)];
        ++folder.files;
        folder.bytes += item.place.totals.bytesThrough;
        item.place.totals.index = folder.files;
        item.place.totals.bytesThrough = folder.bytes;
    }
    for (SendItem &item : items) {
        if (item.place.folder.isEmpty())
            continue;
        const BatchTotals &folder = folders.value(topFolderOf(item.place.folder));
        item.place.totals.files = folder.files;
        item.place.totals.bytes = folder.bytes;
    }
}

} // namespace

SendList SendList::walk(const QStringList &chosen, std::atomic<qint64> *counted)
{
    SendList list;
    const QString batch = transfer_names::newUuid();
    for (const QString &path : chosen) {
        if (path.isEmpty())
            continue;
        // "photos/" names the folder "photos" as "photos" does.
        const QFileInfo info(QDir::cleanPath(QFileInfo(path).absoluteFilePath()));
        // A chosen folder is taken whole, even when the user chose it through a link.
        if (info.isDir()) {
            list.hasFolder = true;
            walkFolder(info, batch, list, counted);
            continue;
        }
        // A chosen file (or link to one) goes as itself; one that is gone is told by the send.
        list.items.append(SendItem{path, {}});
        if (info.isFile())
            list.totalBytes += info.size();
        if (counted)
            counted->fetch_add(1, std::memory_order_relaxed);
    }
    countFolders(list.items);
    return list;
}

QCoro::Task<SendList> SendList::build(QStringList chosen, std::function<void(qint64 files)> progress)
{
    auto counted = std::make_shared<std::atomic<qint64>>(0);
    QFuture<SendList> walking = QtConcurrent::run([chosen, counted] { return walk(chosen, counted.get()); });
    QTimer ticker;
    if (progress) {
        ticker.setInterval(kProgressInterval);
        QObject::connect(&ticker, &QTimer::timeout, [progress, counted] { progress(counted->load()); });
        ticker.start();
    }
    co_return co_await walking;
}

} // namespace ferlox
