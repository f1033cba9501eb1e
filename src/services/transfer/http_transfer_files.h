#pragma once

// Pieces shared by the receive routes (TransferReceiver) and pull downloads: both write
// the same partial files under transfer keys.
#include "services/transfer/transfer_receiver.h"

#include <QFile>
#include <QSet>
#include <QString>
#include <memory>
#include <optional>

namespace ferlox {

namespace transfer_files {

// The change of a task's transferred byte count alone.
TaskChanges progressTo(qint64 transferred);
// The change of a task's transferred byte count and its error text.
TaskChanges progressWithText(qint64 transferred, const QString &text);
// The change of a task's transferred byte count and its progress note.
TaskChanges progressWithNote(qint64 transferred, const QString &note);
// copyWith keeps an earlier message and note; a finished step that shows no text drops both
// here.
TransferTask withoutMessage(TransferTask task);
// A whole decimal number with an optional sign; no value for anything else.
std::optional<qint64> wholeNumber(const std::optional<QString> &text);
// The length of the regular file at path, or no value when there is none. Throws
// FileSystemError when the file cannot be looked at.
std::optional<qint64> fileLength(const QString &path);
// The length of a working or received file in the receive folder: no value unless a
// regular file stands at path itself (a link there is not followed). Throws like fileLength.
std::optional<qint64> workingFileLength(const QString &path);
// Opens the file for appending, creating it; never follows a link and refuses anything
// but a regular file. Throws FileSystemError.
void openForAppend(QFile &file, const QString &path);
// Bytes handed to the kernel per write. The page cache sizes its pages by the write, and
// on the machines measured large pieces made writing slower and less even: 1 GiB received
// took 0.17 to 2.4 s to write in 4 MiB writes, and whole transfers ran about 15 % faster
// with 16 or 32 KiB writes than with 64 KiB ones (more so right after another program had
// written and freed a lot of memory in small pages); 8 KiB writes cost more calls again.
constexpr qsizetype kFileWritePiece = 32 * 1024;
// Appends to the partial file (creating it) and closes it, which flushes it.
void appendToFile(const QString &path, const char *data, qsizetype length);

} // namespace transfer_files

// Holds a transfer key for one request or download so that a second writer for the same
// key is turned away instead of appending to the same partial file at the same time.
class TransferReceiver::KeyClaim {
public:
    KeyClaim(std::shared_ptr<QSet<QString>> keys, QString key) : _keys(std::move(keys)), _key(std::move(key))
    {
        _keys->insert(_key);
    }
    ~KeyClaim() { _keys->remove(_key); }
    KeyClaim(const KeyClaim &) = delete;
    KeyClaim &operator=(const KeyClaim &) = delete;

private:
    std::shared_ptr<QSet<QString>> _keys;
    QString _key;
};

} // namespace ferlox
