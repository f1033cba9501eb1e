#pragma once

#include "features/shared/keyed_list_model.h"
#include "features/transfer/peer_names.h"
#include "models/received_file.h"

#include <QList>
#include <QSet>
#include <QtQml/qqmlregistration.h>
#include <optional>

namespace ferlox {

// The received-files history as the history sheet lists it, keyed by path (entries with
// the same path are told apart by their order). Roles: path, fileId, fileName (as the
// sender named it), savedName (the name the file is stored under), size, sizeText,
// receivedAt, receivedAtText, peerName, isImage and fileIcon.
//
// Files received as part of a folder show as one folder entry per send and top folder
// (isFolder; path is the top folder on disk, fileName and savedName its name, size the
// files' total, receivedAt the newest file's time, fileCount how many files it holds, fileIcon
// "folder"), in the place of its first file; its files follow it as entries of depth 1 while
// it is expanded. groupKey names a folder entry (and the entry its files belong to).
class HistoryListModel : public KeyedListModel {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Made by the home screen's controller")

public:
    explicit HistoryListModel(QObject *parent = nullptr);

    void setFiles(const QList<ReceivedFile> &files);
    // Shows files pushed from an address as coming from the device's name where it is known.
    void setPeerNames(const PeerNames &names);
    // Shows or hides the files of a folder entry under it.
    Q_INVOKABLE void setExpanded(const QString &groupKey, bool expanded);

    // The icon of a history entry by its name: "movie" for films, "image" for pictures,
    // "description" for anything else.
    static QString iconFor(const QString &fileName);
    // The name the file is stored under (a name taken by another file got a suffix such as
    // "-1"): the saved path's last part, or the sender's name when there is no path.
    static QString savedNameOf(const ReceivedFile &file);
    // The folder entry a file belongs to: "" for a loose file (no folder or no batch).
    static QString folderKeyOf(const ReceivedFile &file);

private:
    // The files of one folder received in one send.
    struct FolderEntry {
        QString key;
        QString name;
        QString path;
        QString peerName; // of its first file
        int fileCount = 0;
        qint64 bytes = 0;
        Timestamp newest;
        bool operator==(const FolderEntry &) const = default;
    };
    struct Row {
        QString key;
        std::optional<ReceivedFile> file;
        std::optional<FolderEntry> folder;
        QString groupKey;
        bool expanded = false;
        bool operator==(const Row &) const = default;
    };

    QList<Row> _rowsFor(const QList<ReceivedFile> &files) const;
    Values _valuesOf(const Row &row) const;
    void _apply(const QList<ReceivedFile> &files, bool rebuildAll);

    QList<ReceivedFile> _files;
    QList<Row> _rows;
    QSet<QString> _expanded;
    PeerNames _peerNames;
};

} // namespace ferlox
