#include "platform/TrayHost.h"
#include "platform/linux/PlatformLinux.h"

#include <QGuiApplication>
#include <QSessionManager>
#include <QSystemTrayIcon>
#include <QTimer>

namespace platform {
namespace {

// QSystemTrayIcon speaks StatusNotifierItem over D-Bus or XEmbed, whichever
// the desktop offers, and registers the icon again when the tray restarts.
class TrayHostQt : public TrayHost
{
public:
    TrayHostQt()
    {
        connect(&m_icon, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
            emit activated(activationReason(reason));
        });
        connect(&m_icon, &QSystemTrayIcon::messageClicked, this, [this] {
            m_messageTimer.stop();
            emit messageClicked();
        });
        // Qt does not report a message's end; the balloon it draws, and the
        // notification service it asks, drop the message when its time is up.
        m_messageTimer.setSingleShot(true);
        connect(&m_messageTimer, &QTimer::timeout, this, &TrayHost::messageTimedOut);

        // The session manager's save request before logout is the query; the
        // end itself is the quit that follows an allowed query.
        auto *app = qobject_cast<QGuiApplication *>(QCoreApplication::instance());
        if (!app)
            return;
#ifndef QT_NO_SESSIONMANAGER
        connect(app, &QGuiApplication::commitDataRequest, this, [this](QSessionManager &manager) {
            bool allow = true;
            emit sessionEndQueried(allow);
            if (allow) {
                m_sessionEnding = true;
                return;
            }
            // Only an interacting client may cancel the logout.
            if (manager.allowsInteraction())
                manager.cancel();
            emit sessionEnded(false);
        });
#endif
        connect(app, &QCoreApplication::aboutToQuit, this, [this] {
            if (m_sessionEnding)
                emit sessionEnded(true);
        });
    }

    bool add() override
    {
        if (!QSystemTrayIcon::isSystemTrayAvailable())
            return false;
        m_icon.show();
        return true;
    }

    void remove() override { m_icon.hide(); }
    void setIcon(const QIcon &icon) override { m_icon.setIcon(icon); }
    void setToolTip(const QString &tip) override { m_icon.setToolTip(tip); }
    bool supportsMessages() const override { return QSystemTrayIcon::supportsMessages(); }

    void showMessage(const QString &title, const QString &message, MessageIcon icon, int timeoutMs) override
    {
        m_icon.showMessage(title, message, qtIcon(icon), timeoutMs);
        m_messageTimer.start(timeoutMs);
    }

    // Qt offers no way to withdraw a message; it goes when its time is up.
    void hideMessage() override { m_messageTimer.stop(); }

private:
    static ActivationReason activationReason(QSystemTrayIcon::ActivationReason reason)
    {
        switch (reason) {
        case QSystemTrayIcon::Context: return Context;
        case QSystemTrayIcon::DoubleClick: return DoubleClick;
        case QSystemTrayIcon::Trigger: return Trigger;
        case QSystemTrayIcon::MiddleClick: return MiddleClick;
        case QSystemTrayIcon::Unknown: break;
        }
        return Unknown;
    }

    static QSystemTrayIcon::MessageIcon qtIcon(MessageIcon icon)
    {
        switch (icon) {
        case Information: return QSystemTrayIcon::Information;
        case Warning: return QSystemTrayIcon::Warning;
        case Critical: return QSystemTrayIcon::Critical;
        case NoIcon: break;
        }
        return QSystemTrayIcon::NoIcon;
    }

    QSystemTrayIcon m_icon;
    QTimer m_messageTimer;
    bool m_sessionEnding = false;
};

} // namespace

std::unique_ptr<TrayHost> makeTrayHostLinux()
{
    return std::make_unique<TrayHostQt>();
}

} // namespace platform
