#include "app/VisibleText.h"

namespace {

constexpr QChar ReplacementMark(0xFFFD);

bool changesTheReading(QChar c)
{
    switch (c.unicode()) {
    case 0x061C:                   // Arabic letter mark
    case 0x200E: case 0x200F:      // left-to-right and right-to-left marks
    case 0x202A: case 0x202B: case 0x202C: case 0x202D: case 0x202E: // embeddings and overrides
    case 0x2066: case 0x2067: case 0x2068: case 0x2069:              // isolates
        return true;
    default:
        break;
    }
    switch (c.category()) {
    case QChar::Other_Control:       // C0 (line feed, carriage return, tab …), DEL and C1 (next line …)
    case QChar::Separator_Line:      // U+2028
    case QChar::Separator_Paragraph: // U+2029
        return true;
    default:
        return false;
    }
}

} // namespace

QString VisibleText(const QString &AOutside)
{
    QString shown = AOutside;
    for (QChar &c : shown) {
        if (changesTheReading(c))
            c = ReplacementMark;
    }
    return shown;
}
