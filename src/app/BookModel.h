#pragma once

#include "app/BookTable.h"
#include "qcore/MemTableModel.h"

#include <QFont>
#include <QPointer>
#include <QSortFilterProxyModel>

class QItemSelectionModel;

// The book table as the grid shows it. Columns are in the grid's order: the
// seven shown ones first, then the table's other fields, which the sort
// proxy keeps from the view (so a screen reader meets only what is shown).
// Every field of a row can also be read from any of its cells through
// FieldRole(field).
class TBookModel : public TMemTableModel
{
    Q_OBJECT

public:
    enum Column {
        ColTitle,
        ColAuthor,
        ColNarrator,
        ColRevisionDate,
        ColDownloaded,
        ColContentSize,
        ColId,
        VisibleColumnCount,
        ColFilename = VisibleColumnCount,
        ColCover,
        ColSelected,
        ColOrder,
        ColDescription,
        ColState,
        ColumnTotal
    };

    // The raw value of the table field AField of the cell's row.
    static constexpr int FieldRole(int AField) { return FieldRoleBase + AField; }

    explicit TBookModel(TBookTable *ATable, QObject *parent = nullptr);

    TBookTable *Books() const { return m_books; }
    static int FieldOfColumn(int AColumn);
    static int ColumnOfField(int AField);

    // The display rules of the list, also used by the proxy and the view.
    static QString tblBookscontentSizeGetText(const QVariant &AValue);
    static bool viewBooksCanSelectRecord(TFileState AState) { return AState == TFileState::Available; }
    static QString UnobtainableHint();
    static QFont TitleFont();
    static QColor UnobtainableColor();

    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;
    Qt::ItemFlags flags(const QModelIndex &index) const override;

private:
    static constexpr int FieldRoleBase = Qt::UserRole + 0x200;

    QVariant displayText(TRecordId ARecord, int AColumn) const;

    TBookTable *m_books;
};

// The grid's sort order, the columns it shows, and the check box of a row,
// which is the row's selection in the view.
//
// Sorting: "order", then the title; the user may sort by author, narrator
// or revision date instead (ties keep the list's own order).
class TBookSortProxy : public QSortFilterProxyModel
{
    Q_OBJECT

public:
    explicit TBookSortProxy(TBookModel *ASource, QObject *parent = nullptr);

    TBookModel *Books() const { return m_books; }
    // The view's selection, which the check boxes show.
    void setSelectionSource(QItemSelectionModel *ASelection) { m_selection = ASelection; }
    // Whether the preview (description) is shown; a screen reader then
    // hears it with the row.
    void setPreviewVisible(bool AVisible) { m_previewVisible = AVisible; }

    // A column the user may sort by.
    static bool IsUserSortable(int AColumn);
    // Sorts by a user-sortable column, or by the list's own order with -1.
    void sortByColumn(int AColumn, Qt::SortOrder AOrder);
    int userSortColumn() const { return m_userColumn; }

    TRecordId RecordIdOfRow(int ARow) const;

    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;

protected:
    bool filterAcceptsColumn(int source_column, const QModelIndex &source_parent) const override;
    bool lessThan(const QModelIndex &source_left, const QModelIndex &source_right) const override;

private:
    bool isTicked(const QModelIndex &index) const;
    QString previewText(const QModelIndex &index) const;
    int compareListOrder(TRecordId ALeft, TRecordId ARight) const;

    TBookModel *m_books;
    QPointer<QItemSelectionModel> m_selection;
    bool m_previewVisible = true;
    int m_userColumn = -1;
};
