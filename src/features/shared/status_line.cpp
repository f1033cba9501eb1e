#include "features/shared/status_line.h"

namespace ferlox {

StatusLine::StatusLine(QObject *parent) : QObject(parent) {}

std::optional<QString> StatusLine::current() const
{
    if (!m_shown)
        return std::nullopt;
    return m_shown->text;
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
    m_followsLists = false;
    show(StatusText{kind, text});
}

void StatusLine::showLists()
{
    m_followsLists = true;
    show(m_listSource ? m_listSource() : std::nullopt);
}

void StatusLine::followLists()
{
    if (m_followsLists)
        showLists();
}

void StatusLine::show(std::optional<StatusText> text)
{
    if (m_shown == text)
        return;
    m_shown = std::move(text);
    Q_EMIT changed();
}

} // namespace ferlox
