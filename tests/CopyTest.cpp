#include "app/BookList.h"
#include "app/BookTable.h"
#include "app/Bookfile.h"
#include "app/CardOperations.h"
#include "app/CardPanel.h"
#include "app/CopyOperation.h"
#include "app/MainActions.h"
#include "app/MainToolBar.h"
#include "app/ProgressPanel.h"
#include "app/Settings.h"
#include "platform/ZipArchive.h"
#include "qcore/Assert.h"
#include "qcore/MemTable.h"
#include "support/CardWindowFixture.h"
#include "support/DaisyBookBuilder.h"
#include "support/ForgedNames.h"
#include "support/LogCapture.h"
#include "support/QtPrinters.h"
#include "support/RealCards.h"
#include "support/WaitUntil.h"

#include <QAction>
#include <QElapsedTimer>
#include <QDirIterator>
#include <QFontMetrics>
#include <QLabel>
#include <QProcess>
#include <QProgressBar>
#include <QScopeGuard>
#include <QTest>
#include <QTimer>

#include <condition_variable>
#include <map>
#include <mutex>

namespace {

struct Book
{
    QString id;
    QString zipName; // in the download folder
    int order;
    bool selected;
};

// The copy with real cards (folders presented through FakeSysfs), real zip
// files in a download folder and a book table as the book list keeps it.
class CopyTest : public CardWindowFixture, public ICopyWindow
{
protected:
    void SetUp() override
    {
        CardWindowFixture::SetUp();
        window.resize(800, 600);
        panel = new TProgressPanel(&window);
        bookTimer.setInterval(5000);
        bookTimer.start();
        table.Open();
        cards = std::make_unique<TCardOperations>(drives.get(), &eject, &flush, [this] { ++ejectFailures; }, nullptr);
        copy = std::make_unique<TCopyOperation>(
            TCopyInputs{table, *panel, *cards, questions, bookTimer, settings, *this, nullptr});
    }

    int selectedRecordCount() const override
    {
        if (selectedRows >= 0)
            return selectedRows;
        int count = 0;
        for (TRecordId id : table.RecordIds())
            count += table.RecordValue(id, TBookTable::FSelected).toBool() ? 1 : 0;
        return count;
    }
    QString focusedRecordId() const override { return focusedId; }
    void copyRunningChanged() override { runningSeen.append(copy->isRunning()); }
    void doRemoveNonExistsingBooksFromDataSet() override { ++removals; }
    void notify(const QString &title, const QString &body) override { notified.append(title + ": " + body); }

    // Writes the book's zip file (three files, about 250 kB) and its row.
    void addBook(const Book &book, qint64 contentSize = -1)
    {
        const QString zip = downloads() + "/" + book.zipName;
        DaisyBookBuilder(book.id, "Titel " + book.id)
            .author("Författare")
            .audioFile("a0001.mp3", 200000)
            .audioFile("a0002.mp3", 50000, false)
            .write(zip);
        platform::ZipArchive archive;
        archive.open(zip);
        table.Append();
        // As a scan keeps it: read from the book, cut to the field.
        table.FieldByName("id").SetAsString(readBookIdentity(archive)->id.left(TBookTable::IdSize));
        table.FieldByName("filename").SetAsString(zip);
        table.FieldByName("title").SetAsString("Titel " + book.id);
        table.FieldByName("contentSize").SetValue(contentSize >= 0 ? contentSize
                                                                   : qint64(archive.totalUncompressedSize()));
        table.FieldByName("selected").SetAsBoolean(book.selected);
        table.FieldByName("order").SetAsInteger(book.order);
        table.Post();
    }

    QStringList bookFolders(const QString &root) const
    {
        return QDir(root + "$VRDTB").entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name);
    }

    // Ticks exactly the books whose id `ticked` accepts.
    void tickOnly(const std::function<bool(const QString &id)> &ticked)
    {
        for (TRecordId record : table.RecordIds()) {
            table.GotoBookmark(record);
            table.Edit();
            table.Fields(TBookTable::FSelected).SetAsBoolean(ticked(table.IdOf(record)));
            table.Post();
        }
    }

    // Runs `action` once from inside the copy (which processes events at
    // every progress report), when it first reports a file whose path
    // contains `part`.
    void whenCopyReaches(const QString &part, std::function<void()> action)
    {
        poll = std::make_unique<QTimer>();
        poll->setInterval(0);
        QObject::connect(poll.get(), &QTimer::timeout, [this, part, action] {
            if (copy->lastExtractedFile().contains(part)) {
                poll->stop();
                action();
            }
        });
        poll->start();
    }

    // The run failed as a whole: every zip file still in the download
    // folder, nothing ejected or notified, the window back to idle.
    void expectFailedRunKeptEverything(const QStringList &zips)
    {
        for (const QString &zip : zips)
            EXPECT_TRUE(QFileInfo::exists(downloads() + "/" + zip)) << zip.toStdString();
        EXPECT_TRUE(eject.devices.isEmpty());
        EXPECT_EQ(removals, 0);
        EXPECT_TRUE(notified.isEmpty());
        EXPECT_FALSE(panel->isVisible());
        EXPECT_TRUE(bookTimer.isActive());
        EXPECT_FALSE(copy->isRunning());
    }

    // Runs the copy and returns the message of the exception that ended it,
    // or an empty text when none did.
    QString errorOf(const QStringList &cardRoots, bool deleteSources)
    {
        try {
            copy->doExtractBooks(cardRoots, deleteSources);
        } catch (const Exception &e) {
            return e.Message();
        }
        return QString();
    }

    // The "Expanding zip" lines: zip file name and target folder.
    static QStringList expansions(const LogCapture &log)
    {
        QStringList result;
        for (const QString &text : log.texts())
            if (text.contains("Expanding zip "))
                result.append(text.trimmed().mid(QStringLiteral("Expanding zip ").size()));
        return result;
    }

    QWidget window;
    TProgressPanel *panel = nullptr;
    QTimer bookTimer;
    TSettings settings;
    TBookTable table;
    std::unique_ptr<TCardOperations> cards;
    std::unique_ptr<TCopyOperation> copy;
    int selectedRows = -1; // -1: count the table's selected rows
    QString focusedId;
    int removals = 0;
    int ejectFailures = 0;
    QStringList notified;
    QList<bool> runningSeen;
    std::unique_ptr<QTimer> poll;
};

} // namespace

TEST_F(CopyTest, StartCopiesTheSelectedBooksInOrderThenDeletesFlushesAndEjects)
{
    QString device;
    const QString card = sysfs.addCard("KORT", &device);
    settings.FAutoEject = true;
    addBook({"id-3", "Tredje.zip", 3, true});
    addBook({"id-1", "Forsta.zip", 1, true});
    addBook({"id-2", "Andra.zip", 2, false});
    questions.push(QMessageBox::No);
    // A card whose folder is held open cannot be unmounted.
    int holdsAtEject = -1;
    eject.onEject = [&] { holdsAtEject = flush.liveHolds; };

    LogCapture log;
    copy->doExtractBooks({card}, true);

    ASSERT_EQ(questions.asked, QStringList{"Vill du tömma minneskortet innan kopieringen startar?"});
    EXPECT_EQ(questions.offered.first(), QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel);
    EXPECT_EQ(expansions(log), (QStringList{"Forsta.zip to " + card + "$VRDTB/Forsta - id-1",
                                            "Tredje.zip to " + card + "$VRDTB/Tredje - id-3"}));
    EXPECT_EQ(bookFolders(card), (QStringList{"Forsta - id-1", "Tredje - id-3"}));
    EXPECT_TRUE(QFileInfo(card + "$VRDTB/Forsta - id-1/a0001.mp3").isFile());
    EXPECT_TRUE(QFileInfo(card + "$VRDTB/Forsta - id-1/master.smil").isFile());
    // The copied zip files are gone, the other one stays.
    EXPECT_EQ(QDir(downloads()).entryList(QDir::Files), QStringList{"Andra.zip"});
    EXPECT_EQ(flush.paths, QStringList{card});
    EXPECT_EQ(eject.devices, QStringList{device});
    EXPECT_EQ(holdsAtEject, 0);
    EXPECT_EQ(ejectFailures, 0);
    EXPECT_EQ(removals, 1);
    EXPECT_EQ(notified, QStringList{"Kavrelo Viziredova: Alla böcker har kopierats"});
    EXPECT_TRUE(bookTimer.isActive());
    EXPECT_FALSE(panel->isVisible());
    // The table stays sorted by the user's order; the bar ends full.
    EXPECT_EQ(table.IndexFieldNames(), QStringLiteral("order"));
    EXPECT_GT(copy->maximum(), 0);
    EXPECT_EQ(copy->position(), copy->maximum());
    // The panel shows its last change when its time is up.
    EXPECT_TRUE(waitUntil([&] { return panel->pbarExtraction->value() == panel->pbarExtraction->maximum(); }));
}

TEST_F(CopyTest, AllCardsGetEveryBookWithTheSameNumbersBeforeTheNextBook)
{
    const QString a = sysfs.addCard("A");
    const QString b = sysfs.addCard("B, med komma");
    settings.FUseCustomSorting = true;
    addBook({"x1", "Ett.zip", 5, true});
    addBook({"x2", "Två.ZIP", 9, true});
    questions.push(QMessageBox::No);
    qint64 total = 0;
    for (TRecordId id : table.RecordIds())
        total += table.RecordValue(id, table.FieldIndex("contentSize")).toLongLong();

    LogCapture log;
    copy->doExtractBooks({a, b}, false);

    EXPECT_EQ(expansions(log), (QStringList{"Ett.zip to " + a + "$VRDTB/01 - Ett - x1",
                                            "Ett.zip to " + b + "$VRDTB/01 - Ett - x1",
                                            "Två.ZIP to " + a + "$VRDTB/02 - Två - x2",
                                            "Två.ZIP to " + b + "$VRDTB/02 - Två - x2"}));
    EXPECT_EQ(copy->maximum(), 2 * total);
    EXPECT_EQ(flush.paths, (QStringList{a, b}));
    // The menu entry's copy keeps the zip files and never ejects.
    EXPECT_EQ(QDir(downloads()).entryList(QDir::Files).size(), 2);
    EXPECT_TRUE(eject.devices.isEmpty());
}

TEST_F(CopyTest, NumberingRestartsEveryRunAndCopiesAgainBesideOrOver)
{
    const QString card = sysfs.addCard("A");
    settings.FUseCustomSorting = true;
    addBook({"a", "A.zip", 1, true});
    addBook({"b", "B.zip", 2, true});
    questions.push(QMessageBox::No);
    copy->doExtractBooks({card}, false);
    EXPECT_EQ(bookFolders(card), (QStringList{"01 - A - a", "02 - B - b"}));

    // A file left by the user in a book folder stays when the book comes again.
    QFile extra(card + "$VRDTB/01 - A - a/extra.txt");
    ASSERT_TRUE(extra.open(QIODevice::WriteOnly));
    extra.close();
    // Only B now: it is number 01 of this run, beside its old folder.
    table.First();
    table.Edit();
    table.FieldByName("selected").SetAsBoolean(false);
    table.Post();
    questions.push(QMessageBox::No);
    copy->doExtractBooks({card}, false);
    EXPECT_EQ(bookFolders(card), (QStringList{"01 - A - a", "01 - B - b", "02 - B - b"}));

    // A again as 01: overwritten in place, its other files kept.
    table.First();
    table.Edit();
    table.FieldByName("selected").SetAsBoolean(true);
    table.Post();
    table.Last();
    table.Edit();
    table.FieldByName("selected").SetAsBoolean(false);
    table.Post();
    questions.push(QMessageBox::No);
    copy->doExtractBooks({card}, false);
    EXPECT_TRUE(QFileInfo::exists(card + "$VRDTB/01 - A - a/extra.txt"));
    EXPECT_TRUE(QFileInfo::exists(card + "$VRDTB/01 - A - a/a0001.mp3"));

    // Yes empties the card first.
    questions.push(QMessageBox::Yes);
    copy->doExtractBooks({card}, false);
    EXPECT_EQ(bookFolders(card), QStringList{"01 - A - a"});
    EXPECT_FALSE(QFileInfo::exists(card + "$VRDTB/01 - A - a/extra.txt"));
}

TEST_F(CopyTest, CancelChangesNothing)
{
    const QString card = sysfs.addCard("A");
    QDir().mkpath(card + "$VRDTB/Gammal - 1");
    addBook({"a", "A.zip", 1, true});
    bool panelShown = false;
    // Cancel, or the box closed without an answer.
    for (QMessageBox::StandardButton answer : {QMessageBox::Cancel, QMessageBox::NoButton}) {
        questions.push(answer);
        LogCapture log;
        copy->doExtractBooks({card}, true);
        panelShown = panelShown || panel->isVisible();
        // Only the trace lines.
        for (const QString &text : log.texts())
            EXPECT_TRUE(text.contains("Enter method") || text.contains("Exit method")) << text.toStdString();
    }
    EXPECT_FALSE(panelShown);
    EXPECT_TRUE(bookTimer.isActive());
    EXPECT_EQ(bookFolders(card), QStringList{"Gammal - 1"});
    EXPECT_TRUE(QFileInfo::exists(downloads() + "/A.zip"));
    EXPECT_TRUE(flush.paths.isEmpty());
    EXPECT_TRUE(notified.isEmpty());
    EXPECT_EQ(table.IndexFieldNames(), QString());
}

TEST_F(CopyTest, WithoutASelectionTheLastPressedBookIsCopied)
{
    const QString card = sysfs.addCard("A");
    addBook({"Bok-1", "Ett.zip", 1, false});
    addBook({"Bok-2", "Två.zip", 2, false});
    selectedRows = 0;

    // Nobody pressed a book: nothing is unpacked, the rest of the run happens.
    questions.push(QMessageBox::No);
    copy->doExtractBooks({card}, true);
    EXPECT_TRUE(bookFolders(card).isEmpty());
    EXPECT_EQ(flush.paths, QStringList{card});
    EXPECT_EQ(notified.size(), 1);

    focusedId = "bok-2"; // ids compare ignoring case
    questions.push(QMessageBox::No);
    copy->doExtractBooks({card}, true);
    EXPECT_EQ(bookFolders(card), QStringList{"Två - Bok-2"});
    EXPECT_EQ(QDir(downloads()).entryList(QDir::Files), QStringList{"Ett.zip"});
}

TEST_F(CopyTest, GuardsOfTheTargetFolder)
{
    addBook({"a", "A.zip", 1, true});
    const QString zip = downloads() + "/A.zip";
    struct Case
    {
        QString target;
        QString message;
    };
    for (const Case &c : QList<Case>{{"", "Målet är inte angivet"},
                                     {"  ", "Målet är inte angivet"},
                                     {path("books/elsewhere"), "Målet är inte ett minneskort"}}) {
        SCOPED_TRACE(c.target.toStdString());
        try {
            copy->doExtractToDestination(zip, c.target);
            ADD_FAILURE() << "no guard failed";
        } catch (const EAssertionFailed &e) {
            EXPECT_EQ(e.Message(), c.message);
        }
    }
    EXPECT_FALSE(QFileInfo::exists(path("books/elsewhere")));

    // A book folder that is a link off the card leads nowhere.
    const QString card = sysfs.addCard("A");
    QDir().mkpath(path("outside"));
    ASSERT_TRUE(QFile::link(path("outside"), card + "$VRDTB"));
    EXPECT_THROW(copy->doExtractToDestination(zip, card + "$VRDTB/A - a"), EAssertionFailed);
    EXPECT_TRUE(QDir(path("outside")).isEmpty());
}

TEST_F(CopyTest, HostileIdentifiersStayInsideTheBookFolder)
{
    const QString card = sysfs.addCard("A");
    const QString longId = QString(300, QChar(u'ä'));
    const QList<QString> ids{"../../../outside", "a/b\\c:d*e?f\"g<h>i|j", "tab\there\nnewline\x7f",
                             "trailing . . .", "..", longId};
    int n = 0;
    for (const QString &id : ids)
        addBook({id, QStringLiteral("Bok%1.zip").arg(++n), n, true});
    // The book table keeps 20 characters of an id; a zip name as long as the
    // download folder allows makes the folder name too long instead.
    const QString longName = QString(118, QChar(u'å'));
    const QString wholeId = "C12345-" + QString(13, QChar(u'ö')); // 20 characters, 33 bytes
    addBook({wholeId, longName + ".zip", ++n, true});
    questions.push(QMessageBox::No);
    copy->doExtractBooks({card}, true);

    const QStringList folders = bookFolders(card);
    ASSERT_EQ(folders.size(), ids.size() + 1);
    for (const QString &folder : folders) {
        SCOPED_TRACE(folder.toStdString());
        EXPECT_LE(folder.toUtf8().size(), 255);
        EXPECT_EQ(platform::ZipArchive::unsafeNameReason(folder.toUtf8(), true), QString());
        EXPECT_TRUE(QFileInfo(card + "$VRDTB/" + folder + "/master.smil").isFile());
    }
    EXPECT_TRUE(folders.contains("Bok1 - .._.._.._outside"));
    EXPECT_TRUE(folders.contains("Bok2 - a_b_c_d_e_f_g_h_i_j"));
    EXPECT_TRUE(folders.contains("Bok4 - trailing"));
    // Cut from the name; the id stays whole.
    EXPECT_TRUE(folders.contains(longName.left(109) + " - " + wholeId)) << folders.join('|').toStdString();
    // Only the card's book folder and the download folder were written.
    EXPECT_EQ(QDir(card).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), QStringList{"$VRDTB"});
    EXPECT_FALSE(QFileInfo::exists(path("outside")));
}

TEST_F(CopyTest, SafeFolderNames)
{
    const QString utf8Cut = QString(127, QChar(u'å')) + "x" + QString(5, QChar(u'å'));
    const QString book = QString::fromUtf8("\xF0\x9F\x93\x9A"); // outside the BMP: a surrogate pair
    const struct
    {
        QString name;
        QString safe;
    } cases[] = {
        {"01 - Boken - 777", "01 - Boken - 777"},
        {"A/B", "A_B"},
        {"..", "_"},
        {" . ", "_"},
        {"x\x01y\x1fz", "x_y_z"},
        {"namn. ", "namn"},
        // 255 bytes of UTF-8 at most, cut between whole characters.
        {utf8Cut, QString(127, QChar(u'å')) + "x"},
        {QString(200, QChar(u'a')) + book + QString(60, QChar(u'b')),
         QString(200, QChar(u'a')) + book + QString(51, QChar(u'b'))},
        {QString(252, QChar(u'a')) + book + "b", QString(252, QChar(u'a'))},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name.toStdString());
        EXPECT_EQ(TCopyOperation::SafeFolderName(c.name), c.safe);
    }
    // The folder name part: the zip name up to its first ".zip", any case.
    EXPECT_EQ(TCopyOperation::BookFolderName("/media/k/", "02 - ", "/home/u/ned.zip/Boken.ZIP", "777"),
              "/media/k/$VRDTB/02 - Boken - 777");
    EXPECT_EQ(TCopyOperation::BookFolderName("/media/k", "", "/d/Boken.zip", "1"), "/media/k/$VRDTB/Boken - 1");

    // A name that must be cut gives way to the id, which stays whole.
    const QString longZip = "/d/" + QString(300, QChar(u'ö')) + ".zip";
    QStringList folders;
    for (const QString id : {"C12345", "C12399"}) {
        const QString folder = QFileInfo(TCopyOperation::BookFolderName("/k", "01 - ", longZip, id)).fileName();
        EXPECT_TRUE(folder.startsWith("01 - ööö")) << folder.toStdString();
        EXPECT_TRUE(folder.endsWith("ö - " + id)) << folder.toStdString();
        EXPECT_LE(folder.toUtf8().size(), 255);
        EXPECT_GE(folder.toUtf8().size(), 254);
        folders.append(folder);
    }
    EXPECT_NE(folders.first(), folders.last());
    // Forbidden characters and trailing dots of the id are made safe in the kept part too.
    EXPECT_EQ(TCopyOperation::SafeFolderName(QString(300, QChar(u'a')), " - a/b.."),
              QString(249, QChar(u'a')) + " - a_b");
}

TEST_F(CopyTest, CardFailingMidCopyKeepsEveryZipAndTheProgramGoesOn)
{
    const QString card = sysfs.addCard("A");
    addBook({"a", "A.zip", 1, true});
    addBook({"b", "B.zip", 2, true});
    // A file where the second book's folder must go: the card refuses it.
    QDir().mkpath(card + "$VRDTB");
    QFile blocker(card + "$VRDTB/B - b");
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    settings.FAutoEject = true;

    questions.push(QMessageBox::No);
    EXPECT_THROW(copy->doExtractBooks({card}, true), std::exception);
    EXPECT_FALSE(panel->isVisible());
    EXPECT_TRUE(bookTimer.isActive());
    EXPECT_TRUE(QFileInfo::exists(downloads() + "/A.zip"));
    EXPECT_TRUE(QFileInfo::exists(downloads() + "/B.zip"));
    EXPECT_TRUE(QFileInfo::exists(card + "$VRDTB/A - a/a0001.mp3"));
    EXPECT_TRUE(flush.paths.isEmpty());
    EXPECT_TRUE(eject.devices.isEmpty());
    EXPECT_EQ(removals, 0);
    EXPECT_TRUE(notified.isEmpty());

    // Once the card takes the book, the next run finishes.
    QFile::remove(card + "$VRDTB/B - b");
    questions.push(QMessageBox::No);
    copy->doExtractBooks({card}, true);
    EXPECT_EQ(bookFolders(card), (QStringList{"A - a", "B - b"}));
    EXPECT_EQ(notified.size(), 1);
}

TEST_F(CopyTest, AFailedFlushFailsTheCopyBeforeAnyZipIsDeleted)
{
    const QString a = sysfs.addCard("A");
    const QString b = sysfs.addCard("B");
    settings.FAutoEject = true;
    addBook({"x", "X.zip", 1, true});
    addBook({"y", "Y.zip", 2, true});
    flush.failing.insert(b, "writing to the medium failed: Input/output error");
    // A book folder of an earlier run stays, and so do the user's own files
    // in the folder of an earlier copy of X.
    QDir().mkpath(b + "$VRDTB/Gammal - 1");
    QDir().mkpath(b + "$VRDTB/X - x");
    for (const QString &file : {QStringLiteral("a0001.mp3"), QStringLiteral("Mina anteckningar.txt")}) {
        QFile earlier(b + "$VRDTB/X - x/" + file);
        ASSERT_TRUE(earlier.open(QIODevice::WriteOnly) && earlier.write("tidigare") > 0);
    }

    questions.push(QMessageBox::No);
    LogCapture log;
    const QString error = errorOf({a, b}, true);
    EXPECT_TRUE(error.startsWith("Det gick inte att skriva färdigt till minneskortet " + b)) << error.toStdString() << "<<";
    // The system's English reason goes to the log, not to the user.
    EXPECT_FALSE(error.contains("Input/output error")) << error.toStdString();
    EXPECT_TRUE(log.texts().join('\n').contains("Input/output error"));
    // Both cards were flushed, each once, and only after the unpacking.
    EXPECT_EQ(flush.paths, (QStringList{a, b}));
    expectFailedRunKeptEverything({"X.zip", "Y.zip"});
    // Nothing of this run on the failing card may pass for a whole book:
    // the new book's folder goes, the book copied over an earlier copy
    // takes its own files with it and leaves the user's.
    EXPECT_EQ(bookFolders(a), (QStringList{"X - x", "Y - y"}));
    EXPECT_EQ(bookFolders(b), (QStringList{"Gammal - 1", "X - x"}));
    EXPECT_EQ(QDir(b + "$VRDTB/X - x").entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
              QStringList{"Mina anteckningar.txt"});
    EXPECT_EQ(QDir(b).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden), QStringList{"$VRDTB"});
}

TEST_F(CopyTest, ACardGoneOrSwappedDuringTheLastBookFailsTheCopyAndKeepsEveryZip)
{
    // Unmounted, or another device mounted in its place.
    for (const bool swapped : {false, true}) {
        SCOPED_TRACE(swapped);
        const QString card = sysfs.addCard(swapped ? "Bytt" : "Borta");
        addBook({swapped ? "s1" : "g1", swapped ? "S1.zip" : "G1.zip", 1, true});
        addBook({swapped ? "s2" : "g2", swapped ? "S2.zip" : "G2.zip", 2, true});
        const QString other = swapped ? "sdz" : QString();
        whenCopyReaches(swapped ? "S2 - s2" : "G2 - g2", [&] {
            sysfs.unmount(card);
            if (swapped) {
                sysfs.addDisk(other, true);
                sysfs.addPartition(other, other + "1");
                sysfs.mount(other + "1", card);
            }
        });
        questions.push(QMessageBox::No);
        try {
            copy->doExtractBooks({card}, true);
            ADD_FAILURE() << "the changed card went unnoticed";
        } catch (const Exception &e) {
            EXPECT_TRUE(e.Message().startsWith("Minneskortet " + card)) << e.Message().toStdString();
        }
        expectFailedRunKeptEverything(swapped ? QStringList{"S1.zip", "S2.zip"} : QStringList{"G1.zip", "G2.zip"});
        // Only this round's books are chosen in the next.
        tickOnly([](const QString &) { return false; });
    }
}

TEST_F(CopyTest, TheBookFolderIsARealFolderOfTheCardOrTheCopyRefuses)
{
    const QString card = sysfs.addCard("A");
    const QString other = sysfs.addCard("B");
    QDir().mkpath(card + "Annat");
    addBook({"a", "A.zip", 1, true});
    const struct
    {
        const char *what;
        std::function<void()> make;
        QString refused; // the folder the message names
    } cases[] = {
        {"$VRDTB links to another folder on the card", [&] { QFile::link(card + "Annat", card + "$VRDTB"); },
         card + "$VRDTB"},
        {"$VRDTB links to another card's root", [&] { QFile::link(other, card + "$VRDTB"); }, card + "$VRDTB"},
        {"$VRDTB is a broken link", [&] { QFile::link(card + "saknas", card + "$VRDTB"); }, card + "$VRDTB"},
        {"$VRDTB is a file",
         [&] {
             QFile file(card + "$VRDTB");
             ASSERT_TRUE(file.open(QIODevice::WriteOnly));
         },
         card + "$VRDTB"},
        {"another file system is mounted on $VRDTB",
         [&] {
             QDir().mkpath(card + "$VRDTB");
             sysfs.addDisk("sdy", true);
             sysfs.mount("sdy", card + "$VRDTB");
         },
         card + "$VRDTB"},
        {"the book's folder links elsewhere on the card",
         [&] {
             QDir().mkpath(card + "$VRDTB");
             QFile::link(card + "Annat", card + "$VRDTB/A - a");
         },
         card + "$VRDTB/A - a"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        c.make();
        questions.push(QMessageBox::No);
        try {
            copy->doExtractBooks({card}, true);
            ADD_FAILURE() << "the copy went ahead";
        } catch (const EAssertionFailed &e) {
            EXPECT_EQ(e.Message(), "Mappen " + c.refused + " på minneskortet är inte en vanlig mapp");
        }
        expectFailedRunKeptEverything({"A.zip"});
        EXPECT_TRUE(QDir(card + "Annat").isEmpty());
        EXPECT_EQ(QDir(other).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), QStringList());
        sysfs.unmount(card + "$VRDTB");
        QFile::remove(card + "$VRDTB/A - a");
        QFile::remove(card + "$VRDTB");
        QDir(card + "$VRDTB").removeRecursively();
    }
    // A real folder takes the book.
    questions.push(QMessageBox::No);
    copy->doExtractBooks({card}, true);
    EXPECT_EQ(bookFolders(card), QStringList{"A - a"});
}

TEST_F(CopyTest, ABookWhoseFolderWasWrittenInThisRunIsLeftOutOnThatCard)
{
    const QString a = sysfs.addCard("A");
    const QString b = sysfs.addCard("B");
    // Both map to "Boken - 1 - 2"; the last two differ only in letter case.
    addBook({"1 - 2", "Boken.zip", 1, true});
    addBook({"2", "Boken - 1.zip", 2, true});
    addBook({"x", "liten.zip", 3, true});
    addBook({"X", "LITEN.zip", 4, true});

    questions.push(QMessageBox::No);
    const QString told = errorOf({a, b}, true);

    for (const QString &card : {a, b}) {
        EXPECT_EQ(bookFolders(card), (QStringList{"Boken - 1 - 2", "liten - x"}));
        // The first book's files, not overwritten by the second's.
        EXPECT_TRUE(QFileInfo::exists(card + "$VRDTB/Boken - 1 - 2/master.smil"));
    }
    EXPECT_EQ(QDir(downloads()).entryList(QDir::Files, QDir::Name), (QStringList{"Boken - 1.zip", "LITEN.zip"}));
    // Each book left out is named by its title, as the list shows it.
    for (const QString &card : {a, b}) {
        for (const QString &line :
             {"Boken ”Titel 2” kopierades inte till minneskortet " + card
                  + ": en annan bok i samma kopiering har redan mappen Boken - 1 - 2.",
              "Boken ”Titel X” kopierades inte till minneskortet " + card
                  + ": en annan bok i samma kopiering har redan mappen LITEN - X."})
            EXPECT_TRUE(told.split('\n').contains(line)) << line.toStdString() << "\n" << told.toStdString();
    }
    EXPECT_FALSE(told.contains("Titel 1 - 2"));
    EXPECT_FALSE(told.contains(".zip"));
    EXPECT_TRUE(notified.isEmpty());
    // The rest of the run went as usual.
    EXPECT_EQ(removals, 1);
    EXPECT_EQ(flush.paths.size(), 2);
}

TEST_F(CopyTest, TheCopyReadsItsSettingsAndChosenRowsOnceAtItsStart)
{
    const QString card = sysfs.addCard("A");
    settings.FUseCustomSorting = true;
    addBook({"a", "A.zip", 1, true});
    addBook({"b", "B.zip", 2, true});
    addBook({"c", "C.zip", 3, false});
    // While the first book is written: numbering off, B unticked, C ticked.
    whenCopyReaches("A - a", [&] {
        settings.FUseCustomSorting = false;
        tickOnly([](const QString &id) { return id == "c"; });
    });
    questions.push(QMessageBox::No);
    copy->doExtractBooks({card}, false);
    EXPECT_EQ(bookFolders(card), (QStringList{"01 - A - a", "02 - B - b"}));
    EXPECT_EQ(runningSeen, (QList<bool>{true, false}));
}

TEST_F(CopyTest, ABookWithoutRoomOnTheCardIsLeftOutBeforeItsFirstFileAndItsZipKept)
{
    const QString card = sysfs.addCard("Liten");
    // A real file system of 400 kB mounted on the card's folder: room for
    // one book of about 250 kB, not for two.
    QProcess mount;
    mount.start("mount", {"-t", "tmpfs", "-o", "size=400k", "tmpfs", card});
    if (!mount.waitForFinished(10000) || mount.exitStatus() != QProcess::NormalExit || mount.exitCode() != 0)
        return realFileSystemsUnavailable(QStringLiteral("cannot mount a small tmpfs here"));
    const auto unmount = qScopeGuard([&] { QProcess::execute("umount", {card}); });
    addBook({"a", "A.zip", 1, true});
    addBook({"b", "B.zip", 2, true});

    questions.push(QMessageBox::No);
    const QString told = errorOf({card}, true);

    EXPECT_EQ(bookFolders(card), QStringList{"A - a"});
    EXPECT_EQ(QDir(downloads()).entryList(QDir::Files), QStringList{"B.zip"});
    EXPECT_TRUE(told.contains("Boken ”Titel b” kopierades inte till minneskortet " + card
                              + ": boken behöver "))
        << told.toStdString();
    EXPECT_TRUE(told.contains(" ledigt.")) << told.toStdString();
    EXPECT_FALSE(told.contains(".zip")) << told.toStdString();
    EXPECT_TRUE(notified.isEmpty());
    EXPECT_FALSE(panel->isVisible());
    EXPECT_TRUE(bookTimer.isActive());
    EXPECT_EQ(copy->position(), copy->maximum());
}

// A book's title and a card's path come from outside: whatever they hold,
// the box names each on its own line, reading as written.
TEST_F(CopyTest, ForgedTitlesAndCardNamesShowAsPlainTextInTheBox)
{
    int n = 0;
    for (const ForgedName &name : forgedNames()) {
        SCOPED_TRACE(name.what);
        const QString id = QStringLiteral("f%1").arg(++n);
        const QString card = sysfs.addCard(name.forged);
        addBook({id, id + ".zip", n, true});
        table.GotoBookmark(TBookIdIndex(table).Find(id));
        table.Edit();
        table.FieldByName("title").SetAsString(name.forged);
        table.Post();
        tickOnly([&](const QString &ticked) { return ticked == id; });
        // Gone from the download folder: left out, and named in the box.
        ASSERT_TRUE(QFile::remove(downloads() + "/" + id + ".zip"));

        questions.push(QMessageBox::No);
        EXPECT_EQ(errorOf({card}, true),
                  "Några böcker kopierades inte. Deras bokfiler finns kvar i nedladdningsmappen.\n\nBoken ”" + name.shown
                      + "” kopierades inte till minneskortet " + sysfs.cardFolder(name.shown)
                      + "/ eftersom bokfilen inte längre finns i nedladdningsmappen.");
    }
}

TEST_F(CopyTest, ProgressStaysWithinTheBarAndShowsTheShortenedPath)
{
    const QString card = sysfs.addCard("A");
    // The table claims far less than the zip holds.
    addBook({"a", "A.zip", 1, true}, 10);
    QList<int> values;
    QObject::connect(panel->pbarExtraction, &QProgressBar::valueChanged, [&](int v) { values.append(v); });
    questions.push(QMessageBox::No);
    copy->doExtractBooks({card}, false);
    EXPECT_EQ(copy->maximum(), 10);
    EXPECT_EQ(copy->position(), 10);
    for (int v : values)
        EXPECT_LE(v, panel->pbarExtraction->maximum());
    EXPECT_TRUE(copy->lastExtractedFile().startsWith(card + "$VRDTB/A - a/"));
    // The file label shows such a path shortened to its width (a run this
    // short may end before the panel shows a file at all).
    panel->setFileName(copy->lastExtractedFile());
    panel->showPending();
    const QFontMetrics metrics(panel->lblFileName->font());
    EXPECT_LE(metrics.horizontalAdvance(panel->lblFileName->text()), panel->lblFileName->width());
    EXPECT_TRUE(panel->lblFileName->text().endsWith("/" + QFileInfo(copy->lastExtractedFile()).fileName()));
}

// What the unpacking left for the card to write is written out as a step
// of its own, named on the panel, with the bar short of its end until the
// card holds everything.
TEST_F(CopyTest, WritingOutIsAStepOfItsOwnAndTheBarIsFullOnlyAfterIt)
{
    const QString card = sysfs.addCard("A");
    addBook({"a", "A.zip", 1, true});
    // The card is written out once the panel was seen during it (or after
    // five seconds at most).
    std::mutex mutex;
    std::condition_variable seenChanged;
    bool seen = false;
    flush.duringFlush = [&] {
        std::unique_lock lock(mutex);
        seenChanged.wait_for(lock, std::chrono::seconds(5), [&] { return seen; });
    };
    const QStringList earlierSteps{QString(), "Tömmer minneskort", "A.zip"};
    QString stepDuringFlush;
    int barDuringFlush = -1;
    QTimer look;
    look.setInterval(0);
    QObject::connect(&look, &QTimer::timeout, [&] {
        if (!copy->isRunning() || earlierSteps.contains(panel->lblZipFile->text()))
            return;
        look.stop();
        stepDuringFlush = panel->lblZipFile->text();
        barDuringFlush = panel->pbarExtraction->value();
        const std::lock_guard lock(mutex);
        seen = true;
        seenChanged.notify_all();
    });
    look.start();
    questions.push(QMessageBox::No);
    copy->doExtractBooks({card}, true);

    const QString writingOut = QStringLiteral("Skriver till minneskortet \u2026");
    EXPECT_EQ(stepDuringFlush, writingOut);
    EXPECT_EQ(panel->pbarExtraction->accessibleName(), writingOut);
    EXPECT_GE(barDuringFlush, 0);
    EXPECT_LT(barDuringFlush, 100);
    EXPECT_EQ(copy->position(), copy->maximum());
    EXPECT_EQ(flush.paths, QStringList{card});
}

// What a screen reader hears of the panel (a label's text, which is its
// name, the bar's value and name) changes at most four times a second,
// however quickly the unpacking reports.
TEST_F(CopyTest, ThePanelChangesAtMostFourTimesASecond)
{
    const QString card = sysfs.addCard("A");
    // Many small files: a report for each, in quick succession.
    for (int b = 1; b <= 3; ++b) {
        const QString id = QStringLiteral("m%1").arg(b);
        DaisyBookBuilder builder(id, "Titel " + id);
        for (int i = 1; i <= 400; ++i)
            builder.audioFile(QString::asprintf("a%04d.mp3", i), 50000);
        const QString zip = downloads() + QStringLiteral("/M%1.zip").arg(b);
        builder.write(zip);
        table.Append();
        table.FieldByName("id").SetAsString(id);
        table.FieldByName("filename").SetAsString(zip);
        platform::ZipArchive archive;
        archive.open(zip);
        table.FieldByName("contentSize").SetValue(qint64(archive.totalUncompressedSize()));
        table.FieldByName("selected").SetAsBoolean(true);
        table.FieldByName("order").SetAsInteger(b);
        table.Post();
    }

    // When each part of the panel changed: the bar's value by its signal
    // (which comes with the accessibility event), the texts and the bar's
    // name as the event loop sees them change, looked at on every pass.
    // Each change is noted as the span in which it came: from the look
    // before it (or its signal) to the look that saw it.
    struct Span
    {
        qint64 from;
        qint64 to;
    };
    std::map<QString, std::vector<Span>> changes;
    QElapsedTimer since;
    since.start();
    QObject::connect(panel->pbarExtraction, &QProgressBar::valueChanged, [&] {
        const qint64 now = since.elapsed();
        changes["bar value"].push_back({now, now});
    });
    const auto texts = [&] {
        return std::map<QString, QString>{{"lblZipFile", panel->lblZipFile->text()},
                                          {"lblFileName", panel->lblFileName->text()},
                                          {"bar name", panel->pbarExtraction->accessibleName()}};
    };
    std::map<QString, QString> seen = texts();
    qint64 lastLook = 0;
    QTimer look;
    look.setInterval(0);
    QObject::connect(&look, &QTimer::timeout, [&] {
        const qint64 now = since.elapsed();
        for (const auto &[part, text] : texts()) {
            if (seen[part] != text)
                changes[part].push_back({lastLook, now});
            seen[part] = text;
        }
        lastLook = now;
    });
    look.start();

    questions.push(QMessageBox::No);
    copy->doExtractBooks({card}, false);
    RecordProperty("copyMs", int(since.elapsed()));
    // The last change shows when its time is up.
    QTest::qWait(2 * TProgressPanel::MinStepMs);
    ASSERT_EQ(bookFolders(card).size(), 3);

    // The panel did change: its step at the start and at the end, its bar.
    EXPECT_GE(changes["lblZipFile"].size(), 2u);
    EXPECT_GE(changes["bar value"].size(), 2u);
    // The looks run only when the copy lets events through, so a change may
    // be seen late: two changes are at most as far apart as the look that
    // saw the second and the look before the first. Far more than four
    // changes a second would still show.
    const qint64 shortest = TProgressPanel::MinStepMs * 3 / 5;
    for (const auto &[part, at] : changes) {
        SCOPED_TRACE(part.toStdString());
        for (size_t i = 1; i < at.size(); ++i)
            EXPECT_GE(at[i].to - at[i - 1].from, shortest) << "change " << i << " of " << at.size();
    }
}

TEST_F(CopyTest, ShortenedPaths)
{
    QFont font;
    font.setPixelSize(11);
    const QFontMetrics m(font);
    const QString path = "/media/anna/KORT/$VRDTB/01 - Boken - 777/a0001.mp3";
    const auto width = [&](const QString &text) { return m.horizontalAdvance(text); };
    const QString dots(QChar(0x2026));
    const struct
    {
        int width;
        QString shown;
    } cases[] = {
        {width(path), path},
        {width("/" + dots + "/anna/KORT/$VRDTB/01 - Boken - 777/a0001.mp3"),
         "/" + dots + "/anna/KORT/$VRDTB/01 - Boken - 777/a0001.mp3"},
        {width("/" + dots + "/01 - Boken - 777/a0001.mp3"), "/" + dots + "/01 - Boken - 777/a0001.mp3"},
        {width("/" + dots + "/a0001.mp3"), "/" + dots + "/a0001.mp3"},
        {width(dots + "/a0001.mp3"), dots + "/a0001.mp3"},
        {5, "a0001.mp3"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.width);
        EXPECT_EQ(TProgressPanel::ShortenPath(path, m, c.width), c.shown);
    }
}

namespace {

// The three triggers on the main window, with the book list filled by its
// own scan of the download folder.
class CopyTriggerTest : public CardWindowFixture
{
protected:
    std::unique_ptr<TMainForm> formWithBooks(const QStringList &names)
    {
        int n = 0;
        for (const QString &name : names)
            DaisyBookBuilder(QStringLiteral("ID-%1").arg(++n), name).audioFile("a0001.mp3", 20000)
                .write(downloads() + "/" + name + ".zip");
        auto form = makeForm();
        form->books->doPopulateSource();
        EXPECT_EQ(form->books->recordCount(), names.size());
        return form;
    }

    void untick(TMainForm &form, const QString &id)
    {
        TMemTable &table = form.books->tblBooks();
        ASSERT_TRUE(table.Locate("id", id));
        table.Edit();
        table.FieldByName("selected").SetAsBoolean(false);
        table.Post();
        form.books->doSyncGridSelectionWithDataset();
    }

    QStringList bookFolders(const QString &root) const
    {
        return QDir(root + "$VRDTB").entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name);
    }
};

} // namespace

TEST_F(CopyTriggerTest, StartNeedsExactlyOneCardBeforeItAsks)
{
    auto form = formWithBooks({"Ett"});
    for (int cards = 0; cards <= 2; cards += 2) {
        SCOPED_TRACE(cards);
        if (cards)
            for (const char *label : {"A", "B"})
                sysfs.addCard(label);
        form->doCheckForCard();
        try {
            form->doGo();
            ADD_FAILURE() << "no guard failed";
        } catch (const EAssertionFailed &e) {
            EXPECT_EQ(e.Message(), QStringLiteral("Implicit start kräver exakt en destination"));
        }
    }
    EXPECT_TRUE(questions.asked.isEmpty());
}

TEST_F(CopyTriggerTest, DropCopiesEverySelectedBookWhicheverRowWasDragged)
{
    writeSettings(false, true);
    const QString card = sysfs.addCard("A");
    auto form = formWithBooks({"Ett", "Två", "Tre", "Fyra"});
    untick(*form, "ID-4");
    // The dragged row, last pressed on, is the one not ticked.
    form->books->FFocusedRecordIdx = form->books->tblBooks().PositionOf(form->books->tblBooks().RecId());
    ASSERT_EQ(form->books->focusedRecordId(), QStringLiteral("ID-4"));
    form->doCheckForCard();
    questions.push(QMessageBox::No);

    form->OnDragDropDestination(form->pnlDestination->buttons().first());
    // The copy starts once the drop has returned.
    EXPECT_TRUE(questions.asked.isEmpty());
    ASSERT_TRUE(waitUntil([&] { return !notifications.presented.isEmpty()
                                       && notifications.presented.last().AlertBody == "Alla böcker har kopierats"; }));
    EXPECT_EQ(bookFolders(card), (QStringList{"Ett - ID-1", "Tre - ID-3", "Två - ID-2"}));
    EXPECT_EQ(QDir(downloads()).entryList(QDir::Files), QStringList{"Fyra.zip"});
    EXPECT_EQ(eject.devices.size(), 1);
    EXPECT_EQ(form->books->recordCount(), 1);
}

TEST_F(CopyTriggerTest, CopyHereAsksFirstKeepsTheZipFilesAndNeverEjects)
{
    writeSettings(false, true);
    const QString card = sysfs.addCard("A");
    auto form = formWithBooks({"Ett"});
    form->doCheckForCard();
    TDestinationButton *button = form->pnlDestination->buttons().first();

    questions.push(QMessageBox::No); // do not copy
    withMenuOpen(*form, button, [&] { form->alMain->actCopyHere->trigger(); });
    EXPECT_TRUE(bookFolders(card).isEmpty());

    questions.push(QMessageBox::Yes); // copy here
    questions.push(QMessageBox::No);  // do not empty the card
    withMenuOpen(*form, button, [&] { form->alMain->actCopyHere->trigger(); });
    EXPECT_EQ(questions.asked,
              (QStringList{"Vill du kopiera alla böcker hit? Bokfilerna kommer inte raderas från nedladdningsmappen.",
                           "Vill du kopiera alla böcker hit? Bokfilerna kommer inte raderas från nedladdningsmappen.",
                           "Vill du tömma minneskortet innan kopieringen startar?"}));
    EXPECT_EQ(bookFolders(card), QStringList{"Ett - ID-1"});
    EXPECT_EQ(QDir(downloads()).entryList(QDir::Files), QStringList{"Ett.zip"});
    EXPECT_TRUE(eject.devices.isEmpty());
    EXPECT_EQ(flush.paths, QStringList{card});
}

TEST(ProgressPanelTest, BarTakesSixtyFourBitSizesAndStaysWithinItsRange)
{
    QWidget window;
    TProgressPanel panel(&window);
    const qint64 gb = 1024LL * 1024 * 1024;
    const struct
    {
        qint64 position, maximum;
        double shownFraction;
    } cases[] = {
        {0, 0, 0.0},           // nothing to copy: an empty bar, not a busy indicator
        {50, 100, 0.5},
        {3 * gb, 6 * gb, 0.5}, // beyond int
        {-5, 100, 0.0},
        {200, 100, 1.0},
        {9 * gb, 8 * gb, 1.0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.maximum);
        panel.setProgress(c.position, c.maximum);
        panel.showPending();
        const QProgressBar *bar = panel.pbarExtraction;
        ASSERT_GT(bar->maximum(), bar->minimum());
        EXPECT_NEAR(double(bar->value() - bar->minimum()) / (bar->maximum() - bar->minimum()), c.shownFraction, 1e-6);
    }
}

TEST_F(CopyTriggerTest, BooksCannotBeDeletedWhileACopyRuns)
{
    writeSettings(false, true);
    const QString card = sysfs.addCard("A");
    auto form = formWithBooks({"Ett"});
    form->doCheckForCard();
    TDestinationButton *button = form->pnlDestination->buttons().first();

    // The window stays live inside the copy; try the delete action from there.
    bool deleteTried = false;
    QTimer poll;
    poll.setInterval(0);
    QObject::connect(&poll, &QTimer::timeout, form.get(), [&] {
        if (!form->copyOperation()->isRunning())
            return;
        poll.stop();
        deleteTried = true;
        form->alMain->actDeleteBook->trigger();
    });
    poll.start();
    questions.push(QMessageBox::Yes); // copy here
    questions.push(QMessageBox::No);  // do not empty the card
    withMenuOpen(*form, button, [&] { form->alMain->actCopyHere->trigger(); });

    EXPECT_TRUE(deleteTried);
    EXPECT_FALSE(questions.asked.contains("Vill du verkligen radera alla markerade böcker i nedladdningsmappen?"));
    EXPECT_EQ(bookFolders(card), QStringList{"Ett - ID-1"});
    EXPECT_EQ(QDir(downloads()).entryList(QDir::Files), QStringList{"Ett.zip"});
}

TEST_F(CopyTriggerTest, EveryCommandThatChangesBooksCardsOrSettingsIsUnavailableWhileACopyRuns)
{
    writeSettings(false, true);
    sysfs.addCard("A");
    auto form = formWithBooks({"Ett"});
    form->doCheckForCard();
    form->alMainUpdate();
    TDestinationButton *button = form->pnlDestination->buttons().first();
    TMainActions &actions = *form->alMain;
    const QList<QAction *> changing{actions.actGo,     actions.actCopyHere, actions.actDeleteBook,
                                    actions.actDeleteAll, actions.actEject, actions.actSettings,
                                    actions.actTogglePreview};
    const auto enabledOnes = [&] {
        QStringList names;
        for (QAction *action : changing)
            if (action->isEnabled())
                names.append(action->objectName());
        return names;
    };
    QStringList allNames;
    for (QAction *action : changing)
        allNames.append(action->objectName());
    ASSERT_EQ(enabledOnes(), allNames);

    // Looked at from inside the copy, which keeps the window live.
    QStringList enabledDuring{"not looked at"};
    bool dropTaken = true;
    bool settingsButtonEnabled = true;
    QTimer poll;
    poll.setInterval(0);
    QObject::connect(&poll, &QTimer::timeout, form.get(), [&] {
        if (!form->copyOperation()->isRunning())
            return;
        poll.stop();
        enabledDuring = enabledOnes();
        dropTaken = form->OnDragOverDestination(button, form->grdBooks());
        settingsButtonEnabled = form->pnlTop->btnSettings->isEnabled();
    });
    poll.start();
    questions.push(QMessageBox::No); // do not empty the card
    form->doExtractBooks(button->Paths(), false);

    EXPECT_EQ(enabledDuring, QStringList());
    EXPECT_FALSE(dropTaken);
    // The tool bar's button follows its action, so a screen reader reads it as unavailable.
    EXPECT_FALSE(settingsButtonEnabled);
    EXPECT_EQ(enabledOnes(), allNames);
    EXPECT_TRUE(form->OnDragOverDestination(button, form->grdBooks()));
}

// With two cards Starta cannot choose a card, but each card's menu can copy
// to its own card, and "Alla" copies to both from the keyboard.
TEST_F(CopyTriggerTest, WithTwoCardsTheMenuCopiesToItsCardAndAllaTakesTheKeyboard)
{
    const QString first = sysfs.addCard("A");
    const QString second = sysfs.addCard("B");
    auto form = formWithBooks({"Ett"});
    form->doCheckForCard();
    ASSERT_EQ(form->pnlDestination->buttonCount(), 3);
    form->alMainUpdate();
    EXPECT_FALSE(form->alMain->actGo->isEnabled());
    EXPECT_TRUE(form->alMain->actCopyHere->isEnabled());

    questions.push(QMessageBox::Yes); // copy here
    questions.push(QMessageBox::No);  // do not empty the card
    withMenuOpen(*form, form->pnlDestination->buttons().at(1), [&] { form->alMain->actCopyHere->trigger(); });
    EXPECT_TRUE(bookFolders(first).isEmpty());
    EXPECT_EQ(bookFolders(second), QStringList{"Ett - ID-1"});

    // Without a ticked book there is nothing to copy.
    form->books->doUnselectAllBooks();
    form->alMainUpdate();
    EXPECT_FALSE(form->alMain->actCopyHere->isEnabled());
    TDestinationButton *all = form->pnlDestination->buttons().last();
    ASSERT_TRUE(all->isAllCardsButton());
    // What a screen reader reads out says how.
    EXPECT_TRUE(all->accessibleDescription().contains("mellanslag eller Enter"));
    const QString cardDescription = form->pnlDestination->buttons().first()->accessibleDescription();
    EXPECT_TRUE(cardDescription.contains("när minst en bok är markerad")) << cardDescription.toStdString();
    questions.asked.clear();
    QTest::keyClick(all, Qt::Key_Space);
    QCoreApplication::processEvents();
    EXPECT_TRUE(questions.asked.isEmpty());

    // A click does nothing, as before; Space, Return and Enter copy as a drop.
    form->books->doSelectAllBooks();
    QTest::mouseClick(all, Qt::LeftButton);
    QCoreApplication::processEvents();
    EXPECT_TRUE(questions.asked.isEmpty());
    int round = 0;
    for (const Qt::Key key : {Qt::Key_Space, Qt::Key_Return, Qt::Key_Enter}) {
        SCOPED_TRACE(key);
        ++round;
        DaisyBookBuilder(QStringLiteral("K-%1").arg(round), "Bok").audioFile("a0001.mp3", 2000)
            .write(downloads() + QStringLiteral("/Bok %1.zip").arg(round));
        form->books->doPopulateSource();
        form->books->doSelectAllBooks();
        notifications.presented.clear();
        questions.asked.clear();
        questions.push(QMessageBox::No);
        QTest::keyClick(all, key);
        ASSERT_TRUE(waitUntil([&] { return !notifications.presented.isEmpty(); }));
        EXPECT_EQ(questions.asked, QStringList{"Vill du tömma minneskortet innan kopieringen startar?"});
        const QString folder = QStringLiteral("Bok %1 - K-%1").arg(round);
        EXPECT_TRUE(bookFolders(first).contains(folder));
        EXPECT_TRUE(bookFolders(second).contains(folder));
        EXPECT_EQ(QDir(downloads()).entryList(QDir::Files), QStringList());
    }
}

// A zip's name and the paths in it come from outside: the panel shows them
// as written, never as markup or a link that a click would open.
TEST(ProgressPanelTest, NamesThatLookLikeMarkupAreShownAsWritten)
{
    QWidget window;
    TProgressPanel panel(&window);
    const QString name = QStringLiteral("<a href=\"http://evil.test\">Klicka här</a>.zip");
    panel.setStep(name);
    panel.setFileName(QStringLiteral("/media/KORT/$VRDTB/<b>Bok</b>/ncc.html"));
    panel.showPending();
    for (const QLabel *label : {panel.lblZipFile, panel.lblFileName}) {
        SCOPED_TRACE(label->objectName().toStdString());
        EXPECT_EQ(label->textFormat(), Qt::PlainText);
        EXPECT_FALSE(label->openExternalLinks());
    }
    EXPECT_EQ(panel.lblZipFile->text(), name);
}
