#include "services/transfer/transfer_names.h"

#include "services/storage/working_files.h"
#include "support/display_text.h"
#include "support/errors.h"

#include <QFile>
#include <QRegularExpression>
#include <QStringDecoder>
#include <QUuid>
#include <cerrno>
#include <cstring>
#include <sys/stat.h>

namespace ferlox::transfer_names {

QString newUuid()
{
    return QUuid::createUuid().toString(QUuid::WithoutBraces);
}

QString keyCharacters(const QString &id)
{
    QString key;
    key.reserve(id.size());
    for (const QChar c : id) {
        const char16_t u = c.unicode();
        if ((u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || (u >= '0' && u <= '9') || u == '_' || u == '-')
            key.append(c);
    }
    return key;
}

QString safeTransferId(const std::optional<QString> &id)
{
    if (!id)
        return newUuid();
    const QString key = keyCharacters(*id);
    return key.isEmpty() ? newUuid() : key;
}

bool isWorkingFileName(const QString &name)
{
    return working_files::isWorkingFileName(name);
}

namespace {

// The cleaning a file name and each segment of a folder path get; the result may still be
// empty, "." or "..".
QString cleanedNameText(QString text)
{
    // Percent-decode once more. A name that does not decode (a "%" without two hex digits
    // after it, or bytes that are not UTF-8) is kept as it came.
    {
        static const QRegularExpression badEscape(QStringLiteral("%(?![0-9A-Fa-f]{2})"));
        if (!badEscape.match(text).hasMatch()) {
            const QByteArray bytes = QByteArray::fromPercentEncoding(text.toUtf8());
            QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
            const QString decoded = decoder(bytes);
            if (!decoder.hasError())
                text = decoded;
        }
    }
    // Control characters (C0, DEL, C1) never reach a file name: a NUL would cut the name
    // every system call sees, and escape sequences would reach terminals that print it.
    // Those that are white space (tab, line breaks) become a blank like other white space.
    // Neither do invisible format characters: a right-to-left override would show
    // "invoice<U+202E>fdp.exe" as "invoiceexe.pdf" in every file manager.
    text = display_text::withoutInvisibles(text);
    static const QRegularExpression forbidden(QStringLiteral("[/\\\\:*?\"<>|]"));
    text.replace(forbidden, QStringLiteral("_"));
    static const QRegularExpression blanks(QStringLiteral("\\s+"), QRegularExpression::UseUnicodePropertiesOption);
    text.replace(blanks, QStringLiteral(" "));
    text = text.trimmed();
    // A received file or folder never takes the name of a transfer's working file.
    if (isWorkingFileName(text))
        text.prepend(QLatin1Char('_'));
    return text;
}

bool isPlaceName(const QString &text)
{
    return !text.isEmpty() && text != QLatin1String(".") && text != QLatin1String("..");
}

} // namespace

QString safeFileName(const std::optional<QString> &name)
{
    const QString text = cleanedNameText(name.value_or(QString()));
    return isPlaceName(text) ? text : QStringLiteral("received-file");
}

std::optional<QStringList> safeFolderSegments(const std::optional<QString> &path)
{
    QStringList segments;
    if (!path)
        return segments;
    qsizetype bytes = 0;
    for (const QString &raw : path->split(QLatin1Char('/'), Qt::SkipEmptyParts)) {
        const QString segment = cleanedNameText(raw);
        if (!isPlaceName(segment))
            continue;
        bytes += segment.toUtf8().size() + 1;
        if (segments.size() == kMaxFolderDepth || bytes > kMaxFolderPathBytes
            || segment.toUtf8().size() > kMaxFolderNameBytes)
            return std::nullopt;
        segments.append(segment);
    }
    return segments;
}

QString folderOutOfBoundsText()
{
    return QStringLiteral("Folder path deeper than %1 levels or longer than %2 bytes")
        .arg(kMaxFolderDepth)
        .arg(kMaxFolderPathBytes);
}

QString safeBatchId(const std::optional<QString> &batch)
{
    return keyCharacters(batch.value_or(QString())).left(kMaxBatchIdLength);
}

QString pullTransferKey(const QString &offerId)
{
    return QStringLiteral("pull-") + keyCharacters(offerId);
}

bool entryExists(const QString &path)
{
    struct stat info {};
    if (::lstat(QFile::encodeName(path).constData(), &info) == 0)
        return true;
    if (errno == ENOENT || errno == ENOTDIR)
        return false;
    const int error = errno;
    throw FileSystemError(QStringLiteral("Cannot look at %1: %2").arg(path, QString::fromLocal8Bit(std::strerror(error))));
}

QString numberedName(const QString &name, int n)
{
    if (n == 0)
        return name;
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    const QString stem = dot > 0 ? name.left(dot) : name;
    const QString extension = dot > 0 ? name.mid(dot) : QString();
    return stem + QLatin1Char('-') + QString::number(n) + extension;
}

QString uniquePath(const QString &folder, const QString &name)
{
    for (int n = 0; n <= kMaxUniqueNameAttempts; ++n) {
        const QString candidate = folder + QLatin1Char('/') + numberedName(name, n);
        if (!entryExists(candidate))
            return candidate;
    }
    throw FileSystemError(QStringLiteral("No free name for %1 in %2 after %3 attempts")
                              .arg(name, folder, QString::number(kMaxUniqueNameAttempts)));
}

} // namespace ferlox::transfer_names
