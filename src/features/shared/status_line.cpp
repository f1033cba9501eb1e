#include "features/shared/status_line.h"

namespace ferlox {

StatusLine::StatusLine(QObject *parent) : QObject(parent) {}

std::optional<QString> StatusLine::current() const
{
    if (!_shown)
        return std::nullopt;
    return _shown->text;
}

QString StatusLine::lookOf(StatusKind kind)
{
    switch (kind) {
    case StatusKind::Progress:
        return QStringLiteral("progress");
    case StatusKind::Error:
        return QStringLiteral("error");
    case StatusKind::Info:
        break;
    }
    return QStringLiteral("info");
}

void StatusLine::set(StatusKind kind, const QString &text)
{
    _followsLists = false;
    show(StatusText{kind, text});
}

void StatusLine::showLists()
{
    _followsLists = true;
    show(_listSource ? _listSource() : std::nullopt);
}

void StatusLine::followLists()
{
    if (_followsLists)
        showLists();
}

void StatusLine::show(std::optional<StatusText> text)
{
    if (_shown == text)
        return;
    _shown = std::move(text);
    Q_EMIT changed();
}

} // namespace ferlox
