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
// Bytes handed to the kernel per write: on the machines measured, a single write of a whole
// 4 MiB chunk into the page cache ran from 0.17 to 2.4 s per GiB, while 256 KiB pieces of
// the same buffer took a steady 0.19 s.
constexpr qsizetype kFileWritePiece = 256 * 1024;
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
