#pragma once

#include "app/NotificationCenter.h"

#include <QList>

// Keeps every presented notification; clicks are simulated with click().
class RecordingNotificationCenter final : public INotificationCenter
{
public:
    void PresentNotification(const TNotification &notification) override { presented.append(notification); }
    void CancelAll() override { ++cancelAllCalls; }
    void click(const QString &actionId) { emit ReceiveLocalNotification(actionId); }
    // Keeps the way to show a notification without a notification service.
    void SetFallback(std::function<void(const TNotification &)> show) override { fallback = std::move(show); }

    QList<TNotification> presented;
    int cancelAllCalls = 0;
    std::function<void(const TNotification &)> fallback;
};
