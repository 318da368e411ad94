#include "qcore/Variant.h"

#include "qcore/Exception.h"
#include "qcore/Format.h"

#include <QLocale>

#include <cmath>

TVariant::TVariant(const QUuid &value)
    : m_type(TVarType::UString), m_value(value.toString(QUuid::WithBraces).toUpper())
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
    TVariant v(std::round(amount * 10000.0) / 10000.0);
    v.m_type = TVarType::Currency;
    return v;
}

TVariant TVariant::WithType(TVarType type, const TVariant &value)
{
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
    if (const auto *text = std::get_if<QString>(&m_value))
        return *text;
    if (const auto *i = std::get_if<qint64>(&m_value))
        return QString::number(*i);
    if (const auto *u = std::get_if<quint64>(&m_value))
        return QString::number(*u);
    if (const auto *d = std::get_if<double>(&m_value))
        return FormatFloatGeneral(*d, 15);
    if (const auto *b = std::get_if<bool>(&m_value))
        return *b ? QStringLiteral("True") : QStringLiteral("False");
    return QString();
}

qint64 TVariant::ToInt64() const
{
    if (m_type == TVarType::Null)
        castError("Int64");
    if (std::holds_alternative<std::monostate>(m_value))
        return 0;
    if (const auto *i = std::get_if<qint64>(&m_value))
        return *i;
    if (const auto *u = std::get_if<quint64>(&m_value))
        return qint64(*u);
    if (const auto *b = std::get_if<bool>(&m_value))
        return *b ? 1 : 0;
    if (const auto *d = std::get_if<double>(&m_value)) {
        if (!std::isfinite(*d) || std::fabs(*d) >= 9.2e18)
            castError("Int64");
        return qint64(std::nearbyint(*d));
    }
    const QString &text = std::get<QString>(m_value);
    bool ok = false;
    const qint64 value = text.trimmed().toLongLong(&ok);
    if (!ok)
        castError("Int64");
    return value;
}

double TVariant::ToDouble() const
{
    if (m_type == TVarType::Null)
        castError("Double");
    if (std::holds_alternative<std::monostate>(m_value))
        return 0.0;
    if (const auto *d = std::get_if<double>(&m_value))
        return *d;
    if (const auto *i = std::get_if<qint64>(&m_value))
        return double(*i);
    if (const auto *u = std::get_if<quint64>(&m_value))
        return double(*u);
    if (const auto *b = std::get_if<bool>(&m_value))
        return *b ? 1.0 : 0.0;
    const QString text = std::get<QString>(m_value).trimmed();
    bool ok = false;
    double value = QLocale().toDouble(text, &ok);
    if (!ok)
        value = text.toDouble(&ok);
    if (!ok)
        castError("Double");
    return value;
}

bool TVariant::ToBool() const
{
    if (m_type == TVarType::Null)
        castError("Boolean");
    if (std::holds_alternative<std::monostate>(m_value))
        return false;
    if (const auto *b = std::get_if<bool>(&m_value))
        return *b;
    if (const auto *i = std::get_if<qint64>(&m_value))
        return *i != 0;
    if (const auto *u = std::get_if<quint64>(&m_value))
        return *u != 0;
    if (const auto *d = std::get_if<double>(&m_value))
        return *d != 0.0;
    const QString text = std::get<QString>(m_value).trimmed();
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

TDateTime TVariant::ToDateTime() const
{
    if (m_type == TVarType::Null || std::holds_alternative<QString>(m_value)
        || std::holds_alternative<bool>(m_value))
        castError("Date");
    return TDateTime(ToDouble());
}
