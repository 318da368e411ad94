/*
 * Exposes the book tree view to assistive technology as a table of column headers followed by
 * cells, row by row. The table object creates header, cell and check-box-label objects on demand,
 * registers each with QAccessible and keeps their ids in hashes. This lets repeated queries for
 * the same cell or header return the same object. Cells are keyed by persistent model indexes.
 * Cells whose index has become invalid are deleted on the next lookup or model change, and header
 * objects are rebuilt when columns may have changed. Ticking a book is the view's row selection,
 * so the cells' check state, toggle action and the table's row-selection methods all read or
 * change the selection model.
 */
#include "app/BookListAccessible.h"

#include "app/BookListView.h"

#include <QHeaderView>
#include <QItemSelectionModel>
#include <QPointer>
#include <QTreeView>
#include <QWindow>

namespace {

const QString ToggleAction = QStringLiteral("toggle");

// Yields nullptr once the view is gone, because every caller passes a QPointer that has been
// cleared by then.
QAccessibleInterface *TableOf(QTreeView *AView)
{
    return AView ? QAccessible::queryAccessibleInterface(AView) : nullptr;
}

// A part of the list without children of its own: the table is its parent.
class TBookListPartAccessible : public QAccessibleInterface
{
public:
    // These objects have no QObject behind them, so their lifetime is governed only by the ids the
    // table registers and deletes.
    explicit TBookListPartAccessible(QTreeView *AView) : m_view(AView) {}

    // Returning nullptr means QAccessible cannot tie these objects to a widget; they live only as
    // registered interfaces owned through ids.
    QObject *object() const override { return nullptr; }
    QWindow *window() const override { return m_view ? m_view->window()->windowHandle() : nullptr; }
    QAccessibleInterface *childAt(int, int) const override { return nullptr; }
    QAccessibleInterface *parent() const override { return TableOf(m_view); }
    QAccessibleInterface *child(int) const override { return nullptr; }
    int childCount() const override { return 0; }
    int indexOfChild(const QAccessibleInterface *) const override { return -1; }
    void setText(QAccessible::Text, const QString &) override {}

protected:
    // This clears itself when the view is destroyed, so each subclass's isValid turns false
    // instead of touching a deleted widget.
    QPointer<QTreeView> m_view;
};

// What the check box of a book is called: a screen reader says "Vald,
// kryssruta, kryssad" before the book's cells, not the title twice.
class TBookTickLabelAccessible : public TBookListPartAccessible
{
public:
    explicit TBookTickLabelAccessible(QTreeView *AView) : TBookListPartAccessible(AView) {}

    bool isValid() const override { return m_view; }
    QAccessible::Role role() const override { return QAccessible::StaticText; }
    QString text(QAccessible::Text t) const override
    {
        // Only the name is given; every other text kind stays empty, so the label adds nothing
        // beyond this word.
        return t == QAccessible::Name ? QStringLiteral("Vald") : QString();
    }
    QRect rect() const override
    {
        if (!m_view)
            return QRect();
        QHeaderView *header = m_view->header();
        // The label reports the area of the first header section, measured from the header's
        // top-left corner on screen.
        return QRect(header->mapToGlobal(QPoint(0, 0)), QSize(header->sectionSize(0), header->height()));
    }
    QAccessible::State state() const override { return QAccessible::State(); }
};

// One cell of the list, for as long as its model index lives.
class TBookCellAccessible : public TBookListPartAccessible,
                            public QAccessibleTableCellInterface,
                            public QAccessibleActionInterface
{
public:
    TBookCellAccessible(QTreeView *AView, const QModelIndex &AIndex) : TBookListPartAccessible(AView), m_index(AIndex) {}

    bool isValid() const override { return m_view && m_index.isValid(); }
    QAccessible::Role role() const override { return QAccessible::Cell; }

    QList<QPair<QAccessibleInterface *, QAccessible::Relation>>
    relations(QAccessible::Relation match = QAccessible::AllRelations) const override
    {
        // This relies on the view's interface being a TBookListAccessible, which Factory creates
        // for views of that class name.
        auto *table = static_cast<TBookListAccessible *>(TableOf(m_view));
        if (!table || !isValid() || !(match & QAccessible::Label) || !(m_index.flags() & Qt::ItemIsUserCheckable))
            return {};
        // Only checkable cells are labelled, and only when the asker wants Label relations, so
        // other cells do not repeat the word.
        return {{table->tickLabel(), QAccessible::Label}};
    }

    QString text(QAccessible::Text t) const override
    {
        if (!isValid())
            return QString();
        if (t == QAccessible::Name) {
            const QString name = m_index.data(Qt::AccessibleTextRole).toString();
            // The model's accessible text wins; when it is empty, the cell falls back to the text
            // shown on screen.
            return name.isEmpty() ? m_index.data(Qt::DisplayRole).toString() : name;
        }
        if (t == QAccessible::Description)
            return m_index.data(Qt::AccessibleDescriptionRole).toString();
        return QString();
    }

    QRect rect() const override
    {
        if (!isValid())
            return QRect();
        const QRect r = m_view->visualRect(m_index);
        // visualRect is in viewport coordinates, so it is mapped through the viewport, not the
        // view, to get screen coordinates.
        return QRect(m_view->viewport()->mapToGlobal(r.topLeft()), r.size());
    }

    QAccessible::State state() const override
    {
        QAccessible::State st;
        if (!isValid()) {
            st.invalid = true;
            return st;
        }
        const Qt::ItemFlags flags = m_index.flags();
        const QRect visible = m_view->viewport()->rect();
        // A cell scrolled out of the viewport, or in a hidden view, is reported invisible even
        // though it still exists.
        if (!visible.intersects(m_view->visualRect(m_index)) || !m_view->isVisible())
            st.invisible = true;
        if (!(flags & Qt::ItemIsEnabled))
            st.disabled = true;
        st.focusable = true;
        const QModelIndex current = m_view->currentIndex();
        // Row and column of the current index are compared, so only the exact current cell is
        // reported focused, and only while the view has focus.
        if (m_view->hasFocus() && current.row() == m_index.row() && current.column() == m_index.column())
            st.focused = true;
        st.multiSelectable = true;
        st.extSelectable = true;
        if (flags & Qt::ItemIsSelectable)
            st.selectable = true;
        // Selection and tick are the same thing here: a selected row is a ticked book.
        if (m_view->selectionModel() && m_view->selectionModel()->isSelected(m_index))
            st.selected = true;
        if (flags & Qt::ItemIsUserCheckable)
            st.checkable = true;
        // The check state is read from the model's CheckStateRole data, independently of the
        // selection checked on the lines above.
        if (m_index.data(Qt::CheckStateRole).toInt() == Qt::Checked)
            st.checked = true;
        return st;
    }

    void *interface_cast(QAccessible::InterfaceType t) override
    {
        // Table-cell and action requests are answered by this object itself; any other interface
        // type yields nullptr.
        if (t == QAccessible::TableCellInterface)
            return static_cast<QAccessibleTableCellInterface *>(this);
        if (t == QAccessible::ActionInterface)
            return static_cast<QAccessibleActionInterface *>(this);
        return nullptr;
    }

    // QAccessibleTableCellInterface
    bool isSelected() const override { return state().selected; }
    QList<QAccessibleInterface *> columnHeaderCells() const override
    {
        auto *table = static_cast<TBookListAccessible *>(TableOf(m_view));
        if (!table || !isValid())
            return {};
        // headerCell creates and registers the header on first use, so later calls for the same
        // column return the same object.
        QAccessibleInterface *header = table->headerCell(m_index.column());
        return header ? QList<QAccessibleInterface *>{header} : QList<QAccessibleInterface *>{};
    }
    QList<QAccessibleInterface *> rowHeaderCells() const override { return {}; }
    int columnIndex() const override { return m_index.column(); }
    int rowIndex() const override { return m_index.row(); }
    int columnExtent() const override { return 1; }
    int rowExtent() const override { return 1; }
    QAccessibleInterface *table() const override { return TableOf(m_view); }

    // QAccessibleActionInterface: the check box of a book that can be ticked.
    QStringList actionNames() const override
    {
        // Only checkable cells offer the action, so screen readers see a toggle only where there
        // is a tick.
        if (isValid() && (m_index.flags() & Qt::ItemIsUserCheckable))
            return {ToggleAction};
        return {};
    }
    void doAction(const QString &actionName) override
    {
        if (actionName != ToggleAction || !isValid() || !m_view->selectionModel())
            return;
        // The Rows flag widens the toggle to the whole row, so the tick applies to the book and
        // not just to this cell.
        m_view->selectionModel()->select(m_index, QItemSelectionModel::Toggle | QItemSelectionModel::Rows);
    }
    QStringList keyBindingsForAction(const QString &) const override { return {}; }

    QModelIndex index() const { return m_index; }

private:
    // A persistent index follows the row when rows above it are inserted or removed, and becomes
    // invalid when its row is removed.
    QPersistentModelIndex m_index;
};

// A column header of the list.
class TBookHeaderAccessible : public TBookListPartAccessible
{
public:
    TBookHeaderAccessible(QTreeView *AView, int AColumn) : TBookListPartAccessible(AView), m_column(AColumn) {}

    // A negative column is not checked here; headerCell rejects it before any header is made.
    bool isValid() const override { return m_view && m_view->model() && m_column < m_view->model()->columnCount(); }
    QAccessible::Role role() const override { return QAccessible::ColumnHeader; }

    QString text(QAccessible::Text t) const override
    {
        if (!isValid())
            return QString();
        if (t == QAccessible::Name) {
            const QString name = m_view->model()->headerData(m_column, Qt::Horizontal, Qt::AccessibleTextRole).toString();
            return name.isEmpty() ? m_view->model()->headerData(m_column, Qt::Horizontal).toString() : name;
        }
        return QString();
    }

    QRect rect() const override
    {
        if (!isValid())
            return QRect();
        QHeaderView *header = m_view->header();
        // sectionViewportPosition includes the header's horizontal scroll offset, so a
        // scrolled-off header gets a rectangle outside the visible area.
        const QRect r(header->sectionViewportPosition(m_column), 0, header->sectionSize(m_column), header->height());
        return QRect(header->viewport()->mapToGlobal(r.topLeft()), r.size());
    }

    QAccessible::State state() const override
    {
        QAccessible::State st;
        // Hidden sections are reported invisible rather than removed, so header numbering stays
        // equal to model column numbering.
        if (!isValid() || m_view->header()->isSectionHidden(m_column))
            st.invisible = true;
        return st;
    }

    int column() const { return m_column; }

private:
    int m_column;
};

} // namespace

TBookListAccessible::TBookListAccessible(QTreeView *AView) : QAccessibleWidget(AView, QAccessible::Table) {}

TBookListAccessible::~TBookListAccessible()
{
    // Every cached object was registered by this table, so deleting the ids here ends them
    // together with the table.
    for (QAccessible::Id id : std::as_const(m_cells))
        QAccessible::deleteAccessibleInterface(id);
    for (QAccessible::Id id : std::as_const(m_headers))
        QAccessible::deleteAccessibleInterface(id);
    if (m_tickLabel)
        QAccessible::deleteAccessibleInterface(m_tickLabel);
}

QAccessibleInterface *TBookListAccessible::tickLabel() const
{
    if (!m_tickLabel)
        m_tickLabel = QAccessible::registerAccessibleInterface(new TBookTickLabelAccessible(view()));
    return QAccessible::accessibleInterface(m_tickLabel);
}

QAccessibleInterface *TBookListAccessible::Factory(const QString &AClassName, QObject *AObject)
{
    // Any other class name yields nullptr, leaving QAccessible to pick its default interface.
    if (AClassName == QLatin1String("TBookListView") && AObject && AObject->isWidgetType())
        return new TBookListAccessible(static_cast<QTreeView *>(AObject));
    return nullptr;
}

QTreeView *TBookListAccessible::view() const
{
    return static_cast<QTreeView *>(widget());
}

void *TBookListAccessible::interface_cast(QAccessible::InterfaceType t)
{
    if (t == QAccessible::TableInterface)
        return static_cast<QAccessibleTableInterface *>(this);
    return QAccessibleWidget::interface_cast(t);
}

QAccessible::State TBookListAccessible::state() const
{
    QAccessible::State st = QAccessibleWidget::state();
    st.multiSelectable = true;
    st.extSelectable = true;
    return st;
}

int TBookListAccessible::columnCount() const
{
    return view()->model() ? view()->model()->columnCount(view()->rootIndex()) : 0;
}

int TBookListAccessible::rowCount() const
{
    return view()->model() ? view()->model()->rowCount(view()->rootIndex()) : 0;
}

int TBookListAccessible::childCount() const
{
    return (rowCount() + 1) * columnCount();
}

QAccessibleInterface *TBookListAccessible::headerCell(int AColumn) const
{
    if (AColumn < 0 || AColumn >= columnCount())
        return nullptr;
    // The header cache keeps one object per column until a model change clears it.
    if (auto found = m_headers.constFind(AColumn); found != m_headers.constEnd())
        return QAccessible::accessibleInterface(found.value());
    auto *header = new TBookHeaderAccessible(view(), AColumn);
    m_headers.insert(AColumn, QAccessible::registerAccessibleInterface(header));
    return header;
}

QAccessibleInterface *TBookListAccessible::cellFor(const QModelIndex &AIndex) const
{
    if (!AIndex.isValid() || AIndex.model() != view()->model())
        return nullptr;
    // Cells whose rows have vanished are deleted first, so registered ids do not pile up as books
    // come and go.
    dropStaleCells();
    const QPersistentModelIndex key(AIndex);
    if (auto found = m_cells.constFind(key); found != m_cells.constEnd())
        return QAccessible::accessibleInterface(found.value());
    auto *cell = new TBookCellAccessible(view(), AIndex);
    m_cells.insert(key, QAccessible::registerAccessibleInterface(cell));
    return cell;
}

QAccessibleInterface *TBookListAccessible::metCellAt(int ARow, int AColumn) const
{
    // Unlike cellAt, this never creates a cell; an index with no cached cell gives nullptr.
    if (!view()->model() || ARow < 0 || AColumn < 0 || ARow >= rowCount() || AColumn >= columnCount())
        return nullptr;
    const QPersistentModelIndex key(view()->model()->index(ARow, AColumn, view()->rootIndex()));
    const auto found = m_cells.constFind(key);
    return found != m_cells.constEnd() ? QAccessible::accessibleInterface(found.value()) : nullptr;
}

void TBookListAccessible::forgetCellAt(int ARow, int AColumn)
{
    if (!view()->model() || ARow < 0 || AColumn < 0 || ARow >= rowCount() || AColumn >= columnCount())
        return;
    const QPersistentModelIndex key(view()->model()->index(ARow, AColumn, view()->rootIndex()));
    if (const auto found = m_cells.find(key); found != m_cells.end()) {
        // The registered object is deleted, not just forgotten, so a later cellFor call builds a
        // fresh one with a new id.
        QAccessible::deleteAccessibleInterface(found.value());
        m_cells.erase(found);
    }
}

void TBookListAccessible::dropStaleCells() const
{
    // Iterating with erase's returned iterator keeps the loop valid while entries are removed
    // mid-walk.
    for (auto it = m_cells.begin(); it != m_cells.end();) {
        if (it.key().isValid()) {
            ++it;
            continue;
        }
        QAccessible::deleteAccessibleInterface(it.value());
        it = m_cells.erase(it);
    }
}

QAccessibleInterface *TBookListAccessible::child(int index) const
{
    const int columns = columnCount();
    // With no columns there are no headers or cells, so every index yields nullptr, matching a
    // childCount of zero.
    if (index < 0 || columns == 0)
        return nullptr;
    if (index < columns)
        return headerCell(index);
    // Example with 7 columns: index 9 gives row 9 / 7 - 1 = 0 and column 9 % 7 = 2; indices 0 to 6
    // were headers.
    return cellAt(index / columns - 1, index % columns);
}

QAccessibleInterface *TBookListAccessible::cellAt(int row, int column) const
{
    if (!view()->model() || row < 0 || column < 0 || row >= rowCount() || column >= columnCount())
        return nullptr;
    return cellFor(view()->model()->index(row, column, view()->rootIndex()));
}

int TBookListAccessible::indexOfChild(const QAccessibleInterface *child) const
{
    if (!child)
        return -1;
    const int columns = columnCount();
    // Headers are found by identity in the cache; a header object not made by this table yields
    // -1.
    if (child->role() == QAccessible::ColumnHeader) {
        for (auto it = m_headers.constBegin(); it != m_headers.constEnd(); ++it) {
            if (QAccessible::accessibleInterface(it.value()) == child)
                return it.key();
        }
        return -1;
    }
    // The parent check keeps cells of another table from being cast and numbered here.
    if (child->role() == QAccessible::Cell && child->parent() == this) {
        const QModelIndex index = static_cast<const TBookCellAccessible *>(child)->index();
        if (index.isValid())
            return (index.row() + 1) * columns + index.column();
    }
    return -1;
}

QAccessibleInterface *TBookListAccessible::childAt(int x, int y) const
{
    const QPoint local = view()->viewport()->mapFromGlobal(QPoint(x, y));
    // A point outside any row gives an invalid index, for which cellFor returns nullptr.
    return cellFor(view()->indexAt(local));
}

QAccessibleInterface *TBookListAccessible::focusChild() const
{
    if (!view()->hasFocus())
        return nullptr;
    // The current cell is reported only while the view itself holds focus.
    return cellFor(view()->currentIndex());
}

int TBookListAccessible::selectedCellCount() const
{
    // Selection is by whole rows, so the count is selected rows times columns: 2 ticked books in 7
    // columns give 14.
    return selectedRowCount() * columnCount();
}

QList<QAccessibleInterface *> TBookListAccessible::selectedCells() const
{
    QList<QAccessibleInterface *> cells;
    if (!view()->selectionModel())
        return cells;
    const QModelIndexList selected = view()->selectionModel()->selectedIndexes();
    for (const QModelIndex &index : selected) {
        // Each selected index yields a cached or newly made cell, so this also registers cells for
        // every selected index.
        if (QAccessibleInterface *cell = cellFor(index))
            cells.append(cell);
    }
    return cells;
}

QString TBookListAccessible::columnDescription(int column) const
{
    QAccessibleInterface *header = headerCell(column);
    return header ? header->text(QAccessible::Name) : QString();
}

QString TBookListAccessible::rowDescription(int) const
{
    return QString();
}

int TBookListAccessible::selectedRowCount() const
{
    return view()->selectionModel() ? int(view()->selectionModel()->selectedRows().size()) : 0;
}

QList<int> TBookListAccessible::selectedRows() const
{
    QList<int> rows;
    if (!view()->selectionModel())
        return rows;
    const QModelIndexList selected = view()->selectionModel()->selectedRows();
    for (const QModelIndex &index : selected)
        rows.append(index.row());
    // selectedRows follows the selection model's internal order, so the list is sorted to give
    // rows in ascending order.
    std::sort(rows.begin(), rows.end());
    return rows;
}

bool TBookListAccessible::isRowSelected(int row) const
{
    return view()->selectionModel() && view()->selectionModel()->isRowSelected(row, view()->rootIndex());
}

bool TBookListAccessible::selectRow(int row)
{
    if (!view()->model() || !view()->selectionModel() || row < 0 || row >= rowCount())
        return false;
    // Selecting column 0 with the Rows flag extends the selection across the row, which ticks the
    // book.
    view()->selectionModel()->select(view()->model()->index(row, 0, view()->rootIndex()),
                                     QItemSelectionModel::Select | QItemSelectionModel::Rows);
    return true;
}

bool TBookListAccessible::unselectRow(int row)
{
    if (!view()->model() || !view()->selectionModel() || row < 0 || row >= rowCount())
        return false;
    view()->selectionModel()->select(view()->model()->index(row, 0, view()->rootIndex()),
                                     QItemSelectionModel::Deselect | QItemSelectionModel::Rows);
    return true;
}

void TBookListAccessible::modelChange(QAccessibleTableModelChangeEvent *event)
{
    Q_UNUSED(event);
    // Stale cells are dropped on every kind of change, because removal events invalidate
    // persistent keys.
    dropStaleCells();
    // Columns come and go only with a new model: the headers are made anew.
    if (event->modelChangeType() == QAccessibleTableModelChangeEvent::ModelReset
        || event->modelChangeType() == QAccessibleTableModelChangeEvent::ColumnsInserted
        || event->modelChangeType() == QAccessibleTableModelChangeEvent::ColumnsRemoved) {
        // All header ids are deleted and the cache is emptied, so headerCell builds headers again
        // with the new column count and captions.
        for (QAccessible::Id id : std::as_const(m_headers))
            QAccessible::deleteAccessibleInterface(id);
        m_headers.clear();
    }
}
