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
