#pragma once

#include <QAbstractListModel>
#include <QByteArray>
#include <QHash>
#include <QList>
#include <QString>
#include <QVariant>
#include <functional>

namespace ferlox {

// A list model whose rows are identified by a key. Each new snapshot is applied as the row
// removals, moves, inserts and dataChanged (of the roles whose values changed) that turn
// the shown rows into it, so views keep their delegates and scroll positions and a snapshot
// in which one record changed costs one dataChanged.
class KeyedListModel : public QAbstractListModel {
    Q_OBJECT
    Q_PROPERTY(int count READ count NOTIFY countChanged)

public:
    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    int count() const { return static_cast<int>(_rows.size()); }
    // The row's values by role name, for QML code that is given a row number.
    Q_INVOKABLE QVariantMap get(int row) const;
    // The value of one role of the row with that key (invalid when there is none).
    QVariant valueOf(const QString &key, const QByteArray &role) const;

Q_SIGNALS:
    void countChanged();

protected:
    // roles: the role names, in the order of the values a row holds.
    explicit KeyedListModel(QList<QByteArray> roles, QObject *parent = nullptr);

    using Values = QList<QVariant>;
    // Applies a snapshot of n rows. key(i) names row i of the snapshot (equal keys are told
    // apart by their order). unchanged(i, previous) may say that row i's record equals row
    // `previous` of the snapshot applied before, whose values are then kept as they are;
    // build(i) makes the values of row i.
    void applySnapshot(qsizetype n, const std::function<QString(qsizetype)> &key,
                       const std::function<bool(qsizetype, qsizetype)> &unchanged,
                       const std::function<Values(qsizetype)> &build);

private:
    struct Row {
        QString key;
        Values values;
        qsizetype source = -1; // the row of the last snapshot it came from
    };

    void removeMissing(const QHash<QString, qsizetype> &wanted);
    void placeRow(qsizetype target, const QString &key, qsizetype source,
                  const std::function<bool(qsizetype, qsizetype)> &unchanged,
                  const std::function<Values(qsizetype)> &build);
    bool sameKeysInOrder(qsizetype n, const std::function<QString(qsizetype)> &key) const;
    // Takes row `source` of the snapshot into the shown row: rebuilt unless unchanged.
    void refreshRow(qsizetype row, qsizetype source, const std::function<bool(qsizetype, qsizetype)> &unchanged,
                    const std::function<Values(qsizetype)> &build);
    void updateRow(qsizetype row, Values values);

    QList<QByteArray> _roles;
    QList<Row> _rows;
};

} // namespace ferlox
