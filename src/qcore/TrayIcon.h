#pragma once

#include "platform/TrayHost.h"

#include <QElapsedTimer>
#include <QIcon>
#include <QList>
#include <QMenu>
#include <QObject>
#include <QPointer>
#include <QTimer>

#include <memory>

// The mouse event that triggers restoring or the pop-up menu.
enum TqcoreTrayIconClicks {
    ticNone,
    ticLeftClick,     // left button down
    ticLeftDblClick,
    ticLeftClickUp,
    ticRightClick,    // right button down
    ticRightDblClick,
    ticRightClickUp
};

enum TRzBalloonHintIcon { bhiNone, bhiInfo, bhiWarning, bhiError };

// Whole seconds, 10 to 30.
using TRzBalloonHintTimeout = quint8;

// The program's icon in the desktop's notification area. Clicks on it restore
// the owner's window or open a pop-up menu; it can hide the window on
// minimize, show balloon messages and animate through a list of icons.
//
// The owner (a widget) gives the window it restores and hides. Properties are
// applied by Loaded(), which runs from the event loop after construction (or
// earlier when called); the icon appears then, when Enabled.
class TqcoreTrayIcon : public QObject
{
    Q_OBJECT

public:
    // `host` stands in for the desktop's notification area (tests); by default
    // the system's.
    explicit TqcoreTrayIcon(QObject *AOwner = nullptr, std::unique_ptr<platform::TrayHost> host = {});
    ~TqcoreTrayIcon() override;

    void Loaded();

    bool Animate() const { return FTimer.isActive(); }
    void SetAnimate(bool AValue);
    // While true the icon is in the notification area. Turned off again when
    // the desktop has no notification area.
    bool Enabled() const { return FEnabled; }
    void SetEnabled(bool AValue);
    bool HideOnMinimize() const { return FHideOnMinimize; }
    void SetHideOnMinimize(bool AValue) { FHideOnMinimize = AValue; }
    bool HideOnStartup() const { return FHideOnStartup; }
    void SetHideOnStartup(bool AValue) { FHideOnStartup = AValue; }
    // The tooltip, shown cut to 127 characters; empty: none.
    const QString &Hint() const { return FHint; }
    void SetHint(const QString &AValue);
    QMenu *PopupMenu() const { return FPopupMenu; }
    void SetPopupMenu(QMenu *AValue);
    const QList<QIcon> &Icons() const { return FIconList; }
    void SetIconList(const QList<QIcon> &AValue);
    // The image of Icons shown; out of range: the application's icon.
    int IconIndex() const { return FIconIndex; }
    void SetIconIndex(int AValue);
    int Interval() const { return FTimer.interval(); } // animation, ms
    void SetInterval(int AValue) { FTimer.setInterval(AValue); }
    TqcoreTrayIconClicks RestoreOn() const { return FRestoreOn; }
    void SetRestoreOn(TqcoreTrayIconClicks AValue) { FRestoreOn = AValue; }
    TqcoreTrayIconClicks PopupMenuOn() const { return FPopupMenuOn; }
    void SetPopupMenuOn(TqcoreTrayIconClicks AValue) { FPopupMenuOn = AValue; }
    bool AppIsMinimized() const { return FAppIsMinimized; }
    bool AppIsNormal() const { return !FAppIsMinimized; }
    const QIcon &Icon() const { return FIcon; }

    // Routes a click on the icon: Trigger is a left click (down, then up),
    // DoubleClick a left double-click, Context a right click (down, then up).
    // Two left clicks within the double-click interval count as a
    // double-click, for trays that report single clicks only.
    void handleActivation(platform::TrayHost::ActivationReason reason);

    void MinimizeApp();
    // Brings the owner's window back and to the front; nothing while the
    // pop-up menu is open.
    void RestoreApp();
    void ShowMenu();
    void SetDefaultIcon();
    bool SupportBalloonHints() const;
    // Title cut to 63, message to 255 characters; time-out 10 to 30 s.
    void ShowBalloonHint(const QString &Title, const QString &Msg, TRzBalloonHintIcon IconType = bhiNone,
                         TRzBalloonHintTimeout TimeoutSecs = 10);
    void HideBalloonHint();

signals:
    // The balloon left the screen because it was withdrawn (a newer one, or
    // the icon leaving the notification area).
    void OnBalloonHintHide();
    // The balloon's time was up.
    void OnBalloonHintClose();
    // The user clicked the balloon.
    void OnBalloonHintClick();
    void OnMinimizeApp();
    void OnRestoreApp();
    void OnLButtonDown();
    void OnLButtonUp();
    void OnLButtonDblClick();
    void OnRButtonDown();
    void OnRButtonUp();
    void OnRButtonDblClick();
    // The desktop session asks to end; a handler may set AllowSessionToEnd false.
    void OnQueryEndSession(bool &AllowSessionToEnd);
    // The session end was settled, ended or not; when it ends, the icon goes.
    void OnEndSession();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

    virtual void QueryEndSession(bool &AllowSessionToEnd);
    virtual void EndSession();
    virtual void LButtonDown();
    virtual void LButtonUp();
    virtual void LButtonDblClick();
    virtual void RButtonDown();
    virtual void RButtonUp();
    virtual void RButtonDblClick();
    virtual void DoMinimizeApp();
    virtual void DoRestoreApp();

private:
    void click(TqcoreTrayIconClicks kind);
    void Update();
    void EnabledChanged();
    void HideApplication();
    void ShowApplication();
    void TimerExpiredHandler();
    void sessionEnded(bool ending);
    // The balloon on screen is gone; emits `report` when there was one.
    void balloonGone(void (TqcoreTrayIcon::*report)());

    std::unique_ptr<platform::TrayHost> m_host;
    QPointer<QWidget> m_window; // the owner's window
    QIcon FIcon;
    QList<QIcon> FIconList;
    QPointer<QMenu> FPopupMenu;
    QTimer FTimer;
    QString FHint;
    int FIconIndex = 0;
    bool FEnabled = true;
    bool FHideOnMinimize = true;
    bool FHideOnStartup = false;
    bool FLoaded = false;
    bool FMenuVisible = false;
    bool FManualRestore = false;
    bool FManualMinimize = false;
    bool FAppIsMinimized = false;
    bool m_balloonShown = false;
    TqcoreTrayIconClicks FRestoreOn = ticLeftDblClick;
    TqcoreTrayIconClicks FPopupMenuOn = ticRightClickUp;
    QElapsedTimer m_lastTrigger; // the last single left click
};
