/*
 * Exercises the card operations that empty a memory card's book folder, show it in the file
 * manager and eject it, called both directly and through the main window's card menu. Each test
 * builds fake cards through the fixture's sysfs, runs TCardOperations or a TMainForm against them,
 * and checks the resulting file tree, log lines, questions, spoken text and notifications. Erase
 * tests compare whole sorted trees, so any extra or missing entry shows up. The eject tests run
 * the real UDisks2 client against a fake disk service on a private system bus, so their outcomes
 * arrive asynchronously and are awaited with waitUntil.
 */
#include "app/Announcer.h"
#include "app/CardOperations.h"
#include "app/CardPanel.h"
#include "app/DestinationButton.h"
#include "app/MainActions.h"
#include "qcore/Assert.h"
#include "support/CardWindowFixture.h"
#include "support/WaitUntil.h"
#include "support/FakeUDisks2.h"
#include "support/LogCapture.h"
#include "support/PrivateDBus.h"
#include "support/QtPrinters.h"
#include "support/RecordingShell.h"

#include <QAction>
#include <QApplication>
#include <QDirIterator>
#include <QFile>
#include <QScopeGuard>

namespace {

// Creates any missing parent folders first, so a deep path under a card can be written in one
// call; an ASSERT here returns only from this helper, not from the calling test.
void writeFile(const QString &path, const QByteArray &content = "x")
{
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(content);
}

// Every file and folder under root, relative, sorted.
QStringList tree(const QString &root)
{
    QStringList result;
    // Hidden and System make dot-entries and dangling links show up; without
    // QDirIterator::FollowSymlinks the walk lists a linked folder but does not descend into it, so
    // a link adds one entry only.
    QDirIterator it(root, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System,
                    QDirIterator::Subdirectories);
    while (it.hasNext())
        result.append(QDir(root).relativeFilePath(it.next()));
    // Sorting makes the comparison independent of the order in which the file system returns
    // entries.
    result.sort();
    return result;
}

class EraseEjectTest : public CardWindowFixture
{
protected:
    // A card whose book folder holds two books and a file, and which lacks
    // $VRMusic.
    QString filledCard(const QString &label)
    {
        // addCard returns the mount root with a trailing slash, which is why the names below are
        // appended without one.
        const QString root = sysfs.addCard(label);
        writeFile(root + "$VRDTB/01 - Bok - 1/a.mp3");
        writeFile(root + "$VRDTB/02 - Bok - 2/sub/b.mp3");
        writeFile(root + "$VRDTB/notes.txt");
        writeFile(root + "$VRNotes/keep.txt");
        writeFile(root + "other.txt");
        return root;
    }

    // Each call builds a fresh TCardOperations on the fixture's drives, eject and flush services;
    // its failure callback only counts into ejectFailures.
    TCardOperations operations() { return TCardOperations(drives.get(), &eject, &flush, [this] { ++ejectFailures; }, nullptr); }

    int ejectFailures = 0;
};

} // namespace

TEST_F(EraseEjectTest, EmptiesOnlyTheBookFoldersAndMakesTheRootFolders)
{
    const QString root = filledCard("A");
    // A link in the book folder leads to the user's files: the link goes, they stay.
    writeFile(path("precious/file.txt"));
    ASSERT_TRUE(QFile::link(path("precious"), root + "$VRDTB/link"));

    LogCapture log;
    operations().doEraseDestination(root);

    // Only the subfolders of $VRDTB go, while the loose notes.txt stays; $VRNotes and other.txt
    // are untouched, and the missing root folders $VRMusic, $VROtherBooks, $VRPodcasts and $VRText
    // are created.
    EXPECT_EQ(tree(root), (QStringList{"$VRDTB", "$VRDTB/notes.txt", "$VRMusic", "$VRNotes", "$VRNotes/keep.txt",
                                       "$VROtherBooks", "$VRPodcasts", "$VRText", "other.txt"}));
    EXPECT_TRUE(QFile::exists(path("precious/file.txt")));
    // There is one log line per removed entry, in name order; the link is logged and removed like
    // a folder while its target survives.
    const QStringList deleted = log.texts().filter("Deleting directory ");
    EXPECT_EQ(deleted, (QStringList{" Deleting directory =" + root + "$VRDTB/01 - Bok - 1",
                                    " Deleting directory =" + root + "$VRDTB/02 - Bok - 2",
                                    " Deleting directory =" + root + "$VRDTB/link"}));
}

TEST_F(EraseEjectTest, CardWithoutABookFolderIsLeftAlone)
{
    const QString root = sysfs.addCard("A");
    writeFile(root + "music.mp3");
    // A link in place of the book folder counts as none.
    const QString linked = sysfs.addCard("B");
    writeFile(path("precious/book/file.txt"));
    ASSERT_TRUE(QFile::link(path("precious"), linked + "$VRDTB"));

    for (const QString &card : {root, linked}) {
        SCOPED_TRACE(card.toStdString());
        const QStringList before = tree(card);
        LogCapture log;
        // Each card is erased once and must log the missing-folder line exactly once and keep its
        // tree unchanged.
        operations().doEraseDestination(card);
        EXPECT_EQ(tree(card), before);
        EXPECT_EQ(log.texts().filter("Root destination folder doesn't exist").size(), 1);
    }
    EXPECT_TRUE(QFile::exists(path("precious/book/file.txt")));
}

TEST_F(EraseEjectTest, GuardsRefuseInOrderAndTouchNothing)
{
    const QString card = filledCard("A");
    const QString notACard = path("books/");
    writeFile(notACard + "$VRDTB/book/file");

    // A removable disk holding the home folder, and one mounted on "/".
    const QString home = path("home");
    QDir().mkpath(home + "/$VRDTB/book");
    const QByteArray oldHome = qgetenv("HOME");
    // The guard restores HOME even when an ASSERT below ends the test early, so later tests see
    // the real value.
    const auto restoreHome = qScopeGuard([&] { qputenv("HOME", oldHome); });
    qputenv("HOME", home.toUtf8());
    // Mounting a removable partition on the fake home makes the home folder look like a card, so
    // only the home check can stop the erase.
    sysfs.addDisk("sdb", true);
    sysfs.addPartition("sdb", "sdb1");
    sysfs.mount("sdb1", home);

    struct Case
    {
        QString destination;
        QString message;
    };
    // Each case passes every earlier guard and fails one, so its message shows the check order: a
    // blank or whitespace-only destination is refused before any card lookup, and a plain folder
    // is refused before the home check.
    const QList<Case> cases{
        {QString(), "Målet är inte angivet"},
        {"   ", "Målet är inte angivet"},
        {notACard, "Målet är inte ett minneskort"},
        {home + "/", "Otillåtet att radera innehållet på C:\\"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.destination.toStdString());
        try {
            operations().doEraseDestination(c.destination);
            // Reaching this line means doEraseDestination returned normally, which no case allows.
            ADD_FAILURE() << "no guard failed";
        } catch (const EAssertionFailed &e) {
            EXPECT_EQ(e.Message(), c.message);
        }
    }
    // Refusals must happen before anything is deleted.
    EXPECT_TRUE(QFileInfo::exists(notACard + "$VRDTB/book/file"));
    EXPECT_TRUE(QFileInfo::exists(home + "/$VRDTB/book"));

    // The root file system on a removable disk is never emptied either.
    sysfs.addDisk("sdc", true);
    sysfs.addPartition("sdc", "sdc1");
    // With a removable partition on "/", every path, including notACard, lies on a removable disk;
    // the erase must still throw, and the filled card's books survive the whole test.
    sysfs.mount("sdc1", "/");
    EXPECT_THROW(operations().doEraseDestination(notACard), EAssertionFailed);
    EXPECT_TRUE(QFileInfo::exists(notACard + "$VRDTB/book/file"));
    EXPECT_TRUE(QFileInfo::exists(card + "$VRDTB/01 - Bok - 1/a.mp3"));
}

TEST_F(EraseEjectTest, CardMenuEmptiesOnlyAfterYesAndSaysSo)
{
    const QString root = filledCard("A");
    auto form = makeForm();
    form->show();
    QApplication::setActiveWindow(form.get());
    ASSERT_TRUE(waitUntil([&] { return form->isActiveWindow(); }));
    form->doCheckForCard();
    // The card's arrival is spoken first.
    ASSERT_TRUE(waitUntil([&] { return !form->announcer()->lastSpoken().isEmpty(); }));
    TDestinationButton *button = form->pnlDestination->buttons().first();
    QStringList spoken;
    // Connected only after the arrival announcement was heard, so spoken holds only what the erase
    // says.
    QObject::connect(form->announcer(), &TAnnouncer::spoken, [&](const QString &text) { spoken.append(text); });

    // questions.push queues the answer for the next question box. The answer No must leave the
    // books in place, ask exactly once, name the card root and offer Yes and No; waitUntil below
    // returns false when its 200 ms run out, which is the expected result.
    questions.push(QMessageBox::No);
    withMenuOpen(*form, button, [&] { form->alMain->actDeleteAll->trigger(); });
    EXPECT_TRUE(QFileInfo::exists(root + "$VRDTB/01 - Bok - 1/a.mp3"));
    ASSERT_EQ(questions.asked.size(), 1);
    EXPECT_TRUE(questions.asked.first().contains(root));
    EXPECT_EQ(questions.offered.first(), QMessageBox::Yes | QMessageBox::No);
    // Nothing happened, so nothing is said.
    EXPECT_FALSE(waitUntil([&] { return !spoken.isEmpty(); }, 200));

    questions.push(QMessageBox::Yes);
    withMenuOpen(*form, button, [&] { form->alMain->actDeleteAll->trigger(); });
    EXPECT_FALSE(QFileInfo::exists(root + "$VRDTB/01 - Bok - 1"));
    EXPECT_TRUE(QFileInfo::exists(root + "$VRDTB/notes.txt"));
    // The outcome is spoken, as the other outcomes are.
    ASSERT_TRUE(waitUntil([&] { return !spoken.isEmpty(); }));
    // Exactly one line is spoken, and it names the emptied card root.
    EXPECT_EQ(spoken, QStringList{QStringLiteral("Minneskortet %1 har tömts.").arg(root)});
}

TEST_F(EraseEjectTest, ShowInFileManagerOpensTheCardRoot)
{
    RecordingShell shell;
    const QString root = sysfs.addCard("A");
    auto form = makeForm();
    form->doCheckForCard();
    withMenuOpen(*form, form->pnlDestination->buttons().first(),
                 [&] { form->alMain->actOpenInExplorer->trigger(); });
    // The recording shell must receive exactly one open request, for the card root with its
    // trailing slash.
    EXPECT_EQ(shell.opened(), QStringList{root});
}

// Ejecting through the real UDisks2 client against a disk service of the
// test's own on a private system bus.
class EjectThroughUDisks2Test : public CardWindowFixture
{
protected:
    void SetUp() override
    {
        CardWindowFixture::SetUp();
        // Failing here stops each test with the bus's own error text instead of a later timeout.
        ASSERT_TRUE(bus.isRunning()) << bus.errorString().toStdString();
        ASSERT_TRUE(udisks.isRegistered());
    }

    // Members are constructed in declaration order, so the bus exists before the fake service and
    // the real eject client read bus.address().
    PrivateDBus bus{PrivateDBus::Bus::System};
    FakeUDisks2 udisks{bus.address()};
    std::unique_ptr<platform::DriveEject> realEject = platform::DriveEject::create(bus.address());
};

TEST_F(EjectThroughUDisks2Test, EjectSucceedsSilentlyAndFailuresAreLoggedAndNotified)
{
    QString device;
    // addCard reports the card's block device through the out parameter, so the fake service can
    // expose a matching block object.
    const QString root = sysfs.addCard("A", &device);
    udisks.addBlock(device, "Reader", true, true);
    int failures = 0;
    QStringList whys;
    // The failure callback appends each reason, so whys[n] belongs to the nth failure.
    TCardOperations cards(drives.get(), realEject.get(), &flush, [&](const QString &why) {
        ++failures;
        whys.append(why);
    }, nullptr);

    LogCapture log;
    cards.doEjectDrive(root);
    // A successful eject makes two service calls in this order: unmount of the partition, then
    // eject of the drive "Reader".
    ASSERT_TRUE(waitUntil([&] { return udisks.calls().size() == 2; }));
    EXPECT_EQ(udisks.calls(), (QStringList{"Unmount " + device, "Eject Reader"}));
    // 300 ms without a failure callback and no failure log line count as silent success.
    EXPECT_FALSE(waitUntil([&] { return failures > 0; }, 300));
    EXPECT_TRUE(log.texts().filter("Failed to eject").isEmpty());

    // The log keeps the disk service's own words; the user hears why in
    // Swedish when the service named a reason a user can act on.
    struct Case
    {
        QString path;
        std::function<void()> arrange;
        QString reason;
        QString why;
    };
    // The third case shows that a generic Failed error whose message contains "target is busy"
    // still gets the busy explanation. The reason is therefore matched by text as well as by error
    // name. A path on no card fails without asking the service.
    const QList<Case> cases{
        {root, [&] { udisks.refuse("Eject", "org.freedesktop.UDisks2.Error.Failed", "medium locked"); },
         "medium locked", ""},
        {root, [&] { udisks.refuse("Unmount", "org.freedesktop.UDisks2.Error.DeviceBusy", "target is busy"); },
         "target is busy", "kortet används av ett program. Stäng filer och mappar på kortet och försök igen"},
        {root, [&] { udisks.refuse("Unmount", "org.freedesktop.UDisks2.Error.Failed", "Error unmounting: target is busy"); },
         "target is busy", "kortet används av ett program. Stäng filer och mappar på kortet och försök igen"},
        {root,
         [&] {
             udisks.refuse("Unmount", "org.freedesktop.UDisks2.Error.NotAuthorizedCanObtain", "Not authorized");
         },
         "Not authorized", "du har inte behörighet att mata ut kortet"},
        {path("books"), [] {}, "no memory card holds " + path("books"), ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.reason.toStdString());
        // Each case sets up its refusal, clears the log and expects exactly one more failure and
        // one log line carrying the reason.
        c.arrange();
        log.clear();
        const int before = failures;
        cards.doEjectDrive(c.path);
        EXPECT_TRUE(waitUntil([&] { return failures == before + 1; }));
        const QStringList lines = log.texts().filter("Failed to eject drive, ");
        ASSERT_EQ(lines.size(), 1);
        EXPECT_TRUE(lines.first().contains(c.reason)) << lines.first().toStdString();
        // whys.value returns an empty string for an index past the end; generic errors and the
        // non-card path expect an empty reason.
        EXPECT_EQ(whys.value(before), c.why);
    }
}

TEST_F(EjectThroughUDisks2Test, FailedEjectFromTheMenuShowsTheNotification)
{
    QString device;
    sysfs.addCard("A", &device);
    udisks.addBlock(device, "Reader", true, true);
    // Unmount is refused as busy and answers only after 1000 ms, long after trigger returns.
    udisks.refuse("Unmount", "org.freedesktop.UDisks2.Error.DeviceBusy", "target is busy");
    // UDisks2 takes its time, as while it writes a slow card out.
    udisks.delay("Unmount", 1000);
    auto s = services();
    // services() gives the fixture's service set, and only its eject is replaced with the real
    // client.
    s.eject = realEject.get();
    TMainForm form(s);
    form.doCheckForCard();
    // Cleared after the card check, so only a notification from the eject is counted.
    notifications.presented.clear();
    withMenuOpen(form, form.pnlDestination->buttons().first(), [&] { form.alMain->actEject->trigger(); });
    // The window goes on meanwhile; the outcome comes with the answer.
    EXPECT_TRUE(notifications.presented.isEmpty());
    // The ticker counts event-loop turns while waiting; at least 10 ticks of 10 ms show that the
    // loop kept running during the delayed unmount.
    int ticks = 0;
    QTimer ticker;
    QObject::connect(&ticker, &QTimer::timeout, [&] { ++ticks; });
    ticker.start(10);
    ASSERT_TRUE(waitUntil([&] { return !notifications.presented.isEmpty(); }));
    EXPECT_GE(ticks, 10);
    ASSERT_EQ(notifications.presented.size(), 1);
    EXPECT_EQ(notifications.presented.first().Title, QStringLiteral("Kavrelo Viziredova"));
    // The notification keeps its text and says why in Swedish.
    EXPECT_EQ(notifications.presented.first().AlertBody,
              QStringLiteral("Misslyckades mata ut minneskortet: kortet används av ett program. Stäng filer och "
                             "mappar på kortet och försök igen"));
    // The body is a fixed prefix followed by the busy reason, and no action is offered.
    EXPECT_TRUE(notifications.presented.first().AlertAction.isEmpty());
    // The card stays: its button is still there at the next check.
    form.doCheckForCard();
    EXPECT_EQ(form.pnlDestination->buttonCount(), 1);
}
