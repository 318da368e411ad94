#pragma once

#include "qcore/MemTable.h"

#include <QHash>
#include <QStyledItemDelegate>
#include <QTreeView>

#include <functional>

// The grid `viewBooks`: one row per book, whole rows selected, several at
// once; a row's selection is its check box (a click or Space toggles it).
// Under each row the book's description may show as a preview spanning the
// width. Rows start a drag with the mouse; what a drop means is decided by
// the book list (reordering) or by the drop target (a card button).
class TBookListView : public QTreeView
{
    Q_OBJECT

public:
    // The text shown while the list holds no book.
    static QString EmptyText();
    // The list's accessible description: how a book is ticked.
    static QString ListHint();
    // Left and right indent of the preview text.
    static constexpr int PreviewIndentLeft = 40;
    static constexpr int PreviewIndentRight = 11;
    // More ticks changed at once than this are not told one by one.
    static constexpr int MaxToldTicks = 20;

    explicit TBookListView(QWidget *parent = nullptr);

    void setPreviewVisible(bool AVisible);
    bool previewVisible() const { return m_previewVisible; }
    // The preview's height for a row (0 when hidden or without description).
    int previewHeight(const QModelIndex &AIndex) const;

    // A drag from this list is in progress.
    bool isDragging() const { return m_dragging; }
    void setDragging(bool ADragging) { m_dragging = ADragging; }

    // The book list decides: the ids a drag carries, whether a drag may be
    // dropped inside the list, and what the drop does (point in viewport
    // coordinates).
    std::function<QStringList()> draggedIds;
    std::function<bool()> acceptsInternalDrop;
    std::function<void(const QPoint &)> internalDrop;

    // Sizes the columns to their captions and texts; the title takes the
    // rest of the width. Done again (soon) whenever the rows change.
    void fitColumns();
    void scheduleFitColumns();

    void setModel(QAbstractItemModel *AModel) override;

    // The row's record id as the model gives it.
    static TRecordId RecordIdOf(const QModelIndex &AIndex);

    // Sorts by a column the user may sort by (author, narrator, revision
    // date) in the given direction, or by the list's own order with -1, and
    // shows it in the header.
    void setUserSort(int AColumn, Qt::SortOrder AOrder);
    // How the list is sorted now, as a screen reader says it: "Sorterad
    // efter författare, stigande", or "Sorterad i listans ordning".
    QString sortText() const;

signals:
    // A mouse button was pressed in the list (after the view handled it).
    void mousePressed();
    // The user sorted the list (header or menu).
    void userSortChanged();

protected:
    void startDrag(Qt::DropActions supportedActions) override;
    void dragEnterEvent(QDragEnterEvent *event) override;
    void dragMoveEvent(QDragMoveEvent *event) override;
    void dropEvent(QDropEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void drawRow(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const override;
    void focusInEvent(QFocusEvent *event) override;
    void currentChanged(const QModelIndex &current, const QModelIndex &previous) override;
    void selectionChanged(const QItemSelection &selected, const QItemSelection &deselected) override;

private:
    // Tells a screen reader about the focused book, or that a row's tick changed.
    void announceFocusedRow();
    void announceTickChanged(int ARow);
    void forgetTick(int ARow);
    bool acceptsDrag(const QDropEvent *event) const;
    void onSectionClicked(int ALogicalIndex);

    bool m_previewVisible = true;
    bool m_dragging = false;
    bool m_fitPending = false;
    int m_previewWidth = -1;
    struct PreviewSize
    {
        QString text;
        int width = -1;
        int height = 0;
    };
    mutable QHash<TRecordId, PreviewSize> m_previewSizes;
};

// Paints a book's cells in the row's upper part, leaving the preview below.
class TBookItemDelegate : public QStyledItemDelegate
{
    Q_OBJECT

public:
    explicit TBookItemDelegate(TBookListView *AView);

    void paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const override;
    QSize sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const override;

private:
    TBookListView *m_view;
};
