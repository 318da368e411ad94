#pragma once

#include <QObject>

class QTreeView;
class QWidget;
class TMemTable;
struct TSettings;

// The source region: the book table `tblBooks` and the grid `grdBooks` with
// its view `viewBooks` that shows it.
//
// The main window calls only the members below. The scan and the list's
// actions fill in the stubs; the window needs no change for them.
class TBookList : public QObject
{
    Q_OBJECT

public:
    TBookList(const TSettings &settings, QWidget *parent);

    // The grid widget the window places in its content panel.
    QWidget *grdBooks() const;

    // Records in the table (the grid shows only when there is one).
    int recordCount() const;
    // Records the grid view holds (select all / unselect all).
    int viewRecordCount() const;
    // Rows selected (ticked) in the grid view (start, delete).
    int selectedRecordCount() const;
    // A drag from the list is in progress; the scans skip their work then.
    bool isDragging() const;

    // The book table; the copy walks it in "order" and reads id, filename,
    // contentSize, selected and order.
    TMemTable &tblBooks() const;
    // The id of the book the user last pressed on in the list (the grid
    // record FFocusedRecordIdx); empty when there is none. The copy takes that
    // book when no row is selected.
    QString focusedRecordId() const;
    // Drops the rows whose zip file is gone from the download folder.
    void doRemoveNonExistsingBooksFromDataSet();

    // Start-up: the table opens, empty.
    void openTable();
    // The description preview row under each book.
    void setPreviewVisible(bool visible);

    // One scan of the download folder (called by the book timer). Stub.
    void doPopulateSource();
    // The list's actions. Stubs.
    void selectAll();
    void unselectAll();
    void deleteSelectedBooks();
    void copyToClipboard();

private:
    const TSettings &m_settings;
    TMemTable *m_table = nullptr;
    QTreeView *m_view = nullptr;
};
