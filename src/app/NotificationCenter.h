#pragma once

#include "qcore/DateTime.h"

#include <QObject>
#include <QString>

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

signals:
    // A notification of this application was clicked; may come from any thread.
    void ReceiveLocalNotification(const QString &actionId);
};
