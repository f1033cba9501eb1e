#include "command_options.h"

#include "cli_common.h"

#include <QDir>
#include <cmath>

namespace ferlox::cli {

CommandOptions::CommandOptions(QString command, QString usage) : _command(std::move(command)), _usage(std::move(usage)) {}

CommandOptions &CommandOptions::flag(const QString &name, bool &value, bool setTo)
{
    _options.push_back({name, false, [&value, setTo](const QString &) {
                            value = setTo;
                            return true;
                        }});
    return *this;
}

CommandOptions &CommandOptions::option(const QString &name, Reader read)
{
    _options.push_back({name, true, std::move(read)});
    return *this;
}

const CommandOptions::Option *CommandOptions::find(const QString &name) const
{
    for (const Option &option : _options) {
        if (option.name == name)
            return &option;
    }
    return nullptr;
}

int CommandOptions::usageError(const QString &error) const
{
    printErr(QStringLiteral("%1: %2\n").arg(_command, error) + _usage);
    return kExitUsage;
}

std::optional<int> CommandOptions::parse(const QStringList &arguments)
{
    for (qsizetype i = 0; i < arguments.size(); ++i) {
        const QString &argument = arguments[i];
        if (argument == QLatin1String("--help") || argument == QLatin1String("-h")) {
            printOut(_usage);
            return kExitOk;
        }
        if (argument.isEmpty())
            return usageError(QStringLiteral("bad argument \"\""));
        if (!argument.startsWith(QLatin1Char('-')) || argument == QLatin1String("-")) {
            positionals.append(argument);
            continue;
        }
        const qsizetype equals = argument.indexOf(QLatin1Char('='));
        const Option *option = find(equals < 0 ? argument : argument.left(equals));
        if (!option || (!option->takesValue && equals >= 0))
            return usageError(QStringLiteral("bad argument %1").arg(argument));
        QString value;
        if (equals >= 0)
            value = argument.mid(equals + 1);
        else if (option->takesValue && i + 1 < arguments.size())
            value = arguments[++i];
        else if (option->takesValue)
            return usageError(QStringLiteral("%1 needs a value").arg(argument));
        if (!option->read(value))
            return usageError(QStringLiteral("bad value \"%1\" for %2").arg(value, option->name));
    }
    return std::nullopt;
}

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
