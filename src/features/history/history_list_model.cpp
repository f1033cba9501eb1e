/*
 * Builds the rows of the history list from the received files: files of one batch and top folder
 * are gathered under a folder row, and the rest stand alone. New files, new peer names and opening
 * or closing a folder all lead to _apply, which computes the rows with _rowsFor and passes them to
 * the keyed base model as a snapshot. _files and _rows remember the last state, for recomputing
 * and for telling which rows changed.
 */
#include "features/history/history_list_model.h"

#include "features/devices/device_presentation.h"
#include "features/transfer/task_groups.h"
#include "features/transfer/task_presentation.h"
#include "support/display_text.h"

#include <QFileInfo>

namespace ferlox {

namespace {

constexpr QChar kKeySeparator = QChar(0x1F); // never part of a path, a batch id or a cleaned name

} // namespace

// _valuesOf fills the values by position, so a change to this list of roles needs the same change
// in both of its branches.
HistoryListModel::HistoryListModel(QObject *parent)
    : KeyedListModel({"path", "fileId", "fileName", "savedName", "size", "sizeText", "receivedAt", "receivedAtText",
                      "peerName", "isImage", "fileIcon", "isFolder", "fileCount", "groupKey", "depth", "expanded"},
                     parent)
{
}

QString HistoryListModel::iconFor(const QString &fileName)
{
    // Movie is tested first and wins for a name that both tests accept.
    if (presentation::isMovie(fileName))
        return QStringLiteral("movie");
    if (presentation::isImage(fileName))
        return QStringLiteral("image");
    return QStringLiteral("description");
}

QString HistoryListModel::savedNameOf(const ReceivedFile &file)
{
    // A path ending in "a (1).txt" gives that name even when fileName is "a.txt"; an empty path
    // falls back to fileName.
    const QString stored = QFileInfo(file.path).fileName();
    return stored.isEmpty() ? file.fileName : stored;
}

QString HistoryListModel::folderKeyOf(const ReceivedFile &file)
{
    if (file.folder.isEmpty() || file.batch.isEmpty())
        return {};
    // The leading separator keeps a folder key apart from the paths that serve as keys of file
    // rows. The batch is part of the key, so the same folder received in two batches gives two
    // entries.
    return kKeySeparator + file.batch + kKeySeparator + topFolderOf(file.folder);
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
    // A Row does not hold the resolved peer names, so unchanged rows would compare equal and keep
    // the old ones; true forces their values to be made again.
    _apply(_files, true);
}

void HistoryListModel::setExpanded(const QString &groupKey, bool expanded)
{
    if (expanded == _expanded.contains(groupKey))
        return;
    if (expanded)
        _expanded.insert(groupKey);
    else
        _expanded.remove(groupKey);
    _apply(_files, false);
}

QList<HistoryListModel::Row> HistoryListModel::_rowsFor(const QList<ReceivedFile> &files) const
{
    // The folder entries first, in one pass with an index from key to entry.
    QHash<QString, qsizetype> byKey;
    QList<FolderEntry> folders;
    QList<QList<qsizetype>> members;
    // -1 marks a file outside any folder; other values index folders and members.
    QList<qsizetype> folderOf(files.size(), -1);
    for (qsizetype i = 0; i < files.size(); ++i) {
        const ReceivedFile &file = files.at(i);
        const QString key = folderKeyOf(file);
        if (key.isEmpty())
            continue;
        auto found = byKey.constFind(key);
        if (found == byKey.cend()) {
            FolderEntry entry;
            entry.key = key;
            entry.name = topFolderOf(file.folder);
            entry.peerName = file.peerName;
            found = byKey.insert(key, folders.size());
            folders.append(entry);
            members.append(QList<qsizetype>());
        }
        FolderEntry &entry = folders[*found];
        ++entry.fileCount;
        entry.bytes += file.bytes;
        if (entry.newest.microsSinceEpoch() < file.receivedAt.microsSinceEpoch())
            entry.newest = file.receivedAt;
        // The first member that yields a path sets the folder's path; later ones do not replace
        // it.
        if (entry.path.isEmpty() && !file.path.isEmpty())
            entry.path = topFolderPathOf(file.path, file.folder);
        members[*found].append(i);
        folderOf[i] = *found;
    }

    // A folder row takes the place of its first member. For a, F/1, b, F/2 the rows are a, F, b,
    // and with F expanded a, F, F/1, F/2, b.
    QList<Row> rows;
    QList<bool> placed(folders.size(), false);
    for (qsizetype i = 0; i < files.size(); ++i) {
        const qsizetype f = folderOf.at(i);
        if (f < 0) {
            rows.push_back(Row{files.at(i).path, files.at(i), std::nullopt, {}, false});
            continue;
        }
        if (placed.at(f))
            continue;
        placed[f] = true;
        const FolderEntry &entry = folders.at(f);
        const bool expanded = _expanded.contains(entry.key);
        rows.push_back(Row{entry.key, std::nullopt, entry, entry.key, expanded});
        if (!expanded)
            continue;
        for (const qsizetype member : members.at(f))
            rows.push_back(Row{files.at(member).path, files.at(member), std::nullopt, entry.key, false});
    }
    return rows;
}

KeyedListModel::Values HistoryListModel::_valuesOf(const Row &row) const
{
    if (row.folder) {
        const FolderEntry &entry = *row.folder;
        const QDateTime newest = entry.newest.toDateTime();
        const QString name = display_text::withoutInvisibles(entry.name);
        return Values{entry.path, QString(), name, name, entry.bytes, presentation::formatBytes(entry.bytes), newest,
                      newest.toString(QStringLiteral("yyyy-MM-dd HH:mm")),
                      display_text::displayName(_peerNames.displayName(entry.peerName)), false,
                      QStringLiteral("folder"), true, entry.fileCount, entry.key, 0, row.expanded};
    }
    const ReceivedFile &file = *row.file;
    const QDateTime receivedAt = file.receivedAtTime();
    // Entries written before names were cleaned at receipt are cleaned when shown.
    const QString savedName = display_text::withoutInvisibles(savedNameOf(file));
    // The path stays as stored while the names are cleaned for display, because the sheet's
    // actions find the file by it.
    return Values{file.path, file.id, display_text::withoutInvisibles(file.fileName), savedName, file.bytes,
                  presentation::formatBytes(file.bytes), receivedAt,
                  receivedAt.toString(QStringLiteral("yyyy-MM-dd HH:mm")),
                  display_text::displayName(_peerNames.displayName(file.peerName)), presentation::isImage(savedName),
                  iconFor(savedName), false, 1, row.groupKey, row.groupKey.isEmpty() ? 0 : 1, false};
}

void HistoryListModel::_apply(const QList<ReceivedFile> &files, bool rebuildAll)
{
    QList<Row> rows = _rowsFor(files);
    // previous indexes the old _rows, so _rows is replaced only after the snapshot is applied;
    // otherwise the new rows would be compared with themselves.
    applySnapshot(
        rows.size(), [&](qsizetype i) { return rows.at(i).key; },
        [&](qsizetype i, qsizetype previous) {
            return !rebuildAll && previous < _rows.size() && rows.at(i) == _rows.at(previous);
        },
        [&](qsizetype i) { return _valuesOf(rows.at(i)); });
    _files = files;
    _rows = std::move(rows);
}

} // namespace ferlox
