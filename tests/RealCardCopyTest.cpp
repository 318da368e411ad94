// The copy from the real main window onto real file systems that fail the
// way users' cards fail. Each case runs in a child copy of this program with
// a private mount namespace (support/RealCards.h). Whatever the fault, the
// zip of the book it hit stays in the download folder, no folder on the card
// holds that book whole, no "Alla böcker har kopierats" is raised, a zip is
// only ever gone when its book is whole on the card, and afterwards a copy
// onto a good card works.
#include "app/Application.h"
#include "app/BookList.h"
#include "app/CopyOperation.h"
#include "app/MainActions.h"
#include "app/ProgressPanel.h"
#include "support/CardWindowFixture.h"
#include "support/DaisyBookBuilder.h"
#include "support/QtPrinters.h"
#include "support/RealCards.h"
#include "support/WaitUntil.h"

#include <QApplication>
#include <QDirIterator>
#include <QMessageBox>
#include <QLabel>
#include <QProcess>
#include <QScopeGuard>
#include <QTest>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace {

constexpr qint64 MB = 1024 * 1024;
const QString CopiedText = QStringLiteral("Alla böcker har kopierats");

class RealCardCopyTest : public CardWindowFixture
{
protected:
    struct Book
    {
        QString zip;       // in the download folder
        QString reference; // its content, unpacked on the computer's own disk
    };

    void SetUp() override
    {
        if (!RealCards::insideNamespace())
            GTEST_SKIP() << "runs inside its own mount namespace only";
        CardWindowFixture::SetUp();
    }

    QString addCard(RealCards::Kind kind, const QString &label, qint64 size)
    {
        const QString root = cards.add(kind, label, size);
        EXPECT_FALSE(root.isEmpty()) << cards.error().toStdString();
        return root;
    }

    // Writes the book into the download folder and keeps its content aside,
    // unpacked by bsdtar (which takes any zip, also one the program refuses).
    void addBook(const DaisyBookBuilder &builder, const QString &zipName)
    {
        Book book{downloads() + "/" + zipName, path("reference/") + zipName};
        builder.write(book.zip);
        ASSERT_TRUE(QDir().mkpath(book.reference));
        QProcess bsdtar;
        bsdtar.start("bsdtar", {"-xf", book.zip, "-C", book.reference});
        ASSERT_TRUE(bsdtar.waitForFinished() && bsdtar.exitCode() == 0) << bsdtar.readAllStandardError().toStdString();
        books.append(book);
    }

    void startWindow()
    {
        TMainFormServices s = services();
        s.flush = realFlush.get();
        form = std::make_unique<TMainForm>(s);
        form->books->doPopulateSource();
        ASSERT_EQ(form->books->recordCount(), books.size());
        ASSERT_EQ(form->books->selectedRecordCount(), books.size());
    }

    // Starta with the one card in, answering No to emptying it. Returns what
    // the user was told besides that question (the error box, the list of
    // books not copied), empty when nothing.
    QString copyWithStart()
    {
        form->doCheckForCard();
        form->alMainUpdate();
        EXPECT_TRUE(form->alMain->actGo->isEnabled());
        questions.push(QMessageBox::No);
        const qsizetype before = questions.asked.size();
        QStringList told;
        // The error box is the program's own; the user reads it and presses OK.
        QTimer reader;
        QObject::connect(&reader, &QTimer::timeout, [&] {
            if (auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget())) {
                told.append(box->text());
                box->done(QMessageBox::Ok);
            }
        });
        reader.start(10);
        // What a handler throws ends in the error box, as in the program.
        RunAndReport([&] { form->alMain->actGo->trigger(); }, &TApplication::showErrorBox);
        EXPECT_EQ(questions.asked.value(before),
                  QStringLiteral("Vill du tömma minneskortet innan kopieringen startar?"));
        told += questions.asked.mid(before + 1);
        return told.join(QLatin1Char('\n'));
    }

    bool copiedNotified() const
    {
        return std::any_of(notifications.presented.cbegin(), notifications.presented.cend(),
                           [](const TNotification &n) { return n.AlertBody == CopiedText; });
    }

    // Whether the folder holds every file of the book with its full size
    // (Claims: what a player sees) or with its exact content (Holds).
    enum class Whole { Claims, Holds };
    static bool isWhole(const QString &folder, const Book &book, Whole how = Whole::Holds)
    {
        QDirIterator it(book.reference, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QString file = it.next();
            QFile expected(file);
            QFile actual(folder + "/" + QDir(book.reference).relativeFilePath(file));
            if (!actual.exists() || actual.size() != expected.size())
                return false;
            if (how == Whole::Holds
                && (!expected.open(QIODevice::ReadOnly) || !actual.open(QIODevice::ReadOnly)
                    || expected.readAll() != actual.readAll()))
                return false;
        }
        return true;
    }

    // Every folder under `where` (a card root, or any folder the copy may
    // have reached) in which the book is whole.
    static QStringList foldersWith(const QString &where, const Book &book, Whole how = Whole::Holds)
    {
        QStringList found;
        QDirIterator it(where, QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QString folder = it.next();
            if (isWhole(folder, book, how))
                found.append(folder);
        }
        return found;
    }

    // The book hit by the fault: its zip is kept, nothing under `where`
    // claims to be the whole book (a card whose writeback failed still reads
    // back from the cache what never reached it).
    void expectKept(const Book &book, const QStringList &where)
    {
        SCOPED_TRACE(book.zip.toStdString());
        EXPECT_TRUE(QFileInfo(book.zip).isFile());
        for (const QString &folder : where)
            EXPECT_EQ(foldersWith(folder, book, Whole::Claims), QStringList());
    }

    // Every book: its zip is still there, or the book is whole on the card;
    // and no success was announced.
    void expectNothingLost(const QString &root)
    {
        for (const Book &book : std::as_const(books)) {
            SCOPED_TRACE(book.zip.toStdString());
            if (!QFileInfo(book.zip).exists()) {
                EXPECT_FALSE(foldersWith(root + "$VRDTB", book).isEmpty());
            }
        }
        EXPECT_FALSE(copiedNotified());
        EXPECT_FALSE(form->pnlProgress->isVisible());
    }

    // The run with the one book fails: the user is told, the zip is kept,
    // nothing claims to be the book, nothing is lost.
    void expectTheBookRefused(const QString &root)
    {
        EXPECT_NE(copyWithStart(), QString());
        expectKept(books.first(), {root});
        expectNothingLost(root);
    }

    static QStringList filesUnder(const QString &folder)
    {
        QStringList files;
        QDirIterator it(folder, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
        while (it.hasNext())
            files.append(it.next());
        return files;
    }

    // Takes the failed card out and copies a new book and those still in
    // the download folder onto a good card.
    void expectAGoodCardStillWorks(const QString &failedRoot)
    {
        if (!failedRoot.isEmpty())
            sysfs.unmount(failedRoot);
        const QString good = addCard(RealCards::Kind::Tmpfs, "BRA", 64 * MB);
        ASSERT_FALSE(good.isEmpty());
        addBook(DaisyBookBuilder("N1", "Ny bok").audioFile("a0001.mp3", 50000), "Ny bok.zip");
        QList<Book> left;
        for (const Book &book : std::as_const(books))
            if (QFileInfo(book.zip).exists())
                left.append(book);
        form->books->doPopulateSource();
        form->books->doSelectAllBooks();
        notifications.presented.clear();

        EXPECT_EQ(copyWithStart(), QString());
        EXPECT_TRUE(copiedNotified());
        for (const Book &book : std::as_const(left)) {
            SCOPED_TRACE(book.zip.toStdString());
            EXPECT_FALSE(QFileInfo(book.zip).exists());
            EXPECT_EQ(foldersWith(good + "$VRDTB", book).size(), 1);
        }
    }

    RealCards cards{sysfs};
    std::unique_ptr<platform::DriveFlush> realFlush = platform::DriveFlush::create();
    QList<Book> books;
    std::unique_ptr<TMainForm> form;
};

TEST_F(RealCardCopyTest, DISABLED_WritebackFails)
{
    // 3 MB of audio onto a card whose medium takes about 2 MB.
    const QString root = addCard(RealCards::Kind::FailingWriteback, "TRASIG", 8 * MB);
    ASSERT_FALSE(root.isEmpty());
    addBook(DaisyBookBuilder("C1", "Boken").audioFile("a0001.mp3", 3 * MB), "Boken.zip");
    startWindow();

    expectTheBookRefused(root);
    expectAGoodCardStillWorks(root);
}

TEST_F(RealCardCopyTest, DISABLED_CardFillsUp)
{
    // Many small files: little data, but each takes a whole page of the card.
    const QString root = addCard(RealCards::Kind::Tmpfs, "FULL", 256 * 1024);
    ASSERT_FALSE(root.isEmpty());
    DaisyBookBuilder book("C1", "Boken");
    for (int i = 1; i <= 120; ++i)
        book.audioFile(QString::asprintf("a%04d.mp3", i), 300);
    addBook(book, "Boken.zip");
    startWindow();

    expectTheBookRefused(root);
    expectAGoodCardStillWorks(root);
}

TEST_F(RealCardCopyTest, DISABLED_CardVanishesDuringTheLastBook)
{
    const QString root = addCard(RealCards::Kind::Tmpfs, "KORT", 16 * MB);
    ASSERT_FALSE(root.isEmpty());
    addBook(DaisyBookBuilder("C1", "Första").audioFile("a0001.mp3", 200000), "Första.zip");
    addBook(DaisyBookBuilder("C2", "Andra").audioFile("a0001.mp3", 2 * MB), "Andra.zip");
    startWindow();

    // Pulled out once the second book has begun to reach the card.
    QString pulled;
    QTimer watch;
    watch.setInterval(0);
    QObject::connect(&watch, &QTimer::timeout, form.get(), [&] {
        if (form->copyOperation()->lastExtractedFile().contains("/Andra - C2/")) {
            watch.stop();
            pulled = cards.vanish(root);
        }
    });
    watch.start();

    EXPECT_NE(copyWithStart(), QString());
    ASSERT_FALSE(pulled.isEmpty()) << cards.error().toStdString();
    // The card, pulled out, still takes writes here through the files open on
    // it, which a real card would not; what counts is that no book went to
    // the computer's own folder left behind at the mount point.
    for (const Book &book : std::as_const(books))
        if (book.zip.endsWith("/Andra.zip"))
            expectKept(book, {root});
    for (const Book &book : std::as_const(books)) {
        SCOPED_TRACE(book.zip.toStdString());
        EXPECT_TRUE(QFileInfo(book.zip).isFile());
    }
    expectNothingLost(pulled + "/");
    expectAGoodCardStillWorks(QString());
}

TEST_F(RealCardCopyTest, DISABLED_BookFolderIsALink)
{
    const QString root = addCard(RealCards::Kind::Tmpfs, "KORT", 16 * MB);
    ASSERT_FALSE(root.isEmpty());
    ASSERT_TRUE(QDir(root).mkdir("annat"));
    ASSERT_TRUE(QFile::link(root + "annat", root + "$VRDTB"));
    addBook(DaisyBookBuilder("C1", "Boken").audioFile("a0001.mp3", 100000), "Boken.zip");
    startWindow();

    expectTheBookRefused(root);
    expectAGoodCardStillWorks(root);
}

TEST_F(RealCardCopyTest, DISABLED_TwoBooksIntoOneFolderOnFat)
{
    // "Boken - 1 - 2" and "boken - 1 - 2": one folder on FAT.
    const QString root = addCard(RealCards::Kind::Fat, "FAT", 16 * MB);
    ASSERT_FALSE(root.isEmpty());
    addBook(DaisyBookBuilder("1 - 2", "Boken").audioFile("a0001.mp3", 100000), "Boken.zip");
    addBook(DaisyBookBuilder("2", "Boken").audioFile("a0001.mp3", 120000), "boken - 1.zip");
    startWindow();

    EXPECT_NE(copyWithStart(), QString());
    // The first book copied is whole and alone in its folder; the other
    // was refused.
    const QStringList folders = QDir(root + "$VRDTB").entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    ASSERT_EQ(folders.size(), 1);
    const qsizetype kept =
        std::count_if(books.cbegin(), books.cend(), [](const Book &b) { return QFileInfo(b.zip).exists(); });
    EXPECT_GE(kept, 1);
    for (const Book &book : std::as_const(books)) {
        if (!isWhole(root + "$VRDTB/" + folders.first(), book))
            expectKept(book, {root});
    }
    expectNothingLost(root);
    expectAGoodCardStillWorks(root);
}

TEST_F(RealCardCopyTest, DISABLED_NamesDifferingOnlyInCaseOnFat)
{
    const QString root = addCard(RealCards::Kind::Fat, "FAT", 16 * MB);
    ASSERT_FALSE(root.isEmpty());
    addBook(DaisyBookBuilder("C1", "Boken")
                .file("Ljud/A.mp3", QByteArray(5000, 'A'))
                .file("ljud/a.MP3", QByteArray(7000, 'a')),
            "Boken.zip");
    startWindow();

    expectTheBookRefused(root);
    // Refused before anything was written.
    EXPECT_EQ(filesUnder(root + "$VRDTB"), QStringList());
    // No card takes that zip; the user puts it away.
    ASSERT_TRUE(QFile::remove(books.takeFirst().zip));
    expectAGoodCardStillWorks(root);
}

TEST_F(RealCardCopyTest, DISABLED_BookCannotFit)
{
    // 40 MB unpacked from a small zip, onto a card of 4 MB.
    const QString root = addCard(RealCards::Kind::Tmpfs, "LITEN", 4 * MB);
    ASSERT_FALSE(root.isEmpty());
    addBook(DaisyBookBuilder("C1", "Boken").textFile("a0001.mp3", 40 * MB), "Boken.zip");
    startWindow();

    expectTheBookRefused(root);
    // Refused before its first file was written.
    EXPECT_EQ(filesUnder(root + "$VRDTB"), QStringList());
    expectAGoodCardStillWorks(root);
}

// Thaws a frozen card when told to, or after a time at the latest, from a
// thread of its own (the test's main thread may be the one waiting for the
// card).
class Thawer
{
public:
    Thawer(QString root, std::chrono::milliseconds latest)
        : m_thread([this, root = std::move(root), latest] {
              std::unique_lock<std::mutex> lock(m_mutex);
              m_wake.wait_for(lock, latest, [this] { return m_told; });
              frozen = false;
              RealCards::thaw(root);
          })
    {
    }
    ~Thawer()
    {
        thawNow();
        m_thread.join();
    }
    void thawNow()
    {
        {
            const std::lock_guard<std::mutex> lock(m_mutex);
            m_told = true;
        }
        m_wake.notify_all();
    }
    std::atomic<bool> frozen{true};

private:
    std::mutex m_mutex;
    std::condition_variable m_wake;
    bool m_told = false;
    std::thread m_thread;
};

// A card that takes no data for a while (frozen) as the first file of a book
// is written: the window goes on serving its events meanwhile.
TEST_F(RealCardCopyTest, DISABLED_WindowAnswersWhileTheCardTakesNoData)
{
    const QString root = addCard(RealCards::Kind::Ext2, "KORT", 32 * MB);
    ASSERT_FALSE(root.isEmpty());
    addBook(DaisyBookBuilder("C1", "Boken").audioFile("a0001.mp3", 2 * MB), "Boken.zip");
    startWindow();
    // The book's folder is there already: the unpacking is the first to
    // write to the card.
    ASSERT_TRUE(QDir().mkpath(root + "$VRDTB/Boken - C1"));
    ASSERT_TRUE(cards.freeze(root)) << cards.error().toStdString();
    Thawer thawer(root, std::chrono::milliseconds(1500));

    int ticksWhileFrozen = 0;
    int longGaps = 0;
    bool queuedCallRanWhileFrozen = false;
    QElapsedTimer sinceTick;
    QTimer ticker;
    ticker.setInterval(10);
    QObject::connect(&ticker, &QTimer::timeout, [&] {
        if (!thawer.frozen || !form->copyOperation()->isRunning())
            return;
        if (sinceTick.isValid() && sinceTick.elapsed() > 100)
            ++longGaps;
        sinceTick.start();
        if (++ticksWhileFrozen == 1)
            QMetaObject::invokeMethod(
                form.get(), [&] { queuedCallRanWhileFrozen = thawer.frozen; }, Qt::QueuedConnection);
    });
    ticker.start();

    EXPECT_EQ(copyWithStart(), QString());
    // About 150 ticks fit into the time the card is frozen.
    EXPECT_GE(ticksWhileFrozen, 20) << "gaps over 100 ms: " << longGaps;
    EXPECT_TRUE(queuedCallRanWhileFrozen);
    RecordProperty("ticksWhileFrozen", ticksWhileFrozen);
    RecordProperty("gapsOver100ms", longGaps);
    // The copy went on when the card took data again.
    EXPECT_TRUE(copiedNotified());
    EXPECT_FALSE(QFileInfo::exists(books.first().zip));
    EXPECT_EQ(foldersWith(root + "$VRDTB", books.first()).size(), 1);
}

// Quitting or closing the window while a book is being written, through the
// program's own quit request in a running message loop: the copy stops at
// once, the book being written leaves the card, its zip stays, nothing is
// announced, and then the program ends with code 0.
TEST_F(RealCardCopyTest, DISABLED_QuitDuringACopyStopsItFirst)
{
    const QString root = addCard(RealCards::Kind::Ext2, "KORT", 32 * MB);
    ASSERT_FALSE(root.isEmpty());
    addBook(DaisyBookBuilder("C1", "Boken").audioFile("a0001.mp3", 2 * MB).audioFile("a0002.mp3", 2 * MB),
            "Boken.zip");
    const QString quitQuestion = QStringLiteral(
        "Vill du verkligen avsluta Kavrelo Viziredova. Du måste starta det igen för att packa upp böcker till ditt "
        "minneskort.");
    const QString closeQuestion = QStringLiteral(
        "Vill du verkligen stänga av Kavrelo Viziredova? Om du gör det måste du starta programmet igen för att "
        "kopiera böcker till minneskortet.");
    struct Case
    {
        const char *name;
        std::function<void(TMainForm &)> request;
        QString question; // empty: none asked
    };
    const QList<Case> cases{
        {"quit action (also the tray's Avsluta)", [](TMainForm &f) { f.alMain->actQuit->trigger(); }, quitQuestion},
        {"Ctrl+Alt+Q", [](TMainForm &f) { QTest::keyClick(&f, Qt::Key_Q, Qt::ControlModifier | Qt::AltModifier); },
         quitQuestion},
        {"closing the window", [](TMainForm &f) { f.close(); }, closeQuestion},
        {"the program told to end (the session ends)", [](TMainForm &) { QCoreApplication::exit(0); }, QString()},
    };
    TMainFormServices s = services();
    s.flush = realFlush.get();
    s.requestQuit = &PostQuitRequest;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        auto window = std::make_unique<TMainForm>(s);
        TMainForm &f = *window;
        f.books->doPopulateSource();
        f.doCheckForCard();
        f.show();
        f.activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(&f));
        ASSERT_TRUE(QDir().mkpath(root + "$VRDTB/Boken - C1"));
        notifications.presented.clear();
        questions.asked.clear();
        questions.push(QMessageBox::No); // do not empty the card
        if (!c.question.isEmpty())
            questions.push(QMessageBox::Yes);

        ASSERT_TRUE(cards.freeze(root)) << cards.error().toStdString();
        Thawer thawer(root, std::chrono::seconds(5));
        // Asked while the card is frozen under the copy's first file.
        bool requested = false;
        bool requestedWhileFrozen = false;
        QTimer ask;
        ask.setInterval(10);
        QObject::connect(&ask, &QTimer::timeout, [&] {
            if (requested || !f.copyOperation()->isRunning())
                return;
            requested = true;
            requestedWhileFrozen = thawer.frozen;
            c.request(f);
            thawer.thawNow();
        });
        ask.start();
        QStringList errors;
        QTimer::singleShot(0, &f, [&] {
            RunAndReport([&] { f.alMain->actGo->trigger(); }, [&](const QString &m) { errors.append(m); });
        });
        bool timedOut = false;
        EXPECT_EQ(execApplicationWithin(20000, &timedOut), 0);
        const bool runningAtTheEnd = f.copyOperation()->isRunning();

        EXPECT_FALSE(timedOut);
        EXPECT_FALSE(runningAtTheEnd);
        EXPECT_TRUE(requestedWhileFrozen);
        EXPECT_EQ(errors, QStringList());
        QStringList expectedQuestions{QStringLiteral("Vill du tömma minneskortet innan kopieringen startar?")};
        if (!c.question.isEmpty())
            expectedQuestions.append(c.question);
        EXPECT_EQ(questions.asked, expectedQuestions);
        EXPECT_TRUE(QFileInfo(books.first().zip).isFile());
        EXPECT_FALSE(QFileInfo::exists(root + "$VRDTB/Boken - C1"));
        expectKept(books.first(), {root});
        EXPECT_FALSE(copiedNotified());
        EXPECT_FALSE(f.pnlProgress->isVisible());
    }
}

// A FAT card through FUSE on a block device: when the copy ends and the zips
// are gone, the card's medium (the loop device's image file) holds every
// file of the book, while the FUSE daemon still runs.
TEST_F(RealCardCopyTest, DISABLED_BooksReachTheMediumOfAFuseCardBeforeTheirZipsGo)
{
    const QString root = addCard(RealCards::Kind::FatOnLoopDevice, "FAT", 32 * MB);
    ASSERT_FALSE(root.isEmpty());
    addBook(DaisyBookBuilder("C1", "Boken").audioFile("a0001.mp3", 300000).audioFile("a0002.mp3", 200000),
            "Boken.zip");
    startWindow();

    EXPECT_EQ(copyWithStart(), QString());
    ASSERT_FALSE(QFileInfo::exists(books.first().zip));

    // What the medium holds, read from the image without mounting it.
    QProcess fsck;
    fsck.start("fsck.fat", {"-n", "-l", "-v", cards.image(root)});
    ASSERT_TRUE(fsck.waitForFinished(30000));
    const QString listing = QString::fromLocal8Bit(fsck.readAllStandardOutput());
    QDirIterator it(books.first().reference, QDir::Files, QDirIterator::Subdirectories);
    int files = 0;
    while (it.hasNext()) {
        const QString file = QDir(books.first().reference).relativeFilePath(it.next());
        ++files;
        // fsck.fat names the files by their long names under the root.
        EXPECT_TRUE(listing.contains("/$VRDTB/Boken - C1/" + file, Qt::CaseInsensitive))
            << file.toStdString() << "\n" << listing.toStdString();
    }
    EXPECT_GT(files, 2);
}

} // namespace

// Each case above, run in its own namespace.
TEST(CopyOntoRealCards, WritebackFails) { runWithRealCards("DISABLED_WritebackFails"); }
TEST(CopyOntoRealCards, CardFillsUp) { runWithRealCards("DISABLED_CardFillsUp"); }
TEST(CopyOntoRealCards, CardVanishesDuringTheLastBook) { runWithRealCards("DISABLED_CardVanishesDuringTheLastBook"); }
TEST(CopyOntoRealCards, BookFolderIsALink) { runWithRealCards("DISABLED_BookFolderIsALink"); }
TEST(CopyOntoRealCards, TwoBooksIntoOneFolderOnFat) { runWithRealCards("DISABLED_TwoBooksIntoOneFolderOnFat"); }
TEST(CopyOntoRealCards, NamesDifferingOnlyInCaseOnFat) { runWithRealCards("DISABLED_NamesDifferingOnlyInCaseOnFat"); }
TEST(CopyOntoRealCards, BookCannotFit) { runWithRealCards("DISABLED_BookCannotFit"); }
TEST(CopyOntoRealCards, WindowAnswersWhileTheCardTakesNoData)
{
    runWithRealCards("DISABLED_WindowAnswersWhileTheCardTakesNoData");
}
TEST(CopyOntoRealCards, QuitDuringACopyStopsItFirst) { runWithRealCards("DISABLED_QuitDuringACopyStopsItFirst"); }
TEST(CopyOntoRealCards, BooksReachTheMediumOfAFuseCardBeforeTheirZipsGo)
{
    runWithRealCards("DISABLED_BooksReachTheMediumOfAFuseCardBeforeTheirZipsGo");
}
