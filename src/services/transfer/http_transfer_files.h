#pragma once

// Pieces shared by the receive routes and pull downloads of HttpTransferService: both write
// the same partial files under transfer keys.
#include "services/transfer/http_transfer_service.h"

#include <QSet>
#include <QString>
#include <memory>
#include <optional>

namespace ferlox {

namespace transfer_files {

QString newUuid();
// A whole decimal number with an optional sign; no value for anything else.
std::optional<qint64> wholeNumber(const std::optional<QString> &text);
// The length of the regular file at path, or no value when there is none. Throws
// FileSystemError when the file cannot be looked at.
std::optional<qint64> fileLength(const QString &path);
// Bytes handed to the kernel per write. The page cache sizes its pages by the write, and on
// the machines measured larger writes cost more and varied more: writing 1 GiB took 0.17 to
// 2.4 s in 4 MiB writes, 0.37 to 0.73 s in 256 KiB writes once memory had been used in small
// pages, and a steady 0.19 to 0.25 s in 64 KiB writes.
constexpr qsizetype kFileWritePiece = 64 * 1024;
// Appends to the partial file (creating it) and closes it, which flushes it.
void appendToFile(const QString &path, const char *data, qsizetype length);

} // namespace transfer_files

// Holds a transfer key for one request or download so that a second writer for the same
// key is turned away instead of appending to the same partial file at the same time.
class HttpTransferService::KeyClaim {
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
