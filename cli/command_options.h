#pragma once

#include <QString>
#include <QStringList>
#include <functional>
#include <optional>
#include <vector>

namespace ferlox::cli {

// The options of one command, declared once, and the one way every command reads its
// arguments: --help (or -h) prints the usage; a flag stands alone; an option with a value
// takes the next argument or the text after "=" (--seconds 5, --seconds=5); any other
// word starting with "-" and a value that does not read are usage errors; the rest are
// positionals, in order.
class CommandOptions {
public:
    // Reads an option's value; false when the value is not valid for it.
    using Reader = std::function<bool(const QString &)>;

    CommandOptions(QString command, QString usage);

    CommandOptions &flag(const QString &name, bool &value, bool setTo = true);
    CommandOptions &option(const QString &name, Reader read);

    // No value: the command goes on with positionals. A value: the command ends with that
    // exit code, the usage printed (for --help on standard output, else with the error on
    // standard error).
    std::optional<int> parse(const QStringList &arguments);
    // Prints the error and the usage on standard error; gives the usage error's exit code.
    int usageError(const QString &error) const;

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
        bool takesValue;
        Reader read;
    };
    const Option *find(const QString &name) const;

    QString _command;
    QString _usage;
    std::vector<Option> _options;
};

} // namespace ferlox::cli
