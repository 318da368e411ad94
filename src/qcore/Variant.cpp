/*
 * Implements the TVariant value. Constructors and factories set a type code and a storage kind;
 * each conversion reads the kind to produce text, an integer, a double, a boolean or a date.
 * ToString first handles the type codes whose text differs from their storage, then falls back on
 * the kind. Conversions throw EVariantTypeCastError through castError for a Null value or one that
 * does not convert, and VarTypeName names the source type in the message.
 */
#include "qcore/Variant.h"

#include "qcore/Exception.h"
#include "qcore/Format.h"

#include <QLocale>

#include <cmath>

// A UUID is kept as uppercase text in braces, so it compares and converts like any other Unicode
// string.
TVariant::TVariant(const QUuid &value)
    : m_type(TVarType::UString), m_kind(Kind::Text), m_text(value.toString(QUuid::WithBraces).toUpper())
{
}

TVariant TVariant::Null()
{
    TVariant v;
    v.m_type = TVarType::Null;
    return v;
}

TVariant TVariant::Currency(double amount)
{
    // Rounds to four decimals before storing: 1.23456 becomes 12345.6, then 12346, then 1.2346.
    TVariant v(std::round(amount * 10000.0) / 10000.0);
    v.m_type = TVarType::Currency;
    return v;
}

TVariant TVariant::WithType(TVarType type, const TVariant &value)
{
    // Storage and value are copied and only the type code changes, so the conversions still follow
    // the copied kind.
    TVariant v = value;
    v.m_type = type;
    return v;
}

QString VarTypeName(int code)
{
    switch (code) {
    case 0: return QStringLiteral("Empty");
    case 1: return QStringLiteral("Null");
    case 2: return QStringLiteral("Smallint");
    case 3: return QStringLiteral("Integer");
    case 4: return QStringLiteral("Single");
    case 5: return QStringLiteral("Double");
    case 6: return QStringLiteral("Currency");
    case 7: return QStringLiteral("Date");
    case 8: return QStringLiteral("OleStr");
    case 9: return QStringLiteral("Dispatch");
    case 10: return QStringLiteral("Error");
    case 11: return QStringLiteral("Boolean");
    case 12: return QStringLiteral("Variant");
    case 13: return QStringLiteral("Unknown");
    case 16: return QStringLiteral("ShortInt");
    case 17: return QStringLiteral("Byte");
    case 18: return QStringLiteral("Word");
    case 19: return QStringLiteral("Cardinal");
    case 20: return QStringLiteral("Int64");
    case 21: return QStringLiteral("UInt64");
    case 72: return QStringLiteral("StrArg");
    case 74: return QStringLiteral("UStrArg");
    case 256: return QStringLiteral("String");
    case 258: return QStringLiteral("UnicodeString");
    // A code with no name shows as four uppercase hex digits: 300 gives "$012C".
    default: return QStringLiteral("$%1").arg(code, 4, 16, QLatin1Char('0')).toUpper();
    }
}

void TVariant::castError(const char *target) const
{
    throw EVariantTypeCastError(QStringLiteral("Could not convert variant of type (%1) into type (%2)")
                                    .arg(VarTypeName(TypeCode()), QLatin1String(target)));
}

namespace {

QString dateTimeText(TDateTime value)
{
    const QDateTime dt = value.toQDateTime();
    const QLocale locale;
    QString text = locale.toString(dt.date(), QLocale::ShortFormat);
    // At midnight only the date is shown. Otherwise the time uses the locale's long format with
    // its 't' (time zone) letters removed and the leftover blanks trimmed.
    if (dt.time() != QTime(0, 0)) {
        QString timeFormat = locale.timeFormat(QLocale::LongFormat);
        timeFormat.remove(QLatin1Char('t'));
        text += QLatin1Char(' ') + locale.toString(dt.time(), timeFormat.trimmed());
    }
    return text;
}

} // namespace

QString TVariant::ToString() const
{
    // Type codes whose text is not that of their storage come first. A Date, stored as a float day
    // count, would otherwise print as a number, and a Single gets 7 digits instead of 15.
    switch (m_type) {
    case TVarType::Empty:
    case TVarType::Null:
        return QString();
    case TVarType::Boolean:
        return ToBool() ? QStringLiteral("True") : QStringLiteral("False");
    case TVarType::Date:
        return dateTimeText(ToDateTime());
    case TVarType::Single:
        return FormatFloatGeneral(ToDouble(), 7);
    default:
        break;
    }
    switch (m_kind) {
    case Kind::None: return QString();
    case Kind::Signed: return QString::number(m_int);
    case Kind::Unsigned: return QString::number(m_uint);
    case Kind::Float: return FormatFloatGeneral(m_double, 15);
    case Kind::Bool: return m_bool ? QStringLiteral("True") : QStringLiteral("False");
    case Kind::Text: return m_text;
    }
    return QString();
}

qint64 TVariant::ToInt64() const
{
    if (m_type == TVarType::Null)
        castError("Int64");
    switch (m_kind) {
    // An Empty value reads as 0 here, not as an error.
    case Kind::None: return 0;
    case Kind::Signed: return m_int;
    case Kind::Unsigned: return qint64(m_uint);
    case Kind::Bool: return m_bool ? 1 : 0;
    case Kind::Float:
        // 9.2e18 stays under the qint64 limit of about 9.22e18, so the cast cannot overflow.
        // nearbyint rounds in the current rounding mode, by default 2.5 to 2.
        if (!std::isfinite(m_double) || std::fabs(m_double) >= 9.2e18)
            castError("Int64");
        return qint64(std::nearbyint(m_double));
    case Kind::Text: {
        bool ok = false;
        const qint64 value = m_text.trimmed().toLongLong(&ok);
        if (!ok)
            castError("Int64");
        return value;
    }
    }
    return 0;
}

double TVariant::ToDouble() const
{
    if (m_type == TVarType::Null)
        castError("Double");
    switch (m_kind) {
    case Kind::None: return 0.0;
    case Kind::Signed: return double(m_int);
    case Kind::Unsigned: return double(m_uint);
    case Kind::Bool: return m_bool ? 1.0 : 0.0;
    case Kind::Float: return m_double;
    case Kind::Text: {
        const QString text = m_text.trimmed();
        bool ok = false;
        // The locale's form is tried first; text that the locale rejects gets a second try in the
        // C form, with a point.
        double value = QLocale().toDouble(text, &ok);
        if (!ok)
            value = text.toDouble(&ok);
        if (!ok)
            castError("Double");
        return value;
    }
    }
    return 0.0;
}

bool TVariant::ToBool() const
{
    if (m_type == TVarType::Null)
        castError("Boolean");
    switch (m_kind) {
    case Kind::None: return false;
    case Kind::Signed: return m_int != 0;
    case Kind::Unsigned: return m_uint != 0;
    case Kind::Bool: return m_bool;
    case Kind::Float: return m_double != 0.0;
    case Kind::Text: {
        // Accepts "true" or "false" in any case. Otherwise the text must be a number in the C form
        // only, and any nonzero value is true: "2" gives true, "0.0" false.
        const QString text = m_text.trimmed();
        if (text.compare(QLatin1String("True"), Qt::CaseInsensitive) == 0)
            return true;
        if (text.compare(QLatin1String("False"), Qt::CaseInsensitive) == 0)
            return false;
        bool ok = false;
        const double number = text.toDouble(&ok);
        if (!ok)
            castError("Boolean");
        return number != 0.0;
    }
    }
    return false;
}

TDateTime TVariant::ToDateTime() const
{
    if (m_type == TVarType::Null || m_kind == Kind::Text || m_kind == Kind::Bool)
        castError("Date");
    return TDateTime(ToDouble());
}
