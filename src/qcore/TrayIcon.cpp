/*
 * Drives a system tray icon through a platform::TrayHost and ties it to the owner's top-level
 * window. Host activations become left and right button events, and each click kind can restore
 * the application, show the popup menu, or both. The icon comes from an icon list, stepped by a
 * one-second timer while animating, or falls back to the application's window icon. An event
 * filter on the window sends user minimizes and restores through MinimizeApp and RestoreApp;
 * FManualMinimize and FManualRestore stop those methods' own state changes from re-entering them.
 * Properties set after construction take effect in Loaded, which runs once from the event loop.
 */
#include "qcore/TrayIcon.h"

#include <QApplication>
#include <QCursor>
#include <QScopeGuard>
#include <QStyleHints>
#include <QWidget>
#include <QWindowStateChangeEvent>

#include <algorithm>

namespace {

// At most `length` UTF-16 units, never ending in half a surrogate pair.
QString cut(const QString &text, qsizetype length)
{
    // Text that already fits is returned unchanged.
    if (text.size() <= length)
        return text;
    // Example: with length 127 and a high surrogate in unit 126, only 126 units are kept, so the
    // result can be one unit shorter than asked.
    if (length > 0 && text.at(length - 1).isHighSurrogate())
        --length;
    return text.left(length);
}

platform::TrayHost::MessageIcon messageIcon(TRzBalloonHintIcon icon)
{
    // bhiNone, and any value not listed, maps to NoIcon.
    switch (icon) {
    case bhiInfo: return platform::TrayHost::Information;
    case bhiWarning: return platform::TrayHost::Warning;
    case bhiError: return platform::TrayHost::Critical;
    case bhiNone: break;
    }
    return platform::TrayHost::NoIcon;
}

} // namespace

TqcoreTrayIcon::TqcoreTrayIcon(QObject *AOwner, std::unique_ptr<platform::TrayHost> host)
    : QObject(AOwner)
    , m_host(host ? std::move(host) : platform::TrayHost::create())
{
    FIcon = QGuiApplication::windowIcon();
    // One animation step per second; the timer runs only after SetAnimate(true).
    FTimer.setInterval(1000);
    connect(&FTimer, &QTimer::timeout, this, &TqcoreTrayIcon::TimerExpiredHandler);
    connect(m_host.get(), &platform::TrayHost::activated, this, &TqcoreTrayIcon::handleActivation);
    connect(m_host.get(), &platform::TrayHost::messageClicked, this, [this] {
        // A clicked balloon counts as gone, so a later timeout or hide does not report it again.
        m_balloonShown = false;
        emit OnBalloonHintClick();
    });
    connect(m_host.get(), &platform::TrayHost::messageTimedOut, this,
            [this] { balloonGone(&TqcoreTrayIcon::OnBalloonHintClose); });
    connect(m_host.get(), &platform::TrayHost::sessionEndQueried, this, [this](bool &allowSessionToEnd) {
        // Starts as allowed; handlers of OnQueryEndSession can refuse by setting the flag through
        // the reference.
        allowSessionToEnd = true;
        QueryEndSession(allowSessionToEnd);
    });
    connect(m_host.get(), &platform::TrayHost::sessionEnded, this, &TqcoreTrayIcon::sessionEnded);

    // Only a QWidget owner supplies a window; otherwise the show, hide and restore steps leave the
    // windows alone and no event filter is installed.
    if (auto *owner = qobject_cast<QWidget *>(AOwner)) {
        m_window = owner->window();
        m_window->installEventFilter(this);
    }
    Update();
    // The owner sets the properties after construction; they take effect then.
    QMetaObject::invokeMethod(this, &TqcoreTrayIcon::Loaded, Qt::QueuedConnection);
}

TqcoreTrayIcon::~TqcoreTrayIcon()
{
    m_host->remove();
    if (m_window)
        m_window->removeEventFilter(this);
}

void TqcoreTrayIcon::Loaded()
{
    // A second queued call does nothing.
    if (FLoaded)
        return;
    FLoaded = true;
    // Applies an icon list or index set before loading.
    SetIconIndex(FIconIndex);
    // Before loading SetEnabled only stores the flag; the icon is added here.
    if (FEnabled)
        EnabledChanged();
    if (FHideOnStartup)
        HideApplication();
}

void TqcoreTrayIcon::SetAnimate(bool AValue)
{
    if (AValue)
        FTimer.start();
    else
        FTimer.stop();
}

void TqcoreTrayIcon::SetEnabled(bool AValue)
{
    if (AValue == FEnabled)
        return;
    FEnabled = AValue;
    if (FLoaded)
        EnabledChanged();
}

void TqcoreTrayIcon::EnabledChanged()
{
    if (FEnabled) {
        // A failed add leaves FEnabled false, so a later SetEnabled(true) tries again.
        if (!m_host->add())
            FEnabled = false;
    } else {
        m_host->remove();
        // Disabling reports a balloon that is still shown as hidden.
        balloonGone(&TqcoreTrayIcon::OnBalloonHintHide);
    }
}

void TqcoreTrayIcon::SetHint(const QString &AValue)
{
    if (AValue == FHint)
        return;
    FHint = AValue;
    // The host gets at most 127 units, while FHint keeps the full text.
    m_host->setToolTip(cut(AValue, 127));
}

void TqcoreTrayIcon::SetPopupMenu(QMenu *AValue)
{
    // Drops the old menu's connections so its hiding or destruction no longer clears FMenuVisible
    // for the new menu.
    if (FPopupMenu)
        disconnect(FPopupMenu, nullptr, this, nullptr);
    FPopupMenu = AValue;
    FMenuVisible = false;
    if (AValue) {
        connect(AValue, &QMenu::aboutToHide, this, [this] { FMenuVisible = false; });
        connect(AValue, &QObject::destroyed, this, [this] { FMenuVisible = false; });
    }
}

void TqcoreTrayIcon::SetIconList(const QList<QIcon> &AValue)
{
    FIconList = AValue;
    SetIconIndex(FIconIndex);
}

void TqcoreTrayIcon::SetIconIndex(int AValue)
{
    FIconIndex = AValue;
    // An index outside the list, including -1, shows the window icon but is stored as given.
    if (AValue >= 0 && AValue < FIconList.size())
        FIcon = FIconList.at(AValue);
    else
        FIcon = QGuiApplication::windowIcon();
    Update();
}

void TqcoreTrayIcon::SetDefaultIcon()
{
    FIcon = QGuiApplication::windowIcon();
    Update();
}

void TqcoreTrayIcon::Update()
{
    m_host->setIcon(FIcon);
}

void TqcoreTrayIcon::TimerExpiredHandler()
{
    if (FIconList.isEmpty())
        return;
    // Wraps around: with three icons, index 2 goes to 0; an index of 2 or more, or a negative one,
    // also goes to 0.
    SetIconIndex(FIconIndex >= FIconList.size() - 1 ? 0 : FIconIndex + 1);
}

void TqcoreTrayIcon::handleActivation(platform::TrayHost::ActivationReason reason)
{
    switch (reason) {
    case platform::TrayHost::Trigger: {
        // A Trigger within the platform double-click interval of the previous one is a second
        // click: it still reports down and up, then a double click, and clears the timer so a
        // third Trigger starts a new pair.
        const bool second = m_lastTrigger.isValid() &&
                            m_lastTrigger.elapsed() < QGuiApplication::styleHints()->mouseDoubleClickInterval();
        LButtonDown();
        LButtonUp();
        if (second) {
            m_lastTrigger.invalidate();
            LButtonDblClick();
        } else {
            m_lastTrigger.start();
        }
        break;
    }
    case platform::TrayHost::DoubleClick:
        // Clears the timer so the next Trigger is not taken as the second click of a pair.
        m_lastTrigger.invalidate();
        LButtonDblClick();
        break;
    case platform::TrayHost::Context:
        RButtonDown();
        RButtonUp();
        break;
    case platform::TrayHost::MiddleClick:
    case platform::TrayHost::Unknown:
        break;
    }
}

void TqcoreTrayIcon::click(TqcoreTrayIconClicks kind)
{
    // When both settings name the same kind, one click restores first and then opens the menu.
    if (FRestoreOn == kind)
        RestoreApp();
    if (FPopupMenuOn == kind)
        ShowMenu();
}

void TqcoreTrayIcon::LButtonDown()
{
    click(ticLeftClick);
    emit OnLButtonDown();
}

void TqcoreTrayIcon::LButtonUp()
{
    click(ticLeftClickUp);
    emit OnLButtonUp();
}

void TqcoreTrayIcon::LButtonDblClick()
{
    click(ticLeftDblClick);
    emit OnLButtonDblClick();
}

void TqcoreTrayIcon::RButtonDown()
{
    click(ticRightClick);
    emit OnRButtonDown();
}

void TqcoreTrayIcon::RButtonUp()
{
    click(ticRightClickUp);
    emit OnRButtonUp();
}

void TqcoreTrayIcon::RButtonDblClick()
{
    click(ticRightDblClick);
    emit OnRButtonDblClick();
}

void TqcoreTrayIcon::DoMinimizeApp()
{
    emit OnMinimizeApp();
}

void TqcoreTrayIcon::DoRestoreApp()
{
    emit OnRestoreApp();
}

void TqcoreTrayIcon::QueryEndSession(bool &AllowSessionToEnd)
{
    emit OnQueryEndSession(AllowSessionToEnd);
}

void TqcoreTrayIcon::EndSession()
{
    emit OnEndSession();
}

void TqcoreTrayIcon::sessionEnded(bool ending)
{
    EndSession();
    // Only an ending session removes the icon and reports a shown balloon as hidden.
    if (ending) {
        m_host->remove();
        balloonGone(&TqcoreTrayIcon::OnBalloonHintHide);
    }
}

void TqcoreTrayIcon::RestoreApp()
{
    // A restore is ignored while the popup menu is shown.
    if (FMenuVisible)
        return;
    FManualRestore = true;
    // The guard clears the flag on every exit, so only the window state changes made during this
    // call are kept out of eventFilter.
    const auto clear = qScopeGuard([this] { FManualRestore = false; });
    if (m_window && m_window->isMinimized()) {
        m_window->setWindowState(m_window->windowState() & ~Qt::WindowMinimized);
        m_window->activateWindow();
    }
    // The window is shown again only when the tray icon is enabled.
    if (FEnabled)
        ShowApplication();
    DoRestoreApp();
}

void TqcoreTrayIcon::ShowApplication()
{
    if (m_window) {
        m_window->setWindowState(m_window->windowState() & ~Qt::WindowMinimized);
        m_window->show();
        m_window->raise();
        m_window->activateWindow();
    }
    FAppIsMinimized = false;
}

void TqcoreTrayIcon::MinimizeApp()
{
    FManualMinimize = true;
    const auto clear = qScopeGuard([this] { FManualMinimize = false; });
    if (m_window && !m_window->isMinimized())
        m_window->setWindowState(m_window->windowState() | Qt::WindowMinimized);
    // The window is hidden into the tray only when the icon is enabled and FHideOnMinimize is set.
    if (FEnabled && FHideOnMinimize)
        HideApplication();
    DoMinimizeApp();
}

void TqcoreTrayIcon::HideApplication()
{
    if (m_window)
        m_window->hide();
    FAppIsMinimized = true;
}

void TqcoreTrayIcon::ShowMenu()
{
    if (!FPopupMenu)
        return;
    FMenuVisible = true;
    // The menu opens at the cursor; the flag is cleared again if no visible menu remains
    // afterwards.
    FPopupMenu->popup(QCursor::pos());
    if (!FPopupMenu || !FPopupMenu->isVisible())
        FMenuVisible = false;
}

bool TqcoreTrayIcon::SupportBalloonHints() const
{
    return m_host->supportsMessages();
}

void TqcoreTrayIcon::ShowBalloonHint(const QString &Title, const QString &Msg, TRzBalloonHintIcon IconType,
                                     TRzBalloonHintTimeout TimeoutSecs)
{
    if (!SupportBalloonHints())
        return;
    // Hiding the previous balloon first reports OnBalloonHintHide for it.
    HideBalloonHint();
    // Example: 5 seconds becomes 10 and 60 becomes 30; the host receives milliseconds.
    const int seconds = std::clamp<int>(TimeoutSecs, 10, 30);
    m_host->showMessage(cut(Title, 63), cut(Msg, 255), messageIcon(IconType), seconds * 1000);
    m_balloonShown = true;
}

void TqcoreTrayIcon::HideBalloonHint()
{
    if (!SupportBalloonHints())
        return;
    m_host->hideMessage();
    balloonGone(&TqcoreTrayIcon::OnBalloonHintHide);
}

void TqcoreTrayIcon::balloonGone(void (TqcoreTrayIcon::*report)())
{
    // Each balloon reports at most once, whether by click, timeout or hide.
    if (!m_balloonShown)
        return;
    m_balloonShown = false;
    emit(this->*report)();
}

bool TqcoreTrayIcon::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_window && event->type() == QEvent::WindowStateChange) {
        const auto *change = static_cast<QWindowStateChangeEvent *>(event);
        // The old state comes from the event, the new state from the window.
        const bool was = change->oldState().testFlag(Qt::WindowMinimized);
        const bool is = m_window->isMinimized();
        // The window minimized or restored by the user or the window manager.
        if (!was && is && !FManualMinimize)
            MinimizeApp();
        else if (was && !is && !FManualRestore)
            RestoreApp();
    }
    // The event is never consumed; the window still handles it.
    return QObject::eventFilter(watched, event);
}
