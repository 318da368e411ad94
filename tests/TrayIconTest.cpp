/*
 * Drives the tray-icon component against a fake notification-area host and checks its defaults,
 * click routing, minimizing and restoring, icon choice and animation, text limits, balloon events
 * and session-end handling. The fixture shows a plain widget as the main window and builds the
 * component on it with a FakeTrayHost that writes each request into a shared TrayRecord, so
 * assertions can still read the record after the component has destroyed its host. Tests either
 * wait for the component's own deferred Loaded or call Loaded themselves. They then stand in for
 * the desktop by calling handleActivation or emitting the host's signals, and count the
 * component's events with QSignalSpy.
 */
#include "qcore/TrayIcon.h"

#include <QApplication>
#include <QGuiApplication>
#include <QMenu>
#include <QPixmap>
#include <QSignalSpy>
#include <QStyleHints>
#include <QTest>
#include <QWidget>

#include "support/WaitUntil.h"

#include <gtest/gtest.h>

#include <memory>

namespace {

// A 16x16 icon of one colour; distinct colours give the tests separate icons to tell apart by
// cache key.
QIcon solidIcon(Qt::GlobalColor color)
{
    QPixmap pixmap(16, 16);
    pixmap.fill(color);
    return QIcon(pixmap);
}

// What the notification area was asked to do; outlives the host, which the
// component owns.
struct TrayRecord
{
    // What add() reports; a test sets it false to act as a desktop with no notification area.
    bool addResult = true;
    // Cleared by a test to check that balloons are then dropped.
    bool supportsMessages = true;
    // Set by add() from addResult and cleared by remove(), so it tells whether the icon is
    // currently added.
    bool shown = false;
    // Counts add() calls, so a test can check the icon is added once after loading.
    int adds = 0;
    QString toolTip;
    QList<qint64> icons; // cache keys, in order
    struct Message
    {
        QString title, text;
        platform::TrayHost::MessageIcon icon;
        int timeoutMs;
    };
    // Each showMessage call in order, with the texts as the component passed them after cutting.
    QList<Message> messages;
};

// Forwards every request into the shared record instead of a real notification area; tests emit
// the host's signals directly through the fixture's m_host.
class FakeTrayHost : public platform::TrayHost
{
public:
    explicit FakeTrayHost(std::shared_ptr<TrayRecord> record) : m_record(std::move(record)) {}

    bool add() override
    {
        ++m_record->adds;
        m_record->shown = m_record->addResult;
        return m_record->addResult;
    }
    void remove() override { m_record->shown = false; }
    // Only the cache key is kept, which is enough to compare with the icons a test created.
    void setIcon(const QIcon &icon) override { m_record->icons.append(icon.cacheKey()); }
    void setToolTip(const QString &tip) override { m_record->toolTip = tip; }
    bool supportsMessages() const override { return m_record->supportsMessages; }
    void showMessage(const QString &title, const QString &message, platform::TrayHost::MessageIcon icon,
                     int timeoutMs) override
    {
        m_record->messages.append({title, message, icon, timeoutMs});
    }
    // A withdrawn balloon leaves no trace here; tests see it through OnBalloonHintHide instead.
    void hideMessage() override {}

private:
    std::shared_ptr<TrayRecord> m_record;
};

class TrayIconTest : public ::testing::Test
{
protected:
    // The window icon is set before the component exists, so anything it reads from the
    // application icon sees the green one. The window is shown first so minimizing and hiding act
    // on a visible window. The raw host pointer is taken before the unique_ptr moves into the
    // component.
    void SetUp() override
    {
        QGuiApplication::setWindowIcon(m_appIcon);
        m_window.show();
        auto host = std::make_unique<FakeTrayHost>(m_record);
        m_host = host.get();
        m_tray = new TqcoreTrayIcon(&m_window, std::move(host));
    }

    // The main window's settings: no menu, no hint, window kept on minimize.
    void applicationSettings()
    {
        // Loaded is called directly rather than waiting for the event loop to run it.
        m_tray->SetHideOnMinimize(false);
        m_tray->Loaded();
    }

    // Sets the minimized flag as a window manager would, so the component reacts to the window's
    // state change rather than to MinimizeApp.
    void minimizeByUser() { m_window.setWindowState(m_window.windowState() | Qt::WindowMinimized); }

    QIcon m_appIcon = solidIcon(Qt::green);
    // Shared with every FakeTrayHost so the record outlives the host the component deletes.
    std::shared_ptr<TrayRecord> m_record = std::make_shared<TrayRecord>();
    QWidget m_window;
    TqcoreTrayIcon *m_tray = nullptr; // owned by m_window
    FakeTrayHost *m_host = nullptr;   // owned by m_tray
};

TEST_F(TrayIconTest, DefaultsAndTheIconAppearingOnceLoaded)
{
    EXPECT_TRUE(m_tray->Enabled());
    EXPECT_TRUE(m_tray->HideOnMinimize());
    EXPECT_FALSE(m_tray->HideOnStartup());
    EXPECT_FALSE(m_tray->Animate());
    EXPECT_EQ(m_tray->Interval(), 1000);
    EXPECT_EQ(m_tray->IconIndex(), 0);
    EXPECT_EQ(m_tray->RestoreOn(), ticLeftDblClick);
    EXPECT_EQ(m_tray->PopupMenuOn(), ticRightClickUp);
    EXPECT_TRUE(m_tray->AppIsNormal());
    // Nothing is added during construction; adding waits for Loaded.
    EXPECT_FALSE(m_record->shown);

    // Loaded runs from the event loop after construction.
    ASSERT_TRUE(waitUntil([&] { return m_record->shown; }));
    EXPECT_EQ(m_record->adds, 1);
    // With no icon list set, the application icon is the one shown.
    EXPECT_EQ(m_record->icons.last(), m_appIcon.cacheKey());
    EXPECT_TRUE(m_record->toolTip.isEmpty());

    // Disabling removes the icon and enabling adds it again.
    m_tray->SetEnabled(false);
    EXPECT_FALSE(m_record->shown);
    m_tray->SetEnabled(true);
    EXPECT_TRUE(m_record->shown);
    // QObject's destructor takes the component out of m_window's children, so the window does not
    // delete it a second time.
    delete m_tray;
    EXPECT_FALSE(m_record->shown);
}

TEST_F(TrayIconTest, NoNotificationAreaSwitchesEnabledOffAndNeverHidesTheWindow)
{
    // Makes add() fail, so loading finds no notification area.
    m_record->addResult = false;
    m_tray->Loaded();
    EXPECT_FALSE(m_tray->Enabled());
    minimizeByUser(); // HideOnMinimize is true, but there is no icon to come back by
    EXPECT_TRUE(m_window.isVisible());
    EXPECT_FALSE(m_tray->AppIsMinimized());
}

// Each row picks which click restores and which opens the menu, sends one activation reason, and
// states how many restores follow and whether the menu shows. For example, restoreOn ticRightClick
// with menuOn ticLeftDblClick and a Context reason gives one restore and no menu, since Context
// counts as a right click. A single Trigger under ticLeftDblClick restores nothing, and a lone
// Context never makes a ticRightDblClick.
TEST_F(TrayIconTest, ClicksRouteToRestoreAndMenuAsConfigured)
{
    struct Case
    {
        TqcoreTrayIconClicks restoreOn, menuOn;
        platform::TrayHost::ActivationReason reason;
        int restores;
        bool menu;
    };
    using R = platform::TrayHost::ActivationReason;
    const Case cases[] = {
        {ticLeftDblClick, ticRightClickUp, R::DoubleClick, 1, false},
        {ticLeftDblClick, ticRightClickUp, R::Trigger, 0, false},
        {ticLeftDblClick, ticRightClickUp, R::Context, 0, true},
        {ticLeftClick, ticNone, R::Trigger, 1, false},
        {ticLeftClickUp, ticNone, R::Trigger, 1, false},
        {ticRightClick, ticLeftDblClick, R::Context, 1, false},
        {ticRightClickUp, ticLeftDblClick, R::DoubleClick, 0, true},
        {ticNone, ticNone, R::MiddleClick, 0, false},
        {ticRightDblClick, ticNone, R::Context, 0, false},
    };
    // One menu serves every row; it is closed after each row so the next visibility check starts
    // from hidden.
    QMenu menu;
    menu.addAction(QStringLiteral("Visa applikationen"));
    int row = 0;
    for (const Case &c : cases) {
        // A fresh icon per row, so no earlier click pairs with this one.
        TqcoreTrayIcon tray(&m_window, std::make_unique<FakeTrayHost>(m_record));
        tray.Loaded();
        tray.SetPopupMenu(&menu);
        tray.SetRestoreOn(c.restoreOn);
        tray.SetPopupMenuOn(c.menuOn);
        QSignalSpy restores(&tray, &TqcoreTrayIcon::OnRestoreApp);
        // Called directly in place of the host reporting a click.
        tray.handleActivation(c.reason);
        EXPECT_EQ(restores.size(), c.restores) << "row " << row;
        EXPECT_EQ(menu.isVisible(), c.menu) << "row " << row;
        menu.close();
        ++row;
    }
}

TEST_F(TrayIconTest, EventsFollowTheirClicks)
{
    m_tray->Loaded();
    QSignalSpy down(m_tray, &TqcoreTrayIcon::OnLButtonDown);
    QSignalSpy up(m_tray, &TqcoreTrayIcon::OnLButtonUp);
    QSignalSpy dbl(m_tray, &TqcoreTrayIcon::OnLButtonDblClick);
    QSignalSpy rdown(m_tray, &TqcoreTrayIcon::OnRButtonDown);
    QSignalSpy rup(m_tray, &TqcoreTrayIcon::OnRButtonUp);
    // Context yields both a right-button down and up, and no left-button events.
    m_tray->handleActivation(platform::TrayHost::Context);
    EXPECT_EQ(rdown.size(), 1);
    EXPECT_EQ(rup.size(), 1);
    EXPECT_EQ(down.size(), 0);

    // A tray that reports single clicks only: two quick clicks are a double-click.
    QSignalSpy restores(m_tray, &TqcoreTrayIcon::OnRestoreApp);
    // Two Trigger reasons in a row count as a double-click: each gives a down and an up, and the
    // second also gives OnLButtonDblClick and, under the default RestoreOn, a restore.
    m_tray->handleActivation(platform::TrayHost::Trigger);
    m_tray->handleActivation(platform::TrayHost::Trigger);
    EXPECT_EQ(down.size(), 2);
    EXPECT_EQ(up.size(), 2);
    EXPECT_EQ(dbl.size(), 1);
    EXPECT_EQ(restores.size(), 1);
    // A tray that reports both: the first click, then the double-click, once.
    m_tray->handleActivation(platform::TrayHost::Trigger);
    m_tray->handleActivation(platform::TrayHost::DoubleClick);
    EXPECT_EQ(dbl.size(), 2);
    EXPECT_EQ(restores.size(), 2);
}

TEST_F(TrayIconTest, ApplicationSettingsKeepTheWindowAndDoubleClickBringsItBack)
{
    applicationSettings();
    // The spies are made after applicationSettings, so they count only what the user's minimize
    // and the clicks cause.
    QSignalSpy minimized(m_tray, &TqcoreTrayIcon::OnMinimizeApp);
    QSignalSpy restored(m_tray, &TqcoreTrayIcon::OnRestoreApp);
    minimizeByUser();
    EXPECT_EQ(minimized.size(), 1);
    EXPECT_TRUE(m_window.isVisible());
    EXPECT_TRUE(m_window.isMinimized());
    // AppIsMinimized stays false because the window was not hidden, only minimized.
    EXPECT_FALSE(m_tray->AppIsMinimized());

    // No popup menu is set, so Context neither opens anything nor restores.
    m_tray->handleActivation(platform::TrayHost::Context);
    EXPECT_TRUE(m_window.isMinimized());
    m_tray->handleActivation(platform::TrayHost::DoubleClick);
    EXPECT_FALSE(m_window.isMinimized());
    EXPECT_TRUE(m_window.isVisible());
    // Restoring the window fires the window's own restore, which must not
    // restore a second time.
    EXPECT_EQ(restored.size(), 1);
}

TEST_F(TrayIconTest, HideOnMinimizeHidesUntilRestored)
{
    m_tray->Loaded();
    QSignalSpy minimized(m_tray, &TqcoreTrayIcon::OnMinimizeApp);
    QSignalSpy restored(m_tray, &TqcoreTrayIcon::OnRestoreApp);
    // With the default HideOnMinimize, MinimizeApp hides the window outright instead of minimizing
    // it.
    m_tray->MinimizeApp();
    EXPECT_EQ(minimized.size(), 1);
    EXPECT_FALSE(m_window.isVisible());
    EXPECT_TRUE(m_tray->AppIsMinimized());

    m_tray->RestoreApp();
    EXPECT_TRUE(m_window.isVisible());
    EXPECT_FALSE(m_window.isMinimized());
    EXPECT_TRUE(m_tray->AppIsNormal());
    EXPECT_EQ(restored.size(), 1);

    // The user restoring the window through the window manager.
    minimizeByUser();
    EXPECT_EQ(minimized.size(), 2);
    m_window.setWindowState(m_window.windowState() & ~Qt::WindowMinimized);
    EXPECT_EQ(restored.size(), 2);
}

TEST_F(TrayIconTest, HideOnStartupHidesTheShownWindowWhenLoaded)
{
    // Set before the deferred Loaded runs; when it does, the already shown window is hidden and
    // the state becomes minimized.
    m_tray->SetHideOnStartup(true);
    ASSERT_TRUE(waitUntil([&] { return m_record->shown; }));
    EXPECT_FALSE(m_window.isVisible());
    EXPECT_TRUE(m_tray->AppIsMinimized());
    m_tray->handleActivation(platform::TrayHost::DoubleClick);
    EXPECT_TRUE(m_window.isVisible());
    EXPECT_TRUE(m_tray->AppIsNormal());
}

TEST_F(TrayIconTest, RestoreWaitsWhileThePopupMenuIsOpen)
{
    QMenu menu;
    menu.addAction(QStringLiteral("Avsluta"));
    m_tray->Loaded();
    m_tray->SetPopupMenu(&menu);
    // Minimized first so RestoreApp has something to undo.
    minimizeByUser();
    QSignalSpy restored(m_tray, &TqcoreTrayIcon::OnRestoreApp);

    m_tray->handleActivation(platform::TrayHost::Context);
    ASSERT_TRUE(menu.isVisible());
    // While the popup menu is open, RestoreApp does nothing and raises no event.
    m_tray->RestoreApp();
    EXPECT_EQ(restored.size(), 0);
    EXPECT_TRUE(m_tray->AppIsMinimized());

    menu.close();
    // The same call restores once the menu has closed.
    m_tray->RestoreApp();
    EXPECT_EQ(restored.size(), 1);
    EXPECT_TRUE(m_window.isVisible());
}

TEST_F(TrayIconTest, IconsFromTheListOrTheApplicationIcon)
{
    const QList<QIcon> icons{solidIcon(Qt::red), solidIcon(Qt::blue), solidIcon(Qt::yellow)};
    m_tray->Loaded();
    // Setting a list shows the image at the current index, here 0.
    m_tray->SetIconList(icons);
    EXPECT_EQ(m_record->icons.last(), icons[0].cacheKey());
    m_tray->SetIconIndex(2);
    EXPECT_EQ(m_record->icons.last(), icons[2].cacheKey());
    // 3 is one past the last of three images, so the application icon is used; -1 falls back the
    // same way.
    m_tray->SetIconIndex(3);
    EXPECT_EQ(m_record->icons.last(), m_appIcon.cacheKey());
    m_tray->SetIconIndex(-1);
    EXPECT_EQ(m_record->icons.last(), m_appIcon.cacheKey());
    m_tray->SetIconIndex(1);
    // An empty list falls back even with index 1 still set.
    m_tray->SetIconList({});
    EXPECT_EQ(m_record->icons.last(), m_appIcon.cacheKey());
    m_tray->SetIconList(icons);
    m_tray->SetIconIndex(1);
    m_tray->SetDefaultIcon();
    EXPECT_EQ(m_record->icons.last(), m_appIcon.cacheKey());

    // Animation from beyond the last image continues at 0, then 1, 2, 0.
    m_tray->SetIconIndex(7);
    m_record->icons.clear();
    m_tray->SetInterval(5);
    m_tray->SetAnimate(true);
    EXPECT_TRUE(m_tray->Animate());
    ASSERT_TRUE(waitUntil([&] { return m_record->icons.size() >= 4; }));
    // Stopped before comparing; only the first four frames are checked because more may have
    // arrived meanwhile.
    m_tray->SetAnimate(false);
    EXPECT_EQ(m_record->icons.mid(0, 4),
              (QList<qint64>{icons[0].cacheKey(), icons[1].cacheKey(), icons[2].cacheKey(), icons[0].cacheKey()}));
}

TEST_F(TrayIconTest, HintsAndBalloonsAreCutToTheirLimits)
{
    m_tray->Loaded();
    // The tooltip is cut to 127 characters while Hint keeps all 200.
    m_tray->SetHint(QString(200, QLatin1Char('h')));
    EXPECT_EQ(m_record->toolTip, QString(127, QLatin1Char('h')));
    EXPECT_EQ(m_tray->Hint().size(), 200);
    m_tray->SetHint(QString());
    EXPECT_TRUE(m_record->toolTip.isEmpty());

    // The title is cut to 63 characters and the text to 255; the timeout is given in seconds and
    // reaches the host in milliseconds, so 30 becomes 30000, and bhiWarning maps to the host's
    // Warning.
    m_tray->ShowBalloonHint(QString(100, QLatin1Char('t')), QString(300, QLatin1Char('m')), bhiWarning, 30);
    ASSERT_EQ(m_record->messages.size(), 1);
    EXPECT_EQ(m_record->messages[0].title.size(), 63);
    EXPECT_EQ(m_record->messages[0].text.size(), 255);
    EXPECT_EQ(m_record->messages[0].icon, platform::TrayHost::Warning);
    EXPECT_EQ(m_record->messages[0].timeoutMs, 30000);

    // Without message support SupportBalloonHints reports false and ShowBalloonHint sends nothing.
    m_record->supportsMessages = false;
    EXPECT_FALSE(m_tray->SupportBalloonHints());
    m_tray->ShowBalloonHint(QStringLiteral("Kavrelo"), QStringLiteral("Klart"), bhiInfo, 10);
    EXPECT_EQ(m_record->messages.size(), 1);
}

// A balloon leaves the screen one way: clicked, timed out, or withdrawn (by a
// newer balloon, or the icon leaving); each way has its own event, once.
TEST_F(TrayIconTest, BalloonReportsHowItLeftTheScreen)
{
    m_tray->Loaded();
    QSignalSpy hidden(m_tray, &TqcoreTrayIcon::OnBalloonHintHide);
    QSignalSpy closed(m_tray, &TqcoreTrayIcon::OnBalloonHintClose);
    QSignalSpy clicked(m_tray, &TqcoreTrayIcon::OnBalloonHintClick);
    // In the order hide, close, click.
    const auto counts = [&] { return QList<qsizetype>{hidden.size(), closed.size(), clicked.size()}; };
    const auto show = [&] { m_tray->ShowBalloonHint(QStringLiteral("Kavrelo"), QStringLiteral("Klart")); };

    show();
    // A timeout counts as a close.
    emit m_host->messageTimedOut();
    EXPECT_EQ(counts(), (QList<qsizetype>{0, 1, 0}));

    show();
    // A click raises only the click event.
    emit m_host->messageClicked();
    emit m_host->messageTimedOut(); // already gone by the click
    EXPECT_EQ(counts(), (QList<qsizetype>{0, 1, 1}));

    show();
    show(); // the newer one withdraws the first
    EXPECT_EQ(counts(), (QList<qsizetype>{1, 1, 1}));
    // Removing the icon withdraws the balloon still shown, raising one more hide.
    m_tray->SetEnabled(false);
    EXPECT_EQ(counts(), (QList<qsizetype>{2, 1, 1}));
    m_tray->SetEnabled(true);
    m_tray->HideBalloonHint(); // nothing on screen: no event
    EXPECT_EQ(counts(), (QList<qsizetype>{2, 1, 1}));
}

// The session asks whether it may end: the answer starts as yes and a
// handler may object. When it settles, OnEndSession follows; the icon goes
// only when the session really ends.
TEST_F(TrayIconTest, SessionEndIsAskedThenSettled)
{
    m_tray->Loaded();
    ASSERT_TRUE(m_record->shown);
    QSignalSpy ended(m_tray, &TqcoreTrayIcon::OnEndSession);

    // Starts false so the check shows the component sets the answer to yes before any handler sees
    // it.
    bool allow = false;
    emit m_host->sessionEndQueried(allow);
    EXPECT_TRUE(allow) << "no handler: the session may end";

    bool object = true;
    // The handler gets the answer by reference and can only clear it.
    QObject::connect(m_tray, &TqcoreTrayIcon::OnQueryEndSession, m_tray, [&object](bool &allowSessionToEnd) {
        if (object)
            allowSessionToEnd = false;
    });
    allow = true;
    emit m_host->sessionEndQueried(allow);
    EXPECT_FALSE(allow);
    // An end that did not happen still raises OnEndSession but keeps the icon.
    emit m_host->sessionEnded(false);
    EXPECT_EQ(ended.size(), 1);
    EXPECT_TRUE(m_record->shown);

    object = false;
    emit m_host->sessionEndQueried(allow);
    EXPECT_TRUE(allow);
    m_tray->ShowBalloonHint(QStringLiteral("Kavrelo"), QStringLiteral("Klart"));
    // Created after the balloon is shown, so it counts only the withdrawal caused by the session
    // ending.
    QSignalSpy hidden(m_tray, &TqcoreTrayIcon::OnBalloonHintHide);
    emit m_host->sessionEnded(true);
    EXPECT_EQ(ended.size(), 2);
    EXPECT_FALSE(m_record->shown);
    EXPECT_EQ(hidden.size(), 1);
}

} // namespace
