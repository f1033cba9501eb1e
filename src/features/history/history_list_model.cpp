#include "features/history/history_list_model.h"

#include "features/devices/device_presentation.h"
#include "features/transfer/task_presentation.h"
#include "support/display_text.h"

#include <QFileInfo>

namespace ferlox {

HistoryListModel::HistoryListModel(QObject *parent)
    : KeyedListModel({"path", "fileId", "fileName", "savedName", "size", "sizeText", "receivedAt", "receivedAtText",
                      "peerName", "isImage", "fileIcon"},
                     parent)
{
}

QString HistoryListModel::iconFor(const QString &fileName)
{
    if (presentation::isMovie(fileName))
        return QStringLiteral("movie");
    if (presentation::isImage(fileName))
        return QStringLiteral("image");
    return QStringLiteral("description");
}

QString HistoryListModel::savedNameOf(const ReceivedFile &file)
{
    const QString stored = QFileInfo(file.path).fileName();
    return stored.isEmpty() ? file.fileName : stored;
}

void HistoryListModel::setFiles(const QList<ReceivedFile> &files)
{
    _apply(files, false);
}

void HistoryListModel::setPeerNames(const PeerNames &names)
{
    if (names == _peerNames)
        return;
    _peerNames = names;
    _apply(_files, true);
}

void HistoryListModel::_apply(const QList<ReceivedFile> &files, bool rebuildAll)
{
    applySnapshot(
        files.size(), [&](qsizetype i) { return files.at(i).path; },
        [&](qsizetype i, qsizetype previous) {
            return !rebuildAll && previous < _files.size() && files.at(i) == _files.at(previous);
        },
        [&](qsizetype i) {
            const ReceivedFile &file = files.at(i);
            const QDateTime receivedAt = file.receivedAtTime();
            // Entries written before names were cleaned at receipt are cleaned when shown.
            const QString savedName = display_text::withoutInvisibles(savedNameOf(file));
            return Values{file.path, file.id, display_text::withoutInvisibles(file.fileName), savedName, file.bytes,
                          presentation::formatBytes(file.bytes), receivedAt,
                          receivedAt.toString(QStringLiteral("yyyy-MM-dd HH:mm")),
                          display_text::displayName(_peerNames.displayName(file.peerName)), presentation::isImage(savedName),
                          iconFor(savedName)};
        });
    _files = files;
}

} // namespace ferlox
