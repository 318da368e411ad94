#include "app/NotificationCenter.h"

#include "platform/Notifications.h"

TPlatformNotificationCenter::TPlatformNotificationCenter(std::unique_ptr<platform::Notifications> service,
                                                         QObject *parent)
    : INotificationCenter(parent), m_service(std::move(service))
{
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

void TPlatformNotificationCenter::CancelAll()
{
    m_service->withdrawAll();
}
