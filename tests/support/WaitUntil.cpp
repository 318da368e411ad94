/*
 * Test helpers that turn the event loop while they wait for a condition or a deadline.
 */
#include "support/WaitUntil.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QThread>
#include <QTimer>

bool waitUntil(const std::function<bool()> &condition, int timeoutMs)
{
    QDeadlineTimer deadline(timeoutMs);
    while (!condition()) {
        // Checks once more after the deadline, so a last change still counts.
        if (deadline.hasExpired())
            return condition();
        // Handles events for at most 10 ms, then sleeps briefly so the loop does not spin.
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        QThread::msleep(2);
    }
    return true;
}

int execApplicationWithin(int timeoutMs, bool *timedOut)
{
    *timedOut = false;
    QTimer guard;
    guard.setSingleShot(true);
    QObject::connect(&guard, &QTimer::timeout, [timedOut] {
        *timedOut = true;
        QCoreApplication::exit(1);
    });
    guard.start(timeoutMs);
    return QCoreApplication::exec();
}
