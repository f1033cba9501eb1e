/*
 * Collects log entries in memory, echoes them to Qt's logging and turns them into text. add is the
 * one way in: it stamps the entry, trims the list and then signals the change. exportLog writes
 * what exportText builds, which in turn formats entry by entry.
 */
#include "services/diagnostics/diagnostic_log_service.h"

#include "platform/app_folders.h"
#include "platform/host_info.h"
#include "support/errors.h"

#include <QDir>
#include <QSaveFile>

namespace ferlox {

// Entries are echoed at debug level; enable with QT_LOGGING_RULES="ferlox.diagnostics.debug=true".
Q_LOGGING_CATEGORY(lcDiagnostics, "ferlox.diagnostics", QtInfoMsg)

QString LogValue::toText() const
{
    if (const auto *text = std::get_if<QString>(&_value))
        return *text;
    return QString::number(std::get<qint64>(_value));
}

QString DiagnosticLogEntry::format() const
{
    // An "info" entry with the field count = 3 ends in "INFO Batch send requested count=3".
    QString line = QLatin1Char('[') + time.toIso8601() + QStringLiteral("] ") + level.toUpper()
                   + QLatin1Char(' ') + message;
    for (const auto &[key, value] : data)
        line += QLatin1Char(' ') + key + QLatin1Char('=') + value.toText();
    return line;
}

DiagnosticLogService &DiagnosticLogService::instance()
{
    // Never deleted, so the log can still be used while other static objects are destroyed at
    // exit.
    static DiagnosticLogService *service = new DiagnosticLogService();
    return *service;
}

void DiagnosticLogService::add(const QString &level, const QString &message, const LogData &data)
{
    DiagnosticLogEntry entry{Timestamp::now(), level, message, data};
    // Must come before the move below, which empties entry. The text is only built when debug
    // output is enabled.
    qCDebug(lcDiagnostics).noquote() << entry.format();
    _entries.append(std::move(entry));
    // The 601st entry pushes out the oldest one, before listeners get the list.
    if (_entries.size() > kCapacity)
        _entries.remove(0, _entries.size() - kCapacity);
    Q_EMIT entriesChanged(_entries);
}

QString DiagnosticLogService::exportText() const
{
    QString text = QStringLiteral("Ferlox Diagnostic Log\n");
    text += QStringLiteral("Generated: ") + Timestamp::now().toIso8601() + QLatin1Char('\n');
    text += QStringLiteral("Platform: ") + QString::fromLatin1(platform::kPlatformName) + QLatin1Char('\n');
    text += QStringLiteral("Version: ") + platform::osVersionText() + QLatin1Char('\n');
    text += QLatin1Char('\n');
    for (const auto &entry : _entries)
        text += entry.format() + QLatin1Char('\n');
    return text;
}

QCoro::Task<QString> DiagnosticLogService::exportLog()
{
    const QString folder = platform::temporaryDirectory();
    if (folder.isEmpty())
        throw FileSystemError(QStringLiteral("No temporary folder is available"));
    const QString path = folder + QStringLiteral("/ferlox-diagnostics-") + Timestamp::now().toFileNameText()
                         + QStringLiteral(".log");
    const QByteArray bytes = exportText().toUtf8();

    QDir().mkpath(folder);
    QSaveFile file(path);
    // QSaveFile puts the file in place only on commit, so a failed write leaves no partial export
    // under this name.
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size() || !file.commit())
        throw FileSystemError(QStringLiteral("Cannot write %1: %2").arg(path, file.errorString()));
    co_return path;
}

} // namespace ferlox
