/*
 * Tests for the book list: keeping the grid's ticks and the table's selected field in step,
 * reordering by drag with custom sorting, deleting ticked books after a question, copying to the
 * clipboard, trace lines, spoken counts and sort orders, the accessibility tree, drag data and the
 * sort menu. Most tests build a harness, scan its download folder with doPopulateSource and then
 * drive the list through its act… and do… methods or real mouse and key events. Results are read
 * from three places: the table's fields, the proxy's shown order, and what the harness records
 * (questions asked, answers queued in questions, announcements, opened folders). FiveBooks fixes a
 * known table order and author names so that sorted and unsorted positions can be told apart.
 */
#include "app/BookDrag.h"
#include "app/UserFailure.h"
#include "qcore/IOUtils.h"
#include "support/BookListHarness.h"
#include "support/ErrorBoxWatcher.h"
#include "support/ForgedNames.h"
#include "support/LogCapture.h"
#include "support/RealCards.h"
#include "support/WaitUntil.h"

#include <QAccessible>
#include <QApplication>
#include <QClipboard>
#include <QFile>
#include <QHeaderView>
#include <QMenu>
#include <QProcess>
#include <QTest>

#include <gtest/gtest.h>

#include <functional>

namespace {

// The exact confirmation text the delete tests expect the harness to have recorded in
// questions.asked before any file is removed.
const QString DeleteQuestion = QStringLiteral("Vill du verkligen radera alla markerade böcker i nedladdningsmappen?");

// Five books A..E, numbered 1..5 in that order.
struct FiveBooks : BookListHarness
{
    // Custom sorting is on by default because the reorder tests need it. Tests that only tick,
    // delete or sort pass false so that dropping is refused and the list order stays fixed.
    explicit FiveBooks(bool customSorting = true)
    {
        // The authors run backwards against the ids, so sorting by author ascending shows E..A and
        // sorting descending shows A..E.
        const char *authors[] = {"Eva", "Dan", "Cecilia", "Bo", "Anna"};
        for (int i = 0; i < 5; ++i) {
            // Builds the ids A..E from the letter code, with the file names a.zip..e.zip in lower
            // case.
            const QString id(QChar(u'A' + i));
            book(id.toLower() + QStringLiteral(".zip"), id, QStringLiteral("Bok ") + id, QString::fromUtf8(authors[i]));
            // One scan per book: the table's order is then A..E whatever
            // order the folder lists its files in.
            list->doPopulateSource();
        }
        // Set after all five scans, so the scans run with whatever sorting the harness starts
        // with.
        settings.setUseCustomSorting(customSorting);
    }

    // The centre of the title cell of the row where id is shown, in viewport coordinates. It
    // follows the current sort, so clicks and drops land on the book and not on a table position.
    QPoint centreOf(const QString &id) const
    {
        return view()->visualRect(proxy()->index(shownRow(id), TBookModel::ColTitle)).center();
    }
    void click(const QString &id) const
    {
        QTest::mouseClick(view()->viewport(), Qt::LeftButton, Qt::NoModifier, centreOf(id));
    }
    // Custom orders always listed as A..E, whatever the view shows, so they can be compared with
    // fixed lists such as {1, 2, 3, 4, 5}.
    QList<int> orders() const
    {
        QList<int> result;
        for (const char *id : {"A", "B", "C", "D", "E"})
            result << order(id);
        return result;
    }
    // Ids whose selected() is true, always in A..E order. The tests read this as the table's mark,
    // apart from ticked(), which they use for the grid's check box.
    QStringList tickedInTable() const
    {
        QStringList result;
        for (const char *id : {"A", "B", "C", "D", "E"}) {
            if (selected(id))
                result << id;
        }
        return result;
    }
};

// True only when both lists have the same length and equal values at each position.
bool sameOrders(const QList<int> &a, const QList<int> &b)
{
    return std::equal(a.cbegin(), a.cend(), b.cbegin(), b.cend());
}

} // namespace

// Under a sort the shown row differs from the table row. Clicking D, shown second, must tick D and
// nothing else.
TEST(BookListMirror, TickingARowOfASortedListChangesExactlyThatBook)
{
    FiveBooks h(false);
    h.list->doUnselectAllBooks();
    ASSERT_TRUE(h.tickedInTable().isEmpty());
    // Sorted by author: E (Anna), D, C, B, A (Eva).
    h.proxy()->sortByColumn(TBookModel::ColAuthor, Qt::AscendingOrder);
    // Ascending by author shows E (Anna) first, the reverse of the table order.
    ASSERT_EQ(h.shownIds(), (QStringList{"E", "D", "C", "B", "A"}));

    h.click(QStringLiteral("D"));
    EXPECT_EQ(h.tickedInTable(), QStringList{QStringLiteral("D")});
    EXPECT_EQ(h.list->selectedRecordCount(), 1);

    // Space ticks the focused row from the keyboard, and again unticks it.
    h.view()->setFocus();
    // NoUpdate moves the current row to B without selecting it, so only the Space key below
    // changes the tick.
    h.view()->selectionModel()->setCurrentIndex(h.proxy()->index(h.shownRow(QStringLiteral("B")), 0),
                                                QItemSelectionModel::NoUpdate);
    QTest::keyClick(h.view(), Qt::Key_Space);
    EXPECT_EQ(h.tickedInTable(), (QStringList{"B", "D"}));
    QTest::keyClick(h.view(), Qt::Key_Space);
    EXPECT_EQ(h.tickedInTable(), QStringList{QStringLiteral("D")});

    // A click toggles and leaves the other rows.
    h.click(QStringLiteral("D"));
    EXPECT_TRUE(h.tickedInTable().isEmpty());
}

// The table's field is changed directly and then mirrored into the grid. Unavailable books are
// left out of the grid and no write goes back from the grid.
TEST(BookListMirror, TheTableSetsTheCheckBoxesWithoutBeingMirroredBack)
{
    FiveBooks h(false);
    // Descending by author happens to show A..E. The list is still sorted, so the proxy maps rows.
    h.proxy()->sortByColumn(TBookModel::ColAuthor, Qt::DescendingOrder);
    TBookTable &t = h.table();
    // A and C are unticked through the table alone, with Edit and Post, without any grid event.
    for (const char *id : {"A", "C"}) {
        t.GotoBookmark(h.record(id));
        t.Edit();
        t.Fields(TBookTable::FSelected).SetAsBoolean(false);
        t.Post();
    }
    // A ticked book that cannot be ticked in the grid stays ticked in the table.
    t.GotoBookmark(h.record(QStringLiteral("E")));
    t.Edit();
    // E keeps its selected field but becomes Unavailable, so it cannot carry a tick in the grid.
    t.Fields(TBookTable::FState).SetAsInteger(int(TFileState::Unavailable));
    t.Post();

    // B and D are ticked in the grid, and A, C and E are not. E is still marked in the table, as
    // tickedInTable shows.
    h.list->doSyncGridSelectionWithDataset();

    for (const char *id : {"B", "D"})
        EXPECT_TRUE(h.ticked(id)) << id;
    for (const char *id : {"A", "C", "E"})
        EXPECT_FALSE(h.ticked(id)) << id;
    EXPECT_EQ(h.tickedInTable(), (QStringList{"B", "D", "E"}));
}

// C is made Unavailable before select-all, so select-all reaches only the other four.
TEST(BookListMirror, SelectAllLeavesUnavailableBooksUntickedAndUnselectAllClearsAll)
{
    FiveBooks h(false);
    h.list->doUnselectAllBooks();
    EXPECT_TRUE(h.tickedInTable().isEmpty());
    EXPECT_EQ(h.list->selectedRecordCount(), 0);

    TBookTable &t = h.table();
    t.GotoBookmark(h.record(QStringLiteral("C")));
    t.Edit();
    t.Fields(TBookTable::FState).SetAsInteger(int(TFileState::Unavailable));
    t.Post();
    h.list->doSelectAllBooks();
    EXPECT_EQ(h.tickedInTable(), (QStringList{"A", "B", "D", "E"}));
    EXPECT_FALSE(h.ticked(QStringLiteral("C")));
    // selectedRecordCount counts table marks, 4 of 5 here.
    EXPECT_EQ(h.list->selectedRecordCount(), 4);
}

// Each case drops the source row onto the target row and checks the custom orders of A..E and the
// shown order.
TEST(BookListReorder, DraggingARowOntoAnotherWithCustomSorting)
{
    struct Case
    {
        const char *source;
        const char *target;
        QList<int> orders; // A..E
        QStringList shown;
    };
    // Worked from 1..5: the dragged book takes the target's order, and every other book whose
    // order was at least that gets one more. B onto D: B→4, D→5, E→6, C stays 3. D onto B: D→2,
    // B→3, C→4, E→6. B onto B: B stays 2, and C, D, E move to 4, 5, 6.
    const Case cases[] = {
        {"B", "D", {1, 4, 3, 5, 6}, {"A", "C", "B", "D", "E"}},
        {"D", "B", {1, 3, 4, 2, 6}, {"A", "D", "B", "C", "E"}},
        {"B", "B", {1, 2, 4, 5, 6}, {"A", "B", "C", "D", "E"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.source) + " onto " + c.target);
        // A fresh harness in each case, so every case starts from orders 1..5.
        FiveBooks h;
        ASSERT_TRUE(sameOrders(h.orders(), {1, 2, 3, 4, 5}));
        // The press on the dragged row remembers its record.
        QTest::mousePress(h.view()->viewport(), Qt::LeftButton, Qt::NoModifier, h.centreOf(QString::fromLatin1(c.source)));
        QTest::mouseRelease(h.view()->viewport(), Qt::LeftButton, Qt::NoModifier, h.centreOf(QString::fromLatin1(c.source)));
        EXPECT_EQ(h.list->FFocusedRecordIdx, h.recordIndex(QString::fromLatin1(c.source)));
        EXPECT_EQ(h.view()->draggedIds(), QStringList{QString::fromLatin1(c.source)});
        EXPECT_TRUE(h.view()->acceptsInternalDrop());

        // The capture starts just before the drop, so its first line must be the drop method's
        // entry trace.
        LogCapture log;
        h.list->doCustomSortingDragDrop(h.centreOf(QString::fromLatin1(c.target)));

        EXPECT_TRUE(sameOrders(h.orders(), c.orders)) << QStringLiteral("%1 %2 %3 %4 %5")
                                                              .arg(h.orders()[0]).arg(h.orders()[1])
                                                              .arg(h.orders()[2]).arg(h.orders()[3])
                                                              .arg(h.orders()[4]).toStdString();
        EXPECT_EQ(h.shownIds(), c.shown);
        EXPECT_TRUE(log.texts().value(0).startsWith(QStringLiteral("+Enter method doCustomSortingDragDrop")));
    }
}

// The drop leaves orders 1..5 untouched in three situations: custom sorting is off, the point hits
// no row, or the focused record index names no record.
TEST(BookListReorder, RefusedWithoutCustomSortingOrWithoutATarget)
{
    {
        FiveBooks h(false);
        h.list->FFocusedRecordIdx = h.recordIndex(QStringLiteral("B"));
        // With custom sorting off the view refuses internal drops, and a direct call to the drop
        // method still changes nothing.
        EXPECT_FALSE(h.view()->acceptsInternalDrop());
        h.list->doCustomSortingDragDrop(h.centreOf(QStringLiteral("D")));
        EXPECT_TRUE(sameOrders(h.orders(), {1, 2, 3, 4, 5}));
    }
    {
        FiveBooks h;
        h.list->FFocusedRecordIdx = h.recordIndex(QStringLiteral("B"));
        const QRect last = h.view()->visualRect(h.proxy()->index(4, 0));
        // Makes sure the point 20 pixels below the last row still lies inside the viewport, so it
        // misses every row without leaving the view.
        ASSERT_LT(last.bottom() + 20, h.view()->viewport()->height());
        h.list->doCustomSortingDragDrop(QPoint(5, last.bottom() + 20)); // below the last row
        // Only five records exist, so index 17 names none.
        h.list->FFocusedRecordIdx = 17; // no such record
        h.list->doCustomSortingDragDrop(h.centreOf(QStringLiteral("D")));
        EXPECT_TRUE(sameOrders(h.orders(), {1, 2, 3, 4, 5}));
    }
}

// A scan leaves every book ticked, so clicking B and D leaves A, C and E.
TEST(BookListDelete, DeletesTheTickedBooksOnlyAfterYes)
{
    FiveBooks h(false);
    h.click(QStringLiteral("B"));
    h.click(QStringLiteral("D"));
    ASSERT_EQ(h.tickedInTable(), (QStringList{"A", "C", "E"}));

    // The queued No answers the confirmation. The question is asked, but no book or file goes.
    h.questions.push(QMessageBox::No);
    h.list->actDeleteBookExecute();
    EXPECT_EQ(h.questions.asked, QStringList{DeleteQuestion});
    EXPECT_EQ(h.ids().size(), 5);
    EXPECT_TRUE(QFile::exists(h.path(QStringLiteral("a.zip"))));

    // Captured after the first call, so the trace lines belong to the second call only.
    LogCapture log;
    h.questions.push(QMessageBox::Yes);
    h.list->actDeleteBookExecute();
    // Only the unticked books stay in the table, and their files stay on disk.
    EXPECT_EQ(h.ids(), (QStringList{"B", "D"}));
    for (const char *name : {"a.zip", "c.zip", "e.zip"})
        EXPECT_FALSE(QFile::exists(h.path(QString::fromLatin1(name)))) << name;
    EXPECT_TRUE(QFile::exists(h.path(QStringLiteral("b.zip"))));
    EXPECT_TRUE(log.texts().value(0).startsWith(QStringLiteral("+Enter method actDeleteBookExetute")));
    EXPECT_TRUE(log.texts().value(1).startsWith(QStringLiteral(" +Enter method doDeleteSelectedBooks")));
}

// c.zip is removed before the delete, so deletion goes in table order: A and B go, C fails, and D
// and E are never tried.
TEST(BookListDelete, AFileThatCannotBeDeletedStopsNamingItsBookInSwedish)
{
    FiveBooks h(false);
    QFile::remove(h.path(QStringLiteral("c.zip"))); // gone before the next scan
    h.questions.push(QMessageBox::Yes);
    LogCapture log;
    // The failure must come out of doDeleteSelectedBooks as an EUserFailure. Reaching FAIL means
    // nothing was thrown.
    try {
        h.list->doDeleteSelectedBooks();
        FAIL() << "no error";
    } catch (const EUserFailure &e) {
        // The message names the book by its title, in Swedish. The system's text is not part of
        // it.
        EXPECT_EQ(e.Message(), QStringLiteral("Boken ”Bok C” gick inte att radera från nedladdningsmappen eftersom "
                                              "bokfilen inte längre finns i nedladdningsmappen."));
    }
    // The system's own words go to the log.
    const QString logged = log.texts().join('\n');
    EXPECT_TRUE(logged.contains(QStringLiteral("No such file or directory"))) << logged.toStdString();
    // Handled before the failure: gone; the rest stays.
    EXPECT_EQ(h.ids(), (QStringList{"C", "D", "E"}));
    EXPECT_TRUE(QFile::exists(h.path(QStringLiteral("d.zip"))));
}

// Run inside a private mount namespace (runWithRealCards): the download
// folder is made read-only there, as a folder on a write-protected medium.
TEST(BookListDelete, DISABLED_AWriteProtectedDownloadFolder)
{
    // The DISABLED_ prefix keeps Google Test from running this on its own. The wrapper below runs
    // it by name through runWithRealCards.
    FiveBooks h(false);
    const QString folder = QFileInfo(h.path(QStringLiteral("a.zip"))).path();
    // First the folder is bind-mounted onto itself, then that bind is remounted read-only. The
    // remount needs the bind to exist, so the order matters.
    for (const QStringList &arguments : {QStringList{"--bind", folder, folder},
                                         QStringList{"-o", "remount,bind,ro", folder, folder}}) {
        QProcess mount;
        mount.start(QStringLiteral("mount"), arguments);
        // Each mount step must finish within 10 seconds with exit code 0. Otherwise mount's error
        // output is shown.
        ASSERT_TRUE(mount.waitForFinished(10000) && mount.exitCode() == 0)
            << mount.readAllStandardError().toStdString();
    }
    h.questions.push(QMessageBox::Yes);
    try {
        h.list->doDeleteSelectedBooks();
        FAIL() << "no error";
    } catch (const EUserFailure &e) {
        EXPECT_EQ(e.Message(), QStringLiteral("Boken ”Bok A” gick inte att radera från nedladdningsmappen eftersom "
                                              "nedladdningsmappen är skrivskyddad."));
    }
    // A is the first to be deleted and fails, so all five books stay.
    EXPECT_EQ(h.ids().size(), 5);
    // Removes the read-only bind so that the folder can be cleaned up.
    QProcess::execute(QStringLiteral("umount"), {folder});
}

TEST(BookListDelete, AWriteProtectedDownloadFolderIsSaidToBeOne)
{
    // Runs the disabled test above by its name.
    runWithRealCards("DISABLED_AWriteProtectedDownloadFolder");
}

// A book's data and its zip file's name come from outside: whatever they
// hold, the list and the boxes show them on one line, reading as written.
TEST(BookListForgedNames, ShowAsPlainTextInTheListAndTheBoxes)
{
    // One book, whose zip is deleted once, so that each forged name goes through both the list and
    // the failing delete's message.
    BookListHarness h;
    h.book(QStringLiteral("a.zip"), QStringLiteral("A"), QStringLiteral("Alfa"));
    h.list->doPopulateSource();
    QAccessibleInterface *list = QAccessible::queryAccessibleInterface(h.view());
    ASSERT_TRUE(list && list->tableInterface());
    QAccessibleTableInterface *cells = list->tableInterface();
    // The zip goes, so that deleting the book fails and says so.
    ASSERT_TRUE(QFile::remove(h.path(QStringLiteral("a.zip"))));
    TBookTable &t = h.table();
    for (const ForgedName &name : forgedNames()) {
        SCOPED_TRACE(name.what);
        t.GotoBookmark(h.record(QStringLiteral("A")));
        t.Edit();
        // Title, author and narrator all get the same forged text.
        for (int field : {TBookTable::FTitle, TBookTable::FAuthor, TBookTable::FNarrator})
            t.Fields(field).SetAsString(name.forged);
        t.Post();
        for (int column : {TBookModel::ColTitle, TBookModel::ColAuthor, TBookModel::ColNarrator}) {
            // The display text and the accessible name of each cell must both equal the expected
            // shown form.
            EXPECT_EQ(h.proxy()->index(0, column).data(Qt::DisplayRole).toString(), name.shown) << column;
            ASSERT_NE(cells->cellAt(0, column), nullptr);
            EXPECT_EQ(cells->cellAt(0, column)->text(QAccessible::Name), name.shown) << column;
        }
        // Each pass queues its own Yes, because each delete asks again.
        h.questions.push(QMessageBox::Yes);
        try {
            h.list->doDeleteSelectedBooks();
            ADD_FAILURE() << "no error";
        } catch (const EUserFailure &e) {
            // The failure message embeds the title in its shown form, not the raw forged text.
            EXPECT_EQ(e.Message(), "Boken ”" + name.shown + "” gick inte att radera från nedladdningsmappen "
                                                            "eftersom bokfilen inte längre finns i nedladdningsmappen.");
        }
    }
}

// One line per ticked book, as "title av author (id)" with CRLF, in the order the rows are shown.
TEST(BookListClipboard, OneLinePerTickedBookFromTheTop)
{
    BookListHarness h;
    h.book(QStringLiteral("a.zip"), QStringLiteral("A-1"), QStringLiteral("Alfa"), QStringLiteral("Astrid"));
    h.book(QStringLiteral("b.zip"), QStringLiteral("B-2"), QStringLiteral("Beta"));
    h.book(QStringLiteral("c.zip"), QStringLiteral("C-3"), QStringLiteral("Gamma"), QStringLiteral("Gustav"));
    h.list->doPopulateSource();
    // Deselecting C's row through the selection model is enough to leave it out of the copy.
    h.view()->selectionModel()->select(h.proxy()->index(h.shownRow(QStringLiteral("C-3")), 0),
                                       QItemSelectionModel::Deselect | QItemSelectionModel::Rows);

    h.list->actCopyToClipboardExecute();
    const QString alfa = QStringLiteral("Alfa av Astrid (A-1)\r\n");
    // B has no author, so its line has two spaces between av and the parenthesis.
    const QString beta = QStringLiteral("Beta av  (B-2)\r\n");
    // The shown order of A-1 and B-2 is not fixed here, so the expected text follows it.
    EXPECT_EQ(QApplication::clipboard()->text(),
              h.shownRow(QStringLiteral("A-1")) < h.shownRow(QStringLiteral("B-2")) ? alfa + beta : beta + alfa);

    // With nothing ticked, copying leaves the clipboard empty.
    h.list->doUnselectAllBooks();
    h.list->doCopyToClipboard();
    EXPECT_EQ(QApplication::clipboard()->text(), QString());
}

TEST(BookListActions, TracesAndOpensTheDownloadFolder)
{
    FiveBooks h(false);
    LogCapture log;
    h.list->actSelectAllExecute();
    h.list->actUnselectAllExecute();
    h.list->actOpenDownloadFolderExecute();
    // The harness records opened folders instead of opening one. The download folder must be the
    // only entry.
    EXPECT_EQ(h.openedFolders, QStringList{h.folder});
    QStringList entered;
    // Nested entries are indented by a leading space, so the lines are trimmed before matching.
    // The third word is the method name.
    for (const QString &text : log.texts()) {
        if (text.trimmed().startsWith(QStringLiteral("+Enter method ")))
            entered << text.trimmed().section(QLatin1Char(' '), 2, 2);
    }
    EXPECT_EQ(entered, (QStringList{"actSelectAllExecute", "doSelectAllBooks", "actUnselectAllExecute",
                                    "doUnselectAllBoks", "actOpenDownloadFolderExecute"}));
}

// Ticking all books and unticking them (the tool bar, the list's menu,
// Ctrl+A) says how many books of the list are ticked afterwards, as the sort
// says how the list is sorted; books that cannot be ticked stay unticked
// and are told apart.
TEST(BookListActions, TickingAllAndNoneSaysHowManyBooksAreTicked)
{
    // afterAll is the announcement expected after select-all, for each count of books and of
    // unavailable ones.
    struct Case
    {
        const char *name;
        int books;
        QStringList unavailable;
        const char *afterAll;
    };
    const Case cases[] = {
        {"five books", 5, {}, "Alla 5 böcker är markerade"},
        {"one of five cannot be ticked", 5, {"C"}, "4 av 5 böcker är markerade"},
        {"four of five cannot be ticked", 5, {"A", "B", "C", "E"}, "1 av 5 böcker är markerad"},
        {"none can be ticked", 5, {"A", "B", "C", "D", "E"}, "Inga böcker är markerade"},
        {"a single book", 1, {}, "Den enda boken är markerad"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        BookListHarness h;
        for (int i = 0; i < c.books; ++i) {
            const QString id(QChar(u'A' + i));
            h.book(id.toLower() + QStringLiteral(".zip"), id, QStringLiteral("Bok ") + id);
        }
        h.list->doPopulateSource();
        ASSERT_EQ(h.proxy()->rowCount(), c.books);
        TBookTable &t = h.table();
        for (const QString &id : c.unavailable) {
            t.GotoBookmark(h.record(id));
            t.Edit();
            t.Fields(TBookTable::FState).SetAsInteger(int(TFileState::Unavailable));
            t.Post();
        }
        // Unticking first makes the first announcement the same in every case.
        h.list->actUnselectAllExecute();
        h.list->actSelectAllExecute();
        // Select-all ticks only the books that are not Unavailable.
        EXPECT_EQ(h.list->selectedRecordCount(), c.books - c.unavailable.size());
        h.list->actUnselectAllExecute();
        const QString none = QStringLiteral("Inga böcker är markerade");
        // Three announcements in order: untick, tick, untick.
        EXPECT_EQ(h.announced, (QStringList{none, QString::fromUtf8(c.afterAll), none}));
    }
}

// The title cell carries the check box. The last visible column carries the spoken preview, which
// is the id, then ". " and the description.
TEST(BookListAccessibility, TheTitleCellCarriesTheTickAndTheLastCellThePreview)
{
    BookListHarness h;
    DaisyBookBuilder(QStringLiteral("A"), QStringLiteral("Alfa"))
        .author(QStringLiteral("Astrid"))
        .narrator(QStringLiteral("Nils"))
        .description(QStringLiteral("Om en resa."))
        .audioFile(QStringLiteral("a.mp3"), 3000)
        .write(h.path(QStringLiteral("a.zip")));
    h.list->doPopulateSource();
    const QModelIndex title = h.proxy()->index(0, TBookModel::ColTitle);
    // VisibleColumnCount - 1 is the rightmost shown column.
    const QModelIndex last = h.proxy()->index(0, TBookModel::VisibleColumnCount - 1);
    // Read cell by cell, a row names each field once.
    EXPECT_FALSE(title.data(Qt::AccessibleTextRole).isValid());
    EXPECT_TRUE(title.data(Qt::AccessibleDescriptionRole).toString().isEmpty());
    EXPECT_EQ(last.data(Qt::AccessibleTextRole).toString(), QStringLiteral("A. Om en resa."));
    EXPECT_TRUE(title.flags() & Qt::ItemIsUserCheckable);
    EXPECT_FALSE(h.proxy()->index(0, TBookModel::ColAuthor).flags() & Qt::ItemIsUserCheckable);
    // The scan leaves the new book ticked.
    EXPECT_EQ(title.data(Qt::CheckStateRole).toInt(), Qt::Checked);

    h.list->doUnselectAllBooks();
    EXPECT_EQ(title.data(Qt::CheckStateRole).toInt(), Qt::Unchecked);

    // With the preview hidden, the last cell speaks only the id.
    h.list->setPreviewVisible(false);
    EXPECT_EQ(last.data(Qt::AccessibleTextRole).toString(), QStringLiteral("A"));

    // A book that cannot be ticked has no check box and says why.
    TBookTable &t = h.table();
    t.GotoBookmark(h.record(QStringLiteral("A")));
    t.Edit();
    t.Fields(TBookTable::FState).SetAsInteger(int(TFileState::Unavailable));
    t.Post();
    // Unavailable takes away the check box and gives the title cell UnobtainableHint as its
    // description.
    EXPECT_FALSE(title.flags() & Qt::ItemIsUserCheckable);
    EXPECT_EQ(title.data(Qt::AccessibleDescriptionRole).toString(), TBookModel::UnobtainableHint());
}

// Accessible cells must be stable objects: the same one each time it is asked for, toggled in
// place, and kept across a scan that changes nothing.
TEST(BookListAccessibility, OneObjectPerCellWhoseToggleTicksAndSaysSo)
{
    BookListHarness h;
    h.book(QStringLiteral("a.zip"), QStringLiteral("A"), QStringLiteral("Alfa"));
    h.book(QStringLiteral("b.zip"), QStringLiteral("B"), QStringLiteral("Beta"));
    h.list->doPopulateSource();
    QAccessibleInterface *list = QAccessible::queryAccessibleInterface(h.view());
    ASSERT_TRUE(list && list->tableInterface());
    QAccessibleTableInterface *table = list->tableInterface();
    ASSERT_EQ(table->rowCount(), 2);
    ASSERT_EQ(table->columnCount(), int(TBookModel::VisibleColumnCount));
    const int row = h.shownRow(QStringLiteral("B"));
    QAccessibleInterface *cell = table->cellAt(row, 0);
    ASSERT_TRUE(cell);
    // A screen reader recognises the focused cell again only when it is the same object.
    EXPECT_EQ(table->cellAt(row, 0), cell);
    // The children begin with one header row of columnCount cells, so row r, column 0 is child (r
    // + 1) × columnCount. For B shown at row 1 with 6 columns that would be child 12.
    EXPECT_EQ(list->child((row + 1) * table->columnCount()), cell);
    EXPECT_EQ(list->indexOfChild(cell), (row + 1) * table->columnCount());
    EXPECT_EQ(cell->text(QAccessible::Name), QStringLiteral("Beta"));
    // Child ColId lies in that header row, which is named by the column caption.
    EXPECT_EQ(list->child(TBookModel::ColId)->text(QAccessible::Name), QStringLiteral("Boknummer"));
    const auto labels = cell->relations(QAccessible::Label);
    ASSERT_EQ(labels.size(), 1);
    EXPECT_EQ(labels.first().first->text(QAccessible::Name), QStringLiteral("Vald"));
    EXPECT_TRUE(cell->state().checked);
    EXPECT_TRUE(cell->state().checkable);

    // Screen readers take a cell for a check box by its action "toggle".
    ASSERT_EQ(cell->actionInterface()->actionNames(), QStringList{QStringLiteral("toggle")});
    // The toggle unticks B both in the grid and in the table, and the same cell object reports the
    // new state.
    cell->actionInterface()->doAction(QStringLiteral("toggle"));
    EXPECT_FALSE(h.ticked(QStringLiteral("B")));
    EXPECT_FALSE(h.selected(QStringLiteral("B")));
    EXPECT_FALSE(cell->state().checked);
    EXPECT_EQ(table->cellAt(row, 0), cell);

    // A new scan that changes nothing keeps the cell; a book that goes takes its cells along.
    h.list->doPopulateSource();
    EXPECT_EQ(table->cellAt(h.shownRow(QStringLiteral("B")), 0), cell);
    QFile::remove(h.path(QStringLiteral("a.zip")));
    h.list->doPopulateSource();
    ASSERT_EQ(table->rowCount(), 1);
    EXPECT_EQ(table->cellAt(0, 0)->text(QAccessible::Name), QStringLiteral("Beta"));
    EXPECT_EQ(table->cellAt(1, 0), nullptr);
}

// In a list longer than the view, every key that moves the current row
// (the arrows, Home and End, Page Up and Page Down, with or without Ctrl)
// brings the new row into view, and its title cell is the focused, showing
// cell a screen reader reads: a cell out of view is not spoken.
TEST(BookListAccessibility, EveryKeyThatMovesTheCurrentRowShowsTheRowAndFocusesItsTitleCell)
{
    BookListHarness h;
    // Sixty books make a list longer than any ordinary view. Ids B00..B59 are padded to two
    // digits.
    constexpr int Books = 60;
    for (int i = 0; i < Books; ++i) {
        const QString id = QStringLiteral("B%1").arg(i, 2, 10, QLatin1Char('0'));
        h.book(id + QStringLiteral(".zip"), id, QStringLiteral("Bok ") + id);
    }
    h.list->doPopulateSource();
    ASSERT_EQ(h.proxy()->rowCount(), Books);
    // Key events reach the view only when its window is active and it has focus, so both are
    // awaited.
    QApplication::setActiveWindow(&h.host);
    ASSERT_TRUE(waitUntil([&] { return h.host.isActiveWindow(); }));
    h.view()->setFocus(Qt::TabFocusReason);
    ASSERT_TRUE(waitUntil([&] { return h.view()->hasFocus(); }));
    // The scan serves events while it reads the books, so the shown list
    // may have taken the focus while it was still empty: start on the first.
    h.view()->setCurrentIndex(h.proxy()->index(0, 0));
    QAccessibleInterface *list = QAccessible::queryAccessibleInterface(h.view());
    ASSERT_TRUE(list && list->tableInterface());
    const int last = Books - 1;
    // The last row must start outside the viewport. Otherwise the test could not show that keys
    // scroll.
    ASSERT_FALSE(h.view()->viewport()->rect().intersects(h.view()->visualRect(h.proxy()->index(last, 0))))
        << "the list must be longer than the view";

    struct Step
    {
        const char *name;
        Qt::Key key;
        Qt::KeyboardModifiers modifiers;
        std::function<bool(int row, int before)> lands;
    };
    // at(wanted) builds a check that ignores the row before and accepts only the row wanted.
    const auto at = [](int wanted) { return [wanted](int row, int) { return row == wanted; }; };
    // The steps run in sequence, each from where the last one left the current row. Page Up from
    // the last row must move more than one row. Up after Ctrl+End lands on the row before last.
    const Step steps[] = {
        {"End", Qt::Key_End, Qt::NoModifier, at(last)},
        {"Page Up", Qt::Key_PageUp, Qt::NoModifier, [](int row, int before) { return row < before - 1; }},
        {"Home", Qt::Key_Home, Qt::NoModifier, at(0)},
        {"Page Down", Qt::Key_PageDown, Qt::NoModifier, [](int row, int before) { return row > before + 1; }},
        {"Page Down again", Qt::Key_PageDown, Qt::NoModifier, [](int row, int before) { return row > before + 1; }},
        {"Down", Qt::Key_Down, Qt::NoModifier, [](int row, int before) { return row == before + 1; }},
        {"Ctrl+End", Qt::Key_End, Qt::ControlModifier, at(last)},
        {"Up", Qt::Key_Up, Qt::NoModifier, at(last - 1)},
        {"Ctrl+Home", Qt::Key_Home, Qt::ControlModifier, at(0)},
    };
    for (const Step &step : steps) {
        SCOPED_TRACE(step.name);
        const int before = h.view()->currentIndex().row();
        QTest::keyClick(h.view(), step.key, step.modifiers);
        const QModelIndex current = h.view()->currentIndex();
        ASSERT_TRUE(step.lands(current.row(), before)) << "from row " << before << " to row " << current.row();
        EXPECT_EQ(current.column(), 0);
        QAccessibleInterface *cell = list->tableInterface()->cellAt(current.row(), 0);
        ASSERT_TRUE(cell);
        // The focused accessible child must be the title cell of the new current row, shown and
        // not invisible.
        EXPECT_EQ(list->focusChild(), cell);
        EXPECT_TRUE(cell->state().focused);
        EXPECT_FALSE(cell->state().invisible) << "the row is out of view";
        // The cell's rectangle lies wholly inside the viewport, so the key scrolled the row fully
        // into view.
        EXPECT_TRUE(h.view()->viewport()->rect().contains(h.view()->visualRect(current)));
    }
}

TEST(BookDrag, CarriesTheIdsUnderItsOwnType)
{
    // The returned data is owned here and freed at the end of the test.
    std::unique_ptr<QMimeData> data(MakeBookDragData({QStringLiteral("A-1"), QStringLiteral("Ö-2")}));
    EXPECT_TRUE(IsBookDrag(data.get()));
    EXPECT_EQ(BookDragIds(data.get()), (QStringList{"A-1", "Ö-2"}));
    QMimeData plain;
    plain.setText(QStringLiteral("A-1"));
    // Plain text, even one holding a book id, is not a book drag, because the drag type is what
    // counts.
    EXPECT_FALSE(IsBookDrag(&plain));
}

// A reordering drop that fails ("Target record not found": a row of the grid
// whose book the table cannot find) is shown to the user in the error box;
// the exception does not leave the view's drop handler into Qt's event code.
TEST(BookListReorder, AFailingDropIsReportedToTheUser)
{
    // A record with only an order of 9 and state Available is added. With it in the table, the
    // drop of B onto D fails with "Target record not found".
    FiveBooks h;
    TBookTable &t = h.table();
    t.Append();
    t.Fields(TBookTable::FOrder).SetAsInteger(9);
    t.Fields(TBookTable::FState).SetAsInteger(int(TFileState::Available));
    t.Post();
    h.list->FFocusedRecordIdx = h.recordIndex(QStringLiteral("B"));
    ASSERT_TRUE(h.view()->acceptsInternalDrop());

    ErrorBoxWatcher boxes;
    // What the view's drop handler calls with the drop point.
    EXPECT_NO_THROW(h.view()->internalDrop(h.centreOf(QStringLiteral("D"))));
    // The box may not be shown yet when internalDrop returns, so the watcher is polled.
    ASSERT_TRUE(waitUntil([&] { return !boxes.texts.isEmpty(); }));
    EXPECT_EQ(boxes.texts, QStringList{QStringLiteral("Target record not found")});
}

// The list sorts from the keyboard through "Sortera efter" (the list's menu):
// one checkable entry per order the headers offer, ticked as the list is
// sorted, whether by the menu or by a header; the order is spoken and the
// list's description carries it.
TEST(BookListSort, SortsFromTheMenuAndSaysHow)
{
    // Custom sorting is off, so the menu starts at list order.
    FiveBooks h(false);
    QMenu *menu = h.list->sortMenu();
    ASSERT_NE(menu, nullptr);
    EXPECT_EQ(menu->title(), QStringLiteral("Sortera efter"));
    QStringList captions;
    for (QAction *entry : menu->actions()) {
        EXPECT_TRUE(entry->isCheckable());
        captions << entry->text();
    }
    EXPECT_EQ(captions, (QStringList{"Listans ordning", "Författare, stigande", "Författare, fallande",
                                     "Uppläsare, stigande", "Uppläsare, fallande", "Revisionsdatum, stigande",
                                     "Revisionsdatum, fallande"}));
    // Finds a menu entry by its exact caption, or returns null when none matches.
    const auto entry = [&](const char *caption) {
        for (QAction *a : menu->actions()) {
            if (a->text() == QString::fromUtf8(caption))
                return a;
        }
        return static_cast<QAction *>(nullptr);
    };
    // Captions of all checked entries. Exactly one is expected at each step.
    const auto checked = [&] {
        QStringList result;
        for (QAction *a : menu->actions()) {
            if (a->isChecked())
                result << a->text();
        }
        return result;
    };
    EXPECT_EQ(checked(), QStringList{QStringLiteral("Listans ordning")});

    struct Step
    {
        const char *choose; // a menu entry, or null for a click on the author header
        QStringList shown;
        const char *checked;
        const char *said;
    };
    // Authors: A Eva, B Dan, C Cecilia, D Bo, E Anna.
    const Step steps[] = {
        {"Författare, stigande", {"E", "D", "C", "B", "A"}, "Författare, stigande", "Sorterad efter författare, stigande"},
        {"Författare, fallande", {"A", "B", "C", "D", "E"}, "Författare, fallande", "Sorterad efter författare, fallande"},
        {"Listans ordning", {"A", "B", "C", "D", "E"}, "Listans ordning", "Sorterad i listans ordning"},
        {nullptr, {"E", "D", "C", "B", "A"}, "Författare, stigande", "Sorterad efter författare, stigande"},
        {nullptr, {"A", "B", "C", "D", "E"}, "Författare, fallande", "Sorterad efter författare, fallande"},
        {nullptr, {"A", "B", "C", "D", "E"}, "Listans ordning", "Sorterad i listans ordning"},
    };
    const QStringList &said = h.announced;
    for (const Step &step : steps) {
        // A null choice means a click on the author header. Three clicks cycle through ascending,
        // descending and back to list order.
        SCOPED_TRACE(step.choose ? step.choose : "header");
        if (step.choose) {
            QAction *a = entry(step.choose);
            ASSERT_NE(a, nullptr);
            a->trigger();
        } else {
            // Five pixels into the author section and five from the top lands inside that header
            // section.
            const int x = h.view()->header()->sectionViewportPosition(TBookModel::ColAuthor) + 5;
            QTest::mouseClick(h.view()->header()->viewport(), Qt::LeftButton, Qt::NoModifier, QPoint(x, 5));
        }
        EXPECT_EQ(h.shownIds(), step.shown);
        EXPECT_EQ(checked(), QStringList{QString::fromUtf8(step.checked)});
        ASSERT_FALSE(said.isEmpty());
        EXPECT_EQ(said.last(), QString::fromUtf8(step.said));
        const QString description = h.view()->accessibleDescription();
        // The list's description says "Sorterad efter" only while it is sorted by a column. The
        // list order is announced as "Sorterad i listans ordning" and has no "efter".
        EXPECT_EQ(description.contains(QStringLiteral("Sorterad efter")), QByteArray(step.said).contains("efter"))
            << description.toStdString();
    }
}
