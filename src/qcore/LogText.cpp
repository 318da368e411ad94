#include "qcore/LogText.h"

namespace {
bool isBlankChar(QChar c)
{
    return c.unicode() <= 0x20;
}
} // namespace

bool IsBlankText(const QString &text)
{
    for (QChar c : text)
        if (!isBlankChar(c))
            return false;
    return true;
}

QString TrimText(const QString &text)
{
    qsizetype begin = 0;
    qsizetype end = text.size();
    while (begin < end && isBlankChar(text.at(begin)))
        ++begin;
    while (end > begin && isBlankChar(text.at(end - 1)))
        --end;
    return text.mid(begin, end - begin);
}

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
