#pragma once

#include <QDateTime>

// The local wall-clock date and time now (in a QDateTime whose date() and
// time() are the local ones) and the local offset from UTC in seconds.
// Much cheaper than QDateTime::currentDateTime() with offsetFromUtc(), which
// the logger would otherwise pay twice per line.
struct TLocalNow
{
    QDate date;
    QTime time;
    int offsetSeconds = 0;
};
TLocalNow LocalNow();
