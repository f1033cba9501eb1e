#pragma once

#include "features/shared/keyed_list_model.h"
#include "features/transfer/peer_names.h"
#include "models/received_file.h"

#include <QList>
#include <QtQml/qqmlregistration.h>

namespace ferlox {

// The received-files history as the history sheet lists it, keyed by path (entries with
// the same path are told apart by their order). Roles: path, fileId, fileName (as the
// sender named it), savedName (the name the file is stored under), size, sizeText,
// receivedAt, receivedAtText, peerName, isImage and fileIcon.
class HistoryListModel : public KeyedListModel {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Made by the home screen's controller")

public:
    explicit HistoryListModel(QObject *parent = nullptr);

    void setFiles(const QList<ReceivedFile> &files);
    // Shows files pushed from an address as coming from the device's name where it is known.
    void setPeerNames(const PeerNames &names);

    // The icon of a history entry by its name: "movie" for films, "image" for pictures,
    // "description" for anything else.
    static QString iconFor(const QString &fileName);
    // The name the file is stored under (a name taken by another file got a suffix such as
    // "-1"): the saved path's last part, or the sender's name when there is no path.
    static QString savedNameOf(const ReceivedFile &file);

private:
    void _apply(const QList<ReceivedFile> &files, bool rebuildAll);

    QList<ReceivedFile> _files;
    PeerNames _peerNames;
};

} // namespace ferlox
