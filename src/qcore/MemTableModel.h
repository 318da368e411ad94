#pragma once

#include "qcore/MemTable.h"

#include <QAbstractTableModel>
#include <QHash>
#include <QPointer>

// A flat item model over a TMemTable: one row per record in the table's
// cursor order (insertion or index order), one column per field. Changes made
// while the table's controls are enabled arrive as precise row signals; after
// a DisableControls/EnableControls bracket the model reconciles its rows with
// the table (removals, a layout change for reordered rows, insertions, then
// one dataChanged), so views keep their selection and current row.
//
// Subclasses add display texts, check states and captions by overriding
// data()/headerData()/flags() and reading the record through RecordIdOfRow().
class TMemTableModel : public QAbstractTableModel
{
    Q_OBJECT

public:
    enum Role {
        // The row's record id (TRecordId, as qulonglong).
        RecordIdRole = Qt::UserRole + 1,
        // The field's stored value unconverted (date-times as TDateTime days).
        FieldValueRole,
    };

    explicit TMemTableModel(TMemTable *ATable, QObject *parent = nullptr);

    TMemTable *Table() const { return m_table; }
    TRecordId RecordIdOfRow(int ARow) const;
    int RowOfRecordId(TRecordId AId) const;
    // The column of a field by name, -1 when there is none.
    int FieldColumn(const QString &AFieldName) const;

    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    int columnCount(const QModelIndex &parent = QModelIndex()) const override;
    // Display and edit roles give texts, numbers and Booleans as such,
    // date-time fields as QDateTime and date fields as QDate; null is invalid.
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;

private:
    void onInserted(int position);
    void onRemoved(int position);
    void onChanged(int position);
    void onMoved(int from, int to);
    void reconcile();
    void rowsChangedStructurally() { m_rowIndexValid = false; }

    QPointer<TMemTable> m_table;
    int m_columns = 0;
    QList<TRecordId> m_rows;
    mutable QHash<TRecordId, int> m_rowOfId;
    mutable bool m_rowIndexValid = false;
};
