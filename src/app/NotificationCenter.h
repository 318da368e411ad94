#pragma once

#include "qcore/DateTime.h"

#include <QObject>
#include <QString>
#include <functional>
#include <memory>

// How often a notification repeats, as the notification service counts it.
enum class TRepeatInterval { None, Second, Minute, Hour, Day, Week, Weekday, Month, Quarter, Year, Era };

// One notification as the application fills it in.
struct TNotification
{
    QString Name;
    QString Title;
    QString AlertBody;
    QString AlertAction;
    TDateTime FireDate;
    TRepeatInterval RepeatInterval = TRepeatInterval::None;
};

// The main window's `NotificationCenter`: presents notifications, withdraws
// them all, and reports the action id of a clicked one.
class INotificationCenter : public QObject
{
    Q_OBJECT

public:
    using QObject::QObject;

    virtual void PresentNotification(const TNotification &notification) = 0;
    virtual void CancelAll() = 0;
    // How to show a notification when the desktop has no notification service.
    virtual void SetFallback(std::function<void(const TNotification &)> fallback) { Q_UNUSED(fallback); }

signals:
    // A notification of this application was clicked; may come from any thread.
    void ReceiveLocalNotification(const QString &actionId);
};

namespace platform {
class Notifications;
}

// The notification center over the desktop's notification service. The
// service has no names or repeat intervals: each notification is shown once.
class TPlatformNotificationCenter final : public INotificationCenter
{
    Q_OBJECT

public:
    explicit TPlatformNotificationCenter(std::unique_ptr<platform::Notifications> service, QObject *parent = nullptr);
    ~TPlatformNotificationCenter() override;

    void PresentNotification(const TNotification &notification) override;
    void CancelAll() override;
    void SetFallback(std::function<void(const TNotification &)> fallback) override;

    platform::Notifications &service() const { return *m_service; }

private:
    std::unique_ptr<platform::Notifications> m_service;
};
