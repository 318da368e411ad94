/*
 * Main window: builds the tool bar, the book list, the card panel, the timers, the tray icon and
 * the menus, and then runs the start-up checks. The construction order matters: buildWindow()
 * creates alMain, books and the tray icon, which buildMenus() and connectActions() then use, and
 * AfterConstruction() runs last because it can request quit. After start-up two timers rescan the
 * download folder and the cards, and an idle hook recomputes which actions are enabled from the
 * card count, the book counts and whether a copy runs. Notifications are spaced at least twenty
 * seconds apart and fall back to tray balloons that remember their action for a click. Closing or
 * quitting asks first, and during a copy it cancels the copy and sets m_quitWhenCopyEnds so the
 * program ends later.
 */
#include "app/MainForm.h"

#include "app/Announcer.h"
#include "app/BookList.h"
#include "app/CardOperations.h"
#include "app/CardPanel.h"
#include "app/CopyOperation.h"
#include "app/Clock.h"
#include "app/FocusReturn.h"
#include "app/HelpFrame.h"
#include "app/HintController.h"
#include "app/ImageList.h"
#include "app/MainActions.h"
#include "app/MainToolBar.h"
#include "app/ProgramNames.h"
#include "app/ProgressPanel.h"
#include "app/Questions.h"
#include "app/SlotGuard.h"
#include "app/SplashForm.h"
#include "app/UserFailure.h"
#include "app/VersionCheck.h"
#include "app/WelcomeView.h"
#include "qcore/Log.h"
#include "qcore/TrayIcon.h"
#include "qcore/TypesHelpers.h"
#include "qcore/URLAction.h"

#include <QAbstractEventDispatcher>
#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QComboBox>
#include <QFileInfo>
#include <QGuiApplication>
#include <QMenu>
#include <QPointer>
#include <QScopeGuard>
#include <QScreen>
#include <QTimer>
#include <QToolButton>
#include <QUuid>
#include <QVBoxLayout>
#include <QWindow>

#include <utility>

namespace {

// Sent to the phone-home service together with the serial number from the settings.
const QString AppCode = QStringLiteral("RAZOZOVOZOZA");

const QString StartedText = QStringLiteral(
    "Kavrelo Viziredova har startats på din dator och kommer att visas automatiskt då nedladdade talböcker för "
    "minneskort finns i nedladdningsmappen");
const QString AlreadyRunningText = QStringLiteral(
    "Kavrelo Viziredova körs redan och kommer visas automatiskt när det finns nedladdade böcker i "
    "nedladdningsmappen");
const QString NewVersionText = QStringLiteral(
    "Det finns en nyare version av Kavrelo Viziredova att ladda ned. Klicka här för att komma till Kavrelos "
    "webbplats.");
const QString MissingFolderQuestion = QStringLiteral(
    "Det verkar inte som om rätt nedladdningsmapp är angiven. Vill du ange den nu? Om du väljer nej avslutas "
    "programmet.");
const QString CloseQuestion = QStringLiteral(
    "Vill du verkligen stänga av Kavrelo Viziredova? Om du gör det måste du starta programmet igen för att kopiera "
    "böcker till minneskortet.");
const QString QuitQuestion = QStringLiteral(
    "Vill du verkligen avsluta Kavrelo Viziredova. Du måste starta det igen för att packa upp böcker till ditt "
    "minneskort.");


// Smallest gap in seconds between two notifications; a request that comes sooner is scheduled that
// far ahead.
constexpr int NotificationSpacingSecs = 20;
constexpr int DesignedWidth = 1161;
constexpr int DesignedHeight = 725;
// Room left on the screen for the window manager's frame and title bar.
constexpr int FrameAllowance = 16;
constexpr int TitleAllowance = 40;
// Pixels by which the help callout's anchor reaches left of the help button.
constexpr int HelpCalloutShift = 290;

} // namespace

TMainForm::TMainForm(TMainFormServices services, QWidget *parent) : QMainWindow(parent), m_services(std::move(services))
{
    // Every service used without a null check below must be supplied.
    Q_ASSERT(m_services.questions && m_services.clock && m_services.notifications);
    // Where the focus lands after any of the window's menus is spoken.
    TFocusReturn::install();
    // buildWindow() creates the objects that the next three calls use, so it must come first.
    buildWindow();
    buildMenus();
    connectActions();
    AfterConstruction();
}

TMainForm::~TMainForm()
{
    // BeforeDestruction: notifications of this run leave the notification area.
    m_services.notifications->CancelAll();
}

QWidget *TMainForm::grdBooks() const
{
    return books->grdBooks();
}

// Sets up everything the window owns. The two master image lists hold the strict set and the
// leisure set, and ilTools is the working list that doAdjustIconSizes() fills from one of them.
void TMainForm::buildWindow()
{
    setObjectName(QStringLiteral("MainForm"));
    setWindowTitle(AppTitle);
    InitAppResources();
    setWindowIcon(QIcon(QStringLiteral(":/icons/app.svg")));
    QPalette pal = palette();
    pal.setColor(QPalette::Window, Qt::white);
    pal.setColor(QPalette::Base, Qt::white);
    setPalette(pal);

    ilToolsMaster = new TImageList(48, this);
    ilToolsMasterLeisureLook = new TImageList(48, this);
    TImageList::loadSet(*ilToolsMaster, true);
    TImageList::loadSet(*ilToolsMasterLeisureLook, false);
    ilTools = new TImageList(48, this);

    alMain = new TMainActions(this);
    popURLs = new QMenu(this);
    popURLs->setObjectName(QStringLiteral("popURLs"));

    auto *central = new QWidget(this);
    central->setObjectName(QStringLiteral("pnlMain"));
    auto *layout = new QVBoxLayout(central);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    // The tool bar takes the actions and the link menu, so both must already exist.
    pnlTop = new TMainToolBar(*alMain, popURLs, central);
    layout->addWidget(pnlTop);

    pnlContent = new QWidget(central);
    pnlContent->setObjectName(QStringLiteral("pnlContent"));
    auto *contentLayout = new QVBoxLayout(pnlContent);
    contentLayout->setContentsMargins(0, 0, 0, 0);
    TBookListServices bookServices;
    bookServices.questions = m_services.questions;
    bookServices.clock = m_services.clock;
    // The book list reaches back into the window only through these callbacks: notifications,
    // spoken announcements and opening folders.
    bookServices.showNotification = [this](const QString &ATitle, const QString &ABody, const QString &AAlertAction,
                                           TRepeatInterval ARepeatInterval) {
        doShowNotification(ATitle, ABody, AAlertAction, ARepeatInterval);
    };
    bookServices.traceCaller = this;
    bookServices.booksArrived = [this](int ANewBooks) {
        // Exactly one new book gets the singular sentence; any other count is put into the plural
        // sentence.
        announce(ANewBooks == 1 ? QStringLiteral("En ny bok i listan")
                                : QStringLiteral("%1 nya böcker i listan").arg(ANewBooks));
    };
    bookServices.announce = [this](const QString &AText) { announce(AText); };
    bookServices.isApplicationActive = m_services.isApplicationActive;
    bookServices.locks = m_services.locks;
    bookServices.openFolder = m_services.openUrl;
    books = new TBookList(FSettings, std::move(bookServices), pnlContent);
    contentLayout->addWidget(books->grdBooks());
    layout->addWidget(pnlContent, 1);

    pnlDestination = new TCardPanel(central);
    layout->addWidget(pnlDestination);

    pnlProgress = new TProgressPanel(central);
    m_announcer = new TAnnouncer(central);

    setCentralWidget(central);
    // The designed size, but never more than the screen holds (a large
    // scale on a small screen): the window's frame and title stay on it.
    QSize size(DesignedWidth, DesignedHeight);
    // Example: the designed 1161×725 on an available area of 1280×720 is bounded to 1264×664, so
    // the window becomes 1161×664 and is centred on that area.
    if (const QScreen *s = screen()) {
        const QRect area = s->availableGeometry();
        size = size.boundedTo(area.size() - QSize(FrameAllowance, FrameAllowance + TitleAllowance));
        resize(size);
        move(area.center() - rect().center());
    } else {
        resize(size);
    }

    tmrCheckForDestinations = new QTimer(this);
    tmrCheckForDestinations->setObjectName(QStringLiteral("tmrCheckForDestinations"));
    tmrCheckForDestinations->setInterval(CardTimerInterval);
    connect(tmrCheckForDestinations, &QTimer::timeout, this, Guarded(this, &TMainForm::tmrCheckForDestinationsTimer));
    tmrCheckForBooks = new QTimer(this);
    tmrCheckForBooks->setObjectName(QStringLiteral("tmrCheckForBooks"));
    tmrCheckForBooks->setInterval(BookTimerInterval);
    connect(tmrCheckForBooks, &QTimer::timeout, this, Guarded(this, &TMainForm::tmrCheckForBooksTimer));

    coHelp = new THelpCallout(this);
    coHelp->setOwnerButton(pnlTop->btnHelp);
    connect(coHelp, &THelpCallout::hidden, this, Guarded(this, &TMainForm::coHelpHide));
    cxHintStyleController1 = new THintController(this);

    // The tray icon shows image 0 of the tool images and brings the window
    // back on a double-click; its menu offers restore, start and quit.
    qcoreTrayIcon = new TqcoreTrayIcon(this);
    qcoreTrayIcon->setObjectName(QStringLiteral("qcoreTrayIcon"));
    // The icon index chosen here refers to the list that is filled whenever ilTools changes.
    qcoreTrayIcon->SetHideOnMinimize(false);
    qcoreTrayIcon->SetIconIndex(0);
    qcoreTrayIcon->SetEnabled(true);
    // The notification center may call this after the window is gone, and the QPointer check
    // returns early then. The balloon's action is kept so that a click on the balloon can be
    // answered.
    m_services.notifications->SetFallback([self = QPointer<TMainForm>(this)](const TNotification &n) {
        if (!self)
            return;
        // Showing withdraws the balloon before, and with it that one's action.
        self->qcoreTrayIcon->ShowBalloonHint(n.Title, n.AlertBody, bhiInfo);
        self->m_balloonAction = n.AlertAction;
    });
    connect(qcoreTrayIcon, &TqcoreTrayIcon::OnBalloonHintClick, this, Guarded([this] {
        // std::exchange empties the stored action, so a second click on the same balloon does
        // nothing; a balloon shown with no action is ignored.
        const QString action = std::exchange(m_balloonAction, QString());
        if (!action.isEmpty())
            NotificationCenterReceiveLocalNotification(action);
    }));
    const auto forgetBalloon = [this] { m_balloonAction.clear(); };
    // A balloon that hides or closes drops its action, so a later click cannot fire a stale one.
    connect(qcoreTrayIcon, &TqcoreTrayIcon::OnBalloonHintHide, this, forgetBalloon);
    connect(qcoreTrayIcon, &TqcoreTrayIcon::OnBalloonHintClose, this, forgetBalloon);

    // ilTools changes when doAdjustIconSizes() assigns a new size or look, and both the actions
    // and the tray then take the new pictures.
    connect(ilTools, &TImageList::changed, this, Guarded([this] {
        alMain->applyImages(*ilTools);
        QList<QIcon> icons;
        for (int i = 0; i < ilTools->count(); ++i)
            icons.append(ilTools->icon(i));
        qcoreTrayIcon->SetIconList(icons);
    }));
    connect(m_services.notifications, &INotificationCenter::ReceiveLocalNotification, this,
            Guarded(this, &TMainForm::NotificationCenterReceiveLocalNotification));

    // The idle update runs when the event loop has nothing left to do and is
    // about to wait; processing pending events from inside a handler (as the
    // copy does) does not wait, so the actions keep their state meanwhile.
    connect(QAbstractEventDispatcher::instance(thread()), &QAbstractEventDispatcher::aboutToBlock, this,
            Guarded(this, &TMainForm::alMainUpdate));
}

void TMainForm::buildMenus()
{
    // The same QAction appears in several menus, so its enabled and checked state is shared by all
    // of them.
    popURLs->addAction(alMain->actLegimus);
    popURLs->addAction(alMain->actMTM);
    popURLs->addSeparator();
    popURLs->addAction(alMain->actKavrelo);

    popBooks = new QMenu(this);
    popBooks->setObjectName(QStringLiteral("popBooks"));
    popBooks->addAction(alMain->actGo);
    popBooks->addSeparator();
    popBooks->addAction(alMain->actCopyToClipboard);
    popBooks->addAction(alMain->actCopyToBucket);
    popBooks->addAction(alMain->actTogglePreview);
    // The column headers cannot be reached from the keyboard: the list's
    // sort orders are offered here too.
    popBooks->addMenu(books->sortMenu());
    popBooks->addSeparator();
    popBooks->addAction(alMain->actOpenDownloadFolder);
    popBooks->addSeparator();
    popBooks->addAction(alMain->actSelectAll);
    popBooks->addAction(alMain->actUnselectAll);
    popBooks->addAction(alMain->actDeleteBook);
    popBooks->addSeparator();
    popBooks->addAction(alMain->actLegimus);
    popBooks->addAction(alMain->actMTM);
    popBooks->addSeparator();
    popBooks->addAction(alMain->actSettings);
    popBooks->addSeparator();
    popBooks->addAction(alMain->actHelp);
    // The request position is in the grid's coordinates and is mapped to the screen before the
    // menu pops up.
    grdBooks()->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(grdBooks(), &QWidget::customContextMenuRequested, this,
            Guarded([this](const QPoint &pos) { popBooks->popup(grdBooks()->mapToGlobal(pos)); }));

    popTrayIcon = new QMenu(this);
    popTrayIcon->setObjectName(QStringLiteral("popTrayIcon"));
    popTrayIcon->addAction(alMain->actRestore);
    popTrayIcon->setDefaultAction(alMain->actRestore);
    popTrayIcon->addSeparator();
    popTrayIcon->addAction(alMain->actGo);
    popTrayIcon->addSeparator();
    popTrayIcon->addAction(alMain->actQuit);
    qcoreTrayIcon->SetPopupMenu(popTrayIcon);

    buildCardParts();
}

void TMainForm::connectActions()
{
    // Connects each action's triggered signal to a member handler, always through Guarded.
    const auto on = [this](QAction *action, void (TMainForm::*handler)()) {
        connect(action, &QAction::triggered, this, Guarded(this, handler));
    };
    on(alMain->actGo, &TMainForm::actGoExecute);
    on(alMain->actSelectAll, &TMainForm::actSelectAllExecute);
    on(alMain->actUnselectAll, &TMainForm::actUnselectAllExecute);
    on(alMain->actOpenDownloadFolder, &TMainForm::actOpenDownloadFolderExecute);
    on(alMain->actDeleteBook, &TMainForm::actDeleteBookExecute);
    on(alMain->actCopyHere, &TMainForm::actCopyHereExecute);
    on(alMain->actDeleteAll, &TMainForm::actDeleteAllExecute);
    on(alMain->actOpenInExplorer, &TMainForm::actOpenInExplorerExecute);
    on(alMain->actEject, &TMainForm::actEjectExecute);
    on(alMain->actCopyToClipboard, &TMainForm::actCopyToClipboardExecute);
    on(alMain->actRestore, &TMainForm::actRestoreExecute);
    on(alMain->actQuit, &TMainForm::actQuitExecute);
    on(alMain->actHelp, &TMainForm::actHelpExecute);
    on(alMain->actSettings, &TMainForm::actSettingsExecute);
    on(alMain->actTogglePreview, &TMainForm::actTogglePreviewExecute);
}

// ---------------------------------------------------------------- start-up

void TMainForm::AfterConstruction()
{
    // Each early return leaves both timers stopped and m_startupCompleted false.
    QGuiApplication::setApplicationDisplayName(AppTitle);
    if (doIsAnotherInstanceRunning())
        return;
    const TSystemState state = doIsSystemStateBad();
    // Terminate has already requested quit inside doIsSystemStateBad().
    if (state == TSystemState::Unknown || state == TSystemState::Terminate)
        return;
    doHideToggledReleases();
    FWelcomeView = new TWelcomeView(m_services.links.welcomePage, m_services.embeddedBrowser, m_services.openUrl,
                                    pnlContent);
    pnlContent->layout()->addWidget(FWelcomeView);
    books->openTable();
    doAdjustIconSizes();
    doPhoneHome();
    doClearDestinations();
    doSetupJumpList();
    doSetupURLActions();
    // The restore action lets a click on this notification bring the window back.
    doShowNotification(AppTitle, StartedText, RestoreAppAction, TRepeatInterval::None);
    // The list is filled before the window first shows, so that it never
    // claims an empty download folder that holds books; the timer then
    // keeps it up to date. The program is never the active one yet, so this
    // scan tells of no new books: that would come at every start and login.
    try {
        books->doPopulateSource(TBookList::TScanNotice::Silent);
    } catch (const std::exception &e) {
        Logger->Send(QStringLiteral("First scan of the download folder failed"), e, false);
    }
    tmrCheckForBooks->start();
    tmrCheckForDestinations->start();
    // From now on a settings failure is worded as one that happens while the program runs, not at
    // start-up.
    m_startupCompleted = true;
    alMainUpdate();
}

bool TMainForm::doIsAnotherInstanceRunning()
{
    const QString name = QFileInfo(m_services.programPath).fileName();
    // Another process whose file name matches this program's counts as a running instance.
    if (!m_services.isProcessLoaded(name))
        return false;
    Logger->Send(TLogLevel::Information, QStringLiteral("Another instance is running, exiting"));
    doShowNotification(AppTitle, AlreadyRunningText, QString(), TRepeatInterval::None);
    // Waits SecondInstanceWait before requesting quit.
    m_services.clock->sleep(SecondInstanceWait);
    m_services.requestQuit();
    return true;
}

TMainForm::TSystemState TMainForm::doIsSystemStateBad()
{
    // Settings are read again on each round because the settings dialog may have changed the
    // folder. Recheck goes round again, OK and Runnable return, and an EUserFailure thrown by
    // doReadSettings() leaves the loop.
    for (;;) {
        doReadSettings();
        const TSystemState state = doVerifySystem();
        if (state == TSystemState::Terminate) {
            m_services.requestQuit();
            return state;
        }
        if (state == TSystemState::OK || state == TSystemState::Runnable)
            return state;
    }
}

TMainForm::TSystemState TMainForm::doVerifySystem()
{
    const QString folder = FSettings.GetActiveDownloadFolder();
    // A blank or whitespace-only folder, or a path that is not an existing directory, leads to the
    // question.
    if (!folder.trimmed().isEmpty() && QFileInfo(folder).isDir())
        return TSystemState::OK;
    const auto answer = m_services.questions->ask(AppTitle, MissingFolderQuestion,
                                                  QMessageBox::Yes | QMessageBox::No, QMessageBox::Yes);
    if (answer != QMessageBox::Yes)
        return TSystemState::Terminate;
    // The splash is closed before the settings dialog opens.
    CloseSplashForm();
    doShowSettings();
    return TSystemState::Recheck;
}

// ---------------------------------------------------------------- settings

void TMainForm::doReadSettings()
{
    FSettings.LoadSettings(m_services.settingsFile);
    // Defaults standing in for a settings file that cannot be read are not
    // the user's choice: the start-at-login entry stays as it is.
    if (!FSettings.FDefaultsForThisRun) {
        try {
            m_services.applyStartWithWindows(FSettings.FStartWithWindows);
        } catch (const std::exception &e) {
            // The failure still leaves: at start-up the program ends, later
            // the box shows and the program goes on. Only its words change:
            // the English goes to the log.
            Logger->Send(QStringLiteral("Failed to write or remove the start-at-login entry"), e, false);
            throw EUserFailure(
                TUserFailureTexts::startAtLoginNotApplied(FSettings.FStartWithWindows, !m_startupCompleted));
        }
    }
    // Each read makes the preview pane and the toggle's check mark follow the stored setting.
    books->setPreviewVisible(FSettings.FViewPreviews);
    alMain->actTogglePreview->setChecked(FSettings.FViewPreviews);
    doAdjustIconSizes();
}

void TMainForm::doShowSettings()
{
    m_services.showSettingsDialog(FSettings, this);
    doReadSettings();
}

void TMainForm::doTogglePreview()
{
    // The flipped value is saved before it is read back, so doReadSettings() applies it to the
    // list and to the check mark.
    FSettings.setViewPreviews(!FSettings.FViewPreviews);
    FSettings.SaveSettings(m_services.settingsFile);
    doReadSettings();
}

void TMainForm::actSettingsExecute()
{
    doShowSettings();
}

void TMainForm::actTogglePreviewExecute()
{
    doTogglePreview();
}

void TMainForm::doHideToggledReleases()
{
    // The bucket field and its action stay hidden for this run.
    pnlTop->edBucket->setVisible(false);
    alMain->actCopyToBucket->setVisible(false);
}

// ---------------------------------------------------------------- icons, help

void TMainForm::doAdjustIconSizes()
{
    const int scale = m_services.displayScale(this);
    // The icon size comes from the display scale, and the strict-look setting decides which master
    // set it is taken from.
    const int size = IconSizeForScale(scale);
    ilTools->assign(size, FSettings.FStrictLook ? *ilToolsMaster : *ilToolsMasterLeisureLook);
    const QWindow *handle = windowHandle();
    // The window handle gives the real ratio once it exists; before that the widget's own ratio
    // stands in.
    const qreal ratio = handle ? handle->devicePixelRatio() : devicePixelRatioF();
    pnlTop->applyIconSize(*ilTools, ratio, scale);
}

void TMainForm::actHelpExecute()
{
    // The action is checkable, so triggering it has already flipped its state.
    if (alMain->actHelp->isChecked()) {
        coHelp->setContent(getHelpFrame());
        // Example: for a 40×40 help panel whose origin is at global (800, 10), the left edge moves
        // to -290, which maps to (510, 10), so the callout is anchored at (510, 10) with a size of
        // 330×40.
        QRect bounds = pnlTop->pnlHelpButton->rect();
        bounds.setLeft(bounds.left() - HelpCalloutShift);
        bounds.moveTopLeft(pnlTop->pnlHelpButton->mapToGlobal(bounds.topLeft()));
        coHelp->popup(bounds);
    } else {
        coHelp->close();
    }
}

void TMainForm::coHelpHide()
{
    // However the callout was hidden, the action ends up unchecked, so the next trigger opens it
    // again.
    alMain->actHelp->setChecked(false);
}

THelpFrame *TMainForm::getHelpFrame()
{
    // The frame is built on first use, owned by the callout, and reused afterwards.
    if (!FHelpFrame) {
        const TAppLinks &links = m_services.links;
        // The links open from the frame's own buttons: a failure there is reported.
        FHelpFrame = new THelpFrame(links.manual, links.instructionVideo, links.supportEmail,
                                    Guarded(m_services.openUrl), coHelp);
    }
    return FHelpFrame;
}

// ---------------------------------------------------------------- idle update, timers

TActionStates ComputeActionStates(int cardButtons, int viewRecords, int selectedRecords, int tableRecords,
                                  bool copying)
{
    TActionStates states;
    // With two cards, go is off but copyHere stays on; with one card and one selected book, both
    // are on. Everything that changes books or cards is off while copying.
    states.go = !copying && cardButtons == 1 && selectedRecords > 0;
    // A card menu names its own card, so it can copy whatever the number of
    // cards; Starta cannot choose among several.
    states.copyHere = !copying && cardButtons > 0 && selectedRecords > 0;
    states.selectAll = viewRecords > 0;
    states.unselectAll = viewRecords > 0;
    states.deleteBook = !copying && selectedRecords > 0;
    states.deleteAll = !copying;
    states.eject = !copying;
    states.settings = !copying;
    states.togglePreview = !copying;
    // The grid shows only when the table holds records; otherwise the welcome view takes its
    // place.
    states.gridVisible = tableRecords > 0;
    states.welcomeVisible = !states.gridVisible;
    return states;
}

void RunWithTimerOff(QTimer &timer, const std::function<void()> &work)
{
    // The timer is stopped while the work runs so that it cannot fire again during a long scan.
    // The scope guard restarts it even when the work throws.
    timer.stop();
    const auto restart = qScopeGuard([&timer] { timer.start(); });
    work();
}

void TMainForm::alMainUpdate()
{
    // m_copy may still be null before any copy, and then counts as not copying.
    const TActionStates states =
        ComputeActionStates(pnlDestination->buttonCount(), books->viewRecordCount(), books->selectedRecordCount(),
                            books->recordCount(), m_copy && m_copy->isRunning());
    alMain->actGo->setEnabled(states.go);
    alMain->actCopyHere->setEnabled(states.copyHere);
    alMain->actSelectAll->setEnabled(states.selectAll);
    alMain->actUnselectAll->setEnabled(states.unselectAll);
    alMain->actDeleteBook->setEnabled(states.deleteBook);
    alMain->actDeleteAll->setEnabled(states.deleteAll);
    alMain->actEject->setEnabled(states.eject);
    alMain->actSettings->setEnabled(states.settings);
    alMain->actTogglePreview->setEnabled(states.togglePreview);
    grdBooks()->setVisible(states.gridVisible);
    // The welcome view says the folder holds no book: only after a scan found none.
    if (FWelcomeView)
        FWelcomeView->setVisible(states.welcomeVisible && books->hasScanned());
}

void TMainForm::tmrCheckForBooksTimer()
{
    RunWithTimerOff(*tmrCheckForBooks, [this] { doPopulateSource(); });
}

void TMainForm::tmrCheckForDestinationsTimer()
{
    RunWithTimerOff(*tmrCheckForDestinations, [this] { doCheckForCard(); });
}

// ---------------------------------------------------------------- notifications, links, update check

void TMainForm::doShowNotification(const QString &ATitle, const QString &ABody, const QString &AAlertAction,
                                   TRepeatInterval ARepeatInterval)
{
    TNotification notification;
    // Every notification gets a fresh GUID as its name.
    notification.Name = TGUIDHelper::AsString(TGUIDHelper::NewGuid());
    notification.Title = ATitle;
    notification.AlertBody = ABody;
    notification.AlertAction = AAlertAction;
    notification.RepeatInterval = ARepeatInterval;
    const TDateTime now = m_services.clock->now();
    // TDateTime counts days, so the difference is multiplied by 86400 to give seconds. The
    // absolute value also covers a clock that has gone back.
    const double secondsSinceLast = (now.value - FLastNotification.value) * 86400.0;
    // Example: a notification five seconds after the last one fires twenty seconds from now.
    // FLastNotification is set to the request time, not to the fire time.
    if (static_cast<qint64>(std::abs(secondsSinceLast)) < NotificationSpacingSecs)
        notification.FireDate = TDateTime(now.value + NotificationSpacingSecs / 86400.0);
    else
        notification.FireDate = now;
    m_services.notifications->PresentNotification(notification);
    FLastNotification = now;
}

void TMainForm::announce(const QString &AText)
{
    m_announcer->announce(AText);
}

void TMainForm::NotificationCenterReceiveLocalNotification(const QString &actionId)
{
    if (actionId == RestoreAppAction) {
        // Clears only the minimized flag and keeps any other window state.
        setWindowState((windowState() & ~Qt::WindowMinimized) | Qt::WindowActive);
        show();
        raise();
        activateWindow();
    }
    if (actionId == DownloadUpdateAction)
        m_services.openUrl(m_services.links.kavreloSecure);
}

void TMainForm::doSetupJumpList()
{
    const TAppLinks &links = m_services.links;
    // Three jump-list entries, each a caption paired with its link.
    m_services.publishJumpList({{QStringLiteral("Legimus"), links.legimus},
                                {QStringLiteral("MTM"), links.mtm},
                                {QStringLiteral("Kavrelo"), links.kavrelo}});
}

void TMainForm::doSetupURLActions()
{
    alMain->actLegimus->setURL(m_services.links.legimus);
    alMain->actMTM->setURL(m_services.links.mtm);
    alMain->actKavrelo->setURL(m_services.links.kavrelo);
}

void TMainForm::doPhoneHome()
{
    // The reply may arrive after the window is gone, so the callbacks hold a QPointer and return
    // when it is null.
    QPointer<TMainForm> self(this);
    m_services.phoneHome(AppCode, FSettings.FSerialNo, [self](const QByteArray &content) {
        if (!self)
            return;
        VersionCheck::HandlePhoneHomeResult(content,
                                            [self](const QString &version) { self->doCheckForNewVersion(version); });
    });
}

void TMainForm::doCheckForNewVersion(const QString &ACurrentVersion)
{
    // Only a strictly newer version leads to a notification, and that notification repeats daily.
    if (!VersionCheck::IsNewerVersion(ACurrentVersion, m_services.fileVersion()))
        return;
    doShowNotification(AppTitle, NewVersionText, DownloadUpdateAction, TRepeatInterval::Day);
}

// ---------------------------------------------------------------- shutdown

void TMainForm::closeEvent(QCloseEvent *event)
{
    // The event starts out ignored and is accepted only after a yes when no copy is running.
    event->ignore();
    const auto answer = m_services.questions->ask(AppTitle, CloseQuestion, QMessageBox::Yes | QMessageBox::No,
                                                  QMessageBox::No);
    if (answer != QMessageBox::Yes)
        return;
    // During a copy the window stays until the copy has stopped.
    if (quitAfterCopy())
        return;
    event->accept();
    m_services.requestQuit();
}

void TMainForm::actQuitExecute()
{
    const auto answer = m_services.questions->ask(AppTitle, QuitQuestion, QMessageBox::Yes | QMessageBox::No,
                                                  QMessageBox::No);
    if (answer == QMessageBox::Yes && !quitAfterCopy())
        m_services.requestQuit();
}

bool TMainForm::quitAfterCopy()
{
    // The user asked to end the program: a copy under way stops at once
    // (the book being written leaves the card, every zip file stays) and
    // the program ends when it has, never leaving a copy to go on unseen.
    if (!m_copy || !m_copy->isRunning())
        return false;
    Logger->Send(TLogLevel::Warning, QStringLiteral("Quit requested during a copy, cancelling the copy"));
    // The copy's end is expected to look at this flag and end the program then.
    m_quitWhenCopyEnds = true;
    m_copy->cancel();
    return true;
}

void TMainForm::actRestoreExecute()
{
    qcoreTrayIcon->RestoreApp();
}

// ---------------------------------------------------------------- filled by the book list

void TMainForm::doPopulateSource()
{
    books->doPopulateSource();
}

void TMainForm::actSelectAllExecute()
{
    books->actSelectAllExecute();
}

void TMainForm::actUnselectAllExecute()
{
    books->actUnselectAllExecute();
}

void TMainForm::actDeleteBookExecute()
{
    // The copy walks the book table and reads the zip files; deleting them
    // under it (the window stays live while it runs) is not offered.
    if (m_copy->isRunning()) {
        Logger->Send(QStringLiteral("Copy running, books are not deleted"));
        return;
    }
    books->actDeleteBookExecute();
}

void TMainForm::actCopyToClipboardExecute()
{
    books->actCopyToClipboardExecute();
}

void TMainForm::actOpenDownloadFolderExecute()
{
    books->actOpenDownloadFolderExecute();
}

// The cards, the card menu and the copy live in MainFormCards.cpp.
