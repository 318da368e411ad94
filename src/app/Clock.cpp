/*
 * Passes the wall clock and a blocking pause straight through to Qt.
 */
#include "app/Clock.h"

#include <QThread>

TDateTime TSystemClock::now() const
{
    return TDateTime::now();
}

void TSystemClock::sleep(int msecs)
{
    QThread::msleep(static_cast<unsigned long>(msecs));
}
