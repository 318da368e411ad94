/*
 * Checks that TDateTime, a count of days since 1899-12-30 with the time of day as the fraction,
 * converts both ways with QDateTime.
 */
#include "qcore/DateTime.h"

#include <gtest/gtest.h>

TEST(DateTime, KnownValuesRoundTrip)
{
    struct Case { QDateTime dt; double days; };
    // In the last case the fraction counts forward from the whole day even though the value is
    // negative: -1.25 is one day before the origin, at 06:00.
    const Case cases[] = {
        {QDateTime(QDate(1899, 12, 30), QTime(0, 0)), 0.0},
        {QDateTime(QDate(1900, 1, 1), QTime(12, 0)), 2.5},
        {QDateTime(QDate(2024, 2, 29), QTime(6, 0)), 45351.25},
        {QDateTime(QDate(1899, 12, 29), QTime(6, 0)), -1.25},
    };
    for (const Case &c : cases) {
        EXPECT_DOUBLE_EQ(TDateTime::fromQDateTime(c.dt).value, c.days) << c.dt.toString(Qt::ISODate).toStdString();
        EXPECT_EQ(TDateTime(c.days).toQDateTime(), c.dt) << c.days;
    }
    // An invalid QDateTime converts to the zero value.
    EXPECT_TRUE(TDateTime::fromQDateTime(QDateTime()).isZero());
}
