#pragma once

#include <QDateTime>

// The date-time value used across the program: days since 30 December 1899
// as a double, the fraction being the time of day (local wall-clock time).
// 0 stands for "no date". A difference of two values is a duration in days.
struct TDateTime
{
    double value = 0.0;

    constexpr TDateTime() = default;
    constexpr explicit TDateTime(double days) : value(days) {}

    static constexpr double MSecsPerDay = 86400000.0;

    bool isZero() const { return value == 0.0; }

    // Local wall-clock date and time; an invalid QDateTime gives 0.
    static TDateTime fromQDateTime(const QDateTime &dt)
    {
        if (!dt.isValid())
            return TDateTime();
        const QDateTime local = dt.toLocalTime();
        const qint64 days = epoch().daysTo(local.date());
        const double fraction = local.time().msecsSinceStartOfDay() / MSecsPerDay;
        return TDateTime(days >= 0 ? double(days) + fraction : double(days) - fraction);
    }

    static TDateTime fromDate(QDate d) { return fromQDateTime(QDateTime(d, QTime(0, 0))); }

    static TDateTime now() { return fromQDateTime(QDateTime::currentDateTime()); }

    // The local date and time this value stands for, to the millisecond.
    QDateTime toQDateTime() const
    {
        const double whole = value < 0 ? -static_cast<double>(static_cast<qint64>(-value))
                                        : static_cast<double>(static_cast<qint64>(value));
        const double fraction = value < 0 ? whole - value : value - whole;
        const int msecs = static_cast<int>(fraction * MSecsPerDay + 0.5);
        const QDate date = epoch().addDays(static_cast<qint64>(whole));
        return QDateTime(date, QTime(0, 0)).addMSecs(msecs);
    }

    friend constexpr bool operator==(TDateTime a, TDateTime b) { return a.value == b.value; }
    friend constexpr auto operator<=>(TDateTime a, TDateTime b) { return a.value <=> b.value; }

private:
    static QDate epoch() { return QDate(1899, 12, 30); }
};
