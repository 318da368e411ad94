/*
 * Drives the main window through its injected services. Questions get scripted answers, and the
 * clock is a test clock. Notifications go to a recording centre, and lambdas count quit requests,
 * record opened addresses, run a scripted settings dialog and keep the cloud call's answer
 * callback. Each fixture test first writes a settings file naming an existing books folder inside
 * a temporary home. It then builds the window, whose constructor runs start-up: the
 * single-instance check, reading settings, the download-folder check, the start-at-login entry,
 * the first scan, the timers, the cloud call and the start-up notification. Some tests use the
 * real platform instead: a private D-Bus session, a local HTTP server, the autostart folder and a
 * database file. Plain TEST cases check free functions.
 */
#include "app/AppServices.h"
#include "app/BookList.h"
#include "app/BookListView.h"
#include "app/Announcer.h"
#include "app/Application.h"
#include "app/CardPanel.h"
#include "app/HelpFrame.h"
#include "app/HintController.h"
#include "app/ImageList.h"
#include "app/MainActions.h"
#include "app/MainForm.h"
#include "app/MainToolBar.h"
#include "platform/Notifications.h"
#include "qcore/Cloud.h"
#include "qcore/URLAction.h"
#include "qcore/Windows.h"
#include "app/Program.h"
#include "app/UserFailure.h"
#include "app/SplashForm.h"
#include "app/WelcomeView.h"
#include "qcore/TrayIcon.h"
#include "support/DaisyBookBuilder.h"
#include "support/ErrorBoxWatcher.h"
#include "support/FakeNotificationService.h"
#include "support/LocalHttpServer.h"
#include "support/LogCapture.h"
#include "support/PrivateDBus.h"
#include "support/QtPrinters.h"
#include "support/RecordingNotificationCenter.h"
#include "support/RecordingShell.h"
#include "support/ScriptedQuestions.h"
#include "support/TemporaryHome.h"
#include "support/TestClock.h"
#include "support/WaitUntil.h"

#include <QAccessible>
#include <QAction>
#include <QComboBox>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QMenu>
#include <QScopeGuard>
#include <QScreen>
#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTextDocument>
#include <QTimer>
#include <QToolButton>
#include <gtest/gtest.h>

#include <optional>
#include <sys/stat.h>

namespace {

// The question asked when the active download folder does not exist; Yes opens the settings
// dialog, No ends the program.
const QString MissingFolderQuestion = QStringLiteral(
    "Det verkar inte som om rätt nedladdningsmapp är angiven. Vill du ange den nu? Om du väljer nej avslutas "
    "programmet.");
// The question asked each time the window is closed.
const QString CloseQuestion = QStringLiteral(
    "Vill du verkligen stänga av Kavrelo Viziredova? Om du gör det måste du starta programmet igen för att kopiera "
    "böcker till minneskortet.");
// The question asked by the quit action; it differs from the close question.
const QString QuitQuestion = QStringLiteral(
    "Vill du verkligen avsluta Kavrelo Viziredova. Du måste starta det igen för att packa upp böcker till ditt "
    "minneskort.");

class MainFormTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(tmp.isValid());
        QDir(tmp.path()).mkpath(QStringLiteral("books"));
        settingsFile = path("kavrelo-minneskort.conf");
        // Every test starts with an existing folder as the download folder, so the folder check
        // passes unless a test points it elsewhere.
        useDownloadFolder(path("books"));
    }

    QString path(const char *name) const { return tmp.filePath(QString::fromLatin1(name)); }

    // The settings file names `folder` as the custom download folder in use.
    void useDownloadFolder(const QString &folder)
    {
        QFile file(settingsFile);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        // With useWindowsDownloadFolder false, the custom folder becomes the active download
        // folder. The folder path is inserted into the JSON as it is.
        file.write(QStringLiteral("{\"downloadFolder\": \"%1\", \"useWindowsDownloadFolder\": false}").arg(folder).toUtf8());
    }

    // Each service hands its effect to a fixture field, so a test sets answers before makeForm and
    // reads the effects afterwards.
    TMainFormServices services()
    {
        TMainFormServices s;
        s.questions = &questions;
        s.clock = &clock;
        s.notifications = &notifications;
        s.programPath = QStringLiteral("/opt/somewhere/KavreloMinnesKort");
        // Records each process name queried and answers with otherInstance; start-up queries the
        // last part of programPath.
        s.isProcessLoaded = [this](const QString &name) {
            processQueries.append(name);
            return otherInstance;
        };
        s.requestQuit = [this] { ++quitRequests; };
        // The percentage that decides the icon size; IconSetFollowsTheSettingAndTheScale changes
        // it between runs.
        s.displayScale = [this](const QWidget *) { return scale; };
        s.openUrl = [this](const QString &address) { opened.append(address); };
        // Counts dialog runs and lets dialogScript change the settings. Without a script the
        // dialog changes nothing, as if the user cancelled it.
        s.showSettingsDialog = [this](TSettings &settings, QWidget *) {
            ++dialogRuns;
            if (dialogScript)
                dialogScript(settings);
        };
        s.applyStartWithWindows = [this](bool on) { startEntries.append(on); };
        // Keeps the code, the serial and the answer callback instead of answering, so tests call
        // phoneHomeAnswer with any content they choose.
        s.phoneHome = [this](const QString &code, const QUuid &serial, std::function<void(const QByteArray &)> answer) {
            phoneHomeCode = code;
            phoneHomeSerial = serial;
            phoneHomeAnswer = std::move(answer);
        };
        // The version that each cloud answer's currentVersion is compared against.
        s.fileVersion = [] { return QStringLiteral("1.7.1.0"); };
        s.publishJumpList = [this](const QList<QPair<QString, QString>> &links) { jumpList = links; };
        s.settingsFile = settingsFile;
        s.embeddedBrowser = false;
        return s;
    }

    std::unique_ptr<TMainForm> makeForm() { return std::make_unique<TMainForm>(services()); }

    TemporaryHome tmp;
    QString settingsFile;
    ScriptedQuestions questions;
    TestClock clock;
    RecordingNotificationCenter notifications;
    // True makes the window behave as a second instance.
    bool otherInstance = false;
    QStringList processQueries;
    int quitRequests = 0;
    int scale = 100;
    QStringList opened;
    int dialogRuns = 0;
    std::function<void(TSettings &)> dialogScript;
    // One entry per call of applyStartWithWindows, with the value passed.
    QList<bool> startEntries;
    QString phoneHomeCode;
    QUuid phoneHomeSerial;
    // Stays callable after the form is destroyed; CloudAnswerAfterTheWindowIsGoneIsIgnored calls
    // it then.
    std::function<void(const QByteArray &)> phoneHomeAnswer;
    QList<QPair<QString, QString>> jumpList;
};

// The program's own start-at-login entry, written or removed for real.
void applyStartAtLogin(bool on)
{
    // Unlike the fixture's recording lambda, this writes or removes the real entry; the tests look
    // for it under the temporary home's config folder.
    if (on)
        SetAppToStartWithWindows(QStringLiteral("Kavrelo Viziredova"), QString(), QString());
    else
        RemoveAppFromStartingWithWindows(QStringLiteral("Kavrelo Viziredova"));
}

// Runs the event loop until it has waited for events at least once, as the
// program's loop does when it has nothing left to do.
void runIdle()
{
    QEventLoop loop;
    // The 30 ms timer ends the loop only after it has had the chance to wait for events and go
    // idle.
    QTimer::singleShot(30, &loop, &QEventLoop::quit);
    loop.exec();
}

} // namespace

TEST_F(MainFormTest, StartupRunsEveryStepAndSwitchesTheTimersOn)
{
    auto form = makeForm();

    // No question is asked and no quit is requested when another instance is absent and the folder
    // exists.
    EXPECT_TRUE(form->startupCompleted());
    EXPECT_EQ(processQueries, QStringList{QStringLiteral("KavreloMinnesKort")});
    EXPECT_TRUE(questions.asked.isEmpty());
    EXPECT_EQ(quitRequests, 0);
    EXPECT_EQ(form->settings().GetActiveDownloadFolder(), path("books"));
    // The settings file sets no start-at-login value, and the entry is applied once, with true.
    EXPECT_EQ(startEntries, QList<bool>{true});
    // The bucket field is hidden and its action is not visible.
    EXPECT_FALSE(form->pnlTop->edBucket->isVisibleTo(form.get()));
    EXPECT_FALSE(form->alMain->actCopyToBucket->isVisible());
    ASSERT_NE(form->welcomeView(), nullptr);
    EXPECT_EQ(form->welcomeView()->parentWidget(), form->pnlContent);
    // The cloud call gets a fixed code and the serial number held in the settings.
    EXPECT_EQ(phoneHomeCode, QStringLiteral("RAZOZOVOZOZA"));
    EXPECT_EQ(phoneHomeSerial, form->settings().FSerialNo);
    EXPECT_TRUE(form->pnlDestination->captionVisible());
    // Three quick links are published in this order.
    ASSERT_EQ(jumpList.size(), 3);
    EXPECT_EQ(jumpList[0].first, QStringLiteral("Legimus"));
    EXPECT_EQ(jumpList[1].first, QStringLiteral("MTM"));
    EXPECT_EQ(jumpList[2].first, QStringLiteral("Kavrelo"));

    // One start-up notification, fired at once on the test clock, whose click restores the window.
    ASSERT_EQ(notifications.presented.size(), 1);
    const TNotification &started = notifications.presented.first();
    EXPECT_EQ(started.Title, QStringLiteral("Kavrelo Viziredova"));
    EXPECT_EQ(started.AlertBody,
              QStringLiteral("Kavrelo Viziredova har startats på din dator och kommer att visas automatiskt då "
                             "nedladdade talböcker för minneskort finns i nedladdningsmappen"));
    EXPECT_EQ(started.AlertAction, QStringLiteral("RESTOREAPP"));
    EXPECT_EQ(started.FireDate, clock.now());

    // The book scan runs every 5000 ms and the destination scan every 3000 ms.
    EXPECT_TRUE(form->tmrCheckForBooks->isActive());
    EXPECT_EQ(form->tmrCheckForBooks->interval(), 5000);
    EXPECT_TRUE(form->tmrCheckForDestinations->isActive());
    EXPECT_EQ(form->tmrCheckForDestinations->interval(), 3000);

    // Destroying the window cancels all of its notifications, once.
    form.reset();
    EXPECT_EQ(notifications.cancelAllCalls, 1);
}

TEST_F(MainFormTest, SecondInstanceNotifiesWaitsAndQuits)
{
    otherInstance = true;
    LogCapture log;
    auto form = makeForm();

    EXPECT_TRUE(log.texts().contains(QStringLiteral("Another instance is running, exiting")));
    EXPECT_FALSE(form->startupCompleted());
    ASSERT_EQ(notifications.presented.size(), 1);
    EXPECT_EQ(notifications.presented.first().AlertBody,
              QStringLiteral("Kavrelo Viziredova körs redan och kommer visas automatiskt när det finns nedladdade "
                             "böcker i nedladdningsmappen"));
    EXPECT_TRUE(notifications.presented.first().AlertAction.isEmpty());
    // The test clock records the 5000 ms sleep instead of waiting; the quit is requested after it.
    EXPECT_EQ(clock.sleeps, QList<int>{5000});
    EXPECT_EQ(quitRequests, 1);
    // Nothing after the check ran: no settings read, no timers, no cloud call.
    EXPECT_TRUE(startEntries.isEmpty());
    EXPECT_FALSE(form->tmrCheckForBooks->isActive());
    EXPECT_FALSE(form->tmrCheckForDestinations->isActive());
    EXPECT_TRUE(phoneHomeCode.isEmpty());
}

TEST_F(MainFormTest, MissingFolderAnsweredNoQuits)
{
    useDownloadFolder(path("nowhere"));
    questions.push(QMessageBox::No);
    auto form = makeForm();

    EXPECT_EQ(questions.asked, QStringList{MissingFolderQuestion});
    // The missing-folder question offers Yes and No only.
    EXPECT_EQ(questions.offered.first(), QMessageBox::Yes | QMessageBox::No);
    // With No, the dialog never opens, quit is requested, and start-up stops before the timers and
    // notifications.
    EXPECT_EQ(dialogRuns, 0);
    EXPECT_EQ(quitRequests, 1);
    EXPECT_FALSE(form->startupCompleted());
    EXPECT_FALSE(form->tmrCheckForBooks->isActive());
    EXPECT_TRUE(notifications.presented.isEmpty());
}

TEST_F(MainFormTest, MissingFolderAsksAgainAfterEachDialogUntilTheFolderExists)
{
    useDownloadFolder(path("nowhere"));
    questions.push(QMessageBox::Yes);
    questions.push(QMessageBox::Yes);
    // First pass: the user cancels. Second pass: the user picks a folder.
    dialogScript = [this](TSettings &settings) {
        // The first dialog run changes nothing, like a cancel; the second picks the books folder
        // and saves it.
        if (dialogRuns < 2)
            return;
        settings.setUseWindowsDownloadFolder(false);
        settings.setCustomDownloadFolder(path("books"));
        settings.SaveSettings(settingsFile);
    };
    auto form = makeForm();

    // One Yes is used per pass, and the folder is fixed on the second pass, so no third question
    // is asked.
    EXPECT_EQ(questions.asked.size(), 2);
    EXPECT_EQ(dialogRuns, 2);
    // Read at start, then after each dialog and again at the top of the loop.
    EXPECT_EQ(startEntries.size(), 5);
    EXPECT_EQ(quitRequests, 0);
    EXPECT_TRUE(form->startupCompleted());
    EXPECT_EQ(form->settings().GetActiveDownloadFolder(), path("books"));
}

TEST_F(MainFormTest, MissingFolderThatAppearsMeanwhileEndsTheQuestions)
{
    const QString later = path("later");
    useDownloadFolder(later);
    questions.push(QMessageBox::Yes);
    // The dialog changes no settings but creates the folder named, so the check that follows finds
    // it and stops asking.
    dialogScript = [later](TSettings &) { QDir().mkpath(later); };
    auto form = makeForm();

    EXPECT_EQ(questions.asked.size(), 1);
    EXPECT_TRUE(form->startupCompleted());
}

TEST_F(MainFormTest, ClosingAsksAndOnlyYesEndsTheProgram)
{
    auto form = makeForm();
    form->show();

    questions.push(QMessageBox::No);
    // Answered No, close() returns false and the window stays; answered Yes, it returns true and
    // requests quit.
    EXPECT_FALSE(form->close());
    EXPECT_TRUE(form->isVisible());
    EXPECT_EQ(quitRequests, 0);

    questions.push(QMessageBox::Yes);
    EXPECT_TRUE(form->close());
    EXPECT_EQ(quitRequests, 1);
    EXPECT_EQ(questions.asked, (QStringList{CloseQuestion, CloseQuestion}));
}

TEST_F(MainFormTest, QuitAsksItsOwnQuestion)
{
    auto form = makeForm();

    questions.push(QMessageBox::No);
    // The quit action asks its own question and needs no visible window.
    form->alMain->actQuit->trigger();
    EXPECT_EQ(quitRequests, 0);

    questions.push(QMessageBox::Yes);
    form->alMain->actQuit->trigger();
    EXPECT_EQ(quitRequests, 1);
    EXPECT_EQ(questions.asked, (QStringList{QuitQuestion, QuitQuestion}));
}

// With the program's own quit request in a running message loop: quitting
// and closing, each answered Yes, end the loop with code 0 and ask nothing
// more (a second question would be answered No and keep the loop running).
TEST_F(MainFormTest, ConfirmedQuitOrCloseEndsTheRunningLoopWithoutAnotherQuestion)
{
    struct Case
    {
        const char *name;
        std::function<void(TMainForm &)> request;
        QString question;
    };
    const QList<Case> cases{
        {"quit action", [](TMainForm &form) { form.alMain->actQuit->trigger(); }, QuitQuestion},
        {"Ctrl+Alt+Q", [](TMainForm &form) { QTest::keyClick(&form, Qt::Key_Q, Qt::ControlModifier | Qt::AltModifier); },
         QuitQuestion},
        {"closing the window", [](TMainForm &form) { form.close(); }, CloseQuestion},
    };
    // Each case builds its own window whose requestQuit posts a real quit request to the
    // application loop. The request is queued with a zero timer so that it runs inside
    // execApplicationWithin, which runs the loop for at most 3000 ms and reports whether it timed
    // out.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        auto s = services();
        s.requestQuit = &PostQuitRequest;
        TMainForm form(s);
        form.show();
        form.activateWindow();
        // The keyboard case needs the window to be active to receive the shortcut.
        ASSERT_TRUE(QTest::qWaitForWindowActive(&form));
        // Only the question asked inside the running loop is counted, answered by the one Yes
        // pushed next.
        questions.asked.clear();
        questions.push(QMessageBox::Yes);

        QTimer::singleShot(0, &form, [&form, &c] { c.request(form); });
        bool timedOut = false;
        const int exitCode = execApplicationWithin(3000, &timedOut);

        EXPECT_FALSE(timedOut);
        EXPECT_EQ(exitCode, 0);
        EXPECT_EQ(questions.asked, QStringList{c.question});
    }
}

TEST(ActionRules, EnablingFollowsCardsAndBooks)
{
    struct Case
    {
        int cards, rows, selected, records;
        bool go, copyHere, selectAll, deleteBook, grid;
    };
    // Card buttons: two cards make three buttons with "Alla".
    const Case cases[] = {
        {0, 0, 0, 0, false, false, false, false, false},
        {1, 3, 0, 3, false, false, true, false, true},
        {1, 3, 2, 3, true, true, true, true, true},
        {3, 3, 0, 3, false, false, true, false, true},
        {3, 3, 2, 3, false, true, true, true, true},
        {4, 3, 1, 3, false, true, true, true, true},
        {0, 3, 1, 3, false, false, true, true, true},
    };
    for (const Case &c : cases) {
        // The arguments are cards, rows, selected and records. In these cases Go is on only with
        // one card and a selection. Copy-here needs a card and a selection, select all and the
        // grid need rows, and delete needs a selection even with no card.
        const TActionStates s = ComputeActionStates(c.cards, c.rows, c.selected, c.records);
        SCOPED_TRACE(testing::Message() << c.cards << " cards, " << c.selected << " selected");
        EXPECT_EQ(s.go, c.go);
        EXPECT_EQ(s.copyHere, c.copyHere);
        EXPECT_EQ(s.selectAll, c.selectAll);
        // Unselect all always follows select all, and the welcome view is always the inverse of
        // the grid.
        EXPECT_EQ(s.unselectAll, c.selectAll);
        EXPECT_EQ(s.deleteBook, c.deleteBook);
        EXPECT_EQ(s.gridVisible, c.grid);
        EXPECT_EQ(s.welcomeVisible, !c.grid);
    }
}

TEST_F(MainFormTest, IdleUpdateRunsWhenIdleButNotWhilePendingEventsAreProcessed)
{
    auto form = makeForm();
    // On idle with no books, the update disables select all, hides the grid and shows the welcome
    // view.
    runIdle();
    EXPECT_FALSE(form->alMain->actSelectAll->isEnabled());
    EXPECT_FALSE(form->grdBooks()->isVisibleTo(form.get()));
    EXPECT_TRUE(form->welcomeView()->isVisibleTo(form.get()));

    // As during a copy: a handler that processes pending events keeps the
    // actions as they were.
    form->alMain->actSelectAll->setEnabled(true);
    // Processing pending events does not run the update, so the action keeps the state set by hand
    // until the loop goes idle.
    QCoreApplication::processEvents();
    EXPECT_TRUE(form->alMain->actSelectAll->isEnabled());

    runIdle();
    EXPECT_FALSE(form->alMain->actSelectAll->isEnabled());
}

TEST(TimerWork, TimerIsOffWhileItWorksAndOnAgainAfterAFailure)
{
    QTimer timer;
    timer.setInterval(5000);
    timer.start();
    bool activeDuringWork = true;
    // RunWithTimerOff stops the timer while the work runs and starts it again afterwards.
    RunWithTimerOff(timer, [&] { activeDuringWork = timer.isActive(); });
    EXPECT_FALSE(activeDuringWork);
    EXPECT_TRUE(timer.isActive());

    timer.stop();
    // The timer is started again even when the work throws, and even when it was stopped
    // beforehand.
    EXPECT_THROW(RunWithTimerOff(timer, [] { throw std::runtime_error("scan failed"); }), std::runtime_error);
    EXPECT_TRUE(timer.isActive());
}

TEST_F(MainFormTest, ShortcutsOfTheActionTableWork)
{
    auto form = makeForm();
    form->show();
    form->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(form.get()));

    struct Case
    {
        QAction *action;
        QKeyCombination key;
    };
    const Case cases[] = {
        {form->alMain->actGo, Qt::CTRL | Qt::Key_G},
        {form->alMain->actSelectAll, Qt::CTRL | Qt::Key_A},
        {form->alMain->actDeleteBook, Qt::CTRL | Qt::Key_Delete},
        {form->alMain->actCopyToClipboard, Qt::CTRL | Qt::Key_C},
        {form->alMain->actQuit, Qt::CTRL | Qt::ALT | Qt::Key_Q},
    };
    // Only the shortcuts count here: the start action without a card would
    // fail its guard.
    QObject::disconnect(form->alMain->actGo, nullptr, form.get(), nullptr);
    // Each action is enabled and its key is sent to the active window; the shortcut must trigger
    // it exactly once.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.action->objectName().toStdString());
        c.action->setEnabled(true);
        QSignalSpy spy(c.action, &QAction::triggered);
        QTest::keyClick(form.get(), c.key.key(), c.key.keyboardModifiers());
        EXPECT_EQ(spy.count(), 1);
    }
    // Deleting asks before it deletes anything; quitting asks its own question.
    EXPECT_EQ(questions.asked,
              (QStringList{QStringLiteral("Vill du verkligen radera alla markerade böcker i nedladdningsmappen?"),
                           QuitQuestion}));
}

TEST_F(MainFormTest, EveryToolButtonSpeaksItsNameAndHint)
{
    auto form = makeForm();
    const auto buttons = form->pnlTop->findChildren<QToolButton *>();
    // At least 8 tool buttons, each with an accessible name, an accessible description and tab
    // focus.
    ASSERT_GE(buttons.size(), 8);
    for (QToolButton *button : buttons) {
        SCOPED_TRACE(button->objectName().toStdString());
        EXPECT_FALSE(button->accessibleName().isEmpty());
        EXPECT_FALSE(button->accessibleDescription().isEmpty());
        EXPECT_TRUE(button->focusPolicy() & Qt::TabFocus);
    }
    EXPECT_EQ(form->pnlTop->btnGo->accessibleName(), QStringLiteral("Starta"));
    EXPECT_TRUE(form->pnlTop->btnGo->accessibleDescription().contains(QStringLiteral("Ctrl+G")));
    // A button's description starts with its hint, and the Go button's description names its
    // shortcut.
    EXPECT_TRUE(form->pnlTop->btnDelete->accessibleDescription().startsWith(
        QStringLiteral("Radera boken från nedladdningsmappen")));
}

TEST_F(MainFormTest, TabGoesThroughTheToolBarThenTheBookArea)
{
    auto form = makeForm();
    form->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(form.get()));
    // Every action is enabled so that no button is skipped in the focus walk.
    for (QAction *action : form->alMain->all())
        action->setEnabled(true); // disabled buttons drop out of the chain

    QStringList order;
    QWidget *w = form->pnlTop->btnGo;
    // Follows the focus chain from the Go button for 12 stops, skipping widgets without tab focus
    // or that are hidden or disabled. The first nine stops must be the eight buttons and then the
    // welcome view's local area.
    for (int i = 0; i < 12; ++i) {
        order.append(w->objectName());
        do
            w = w->nextInFocusChain();
        while (!(w->focusPolicy() & Qt::TabFocus) || !w->isVisible() || !w->isEnabled());
    }
    const QStringList expected = {QStringLiteral("btnGo"),         QStringLiteral("btnSelectAll"),
                                  QStringLiteral("btnUnselectAll"), QStringLiteral("btnOpenDownloadFolder"),
                                  QStringLiteral("btnDelete"),      QStringLiteral("btnURLs"),
                                  QStringLiteral("btnSettings"),    QStringLiteral("btnHelp"),
                                  QStringLiteral("localWelcome")};
    EXPECT_EQ(order.mid(0, expected.size()), expected);
}

TEST_F(MainFormTest, NotificationsWithinTwentySecondsAreHeldBack)
{
    auto form = makeForm(); // presents the start-up notification now
    // Start-up presented at t0; this one at t0+10 s, within 20 s of it, fires at its own time plus
    // 20 s.
    clock.advance(10000);
    form->doShowNotification(QStringLiteral("T"), QStringLiteral("Alla böcker har kopierats"), QString(),
                             TRepeatInterval::None);
    const TDateTime second = clock.now();
    clock.advance(3000);
    // At t0+13 s, only 3 s after the previous call, this one is held back by 20 s as well.
    form->doShowNotification(QStringLiteral("T"), QStringLiteral("third"), QString(), TRepeatInterval::None);
    const TDateTime third = clock.now();
    clock.advance(20000);
    // At t0+33 s, 20 s after the previous call, this one fires at once and keeps its daily repeat.
    form->doShowNotification(QStringLiteral("T"), QStringLiteral("fourth"), QString(), TRepeatInterval::Day);

    ASSERT_EQ(notifications.presented.size(), 4);
    const auto plus20 = [](TDateTime t) { return t.toQDateTime().addSecs(20); };
    EXPECT_EQ(notifications.presented[1].FireDate.toQDateTime(), plus20(second));
    EXPECT_EQ(notifications.presented[2].FireDate.toQDateTime(), plus20(third));
    EXPECT_EQ(notifications.presented[3].FireDate, clock.now());
    EXPECT_EQ(notifications.presented[3].RepeatInterval, TRepeatInterval::Day);
    EXPECT_EQ(form->lastNotification(), clock.now());

    QSet<QString> names;
    for (const TNotification &n : std::as_const(notifications.presented)) {
        // Every name is 38 characters long, in upper case, and the four are all different.
        EXPECT_EQ(n.Name.size(), 38);
        EXPECT_EQ(n.Name, n.Name.toUpper());
        names.insert(n.Name);
    }
    EXPECT_EQ(names.size(), 4);
}

TEST_F(MainFormTest, ClickedNotificationsRestoreOrOpenTheWebSite)
{
    auto form = makeForm();
    form->showMinimized();

    // The download action opens the web site and leaves the window minimized.
    notifications.click(QStringLiteral("DOWNLOADUPDATE"));
    EXPECT_EQ(opened, QStringList{QStringLiteral("https://www.kavrelo.se")});
    EXPECT_TRUE(form->isMinimized());

    notifications.click(QString());
    // An empty action and a lower-case action do nothing; matching is case-sensitive.
    notifications.click(QStringLiteral("restoreapp"));
    EXPECT_TRUE(form->isMinimized());

    notifications.click(QStringLiteral("RESTOREAPP"));
    EXPECT_FALSE(form->isMinimized());
    EXPECT_TRUE(form->isVisible());
    EXPECT_EQ(opened.size(), 1);

    // "Visa applikationen" of the tray menu does the same through the tray icon.
    form->showMinimized();
    // The restore action, the tray menu's default, restores the window, though not at once, hence
    // the wait.
    form->alMain->actRestore->trigger();
    ASSERT_TRUE(waitUntil([&] { return !form->isMinimized(); }));
    EXPECT_EQ(form->popTrayIcon->defaultAction(), form->alMain->actRestore);
}

TEST_F(MainFormTest, CloudAnswerWithNewerVersionRaisesTheNotice)
{
    struct Case
    {
        const char *content;
        bool notice;
    };
    const Case cases[] = {
        {R"({"currentVersion": "1.8"})", true},
        {R"({"currentVersion": "2.0"})", true},
        {R"({"currentVersion": "1.7"})", false},
        {R"({"currentVersion": "1.10"})", false},
        {R"({"currentVersion": null})", false},
        {R"({"other": 1})", false},
        {"<html>Bad gateway</html>", false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.content);
        LogCapture log;
        notifications.presented.clear();
        auto form = makeForm();
        notifications.presented.clear();
        ASSERT_TRUE(phoneHomeAnswer);
        phoneHomeAnswer(QByteArray(c.content));
        ASSERT_EQ(notifications.presented.size(), c.notice ? 1 : 0);
        const bool logged = log.texts().join(QLatin1Char('\n')).contains(
            QStringLiteral("Failed to parse or handle PhoneHome result"));
        EXPECT_EQ(logged, QByteArray(c.content).startsWith("<html>"));
        if (c.notice) {
            EXPECT_EQ(notifications.presented[0].AlertAction, QStringLiteral("DOWNLOADUPDATE"));
            EXPECT_EQ(notifications.presented[0].RepeatInterval, TRepeatInterval::Day);
        }
    }
}

TEST_F(MainFormTest, CloudAnswerAfterTheWindowIsGoneIsIgnored)
{
    auto form = makeForm();
    form.reset();
    notifications.presented.clear();
    // With the window destroyed, the kept callback runs but presents nothing.
    phoneHomeAnswer(QByteArray(R"({"currentVersion": "9.0"})"));
    EXPECT_TRUE(notifications.presented.isEmpty());
}

TEST_F(MainFormTest, HelpButtonTogglesTheCalloutAndKeepsOnePanel)
{
    auto form = makeForm();
    form->show();
    QAction *help = form->alMain->actHelp;

    // The help action is checkable and mirrors whether the callout is visible.
    help->trigger();
    EXPECT_TRUE(help->isChecked());
    EXPECT_TRUE(form->coHelp->isVisible());
    THelpFrame *frame = form->helpFrameIfMade();
    ASSERT_NE(frame, nullptr);

    help->trigger();
    EXPECT_FALSE(help->isChecked());
    EXPECT_FALSE(form->coHelp->isVisible());

    // Closed from outside (a click elsewhere, Esc): the button comes up.
    help->trigger();
    // The help frame is made on first use and reused afterwards.
    EXPECT_EQ(form->helpFrameIfMade(), frame);
    // Hiding the callout from outside unchecks the action.
    form->coHelp->hide();
    EXPECT_FALSE(help->isChecked());

    // The frame's labels open the manual and the instruction video through openUrl, and show the
    // support address as text.
    frame->lblOpenManual->click();
    frame->lblInstructionVideo->click();
    EXPECT_EQ(opened, (QStringList{TAppLinks().manual, TAppLinks().instructionVideo}));
    EXPECT_EQ(frame->lblEmail->text(), TAppLinks().supportEmail);
}

TEST(IconSizes, FollowTheDisplayScale)
{
    const QList<QPair<int, int>> table = {{100, 32}, {120, 32}, {125, 32}, {140, 32}, {150, 32}, {160, 64},
                                          {175, 64}, {180, 64}, {200, 64}, {225, 96}, {250, 128}, {300, 128},
                                          {350, 128}, {400, 128}, {450, 128}, {500, 128}};
    // Up to 150 percent the size is 32, 160 to 200 give 64, 225 gives 96, and from 250 up it is
    // 128.
    for (const auto &[scale, size] : table)
        EXPECT_EQ(IconSizeForScale(scale), size) << scale;
}

TEST_F(MainFormTest, IconSetFollowsTheSettingAndTheScale)
{
    scale = 200;
    auto form = makeForm();
    // At 200 percent the strict set has 14 images of 64 pixels; index 13 is the last.
    EXPECT_EQ(form->ilTools->count(), 14);
    EXPECT_EQ(form->ilTools->size(), QSize(64, 64));
    EXPECT_FALSE(form->alMain->actKavrelo->icon().isNull());
    EXPECT_FALSE(form->ilTools->icon(13).pixmap(64, 64).isNull());
    // The drop-down button is 50 wider than it is high; the others are square.
    EXPECT_EQ(form->pnlTop->btnURLs->width(), form->pnlTop->btnURLs->height() + 50);
    EXPECT_EQ(form->pnlTop->btnGo->width(), form->pnlTop->btnGo->height());

    // Clearing the professional icons in the dialog switches to the relaxed
    // set at once; it has no image 13.
    scale = 100;
    dialogScript = [this](TSettings &settings) {
        settings.setStrictLook(false);
        settings.SaveSettings(settingsFile);
    };
    // Running the dialog applies the new settings at once: 13 images of 32 pixels at 100 percent,
    // and the last link action loses its icon.
    form->alMain->actSettings->trigger();
    EXPECT_FALSE(form->settings().FStrictLook);
    EXPECT_EQ(form->ilTools->count(), 13);
    EXPECT_EQ(form->ilTools->size(), QSize(32, 32));
    EXPECT_TRUE(form->alMain->actKavrelo->icon().isNull());
    EXPECT_FALSE(form->alMain->actGo->icon().isNull());
}

TEST(Hints, LongHintsWrapAtFourHundredFiftyPixels)
{
    const QString shortHint = QStringLiteral("Visa hjälp och instruktioner");
    // A short hint comes back unchanged.
    EXPECT_EQ(THintController::formatHint(shortHint), shortHint);
    const QString longHint = QString(QStringLiteral("Flytta och packa upp alla markerade böcker & ")).repeated(4);
    const QString formatted = THintController::formatHint(longHint);
    // A long hint is wrapped in markup with a width of 450, and its ampersands are escaped.
    EXPECT_TRUE(formatted.contains(QStringLiteral("width=\"450\"")));
    EXPECT_TRUE(formatted.contains(QStringLiteral("&amp;")));
}

// A hint is plain text: one that Qt would take for markup (a mount point or
// a file name in it) shows as written, short or long.
TEST(Hints, HintsThatLookLikeMarkupShowAsWritten)
{
    for (const QString &hint : {QStringLiteral("<a href=\"http://evil.test\">Klicka här</a>"),
                                QStringLiteral("<b>Minneskortet</b> ") + QString(QStringLiteral("lång text ")).repeated(20)}) {
        SCOPED_TRACE(hint.toStdString());
        // The result is markup whose plain text equals the hint, so any tags in the hint are
        // escaped rather than applied.
        const QString formatted = THintController::formatHint(hint);
        ASSERT_TRUE(Qt::mightBeRichText(formatted));
        QTextDocument document;
        document.setHtml(formatted);
        EXPECT_EQ(document.toPlainText().simplified(), hint.simplified());
    }
}

TEST(ErrorReport, AnExceptionShowsItsMessageAndTheProgramGoesOn)
{
    QStringList shown;
    const auto show = [&](const QString &m) { shown.append(m); };
    // RunAndReport returns true when the work succeeds.
    EXPECT_TRUE(RunAndReport([] {}, show));
    // On EUserFailure it passes the message to the callback and returns false instead of
    // rethrowing.
    EXPECT_FALSE(RunAndReport([] { throw EUserFailure(QStringLiteral("Målet är inte angivet")); }, show));
    EXPECT_EQ(shown, QStringList{QStringLiteral("Målet är inte angivet")});
}

TEST_F(MainFormTest, ProgramMakesSplashAndDatabaseEvenWhenStartupEndsEarly)
{
    otherInstance = true;
    const QString dbFile = path("data/Kavrelo/Viziredova.sqlite");
    {
        // With a second instance, start-up ends early, yet the splash form, the main form and the
        // local database are all made and the file exists.
        TProgramWindows windows = CreateProgramWindows(services(), dbFile);
        EXPECT_FALSE(windows.MainForm->startupCompleted());
        // The global SplashForm points at the windows' splash form until CloseSplashForm clears
        // it.
        EXPECT_EQ(SplashForm, windows.SplashForm.get());
        EXPECT_FALSE(windows.SplashForm->isVisible());
        ASSERT_NE(windows.LocalDB, nullptr);
        EXPECT_TRUE(QFile::exists(dbFile));
        CloseSplashForm();
    }
    EXPECT_EQ(SplashForm, nullptr);
    // A second call finds nothing to close.
    CloseSplashForm(); // nothing to close: no effect
}

TEST_F(MainFormTest, RealWindowShowsToolBarWelcomeViewAndCardPanel)
{
    auto form = makeForm();
    form->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(form.get()));
    runIdle();
    const QImage shot = form->grab().toImage();
    ASSERT_FALSE(shot.isNull());
    EXPECT_EQ(form->windowTitle(), QStringLiteral("Kavrelo Viziredova"));
    EXPECT_TRUE(form->pnlTop->isVisible());
    EXPECT_TRUE(form->welcomeView()->isVisible());
    EXPECT_TRUE(form->welcomeView()->showsLocalText());
    EXPECT_FALSE(form->grdBooks()->isVisible());
    EXPECT_TRUE(form->pnlDestination->isVisible());
    // The card panel sits below the top of the welcome view.
    EXPECT_GT(form->pnlDestination->geometry().top(), form->welcomeView()->mapTo(form.get(), QPoint(0, 0)).y());
    // The tool bar is drawn: its first button is not blank.
    const QRect go = form->pnlTop->btnGo->geometry().translated(form->pnlTop->mapTo(form.get(), QPoint(0, 0)));
    const QImage button = shot.copy(go);
    // Any pixel that differs from the top-left one shows the button was painted.
    bool varied = false;
    for (int x = 0; x < button.width() && !varied; ++x)
        for (int y = 0; y < button.height() && !varied; ++y)
            varied = button.pixel(x, y) != button.pixel(0, 0);
    EXPECT_TRUE(varied);
}

TEST_F(MainFormTest, NotificationsGoToTheDesktopServiceAndComeBackWhenClicked)
{
    PrivateDBus bus;
    ASSERT_TRUE(bus.isRunning()) << bus.errorString().toStdString();
    FakeNotificationService service(bus.address());
    ASSERT_TRUE(service.isRegistered());
    // The real notification centre, talking to the fake service over the private bus.
    TPlatformNotificationCenter center(platform::Notifications::create(
        {QStringLiteral("Kavrelo Viziredova"), QStringLiteral("KavreloMinnesKort"), bus.address()}));
    TMainFormServices s = services();
    s.notifications = &center;
    auto form = std::make_unique<TMainForm>(s);
    form->showMinimized();

    ASSERT_TRUE(service.waitForNotifications(1));
    const auto started = service.notifications().first();
    EXPECT_EQ(started.summary, QStringLiteral("Kavrelo Viziredova"));
    EXPECT_TRUE(started.body.startsWith(QStringLiteral("Kavrelo Viziredova har startats")));

    // Invoking the notification's action in the service restores the window.
    service.invokeAction(started.id);
    ASSERT_TRUE(waitUntil([&] { return !form->isMinimized(); }));

    form.reset();
    // Destroying the window closes the start-up notification in the service.
    EXPECT_TRUE(waitUntil([&] { return service.closed() == QList<uint>{started.id}; })) << service.closed().size();
}

// Without a notification service the tray icon's balloon shows the
// notification; a click on the balloon runs the notification's action, and
// a balloon that has gone runs none.
TEST_F(MainFormTest, ClickOnTheFallbackBalloonRunsItsAction)
{
    struct Case
    {
        const char *name;
        QString action;
        void (TqcoreTrayIcon::*gone)(); // the balloon left the screen before the click
        bool restored;
        QStringList opened;
    };
    const QString site = QStringLiteral("https://www.kavrelo.se");
    const QList<Case> cases{
        {"restore", QStringLiteral("RESTOREAPP"), nullptr, true, {}},
        {"download", QStringLiteral("DOWNLOADUPDATE"), nullptr, false, {site}},
        {"no action", QString(), nullptr, false, {}},
        {"timed out", QStringLiteral("RESTOREAPP"), &TqcoreTrayIcon::OnBalloonHintClose, false, {}},
        {"withdrawn", QStringLiteral("DOWNLOADUPDATE"), &TqcoreTrayIcon::OnBalloonHintHide, false, {}},
    };
    // Each case builds a new window and shows a notification through the centre's fallback, the
    // tray balloon.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        auto form = makeForm();
        ASSERT_TRUE(notifications.fallback);
        form->showMinimized();
        ASSERT_TRUE(waitUntil([&] { return form->isMinimized(); }));
        opened.clear();

        TNotification shown;
        shown.Title = QStringLiteral("Kavrelo Viziredova");
        shown.AlertBody = QStringLiteral("body");
        shown.AlertAction = c.action;
        notifications.fallback(shown);
        // Emitting the close or hide signal before the click marks the balloon as gone, so the
        // click runs nothing.
        if (c.gone)
            emit(form->qcoreTrayIcon->*c.gone)();
        emit form->qcoreTrayIcon->OnBalloonHintClick();

        // The long wait is used only when a restore is expected; 100 ms is enough to see that
        // nothing happened.
        EXPECT_EQ(waitUntil([&] { return !form->isMinimized(); }, c.restored ? 5000 : 100), c.restored);
        EXPECT_EQ(opened, c.opened);
    }
}

TEST_F(MainFormTest, StartupReportsToTheCloudServiceAndAnnouncesANewerVersion)
{
    LocalHttpServer server;
    server.enqueueReply(LocalHttpServer::Reply::json(200, R"({"currentVersion": "99.0"})"));
    // The environment points the cloud client at the local server; Finalize and Initialize make it
    // read the values again.
    qputenv("KAVRELO_CLOUD_BASEURL", (server.baseUrl() + QStringLiteral("/api/")).toUtf8());
    qputenv("KAVRELO_CLOUD_KEY", "test-key");
    TCloud::Finalize();
    TCloud::Initialize();

    // The program's own cloud call and file version; the rest scripted.
    TAppServices real;
    TMainFormServices s = services();
    // Only the cloud call and the file version are the program's own; every other service stays
    // scripted.
    s.phoneHome = real.forMainForm().phoneHome;
    s.fileVersion = real.forMainForm().fileVersion;
    auto form = std::make_unique<TMainForm>(s);

    ASSERT_TRUE(server.waitForRequests(1));
    const auto request = server.requests().first();
    EXPECT_TRUE(request.path().endsWith(QStringLiteral("phoneHome")));
    // The request body carries the fixed code and the settings' serial, in upper case and without
    // braces.
    EXPECT_TRUE(request.body.contains("RAZOZOVOZOZA"));
    EXPECT_TRUE(request.body.contains(form->settings().FSerialNo.toString(QUuid::WithoutBraces).toUpper().toUtf8()));
    // The answer's newer version produces a second notification, after the start-up one.
    ASSERT_TRUE(waitUntil([&] { return notifications.presented.size() == 2; })) << notifications.presented.size();
    EXPECT_EQ(notifications.presented[1].AlertAction, QStringLiteral("DOWNLOADUPDATE"));
    TCloud::Finalize();
}

TEST_F(MainFormTest, LinkActionsOpenTheirWebSites)
{
    RecordingShell shell;

    auto form = makeForm();
    form->alMain->actLegimus->trigger();
    form->alMain->actMTM->trigger();
    form->alMain->actKavrelo->trigger();
    const TAppLinks links;
    // The three link actions open their addresses through the shell in this order.
    EXPECT_EQ(shell.opened(), (QStringList{links.legimus, links.mtm, links.kavrelo}));
    // The quick-link menu holds them, with a separator before the maker's site.
    const auto items = form->popURLs->actions();
    // Four entries: the two links, a separator at index 2, then the last link.
    ASSERT_EQ(items.size(), 4);
    EXPECT_EQ(items[0], form->alMain->actLegimus);
    EXPECT_TRUE(items[2]->isSeparator());
}

TEST_F(MainFormTest, QuickLinksAreWrittenToTheDesktopEntry)
{
    TAppServices real;
    TMainFormServices s = services();
    // Only jump-list publishing is real; it writes a desktop entry under the temporary home's data
    // folder.
    s.publishJumpList = real.forMainForm().publishJumpList;
    auto form = std::make_unique<TMainForm>(s);

    QFile entry(path("data/applications/KavreloMinnesKort.desktop"));
    ASSERT_TRUE(entry.open(QIODevice::ReadOnly));
    const QString text = QString::fromUtf8(entry.readAll());
    const qsizetype legimus = text.indexOf(QStringLiteral("Name=Legimus"));
    const qsizetype mtm = text.indexOf(QStringLiteral("Name=MTM"));
    // The trailing newline keeps this from matching a longer name that starts with the same word.
    const qsizetype kavrelo = text.indexOf(QStringLiteral("Name=Kavrelo\n"));
    EXPECT_GT(legimus, 0);
    EXPECT_GT(mtm, legimus);
    EXPECT_GT(kavrelo, mtm);
    EXPECT_TRUE(text.contains(TAppLinks().legimus));
}

TEST_F(MainFormTest, TheFirstScanComesBeforeTheWindowShowsAndOnlyItMayClaimAnEmptyFolder)
{
    for (const bool withBooks : {true, false}) {
        SCOPED_TRACE(withBooks);
        // The books folder is emptied before each pass, so only the book written here is found.
        QDir(path("books")).removeRecursively();
        QDir().mkpath(path("books"));
        if (withBooks) {
            DaisyBookBuilder(QStringLiteral("B-1"), QStringLiteral("Röda rummet"))
                .audioFile(QStringLiteral("a.mp3"), 100)
                .write(path("books") + QStringLiteral("/a.zip"));
        }
        auto form = makeForm();
        // No timer has ticked yet.
        EXPECT_EQ(form->books->recordCount(), withBooks ? 1 : 0);
        // After idling, the grid shows when the scan found a book and the welcome view shows when
        // it did not.
        runIdle();
        EXPECT_EQ(form->grdBooks()->isVisibleTo(form.get()), withBooks);
        EXPECT_EQ(form->welcomeView()->isVisibleTo(form.get()), !withBooks);
    }
}

TEST_F(MainFormTest, TheWindowNeverOpensLargerThanTheScreen)
{
    auto form = makeForm();
    const QRect area = form->screen()->availableGeometry();
    EXPECT_LE(form->width(), area.width());
    EXPECT_LE(form->height(), area.height());
    // The window's top-left corner lies in the screen's available area.
    EXPECT_TRUE(area.contains(form->geometry().topLeft()));
}

// "Visa/dölj resumé" is a switch: checkable, checked exactly while the
// summary shows, from the settings at start and after every toggle, so that a
// screen reader says its state.
TEST_F(MainFormTest, ThePreviewSwitchSaysWhetherTheSummaryShows)
{
    QFile file(settingsFile);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    // Previews start off, read from the settings.
    file.write(QStringLiteral("{\"downloadFolder\": \"%1\", \"useWindowsDownloadFolder\": false, "
                              "\"viewPreviews\": false}")
                   .arg(path("books"))
                   .toUtf8());
    file.close();
    auto form = makeForm();
    QAction *toggle = form->alMain->actTogglePreview;
    ASSERT_TRUE(toggle->isCheckable());

    // The state a screen reader reads from the book list's menu.
    const auto menuItemChecked = [&]() -> std::optional<bool> {
        // Searches the book menu's accessible children for a checkable check box with the toggle's
        // text, and returns its checked state, or nothing if none is found.
        QAccessibleInterface *menu = QAccessible::queryAccessibleInterface(form->popBooks);
        for (int i = 0; menu && i < menu->childCount(); ++i) {
            QAccessibleInterface *item = menu->child(i);
            // A check box, whose state Orca speaks either way ("kryssad",
            // "inte kryssad"), not a plain menu item.
            if (item && item->text(QAccessible::Name) == toggle->text() && item->state().checkable
                && item->role() == QAccessible::CheckBox && menu->indexOfChild(item) == i)
                return bool(item->state().checked);
        }
        return std::nullopt;
    };
    for (const bool shown : {false, true, false}) {
        SCOPED_TRACE(shown ? "shown" : "hidden");
        // Triggers only when the current state differs; the settings, the list's preview, the
        // action and the accessible item must then all agree.
        if (shown != form->settings().FViewPreviews)
            toggle->trigger();
        EXPECT_EQ(form->settings().FViewPreviews, shown);
        EXPECT_EQ(form->books->viewBooks()->previewVisible(), shown);
        EXPECT_EQ(toggle->isChecked(), shown);
        EXPECT_EQ(menuItemChecked(), std::optional<bool>(shown));
    }
}

TEST_F(MainFormTest, OutcomesAreSpokenWhileTheWindowIsActive)
{
    // The announcer's accessible role is Notification, and its name carries the last spoken text.
    auto form = makeForm();
    form->show();
    QApplication::setActiveWindow(form.get());
    ASSERT_TRUE(waitUntil([&] { return form->isActiveWindow(); }));
    QAccessibleInterface *announcer = QAccessible::queryAccessibleInterface(form->announcer());
    ASSERT_TRUE(announcer);
    EXPECT_EQ(announcer->role(), QAccessible::Notification);

    // Texts of one turn of the event loop are spoken together.
    form->announce(QStringLiteral("Minneskort isatt: /media/KORT/"));
    form->announce(QStringLiteral("En ny bok i listan"));
    ASSERT_TRUE(waitUntil([&] { return !form->announcer()->lastSpoken().isEmpty(); }));
    // The two texts are joined with a space, and the joined text ends with a period.
    EXPECT_EQ(form->announcer()->lastSpoken(), QStringLiteral("Minneskort isatt: /media/KORT/ En ny bok i listan."));
    EXPECT_EQ(announcer->text(QAccessible::Name), form->announcer()->lastSpoken());
    EXPECT_TRUE(form->announcer()->isVisible());
}

// ---------------------------------------------------------------- start-up scan and start-at-login

// The start-up scan runs before the window shows, when the program is never
// the active one: it tells of no new books. The timer's scans keep the rule
// (books in the list while the program is in the background notify).
TEST_F(MainFormTest, TheStartUpScanTellsOfNoNewBooksButTheTimersScanDoes)
{
    DaisyBookBuilder(QStringLiteral("B-1"), QStringLiteral("Röda rummet"))
        .audioFile(QStringLiteral("a.mp3"), 100)
        .write(path("books") + QStringLiteral("/a.zip"));
    const QString newBooks = QStringLiteral("Det finns nedladdade minneskortsböcker. Klicka här för att kopiera dem");
    const auto newBooksNotices = [&] {
        int count = 0;
        for (const TNotification &n : notifications.presented)
            count += n.AlertBody == newBooks ? 1 : 0;
        return count;
    };
    // The program in the background, as at every start: no window of it has the focus.
    TMainFormServices s = services();
    // The program is never the active one, as at a real start.
    s.isApplicationActive = [] { return false; };
    auto form = std::make_unique<TMainForm>(std::move(s));
    // The start-up scan has already listed the book but raised no notice and spoke nothing.
    ASSERT_EQ(form->books->recordCount(), 1);
    EXPECT_EQ(newBooksNotices(), 0);
    EXPECT_TRUE(form->announcer()->lastSpoken().isEmpty());

    // Calling the timer handler directly gives one new-books notice for the same book.
    form->tmrCheckForBooksTimer();
    EXPECT_EQ(newBooksNotices(), 1);
}

// A settings file that cannot be read gives defaults for this run only
// (start at login on): the start-at-login entry stays as it was, whether
// there was one or not.
TEST_F(MainFormTest, AnUnreadableSettingsFileLeavesTheStartAtLoginEntryAlone)
{
    const QString entry = tmp.configHome() + QStringLiteral("/autostart/Kavrelo Viziredova.desktop");
    const QByteArray userEntry = "[Desktop Entry]\nType=Application\nName=Kavrelo Viziredova\nExec=/opt/k --min\n";
    for (const bool hadEntry : {false, true}) {
        SCOPED_TRACE(hadEntry);
        QFile::remove(entry);
        if (hadEntry) {
            ASSERT_TRUE(QDir().mkpath(QFileInfo(entry).path()));
            QFile file(entry);
            ASSERT_TRUE(file.open(QIODevice::WriteOnly));
            file.write(userEntry);
        }
        QFile::remove(settingsFile);
        // A named pipe in place of the settings file gives a file that cannot be read as settings.
        ASSERT_EQ(::mkfifo(QFile::encodeName(settingsFile).constData(), 0600), 0);
        TMainFormServices s = services();
        s.applyStartWithWindows = applyStartAtLogin;
        TMainForm form(std::move(s));
        // Start-up finishes with defaults, start at login on, but the entry is neither written nor
        // removed.
        ASSERT_TRUE(form.startupCompleted());
        EXPECT_TRUE(form.settings().FStartWithWindows);
        EXPECT_EQ(QFile::exists(entry), hadEntry);
        if (hadEntry) {
            QFile file(entry);
            ASSERT_TRUE(file.open(QIODevice::ReadOnly));
            EXPECT_EQ(QString::fromUtf8(file.readAll()), QString::fromUtf8(userEntry));
        }
        // The settings are not saved over the pipe.
        EXPECT_FALSE(QFileInfo(settingsFile).isFile());
    }
    // A readable file still decides.
    QFile::remove(settingsFile);
    useDownloadFolder(path("books"));
    TMainFormServices s = services();
    // This service only writes the entry, so its presence shows that the readable file's value was
    // applied.
    s.applyStartWithWindows = [](bool on) {
        if (on)
            SetAppToStartWithWindows(QStringLiteral("Kavrelo Viziredova"), QString(), QString());
    };
    TMainForm form(std::move(s));
    EXPECT_TRUE(QFile::exists(entry));
}

// What the program cannot do outside the copy is told in a box in Swedish,
// naming what failed (the start-at-login entry, the database file); the
// system's English reason goes to the log only, and the settings file's
// failures to the log alone. Each failure is made for real: a file where a
// folder must go, a folder where a file must go, a database or settings
// file that is none.
TEST_F(MainFormTest, FailuresOutsideTheCopyAreToldInSwedishWithTheEnglishInTheLog)
{
    const QString autostart = tmp.configHome() + QStringLiteral("/autostart");
    const QString entry = autostart + QStringLiteral("/Kavrelo Viziredova.desktop");
    const QString dbFolder = path("data/Kavrelo");
    const QString db = dbFolder + QStringLiteral("/Viziredova.sqlite");
    const auto writeFile = [](const QString &name, const QByteArray &content) {
        QDir().mkpath(QFileInfo(name).path());
        QFile file(name);
        return file.open(QIODevice::WriteOnly) && file.write(content) == content.size();
    };
    const auto realServices = [this] {
        TMainFormServices s = services();
        s.applyStartWithWindows = applyStartAtLogin;
        return s;
    };
    // The start as the program block makes it: a failure ends in the box.
    const auto start = [&] {
        QStringList shown;
        RunAndReport([&] { CreateProgramWindows(realServices(), db); },
                     [&](const QString &m) { shown.append(m); });
        return shown.join('\n');
    };
    // The preview switch after a good start: its failure ends in the box.
    const auto togglePreview = [&](const std::function<void()> &fault) {
        TMainForm form(realServices());
        EXPECT_TRUE(form.startupCompleted());
        fault();
        ErrorBoxWatcher boxes;
        form.alMain->actTogglePreview->trigger();
        return boxes.texts.join('\n');
    };

    struct Case
    {
        const char *what;
        std::function<QString()> provoke;
        QString told;
        QString logged;
    };
    const Case cases[] = {
        {"start-up, a file where the login entries' folder goes",
         [&] {
             EXPECT_TRUE(writeFile(autostart, "x"));
             return start();
         },
         QStringLiteral("Det gick inte att ställa in att Kavrelo Viziredova ska starta automatiskt när du loggar in. "
                        "Programmet avslutas."),
         QStringLiteral("SetAppToStartWithWindows failed")},
        {"the preview switch, a login entry that cannot be removed",
         [&] {
             EXPECT_TRUE(writeFile(settingsFile, QStringLiteral("{\"downloadFolder\": \"%1\", "
                                                                "\"useWindowsDownloadFolder\": false, "
                                                                "\"startWithWindows\": false}")
                                                     .arg(path("books"))
                                                     .toUtf8()));
             // The entry becomes a folder holding a file, so removing it fails when the switch
             // applies the start-at-login value, which is off.
             return togglePreview([&] { EXPECT_TRUE(writeFile(entry + QStringLiteral("/kept"), "x")); });
         },
         QStringLiteral("Det gick inte att stänga av att Kavrelo Viziredova startar automatiskt när du loggar in."),
         QStringLiteral("RemoveAppAppToStartWithWindows failed")},
        {"start-up, a database file that is none",
         [&] {
             EXPECT_TRUE(writeFile(db, QByteArray("this is not a database, only text long enough for a header ")
                                           .repeated(4)));
             return start();
         },
         QStringLiteral("Kavrelo Viziredova kan inte starta eftersom databasen %1 inte gick att öppna.").arg(db),
         QStringLiteral("ELocalDBError")},
        // The settings file's own failures are the log's alone: the
        // program goes on with the defaults and shows no box.
        {"start-up, a settings file that is not JSON",
         [&] {
             EXPECT_TRUE(writeFile(settingsFile, "downloadFolder = /home/anna/Hämtningar"));
             return start();
         },
         QString(), QStringLiteral("Load settings, using defaults")},
        {"start-up, a settings file that cannot be written",
         [&] {
             const QString kept = settingsFile;
             // The settings path goes under a plain file, so its folder cannot be made; the path
             // is restored afterwards.
             settingsFile = path("blocked/kavrelo-minneskort.conf");
             EXPECT_TRUE(writeFile(path("blocked"), "x"));
             const QString shown = start();
             settingsFile = kept;
             QFile::remove(path("blocked"));
             return shown;
         },
         QString(), QStringLiteral("Saving settings (Cannot create the folder")},
        {"start-up, a file where the database's folder goes",
         [&] {
             EXPECT_TRUE(writeFile(dbFolder, "x"));
             return start();
         },
         QStringLiteral("Kavrelo Viziredova kan inte starta eftersom databasen %1 inte gick att öppna.").arg(db),
         QStringLiteral("Cannot create the database folder")},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // Removes whatever an earlier case put where the autostart folder and the database folder
        // go, folder or file.
        for (const QString &made : {autostart, dbFolder})
            QFileInfo(made).isDir() ? QDir(made).removeRecursively() : QFile::remove(made);
        // The settings file is rewritten with a good folder before each case.
        useDownloadFolder(path("books"));
        LogCapture log;
        // The box must show exactly this text, and an empty string means no box at all.
        EXPECT_EQ(c.provoke(), c.told);
        const QString logged = log.texts().join('\n');
        EXPECT_TRUE(logged.contains(c.logged)) << logged.toStdString();
    }
}

// The list's menu offers its sort orders ("Sortera efter") for the keyboard,
// and the order chosen is spoken through the window.
TEST_F(MainFormTest, TheListsMenuSortsAndTheOrderIsSpoken)
{
    auto form = makeForm();
    QMenu *sortMenu = nullptr;
    // The sort menu is found by its title among the book menu's entries, and it is the same menu
    // that the book list holds.
    for (QAction *entry : form->popBooks->actions()) {
        if (entry->menu() && entry->menu()->title() == QStringLiteral("Sortera efter"))
            sortMenu = entry->menu();
    }
    ASSERT_NE(sortMenu, nullptr);
    EXPECT_EQ(sortMenu, form->books->sortMenu());
    form->show();
    QApplication::setActiveWindow(form.get());
    ASSERT_TRUE(waitUntil([&] { return form->isActiveWindow(); }));
    // The fourth sort entry; the spoken text confirms the order chosen.
    sortMenu->actions().at(3)->trigger(); // Uppläsare, stigande
    ASSERT_TRUE(waitUntil([&] { return !form->announcer()->lastSpoken().isEmpty(); }));
    EXPECT_EQ(form->announcer()->lastSpoken(), QStringLiteral("Sorterad efter uppläsare, stigande."));
}
