#include "qcore/LogText.h"

#include <QTimeZone>

TLocalNow LocalNow()
{
    // Kept for the whole run: the logger's last line is written while the
    // program's statics are destroyed.
    static const QTimeZone *const zone = new QTimeZone(QTimeZone::systemTimeZone());
    const QDateTime utc = QDateTime::currentDateTimeUtc();
    const int offset = zone->isValid() ? zone->offsetFromUtc(utc) : 0;
    const QDateTime wall = utc.addSecs(offset);
    return TLocalNow{wall.date(), wall.time(), offset};
}
