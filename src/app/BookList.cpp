#include "app/BookList.h"

#include "app/Settings.h"

#include <QHeaderView>
#include <QTreeView>

TBookList::TBookList(const TSettings &settings, QWidget *parent) : QObject(parent), m_settings(settings)
{
    m_view = new QTreeView(parent);
    m_view->setObjectName(QStringLiteral("grdBooks"));
    m_view->setAccessibleName(QStringLiteral("Nedladdade böcker"));
    m_view->setRootIsDecorated(false);
    m_view->setSelectionMode(QAbstractItemView::MultiSelection);
    m_view->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_view->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_view->setContextMenuPolicy(Qt::CustomContextMenu);
}

QWidget *TBookList::grdBooks() const
{
    return m_view;
}

int TBookList::recordCount() const
{
    return 0;
}

int TBookList::viewRecordCount() const
{
    return 0;
}

int TBookList::selectedRecordCount() const
{
    return 0;
}

bool TBookList::isDragging() const
{
    return false;
}

void TBookList::openTable() {}

void TBookList::setPreviewVisible(bool visible)
{
    Q_UNUSED(visible);
}

void TBookList::doPopulateSource() {}

void TBookList::selectAll() {}

void TBookList::unselectAll() {}

void TBookList::deleteSelectedBooks() {}

void TBookList::copyToClipboard() {}
