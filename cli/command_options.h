#pragma once

#include <QString>
#include <QStringList>
#include <functional>
#include <optional>
#include <vector>

namespace ferlox::cli {

// The options of one command, declared once with their help, and the one way every command
// reads its arguments and shows its usage: --help (or -h) prints the usage; a flag stands
// alone; an option with a value takes the next argument or the text after "=" (--seconds 5,
// --seconds=5); any other word starting with "-" and a value that does not read are usage
// errors; the rest are positionals, in order.
class CommandOptions {
public:
    // Reads an option's value; false when the value is not valid for it.
    using Reader = std::function<bool(const QString &)>;

    // arguments: the positionals as the usage line shows them ("HOST FILE..."), empty when
    // the command takes none; description: what the command does, in lines of at most 90
    // characters.
    CommandOptions(QString command, QString arguments, QString description);

    // help: what the option does; a "\n" in it goes on in the next line, under the first.
    CommandOptions &flag(const QString &name, const QString &help, bool &value, bool setTo = true);
    CommandOptions &option(const QString &name, const QString &valueName, const QString &help, Reader read);

    // No value: the command goes on with positionals. A value: the command ends with that
    // exit code, the usage printed (for --help on standard output, else with the error on
    // standard error).
    std::optional<int> parse(const QStringList &arguments);
    // Prints "COMMAND: error" and the usage on standard error; gives the usage error's exit
    // code.
    int usageError(const QString &error) const;
    // What --help prints: the usage line, the description, and every option in one aligned
    // list under "Options:", --help last.
    QString usage() const;

    QStringList positionals;

    // Readers of common values.
    static Reader wholeNumber(int &target, int min, int max);
    static Reader byteCount(std::optional<qint64> &target);
    static Reader seconds(double &target);
    static Reader folder(std::optional<QString> &target);
    static Reader text(std::optional<QString> &target);

private:
    struct Option {
        QString name;
        QString valueName; // empty for a flag
        QString help;
        Reader read;
    };
    const Option *find(const QString &name) const;

    QString _command;
    QString _arguments;
    QString _description;
    std::vector<Option> _options;
};

} // namespace ferlox::cli
