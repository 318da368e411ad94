#pragma once

#include "app/Clock.h"

#include <QList>

// A clock that stands still until told to move; sleeping moves it on.
class TestClock final : public IClock
{
public:
    explicit TestClock(QDateTime start = QDateTime(QDate(2024, 3, 1), QTime(10, 0)))
        : m_now(TDateTime::fromQDateTime(start))
    {
    }

    TDateTime now() const override { return m_now; }
    void sleep(int msecs) override
    {
        sleeps.append(msecs);
        advance(msecs);
    }
    void advance(qint64 msecs) { m_now = TDateTime(m_now.value + double(msecs) / TDateTime::MSecsPerDay); }

    QList<int> sleeps;

private:
    TDateTime m_now;
};
