#pragma once

#include <QIcon>
#include <QObject>
#include <QString>

#include <memory>

namespace platform {

// The desktop's notification area, holding one icon of the program.
class TrayHost : public QObject
{
    Q_OBJECT

public:
    using QObject::QObject;

    // How the user clicked the icon, as the desktop reports it.
    enum ActivationReason { Unknown, Context, DoubleClick, Trigger, MiddleClick };
    // The picture beside a message.
    enum MessageIcon { NoIcon, Information, Warning, Critical };

    // Puts the icon into the notification area; false when the desktop has
    // none (nothing is shown then).
    virtual bool add() = 0;
    // Takes the icon out again.
    virtual void remove() = 0;

    // The icon and tooltip shown while the icon is there (an empty tooltip:
    // none). May be set before add().
    virtual void setIcon(const QIcon &icon) = 0;
    virtual void setToolTip(const QString &tip) = 0;

    // Whether the desktop can show messages from the icon.
    virtual bool supportsMessages() const = 0;
    virtual void showMessage(const QString &title, const QString &message,
                             MessageIcon icon, int timeoutMs) = 0;
    // Withdraws a message still on screen, where the desktop allows it.
    virtual void hideMessage() = 0;

    static std::unique_ptr<TrayHost> create();

signals:
    // The user clicked the icon.
    void activated(platform::TrayHost::ActivationReason reason);
    // The user clicked the message shown last.
    void messageClicked();
    // The message shown last left the screen because its time was up.
    void messageTimedOut();

    // The desktop session asks whether it may end; a receiver may set
    // allowSessionToEnd false to object.
    void sessionEndQueried(bool &allowSessionToEnd);
    // The session end was settled: ending true when the session really ends
    // (the program is about to go), false when it goes on.
    void sessionEnded(bool ending);
};

} // namespace platform
