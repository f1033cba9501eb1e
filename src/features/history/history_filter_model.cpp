/*
 * Hides rows of a source model by path and keeps count in step with the visible rows. hidePath
 * adds to _hiddenPaths and runs the filter again; removals and resets in the source prune that set
 * to the paths still present, and a new source model empties it.
 */
#include "features/history/history_filter_model.h"

namespace ferlox {

HistoryFilterModel::HistoryFilterModel(QObject *parent)
    : QSortFilterProxyModel(parent)
{
    // rowCount has no change signal of its own, so the model signals that can alter it are passed
    // on as countChanged.
    connect(this, &QAbstractItemModel::rowsInserted, this, &HistoryFilterModel::countChanged);
    connect(this, &QAbstractItemModel::rowsRemoved, this, &HistoryFilterModel::countChanged);
    connect(this, &QAbstractItemModel::modelReset, this, &HistoryFilterModel::countChanged);
    connect(this, &QAbstractItemModel::layoutChanged, this, &HistoryFilterModel::countChanged);
    connect(this, &QAbstractProxyModel::sourceModelChanged, this, &HistoryFilterModel::_watchSource);
}

void HistoryFilterModel::hidePath(const QString &path)
{
    if (_hiddenPaths.contains(path))
        return;
    _hiddenPaths.insert(path);
    invalidateFilter();
}

bool HistoryFilterModel::filterAcceptsRow(int sourceRow, const QModelIndex &sourceParent) const
{
    if (_hiddenPaths.isEmpty())
        return true;
    const QModelIndex index = sourceModel()->index(sourceRow, 0, sourceParent);
    return !_hiddenPaths.contains(index.data(_pathRole()).toString());
}

void HistoryFilterModel::_watchSource()
{
    // Drops the former source's signals, which would otherwise still trigger pruning against the
    // new one.
    for (const QMetaObject::Connection &connection : std::as_const(_sourceConnections))
        disconnect(connection);
    _sourceConnections.clear();
    _hiddenPaths.clear();
    if (!sourceModel())
        return;
    _sourceConnections = {
        connect(sourceModel(), &QAbstractItemModel::rowsRemoved, this, &HistoryFilterModel::_forgetGonePaths),
        connect(sourceModel(), &QAbstractItemModel::modelReset, this, &HistoryFilterModel::_forgetGonePaths),
    };
    Q_EMIT countChanged();
}

void HistoryFilterModel::_forgetGonePaths()
{
    if (_hiddenPaths.isEmpty())
        return;
    QSet<QString> present;
    const int role = _pathRole();
    for (int row = 0; row < sourceModel()->rowCount(); ++row)
        present.insert(sourceModel()->index(row, 0).data(role).toString());
    // No new filter run is needed: a forgotten path has no source row left that could reappear.
    _hiddenPaths.intersect(present);
}

int HistoryFilterModel::_pathRole() const
{
    return sourceModel()->roleNames().key(QByteArrayLiteral("path"), -1);
}

} // namespace ferlox
