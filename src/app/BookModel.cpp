/*
 * Presents the book table to the grid and sorts it for the view. TBookModel maps each grid column
 * to a table field through ColumnFields and turns raw field values into display text, fonts,
 * colours, hints and item flags; any cell can also hand out any field's raw value through the
 * field roles. TBookSortProxy sits on top of it: it keeps the columns past the visible ones from
 * the view, orders rows by the list's own order or by one column the user chose, and answers the
 * check-state role from the view's selection model, so a row's tick is its selection. Both models
 * turn a row into a record id before they read the table.
 */
#include "app/BookModel.h"

#include "app/VisibleText.h"
#include "qcore/Utils.h"

#include <QApplication>
#include <QColor>
#include <QCollator>
#include <QItemSelectionModel>
#include <QLocale>

namespace {

// Field of each column, in the grid's column order.
constexpr int ColumnFields[TBookModel::ColumnTotal] = {
    TBookTable::FTitle,       TBookTable::FAuthor,      TBookTable::FNarrator,  TBookTable::FRevisionDate,
    TBookTable::FDownloaded,  TBookTable::FContentSize, TBookTable::FId,        TBookTable::FFilename,
    TBookTable::FCover,       TBookTable::FSelected,    TBookTable::FOrder,     TBookTable::FDescription,
    TBookTable::FState,
};

// A null value gives an empty string, so comparisons and previews treat a missing field like empty
// text.
QString TextOf(const QVariant &value)
{
    return value.isNull() ? QString() : value.toString();
}

const QCollator &Collator()
{
    // Built once, on first use, by the lambda that is called straight away; ignoring case means
    // case alone does not set the order of titles or names.
    static const QCollator collator = [] {
        QCollator c;
        c.setCaseSensitivity(Qt::CaseInsensitive);
        return c;
    }();
    return collator;
}

int CompareText(const QVariant &a, const QVariant &b)
{
    // Returns a negative, zero or positive number, as QCollator::compare does; null values compare
    // as empty text.
    return Collator().compare(TextOf(a), TextOf(b));
}

} // namespace

TBookModel::TBookModel(TBookTable *ATable, QObject *parent) : TMemTableModel(ATable, parent), m_books(ATable)
{
    // Keeps ColumnFields, which has ColumnTotal entries, the same length as the table's list of
    // fields, so that adding a field without adding a column breaks the build.
    static_assert(int(ColumnTotal) == int(TBookTable::FieldTotal));
}

int TBookModel::FieldOfColumn(int AColumn)
{
    // A column outside 0..ColumnTotal-1 gives -1 instead of reading past the array.
    return AColumn >= 0 && AColumn < ColumnTotal ? ColumnFields[AColumn] : -1;
}

int TBookModel::ColumnOfField(int AField)
{
    // A linear search that returns the first column mapped to the field, or -1 when no column maps
    // to it.
    for (int column = 0; column < ColumnTotal; ++column) {
        if (ColumnFields[column] == AField)
            return column;
    }
    return -1;
}

QString TBookModel::tblBookscontentSizeGetText(const QVariant &AValue)
{
    // toLongLong turns a value that is not a number into 0, which is then formatted like any other
    // size.
    return TUtils::NiceSize(AValue.toLongLong());
}

QString TBookModel::UnobtainableHint()
{
    return QStringLiteral("Denna bok verkar inte vara tillgänglig ännu, och den kan därför inte väljas.");
}

QFont TBookModel::TitleFont()
{
    // styTitle: bold, 13 pixels, in the desktop's own sans-serif face.
    QFont font = QApplication::font();
    font.setPixelSize(13);
    font.setBold(true);
    return font;
}

QColor TBookModel::UnobtainableColor()
{
    // styBookUnobtainable: grey, still readable on white (contrast above 4.5:1).
    return QColor(0x6d, 0x6d, 0x6d);
}

QVariant TBookModel::data(const QModelIndex &index, int role) const
{
    // Only valid top-level indexes are answered; any other index gets an empty QVariant.
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid))
        return QVariant();
    const TRecordId record = RecordIdOfRow(index.row());
    // Field roles skip the column mapping: FieldRole(TBookTable::FState) asked of the title cell
    // still gives the raw state.
    if (role >= FieldRoleBase && role < FieldRoleBase + TBookTable::FieldTotal)
        return m_books->RecordValue(record, role - FieldRoleBase);
    const int field = FieldOfColumn(index.column());
    switch (role) {
    case RecordIdRole:
    case FieldValueRole:
        // The index is rebuilt with the field number as its column before the base model answers,
        // so the base model works in table order, not grid order.
        return TMemTableModel::data(this->index(index.row(), field), role);
    case Qt::DisplayRole:
    case Qt::EditRole:
        // The edit role gets the same formatted text as the display role.
        return displayText(record, index.column());
    case Qt::FontRole:
        if (index.column() == ColTitle)
            return TitleFont();
        return QVariant();
    case Qt::ForegroundRole:
        // A book whose state is not Available is greyed in every column, not only in the title.
        if (!viewBooksCanSelectRecord(m_books->StateOf(record)))
            return UnobtainableColor();
        return QVariant();
    case Qt::ToolTipRole:
        // viewBookstitleGetCellHint
        if (index.column() == ColTitle && !viewBooksCanSelectRecord(m_books->StateOf(record)))
            return UnobtainableHint();
        return QVariant();
    default:
        return QVariant();
    }
}

QVariant TBookModel::displayText(TRecordId ARecord, int AColumn) const
{
    const int field = FieldOfColumn(AColumn);
    const QVariant value = m_books->RecordValue(ARecord, field);
    // A null field is shown blank in every column, before any formatting.
    if (value.isNull())
        return QString();
    switch (field) {
    case TBookTable::FContentSize:
        return tblBookscontentSizeGetText(value);
    case TBookTable::FRevisionDate:
        // The stored double is read as a TDateTime; only its date part is shown, in the locale's
        // short format.
        return QLocale().toString(TDateTime(value.toDouble()).toQDateTime().date(), QLocale::ShortFormat);
    case TBookTable::FDownloaded: {
        const TDateTime when(value.toDouble());
        // A zero timestamp means the book has no download time, so the cell stays blank instead of
        // showing the zero date.
        return when.isZero() ? QString() : QLocale().toString(when.toQDateTime(), QLocale::ShortFormat);
    }
    case TBookTable::FCover:
        // The cover column never shows text.
        return QString();
    default:
        // A book's data and its zip file's name are the outside's.
        return VisibleText(value.toString());
    }
}

QVariant TBookModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    // The id column's caption is an abbreviation; a screen reader says what it holds.
    if (orientation == Qt::Horizontal && role == Qt::AccessibleTextRole && section == ColId)
        return QStringLiteral("Boknummer");
    // Vertical headers and all roles other than display and (for the id column) accessible text
    // are left to the base model.
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole)
        return TMemTableModel::headerData(section, orientation, role);
    switch (section) {
    case ColTitle:
        return QStringLiteral("Titel");
    case ColAuthor:
        return QStringLiteral("Författare");
    case ColNarrator:
        return QStringLiteral("Uppläsare");
    case ColRevisionDate:
        return QStringLiteral("Revisionsdatum");
    case ColDownloaded:
        return QStringLiteral("Nedladdad");
    case ColContentSize:
        return QStringLiteral("Storlek");
    case ColId:
        return QStringLiteral("CA");
    default:
        // The columns that are not shown take the base model's caption for their field number.
        return TMemTableModel::headerData(FieldOfColumn(section), orientation, role);
    }
}

Qt::ItemFlags TBookModel::flags(const QModelIndex &index) const
{
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid))
        return Qt::NoItemFlags;
    // viewBooksCanSelectRecord: only an available book can be ticked. Every
    // row can be focused (so a screen reader reaches it) and dragged.
    Qt::ItemFlags flags = Qt::ItemIsEnabled | Qt::ItemIsDragEnabled | Qt::ItemNeverHasChildren;
    if (viewBooksCanSelectRecord(m_books->StateOf(RecordIdOfRow(index.row())))) {
        flags |= Qt::ItemIsSelectable;
        // The title cell carries the row's check box, so a screen reader
        // says whether the book is ticked.
        if (index.column() == ColTitle)
            flags |= Qt::ItemIsUserCheckable;
    }
    return flags;
}

// ---------------------------------------------------------------- the sort proxy

TBookSortProxy::TBookSortProxy(TBookModel *ASource, QObject *parent) : QSortFilterProxyModel(parent), m_books(ASource)
{
    // Dynamic sorting re-sorts the proxy as the source rows change, so a book whose order or title
    // changes moves by itself.
    setSourceModel(ASource);
    setDynamicSortFilter(true);
    // Starts in the list's own order; this overload is the class's own, which sets m_userColumn.
    sortByColumn(-1, Qt::AscendingOrder);
}

bool TBookSortProxy::IsUserSortable(int AColumn)
{
    return AColumn == TBookModel::ColAuthor || AColumn == TBookModel::ColNarrator
        || AColumn == TBookModel::ColRevisionDate;
}

void TBookSortProxy::sortByColumn(int AColumn, Qt::SortOrder AOrder)
{
    // -1, or any column the user may not sort by, falls back to the list's own order.
    m_userColumn = IsUserSortable(AColumn) ? AColumn : -1;
    if (m_userColumn < 0) {
        // The title column only switches sorting on: lessThan ignores it while m_userColumn is -1
        // and compares by compareListOrder.
        sort(TBookModel::ColTitle, Qt::AscendingOrder);
    } else {
        sort(m_userColumn, AOrder);
    }
    // Re-runs filtering and sorting, so the rows follow the new m_userColumn at once.
    invalidate();
}

TRecordId TBookSortProxy::RecordIdOfRow(int ARow) const
{
    // The proxy row is mapped to its source row first, and then to that row's record id.
    return m_books->RecordIdOfRow(mapToSource(index(ARow, 0)).row());
}

bool TBookSortProxy::filterAcceptsColumn(int source_column, const QModelIndex &) const
{
    // Only the first VisibleColumnCount source columns get through, so Filename to State never
    // reach the view or a screen reader.
    return source_column < TBookModel::VisibleColumnCount;
}

int TBookSortProxy::compareListOrder(TRecordId ALeft, TRecordId ARight) const
{
    const TBookTable *books = m_books->Books();
    const int leftOrder = books->RecordValue(ALeft, TBookTable::FOrder).toInt();
    const int rightOrder = books->RecordValue(ARight, TBookTable::FOrder).toInt();
    // For example, orders 2 and 5 give -1 at once; only books with equal orders go on to the
    // title.
    if (leftOrder != rightOrder)
        return leftOrder < rightOrder ? -1 : 1;
    const int byTitle = CompareText(books->RecordValue(ALeft, TBookTable::FTitle),
                                    books->RecordValue(ARight, TBookTable::FTitle));
    if (byTitle != 0)
        return byTitle;
    // The table position settles the last ties, so two different records at different positions
    // never compare equal and re-sorting does not shuffle them.
    const int leftPos = books->PositionOf(ALeft);
    const int rightPos = books->PositionOf(ARight);
    return leftPos == rightPos ? 0 : (leftPos < rightPos ? -1 : 1);
}

bool TBookSortProxy::lessThan(const QModelIndex &source_left, const QModelIndex &source_right) const
{
    const TRecordId left = m_books->RecordIdOfRow(source_left.row());
    const TRecordId right = m_books->RecordIdOfRow(source_right.row());
    if (m_userColumn >= 0) {
        const int field = TBookModel::FieldOfColumn(m_userColumn);
        const QVariant a = m_books->Books()->RecordValue(left, field);
        const QVariant b = m_books->Books()->RecordValue(right, field);
        int byColumn = 0;
        if (field == TBookTable::FRevisionDate) {
            // A null date counts as 0.0, so books without a date come before dated ones when
            // sorted ascending.
            const double da = a.isNull() ? 0.0 : a.toDouble();
            const double db = b.isNull() ? 0.0 : b.toDouble();
            byColumn = da == db ? 0 : (da < db ? -1 : 1);
        } else {
            // Author and narrator are compared as text with the case-ignoring collator.
            byColumn = CompareText(a, b);
        }
        if (byColumn != 0)
            return byColumn < 0;
    }
    // Reached when sorting in list order and for ties in the user's column.
    return compareListOrder(left, right) < 0;
}

bool TBookSortProxy::isTicked(const QModelIndex &index) const
{
    // A tick is read only from a selection model that belongs to this proxy, by proxy row number;
    // with no such model, or one over another model, every box reads unchecked.
    return m_selection && m_selection->model() == this && m_selection->isRowSelected(index.row(), QModelIndex());
}

QString TBookSortProxy::previewText(const QModelIndex &index) const
{
    if (!m_previewVisible)
        return QString();
    // Empty when the preview is hidden; trimming makes a description of only white space count as
    // none.
    return TextOf(m_books->Books()->RecordValue(RecordIdOfRow(index.row()), TBookTable::FDescription)).trimmed();
}

QVariant TBookSortProxy::data(const QModelIndex &index, int role) const
{
    if (!index.isValid())
        return QVariant();
    switch (role) {
    case Qt::CheckStateRole:
        // The check box of a row is its selection (the list's multi-select
        // with check boxes).
        if (index.column() == TBookModel::ColTitle)
            return isTicked(index) ? Qt::Checked : Qt::Unchecked;
        return QVariant();
    case Qt::AccessibleTextRole:
        // A screen reader reads a row cell by cell: the last one carries the
        // preview under the row, as the eye meets it.
        if (index.column() == TBookModel::VisibleColumnCount - 1) {
            // The last visible column is the id column; for example, id text "123" with the
            // preview "Story" is read as "123. Story".
            const QString text = QSortFilterProxyModel::data(index, Qt::DisplayRole).toString();
            const QString preview = previewText(index);
            return preview.isEmpty() ? text : text + QStringLiteral(". ") + preview;
        }
        return QVariant();
    case Qt::AccessibleDescriptionRole:
        // Said after the row (the tick itself is the title cell's check box).
        if (index.column() == TBookModel::ColTitle
            && !TBookModel::viewBooksCanSelectRecord(m_books->Books()->StateOf(RecordIdOfRow(index.row()))))
            return TBookModel::UnobtainableHint();
        return QVariant();
    default:
        // All other roles, display text included, come from the book model through the proxy
        // mapping.
        return QSortFilterProxyModel::data(index, role);
    }
}
