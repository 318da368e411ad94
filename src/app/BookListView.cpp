#include "app/BookListView.h"

#include "app/BookDrag.h"
#include "app/BookListAccessible.h"
#include "app/BookModel.h"
#include "app/SlotGuard.h"

#include <QAccessible>
#include <QDrag>
#include <QDragEnterEvent>
#include <QGuiApplication>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QPainter>
#include <QResizeEvent>

#include <algorithm>

namespace {

// The narrowest each column gets, in the grid's column order (designed at 96 dpi).
constexpr int MinimumWidths[TBookModel::VisibleColumnCount] = {
    100, // Titel
    13,  // Författare
    13,  // Uppläsare
    97,  // Revisionsdatum
    131, // Nedladdad
    71,  // Storlek
    100, // CA
};

constexpr int PreviewPadding = 4;
// Room on either side of a column's text.
constexpr int ColumnPadding = 12;
// What marks a ticked row and the focused row: dark enough to stand out from
// the light tint of a ticked row and from white (above 3:1 against both).
const QColor MarkColor(0x1a, 0x4b, 0x8c);
constexpr int TickBarWidth = 5;
constexpr int FocusFrameWidth = 2;

} // namespace

QString TBookListView::ListHint()
{
    return QStringLiteral("Mellanslag markerar eller avmarkerar boken");
}

QString TBookListView::EmptyText()
{
    return QStringLiteral("Inga nedladdade böcker hittades i nedladdningsmappen");
}

TBookListView::TBookListView(QWidget *parent) : QTreeView(parent)
{
    static const bool accessibleInstalled = [] {
        QAccessible::installFactory(&TBookListAccessible::Factory);
        return true;
    }();
    Q_UNUSED(accessibleInstalled);
    setObjectName(QStringLiteral("grdBooks"));
    setAccessibleName(QStringLiteral("Nedladdade böcker"));
    setAccessibleDescription(ListHint());
    setRootIsDecorated(false);
    setItemsExpandable(false);
    setUniformRowHeights(false);
    setAllColumnsShowFocus(true);
    setWordWrap(false);
    setSelectionMode(QAbstractItemView::MultiSelection);
    setSelectionBehavior(QAbstractItemView::SelectRows);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setDragEnabled(true);
    setAcceptDrops(true);
    setDragDropMode(QAbstractItemView::DragDrop);
    setDropIndicatorShown(false);
    setAutoScroll(false);
    // A narrow window (a large scale on a small screen) scrolls sideways
    // rather than cutting columns off.
    setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    setItemDelegate(new TBookItemDelegate(this));

    // Ticked rows in a light tint, so that a list where most books are
    // ticked stays easy to read.
    QPalette pal = palette();
    pal.setColor(QPalette::Highlight, QColor(0xcc, 0xe4, 0xf7));
    pal.setColor(QPalette::HighlightedText, Qt::black);
    pal.setColor(QPalette::Inactive, QPalette::Highlight, QColor(0xcc, 0xe4, 0xf7));
    pal.setColor(QPalette::Inactive, QPalette::HighlightedText, Qt::black);
    setPalette(pal);

    QHeaderView *head = header();
    head->setStretchLastSection(false);
    head->setSectionsMovable(false);
    head->setSectionsClickable(true);
    head->setSortIndicatorShown(false);
    head->setMinimumSectionSize(13);
    connect(head, &QHeaderView::sectionClicked, this, Guarded(this, &TBookListView::onSectionClicked));
}

TRecordId TBookListView::RecordIdOf(const QModelIndex &AIndex)
{
    return AIndex.data(TMemTableModel::RecordIdRole).toULongLong();
}

void TBookListView::setPreviewVisible(bool AVisible)
{
    if (m_previewVisible == AVisible)
        return;
    m_previewVisible = AVisible;
    if (auto *proxy = qobject_cast<TBookSortProxy *>(model()))
        proxy->setPreviewVisible(AVisible);
    scheduleDelayedItemsLayout();
    viewport()->update();
}

int TBookListView::previewHeight(const QModelIndex &AIndex) const
{
    if (!m_previewVisible || !AIndex.isValid())
        return 0;
    const QString text = AIndex.data(TBookModel::FieldRole(TBookTable::FDescription)).toString().trimmed();
    if (text.isEmpty())
        return 0;
    const int width = std::max(1, viewport()->width() - PreviewIndentLeft - PreviewIndentRight);
    // Books that left the list leave their sizes behind; start afresh now and then.
    if (model() && m_previewSizes.size() > 2 * model()->rowCount() + 64)
        m_previewSizes.clear();
    PreviewSize &cached = m_previewSizes[RecordIdOf(AIndex)];
    if (cached.width != width || cached.text != text) {
        cached.text = text;
        cached.width = width;
        cached.height = fontMetrics().boundingRect(QRect(0, 0, width, 1 << 20), Qt::TextWordWrap, text).height()
                      + PreviewPadding;
    }
    return cached.height;
}

void TBookListView::fitColumns()
{
    m_fitPending = false;
    if (!model() || header()->count() < TBookModel::VisibleColumnCount)
        return;
    // Each column as wide as its caption and the texts it shows now (at
    // least its designed minimum), so that authors and narrators are not cut
    // while an empty date column stays wide; the title takes what is left.
    // When the window is too narrow even for that, the title gives way down
    // to its minimum and the list scrolls sideways.
    int widths[TBookModel::VisibleColumnCount];
    int total = 0;
    for (int i = 0; i < TBookModel::VisibleColumnCount; ++i) {
        header()->setSectionResizeMode(i, QHeaderView::Fixed);
        const int content = std::max(header()->sectionSizeHint(i), sizeHintForColumn(i)) + ColumnPadding;
        widths[i] = std::max(MinimumWidths[i], content);
        total += widths[i];
    }
    const int room = viewport()->width();
    const int title = widths[TBookModel::ColTitle];
    widths[TBookModel::ColTitle] = std::max(MinimumWidths[TBookModel::ColTitle], title + room - total);
    for (int i = 0; i < TBookModel::VisibleColumnCount; ++i)
        header()->resizeSection(i, widths[i]);
}

void TBookListView::scheduleFitColumns()
{
    if (m_fitPending)
        return;
    m_fitPending = true;
    QMetaObject::invokeMethod(this, &TBookListView::fitColumns, Qt::QueuedConnection);
}

void TBookListView::setModel(QAbstractItemModel *AModel)
{
    QTreeView::setModel(AModel);
    if (!AModel)
        return;
    connect(AModel, &QAbstractItemModel::modelReset, this, &TBookListView::scheduleFitColumns);
    connect(AModel, &QAbstractItemModel::layoutChanged, this, &TBookListView::scheduleFitColumns);
    connect(AModel, &QAbstractItemModel::rowsInserted, this, &TBookListView::scheduleFitColumns);
    connect(AModel, &QAbstractItemModel::rowsRemoved, this, &TBookListView::scheduleFitColumns);
    connect(AModel, &QAbstractItemModel::dataChanged, this, &TBookListView::scheduleFitColumns);
    scheduleFitColumns();
}

void TBookListView::onSectionClicked(int ALogicalIndex)
{
    auto *proxy = qobject_cast<TBookSortProxy *>(model());
    if (!proxy || !TBookSortProxy::IsUserSortable(ALogicalIndex))
        return;
    // A sortable column sorts ascending, then descending, then the list's
    // own order comes back.
    if (proxy->userSortColumn() != ALogicalIndex)
        setUserSort(ALogicalIndex, Qt::AscendingOrder);
    else if (proxy->sortOrder() == Qt::AscendingOrder)
        setUserSort(ALogicalIndex, Qt::DescendingOrder);
    else
        setUserSort(-1, Qt::AscendingOrder);
}

void TBookListView::setUserSort(int AColumn, Qt::SortOrder AOrder)
{
    auto *proxy = qobject_cast<TBookSortProxy *>(model());
    if (!proxy)
        return;
    proxy->sortByColumn(AColumn, AOrder);
    const bool userSorted = proxy->userSortColumn() >= 0;
    header()->setSortIndicatorShown(userSorted);
    if (userSorted)
        header()->setSortIndicator(proxy->userSortColumn(), proxy->sortOrder());
    // Whoever enters the list later hears how it is sorted.
    setAccessibleDescription(userSorted ? ListHint() + QStringLiteral(". ") + sortText() : ListHint());
    emit userSortChanged();
}

QString TBookListView::sortText() const
{
    const auto *proxy = qobject_cast<const TBookSortProxy *>(model());
    if (!proxy || proxy->userSortColumn() < 0)
        return QStringLiteral("Sorterad i listans ordning");
    return QStringLiteral("Sorterad efter %1, %2")
        .arg(proxy->headerData(proxy->userSortColumn(), Qt::Horizontal).toString().toLower(),
             proxy->sortOrder() == Qt::AscendingOrder ? QStringLiteral("stigande") : QStringLiteral("fallande"));
}

void TBookListView::startDrag(Qt::DropActions supportedActions)
{
    Q_UNUSED(supportedActions);
    const QStringList ids = draggedIds ? draggedIds() : QStringList();
    if (ids.isEmpty())
        return;
    auto *drag = new QDrag(this);
    drag->setMimeData(MakeBookDragData(ids));
    m_dragging = true;
    drag->exec(Qt::CopyAction | Qt::MoveAction, Qt::CopyAction);
    m_dragging = false;
}

bool TBookListView::acceptsDrag(const QDropEvent *event) const
{
    return event->source() == this && IsBookDrag(event->mimeData()) && acceptsInternalDrop && acceptsInternalDrop();
}

void TBookListView::dragEnterEvent(QDragEnterEvent *event)
{
    if (acceptsDrag(event))
        event->acceptProposedAction();
    else
        event->ignore();
}

void TBookListView::dragMoveEvent(QDragMoveEvent *event)
{
    if (acceptsDrag(event))
        event->acceptProposedAction();
    else
        event->ignore();
}

void TBookListView::dropEvent(QDropEvent *event)
{
    if (!acceptsDrag(event)) {
        event->ignore();
        return;
    }
    event->setDropAction(Qt::CopyAction);
    event->accept();
    if (internalDrop)
        internalDrop(event->position().toPoint());
}

void TBookListView::mousePressEvent(QMouseEvent *event)
{
    QTreeView::mousePressEvent(event);
    // The row is what counts; keeping the focus on the title cell lets a
    // screen reader announce the book, not the column that was clicked.
    const QModelIndex current = currentIndex();
    if (current.isValid() && current.column() != 0)
        selectionModel()->setCurrentIndex(current.siblingAtColumn(0), QItemSelectionModel::NoUpdate);
    emit mousePressed();
}

void TBookListView::paintEvent(QPaintEvent *event)
{
    QTreeView::paintEvent(event);
    if (model() && model()->rowCount(rootIndex()) > 0)
        return;
    QPainter painter(viewport());
    painter.setPen(palette().color(QPalette::PlaceholderText));
    painter.drawText(viewport()->rect().adjusted(8, 8, -8, -8), Qt::AlignHCenter | Qt::AlignTop | Qt::TextWordWrap,
                     EmptyText());
}

void TBookListView::resizeEvent(QResizeEvent *event)
{
    QTreeView::resizeEvent(event);
    fitColumns();
    if (m_previewVisible && event->size().width() != event->oldSize().width())
        scheduleDelayedItemsLayout();
}

void TBookListView::drawRow(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const
{
    QTreeView::drawRow(painter, option, index);
    const bool ticked = selectionModel() && selectionModel()->isRowSelected(index.row(), index.parent());
    const int height = previewHeight(index);
    if (height > 0) {
        QRect band = option.rect;
        band.setTop(option.rect.bottom() - height + 1);
        band.setLeft(0);
        band.setRight(viewport()->width() - 1);
        painter->save();
        painter->fillRect(band, ticked ? palette().color(QPalette::Highlight) : palette().color(QPalette::Base));
        const QVariant foreground = index.data(Qt::ForegroundRole);
        painter->setPen(foreground.isValid() ? foreground.value<QColor>() : palette().color(QPalette::Text));
        painter->setFont(font());
        const QRect textRect = band.adjusted(PreviewIndentLeft, 0, -PreviewIndentRight, -PreviewPadding);
        painter->drawText(textRect, Qt::AlignLeft | Qt::AlignTop | Qt::TextWordWrap,
                          index.data(TBookModel::FieldRole(TBookTable::FDescription)).toString().trimmed());
        painter->restore();
    }
    // A ticked row is marked by a dark bar at its start, the focused row by
    // a dark frame round it (the light tint and the style's dotted frame
    // alone are too faint for a user who sees poorly).
    QRect row = option.rect;
    row.setLeft(0);
    row.setRight(std::max(viewport()->width(), header()->length()) - 1);
    if (ticked)
        painter->fillRect(QRect(row.left(), row.top(), TickBarWidth, row.height()), MarkColor);
    if (index.row() == currentIndex().row() && hasFocus()) {
        painter->save();
        QPen pen(MarkColor, FocusFrameWidth);
        pen.setJoinStyle(Qt::MiterJoin);
        painter->setPen(pen);
        painter->setBrush(Qt::NoBrush);
        painter->drawRect(QRectF(row).adjusted(FocusFrameWidth / 2.0, FocusFrameWidth / 2.0, -FocusFrameWidth / 2.0,
                                               -FocusFrameWidth / 2.0));
        painter->restore();
    }
}

void TBookListView::focusInEvent(QFocusEvent *event)
{
    QTreeView::focusInEvent(event);
    // Entering the list lands on a book (the first one when none was
    // current yet), and a screen reader hears which.
    if (!model() || model()->rowCount(rootIndex()) == 0)
        return;
    if (!currentIndex().isValid())
        selectionModel()->setCurrentIndex(model()->index(0, 0, rootIndex()), QItemSelectionModel::NoUpdate);
    // The list itself is announced once this event is over; the book after it.
    QMetaObject::invokeMethod(this, &TBookListView::announceFocusedRow, Qt::QueuedConnection);
}

void TBookListView::currentChanged(const QModelIndex &current, const QModelIndex &previous)
{
    // The row is what counts: the current cell stays the title cell, which
    // carries the tick.
    if (current.isValid() && current.column() != 0) {
        selectionModel()->setCurrentIndex(current.siblingAtColumn(0), QItemSelectionModel::NoUpdate);
        return;
    }
    // The row moved to comes into view before it is announced: a screen
    // reader does not speak a cell out of view, and one who sees follows
    // the focus. The view's own scrolling is off, so that a drag does not
    // scroll the list; a click or a drag of the mouse scrolls nothing here.
    if (current.isValid() && !m_dragging && QGuiApplication::mouseButtons() == Qt::NoButton)
        scrollTo(current);
    QTreeView::currentChanged(current, previous);
}

void TBookListView::selectionChanged(const QItemSelection &selected, const QItemSelection &deselected)
{
    QTreeView::selectionChanged(selected, deselected);
    QList<int> rows;
    for (const QItemSelection *change : {&selected, &deselected}) {
        for (const QItemSelectionRange &range : *change) {
            for (int row = range.top(); row <= range.bottom(); ++row) {
                if (!rows.contains(row))
                    rows.append(row);
            }
        }
    }
    // A screen reader that has read the whole list (asking which books are
    // ticked does that) has met every cell: ticking or unticking them all
    // would tell it hundreds of changes, a flood in which it drops what
    // comes with it (how many books are ticked). Many changes at once tell
    // the focused book's tick alone and forget the other cells, so that a
    // screen reader asks afresh when it meets them again.
    const bool many = rows.size() > MaxToldTicks;
    const int current = currentIndex().row();
    for (int row : rows) {
        if (many && row != current)
            forgetTick(row);
        else
            announceTickChanged(row);
    }
}

void TBookListView::forgetTick(int ARow)
{
    if (auto *list = dynamic_cast<TBookListAccessible *>(QAccessible::queryAccessibleInterface(this)))
        list->forgetCellAt(ARow, 0);
}

void TBookListView::announceFocusedRow()
{
    const QModelIndex current = currentIndex();
    QAccessibleInterface *list = QAccessible::queryAccessibleInterface(this);
    if (!hasFocus() || !current.isValid() || !list || !list->tableInterface())
        return;
    if (QAccessibleInterface *cell = list->tableInterface()->cellAt(current.row(), 0)) {
        QAccessibleEvent focus(cell, QAccessible::Focus);
        QAccessible::updateAccessibility(&focus);
    }
}

void TBookListView::announceTickChanged(int ARow)
{
    // Only a cell a screen reader has met is told of: ticking all books
    // would otherwise send one event per book, a flood in which a screen
    // reader drops what comes with it (the announcement of how many books
    // are ticked).
    auto *list = dynamic_cast<TBookListAccessible *>(QAccessible::queryAccessibleInterface(this));
    if (!list)
        return;
    if (QAccessibleInterface *cell = list->metCellAt(ARow, 0)) {
        QAccessible::State changed;
        changed.checked = true;
        QAccessibleStateChangeEvent checked(cell, changed);
        QAccessible::updateAccessibility(&checked);
    }
}

// ---------------------------------------------------------------- delegate

TBookItemDelegate::TBookItemDelegate(TBookListView *AView) : QStyledItemDelegate(AView), m_view(AView) {}

void TBookItemDelegate::paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const
{
    QStyleOptionViewItem cell = option;
    cell.rect.setHeight(std::max(1, option.rect.height() - m_view->previewHeight(index)));
    QStyledItemDelegate::paint(painter, cell, index);
}

QSize TBookItemDelegate::sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const
{
    QSize size = QStyledItemDelegate::sizeHint(option, index);
    size.setHeight(size.height() + 6);
    if (index.column() == 0)
        size.setHeight(size.height() + m_view->previewHeight(index));
    return size;
}
