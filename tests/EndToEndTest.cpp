// The program as its user meets it: the real services (drive detection through
// a sysfs tree and mount table of the test's own, desktop notifications and
// UDisks2 on private buses), the real windows and timers, books in the
// download folder. Only the answer to the question box is scripted.
#include "app/AppServices.h"
#include "app/BookList.h"
#include "app/CardPanel.h"
#include "app/MainActions.h"
#include "app/MainForm.h"
#include "app/Program.h"
#include "app/ProgressPanel.h"
#include "support/DaisyBookBuilder.h"
#include "support/FakeNotificationService.h"
#include "support/FakeSysfs.h"
#include "support/FakeUDisks2.h"
#include "support/PrivateDBus.h"
#include "support/ScriptedQuestions.h"
#include "support/TemporaryHome.h"

#include <QAction>
#include <QDir>
#include <QEventLoop>
#include <QTimer>
#include <QFile>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>

namespace {

void writeFile(const QString &path, const QByteArray &content)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(content);
}

// Runs a real event loop (which waits for events, so the window's idle
// update runs as in the program) until the condition holds.
bool runUntil(const std::function<bool()> &condition, int timeoutMs)
{
    QEventLoop loop;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
        if (condition())
            loop.quit();
    });
    poll.start(20);
    QTimer::singleShot(timeoutMs, &loop, &QEventLoop::quit);
    loop.exec();
    return condition();
}

} // namespace

TEST(EndToEndTest, StartActionCopiesTheBooksOntoTheCardDeletesTheZipFilesEjectsAndNotifies)
{
    TemporaryHome home(QStringLiteral("Hämtningar"));
    ASSERT_TRUE(home.isValid());
    const QString downloads = home.downloads();
    writeFile(home.filePath("data/Pardel AB/Kavrelo/kavrelo-minneskort.conf"), "{\"autoEject\": true}");

    DaisyBookBuilder("C1001", "Röda rummet").author("August Strindberg").audioFile("a0001.mp3", 300000)
        .write(downloads + "/Röda rummet.zip");
    DaisyBookBuilder("C1002", "Doktor Glas").author("Hjalmar Söderberg").audioFile("a0001.mp3", 200000)
        .audioFile("a0002.mp3", 100000, false).write(downloads + "/Doktor Glas.zip");

    FakeSysfs sysfs;
    QString device;
    const QString card = sysfs.addCard("KORT", &device);
    sysfs.exportEnvironment();

    PrivateDBus session(PrivateDBus::Bus::Session);
    PrivateDBus system(PrivateDBus::Bus::System);
    ASSERT_TRUE(session.isRunning()) << session.errorString().toStdString();
    ASSERT_TRUE(system.isRunning()) << system.errorString().toStdString();
    FakeNotificationService notifications(session.address());
    FakeUDisks2 udisks(system.address());
    ASSERT_TRUE(notifications.isRegistered());
    ASSERT_TRUE(udisks.isRegistered());
    udisks.addBlock(device, "Reader", true, true);

    ScriptedQuestions questions({QMessageBox::No});
    {
        TAppServices services;
        TMainFormServices s = services.forMainForm();
        s.questions = &questions;
        s.embeddedBrowser = false;
        // Parallel test runs share this program's name.
        s.isProcessLoaded = [](const QString &) { return false; };
        TProgramWindows windows = CreateProgramWindows(s, home.filePath("data/test.sqlite"));
        TMainForm &form = *windows.MainForm;
        ASSERT_TRUE(form.startupCompleted());
        form.show();
        form.activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(&form));

        // The first card check comes after 3 s, the first scan after 5 s.
        ASSERT_TRUE(runUntil(
            [&] {
                return form.pnlDestination->buttonCount() == 1 && form.books->recordCount() == 2
                       && form.books->selectedRecordCount() == 2 && form.alMain->actGo->isEnabled();
            },
            20000))
            << "cards " << form.pnlDestination->buttonCount() << ", books " << form.books->recordCount()
            << ", selected " << form.books->selectedRecordCount() << ", start enabled "
            << form.alMain->actGo->isEnabled() << ", folder "
            << form.settings().GetActiveDownloadFolder().toStdString();
        EXPECT_EQ(form.destinationDrives(), QStringList{card});
        EXPECT_TRUE(form.settings().FAutoEject);

        QTest::keyClick(&form, Qt::Key_G, Qt::ControlModifier);

        EXPECT_EQ(questions.asked, QStringList{"Vill du tömma minneskortet innan kopieringen startar?"});
        EXPECT_TRUE(QFileInfo(card + "$VRDTB/Röda rummet - C1001/a0001.mp3").isFile());
        EXPECT_TRUE(QFileInfo(card + "$VRDTB/Doktor Glas - C1002/a0002.mp3").isFile());
        EXPECT_TRUE(QFileInfo(card + "$VRDTB/Doktor Glas - C1002/master.smil").isFile());
        EXPECT_TRUE(QDir(downloads).entryList(QDir::Files).isEmpty());
        // The eject goes on in the background.
        EXPECT_TRUE(runUntil([&] { return udisks.calls().size() >= 2; }, 10000));
        EXPECT_EQ(udisks.calls(), (QStringList{"Unmount " + device, "Eject Reader"}));
        EXPECT_FALSE(form.pnlProgress->isVisible());
        EXPECT_EQ(form.books->recordCount(), 0);

        // Notifications within 20 s of the last one wait until then.
        const auto copied = [&] {
            for (const FakeNotificationService::Notify &n : notifications.notifications())
                if (n.body == QStringLiteral("Alla böcker har kopierats"))
                    return true;
            return false;
        };
        EXPECT_TRUE(runUntil(copied, 30000));
        for (const FakeNotificationService::Notify &n : notifications.notifications())
            EXPECT_NE(n.body, QStringLiteral("Misslyckades mata ut minneskortet"));
    }
}
