/*
 * Turns the shown rows into each new snapshot with the smallest signals it can find. When the keys
 * match in order, rows are only refreshed; otherwise rows whose keys are gone are removed first,
 * then each snapshot row is inserted, moved or refreshed from the top down. Every row remembers
 * its snapshot index, so the caller can compare records and skip rebuilding values. Values are
 * stored in role order, and role numbers count up from Qt::UserRole.
 */
#include "features/shared/keyed_list_model.h"

namespace ferlox {

namespace {
// Equal keys within one snapshot become distinct by their occurrence number.
QString occurrenceKey(const QString &key, int occurrence)
{
    // Keys "a", "a", "a" become "a", then "a" with U+0001 and "1", then the same with "2".
    return occurrence == 0 ? key : key + QChar(0x1) + QString::number(occurrence);
}
} // namespace

KeyedListModel::KeyedListModel(QList<QByteArray> roles, QObject *parent)
    : QAbstractListModel(parent), _roles(std::move(roles))
{
}

int KeyedListModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : static_cast<int>(_rows.size());
}

QVariant KeyedListModel::data(const QModelIndex &index, int role) const
{
    // Built-in roles such as Qt::DisplayRole (0) lie below Qt::UserRole, give a negative column
    // and so an invalid value.
    const qsizetype column = role - Qt::UserRole;
    if (!index.isValid() || index.row() >= _rows.size() || column < 0 || column >= _roles.size())
        return {};
    return _rows.at(index.row()).values.at(column);
}

QHash<int, QByteArray> KeyedListModel::roleNames() const
{
    QHash<int, QByteArray> names;
    for (qsizetype i = 0; i < _roles.size(); ++i)
        names.insert(Qt::UserRole + static_cast<int>(i), _roles.at(i));
    return names;
}

QVariantMap KeyedListModel::get(int row) const
{
    QVariantMap map;
    if (row < 0 || row >= _rows.size())
        return map;
    for (qsizetype i = 0; i < _roles.size(); ++i)
        map.insert(QString::fromUtf8(_roles.at(i)), _rows.at(row).values.at(i));
    return map;
}

QVariant KeyedListModel::valueOf(const QString &key, const QByteArray &role) const
{
    const qsizetype column = _roles.indexOf(role);
    for (const Row &row : _rows) {
        if (row.key == key && column >= 0)
            return row.values.at(column);
    }
    return {};
}

void KeyedListModel::applySnapshot(qsizetype n, const std::function<QString(qsizetype)> &key,
                                   const std::function<bool(qsizetype, qsizetype)> &unchanged,
                                   const std::function<Values(qsizetype)> &build)
{
    if (sameKeysInOrder(n, key)) {
        // The usual case (progress of running tasks): no row comes, goes or moves.
        for (qsizetype i = 0; i < n; ++i)
            refreshRow(i, i, unchanged, build);
        return;
    }
    const qsizetype countBefore = _rows.size();
    QList<QString> keys;
    keys.reserve(n);
    QHash<QString, qsizetype> wanted;
    wanted.reserve(n);
    QHash<QString, int> occurrences;
    for (qsizetype i = 0; i < n; ++i) {
        QString plain = key(i);
        int occurrence = 0;
        // The first occurrence puts the plain key into wanted, so the second one finds it and gets
        // number 1.
        if (wanted.contains(plain))
            occurrence = ++occurrences[plain];
        keys.append(occurrenceKey(plain, occurrence));
        wanted.insert(keys.last(), i);
    }

    // Removing first leaves only wanted rows, so the placing below ends with exactly n rows.
    removeMissing(wanted);
    for (qsizetype i = 0; i < n; ++i)
        placeRow(i, keys.at(i), i, unchanged, build);

    if (_rows.size() != countBefore)
        Q_EMIT countChanged();
}

void KeyedListModel::removeMissing(const QHash<QString, qsizetype> &wanted)
{
    // Bottom up, one call per run of neighbouring rows.
    qsizetype row = _rows.size() - 1;
    // With rows A B C D and only A and D wanted, D is kept, C starts a run that reaches back to B,
    // rows 1 to 2 go in one call, and A is looked at next. Going upwards keeps the indexes still
    // to be visited valid.
    while (row >= 0) {
        if (wanted.contains(_rows.at(row).key)) {
            --row;
            continue;
        }
        qsizetype first = row;
        while (first > 0 && !wanted.contains(_rows.at(first - 1).key))
            --first;
        beginRemoveRows(QModelIndex(), static_cast<int>(first), static_cast<int>(row));
        _rows.remove(first, row - first + 1);
        endRemoveRows();
        row = first - 1;
    }
}

void KeyedListModel::placeRow(qsizetype target, const QString &key, qsizetype source,
                              const std::function<bool(qsizetype, qsizetype)> &unchanged,
                              const std::function<Values(qsizetype)> &build)
{
    // Rows above target already match the snapshot, so the search starts at target and a found row
    // can only move up.
    qsizetype found = -1;
    for (qsizetype row = target; row < _rows.size(); ++row) {
        if (_rows.at(row).key == key) {
            found = row;
            break;
        }
    }
    if (found < 0) {
        beginInsertRows(QModelIndex(), static_cast<int>(target), static_cast<int>(target));
        _rows.insert(target, Row{key, build(source), source});
        endInsertRows();
        return;
    }
    // For C A B from A B C, C moves from 2 to 0; A and B then already stand in place.
    if (found != target) {
        beginMoveRows(QModelIndex(), static_cast<int>(found), static_cast<int>(found), QModelIndex(),
                      static_cast<int>(target));
        _rows.move(found, target);
        endMoveRows();
    }
    refreshRow(target, source, unchanged, build);
}

bool KeyedListModel::sameKeysInOrder(qsizetype n, const std::function<QString(qsizetype)> &key) const
{
    if (n != _rows.size())
        return false;
    for (qsizetype i = 0; i < n; ++i) {
        // Stored keys carry occurrence suffixes and key(i) does not, so a snapshot with duplicates
        // takes the full path.
        if (_rows.at(i).key != key(i))
            return false;
    }
    return true;
}

void KeyedListModel::refreshRow(qsizetype row, qsizetype source,
                                const std::function<bool(qsizetype, qsizetype)> &unchanged,
                                const std::function<Values(qsizetype)> &build)
{
    Row &shown = _rows[row];
    // Read before it is overwritten: unchanged() needs the index from the snapshot applied before.
    const qsizetype previous = shown.source;
    shown.source = source;
    if (previous >= 0 && unchanged && unchanged(source, previous))
        return;
    updateRow(row, build(source));
}

void KeyedListModel::updateRow(qsizetype row, Values values)
{
    QList<int> changedRoles;
    Values &shown = _rows[row].values;
    // Both lists need one value per role, in the same order, for this comparison by position.
    for (qsizetype i = 0; i < values.size(); ++i) {
        if (shown.at(i) != values.at(i))
            changedRoles.append(Qt::UserRole + static_cast<int>(i));
    }
    if (changedRoles.isEmpty())
        return;
    // Stored before the signal, because views read data() in answer to it.
    shown = std::move(values);
    const QModelIndex at = index(static_cast<int>(row));
    Q_EMIT dataChanged(at, at, changedRoles);
}

} // namespace ferlox
