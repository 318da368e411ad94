// The copy from the real main window onto real file systems that fail the
// way users' cards fail. Each case runs in a child copy of this program with
// a private mount namespace (support/RealCards.h). Whatever the fault, the
// zip of the book it hit stays in the download folder, no folder on the card
// holds that book whole, no "Alla böcker har kopierats" is raised, a zip is
// only ever gone when its book is whole on the card, and afterwards a copy
// onto a good card works.
#include "app/Application.h"
#include "app/BookList.h"
#include "app/CardOperations.h"
#include "app/CardPanel.h"
#include "app/CopyOperation.h"
#include "app/DestinationButton.h"
#include "app/MainActions.h"
#include "app/ProgressPanel.h"
#include "platform/DriveFlush.h"
#include "qcore/Utils.h"
#include "support/CardWindowFixture.h"
#include "support/ChildTestRun.h"
#include "support/DaisyBookBuilder.h"
#include "support/ErrorBoxWatcher.h"
#include "support/LogCapture.h"
#include "support/QtPrinters.h"
#include "support/RealCards.h"
#include "support/WaitUntil.h"

#include <QApplication>
#include <QDirIterator>
#include <QMessageBox>
#include <QLabel>
#include <QProcess>
#include <QStorageInfo>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QTest>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <functional>
#include <mutex>
#include <thread>
#include <unistd.h>

namespace {

constexpr qint64 MB = 1024 * 1024;
const QString CopiedText = QStringLiteral("Alla böcker har kopierats");

// Runs an action once, on the logging thread, when a line holding `text`
// is logged: a hook at a known point of the copy.
class OnLogLine : public LogCapture
{
public:
    OnLogLine(QString text, std::function<void()> action) : m_text(std::move(text)), m_action(std::move(action)) {}
    void write(const QString &line) override
    {
        LogCapture::write(line);
        if (m_action && line.contains(m_text))
            std::exchange(m_action, nullptr)();
    }

private:
    QString m_text;
    std::function<void()> m_action;
};

// The system's own flush, with an action run on the flushing thread just
// before each flush of a held card: a fault that comes exactly when the copy
// writes its cards out.
class FlushWithHook final : public platform::DriveFlush
{
public:
    explicit FlushWithHook(std::function<void()> beforeFlush) : m_beforeFlush(std::move(beforeFlush)) {}

    platform::FlushResult flush(const QString &pathOnCard) override { return m_real->flush(pathOnCard); }
    std::unique_ptr<platform::HeldFileSystem> hold(const QString &pathOnCard) override
    {
        return std::make_unique<Held>(m_real->hold(pathOnCard), m_beforeFlush);
    }
    std::unique_ptr<platform::HeldFileSystem> holdCard(const QString &pathOnCard, const QString &deviceName) override
    {
        return std::make_unique<Held>(m_real->holdCard(pathOnCard, deviceName), m_beforeFlush);
    }

private:
    class Held final : public platform::HeldFileSystem
    {
    public:
        Held(std::unique_ptr<platform::HeldFileSystem> real, std::function<void()> beforeFlush)
            : m_real(std::move(real)), m_beforeFlush(std::move(beforeFlush))
        {
        }
        platform::FlushResult flush() override
        {
            m_beforeFlush();
            return m_real->flush();
        }
        bool holds(const QString &path) const override { return m_real->holds(path); }
        platform::FreeSpace freeSpace() const override { return m_real->freeSpace(); }
        bool needsFileSync() const override { return m_real->needsFileSync(); }

    private:
        std::unique_ptr<platform::HeldFileSystem> m_real;
        std::function<void()> m_beforeFlush;
    };

    std::unique_ptr<platform::DriveFlush> m_real = platform::DriveFlush::create();
    std::function<void()> m_beforeFlush;
};

class RealCardCopyTest : public CardWindowFixture
{
public:
    using CardWindowFixture::downloads;
    using CardWindowFixture::writeSettings;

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

    // Starta with the one card in, answering No to emptying it (or as
    // told). Returns what the user was told besides that question (the error
    // box, the list of books not copied), empty when nothing.
    QString copyWithStart(QMessageBox::StandardButton emptyFirst = QMessageBox::No)
    {
        form->doCheckForCard();
        form->alMainUpdate();
        EXPECT_TRUE(form->alMain->actGo->isEnabled());
        questions.push(emptyFirst);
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
    // The Swedish user reads Swedish: no English system text in the box.
    static void expectNoEnglish(const QString &told)
    {
        for (const char *english : {"Cannot", "Damaged", "Refusing", "error", "No such", "Could not"})
            EXPECT_FALSE(told.contains(QLatin1String(english))) << told.toStdString();
    }

    void expectTheBookRefused(const QString &root)
    {
        const QString told = copyWithStart();
        EXPECT_NE(told, QString());
        expectNoEnglish(told);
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

    // Flips a byte in the middle of the stored data of the entry: its CRC
    // no longer matches, which shows only once the entry is unpacked.
    static void damageEntry(const QString &zip, const QByteArray &entryName)
    {
        QFile file(zip);
        ASSERT_TRUE(file.open(QIODevice::ReadWrite));
        QByteArray bytes = file.readAll();
        // The name as it stands in the entry's local header.
        qsizetype name = bytes.indexOf(entryName);
        while (name >= 0 && (name < 30 || bytes.mid(name - 30, 4) != QByteArray("PK\x03\x04", 4)))
            name = bytes.indexOf(entryName, name + 1);
        ASSERT_GE(name, 30);
        const qsizetype header = name - 30;
        const auto le = [&](qsizetype at, int size) {
            quint32 v = 0;
            for (int i = size - 1; i >= 0; --i)
                v = (v << 8) | quint8(bytes[at + i]);
            return v;
        };
        const qsizetype data = header + 30 + le(header + 26, 2) + le(header + 28, 2);
        bytes[data + le(header + 18, 4) / 2] ^= 0x5a;
        ASSERT_TRUE(file.seek(0));
        ASSERT_EQ(file.write(bytes), bytes.size());
    }

    // The folders directly in the card's "$VRDTB", and what lies at its root.
    static QStringList bookFolders(const QString &root)
    {
        return QDir(root + "$VRDTB").entryList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden, QDir::Name);
    }
    static QStringList atRoot(const QString &root)
    {
        return QDir(root).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden, QDir::Name);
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

// The card does not take the end of the copy (the inodes of its new files):
// what the copy wrote goes as a book that failed while written goes. The
// book copied over an earlier copy loses its own files and keeps the user's;
// the new book goes whole; an earlier book and the rest of the card stay.
TEST_F(RealCardCopyTest, DISABLED_AFailedWriteOutTakesOffOnlyWhatTheCopyWrote)
{
    const QString root = addCard(RealCards::Kind::FailingWriteback, "TRASIG", 8 * MB);
    ASSERT_FALSE(root.isEmpty());
    addBook(DaisyBookBuilder("C1", "Boken").audioFile("a0001.mp3", 100000).audioFile("a0002.mp3", 50000),
            "Boken.zip");
    addBook(DaisyBookBuilder("N1", "Ny bok").audioFile("a0001.mp3", 80000), "Ny bok.zip");
    // On the card, and on its medium, before the copy: an earlier copy of
    // the book with the user's own files in its folder, and another book.
    const QString earlier = root + "$VRDTB/Boken - C1";
    const QString other = root + "$VRDTB/Äldre bok - B1/ncc.html";
    ASSERT_TRUE(QDir().mkpath(earlier + "/Egna") && QDir().mkpath(QFileInfo(other).path()));
    ASSERT_EQ(QProcess::execute("bsdtar", {"-xf", books.first().zip, "-C", earlier}), 0);
    for (const QString &file : {earlier + "/Mina anteckningar.txt", earlier + "/Egna/inspelning.mp3", other}) {
        QFile f(file);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly) && f.write("användarens") > 0);
    }
    ASSERT_EQ(QProcess::execute("sync", {"-f", root}), 0);
    bool filled = false;
    realFlush = std::make_unique<FlushWithHook>([&] { filled = cards.fillMedium(root); });
    startWindow();

    const QString told = copyWithStart();
    EXPECT_TRUE(filled) << cards.error().toStdString();
    EXPECT_TRUE(told.startsWith("Det gick inte att skriva färdigt till minneskortet " + root)) << told.toStdString();
    for (const Book &book : std::as_const(books))
        EXPECT_TRUE(QFileInfo(book.zip).isFile()) << book.zip.toStdString();
    EXPECT_FALSE(copiedNotified());
    EXPECT_EQ(bookFolders(root), (QStringList{"Boken - C1", "Äldre bok - B1"}));
    QStringList left;
    for (const QString &file : filesUnder(earlier))
        left.append(QDir(earlier).relativeFilePath(file));
    left.sort();
    EXPECT_EQ(left, (QStringList{"Egna/inspelning.mp3", "Mina anteckningar.txt"}));
    EXPECT_TRUE(QFileInfo(other).isFile());
    EXPECT_EQ(atRoot(root), (QStringList{"$VRDTB", "lost+found"}));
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


// A copy of the program that is killed half-way through a book: run by
// killedHalfWay in a child process of its own, on the card of its parent.
TEST_F(RealCardCopyTest, DISABLED_CopyKilledHalfWay)
{
    const QString root = cards.adopt(qEnvironmentVariable("KAVRELO_TEST_CARD"), "KORT");
    ASSERT_FALSE(root.isEmpty()) << cards.error().toStdString();
    DaisyBookBuilder book("K1", "Bok 1");
    for (int i = 1; i <= 9; ++i)
        book.audioFile(QString::asprintf("a%04d.mp3", i), 3 * MB);
    addBook(book, "Bok 1.zip");
    startWindow();

    // Killed once three of its files lie on the card under their own names,
    // watched from a thread of its own (the unpacking runs on its own too).
    std::atomic<bool> watching{true};
    std::thread watch([&] {
        const QRegularExpression audio("/a000[1-9]\\.mp3$");
        while (watching) {
            if (filesUnder(root).filter(audio).size() >= 3)
                ::kill(::getpid(), SIGKILL);
            std::this_thread::sleep_for(std::chrono::microseconds(100));
        }
    });
    copyWithStart();
    watching = false;
    watch.join();
    ADD_FAILURE() << "the copy ended before it was killed";
}

void killedHalfWay(RealCardCopyTest &t, RealCards::Kind kind)
{
    const QString root = t.addCard(kind, "KORT", 64 * MB);
    ASSERT_FALSE(root.isEmpty());

    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("KAVRELO_TEST_CARD", QDir::cleanPath(root));
    const ChildTestRun run = runTestInChild("*.DISABLED_CopyKilledHalfWay", env, {}, 60000);
    ASSERT_TRUE(run.finished) << run.output.toStdString();
    ASSERT_TRUE(run.output.contains("[ RUN")) << run.output.toStdString();
    ASSERT_FALSE(run.output.contains("[  FAILED")) << run.output.toStdString();

    // Nothing in the book folder passes for the book that was cut short.
    EXPECT_EQ(t.bookFolders(root), QStringList());

    // Two earlier copies were cut short too: one over a book already on the
    // card left a file being unpacked under its temporary name; one moving a
    // new book into place file by file (as on FUSE cards) left part of it in
    // "$VRDTB", the rest still staged.
    const QString old = root + "$VRDTB/Gammal - G1/";
    for (const QString &name : {old + "ncc.html", old + ".kvz-1abc.part", root + "$VRDTB/Halv - H1/a0001.mp3",
                                root + ".kavrelo-staging/Halv - H1/ncc.html",
                                root + ".kavrelo-staging/Halv - H1/.kavrelo-moving"}) {
        ASSERT_TRUE(QDir().mkpath(QFileInfo(name).path()));
        QFile file(name);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly) && file.write("x") == 1);
    }

    // The next copy takes away what was left, then copies.
    t.addBook(DaisyBookBuilder("N1", "Ny bok").audioFile("a0001.mp3", 50000), "Ny bok.zip");
    t.startWindow();
    EXPECT_EQ(t.copyWithStart(), QString());
    EXPECT_TRUE(t.copiedNotified());
    EXPECT_EQ(t.bookFolders(root), (QStringList{"Gammal - G1", "Ny bok - N1"}));
    EXPECT_EQ(t.atRoot(root), QStringList{"$VRDTB"});
    EXPECT_EQ(QDir(old).entryList(QDir::Files | QDir::Hidden), QStringList{"ncc.html"});
    EXPECT_EQ(t.foldersWith(root + "$VRDTB", t.books.first()).size(), 1);
}

TEST_F(RealCardCopyTest, DISABLED_KilledHalfWayOnTmpfs) { killedHalfWay(*this, RealCards::Kind::Tmpfs); }
TEST_F(RealCardCopyTest, DISABLED_KilledHalfWayOnFat) { killedHalfWay(*this, RealCards::Kind::Fat); }

TEST_F(RealCardCopyTest, DISABLED_ABookRefusedBeforeWritingIsLeftOutAndTheOthersGoOn)
{
    const QString root = addCard(RealCards::Kind::Fat, "FAT", 16 * MB);
    ASSERT_FALSE(root.isEmpty());
    addBook(DaisyBookBuilder("E1", "Ett").audioFile("a0001.mp3", 100000), "Ett.zip");
    addBook(DaisyBookBuilder("K1", "Krockar")
                .file("Ljud/A.mp3", QByteArray(5000, 'A'))
                .file("ljud/a.MP3", QByteArray(7000, 'a')),
            "Krockar.zip");
    addBook(DaisyBookBuilder("T1", "Tre").audioFile("a0001.mp3", 120000), "Tre.zip");
    startWindow();

    LogCapture log;
    const QString told = copyWithStart();
    EXPECT_TRUE(told.startsWith("Några böcker kopierades inte.")) << told.toStdString();
    EXPECT_TRUE(told.contains("Boken ”Krockar” kopierades inte till minneskortet " + root + " eftersom bokfilen"))
        << told.toStdString();
    expectNoEnglish(told);
    EXPECT_TRUE(log.texts().join('\n').contains("Refusing to unpack"));
    EXPECT_EQ(bookFolders(root), (QStringList{"Ett - E1", "Tre - T1"}));
    EXPECT_EQ(atRoot(root), QStringList{"$VRDTB"});
    for (const Book &book : std::as_const(books)) {
        SCOPED_TRACE(book.zip.toStdString());
        const bool refused = book.zip.endsWith("/Krockar.zip");
        EXPECT_EQ(QFileInfo::exists(book.zip), refused);
        if (!refused) {
            EXPECT_EQ(foldersWith(root + "$VRDTB", book).size(), 1);
        }
    }
    EXPECT_FALSE(copiedNotified());
}

// A book whose zip turns out damaged half-way through, new to the card or
// copied again over an earlier copy that holds a file of the user's.
void bookDamagedHalfWay(RealCardCopyTest &t, bool alreadyOnCard)
{
    const QString root = t.addCard(RealCards::Kind::Tmpfs, "KORT", 32 * MB);
    ASSERT_FALSE(root.isEmpty());
    t.addBook(DaisyBookBuilder("E1", "Ett").audioFile("a0001.mp3", 100000), "Ett.zip");
    DaisyBookBuilder damaged("S1", "Skadad");
    for (int i = 1; i <= 6; ++i)
        damaged.audioFile(QString::asprintf("a%04d.mp3", i), 100000);
    const QString zip = t.downloads() + "/Skadad.zip";
    damaged.write(zip);
    t.damageEntry(zip, "a0004.mp3");
    t.books.append({zip, QString()});
    t.addBook(DaisyBookBuilder("T1", "Tre").audioFile("a0001.mp3", 120000), "Tre.zip");
    // Numbered in the order of their names.
    t.writeSettings(true, false);
    const QString folder = root + "$VRDTB/02 - Skadad - S1/";
    if (alreadyOnCard) {
        ASSERT_TRUE(QDir().mkpath(folder));
        for (const QString &name : {QStringLiteral("egen.txt"), QStringLiteral("a0001.mp3")}) {
            QFile file(folder + name);
            ASSERT_TRUE(file.open(QIODevice::WriteOnly) && file.write("gammal") == 6);
        }
    }
    t.startWindow();

    LogCapture log;
    const QString told = t.copyWithStart();
    EXPECT_EQ(told, "Boken ”Skadad” kopierades inte till minneskortet " + root
                        + " eftersom bokfilen är skadad.\nKopieringen avbröts. Inga bokfiler har raderats från "
                          "nedladdningsmappen.\nHela på minneskortet "
                        + root + ": ”Ett”.");
    EXPECT_TRUE(log.texts().join('\n').contains("Damaged archive"));
    // Every zip kept; the book before is whole, the damaged one is gone
    // from the card (the user's own file stays), the next never started.
    for (const RealCardCopyTest::Book &book : std::as_const(t.books))
        EXPECT_TRUE(QFileInfo::exists(book.zip)) << book.zip.toStdString();
    EXPECT_EQ(t.foldersWith(root + "$VRDTB", t.books.first()).size(), 1);
    EXPECT_EQ(t.bookFolders(root), (alreadyOnCard ? QStringList{"01 - Ett - E1", "02 - Skadad - S1"} : QStringList{"01 - Ett - E1"}));
    if (alreadyOnCard) {
        EXPECT_EQ(QDir(folder).entryList(QDir::Files | QDir::Hidden), QStringList{"egen.txt"});
    }
    EXPECT_EQ(t.atRoot(root), QStringList{"$VRDTB"});
    EXPECT_FALSE(t.copiedNotified());
}

TEST_F(RealCardCopyTest, DISABLED_ABookDamagedHalfWayStopsTheCopy) { bookDamagedHalfWay(*this, false); }
TEST_F(RealCardCopyTest, DISABLED_ABookDamagedHalfWayOverAnEarlierCopy) { bookDamagedHalfWay(*this, true); }

// A browser finishing a download renames the new zip over the old one.
TEST_F(RealCardCopyTest, DISABLED_AZipReplacedDuringTheCopyIsKept)
{
    const QString root = addCard(RealCards::Kind::Tmpfs, "KORT", 32 * MB);
    ASSERT_FALSE(root.isEmpty());
    DaisyBookBuilder first("P1", "Bok P");
    for (int i = 1; i <= 6; ++i)
        first.audioFile(QString::asprintf("a%04d.mp3", i), 200000);
    addBook(first, "Bok P.zip");
    startWindow();

    const QString zip = books.first().zip;
    const QString download = zip + ".part";
    DaisyBookBuilder("P1", "Bok P").audioFile("a0001.mp3", 333333).write(download);
    const qint64 newSize = QFileInfo(download).size();
    // Renamed over it once the copy has begun the book.
    bool renamed = false;
    OnLogLine hook("Expanding zip Bok P.zip", [&] {
        renamed = std::rename(QFile::encodeName(download).constData(), QFile::encodeName(zip).constData()) == 0;
    });

    const QString told = copyWithStart();
    EXPECT_TRUE(renamed);
    EXPECT_EQ(told, "Några böcker kopierades inte. Deras bokfiler finns kvar i nedladdningsmappen.\n\n"
                    "Bokfilen för ”Bok P” byttes ut under kopieringen och har inte raderats: den nya bokfilen finns "
                    "kvar i nedladdningsmappen och är inte kopierad.");
    EXPECT_EQ(QFileInfo(zip).size(), newSize);
    EXPECT_FALSE(copiedNotified());
    // The card holds the book that was opened, whole.
    EXPECT_EQ(foldersWith(root + "$VRDTB", books.first()).size(), 1);
}

// One zip cannot be deleted after the copy, and another was replaced during
// it: the box tells both.
TEST_F(RealCardCopyTest, DISABLED_AZipNotDeletedIsToldWithTheZipsReplacedBeforeIt)
{
    const QString root = addCard(RealCards::Kind::Tmpfs, "KORT", 32 * MB);
    ASSERT_FALSE(root.isEmpty());
    addBook(DaisyBookBuilder("P1", "Bok P").audioFile("a0001.mp3", 200000), "Bok P.zip");
    addBook(DaisyBookBuilder("Q1", "Bok Q").audioFile("a0001.mp3", 200000), "Bok Q.zip");
    startWindow();

    const QString replaced = books.at(0).zip;
    const QString pinned = books.at(1).zip;
    DaisyBookBuilder("P1", "Bok P").audioFile("a0001.mp3", 333333).write(replaced + ".part");
    bool renamed = false;
    OnLogLine hook("Expanding zip Bok P.zip", [&] {
        renamed = std::rename(QFile::encodeName(replaced + ".part").constData(),
                              QFile::encodeName(replaced).constData())
                  == 0;
    });
    ASSERT_TRUE(cards.pin(pinned)) << cards.error().toStdString();

    const QString told = copyWithStart();
    EXPECT_TRUE(renamed);
    EXPECT_EQ(told, "Boken ”Bok Q” kopierades, men dess bokfil gick inte att radera från nedladdningsmappen.\n\n"
                    "Några böcker kopierades inte. Deras bokfiler finns kvar i nedladdningsmappen.\n"
                    "Bokfilen för ”Bok P” byttes ut under kopieringen och har inte raderats: den nya bokfilen finns "
                    "kvar i nedladdningsmappen och är inte kopierad.");
    EXPECT_TRUE(QFileInfo(replaced).isFile());
    EXPECT_TRUE(QFileInfo(pinned).isFile());
    EXPECT_FALSE(copiedNotified());
    // Both books are whole on the card.
    for (const Book &book : std::as_const(books))
        EXPECT_EQ(foldersWith(root + "$VRDTB", book).size(), 1) << book.zip.toStdString();
}

// The zip was replaced by another book after the list was read.
TEST_F(RealCardCopyTest, DISABLED_AZipReplacedByAnotherBookBeforeTheCopyIsLeftOut)
{
    const QString root = addCard(RealCards::Kind::Tmpfs, "KORT", 32 * MB);
    ASSERT_FALSE(root.isEmpty());
    addBook(DaisyBookBuilder("P1", "Bok P").audioFile("a0001.mp3", 100000), "Bok P.zip");
    startWindow();
    const QString zip = books.first().zip;
    DaisyBookBuilder("Q1", "En annan bok").audioFile("a0001.mp3", 70000).write(zip + ".part");
    ASSERT_TRUE(QFile::remove(zip) && QFile::rename(zip + ".part", zip));

    const QString told = copyWithStart();
    EXPECT_TRUE(told.contains("Boken ”Bok P” kopierades inte till minneskortet " + root
                              + " eftersom bokfilen har bytts ut mot en annan bok"))
        << told.toStdString();
    EXPECT_TRUE(QFileInfo::exists(zip));
    EXPECT_EQ(bookFolders(root), QStringList());
    EXPECT_FALSE(copiedNotified());
}

TEST_F(RealCardCopyTest, DISABLED_AWriteProtectedCardIsSaidToBeOne)
{
    const QString root = addCard(RealCards::Kind::WriteProtected, "LAST", 4 * MB);
    ASSERT_FALSE(root.isEmpty());
    addBook(DaisyBookBuilder("C1", "Boken").audioFile("a0001.mp3", 100000), "Boken.zip");
    startWindow();

    EXPECT_EQ(copyWithStart(), "Det går inte att skriva på minneskortet " + root + " eftersom det är skrivskyddat.");
    EXPECT_TRUE(QFileInfo::exists(books.first().zip));
    EXPECT_FALSE(copiedNotified());
}

TEST_F(RealCardCopyTest, DISABLED_AZipGoneBeforeItsTurnIsNamedByItsTitle)
{
    const QString root = addCard(RealCards::Kind::Tmpfs, "KORT", 16 * MB);
    ASSERT_FALSE(root.isEmpty());
    addBook(DaisyBookBuilder("C1", "Borta").audioFile("a0001.mp3", 100000), "Borta.zip");
    addBook(DaisyBookBuilder("C2", "Kvar").audioFile("a0001.mp3", 100000), "Kvar.zip");
    startWindow();
    ASSERT_TRUE(QFile::remove(books.first().zip));

    LogCapture log;
    const QString told = copyWithStart();
    EXPECT_EQ(told, "Några böcker kopierades inte. Deras bokfiler finns kvar i nedladdningsmappen.\n\n"
                    "Boken ”Borta” kopierades inte till minneskortet "
                        + root + " eftersom bokfilen inte längre finns i nedladdningsmappen.");
    EXPECT_TRUE(log.texts().join('\n').contains("No such file or directory"));
    EXPECT_EQ(bookFolders(root), QStringList{"Kvar - C2"});
}

// A card whose directory fills up before its space, as a FAT root folder
// does: the room check counts bytes, the card runs out of files half-way.
TEST_F(RealCardCopyTest, DISABLED_ACardFullHalfWayIsSaidToBeFull)
{
    const QString root = addCard(RealCards::Kind::FewFiles, "KORT", 16 * MB);
    ASSERT_FALSE(root.isEmpty());
    DaisyBookBuilder book("C1", "Boken");
    for (int i = 1; i <= 9; ++i)
        book.audioFile(QString::asprintf("a%04d.mp3", i), 30000);
    addBook(book, "Boken.zip");
    startWindow();

    LogCapture log;
    const QString told = copyWithStart();
    EXPECT_EQ(told, "Boken ”Boken” kopierades inte till minneskortet " + root
                        + " eftersom minneskortet är fullt.\nKopieringen avbröts. Inga bokfiler har raderats från "
                          "nedladdningsmappen.\nIngen bok från den här kopieringen är hel på minneskortet "
                        + root + ".");
    EXPECT_TRUE(log.texts().join('\n').contains("No space left on device"));
    EXPECT_EQ(bookFolders(root), QStringList());
    EXPECT_EQ(atRoot(root), QStringList{"$VRDTB"});
    EXPECT_TRUE(QFileInfo::exists(books.first().zip));
    EXPECT_FALSE(copiedNotified());
}

// fusefat answers a full medium with EPERM or ENOENT, as if the card were
// write-protected or gone: it is neither, and the user is told of the error
// with the room the card has left.
TEST_F(RealCardCopyTest, DISABLED_AFullFatCardIsNotSaidToBeWriteProtectedOrRemoved)
{
    const QString root = addCard(RealCards::Kind::Fat, "FAT", 4 * MB);
    ASSERT_FALSE(root.isEmpty());
    // Room for the book's data by the room check, not for the folders and
    // names FAT needs besides.
    DaisyBookBuilder book("C1", "Boken");
    for (int i = 1; i <= 40; ++i)
        book.audioFile(QString::asprintf("a%04d.mp3", i), 300);
    addBook(book, "Boken.zip");
    {
        const qint64 fill = QStorageInfo(root).bytesAvailable() - 60 * 1024;
        QFile filler(root + "annat.bin");
        ASSERT_TRUE(filler.open(QIODevice::WriteOnly));
        ASSERT_EQ(filler.write(QByteArray(fill, 'x')), fill);
    }
    startWindow();

    LogCapture log;
    const QString told = copyWithStart();
    const QString free = TUtils::NiceSize(QStorageInfo(root).bytesAvailable());
    EXPECT_EQ(told, "Boken ”Boken” kopierades inte till minneskortet " + root
                        + " eftersom det blev ett fel när minneskortet skrevs eller lästes. Kortet har bara " + free
                        + " ledigt.\nKopieringen avbröts. Inga bokfiler har raderats från nedladdningsmappen.\nIngen "
                          "bok från den här kopieringen är hel på minneskortet "
                        + root + ".");
    const QString logged = log.texts().join('\n');
    EXPECT_TRUE(logged.contains("Operation not permitted") || logged.contains("No such file or directory"))
        << logged.toStdString();
    expectKept(books.first(), {root});
    expectNothingLost(root);
    expectAGoodCardStillWorks(root);
}

// A folder of the copy taken away on the card under it (ENOENT) while the
// card stays in: the card was not removed.
TEST_F(RealCardCopyTest, DISABLED_AFolderGoneUnderTheCopyIsNotACardRemoved)
{
    // A card on a block device, which takes the book's data more slowly than
    // the watcher below takes the folder away.
    const QString root = addCard(RealCards::Kind::Ext2, "KORT", 160 * MB);
    ASSERT_FALSE(root.isEmpty());
    DaisyBookBuilder book("C1", "Boken");
    for (int i = 1; i <= 60; ++i)
        book.audioFile(QString::asprintf("a%04d.mp3", i), 1000000);
    addBook(book, "Boken.zip");
    startWindow();

    // Once the first file lies in the staging folder, the folder goes.
    const QString staging = root + ".kavrelo-staging";
    std::atomic<bool> watching{true};
    std::atomic<bool> removed{false};
    std::thread watch([&] {
        while (watching && !removed) {
            if (!filesUnder(staging).isEmpty()) {
                while (watching && QFileInfo::exists(staging))
                    QDir(staging).removeRecursively();
                removed = true;
            }
            std::this_thread::sleep_for(std::chrono::microseconds(100));
        }
    });
    LogCapture log;
    const QString told = copyWithStart();
    watching = false;
    watch.join();
    ASSERT_TRUE(removed);
    EXPECT_EQ(told, "Boken ”Boken” kopierades inte till minneskortet " + root
                        + " eftersom det blev ett fel när minneskortet skrevs eller lästes.\nKopieringen avbröts. "
                          "Inga bokfiler har raderats från nedladdningsmappen.\nIngen bok från den här kopieringen "
                          "är hel på minneskortet "
                        + root + ".");
    EXPECT_TRUE(log.texts().join('\n').contains("No such file or directory"));
    expectKept(books.first(), {root});
    expectNothingLost(root);
}

// A card that cannot be emptied, from the card menu ("Töm minneskortet") or
// by Ja before a copy: the user is told why in Swedish, the card named; the
// system's English goes to the log.
TEST_F(RealCardCopyTest, DISABLED_ACardThatCannotBeEmptiedIsToldWhyInSwedish)
{
    addBook(DaisyBookBuilder("C1", "Boken").audioFile("a0001.mp3", 100000), "Boken.zip");
    startWindow();
    const auto run = [&](const QString &command, const QStringList &arguments) {
        QProcess process;
        process.start(command, arguments);
        return process.waitForFinished(30000) && process.exitStatus() == QProcess::NormalExit
               && process.exitCode() == 0;
    };
    const auto writeFile = [](const QString &path) {
        QDir().mkpath(QFileInfo(path).path());
        QFile file(path);
        return file.open(QIODevice::WriteOnly) && file.write("x") == 1;
    };
    enum class Card { WriteProtectedLackingAFolder, WriteProtected, BookFolderBusy };
    struct Case
    {
        const char *what;
        Card card;
        bool fromMenu;
    };
    const Case cases[] = {
        {"write-protected, lacking $VRMusic, from the menu", Card::WriteProtectedLackingAFolder, true},
        {"write-protected, from the menu", Card::WriteProtected, true},
        {"write-protected, Ja before a copy", Card::WriteProtected, false},
        {"a book folder that cannot go, from the menu", Card::BookFolderBusy, true},
        {"a book folder that cannot go, Ja before a copy", Card::BookFolderBusy, false},
    };
    int n = 0;
    QString previous;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        if (!previous.isEmpty())
            sysfs.unmount(previous);
        const bool busy = c.card == Card::BookFolderBusy;
        const QString root = addCard(busy ? RealCards::Kind::Tmpfs : RealCards::Kind::WriteProtected,
                                     QStringLiteral("KORT%1").arg(++n), 4 * MB);
        ASSERT_FALSE(root.isEmpty());
        previous = root;
        if (busy) {
            // A file system mounted on a book's folder: the folder cannot go.
            ASSERT_TRUE(QDir().mkpath(root + "$VRDTB/Bok - 1"));
            ASSERT_TRUE(run("mount", {"-t", "tmpfs", "-o", "size=1m", "tmpfs", root + "$VRDTB/Bok - 1"}));
            ASSERT_TRUE(writeFile(root + "$VRDTB/Bok - 1/a.mp3"));
        } else {
            ASSERT_TRUE(run("mount", {"-o", "remount,rw", root}));
            ASSERT_TRUE(writeFile(root + "$VRDTB/Bok - 1/a.mp3"));
            if (c.card == Card::WriteProtected) {
                for (const QString &folder : NEEDED_FOLDERS)
                    ASSERT_TRUE(QDir(root).mkpath(folder));
            }
            ASSERT_TRUE(run("mount", {"-o", "remount,ro", root}));
        }

        LogCapture log;
        QString told;
        if (c.fromMenu) {
            form->doCheckForCard();
            ASSERT_EQ(form->pnlDestination->buttons().size(), 1);
            ErrorBoxWatcher boxes;
            questions.push(QMessageBox::Yes);
            withMenuOpen(*form, form->pnlDestination->buttons().first(),
                         [&] { form->alMain->actDeleteAll->trigger(); });
            ASSERT_TRUE(waitUntil([&] { return !boxes.texts.isEmpty(); }));
            told = boxes.texts.join('\n');
        } else {
            told = copyWithStart(QMessageBox::Yes);
        }
        EXPECT_EQ(told, busy ? "Minneskortet " + root
                                   + " gick inte att tömma eftersom det blev ett fel när minneskortet skrevs eller "
                                     "lästes."
                             : "Det går inte att skriva på minneskortet " + root + " eftersom det är skrivskyddat.");
        expectNoEnglish(told);
        const QString logged = log.texts().join('\n');
        if (busy) {
            EXPECT_TRUE(logged.contains("Device or resource busy")) << logged.toStdString();
        }
        EXPECT_TRUE(QFileInfo::exists(root + "$VRDTB/Bok - 1"));
        EXPECT_TRUE(QFileInfo::exists(books.first().zip));
        EXPECT_FALSE(copiedNotified());
    }
}

// What an unfinished copy left on the card that cannot be taken away (a
// file system mounted on a staged book's folder) stops the copy before its
// first book with a Swedish sentence naming the card; the system's words
// ("Could not remove …") go to the log.
TEST_F(RealCardCopyTest, DISABLED_LeftoversThatCannotGoAreToldInSwedish)
{
    addBook(DaisyBookBuilder("C1", "Boken").audioFile("a0001.mp3", 100000), "Boken.zip");
    startWindow();
    const QString root = addCard(RealCards::Kind::Tmpfs, "KORT", 4 * MB);
    ASSERT_FALSE(root.isEmpty());
    const QString staged = root + ".kavrelo-staging/Halv - H1";
    ASSERT_TRUE(QDir().mkpath(staged));
    QProcess mount;
    mount.start("mount", {"-t", "tmpfs", "-o", "size=1m", "tmpfs", staged});
    ASSERT_TRUE(mount.waitForFinished(30000) && mount.exitCode() == 0) << mount.readAllStandardError().toStdString();

    LogCapture log;
    const QString told = copyWithStart();
    EXPECT_EQ(told, "Det gick inte att ta bort det som en avbruten kopiering lämnade på minneskortet " + root + ".");
    expectNoEnglish(told);
    const QString logged = log.texts().join('\n');
    EXPECT_TRUE(logged.contains("Could not remove " + root + ".kavrelo-staging")) << logged.toStdString();
    EXPECT_EQ(bookFolders(root), QStringList());
    EXPECT_TRUE(QFileInfo::exists(books.first().zip));
    EXPECT_FALSE(copiedNotified());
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
        // Asked while the card is frozen under the copy's first file: once
        // the book's unpacking has begun, not while the copy still prepares
        // (a request then stops it before the book, which is right too, but
        // leaves the card as it was).
        std::atomic<bool> unpacking{false};
        OnLogLine begun(QStringLiteral("Expanding zip Boken.zip"), [&] { unpacking = true; });
        bool requested = false;
        bool requestedWhileFrozen = false;
        QTimer ask;
        ask.setInterval(10);
        QObject::connect(&ask, &QTimer::timeout, [&] {
            if (requested || !f.copyOperation()->isRunning() || !unpacking)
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
TEST(CopyOntoRealCards, AFailedWriteOutTakesOffOnlyWhatTheCopyWrote)
{
    runWithRealCards("DISABLED_AFailedWriteOutTakesOffOnlyWhatTheCopyWrote");
}
TEST(CopyOntoRealCards, AZipNotDeletedIsToldWithTheZipsReplacedBeforeIt)
{
    runWithRealCards("DISABLED_AZipNotDeletedIsToldWithTheZipsReplacedBeforeIt");
}
TEST(CopyOntoRealCards, CardFillsUp) { runWithRealCards("DISABLED_CardFillsUp"); }
TEST(CopyOntoRealCards, CardVanishesDuringTheLastBook) { runWithRealCards("DISABLED_CardVanishesDuringTheLastBook"); }
TEST(CopyOntoRealCards, BookFolderIsALink) { runWithRealCards("DISABLED_BookFolderIsALink"); }
TEST(CopyOntoRealCards, TwoBooksIntoOneFolderOnFat) { runWithRealCards("DISABLED_TwoBooksIntoOneFolderOnFat"); }
TEST(CopyOntoRealCards, NamesDifferingOnlyInCaseOnFat) { runWithRealCards("DISABLED_NamesDifferingOnlyInCaseOnFat"); }
TEST(CopyOntoRealCards, BookCannotFit) { runWithRealCards("DISABLED_BookCannotFit"); }
TEST(CopyOntoRealCards, KilledHalfWayOnTmpfs) { runWithRealCards("DISABLED_KilledHalfWayOnTmpfs"); }
TEST(CopyOntoRealCards, KilledHalfWayOnFat) { runWithRealCards("DISABLED_KilledHalfWayOnFat"); }
TEST(CopyOntoRealCards, ABookRefusedBeforeWritingIsLeftOutAndTheOthersGoOn)
{
    runWithRealCards("DISABLED_ABookRefusedBeforeWritingIsLeftOutAndTheOthersGoOn");
}
TEST(CopyOntoRealCards, ABookDamagedHalfWayStopsTheCopy) { runWithRealCards("DISABLED_ABookDamagedHalfWayStopsTheCopy"); }
TEST(CopyOntoRealCards, ABookDamagedHalfWayOverAnEarlierCopy)
{
    runWithRealCards("DISABLED_ABookDamagedHalfWayOverAnEarlierCopy");
}
TEST(CopyOntoRealCards, AZipReplacedDuringTheCopyIsKept) { runWithRealCards("DISABLED_AZipReplacedDuringTheCopyIsKept"); }
TEST(CopyOntoRealCards, AZipReplacedByAnotherBookBeforeTheCopyIsLeftOut)
{
    runWithRealCards("DISABLED_AZipReplacedByAnotherBookBeforeTheCopyIsLeftOut");
}
TEST(CopyOntoRealCards, AWriteProtectedCardIsSaidToBeOne) { runWithRealCards("DISABLED_AWriteProtectedCardIsSaidToBeOne"); }
TEST(CopyOntoRealCards, AZipGoneBeforeItsTurnIsNamedByItsTitle)
{
    runWithRealCards("DISABLED_AZipGoneBeforeItsTurnIsNamedByItsTitle");
}
TEST(CopyOntoRealCards, WindowAnswersWhileTheCardTakesNoData)
{
    runWithRealCards("DISABLED_WindowAnswersWhileTheCardTakesNoData");
}
TEST(CopyOntoRealCards, QuitDuringACopyStopsItFirst) { runWithRealCards("DISABLED_QuitDuringACopyStopsItFirst"); }
TEST(CopyOntoRealCards, BooksReachTheMediumOfAFuseCardBeforeTheirZipsGo)
{
    runWithRealCards("DISABLED_BooksReachTheMediumOfAFuseCardBeforeTheirZipsGo");
}
TEST(CopyOntoRealCards, ACardFullHalfWayIsSaidToBeFull) { runWithRealCards("DISABLED_ACardFullHalfWayIsSaidToBeFull"); }
TEST(CopyOntoRealCards, AFullFatCardIsNotSaidToBeWriteProtectedOrRemoved)
{
    runWithRealCards("DISABLED_AFullFatCardIsNotSaidToBeWriteProtectedOrRemoved");
}
TEST(CopyOntoRealCards, AFolderGoneUnderTheCopyIsNotACardRemoved)
{
    runWithRealCards("DISABLED_AFolderGoneUnderTheCopyIsNotACardRemoved");
}
TEST(CopyOntoRealCards, ACardThatCannotBeEmptiedIsToldWhyInSwedish)
{
    runWithRealCards("DISABLED_ACardThatCannotBeEmptiedIsToldWhyInSwedish");
}
TEST(CopyOntoRealCards, LeftoversThatCannotGoAreToldInSwedish)
{
    runWithRealCards("DISABLED_LeftoversThatCannotGoAreToldInSwedish");
}
