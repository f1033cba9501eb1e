#pragma once

#include <QObject>
#include <QString>
#include <QtQml/qqmlregistration.h>
#include <functional>
#include <optional>

namespace ferlox {

// What a status text tells of: an outcome or a state (info), work under way (progress), or a
// failure (error). Each place that writes the line says which.
enum class StatusKind { Info, Progress, Error };

struct StatusText {
    StatusKind kind = StatusKind::Info;
    QString text;
    bool operator==(const StatusText &) const = default;
};

// The home screen's one status line, which the feature controllers write to: the text, and
// the look the screen gives it. The line either shows an action's or an event's text, which
// stays until the next one, or follows the lists (offers waiting, devices found, discovery's
// state), as the list source tells them.
class StatusLine : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by the home screen's controller")

    Q_PROPERTY(QString text READ text NOTIFY changed)
    Q_PROPERTY(bool hasText READ hasText NOTIFY changed)
    // "info", "progress" or "error" (see lookOf).
    Q_PROPERTY(QString look READ look NOTIFY changed)

public:
    using ListSource = std::function<std::optional<StatusText>()>;

    explicit StatusLine(QObject *parent = nullptr);

    QString text() const { return _shown ? _shown->text : QString(); }
    bool hasText() const { return _shown.has_value(); }
    QString look() const { return lookOf(_shown ? _shown->kind : StatusKind::Info); }
    std::optional<QString> current() const;
    // The look of a kind of text: the one place that decides how the line is drawn.
    static QString lookOf(StatusKind kind);

    // An action's or an event's text: it stays until the next text the line tells of.
    void set(StatusKind kind, const QString &text);
    void set(const StatusText &text) { set(text.kind, text.text); }
    void setListSource(ListSource source) { _listSource = std::move(source); }
    // Shows what the lists say; from then on the line follows them.
    void showLists();
    // Brings the line up to date with the lists while it tells of them (after a change).
    void followLists();

Q_SIGNALS:
    void changed();

private:
    void show(std::optional<StatusText> text);

    std::optional<StatusText> _shown;
    ListSource _listSource;
    bool _followsLists = true;
};

} // namespace ferlox
