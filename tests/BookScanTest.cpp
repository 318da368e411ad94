#include "platform/FileLocks.h"
#include "app/UserFailure.h"
#include "qcore/IOUtils.h"
#include "support/BookListHarness.h"
#include "support/FileHolder.h"
#include "support/LogCapture.h"
#include "support/WaitUntil.h"
#include "support/ZipBuilder.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QHeaderView>
#include <QLocale>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTimer>

#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <functional>
#include <mutex>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

using testing::Contains;
using testing::Not;

namespace {

const QString NewBooksText = QStringLiteral("Det finns nedladdade minneskortsböcker. Klicka här för att kopiera dem");

QStringList failures(const LogCapture &log)
{
    QStringList result;
    for (const QString &text : log.texts()) {
        if (text.startsWith(QStringLiteral("Failed to add book ")))
            result << text;
    }
    return result;
}

// The platform's checks, each asked path noted in order.
class RecordingLocks : public platform::FileLocks
{
public:
    bool canOpenExclusively(const QString &path) override
    {
        asked << QFileInfo(path).fileName();
        return platform::FileLocks::instance().canOpenExclusively(path);
    }
    int openReadRefusingWriters(const QString &path, QString *error) override
    {
        return platform::FileLocks::instance().openReadRefusingWriters(path, error);
    }
    QStringList asked;
};

// A file system on which opening a file whose name holds "stalls" (or that
// the given test picks) stalls until it is released (or until the longest
// stall has passed): every other call goes to the platform's lock service at
// once. The scan's reading thread may still be in the stalled open when the
// scan has moved on, so it must outlive the test's scans, and the test
// releases it before it ends.
class StallingLocks : public platform::FileLocks
{
public:
    explicit StallingLocks(std::chrono::milliseconds longest, std::function<bool(const QString &)> stalls = {})
        : m_longest(longest), m_stalls(std::move(stalls))
    {
        if (!m_stalls)
            m_stalls = [](const QString &path) { return QFileInfo(path).fileName().contains(QStringLiteral("stalls")); };
    }
    bool canOpenExclusively(const QString &path) override
    {
        return platform::FileLocks::instance().canOpenExclusively(path);
    }
    int openReadRefusingWriters(const QString &path, QString *error) override
    {
        if (m_stalls(path)) {
            std::unique_lock lock(m_mutex);
            ++m_stalledOpens;
            ++m_inStall;
            m_released.wait_for(lock, m_longest, [this] { return m_open; });
            --m_inStall;
        }
        return platform::FileLocks::instance().openReadRefusingWriters(path, error);
    }
    void release()
    {
        const std::lock_guard lock(m_mutex);
        m_open = true;
        m_released.notify_all();
    }
    // How often stalling files were opened, and how many opens wait now.
    int stalledOpens() const
    {
        const std::lock_guard lock(m_mutex);
        return m_stalledOpens;
    }
    int inStall() const
    {
        const std::lock_guard lock(m_mutex);
        return m_inStall;
    }

private:
    const std::chrono::milliseconds m_longest;
    std::function<bool(const QString &)> m_stalls;
    mutable std::mutex m_mutex;
    std::condition_variable m_released;
    bool m_open = false;
    int m_stalledOpens = 0;
    int m_inStall = 0;
};

// Notes how the event loop answered while a scan ran: the ticks of a 10 ms
// timer, and whether a call queued before the scan ran before it ended.
struct AnswersDuringScan
{
    int ticks = 0;
    bool queuedCallRan = false;
};

AnswersDuringScan scanNoting(BookListHarness &h)
{
    AnswersDuringScan answers;
    bool scanning = false;
    QTimer ticker;
    ticker.setInterval(10);
    QObject::connect(&ticker, &QTimer::timeout, [&] {
        if (scanning)
            ++answers.ticks;
    });
    ticker.start();
    QMetaObject::invokeMethod(
        h.list.get(), [&] { answers.queuedCallRan = scanning; }, Qt::QueuedConnection);
    scanning = true;
    h.list->doPopulateSource();
    scanning = false;
    QCoreApplication::processEvents();
    return answers;
}

} // namespace

TEST(BookScan, ReadsEveryBookOfTheFolderAndPassesOverWhatIsNoBook)
{
    QLocale::setDefault(QLocale(QLocale::Swedish, QLocale::Sweden));
    BookListHarness h;
    const DaisyBookBuilder full = DaisyBookBuilder(QStringLiteral("MTM-1"), QStringLiteral("Röda rummet"))
                                      .author(QStringLiteral("August Strindberg"))
                                      .narrator(QStringLiteral("Anna Läsare"))
                                      .description(QStringLiteral("En roman"))
                                      .revisionDate(QStringLiteral("2019-03-28"))
                                      .audioFile(QStringLiteral("a.mp3"), 5000);
    full.write(h.path(QStringLiteral("roda.zip")));
    h.book(QStringLiteral("CAPS.ZIP"), QStringLiteral("MTM-2"), QStringLiteral("Versaler"));
    DaisyBookBuilder(QStringLiteral("X"), QStringLiteral("x")).withoutMasterSmil().write(h.path(QStringLiteral("other.zip")));
    QDir(h.folder).mkpath(QStringLiteral("sub"));
    h.book(QStringLiteral("sub/deep.zip"), QStringLiteral("MTM-3"), QStringLiteral("Undermapp"));
    h.book(QStringLiteral("notazip.txt"), QStringLiteral("MTM-4"), QStringLiteral("Fel ändelse"));
    QFile damaged(h.path(QStringLiteral("damaged.zip")));
    ASSERT_TRUE(damaged.open(QIODevice::WriteOnly));
    damaged.write("this is no zip archive");
    damaged.close();

    LogCapture log;
    h.list->doPopulateSource();

    QStringList ids = h.ids();
    ids.sort();
    EXPECT_EQ(ids, (QStringList{QStringLiteral("MTM-1"), QStringLiteral("MTM-2")}));
    EXPECT_EQ(h.value(QStringLiteral("MTM-1"), TBookTable::FTitle).toString(), QStringLiteral("Röda rummet"));
    EXPECT_EQ(h.value(QStringLiteral("MTM-1"), TBookTable::FAuthor).toString(), QStringLiteral("August Strindberg"));
    EXPECT_EQ(h.value(QStringLiteral("MTM-1"), TBookTable::FNarrator).toString(), QStringLiteral("Anna Läsare"));
    EXPECT_EQ(h.value(QStringLiteral("MTM-1"), TBookTable::FDescription).toString(), QStringLiteral("En roman"));
    EXPECT_EQ(h.value(QStringLiteral("MTM-1"), TBookTable::FRevisionDate).toDouble(),
              TDateTime::fromDate(QDate(2019, 3, 28)).value);
    EXPECT_EQ(h.value(QStringLiteral("MTM-1"), TBookTable::FContentSize).toLongLong(),
              full.masterSmilDocument().size() + full.nccDocument().size() + 5000);
    EXPECT_EQ(h.value(QStringLiteral("MTM-1"), TBookTable::FFilename).toString(), h.path(QStringLiteral("roda.zip")));
    EXPECT_GT(h.value(QStringLiteral("MTM-1"), TBookTable::FDownloaded).toDouble(), 40000.0);
    // A book without a revision date leaves the field empty.
    EXPECT_TRUE(h.value(QStringLiteral("MTM-2"), TBookTable::FRevisionDate).isNull());
    for (const QString &id : {QStringLiteral("MTM-1"), QStringLiteral("MTM-2")}) {
        EXPECT_EQ(h.state(id), TFileState::Available);
        EXPECT_TRUE(h.selected(id));
        EXPECT_TRUE(h.ticked(id));
    }
    // Only the damaged zip is reported; the zip that holds no book is passed over in silence.
    EXPECT_EQ(failures(log).size(), 1);
    EXPECT_TRUE(failures(log).value(0).startsWith(QStringLiteral("Failed to add book damaged.zip=")));
    QLocale::setDefault(QLocale::system());
}

// A book whose master.smil is packed with a method the extraction cannot
// unpack (LZMA here) was listed with an empty id and title, and its copy
// refused: it is left out as a damaged zip is, and the log says why.
TEST(BookScan, ABookPackedWithAMethodThatCannotBeUnpackedIsLeftOut)
{
    BookListHarness h;
    h.book(QStringLiteral("good.zip"), QStringLiteral("GOOD"), QStringLiteral("Bra"));
    h.book(QStringLiteral("lzma.zip"), QStringLiteral("LZMA"), QStringLiteral("Packad"));
    constexpr quint16 Lzma = 14;
    ZipBuilder::setMethod(h.path(QStringLiteral("lzma.zip")), "master.smil", Lzma);

    LogCapture log;
    h.list->doPopulateSource();

    EXPECT_EQ(h.ids(), QStringList{QStringLiteral("GOOD")});
    ASSERT_EQ(failures(log).size(), 1);
    EXPECT_TRUE(failures(log).value(0).startsWith(QStringLiteral("Failed to add book lzma.zip=")));
    EXPECT_TRUE(failures(log).value(0).contains(
        QStringLiteral("entry master.smil is packed with compression method 14, which cannot be unpacked")))
        << failures(log).value(0).toStdString();
}

TEST(BookScan, NewBooksComeLastAndAreNumberedAfterEveryScan)
{
    BookListHarness h;
    h.book(QStringLiteral("b.zip"), QStringLiteral("B"), QStringLiteral("Bertil"));
    h.list->doPopulateSource();
    h.book(QStringLiteral("a.zip"), QStringLiteral("A"), QStringLiteral("Adam"));
    h.book(QStringLiteral("c.zip"), QStringLiteral("C"), QStringLiteral("Caesar"));
    h.list->doPopulateSource();

    ASSERT_EQ(h.ids().size(), 3);
    EXPECT_EQ(h.ids().first(), QStringLiteral("B"));
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(h.order(h.ids().at(i)), i + 1);
    EXPECT_EQ(h.shownIds(), h.ids());

    // A vanished file leaves at the next scan; the others are numbered again.
    QFile::remove(h.path(QStringLiteral("b.zip")));
    h.list->doPopulateSource();
    EXPECT_THAT(h.ids(), Not(Contains(QStringLiteral("B"))));
    EXPECT_EQ(h.order(h.ids().at(0)), 1);
    EXPECT_EQ(h.order(h.ids().at(1)), 2);
}

TEST(BookScan, WithCustomSortingANewBookTakesNumberOneAndTitlesDecide)
{
    BookListHarness h;
    h.settings.setUseCustomSorting(true);
    h.book(QStringLiteral("1.zip"), QStringLiteral("A"), QStringLiteral("Bertil"));
    h.book(QStringLiteral("2.zip"), QStringLiteral("B"), QStringLiteral("David"));
    h.book(QStringLiteral("3.zip"), QStringLiteral("C"), QStringLiteral("Erik"));
    h.list->doPopulateSource();
    EXPECT_EQ(h.order(QStringLiteral("A")), 1);
    EXPECT_EQ(h.order(QStringLiteral("B")), 2);
    EXPECT_EQ(h.order(QStringLiteral("C")), 3);

    h.book(QStringLiteral("4.zip"), QStringLiteral("D"), QStringLiteral("Adam"));
    h.book(QStringLiteral("5.zip"), QStringLiteral("E"), QStringLiteral("Caesar"));
    h.list->doPopulateSource();

    EXPECT_EQ(h.order(QStringLiteral("D")), 1);
    EXPECT_EQ(h.order(QStringLiteral("E")), 2);
    EXPECT_EQ(h.order(QStringLiteral("C")), 3);
    // order, then title: D "Adam" 1, A "Bertil" 1, E "Caesar" 2, B "David" 2, C 3.
    EXPECT_EQ(h.shownIds(), (QStringList{"D", "A", "E", "B", "C"}));
}

TEST(BookScan, TwoZipFilesWithOneIdShareARowAndTheLaterDecides)
{
    BookListHarness h;
    h.settings.setUseCustomSorting(true); // the files are then met in name order
    h.book(QStringLiteral("a.zip"), QStringLiteral("MTM-77"), QStringLiteral("Första"));
    h.book(QStringLiteral("b.zip"), QStringLiteral("mtm-77"), QStringLiteral("Andra"));
    h.list->doPopulateSource();

    EXPECT_EQ(h.ids(), QStringList{QStringLiteral("mtm-77")});
    EXPECT_EQ(h.value(QStringLiteral("MTM-77"), TBookTable::FFilename).toString(), h.path(QStringLiteral("b.zip")));
    EXPECT_EQ(h.value(QStringLiteral("MTM-77"), TBookTable::FTitle).toString(), QStringLiteral("Andra"));
}

TEST(BookScan, AnIdLongerThanItsFieldKeepsOneRow)
{
    BookListHarness h;
    const QString id = QStringLiteral("urn:uuid:0f8fad5b-d9cb-469f-a165-70867728950e");
    h.book(QStringLiteral("long.zip"), id, QStringLiteral("Lång"));
    h.list->doPopulateSource();
    h.list->doPopulateSource();
    EXPECT_EQ(h.ids(), QStringList{id.left(TBookTable::IdSize)});
}

TEST(BookScan, ABookStillBeingWrittenAppearsOnceItIsFree)
{
    BookListHarness h;
    h.book(QStringLiteral("dl.zip"), QStringLiteral("DL"), QStringLiteral("Nedladdas"));
    LogCapture log;
    {
        FileHolder writer(h.path(QStringLiteral("dl.zip")), FileHolder::Mode::Write);
        ASSERT_TRUE(writer.isHolding());
        h.list->doPopulateSource();
        EXPECT_TRUE(h.ids().isEmpty());
        EXPECT_EQ(failures(log).size(), 1);
        EXPECT_TRUE(failures(log).value(0).startsWith(QStringLiteral("Failed to add book dl.zip=")));
    }
    h.list->doPopulateSource();
    EXPECT_EQ(h.ids(), QStringList{QStringLiteral("DL")});
    EXPECT_EQ(h.state(QStringLiteral("DL")), TFileState::Available);
    EXPECT_TRUE(h.selected(QStringLiteral("DL")));
    EXPECT_TRUE(h.ticked(QStringLiteral("DL")));
}

// Busy files are tried in turns within one wait, not one wait after another;
// each still gets the five tries of its own wait.
TEST(BookScan, BusyFilesAreWaitedForTogether)
{
    RecordingLocks locks;
    BookListHarness h(&locks);
    const QStringList busy{QStringLiteral("b1.zip"), QStringLiteral("b2.zip"), QStringLiteral("b3.zip")};
    h.book(QStringLiteral("free.zip"), QStringLiteral("F"), QStringLiteral("Fri"));
    std::vector<std::unique_ptr<FileHolder>> writers;
    for (const QString &name : busy) {
        h.book(name, name, name);
        writers.push_back(std::make_unique<FileHolder>(h.path(name), FileHolder::Mode::Write));
        ASSERT_TRUE(writers.back()->isHolding());
    }

    h.list->doPopulateSource();

    EXPECT_EQ(locks.asked.count(QStringLiteral("free.zip")), 1);
    QStringList turns = locks.asked;
    turns.removeAll(QStringLiteral("free.zip"));
    ASSERT_EQ(turns.size(), 5 * busy.size()) << turns.join(u' ').toStdString();
    for (qsizetype i = 0; i < turns.size(); i += busy.size()) {
        QStringList round = turns.mid(i, busy.size());
        round.sort();
        EXPECT_EQ(round, busy) << "try " << i / busy.size() + 1 << " of " << turns.join(u' ').toStdString();
    }
    EXPECT_EQ(h.ids(), QStringList{QStringLiteral("F")});
}

// A FIFO, a device or a broken link named like a zip can never become a free
// book: it is not listed, so the scan neither waits for it nor opens it.
TEST(BookScan, PassesOverWhatIsNotARegularFile)
{
    RecordingLocks locks;
    BookListHarness h(&locks);
    h.book(QStringLiteral("book.zip"), QStringLiteral("B"), QStringLiteral("Bok"));
    DaisyBookBuilder(QStringLiteral("L"), QStringLiteral("Länkad")).write(h.dir.filePath(QStringLiteral("elsewhere.zip")));
    ASSERT_TRUE(QFile::link(h.dir.filePath(QStringLiteral("elsewhere.zip")), h.path(QStringLiteral("link.zip"))));
    ASSERT_EQ(::mkfifo(QFile::encodeName(h.path(QStringLiteral("fifo.zip"))).constData(), 0600), 0);
    ASSERT_TRUE(QFile::link(QStringLiteral("/dev/zero"), h.path(QStringLiteral("zero.zip"))));
    ASSERT_TRUE(QFile::link(h.path(QStringLiteral("missing")), h.path(QStringLiteral("broken.zip"))));

    QStringList listed;
    for (const QString &file : h.list->doGetBookFiles())
        listed << QFileInfo(file).fileName();
    listed.sort();
    EXPECT_EQ(listed, (QStringList{QStringLiteral("book.zip"), QStringLiteral("link.zip")}));

    LogCapture log;
    h.list->doPopulateSource();
    QStringList ids = h.ids();
    ids.sort();
    EXPECT_EQ(ids, (QStringList{QStringLiteral("B"), QStringLiteral("L")}));
    locks.asked.sort();
    EXPECT_EQ(locks.asked, listed);
    EXPECT_TRUE(failures(log).isEmpty()) << failures(log).join(u'\n').toStdString();
}

TEST(BookScan, ALockedBookIsGreyUntickableAndStaysUnselectedOnceFree)
{
    BookListHarness h;
    h.book(QStringLiteral("ticked.zip"), QStringLiteral("T"), QStringLiteral("Vald"));
    h.list->doPopulateSource();
    ASSERT_TRUE(h.selected(QStringLiteral("T")));

    // L arrives while another process reads it; T gets read by another process too.
    h.book(QStringLiteral("locked.zip"), QStringLiteral("L"), QStringLiteral("Låst"));
    {
        FileHolder readerL(h.path(QStringLiteral("locked.zip")), FileHolder::Mode::Read);
        FileHolder readerT(h.path(QStringLiteral("ticked.zip")), FileHolder::Mode::Read);
        ASSERT_TRUE(readerL.isHolding() && readerT.isHolding());
        h.list->doPopulateSource();

        EXPECT_EQ(h.state(QStringLiteral("L")), TFileState::Unavailable);
        EXPECT_FALSE(h.selected(QStringLiteral("L")));
        EXPECT_FALSE(h.ticked(QStringLiteral("L")));
        const QModelIndex title = h.proxy()->index(h.shownRow(QStringLiteral("L")), TBookModel::ColTitle);
        EXPECT_FALSE(h.proxy()->flags(title) & Qt::ItemIsSelectable);
        EXPECT_EQ(title.data(Qt::ToolTipRole).toString(),
                  QStringLiteral("Denna bok verkar inte vara tillgänglig ännu, och den kan därför inte väljas."));
        EXPECT_EQ(title.data(Qt::ForegroundRole).value<QColor>(), TBookModel::UnobtainableColor());

        // A ticked book whose file became locked stays ticked in the table,
        // though the grid cannot tick it.
        EXPECT_EQ(h.state(QStringLiteral("T")), TFileState::Unavailable);
        EXPECT_TRUE(h.selected(QStringLiteral("T")));
        EXPECT_FALSE(h.ticked(QStringLiteral("T")));
    }
    h.list->doPopulateSource();
    EXPECT_EQ(h.state(QStringLiteral("L")), TFileState::Available);
    EXPECT_FALSE(h.selected(QStringLiteral("L")));
    EXPECT_FALSE(h.ticked(QStringLiteral("L")));
    EXPECT_TRUE(h.ticked(QStringLiteral("T")));
    const QModelIndex title = h.proxy()->index(h.shownRow(QStringLiteral("L")), TBookModel::ColTitle);
    EXPECT_TRUE(h.proxy()->flags(title) & Qt::ItemIsSelectable);
    EXPECT_FALSE(title.data(Qt::ToolTipRole).isValid());
    EXPECT_FALSE(title.data(Qt::ForegroundRole).isValid());
}

TEST(BookScan, AfterTheFolderChangesOnlyBooksWhoseFileNameIsThereToo)
{
    BookListHarness h;
    h.book(QStringLiteral("same.zip"), QStringLiteral("S"), QStringLiteral("Samma"));
    h.book(QStringLiteral("gone.zip"), QStringLiteral("G"), QStringLiteral("Borta"));
    h.list->doPopulateSource();
    h.view()->selectionModel()->select(h.proxy()->index(h.shownRow(QStringLiteral("S")), 0),
                                       QItemSelectionModel::Deselect | QItemSelectionModel::Rows);
    ASSERT_FALSE(h.selected(QStringLiteral("S")));

    const QString other = h.dir.filePath(QStringLiteral("Other"));
    QDir().mkpath(other);
    QFile::copy(h.path(QStringLiteral("same.zip")), QDir(other).filePath(QStringLiteral("same.zip")));
    h.settings.setCustomDownloadFolder(other);
    h.list->doPopulateSource();

    EXPECT_EQ(h.ids(), QStringList{QStringLiteral("S")});
    EXPECT_FALSE(h.selected(QStringLiteral("S"))); // the same row, not a new one
    EXPECT_EQ(h.value(QStringLiteral("S"), TBookTable::FFilename).toString(),
              QDir(other).filePath(QStringLiteral("same.zip")));
}

// The list's lock service also opens each book for the reader: a file that
// it refuses to open is not listed, though it counts as free.
TEST(BookScan, TheBookReaderOpensFilesThroughTheListsLockService)
{
    struct FreeButUnreadable : platform::FileLocks
    {
        bool canOpenExclusively(const QString &) override { return true; }
        int openReadRefusingWriters(const QString &path, QString *error) override
        {
            opened.append(QFileInfo(path).fileName());
            if (error)
                *error = QStringLiteral("refused");
            return -1;
        }
        QStringList opened;
    } locks;
    BookListHarness h(&locks);
    h.book(QStringLiteral("a.zip"), QStringLiteral("A"), QStringLiteral("Adam"));
    h.list->doPopulateSource();
    EXPECT_EQ(locks.opened, QStringList{QStringLiteral("a.zip")});
    EXPECT_TRUE(h.ids().isEmpty());
}

// A download folder that cannot be read (gone, or a file in its place) ends
// the scan and keeps the table. The user hears of it once, in Swedish and
// naming the folder, not at every tick of the timer; once a scan has read
// the folder again, the next failure is told again.
TEST(BookScan, AnUnreadableFolderIsToldOnceUntilAScanHasWorkedAgain)
{
    const auto failureOf = [](BookListHarness &h) -> QString {
        try {
            h.list->doPopulateSource();
        } catch (const EUserFailure &e) {
            return e.Message();
        }
        return QString();
    };
    const char *cases[] = {"gone", "a file in its place"};
    for (const char *what : cases) {
        SCOPED_TRACE(what);
        BookListHarness h;
        h.book(QStringLiteral("a.zip"), QStringLiteral("A"), QStringLiteral("Adam"));
        h.list->doPopulateSource();
        const QString moved = h.dir.filePath(QStringLiteral("away"));
        const auto breakFolder = [&] {
            ASSERT_TRUE(QDir().rename(h.folder, moved));
            if (QByteArray(what) != "gone") {
                QFile file(h.folder);
                ASSERT_TRUE(file.open(QIODevice::WriteOnly));
            }
        };
        const auto mendFolder = [&] {
            QFile::remove(h.folder);
            ASSERT_TRUE(QDir().rename(moved, h.folder));
        };
        breakFolder();
        const QString told = failureOf(h);
        EXPECT_EQ(told, QStringLiteral("Nedladdningsmappen %1 finns inte eller går inte att läsa. Ange rätt mapp "
                                       "under Inställningar.")
                            .arg(h.folder));
        for (int tick = 0; tick < 3; ++tick)
            EXPECT_EQ(failureOf(h), QString()) << tick;
        EXPECT_EQ(h.ids(), QStringList{QStringLiteral("A")});

        mendFolder();
        EXPECT_EQ(failureOf(h), QString());
        breakFolder();
        EXPECT_EQ(failureOf(h), told);
        EXPECT_EQ(failureOf(h), QString());
        EXPECT_EQ(h.ids(), QStringList{QStringLiteral("A")});
    }
}

// A zip replaced between two scans by another book under the same name (a
// browser renaming a finished download over it) is read again, and its old
// book leaves the list: a path lists one row. The new book is ticked as any
// new book is, not because the old one was; a book that stays keeps its tick.
TEST(BookScan, AZipReplacedByAnotherBookLeavesOneRowForItsPath)
{
    for (const bool oldTicked : {true, false}) {
        SCOPED_TRACE(oldTicked);
        BookListHarness h;
        h.book(QStringLiteral("Bok P.zip"), QStringLiteral("P-OLD"), QStringLiteral("Gamla boken"));
        h.book(QStringLiteral("c.zip"), QStringLiteral("C"), QStringLiteral("Cesar"));
        h.list->doPopulateSource();
        ASSERT_EQ(h.ids().size(), 2);
        if (!oldTicked) {
            h.list->doUnselectAllBooks();
            ASSERT_FALSE(h.selected(QStringLiteral("P-OLD")));
        }

        // The new download is written aside and renamed over the old file,
        // with the old file's size and times where the builder allows.
        const QString aside = h.dir.filePath(QStringLiteral("Bok P.zip.part"));
        DaisyBookBuilder(QStringLiteral("P-NEW"), QStringLiteral("Nya boken"))
            .audioFile(QStringLiteral("a.mp3"), 3000)
            .write(aside);
        const QDateTime mtime = QFileInfo(h.path(QStringLiteral("Bok P.zip"))).lastModified();
        {
            QFile file(aside);
            ASSERT_TRUE(file.open(QIODevice::ReadWrite));
            ASSERT_TRUE(file.setFileTime(mtime, QFileDevice::FileModificationTime));
        }
        ASSERT_EQ(::rename(QFile::encodeName(aside).constData(),
                           QFile::encodeName(h.path(QStringLiteral("Bok P.zip"))).constData()),
                  0);
        h.list->doPopulateSource();

        EXPECT_EQ(h.ids(), (QStringList{QStringLiteral("C"), QStringLiteral("P-NEW")}));
        EXPECT_EQ(h.value(QStringLiteral("P-NEW"), TBookTable::FFilename).toString(), h.path(QStringLiteral("Bok P.zip")));
        EXPECT_EQ(h.value(QStringLiteral("P-NEW"), TBookTable::FTitle).toString(), QStringLiteral("Nya boken"));
        EXPECT_TRUE(h.selected(QStringLiteral("P-NEW")));
        EXPECT_TRUE(h.ticked(QStringLiteral("P-NEW")));
        EXPECT_EQ(h.selected(QStringLiteral("C")), oldTicked);
        EXPECT_EQ(h.list->selectedRecordCount(), oldTicked ? 2 : 1);

        // Stable from then on.
        h.list->doPopulateSource();
        EXPECT_EQ(h.ids(), (QStringList{QStringLiteral("C"), QStringLiteral("P-NEW")}));
    }
}

TEST(BookScan, NothingChangesWhileTheUserDrags)
{
    BookListHarness h;
    h.book(QStringLiteral("a.zip"), QStringLiteral("A"), QStringLiteral("Adam"));
    h.view()->setDragging(true);
    LogCapture log;
    h.list->doPopulateSource();
    EXPECT_TRUE(h.ids().isEmpty());
    EXPECT_EQ(log.texts(), QStringList{QStringLiteral("Mouse is down, skipping out )")});
    h.view()->setDragging(false);
    h.list->doPopulateSource();
    EXPECT_EQ(h.ids(), QStringList{QStringLiteral("A")});
}

TEST(BookScan, UnchangedFilesAreNotReadAgainButChangedOnesAre)
{
    BookListHarness h;
    h.book(QStringLiteral("a.zip"), QStringLiteral("A"), QStringLiteral("Adam"));
    h.book(QStringLiteral("b.zip"), QStringLiteral("B"), QStringLiteral("Bertil"));
    DaisyBookBuilder(QStringLiteral("X"), QStringLiteral("x")).withoutMasterSmil().write(h.path(QStringLiteral("x.zip")));
    h.list->doPopulateSource();
    const int firstReads = h.list->scanCache().ReaderCalls();
    EXPECT_EQ(firstReads, 3);

    // Nothing changed: nothing for the grid to redraw either.
    QSignalSpy changes(h.list->model(), &QAbstractItemModel::dataChanged);
    h.list->doPopulateSource();
    EXPECT_EQ(h.list->scanCache().ReaderCalls(), firstReads);
    EXPECT_EQ(changes.count(), 0);

    // Rewritten with another title (and size): read again, the row follows.
    DaisyBookBuilder(QStringLiteral("A"), QStringLiteral("Adam och Eva"))
        .audioFile(QStringLiteral("a.mp3"), 4000)
        .write(h.path(QStringLiteral("a.zip")));
    h.list->doPopulateSource();
    EXPECT_EQ(h.list->scanCache().ReaderCalls(), firstReads + 1);
    EXPECT_EQ(h.value(QStringLiteral("A"), TBookTable::FTitle).toString(), QStringLiteral("Adam och Eva"));

    QFile::remove(h.path(QStringLiteral("b.zip")));
    h.list->doPopulateSource();
    EXPECT_EQ(h.list->scanCache().Count(), 2);
}

// A book whose opening stalls (a file system that does not answer, an
// archive that takes minutes to open) holds neither the window nor the other
// books: the scan reads on a thread of its own while the window is served,
// and leaves that book out, logged, once its read has taken longer than the
// bound. Its read is not begun again while it goes on; once it has ended,
// what it read brings the book into the list without another read.
TEST(BookScan, ABookWhoseReadingStallsIsLeftOutWhileTheWindowAnswers)
{
    StallingLocks locks(std::chrono::seconds(10));
    BookListHarness h(&locks, [](TBookListServices &s) { s.bookReadTimeout = std::chrono::milliseconds(1000); });
    h.book(QStringLiteral("a.zip"), QStringLiteral("A"), QStringLiteral("Adam"));
    h.book(QStringLiteral("b-stalls.zip"), QStringLiteral("B"), QStringLiteral("Bertil"));
    h.book(QStringLiteral("c.zip"), QStringLiteral("C"), QStringLiteral("Cesar"));
    const auto release = qScopeGuard([&] {
        locks.release();
        EXPECT_TRUE(waitUntil([&] { return locks.inStall() == 0; }));
    });
    h.settings.FUseCustomSorting = true; // the files in name order

    LogCapture log;
    const AnswersDuringScan answers = scanNoting(h);
    EXPECT_TRUE(answers.queuedCallRan);
    // About 100 ticks fit into the bound.
    EXPECT_GE(answers.ticks, 5);
    EXPECT_EQ(h.ids(), (QStringList{QStringLiteral("A"), QStringLiteral("C")}));
    const QStringList failed = failures(log);
    ASSERT_EQ(failed.size(), 1) << failed.join(u'\n').toStdString();
    EXPECT_TRUE(failed.first().startsWith(QStringLiteral("Failed to add book b-stalls.zip"))) << failed.first().toStdString();
    EXPECT_EQ(locks.stalledOpens(), 1);

    // While it stalls, later scans leave it out without reading it again or
    // telling of it again.
    log.clear();
    h.list->doPopulateSource();
    EXPECT_EQ(h.ids(), (QStringList{QStringLiteral("A"), QStringLiteral("C")}));
    EXPECT_EQ(failures(log), QStringList());
    EXPECT_EQ(locks.stalledOpens(), 1);

    locks.release();
    ASSERT_TRUE(waitUntil([&] { return h.list->scanCache().ReadsUnderWay() == 0; }));
    h.list->doPopulateSource();
    EXPECT_EQ(h.ids(), (QStringList{QStringLiteral("A"), QStringLiteral("C"), QStringLiteral("B")}));
    EXPECT_TRUE(h.selected(QStringLiteral("B")));
    EXPECT_EQ(locks.stalledOpens(), 1);
    EXPECT_EQ(failures(log), QStringList());
}

// The start-up scan runs before the window shows: it serves no events (a
// quit asked for then would be taken by its loop, not the program's), but a
// stalled book holds it no longer than the bound either.
TEST(BookScan, TheStartUpScanLeavesAStalledBookOutWithoutServingEvents)
{
    StallingLocks locks(std::chrono::seconds(10));
    BookListHarness h(&locks, [](TBookListServices &s) { s.bookReadTimeout = std::chrono::milliseconds(500); });
    h.settings.FUseCustomSorting = true; // the files in name order: the book read before the stall is listed
    h.book(QStringLiteral("a.zip"), QStringLiteral("A"), QStringLiteral("Adam"));
    h.book(QStringLiteral("b-stalls.zip"), QStringLiteral("B"), QStringLiteral("Bertil"));
    const auto release = qScopeGuard([&] {
        locks.release();
        EXPECT_TRUE(waitUntil([&] { return locks.inStall() == 0; }));
    });
    bool queuedCallRan = false;
    QMetaObject::invokeMethod(
        h.list.get(), [&] { queuedCallRan = true; }, Qt::QueuedConnection);
    QElapsedTimer scan;
    scan.start();
    h.list->doPopulateSource(TBookList::TScanNotice::Silent);
    EXPECT_LT(scan.elapsed(), 5000);
    EXPECT_FALSE(queuedCallRan);
    EXPECT_EQ(h.ids(), QStringList{QStringLiteral("A")});
    EXPECT_EQ(h.list->scanCache().ReadsUnderWay(), 1);
}

// The start-up scan holds the window back: however many books stall, it
// waits one bound in all, from its first read on. Books it has not begun to
// read by then (stalled ones and good ones behind them) come with the later
// scans, each stalled one held to its own bound there.
TEST(BookScan, TheStartUpScanWaitsOneBoundForAllItsStalledBooks)
{
    StallingLocks locks(std::chrono::seconds(10));
    BookListHarness h(&locks, [](TBookListServices &s) { s.bookReadTimeout = std::chrono::milliseconds(300); });
    h.settings.FUseCustomSorting = true; // the files in name order
    for (const char *name : {"a-stalls", "b-stalls", "c-stalls", "d"})
        h.book(QString::fromLatin1(name) + QStringLiteral(".zip"), QString::fromLatin1(name).toUpper(),
               QString::fromLatin1(name));
    const auto release = qScopeGuard([&] {
        locks.release();
        EXPECT_TRUE(waitUntil([&] { return locks.inStall() == 0; }));
    });

    h.list->doPopulateSource(TBookList::TScanNotice::Silent);
    // Only the first stalled read was begun, and so waited for.
    EXPECT_EQ(locks.stalledOpens(), 1);
    EXPECT_EQ(h.list->scanCache().ReadsUnderWay(), 1);
    EXPECT_EQ(h.ids(), QStringList());

    h.list->doPopulateSource();
    EXPECT_EQ(locks.stalledOpens(), 3);
    EXPECT_EQ(h.list->scanCache().ReadsUnderWay(), 3);
    EXPECT_EQ(h.ids(), QStringList{QStringLiteral("D")});

    locks.release();
    ASSERT_TRUE(waitUntil([&] { return h.list->scanCache().ReadsUnderWay() == 0; }));
    h.list->doPopulateSource();
    QStringList ids = h.ids();
    ids.sort();
    EXPECT_EQ(ids, (QStringList{"A-STALLS", "B-STALLS", "C-STALLS", "D"}));
    EXPECT_EQ(locks.stalledOpens(), 3);
}

// A read's bound runs from when it begins, not before: a read the thread has
// not yet begun when a scan stops waiting (a bound of 0 ms, or a thread that
// waits long for the processor) is still read, and later scans list its
// book. So is a slow book another process holds open: a read left behind
// counts for the next scan though the cache may not keep it.
TEST(BookScan, EveryBookIsListedByLaterScansEvenWithABoundOfNothing)
{
    // Every read of the held book takes 200 ms, longer than the bound.
    StallingLocks locks(std::chrono::milliseconds(200));
    for (const auto notice : {TBookList::TScanNotice::Notify, TBookList::TScanNotice::Silent}) {
        SCOPED_TRACE(notice == TBookList::TScanNotice::Silent ? "start-up scan first" : "timer's scans");
        BookListHarness h(&locks, [](TBookListServices &s) { s.bookReadTimeout = std::chrono::milliseconds(0); });
        QStringList all;
        for (int i = 1; i <= 5; ++i) {
            all << QStringLiteral("B%1").arg(i);
            h.book(QStringLiteral("b%1.zip").arg(i), all.last(), all.last());
        }
        h.book(QStringLiteral("held-stalls.zip"), QStringLiteral("HELD"), QStringLiteral("Hållen"));
        all << QStringLiteral("HELD");
        FileHolder reader(h.path(QStringLiteral("held-stalls.zip")), FileHolder::Mode::Read);
        ASSERT_TRUE(reader.isHolding());
        const auto ended = qScopeGuard([&] { EXPECT_TRUE(waitUntil([&] { return locks.inStall() == 0; })); });

        h.list->doPopulateSource(notice);
        ASSERT_TRUE(waitUntil([&] { return h.list->scanCache().ReadsUnderWay() == 0; }))
            << h.list->scanCache().ReadsUnderWay() << " reads never end";
        h.list->doPopulateSource();
        ASSERT_TRUE(waitUntil([&] { return h.list->scanCache().ReadsUnderWay() == 0; }));
        h.list->doPopulateSource();

        QStringList ids = h.ids();
        ids.sort();
        EXPECT_EQ(ids, all);
        EXPECT_EQ(h.state(QStringLiteral("HELD")), TFileState::Unavailable);
    }
}

// A book downloaded again under the name of a zip whose read hangs (a
// network or FUSE folder that stopped answering) is another file: it is read
// afresh and listed at the next scan, while the old read is left to end on
// its own and what it finds then counts for nothing.
TEST(BookScan, ABookDownloadedAgainUnderAHangingReadIsListedAtTheNextScan)
{
    std::atomic<quint64> hangingInode{0};
    StallingLocks locks(std::chrono::seconds(10), [&](const QString &path) {
        return platform::FileLocks::instance().stamp(path).inode == hangingInode.load();
    });
    BookListHarness h(&locks, [](TBookListServices &s) { s.bookReadTimeout = std::chrono::milliseconds(300); });
    h.book(QStringLiteral("a.zip"), QStringLiteral("A"), QStringLiteral("Adam"));
    h.book(QStringLiteral("b.zip"), QStringLiteral("B-OLD"), QStringLiteral("Gamla"));
    hangingInode = platform::FileLocks::instance().stamp(h.path(QStringLiteral("b.zip"))).inode;
    const auto release = qScopeGuard([&] {
        locks.release();
        EXPECT_TRUE(waitUntil([&] { return locks.inStall() == 0; }));
    });
    h.list->doPopulateSource();
    ASSERT_EQ(h.ids(), QStringList{QStringLiteral("A")});
    ASSERT_EQ(h.list->scanCache().ReadsUnderWay(), 1);

    // Written aside and renamed over the zip whose read hangs.
    const QString aside = h.dir.filePath(QStringLiteral("b.zip.part"));
    DaisyBookBuilder(QStringLiteral("B-NEW"), QStringLiteral("Nya")).write(aside);
    ASSERT_EQ(::rename(QFile::encodeName(aside).constData(), QFile::encodeName(h.path(QStringLiteral("b.zip"))).constData()),
              0);
    LogCapture log;
    h.list->doPopulateSource();
    EXPECT_EQ(h.ids(), (QStringList{QStringLiteral("A"), QStringLiteral("B-NEW")}));
    EXPECT_EQ(failures(log), QStringList());
    EXPECT_EQ(h.list->scanCache().ReadsUnderWay(), 1); // the old read still hangs
    EXPECT_EQ(locks.stalledOpens(), 1);

    locks.release();
    ASSERT_TRUE(waitUntil([&] { return h.list->scanCache().ReadsUnderWay() == 0; }));
    h.list->doPopulateSource();
    EXPECT_EQ(h.ids(), (QStringList{QStringLiteral("A"), QStringLiteral("B-NEW")}));
    EXPECT_EQ(h.value(QStringLiteral("B-NEW"), TBookTable::FTitle).toString(), QStringLiteral("Nya"));
}

// While a scan waits for its books the window is served, and with it the book
// timer and the user: a scan asked for then is passed over, a book deleted
// meanwhile does not come back, and a quit ends the scan at once without
// changing the list.
TEST(BookScan, WhileAScanWaitsForItsBooksAnotherIsPassedOverAndAQuitEndsIt)
{
    StallingLocks locks(std::chrono::seconds(10));
    BookListHarness h(&locks, [](TBookListServices &s) { s.bookReadTimeout = std::chrono::milliseconds(2000); });
    h.book(QStringLiteral("a.zip"), QStringLiteral("A"), QStringLiteral("Adam"));
    const auto release = qScopeGuard([&] {
        locks.release();
        EXPECT_TRUE(waitUntil([&] { return locks.inStall() == 0; }));
    });
    h.list->doPopulateSource();
    ASSERT_EQ(h.ids(), QStringList{QStringLiteral("A")});
    h.book(QStringLiteral("b-stalls.zip"), QStringLiteral("B"), QStringLiteral("Bertil"));
    h.book(QStringLiteral("d.zip"), QStringLiteral("D"), QStringLiteral("David"));

    // The stalled book holds the scan; meanwhile another scan is asked for,
    // and the user deletes the ticked books (A), whose file goes.
    LogCapture log;
    QStringList idsDuringTheWait;
    QTimer::singleShot(100, h.list.get(), [&] {
        h.list->doPopulateSource();
        idsDuringTheWait = h.ids();
        h.questions.push(QMessageBox::Yes);
        h.list->doDeleteSelectedBooks();
    });
    h.list->doPopulateSource();
    EXPECT_EQ(idsDuringTheWait, QStringList{QStringLiteral("A")});
    EXPECT_THAT(log.texts(), Contains(QStringLiteral("A scan is under way, skipping out")));
    EXPECT_FALSE(QFileInfo::exists(h.path(QStringLiteral("a.zip"))));
    EXPECT_EQ(h.ids(), QStringList{QStringLiteral("D")});

    // The program is told to end while a scan waits: it ends at once and
    // changes nothing.
    h.book(QStringLiteral("e-stalls.zip"), QStringLiteral("E"), QStringLiteral("Erik"));
    log.clear();
    bool scanEnded = false;
    QElapsedTimer scan;
    qint64 scanMs = -1;
    QTimer::singleShot(0, h.list.get(), [&] {
        QTimer::singleShot(100, [] { QCoreApplication::exit(0); });
        scan.start();
        h.list->doPopulateSource();
        scanMs = scan.elapsed();
        scanEnded = true;
    });
    bool timedOut = false;
    EXPECT_EQ(execApplicationWithin(10000, &timedOut), 0);
    EXPECT_FALSE(timedOut);
    EXPECT_TRUE(scanEnded);
    EXPECT_LT(scanMs, 2000); // not held until the bound
    EXPECT_EQ(h.ids(), QStringList{QStringLiteral("D")});
    EXPECT_THAT(log.texts(), Contains(QStringLiteral("The program is ending, the scan stops")));

    // Once the stalled read has ended, a scan takes every book.
    locks.release();
    ASSERT_TRUE(waitUntil([&] { return h.list->scanCache().ReadsUnderWay() == 0; }));
    h.list->doPopulateSource();
    EXPECT_EQ(h.ids().size(), 3);
    EXPECT_THAT(h.ids(), Contains(QStringLiteral("B")));
    EXPECT_THAT(h.ids(), Contains(QStringLiteral("E")));
}

TEST(BookScan, NewBooksNotificationAtMostOnceInTenMinutesInTheBackground)
{
    BookListHarness h;
    struct Step
    {
        const char *what;
        int advanceSeconds;
        bool active;
        bool withBooks;
        int notificationsAfter;
    };
    const Step steps[] = {
        {"empty list in the background", 0, false, false, 0},
        {"first books in the background", 0, false, true, 1},
        {"five minutes later", 5 * 60, false, true, 1},
        {"nine minutes fifty-nine later", 4 * 60 + 59, false, true, 1},
        {"ten minutes after the first", 1, false, true, 2},
        {"active application", 30 * 60, true, true, 2},
        {"background again", 0, false, true, 3},
    };
    for (const Step &step : steps) {
        SCOPED_TRACE(step.what);
        if (step.withBooks && !QFile::exists(h.path(QStringLiteral("a.zip"))))
            h.book(QStringLiteral("a.zip"), QStringLiteral("A"), QStringLiteral("Adam"));
        h.clock.advance(qint64(step.advanceSeconds) * 1000);
        h.active = step.active;
        h.list->doPopulateSource();
        ASSERT_EQ(h.notifications.size(), step.notificationsAfter);
    }
    EXPECT_EQ(h.notifications.first().title, QStringLiteral("Kavrelo Viziredova"));
    EXPECT_EQ(h.notifications.first().body, NewBooksText);
    EXPECT_EQ(h.notifications.first().action, QStringLiteral("RESTOREAPP"));
}

TEST(BookGrid, ShowsTheColumnsOfTheListWithTheirCaptionsAndTexts)
{
    QLocale::setDefault(QLocale(QLocale::Swedish, QLocale::Sweden));
    BookListHarness h;
    h.book(QStringLiteral("a.zip"), QStringLiteral("A"), QStringLiteral("Adam"));
    h.list->doPopulateSource();
    // A book of more than 2 GB keeps its true size.
    TBookTable &t = h.table();
    t.GotoBookmark(h.record(QStringLiteral("A")));
    t.Edit();
    t.Fields(TBookTable::FContentSize).SetAsLargeInt(3LL * 1024 * 1024 * 1024 + 512LL * 1024 * 1024);
    t.Post();

    QStringList captions;
    for (int c = 0; c < h.proxy()->columnCount(); ++c)
        captions << h.proxy()->headerData(c, Qt::Horizontal).toString();
    EXPECT_EQ(captions, (QStringList{"Titel", "Författare", "Uppläsare", "Revisionsdatum", "Nedladdad", "Storlek", "CA"}));
    const QModelIndex size = h.proxy()->index(0, TBookModel::ColContentSize);
    EXPECT_EQ(size.data().toString(), QStringLiteral("3,5 Gb"));
    EXPECT_EQ(h.proxy()->index(0, TBookModel::ColTitle).data(Qt::FontRole).value<QFont>().bold(), true);
    QLocale::setDefault(QLocale::system());
}
