#pragma once

#include "app/AppLinks.h"
#include "app/NotificationCenter.h"
#include "app/Settings.h"
#include "qcore/DateTime.h"

#include <QByteArray>
#include <QMainWindow>
#include <QStringList>
#include <QUuid>
#include <functional>
#include <memory>

namespace platform {
class DriveEject;
class DriveFlush;
class FileLocks;
class RemovableDrives;
struct FlushResult;
} // namespace platform

class IClock;
class ICopyWindow;
class IQuestions;
class QMenu;
class QTimer;
class QWidget;
class TAnnouncer;
class TBookList;
class TCardOperations;
class TCardPanel;
class TCopyOperation;
class TDestinationButton;
class THelpCallout;
class THelpFrame;
class THintController;
class TImageList;
class TMainActions;
class TMainToolBar;
class TProgressPanel;
class TqcoreTrayIcon;
class TWelcomeView;

// What the main window needs from outside, handed in by whoever makes it:
// the program (AppServices) or a test.
struct TMainFormServices
{
    IQuestions *questions = nullptr;
    IClock *clock = nullptr;
    INotificationCenter *notifications = nullptr;
    // The memory cards: listing, ejecting, flushing (used by the card panel and the copy).
    platform::RemovableDrives *drives = nullptr;
    platform::DriveEject *eject = nullptr;
    platform::DriveFlush *flush = nullptr;
    // Whether other processes have a book file open (the scan and the book reader).
    platform::FileLocks *locks = nullptr;
    // Whether another process runs the given executable file name.
    std::function<bool(const QString &exeName)> isProcessLoaded;
    // Posts the request to end the program; nothing ends at once.
    std::function<void()> requestQuit;
    // Whether one of the program's windows has the focus; empty for the
    // application's own state.
    std::function<bool()> isApplicationActive;
    // The display scale in percent of the screen the window is on.
    std::function<int(const QWidget *window)> displayScale;
    // Opens a web address, file or folder with the desktop's default program.
    std::function<void(const QString &address)> openUrl;
    // Runs the settings dialog on the record (saves it on OK).
    std::function<void(TSettings &settings, QWidget *parent)> showSettingsDialog;
    // Applies the start-at-login setting (write or remove the entry).
    std::function<void(bool startWithSession)> applyStartWithWindows;
    // Starts the report to the cloud service; `answer` gets the answer's content
    // on the main thread, or is never called when there is no answer.
    std::function<void(const QString &appCode, const QUuid &serialNo,
                       std::function<void(const QByteArray &content)> answer)> phoneHome;
    // The running program's version, four numbers joined by points.
    std::function<QString()> fileVersion;
    // Publishes the three quick links with the desktop (the jump list).
    std::function<void(const QList<QPair<QString, QString>> &links)> publishJumpList;

    // The program's own path as argument 0 gives it.
    QString programPath;
    // The settings file; empty for the default place.
    QString settingsFile;
    TAppLinks links;
    // The welcome view embeds a web browser; off in tests.
    bool embeddedBrowser = true;
};

// The enabling rules of the main window's actions, from the counts they
// depend on.
struct TActionStates
{
    bool go = false;
    bool copyHere = false;
    bool selectAll = false;
    bool unselectAll = false;
    bool deleteBook = false;
    // Emptying and ejecting a card, the settings dialog and the preview
    // switch: unavailable only while a copy runs.
    bool deleteAll = true;
    bool eject = true;
    bool settings = true;
    bool togglePreview = true;
    bool gridVisible = false;
    bool welcomeVisible = true;
};
// While a copy runs, every action that changes books, cards or settings is
// unavailable.
TActionStates ComputeActionStates(int cardButtons, int viewRecords, int selectedRecords, int tableRecords,
                                  bool copying = false);

// Runs a timer's work with the timer switched off, and switches it on again
// however the work ends, so a slow check never overlaps itself.
void RunWithTimerOff(QTimer &timer, const std::function<void()> &work);

// The main window: tool bar, book list, card panel and progress panel, the
// action list with its enabling rules, the two polling timers, and the
// start-up and shutdown of the program.
class TMainForm : public QMainWindow
{
    Q_OBJECT

public:
    enum class TSystemState { Unknown, OK, Terminate, Runnable, Recheck };

    static constexpr int CardTimerInterval = 3000;
    static constexpr int BookTimerInterval = 5000;
    static constexpr int SecondInstanceWait = 5000;

    explicit TMainForm(TMainFormServices services, QWidget *parent = nullptr);
    ~TMainForm() override;

    // False when the start-up ended early (another instance, no download
    // folder): the program then only waits for its quit request.
    bool startupCompleted() const { return m_startupCompleted; }

    // The one way the application presents a notification.
    void doShowNotification(const QString &ATitle, const QString &ABody, const QString &AAlertAction,
                            TRepeatInterval ARepeatInterval);

    // Speaks a short outcome to a screen reader while the window has the
    // focus (copy finished, eject failed, a card put in, new books), in
    // addition to any notification.
    void announce(const QString &AText);
    TAnnouncer *announcer() const { return m_announcer; }

    // Components, by the names the rest of the program uses.
    TMainActions *alMain = nullptr;
    TImageList *ilTools = nullptr;
    TImageList *ilToolsMaster = nullptr;
    TImageList *ilToolsMasterLeisureLook = nullptr;
    TMainToolBar *pnlTop = nullptr;
    QWidget *pnlContent = nullptr;
    // tblBooks, grdBooks, viewBooks, FFocusedRecordIdx, FLastNewBooksNotification
    TBookList *books = nullptr;
    TCardPanel *pnlDestination = nullptr;
    TProgressPanel *pnlProgress = nullptr;
    QTimer *tmrCheckForDestinations = nullptr;
    QTimer *tmrCheckForBooks = nullptr;
    QMenu *popURLs = nullptr;
    QMenu *popBooks = nullptr;
    QMenu *popTrayIcon = nullptr;
    QMenu *popDestination = nullptr;
    THelpCallout *coHelp = nullptr;
    THintController *cxHintStyleController1 = nullptr;
    TqcoreTrayIcon *qcoreTrayIcon = nullptr;

    const TSettings &settings() const { return FSettings; }
    TWelcomeView *welcomeView() const { return FWelcomeView; }
    THelpFrame *helpFrameIfMade() const { return FHelpFrame; }
    TDateTime lastNotification() const { return FLastNotification; }
    const QStringList &destinationDrives() const { return FDestinationDrives; }
    TCopyOperation *copyOperation() const { return m_copy.get(); }
    TCardOperations *cardOperations() const { return m_cards.get(); }
    QWidget *grdBooks() const;

public slots:
    // The action list's update, run when the application is idle.
    void alMainUpdate();
    void tmrCheckForBooksTimer();
    void tmrCheckForDestinationsTimer();

    void actGoExecute();
    void actSelectAllExecute();
    void actUnselectAllExecute();
    void actOpenDownloadFolderExecute();
    void actDeleteBookExecute();
    void actCopyHereExecute();
    void actDeleteAllExecute();
    void actOpenInExplorerExecute();
    void actEjectExecute();
    void actCopyToClipboardExecute();
    void actRestoreExecute();
    void actQuitExecute();
    void actHelpExecute();
    void actSettingsExecute();
    void actTogglePreviewExecute();

    void coHelpHide();
    void NotificationCenterReceiveLocalNotification(const QString &actionId);

public:
    // Cards and the copy (MainFormCards.cpp).
    void doCheckForCard();
    void setDestinationDrives(const QStringList &ADestinationDrives);
    void doPopulateDestination();
    void doClearDestinations();
    TDestinationButton *doGetDropDownDestinationButton(QAction *AAction);
    void doEraseDestination(const QString &ADestination);
    void doEjectDrive(const QString &ADrive);
    platform::FlushResult doFlushDrive(const QString &ADrive);
    void doGo();
    void doExtractBooks(const QStringList &ADestinationDrives, bool ADeleteSources);
    bool OnDragOverDestination(TDestinationButton *Sender, QObject *Source);
    void OnDragDropDestination(TDestinationButton *Sender);

protected:
    // FormCloseQuery: the close question.
    void closeEvent(QCloseEvent *event) override;

private:
    void buildWindow();
    void buildMenus();
    void connectActions();
    void AfterConstruction();

    bool doIsAnotherInstanceRunning();
    TSystemState doIsSystemStateBad();
    TSystemState doVerifySystem();

    // Cancels a running copy and has the program end when it has ended;
    // false when no copy runs.
    bool quitAfterCopy();

    void doReadSettings();
    void doShowSettings();
    void doTogglePreview();
    void doHideToggledReleases();
    void doAdjustIconSizes();
    void doPhoneHome();
    void doCheckForNewVersion(const QString &ACurrentVersion);
    void doSetupJumpList();
    void doSetupURLActions();
    THelpFrame *getHelpFrame();

    // Filled by the book list.
    void doPopulateSource();
    void buildCardParts();

    TMainFormServices m_services;
    bool m_startupCompleted = false;
    // The action of the notification the tray icon shows in a balloon, where
    // the desktop has no notification service; a click on it runs the action.
    QString m_balloonAction;

    TSettings FSettings;
    QStringList FDestinationDrives;
    THelpFrame *FHelpFrame = nullptr;
    TDateTime FLastNotification;
    TWelcomeView *FWelcomeView = nullptr;
    TAnnouncer *m_announcer = nullptr;
    bool m_destinationsStale = false;
    std::unique_ptr<TCardOperations> m_cards;
    std::unique_ptr<ICopyWindow> m_copyWindow;
    std::unique_ptr<TCopyOperation> m_copy;
    bool m_quitWhenCopyEnds = false;
};
