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

    QList<TNotification> presented;
    int cancelAllCalls = 0;
};
