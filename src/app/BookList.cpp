#include "app/BookList.h"

#include "app/BookModel.h"
#include "app/BookListView.h"
#include "app/BookTable.h"
#include "app/Bookfile.h"
#include "app/Clock.h"
#include "app/CopyMessages.h"
#include "app/ProgramNames.h"
#include "app/Questions.h"
#include "app/Settings.h"
#include "app/SlotGuard.h"
#include "app/UserFailure.h"
#include "app/VisibleText.h"
#include "platform/BookFiles.h"
#include "platform/FileLocks.h"
#include "qcore/Assert.h"
#include "qcore/DevExpressHelpers.h"
#include "qcore/IOUtils.h"
#include "qcore/Log.h"
#include "qcore/PlatformServices.h"
#include "qcore/TypesHelpers.h"
#include "qcore/Utils.h"

#include <QActionGroup>
#include <QClipboard>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QItemSelection>
#include <QMenu>
#include <QScopeGuard>

#include <algorithm>
#include <cmath>

namespace {

const QString NewBooksText = QStringLiteral("Det finns nedladdade minneskortsböcker. Klicka här för att kopiera dem");
const QString UnreadableFolderText = QStringLiteral(
    "Nedladdningsmappen %1 finns inte eller går inte att läsa. Ange rätt mapp under Inställningar.");
const QString DeleteQuestion =
    QStringLiteral("Vill du verkligen radera alla markerade böcker i nedladdningsmappen?");

// Whole rows of the view's model, merged into runs.
QItemSelection RowSelection(const QAbstractItemModel *AModel, QList<int> ARows)
{
    QItemSelection selection;
    const int lastColumn = AModel->columnCount() - 1;
    if (lastColumn < 0)
        return selection;
    std::sort(ARows.begin(), ARows.end());
    for (int i = 0; i < ARows.size();) {
        int j = i;
        while (j + 1 < ARows.size() && ARows.at(j + 1) <= ARows.at(j) + 1)
            ++j;
        selection.select(AModel->index(ARows.at(i), 0), AModel->index(ARows.at(j), lastColumn));
        i = j + 1;
    }
    return selection;
}

// How many of the list's books are ticked, as a screen reader hears it after
// all of them were ticked or unticked at once.
QString TickedBooksText(int ATicked, int ABooks)
{
    if (ATicked <= 0)
        return QStringLiteral("Inga böcker är markerade");
    if (ATicked < ABooks)
        return QStringLiteral("%1 av %2 böcker är %3")
            .arg(ATicked)
            .arg(ABooks)
            .arg(ATicked == 1 ? QStringLiteral("markerad") : QStringLiteral("markerade"));
    if (ABooks == 1)
        return QStringLiteral("Den enda boken är markerad");
    return QStringLiteral("Alla %1 böcker är markerade").arg(ABooks);
}

} // namespace

TBookList::TBookList(const TSettings &settings, TBookListServices services, QWidget *parent)
    : QObject(parent), m_settings(settings), m_services(std::move(services))
{
    m_table = new TBookTable(this);

    // Selection changes that come from the model following the table (rows
    // of vanished books leaving) are not the user's: they must not be
    // mirrored back while the model is half way through. These connections
    // are made before the model's own, those after it, so they bracket it.
    const auto begin = [this] { ++m_modelChanging; };
    const auto end = [this] {
        --m_modelChanging;
        m_selectedCount = -1;
    };
    connect(m_table, &TMemTable::recordInserted, this, begin);
    connect(m_table, &TMemTable::recordRemoved, this, begin);
    connect(m_table, &TMemTable::recordChanged, this, begin);
    connect(m_table, &TMemTable::recordMoved, this, begin);
    connect(m_table, &TMemTable::refreshed, this, begin);

    m_model = new TBookModel(m_table, this);
    m_proxy = new TBookSortProxy(m_model, this);
    m_view = new TBookListView(parent);
    m_view->setModel(m_proxy);
    m_proxy->setSelectionSource(m_view->selectionModel());
    m_view->fitColumns();

    connect(m_table, &TMemTable::recordInserted, this, end);
    connect(m_table, &TMemTable::recordRemoved, this, end);
    connect(m_table, &TMemTable::recordChanged, this, end);
    connect(m_table, &TMemTable::recordMoved, this, end);
    connect(m_table, &TMemTable::refreshed, this, end);

    // The list's handlers run inside Qt's event code, which must not be left
    // by an exception: each ends one at its boundary and reports it (the
    // error box), as the actions do.
    connect(m_view->selectionModel(), &QItemSelectionModel::selectionChanged, this,
            Guarded(this, &TBookList::viewBooksSelectionChanged));
    connect(m_proxy, &QAbstractItemModel::layoutChanged, this, [this] { m_selectedCount = -1; });
    connect(m_view, &TBookListView::mousePressed, this, Guarded(this, &TBookList::viewBooksMouseDown));
    buildSortMenu();
    connect(m_view, &TBookListView::userSortChanged, this, &TBookList::viewBooksSortChanged);
    m_view->draggedIds = [this] {
        const QString id = recordIdOf(FFocusedRecordIdx);
        return id.isEmpty() ? QStringList() : QStringList{id};
    };
    m_view->acceptsInternalDrop = [this] { return viewBooksDragOver(); };
    // A reordering that fails ("Target record not found") is shown to the user.
    m_view->internalDrop = Guarded([this](const QPoint &APoint) { doCustomSortingDragDrop(APoint); });
}

TBookList::~TBookList()
{
    // The view belongs to the content panel; it must not outlive its model.
    delete m_view;
}

QWidget *TBookList::grdBooks() const
{
    return m_view;
}

int TBookList::recordCount() const
{
    return m_table->RecordCount();
}

int TBookList::viewRecordCount() const
{
    return m_model->rowCount();
}

int TBookList::selectedRecordCount() const
{
    // Asked at every idle moment of the program; counted again only after a change.
    if (m_selectedCount < 0)
        m_selectedCount = int(m_view->selectionModel()->selectedRows().size());
    return m_selectedCount;
}

bool TBookList::isDragging() const
{
    return m_view->isDragging();
}

void TBookList::openTable()
{
    m_table->Open();
}

void TBookList::setPreviewVisible(bool visible)
{
    m_proxy->setPreviewVisible(visible);
    m_view->setPreviewVisible(visible);
}

QString TBookList::recordIdOf(int ARecordIdx) const
{
    if (ARecordIdx < 0 || ARecordIdx >= m_model->rowCount())
        return QString();
    return m_table->IdOf(m_model->RecordIdOfRow(ARecordIdx));
}

TTraceCaller TBookList::caller() const
{
    if (m_services.traceCaller)
        return TTraceCaller(m_services.traceCaller);
    return TTraceCaller(this);
}

bool TBookList::isApplicationActive() const
{
    if (m_services.isApplicationActive)
        return m_services.isApplicationActive();
    return QGuiApplication::applicationState() == Qt::ApplicationActive;
}

// ---------------------------------------------------------------- sorting

void TBookList::buildSortMenu()
{
    m_sortMenu = new QMenu(QStringLiteral("Sortera efter"), m_view);
    m_sortMenu->setObjectName(QStringLiteral("popSortBooks"));
    m_sortEntries = new QActionGroup(m_sortMenu);
    m_sortEntries->setExclusive(true);
    const auto add = [this](const QString &ACaption, int AColumn, Qt::SortOrder AOrder) {
        QAction *entry = m_sortMenu->addAction(ACaption);
        entry->setCheckable(true);
        entry->setData(QVariantList{AColumn, int(AOrder)});
        m_sortEntries->addAction(entry);
        connect(entry, &QAction::triggered, this,
                Guarded([this, AColumn, AOrder] { m_view->setUserSort(AColumn, AOrder); }));
    };
    add(QStringLiteral("Listans ordning"), -1, Qt::AscendingOrder);
    for (const int column : {TBookModel::ColAuthor, TBookModel::ColNarrator, TBookModel::ColRevisionDate}) {
        const QString caption = m_model->headerData(column, Qt::Horizontal).toString();
        add(caption + QStringLiteral(", stigande"), column, Qt::AscendingOrder);
        add(caption + QStringLiteral(", fallande"), column, Qt::DescendingOrder);
    }
    m_sortEntries->actions().constFirst()->setChecked(true);
}

void TBookList::viewBooksSortChanged()
{
    const int column = m_proxy->userSortColumn();
    const int order = int(m_proxy->sortOrder());
    for (QAction *entry : m_sortEntries->actions()) {
        const QVariantList data = entry->data().toList();
        entry->setChecked(data.value(0).toInt() == column && (column < 0 || data.value(1).toInt() == order));
    }
    if (m_services.announce)
        m_services.announce(m_view->sortText());
}

// ---------------------------------------------------------------- the scan

void TBookList::doPopulateSource(TScanNotice ANotice)
{
    if (isDragging()) {
        Logger->Send(QStringLiteral("Mouse is down, skipping out )"));
        return;
    }
    // While a scan waits for its books the window is served, and with it the
    // timer and the user's actions: one scan at a time.
    if (m_scanning) {
        Logger->Send(QStringLiteral("A scan is under way, skipping out"));
        return;
    }
    m_scanning = true;
    const auto scanEnds = qScopeGuard([this] { m_scanning = false; });
    QStringList files;
    try {
        files = doGetBookFiles();
    } catch (const EInOutError &e) {
        // A folder that cannot be read stays so for many ticks of the timer:
        // the user hears of it once, and again only after it has worked in
        // between. The start-up scan leaves the telling to the timer's.
        Logger->Send(TLogLevel::Warning, QStringLiteral("Download folder cannot be read"), TVariant(e.Message()));
        if (m_folderFailureReported)
            return;
        if (ANotice == TScanNotice::Notify)
            m_folderFailureReported = true;
        const QString folder = QDir::toNativeSeparators(m_settings.GetActiveDownloadFolder());
        throw EUserFailure(UnreadableFolderText.arg(VisibleText(folder)));
    }
    m_folderFailureReported = false;
    // All files of the scan are waited for together: each gets its own
    // FileWaitTimeout, but busy files do not add up their waits.
    QList<bool> available = WaitForFiles(files, true, FileWaitTimeout, locks());

    TBookScanCache::TReadOptions options;
    options.locks = &locks();
    options.bound = m_services.bookReadTimeout;
    // Before the window shows there is nothing to serve.
    options.serveEvents = ANotice == TScanNotice::Notify;
    TBookScanCache::TScanReads reads = m_cache.Read(files, available, options);
    if (reads.ending) {
        Logger->Send(TLogLevel::Warning, QStringLiteral("The program is ending, the scan stops"));
        return;
    }
    if (reads.servedEvents) {
        // The user may have deleted books meanwhile, or a copy taken them:
        // a file gone since it was listed is no longer listed.
        for (qsizetype i = files.size() - 1; i >= 0; --i) {
            if (!QFileInfo::exists(files[i])) {
                files.removeAt(i);
                available.removeAt(i);
                reads.files.erase(reads.files.begin() + i);
            }
        }
    }
    int newRows = 0;
    QHash<QString, QString> readIds;
    {
        m_table->DisableControls();
        const auto enable = qScopeGuard([this] { m_table->EnableControls(); });
        TBookIdIndex ids(*m_table);
        for (qsizetype i = 0; i < files.size(); ++i)
            doScanFile(files[i], available[i], reads.files[size_t(i)], ids, newRows, readIds);
    }
    m_cache.Retain(files);
    removeVanishedBooks(QSet<QString>(files.cbegin(), files.cend()), readIds);
    if (!m_settings.FUseCustomSorting)
        doAdjustSortOrder();
    doSyncGridSelectionWithDataset();
    m_scanned = true;
    if (ANotice == TScanNotice::Silent)
        return;
    doNotifyNewBooks();
    if (newRows > 0 && m_services.booksArrived)
        m_services.booksArrived(newRows);
}

platform::FileLocks &TBookList::locks() const
{
    return m_services.locks ? *m_services.locks : *PlatformServices().locks;
}

void TBookList::doScanFile(const QString &AFileName, bool available, const TBookScanCache::TFileRead &ARead,
                           TBookIdIndex &AIds, int &ANewRows, QHash<QString, QString> &AReadIds)
{
    using TOutcome = TBookScanCache::TFileRead::TOutcome;
    switch (ARead.outcome) {
    case TOutcome::Book:
        break;
    case TOutcome::NotABook:
    case TOutcome::Reading: // left out since an earlier scan, and logged then
        return;
    case TOutcome::Failed:
        Logger->Send(QStringLiteral("Failed to add book ") + QFileInfo(AFileName).fileName(), TVariant(ARead.error));
        return;
    }
    const TFileState state = available ? TFileState::Available : TFileState::Unavailable;
    TMemTable &t = *m_table;
    try {
        const TBookInfo &book = ARead.info;
        const TDateTime created = ARead.created;
        // The row holds the id cut to the field's size; looking up the whole
        // id would never find a longer one again and add it at every scan.
        const QString id = book.Id.left(TBookTable::IdSize);
        AReadIds.insert(AFileName, id);
        const TRecordId existing = AIds.Find(id);
        QList<QVariant> before;
        if (existing != 0) {
            before.reserve(TBookTable::FieldTotal);
            for (int field = 0; field < TBookTable::FieldTotal; ++field)
                before.append(t.RecordValue(existing, field));
            t.GotoBookmark(existing);
            t.Edit();
        } else {
            t.Append();
            ++ANewRows;
            t.Fields(TBookTable::FOrder).SetAsInteger(ANewRows);
            t.Fields(TBookTable::FSelected).SetAsBoolean(available);
        }
        t.Fields(TBookTable::FId).SetAsString(book.Id);
        t.Fields(TBookTable::FState).SetAsInteger(int(state));
        t.Fields(TBookTable::FTitle).SetAsString(book.Title);
        t.Fields(TBookTable::FContentSize).SetAsLargeInt(book.UncompressedSize);
        t.Fields(TBookTable::FFilename).SetAsString(AFileName);
        t.Fields(TBookTable::FDownloaded).SetAsDateTime(created);
        if (book.RevisionDate.isZero())
            t.Fields(TBookTable::FRevisionDate).Clear();
        else
            t.Fields(TBookTable::FRevisionDate).SetAsDateTime(book.RevisionDate);
        t.Fields(TBookTable::FDescription).SetAsString(book.Description);
        t.Fields(TBookTable::FAuthor).SetAsString(book.Author);
        t.Fields(TBookTable::FNarrator).SetAsString(book.Narrator);

        if (existing != 0) {
            // An unchanged book is not posted, so the grid has nothing to redraw.
            bool changed = false;
            for (int field = 0; field < TBookTable::FieldTotal && !changed; ++field)
                changed = t.Fields(field).Value() != before.at(field);
            if (changed)
                t.Post();
            else
                t.Cancel();
        } else {
            t.Post();
            AIds.Add(id, t.RecId());
        }
    } catch (const std::exception &e) {
        t.Cancel();
        Logger->Send(QStringLiteral("Failed to add book ") + QFileInfo(AFileName).fileName(),
                     TVariant(ExceptionMessage(e)));
    }
}

QStringList TBookList::doGetBookFiles() const
{
    const QString folder = m_settings.GetActiveDownloadFolder();
    const QDir dir(folder);
    if (TStringHelper::IsEmpty(folder) || !dir.exists() || !QFileInfo(folder).isReadable())
        throw EInOutError(QStringLiteral("Could not find a part of the path '%1'").arg(folder));
    // Regular files only, after following links: a FIFO, a device, a socket
    // or a broken link can never become a free book, and opening a FIFO
    // could block. The listing's own look at each file tells.
    const QFileInfoList found =
        dir.entryInfoList({QStringLiteral("*.zip")}, QDir::Files | QDir::Hidden, QDir::Unsorted);
    QStringList files;
    files.reserve(found.size());
    for (const QFileInfo &file : found) {
        if (file.isFile())
            files.append(file.filePath());
    }
    if (m_settings.FUseCustomSorting)
        std::sort(files.begin(), files.end()); // code unit by code unit, case-sensitive
    return files;
}

void TBookList::doRemoveNonExistsingBooksFromDataSet()
{
    removeVanishedBooks({});
}

void TBookList::removeVanishedBooks(const QSet<QString> &AListed, const QHash<QString, QString> &AReadIds)
{
    // The folder cannot change during the walk (it runs on the main thread),
    // so it is read once rather than for every row. A file the scan has just
    // listed needs no second look.
    const QString folder = m_settings.GetActiveDownloadFolder();
    TDatasetHelper::ForEach(*m_table, [&folder, &AListed, &AReadIds](TMemTable &t, bool &doNext) {
        const QString filename = t.Fields(TBookTable::FFilename).AsString();
        const QString name = QFileInfo(filename).fileName();
        const QString path = TqcoreTPathHelper::Combine(folder, name, QString());
        bool gone = !AListed.contains(path) && !QFileInfo::exists(path);
        // A zip replaced under the same name by another book (a download
        // renamed over it): the file no longer holds this row's book, and
        // the book it holds has its own row.
        const auto read = AReadIds.constFind(filename);
        if (!gone && read != AReadIds.cend())
            gone = read->toCaseFolded() != t.Fields(TBookTable::FId).AsString().toCaseFolded();
        if (gone) {
            t.Delete();
            doNext = false;
        }
    });
}

void TBookList::doAdjustSortOrder()
{
    m_table->DisableControls();
    const auto enable = qScopeGuard([this] { m_table->EnableControls(); });
    const TBookIdIndex ids(*m_table);
    int counter = 0;
    for (int record = 0; record < m_model->rowCount(); ++record) {
        const TRecordId found = ids.Find(m_table->IdOf(m_model->RecordIdOfRow(record)));
        if (found == 0)
            continue;
        ++counter;
        // Only changed numbers are written; enabling the controls then makes
        // the grid reload what changed.
        if (m_table->RecordValue(found, TBookTable::FOrder).toInt() == counter)
            continue;
        m_table->GotoBookmark(found);
        m_table->Edit();
        m_table->Fields(TBookTable::FOrder).SetAsInteger(counter);
        m_table->Post();
    }
}

void TBookList::doSyncGridSelectionWithDataset()
{
    m_table->DisableControls();
    const auto enable = qScopeGuard([this] { m_table->EnableControls(); });
    QList<int> rows;
    TDatasetHelper::ForEach(*m_table, [this, &rows](TMemTable &t) {
        const int record = m_model->RowOfRecordId(t.RecId());
        if (record < 0)
            return;
        const QModelIndex row = m_proxy->mapFromSource(m_model->index(record, 0));
        if (!row.isValid())
            return;
        // Only an available book can be ticked in the grid.
        if (t.Fields(TBookTable::FSelected).AsBoolean() && (m_proxy->flags(row) & Qt::ItemIsSelectable))
            rows.append(row.row());
    });
    m_view->selectionModel()->select(RowSelection(m_proxy, rows), QItemSelectionModel::ClearAndSelect);
}

void TBookList::doNotifyNewBooks()
{
    if (m_table->RecordCount() == 0 || isApplicationActive())
        return;
    const TDateTime now = m_services.clock->now();
    const auto msecs = std::llround(std::fabs(now.value - FLastNewBooksNotification.value) * TDateTime::MSecsPerDay);
    if (msecs / 60000 < NewBooksNotificationMinutes)
        return;
    FLastNewBooksNotification = now;
    if (m_services.showNotification)
        m_services.showNotification(AppTitle, NewBooksText, RestoreAppAction, TRepeatInterval::None);
}

// ---------------------------------------------------------------- the list's actions

void TBookList::viewBooksSelectionChanged()
{
    m_selectedCount = -1;
    if (m_table->ControlsDisabled() || m_modelChanging > 0 || m_mirrorSuppressed)
        return;
    doSyncDataSetWithGridSelections();
}

void TBookList::viewBooksMouseDown()
{
    const QModelIndex current = m_view->currentIndex();
    FFocusedRecordIdx = current.isValid() ? m_proxy->mapToSource(current).row() : -1;
}

bool TBookList::viewBooksDragOver() const
{
    return m_settings.FUseCustomSorting;
}

void TBookList::doSyncDataSetWithGridSelections()
{
    m_table->DisableControls();
    const auto enable = qScopeGuard([this] { m_table->EnableControls(); });
    const TBookIdIndex ids(*m_table);
    const QItemSelectionModel *selection = m_view->selectionModel();
    for (int row = 0; row < m_proxy->rowCount(); ++row) {
        const TRecordId found = ids.Find(m_table->IdOf(m_proxy->RecordIdOfRow(row)));
        if (found == 0)
            continue;
        const bool selected = selection->isRowSelected(row, QModelIndex());
        if (m_table->RecordValue(found, TBookTable::FSelected).toBool() == selected)
            continue;
        m_table->GotoBookmark(found);
        m_table->Edit();
        m_table->Fields(TBookTable::FSelected).SetAsBoolean(selected);
        m_table->Post();
    }
}

void TBookList::doSelectAllBooks()
{
    const auto tracer = Logger->Trace(caller(), QStringLiteral("doSelectAllBooks"));
    QList<int> rows;
    for (int row = 0; row < m_proxy->rowCount(); ++row) {
        if (m_proxy->flags(m_proxy->index(row, 0)) & Qt::ItemIsSelectable)
            rows.append(row);
    }
    {
        m_mirrorSuppressed = true;
        const auto resume = qScopeGuard([this] { m_mirrorSuppressed = false; });
        m_view->selectionModel()->select(RowSelection(m_proxy, rows), QItemSelectionModel::Select);
    }
    doSyncDataSetWithGridSelections();
}

void TBookList::doUnselectAllBooks()
{
    const auto tracer = Logger->Trace(caller(), QStringLiteral("doUnselectAllBoks"));
    {
        m_mirrorSuppressed = true;
        const auto resume = qScopeGuard([this] { m_mirrorSuppressed = false; });
        m_view->selectionModel()->clearSelection();
    }
    doSyncDataSetWithGridSelections();
}

void TBookList::doCustomSortingDragDrop(const QPoint &APoint)
{
    const auto tracer = Logger->Trace(caller(), QStringLiteral("doCustomSortingDragDrop"));
    if (!m_settings.FUseCustomSorting)
        return;
    // A drop whose dragged book is no longer known, or that lands on no
    // book, changes nothing.
    const QString sourceId = recordIdOf(FFocusedRecordIdx);
    const QModelIndex target = m_view->indexAt(APoint);
    if (sourceId.isEmpty() || !target.isValid())
        return;
    const int targetOrder = target.data(TBookModel::FieldRole(TBookTable::FOrder)).toInt();

    const TBookIdIndex ids(*m_table);
    const TRecordId source = ids.Find(sourceId);
    if (source == 0) {
        Logger->Send(TLogLevel::Information, QStringLiteral("Couldn't find target record"));
    } else {
        m_table->DisableControls();
        const auto enable = qScopeGuard([this] { m_table->EnableControls(); });
        m_table->GotoBookmark(source);
        m_table->Edit();
        m_table->Fields(TBookTable::FOrder).SetAsInteger(targetOrder);
        m_table->Post();
        // The grid is not refreshed while the controls are disabled, so each
        // row is compared with the order it had before the drop.
        TqcorecxGridDBTableViewHelper::ForEachRow(
            m_view,
            [&](int, const QModelIndex &row) {
                const QString id = row.data(TBookModel::FieldRole(TBookTable::FId)).toString();
                const int order = row.data(TBookModel::FieldRole(TBookTable::FOrder)).toInt();
                if (id == sourceId || order < targetOrder)
                    return;
                const TRecordId found = ids.Find(id);
                Assert(found != 0, QStringLiteral("Target record not found"));
                m_table->GotoBookmark(found);
                m_table->Edit();
                m_table->Fields(TBookTable::FOrder).SetAsInteger(order + 1);
                m_table->Post();
            },
            TqcoreWhichRows::All);
    }
    m_table->Refresh();
}

void TBookList::doDeleteSelectedBooks()
{
    const auto tracer = Logger->Trace(caller(), QStringLiteral("doDeleteSelectedBooks"));
    const auto answer =
        m_services.questions->ask(AppTitle, DeleteQuestion, QMessageBox::Yes | QMessageBox::No, QMessageBox::No);
    if (answer != QMessageBox::Yes)
        return;
    TDatasetHelper::ForEach(*m_table, [](TMemTable &t, bool &doNext) {
        if (!t.Fields(TBookTable::FSelected).AsBoolean())
            return;
        const QString zip = t.Fields(TBookTable::FFilename).AsString();
        if (const int error = platform::BookFiles::instance().removeFile(zip)) {
            Logger->Send(TLogLevel::Error, QStringLiteral("Could not delete %s, %s"),
                         {zip, platform::BookFiles::errorText(error)});
            // Named as the list names it: by its title, else its zip file's name.
            const QString title = t.Fields(TBookTable::FTitle).AsString();
            const QString shown = title.isEmpty() ? QFileInfo(zip).fileName() : title;
            throw EUserFailure(TCopyMessages::bookNotDeleted(error, shown));
        }
        t.Delete();
        doNext = false;
    });
}

void TBookList::doCopyToClipboard()
{
    QString text;
    // feCopyToClipboard, for each selected row from the top.
    TqcorecxGridDBTableViewHelper::ForEachRow(
        m_view,
        [&text](int, const QModelIndex &row) {
            const auto field = [&row](int AField) {
                const QVariant value = row.data(TBookModel::FieldRole(AField));
                return value.isNull() ? QString() : value.toString();
            };
            text += QStringLiteral("%1 av %2 (%3)\r\n")
                        .arg(field(TBookTable::FTitle), field(TBookTable::FAuthor), field(TBookTable::FId));
        },
        TqcoreWhichRows::Selected);
    QClipboard *clipboard = QGuiApplication::clipboard();
    clipboard->clear();
    if (!text.isEmpty())
        clipboard->setText(text);
}

void TBookList::actSelectAllExecute()
{
    const auto tracer = Logger->Trace(caller(), QStringLiteral("actSelectAllExecute"));
    doSelectAllBooks();
    announceTickedBooks();
}

void TBookList::actUnselectAllExecute()
{
    const auto tracer = Logger->Trace(caller(), QStringLiteral("actUnselectAllExecute"));
    doUnselectAllBooks();
    announceTickedBooks();
}

void TBookList::announceTickedBooks()
{
    if (!m_services.announce)
        return;
    const int ticked = int(m_view->selectionModel()->selectedRows().size());
    m_services.announce(TickedBooksText(ticked, m_proxy->rowCount()));
}

void TBookList::actDeleteBookExecute()
{
    const auto tracer = Logger->Trace(caller(), QStringLiteral("actDeleteBookExetute"));
    doDeleteSelectedBooks();
}

void TBookList::actCopyToClipboardExecute()
{
    doCopyToClipboard();
}

void TBookList::actOpenDownloadFolderExecute()
{
    const auto tracer = Logger->Trace(caller(), QStringLiteral("actOpenDownloadFolderExecute"));
    const QString folder = m_settings.GetActiveDownloadFolder();
    if (m_services.openFolder)
        m_services.openFolder(folder);
    else
        TUtils::Execute(folder);
}
