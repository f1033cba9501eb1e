#pragma once

#include <QSet>
#include <QSortFilterProxyModel>
#include <QString>
#include <QtQml/qqmlregistration.h>

namespace ferlox {

// The history sheet's view of the received-files model: every row of the source except
// those whose file the sheet has just deleted. The deletion's own update of the history
// reaches the source a moment later; until then the sheet hides the path at once. A hidden
// path is forgotten once the source no longer holds it, so a file received again under the
// same name shows.
class HistoryFilterModel : public QSortFilterProxyModel {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(int count READ count NOTIFY countChanged)

public:
    explicit HistoryFilterModel(QObject *parent = nullptr);

    int count() const { return rowCount(); }
    // Hides every row whose "path" role equals `path`.
    Q_INVOKABLE void hidePath(const QString &path);

Q_SIGNALS:
    void countChanged();

protected:
    bool filterAcceptsRow(int sourceRow, const QModelIndex &sourceParent) const override;

private:
    void _watchSource();
    void _forgetGonePaths();
    int _pathRole() const;

    QSet<QString> _hiddenPaths;
    QList<QMetaObject::Connection> _sourceConnections;
};

} // namespace ferlox
