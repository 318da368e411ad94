#include "app/BookList.h"

#include "app/Settings.h"
#include "qcore/MemTable.h"

#include <QHeaderView>
#include <QTreeView>

TBookList::TBookList(const TSettings &settings, QWidget *parent) : QObject(parent), m_settings(settings)
{
    m_table = new TMemTable(this);
    m_table->setObjectName(QStringLiteral("tblBooks"));
    m_table->AddField(QStringLiteral("id"), TFieldType::String, 255);
    m_table->AddField(QStringLiteral("filename"), TFieldType::String, 1024);
    m_table->AddField(QStringLiteral("contentSize"), TFieldType::LargeInt);
    m_table->AddField(QStringLiteral("title"), TFieldType::String, 255);
    m_table->AddField(QStringLiteral("cover"), TFieldType::Blob);
    m_table->AddField(QStringLiteral("downloaded"), TFieldType::DateTime);
    m_table->AddField(QStringLiteral("selected"), TFieldType::Boolean, 0, true);
    m_table->AddField(QStringLiteral("order"), TFieldType::Integer, 0, 0);
    m_table->AddField(QStringLiteral("revisionDate"), TFieldType::Date);
    m_table->AddField(QStringLiteral("description"), TFieldType::String, 4096);
    m_table->AddField(QStringLiteral("author"), TFieldType::String, 255);
    m_table->AddField(QStringLiteral("narrator"), TFieldType::String, 255);
    m_table->AddField(QStringLiteral("state"), TFieldType::Integer, 0, 0);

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

TMemTable &TBookList::tblBooks() const
{
    return *m_table;
}

QString TBookList::focusedRecordId() const
{
    return QString();
}

void TBookList::doRemoveNonExistsingBooksFromDataSet() {}

void TBookList::openTable()
{
    m_table->Open();
}

void TBookList::setPreviewVisible(bool visible)
{
    Q_UNUSED(visible);
}

void TBookList::doPopulateSource() {}

void TBookList::selectAll() {}

void TBookList::unselectAll() {}

void TBookList::deleteSelectedBooks() {}

void TBookList::copyToClipboard() {}
