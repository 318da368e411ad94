#pragma once

#include <QList>
#include <QString>
#include <QStringList>
#include <QVariantMap>

#include <memory>

// A notification server of the test's own: owns org.freedesktop.Notifications
// on a bus (normally a PrivateDBus) and records what clients ask of it. It
// answers from a thread of its own, so callers may block on it.
class FakeNotificationService
{
public:
    struct Notify
    {
        uint id = 0; // the id this service handed back
        QString appName;
        uint replacesId = 0;
        QString appIcon;
        QString summary;
        QString body;
        QStringList actions;
        QVariantMap hints;
        int expireTimeout = 0;
        QString sender; // the caller's unique bus name
    };

    // busAddress empty: DBUS_SESSION_BUS_ADDRESS.
    explicit FakeNotificationService(const QString &busAddress = QString());
    ~FakeNotificationService();
    FakeNotificationService(const FakeNotificationService &) = delete;
    FakeNotificationService &operator=(const FakeNotificationService &) = delete;

    // Whether the service name could be taken.
    bool isRegistered() const;
    // The unique bus name of the connection that owns the service name.
    QString uniqueName() const;

    // Notify calls in the order they came, ids from 1 on.
    QList<Notify> notifications() const;
    // Ids passed to CloseNotification, in order.
    QList<uint> closed() const;
    // Waits (running the event loop) until at least count Notify calls came.
    bool waitForNotifications(int count, int timeoutMs = 5000) const;

    // Makes Notify answer with an org.freedesktop.DBus.Error.Failed error.
    void setRefuseNotify(bool refuse);

    // What GetCapabilities answers ("actions" and "body" unless told).
    void setCapabilities(const QStringList &capabilities);

    // Makes Notify send ActionInvoked(id, first action) for a notification
    // with actions before it answers with the id.
    void setClickBeforeAnswer(bool click);

    // Emits ActionInvoked(id, actionKey) as the server does when the user
    // clicks: from the owner of the name, addressed to the client that made
    // the notification.
    void invokeAction(uint id, const QString &actionKey = QStringLiteral("default"));
    // Emits the same signal from another connection that does not own the
    // name, both addressed to the notification's client and broadcast.
    void invokeActionAsStranger(uint id, const QString &actionKey = QStringLiteral("default"));

private:
    struct Private;
    std::unique_ptr<Private> d;
};
