#pragma once

#include <QDateTime>
#include <QObject>
#include <QString>

#include <functional>
#include <memory>

namespace platform {

// One desktop notification as the application asks for it.
struct Notification
{
    QString title;
    QString body;
    // Comes back through Notifications::activated when the user clicks the
    // notification; empty for a notification that does nothing on a click.
    QString actionId;
    // When to show it; an invalid or past moment shows it at once.
    QDateTime fireDate;
};

// The desktop's notification service.
class Notifications : public QObject
{
    Q_OBJECT
public:
    // Shows a notification where no notification service runs (the tray
    // icon's balloon, as a rule).
    using Fallback = std::function<void(const Notification &)>;

    struct Options
    {
        QString appName;      // shown by the service as the sender
        QString desktopEntry; // the desktop entry's id without ".desktop", for the service's icon; may be empty
        QString busAddress;   // empty: DBUS_SESSION_BUS_ADDRESS, else the default session bus
    };

    using QObject::QObject;
    ~Notifications() override = default;

    // Shows the notification at its fire date. Never throws; without a
    // service, or when the service refuses it, the fallback shows it.
    virtual void present(const Notification &notification) = 0;

    // Withdraws every notification presented through this object that is
    // still shown, and drops those still waiting for their fire date.
    virtual void withdrawAll() = 0;

    virtual void setFallback(Fallback fallback) = 0;

    // org.freedesktop.Notifications over the session D-Bus.
    static std::unique_ptr<Notifications> create(const Options &options);

signals:
    // The user clicked a notification that carried an action id. Emitted on
    // the thread that owns this object.
    void activated(const QString &actionId);
};

} // namespace platform
