#pragma once

#include <QAccessibleWidget>
#include <QHash>
#include <QPersistentModelIndex>

class QAbstractItemView;
class QTreeView;

// The book list as a screen reader sees it: a table of cells, one row per
// book, under a row of column headers.
//
// Qt's own interface for a tree view makes a new object for a cell every
// time it is asked, so a screen reader never recognises the focused cell
// again when it changes (a tick is then not spoken), and its cells' action
// is named "Toggle", which screen readers do not take for a check box. This
// one keeps one object per cell for as long as the cell exists, and the
// title cell's action "toggle" ticks or unticks the book.
//
// Children are numbered as Qt numbers them in the view's own events: the
// column headers first, then the cells row by row.
class TBookListAccessible : public QAccessibleWidget, public QAccessibleTableInterface
{
public:
    explicit TBookListAccessible(QTreeView *AView);
    ~TBookListAccessible() override;

    // For QAccessible::installFactory.
    static QAccessibleInterface *Factory(const QString &AClassName, QObject *AObject);

    QTreeView *view() const;
    // The cell of a model index of the view (nullptr when there is none).
    QAccessibleInterface *cellFor(const QModelIndex &AIndex) const;
    // The cell at a row and column if a screen reader has met it already
    // (it was made for someone), else nullptr: a cell nobody knows of needs
    // no news of its changes.
    QAccessibleInterface *metCellAt(int ARow, int AColumn) const;
    // Forgets the cell at a row and column: a screen reader that meets it
    // again gets a new object and asks for its state afresh.
    void forgetCellAt(int ARow, int AColumn);
    QAccessibleInterface *headerCell(int AColumn) const;
    // The name of a book's check box, which labels the title cells.
    QAccessibleInterface *tickLabel() const;

    // QAccessibleInterface
    void *interface_cast(QAccessible::InterfaceType t) override;
    QAccessible::State state() const override;
    int childCount() const override;
    QAccessibleInterface *child(int index) const override;
    int indexOfChild(const QAccessibleInterface *child) const override;
    QAccessibleInterface *childAt(int x, int y) const override;
    QAccessibleInterface *focusChild() const override;

    // QAccessibleTableInterface
    QAccessibleInterface *caption() const override { return nullptr; }
    QAccessibleInterface *summary() const override { return nullptr; }
    QAccessibleInterface *cellAt(int row, int column) const override;
    int selectedCellCount() const override;
    QList<QAccessibleInterface *> selectedCells() const override;
    QString columnDescription(int column) const override;
    QString rowDescription(int row) const override;
    int selectedColumnCount() const override { return 0; }
    int selectedRowCount() const override;
    int columnCount() const override;
    int rowCount() const override;
    QList<int> selectedColumns() const override { return {}; }
    QList<int> selectedRows() const override;
    bool isColumnSelected(int) const override { return false; }
    bool isRowSelected(int row) const override;
    bool selectRow(int row) override;
    bool selectColumn(int) override { return false; }
    bool unselectRow(int row) override;
    bool unselectColumn(int) override { return false; }
    void modelChange(QAccessibleTableModelChangeEvent *event) override;

private:
    void dropStaleCells() const;

    mutable QHash<QPersistentModelIndex, QAccessible::Id> m_cells;
    mutable QHash<int, QAccessible::Id> m_headers;
    mutable QAccessible::Id m_tickLabel = 0;
};
