#pragma once

#include <QString>

namespace ferlox::working_files {

// The receiver's own working files of a transfer key K are ".K.part" (the partial file)
// and ".K.meta" (the side file); keys hold letters, digits, "_" and "-" only. A received
// file never has such a name: the receiver renames those it is sent.
inline bool isWorkingFileName(const QString &name)
{
    return name.startsWith(QLatin1Char('.'))
           && (name.endsWith(QLatin1String(".part")) || name.endsWith(QLatin1String(".meta")));
}

// Whether the name is that of a side file (".K.meta"), the file that holds a transfer's
// final path.
inline bool isSideFileName(const QString &name)
{
    return name.startsWith(QLatin1Char('.')) && name.endsWith(QLatin1String(".meta"));
}

// The name of the partial file of transfer key K: ".K.part". While it stands, the transfer
// is unfinished.
inline QString partialFileName(const QString &key)
{
    return QLatin1Char('.') + key + QLatin1String(".part");
}

// The transfer key a working file belongs to: what stands between the leading dot and the
// next one.
inline QString keyOfWorkingFile(const QString &name)
{
    const qsizetype dot = name.indexOf(QLatin1Char('.'), 1);
    return dot < 0 ? QString() : name.mid(1, dot - 1);
}

} // namespace ferlox::working_files
