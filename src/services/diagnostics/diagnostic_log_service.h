#pragma once

#include "support/timestamp.h"

#include <QCoroTask>
#include <QList>
#include <QLoggingCategory>
#include <QObject>
#include <QString>
#include <initializer_list>
#include <utility>
#include <variant>

namespace ferlox {

Q_DECLARE_LOGGING_CATEGORY(lcDiagnostics)

// A field value of a log entry: a text or an integer.
class LogValue {
public:
    LogValue(const QString &text) : _value(text) {}
    LogValue(const char *text) : _value(QString::fromUtf8(text)) {}
    LogValue(int number) : _value(static_cast<qint64>(number)) {}
    LogValue(long number) : _value(static_cast<qint64>(number)) {}
    LogValue(long long number) : _value(static_cast<qint64>(number)) {}
    LogValue(unsigned number) : _value(static_cast<qint64>(number)) {}
    LogValue(unsigned long number) : _value(static_cast<qint64>(number)) {}
    LogValue(unsigned long long number) : _value(static_cast<qint64>(number)) {}

    bool isText() const { return std::holds_alternative<QString>(_value); }
    QString toText() const;
    bool operator==(const LogValue &) const = default;

private:
    std::variant<QString, qint64> _value;
};

// Fields of an entry, in the order the caller listed them.
using LogData = QList<std::pair<QString, LogValue>>;

struct DiagnosticLogEntry {
    Timestamp time;
    QString level; // "info", "warning" or "error"
    QString message;
    LogData data;

    // The entry as one line: "[time] LEVEL message key=value ...".
    QString format() const;
};

// The process-wide, in-memory log of what the services did. Keeps the newest 600 entries.
class DiagnosticLogService : public QObject {
    Q_OBJECT

public:
    static constexpr int kCapacity = 600;

    static DiagnosticLogService &instance();

    void add(const QString &level, const QString &message, const LogData &data = {});
    void info(const QString &message, const LogData &data = {}) { add(QStringLiteral("info"), message, data); }
    void warning(const QString &message, const LogData &data = {}) { add(QStringLiteral("warning"), message, data); }
    void error(const QString &message, const LogData &data = {}) { add(QStringLiteral("error"), message, data); }

    QList<DiagnosticLogEntry> snapshot() const { return _entries; }

    // Writes the export file into the temporary folder and completes with its path.
    QCoro::Task<QString> exportLog();
    // The export text as exportLog writes it (header lines, then one line per entry).
    QString exportText() const;

    // Removes every entry; for tests only.
    void clearForTesting() { _entries.clear(); }

Q_SIGNALS:
    void entriesChanged(const QList<ferlox::DiagnosticLogEntry> &entries);

private:
    DiagnosticLogService() = default;
    QList<DiagnosticLogEntry> _entries;
};

} // namespace ferlox
