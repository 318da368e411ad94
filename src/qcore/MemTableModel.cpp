/*
 * Presents a TMemTable as a flat Qt table model, with one row per record id in cursor order and
 * one column per field. Cell values are read on demand through RecordValue. The table's per-record
 * signals become matching row inserts, removals, moves or dataChanged. refreshed(), or any signal
 * whose position does not fit m_rows, runs reconcile. reconcile compares the id lists and emits
 * removals, then a layout change, then insertions, instead of a full reset.
 */
#include "qcore/MemTableModel.h"

#include <QDateTime>
#include <QSet>

#include <algorithm>

namespace {

// QList's own == hands a null pointer to memcmp for empty lists in Qt 6.4.
bool sameIds(const QList<TRecordId> &a, const QList<TRecordId> &b)
{
    return std::equal(a.cbegin(), a.cend(), b.cbegin(), b.cend());
}

} // namespace

// A null table gives an empty model with no connections. The row and column snapshot taken here is
// what later signals are applied to.
TMemTableModel::TMemTableModel(TMemTable *ATable, QObject *parent)
    : QAbstractTableModel(parent), m_table(ATable)
{
    if (!m_table)
        return;
    m_columns = m_table->FieldCount();
    m_rows = m_table->RecordIds();
    connect(m_table, &TMemTable::recordInserted, this, &TMemTableModel::onInserted);
    connect(m_table, &TMemTable::recordRemoved, this, &TMemTableModel::onRemoved);
    connect(m_table, &TMemTable::recordChanged, this, &TMemTableModel::onChanged);
    connect(m_table, &TMemTable::recordMoved, this, &TMemTableModel::onMoved);
    connect(m_table, &TMemTable::refreshed, this, &TMemTableModel::reconcile);
    // When the table is destroyed, the model resets to no rows and no columns.
    connect(m_table, &QObject::destroyed, this, [this] {
        beginResetModel();
        m_rows.clear();
        m_columns = 0;
        rowsChangedStructurally();
        endResetModel();
    });
}

// Returns 0 for a row outside the model.
TRecordId TMemTableModel::RecordIdOfRow(int ARow) const
{
    return ARow >= 0 && ARow < m_rows.size() ? m_rows.at(ARow) : 0;
}

// Built lazily from m_rows the first time it is needed while m_rowIndexValid is false. An id not
// in the model gives -1.
int TMemTableModel::RowOfRecordId(TRecordId AId) const
{
    if (!m_rowIndexValid) {
        m_rowOfId.clear();
        m_rowOfId.reserve(m_rows.size());
        for (int row = 0; row < m_rows.size(); ++row)
            m_rowOfId.insert(m_rows.at(row), row);
        m_rowIndexValid = true;
    }
    return m_rowOfId.value(AId, -1);
}

int TMemTableModel::FieldColumn(const QString &AFieldName) const
{
    return m_table ? m_table->FieldIndex(AFieldName) : -1;
}

int TMemTableModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : int(m_rows.size());
}

int TMemTableModel::columnCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : m_columns;
}

// RecordIdRole gives the id as qulonglong, and FieldValueRole gives the raw stored value, where
// dates are doubles. Display and Edit roles turn Date and DateTime numbers into QDate and
// QDateTime. Only posted values are shown, never the table's edit buffer.
QVariant TMemTableModel::data(const QModelIndex &index, int role) const
{
    if (!m_table || !checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid))
        return QVariant();
    const TRecordId id = m_rows.at(index.row());
    if (role == RecordIdRole)
        return QVariant::fromValue<qulonglong>(id);
    const QVariant value = m_table->RecordValue(id, index.column());
    if (role == FieldValueRole)
        return value;
    if (role != Qt::DisplayRole && role != Qt::EditRole)
        return QVariant();
    if (value.isNull())
        return QVariant();
    switch (m_table->Fields(index.column()).DataType()) {
    case TFieldType::DateTime:
        return TDateTime(value.toDouble()).toQDateTime();
    case TFieldType::Date:
        return TDateTime(value.toDouble()).toQDateTime().date();
    default:
        return value;
    }
}

QVariant TMemTableModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (role == Qt::DisplayRole && orientation == Qt::Horizontal && m_table && section >= 0
        && section < m_columns)
        return m_table->Fields(section).FieldName();
    return QAbstractTableModel::headerData(section, orientation, role);
}

void TMemTableModel::onInserted(int position)
{
    // A position the model cannot hold means the model and table disagree, so rebuilding by
    // comparison replaces the single insert.
    if (position < 0 || position > m_rows.size()) {
        reconcile();
        return;
    }
    beginInsertRows(QModelIndex(), position, position);
    m_rows.insert(position, m_table->RecordIdAt(position));
    rowsChangedStructurally();
    endInsertRows();
}

void TMemTableModel::onRemoved(int position)
{
    if (position < 0 || position >= m_rows.size()) {
        reconcile();
        return;
    }
    beginRemoveRows(QModelIndex(), position, position);
    m_rows.removeAt(position);
    rowsChangedStructurally();
    endRemoveRows();
}

void TMemTableModel::onChanged(int position)
{
    if (position >= 0 && position < m_rows.size() && m_columns > 0)
        emit dataChanged(index(position, 0), index(position, m_columns - 1));
}

void TMemTableModel::onMoved(int from, int to)
{
    // A move whose end lies outside the model falls back to reconcile.
    if (from < 0 || from >= m_rows.size() || to < 0 || to >= m_rows.size()) {
        reconcile();
        return;
    }
    if (from == to)
        return;
    // The destination is given in the numbering before the move.
    beginMoveRows(QModelIndex(), from, from, QModelIndex(), to > from ? to + 1 : to);
    m_rows.move(from, to);
    rowsChangedStructurally();
    endMoveRows();
}

void TMemTableModel::reconcile()
{
    if (!m_table)
        return;
    // A change in field count cannot be expressed as row changes, so the model resets fully.
    if (m_table->FieldCount() != m_columns) {
        beginResetModel();
        m_columns = m_table->FieldCount();
        m_rows = m_table->RecordIds();
        rowsChangedStructurally();
        endResetModel();
        return;
    }
    const QList<TRecordId> target = m_table->RecordIds();
    if (!sameIds(target, m_rows)) {
        const QSet<TRecordId> targetSet(target.cbegin(), target.cend());

        // Vanished records, in runs from the bottom so rows above stay put.
        for (int i = int(m_rows.size()) - 1; i >= 0; --i) {
            if (targetSet.contains(m_rows.at(i)))
                continue;
            const int last = i;
            while (i > 0 && !targetSet.contains(m_rows.at(i - 1)))
                --i;
            beginRemoveRows(QModelIndex(), i, last);
            m_rows.remove(i, last - i + 1);
            rowsChangedStructurally();
            endRemoveRows();
        }

        // The records that stayed, in their new order.
        const QSet<TRecordId> keptSet(m_rows.cbegin(), m_rows.cend());
        QList<TRecordId> kept;
        kept.reserve(m_rows.size());
        for (const TRecordId id : target) {
            if (keptSet.contains(id))
                kept.append(id);
        }
        if (!sameIds(kept, m_rows)) {
            // kept holds the same ids as m_rows, so every persistent index finds its new row by id
            // in newRow.
            emit layoutAboutToBeChanged({}, QAbstractItemModel::VerticalSortHint);
            QHash<TRecordId, int> newRow;
            for (int row = 0; row < kept.size(); ++row)
                newRow.insert(kept.at(row), row);
            const QModelIndexList persistent = persistentIndexList();
            QModelIndexList moved;
            moved.reserve(persistent.size());
            for (const QModelIndex &old : persistent)
                moved.append(index(newRow.value(m_rows.at(old.row())), old.column()));
            m_rows = kept;
            rowsChangedStructurally();
            changePersistentIndexList(persistent, moved);
            emit layoutChanged({}, QAbstractItemModel::VerticalSortHint);
        }

        // New records, in runs from the top: m_rows is now a subsequence of
        // target in the same order, so each run lands at its final row.
        for (int j = 0; j < target.size(); ++j) {
            if (keptSet.contains(target.at(j)))
                continue;
            int last = j;
            while (last + 1 < target.size() && !keptSet.contains(target.at(last + 1)))
                ++last;
            beginInsertRows(QModelIndex(), j, last);
            for (int k = j; k <= last; ++k)
                m_rows.insert(k, target.at(k));
            rowsChangedStructurally();
            endInsertRows();
            j = last;
        }
    }
    // A refresh can mean values changed anywhere, so every cell is reported as changed even when
    // the rows already matched.
    if (!m_rows.isEmpty() && m_columns > 0)
        emit dataChanged(index(0, 0), index(int(m_rows.size()) - 1, m_columns - 1));
}
