/*
 * Turns a command's argument list into values in the caller's variables. Each flag or option is
 * stored with a Reader, a callback that checks the text and writes the result through a reference,
 * so those variables must outlive the parsing. parse() walks the arguments once, finds the option
 * for each dash word and hands the value to its Reader, while usage() builds the help from the
 * same stored entries.
 */
#include "command_options.h"

#include "cli_common.h"

#include <QDir>
#include <algorithm>
#include <cmath>

namespace ferlox::cli {

CommandOptions::CommandOptions(QString command, QString arguments, QString description)
    : _command(std::move(command)), _arguments(std::move(arguments)), _description(std::move(description))
{
}

// Stored as an option with an empty valueName, which is how parse() and usage() tell a flag apart.
// Passing false for setTo makes a flag that switches something off.
CommandOptions &CommandOptions::flag(const QString &name, const QString &help, bool &value, bool setTo)
{
    _options.push_back({name, QString(), help, [&value, setTo](const QString &) {
                            value = setTo;
                            return true;
                        }});
    return *this;
}

CommandOptions &CommandOptions::option(const QString &name, const QString &valueName, const QString &help,
                                       Reader read)
{
    _options.push_back({name, valueName, help, std::move(read)});
    return *this;
}

// The pointer leads into _options, so adding another option can invalidate it.
const CommandOptions::Option *CommandOptions::find(const QString &name) const
{
    for (const Option &option : _options) {
        if (option.name == name)
            return &option;
    }
    return nullptr;
}

QString CommandOptions::usage() const
{
    QString text = QStringLiteral("Usage: ferlox-cli ") + _command;
    if (!_arguments.isEmpty())
        text += QLatin1Char(' ') + _arguments;
    if (!_options.empty())
        text += QStringLiteral(" [OPTIONS]");
    text += QStringLiteral("\n\n") + _description + QStringLiteral("\n\nOptions:");

    std::vector<std::pair<QString, QString>> rows;
    for (const Option &option : _options)
        rows.emplace_back(option.valueName.isEmpty() ? option.name : option.name + QLatin1Char(' ') + option.valueName,
                          option.help);
    rows.emplace_back(QStringLiteral("--help"), QStringLiteral("show this text"));
    // The left column is as wide as its longest entry. If that is "--seconds N" with 11
    // characters, help texts start after 2 + 11 + 2 = 15 characters, and continuation lines get 15
    // spaces to match.
    qsizetype width = 0;
    for (const auto &row : rows)
        width = std::max(width, row.first.size());
    const QString continuation = QStringLiteral("\n") + QString(2 + width + 2, QLatin1Char(' '));
    for (const auto &[left, help] : rows) {
        text += QStringLiteral("\n  ") + left.leftJustified(width) + QStringLiteral("  ")
                + QString(help).replace(QLatin1Char('\n'), continuation);
    }
    return text;
}

int CommandOptions::usageError(const QString &error) const
{
    printErr(QStringLiteral("%1: %2\n").arg(_command, error) + usage());
    return kExitUsage;
}

std::optional<int> CommandOptions::parse(const QStringList &arguments)
{
    // Values are written as they are met: a repeated option overwrites the earlier value, and an
    // error leaves the values before it in place.
    for (qsizetype i = 0; i < arguments.size(); ++i) {
        const QString &argument = arguments[i];
        if (argument == QLatin1String("--help") || argument == QLatin1String("-h")) {
            printOut(usage());
            return kExitOk;
        }
        if (argument.isEmpty())
            return usageError(QStringLiteral("bad argument \"\""));
        // A lone "-" counts as a positional, not as an option.
        if (!argument.startsWith(QLatin1Char('-')) || argument == QLatin1String("-")) {
            positionals.append(argument);
            continue;
        }
        // Splits at the first "=" only, so a value may contain more of them. In "--seconds=5" the
        // sign is at index 9: left(9) gives the name and mid(10) gives "5".
        const qsizetype equals = argument.indexOf(QLatin1Char('='));
        const Option *option = find(equals < 0 ? argument : argument.left(equals));
        const bool takesValue = option && !option->valueName.isEmpty();
        // A flag with a value, such as "--json=1", is refused as well as an unknown name.
        if (!option || (!takesValue && equals >= 0))
            return usageError(QStringLiteral("bad argument %1").arg(argument));
        // The next argument is taken even when it starts with a dash: "--seconds --help" passes
        // "--help" to the Reader, which refuses it. "--seconds=" passes an empty text instead of
        // taking the next argument.
        QString value;
        if (equals >= 0)
            value = argument.mid(equals + 1);
        else if (takesValue && i + 1 < arguments.size())
            value = arguments[++i];
        else if (takesValue)
            return usageError(QStringLiteral("%1 needs a value").arg(argument));
        if (!option->read(value))
            return usageError(QStringLiteral("bad value \"%1\" for %2").arg(value, option->name));
    }
    return std::nullopt;
}

// Both bounds are allowed values, and the target keeps its old value when the text is refused.
CommandOptions::Reader CommandOptions::wholeNumber(int &target, int min, int max)
{
    return [&target, min, max](const QString &value) {
        bool ok = false;
        const int number = value.toInt(&ok);
        if (!ok || number < min || number > max)
            return false;
        target = number;
        return true;
    };
}

CommandOptions::Reader CommandOptions::byteCount(std::optional<qint64> &target)
{
    return [&target](const QString &value) {
        bool ok = false;
        const qint64 number = value.toLongLong(&ok);
        if (!ok || number < 0)
            return false;
        target = number;
        return true;
    };
}

CommandOptions::Reader CommandOptions::seconds(double &target)
{
    return [&target](const QString &value) {
        bool ok = false;
        const double number = value.toDouble(&ok);
        if (!ok || !std::isfinite(number) || number < 0)
            return false;
        target = number;
        return true;
    };
}

CommandOptions::Reader CommandOptions::folder(std::optional<QString> &target)
{
    return [&target](const QString &value) {
        if (value.isEmpty())
            return false;
        // A relative path is resolved against the current directory at the time of parsing;
        // whether the folder exists is not checked.
        target = QDir(value).absolutePath();
        return true;
    };
}

CommandOptions::Reader CommandOptions::text(std::optional<QString> &target)
{
    return [&target](const QString &value) {
        if (value.isEmpty())
            return false;
        target = value;
        return true;
    };
}

} // namespace ferlox::cli
