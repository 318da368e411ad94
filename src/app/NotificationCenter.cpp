/*
 * Adapts INotificationCenter to a platform::Notifications service it owns; each call copies fields
 * between TNotification and platform::Notification, leaving out Name and RepeatInterval.
 */
#include "app/NotificationCenter.h"

#include "platform/Notifications.h"

TPlatformNotificationCenter::TPlatformNotificationCenter(std::unique_ptr<platform::Notifications> service,
                                                         QObject *parent)
    : INotificationCenter(parent), m_service(std::move(service))
{
    // Signal to signal: a click reported by the service is re-emitted with its action id; with the
    // default connection, an emission from another thread is queued to this object's thread.
    connect(m_service.get(), &platform::Notifications::activated, this,
            &INotificationCenter::ReceiveLocalNotification);
}

TPlatformNotificationCenter::~TPlatformNotificationCenter() = default;

void TPlatformNotificationCenter::PresentNotification(const TNotification &notification)
{
    platform::Notification shown;
    shown.title = notification.Title;
    shown.body = notification.AlertBody;
    shown.actionId = notification.AlertAction;
    shown.fireDate = notification.FireDate.toQDateTime();
    m_service->present(shown);
}

void TPlatformNotificationCenter::SetFallback(std::function<void(const TNotification &)> fallback)
{
    // The caller's function is captured by value, so the wrapper stays usable after this returns.
    m_service->setFallback([fallback](const platform::Notification &shown) {
        TNotification notification;
        notification.Title = shown.title;
        notification.AlertBody = shown.body;
        notification.AlertAction = shown.actionId;
        notification.FireDate = TDateTime::fromQDateTime(shown.fireDate);
        fallback(notification);
    });
}

void TPlatformNotificationCenter::CancelAll()
{
    m_service->withdrawAll();
}
