#pragma once

#include "app/BookScanCache.h"
#include "app/BookTable.h"
#include "app/NotificationCenter.h"
#include "qcore/DateTime.h"
#include "qcore/LogTracer.h"
#include "qcore/MemTable.h"

#include <QHash>
#include <QObject>
#include <QPoint>
#include <QStringList>

#include <chrono>
#include <functional>

namespace platform {
class FileLocks;
}

class IClock;
class IQuestions;
class QActionGroup;
class QMenu;
class QWidget;
class TBookListView;
class TBookModel;
class TBookSortProxy;
struct TSettings;

// What the book list needs from the window and the world.
struct TBookListServices
{
    IQuestions *questions = nullptr;
    IClock *clock = nullptr;
    // The window's doShowNotification.
    std::function<void(const QString &ATitle, const QString &ABody, const QString &AAlertAction,
                       TRepeatInterval ARepeatInterval)>
        showNotification;
    // Whether one of the application's windows has the focus; by default
    // the application's state.
    std::function<bool()> isApplicationActive;
    // Opens a folder with the desktop's file manager; by default TUtils::Execute.
    std::function<void(const QString &AFolder)> openFolder;
    // The object whose name the list's traces carry (the main window).
    const QObject *traceCaller = nullptr;
    // The scan's exclusive-open checks and the book reader's opening of each
    // file (on the scan's reading thread: it must outlive the reads); without
    // one, the lock service of PlatformServices().
    platform::FileLocks *locks = nullptr;
    // Told after a scan that added books to the list, with their number.
    std::function<void(int ANewBooks)> booksArrived;
    // Speaks a short outcome to a screen reader (the window's announce).
    std::function<void(const QString &AText)> announce;
    // How long a scan waits for one book's read, from when it begins, before
    // it leaves the book out (logged); the read goes on, and the book comes
    // once it has ended. The start-up scan waits this long in all.
    std::chrono::milliseconds bookReadTimeout{5000};
};

// The source region of the main window: the book table `tblBooks`, the grid
// `grdBooks` with its view `viewBooks`, the scan of the download folder that
// fills them, and the user's actions on the list.
//
// The grid's record index of a book is its row in the table's own order
// (the model's row); its row index is its place in the grid's sorted order
// (the view's row).
class TBookList : public QObject
{
    Q_OBJECT

public:
    static constexpr int NewBooksNotificationMinutes = 10;
    static constexpr int FileWaitTimeout = 500;

    TBookList(const TSettings &settings, TBookListServices services, QWidget *parent);
    ~TBookList() override;

    // The grid widget the window places in its content panel.
    QWidget *grdBooks() const;
    TBookListView *viewBooks() const { return m_view; }
    TBookTable &tblBooks() const { return *m_table; }
    TBookModel *model() const { return m_model; }
    TBookSortProxy *sortProxy() const { return m_proxy; }
    // "Sortera efter": the list's sort orders for the keyboard, one
    // checkable entry each (the list's own order, then author, narrator and
    // revision date, each ascending and descending), kept in step with the
    // column headers.
    QMenu *sortMenu() const { return m_sortMenu; }

    // Records in the table (the grid shows only when there is one).
    int recordCount() const;
    // Records the grid view holds (select all / unselect all).
    int viewRecordCount() const;
    // Rows selected (ticked) in the grid view (start, delete, which books a copy takes).
    int selectedRecordCount() const;
    // A drag from the list is in progress; the scans skip their work then.
    bool isDragging() const;
    // Whether a scan of the download folder has finished since start-up.
    bool hasScanned() const { return m_scanned; }

    // Start-up: the table opens, empty.
    void openTable();
    // The description preview row under each book.
    void setPreviewVisible(bool visible);

    // Whether a scan may tell the user about new books (the notification in
    // the background and the spoken count): the start-up scan, which runs
    // before the window shows, may not.
    enum class TScanNotice { Notify, Silent };
    // The scan (called by the book timer, and once at start-up). A download
    // folder that cannot be read throws EUserFailure naming it, at the
    // first such scan only, until a scan has read it again.
    //
    // The books it must read are read on a thread of their own; meanwhile
    // the timer's scans serve every event of the window (the start-up scan,
    // before the window shows, waits without). A scan asked for then is
    // passed over; when the program is told to end meanwhile, the scan ends
    // without changing the list.
    void doPopulateSource(TScanNotice ANotice = TScanNotice::Notify);
    QStringList doGetBookFiles() const;
    void doRemoveNonExistsingBooksFromDataSet();
    void doAdjustSortOrder();
    void doSyncGridSelectionWithDataset();

    // The list's actions.
    void doSyncDataSetWithGridSelections();
    void doSelectAllBooks();
    void doUnselectAllBooks();
    void doCustomSortingDragDrop(const QPoint &APoint);
    // Asks, then deletes the ticked books' zip files; one that cannot be
    // deleted stops it with EUserFailure naming its book.
    void doDeleteSelectedBooks();
    void doCopyToClipboard();

    void actSelectAllExecute();
    void actUnselectAllExecute();
    void actDeleteBookExecute();
    void actCopyToClipboardExecute();
    void actOpenDownloadFolderExecute();

    // The grid's record (table order) at the last mouse press in the list;
    // -1 when the press was on no row.
    int FFocusedRecordIdx = 0;
    // The "id" the grid holds for a record index; empty when there is no
    // such record.
    QString recordIdOf(int ARecordIdx) const;
    // The id of the book at the last mouse press (record FFocusedRecordIdx);
    // the copy takes that book when no row is selected.
    QString focusedRecordId() const { return recordIdOf(FFocusedRecordIdx); }

    TDateTime FLastNewBooksNotification;
    TBookScanCache &scanCache() { return m_cache; }

private:
    void viewBooksSelectionChanged();
    void viewBooksMouseDown();
    void buildSortMenu();
    // The sort menu's ticks follow the list's order, and the order is spoken.
    void viewBooksSortChanged();
    // Says how many of the list's books are ticked (after ticking all or none).
    void announceTickedBooks();
    bool viewBooksDragOver() const;
    // Puts what the scan read of one file into its row; AReadIds gets the
    // (cut) id read from it.
    void doScanFile(const QString &AFileName, bool available, const TBookScanCache::TFileRead &ARead,
                    TBookIdIndex &AIds, int &ANewRows, QHash<QString, QString> &AReadIds);
    // doRemoveNonExistsingBooksFromDataSet, taking the files in AListed as
    // present; a row whose file now holds another book (AReadIds: the id
    // this scan read from each path) goes too, so a path lists one row.
    void removeVanishedBooks(const QSet<QString> &AListed, const QHash<QString, QString> &AReadIds = {});
    TTraceCaller caller() const;
    // The lock service handed in, else the default one.
    platform::FileLocks &locks() const;
    void doNotifyNewBooks();
    bool isApplicationActive() const;

    const TSettings &m_settings;
    TBookListServices m_services;
    TBookTable *m_table = nullptr;
    TBookModel *m_model = nullptr;
    TBookSortProxy *m_proxy = nullptr;
    TBookListView *m_view = nullptr;
    QMenu *m_sortMenu = nullptr;
    QActionGroup *m_sortEntries = nullptr;
    TBookScanCache m_cache;
    // Model changes in progress: the selection may change meanwhile without
    // the user having changed it.
    int m_modelChanging = 0;
    bool m_mirrorSuppressed = false;
    bool m_scanned = false;
    // A scan is under way (it may be waiting for its reads).
    bool m_scanning = false;
    // The download folder could not be read and the user has been told.
    bool m_folderFailureReported = false;
    mutable int m_selectedCount = -1;
};
