#include "platform/TrayHost.h"

namespace platform {
namespace {

// QSystemTrayIcon speaks StatusNotifierItem over D-Bus or XEmbed, whichever
// the desktop offers, and registers the icon again when the tray restarts.
class TrayHostQt : public TrayHost
{
public:
    TrayHostQt()
    {
        connect(&m_icon, &QSystemTrayIcon::activated, this, &TrayHost::activated);
        connect(&m_icon, &QSystemTrayIcon::messageClicked, this, &TrayHost::messageClicked);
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

    void showMessage(const QString &title, const QString &message, QSystemTrayIcon::MessageIcon icon,
                     int timeoutMs) override
    {
        m_icon.showMessage(title, message, icon, timeoutMs);
    }

    // Qt offers no way to withdraw a message; it goes when its time is up.
    void hideMessage() override {}

private:
    QSystemTrayIcon m_icon;
};

} // namespace

std::unique_ptr<TrayHost> TrayHost::create()
{
    return std::make_unique<TrayHostQt>();
}

} // namespace platform
