/*
 * Expands printf-like directives into text, taking values from a list of TFormatArg in order or
 * from an explicit index. Format copies literal runs, parses each directive's index,
 * justification, width and precision, then hands the chosen argument to a writer for its type.
 * Integers are rendered by Qt. Floating-point values go through snprintf and are rebuilt with the
 * default locale's separators, and money goes through QLocale's currency format. Any malformed
 * directive or mismatched argument raises EConvertError through the two throwing helpers.
 */
#include "qcore/Format.h"

#include "qcore/Exception.h"

#include <QLocale>

#include <cmath>
#include <cstdio>
#include <optional>

namespace {

// Both throwers quote the whole format, not the failing directive; [[noreturn]] lets the value
// lambdas in Format end on them without a return.
[[noreturn]] void invalidFormat(const QString &format)
{
    throw EConvertError(QStringLiteral("Format '%1' invalid or incompatible with argument").arg(format));
}

[[noreturn]] void argumentMissing(const QString &format)
{
    throw EConvertError(QStringLiteral("No argument for format '%1'").arg(format));
}

QString decimalSeparator()
{
    return QLocale().decimalPoint();
}

QString nonFinite(double value)
{
    if (std::isnan(value))
        return QStringLiteral("NAN");
    return value < 0 ? QStringLiteral("-INF") : QStringLiteral("INF");
}

// The decimal digits of |value| rounded to `digits` significant digits and
// the power of ten of the first one.
struct Decimal
{
    bool negative = false;
    QString digits;
    int exponent = 0;
};

// The C library does the rounding: "%.*e" with digits-1 decimals yields digits significant digits.
// For example, 1234.56 at 3 digits prints "1.23e+03", which splits into digits "123" and exponent
// 3. Callers pass 1..18 digits and only finite values, so 64 bytes hold the text.
Decimal toDecimal(double value, int digits)
{
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%.*e", digits - 1, value);
    const QString text = QString::fromLatin1(buffer);
    Decimal d;
    qsizetype pos = 0;
    if (text.startsWith(QLatin1Char('-'))) {
        d.negative = true;
        pos = 1;
    }
    const qsizetype e = text.indexOf(QLatin1Char('e'));
    d.digits = text.mid(pos, e - pos).remove(QLatin1Char('.'));
    d.exponent = text.mid(e + 1).toInt();
    return d;
}

// Inserts the group separator every three digits of an integer part.
QString grouped(const QString &digits)
{
    // Counting from the right, a separator goes before position i when the digits still to write
    // are a multiple of three: "1234567" becomes "1,234,567" with "," as separator, and three
    // digits or fewer get none.
    const QString separator = QLocale().groupSeparator();
    QString out;
    const qsizetype n = digits.size();
    for (qsizetype i = 0; i < n; ++i) {
        if (i > 0 && (n - i) % 3 == 0)
            out += separator;
        out += digits.at(i);
    }
    return out;
}

QString fixed(double value, int decimals, bool withGroups)
{
    if (!std::isfinite(value))
        return nonFinite(value);
    // 400 bytes hold the longest "%f" text of a finite double (309 integer digits) plus the at
    // most 18 decimals any caller asks for.
    char buffer[400];
    std::snprintf(buffer, sizeof buffer, "%.*f", decimals, value);
    QString text = QString::fromLatin1(buffer);
    const bool negative = text.startsWith(QLatin1Char('-'));
    if (negative)
        text.remove(0, 1);
    const qsizetype dot = text.indexOf(QLatin1Char('.'));
    QString integerPart = dot < 0 ? text : text.left(dot);
    const QString fraction = dot < 0 ? QString() : text.mid(dot + 1);
    if (withGroups)
        integerPart = grouped(integerPart);
    QString result = integerPart;
    if (!fraction.isEmpty())
        result += decimalSeparator() + fraction;
    // "-0.00" is written without the sign.
    bool allZero = true;
    // text still holds snprintf's '.', not the locale separator, so this test does not depend on
    // the locale; -0.001 at 2 decimals prints "-0.00" and loses its sign here.
    for (QChar ch : text)
        allZero = allZero && (ch == QLatin1Char('0') || ch == QLatin1Char('.'));
    return negative && !allZero ? QLatin1Char('-') + result : result;
}

// Writes one leading digit, the rest after the locale separator, then E, an explicit sign and at
// least three exponent digits: 1234.56 at precision 4 gives "1.235E+003" with "." as separator.
QString scientific(double value, int precision)
{
    if (!std::isfinite(value))
        return nonFinite(value);
    const Decimal d = toDecimal(value, precision);
    QString text = d.negative ? QStringLiteral("-") : QString();
    text += d.digits.left(1);
    if (d.digits.size() > 1)
        text += decimalSeparator() + d.digits.mid(1);
    text += QLatin1Char('E');
    text += QLatin1Char(d.exponent < 0 ? '-' : '+');
    text += QStringLiteral("%1").arg(std::abs(d.exponent), 3, 10, QLatin1Char('0'));
    return text;
}

QString money(double value, int decimals)
{
    if (!std::isfinite(value))
        return nonFinite(value);
    return QLocale().toCurrencyString(value, QString(), decimals);
}

} // namespace

// Rounds to precision significant digits and drops trailing zeros. It writes plain digits when the
// exponent is below precision and |value| is at least 0.00001, otherwise d.dddE[-]n with no plus
// sign or padding, so 1e20 gives "1E20". Zero is answered first because it has no leading digit.
QString FormatFloatGeneral(double value, int precision)
{
    if (!std::isfinite(value))
        return nonFinite(value);
    if (value == 0.0)
        return QStringLiteral("0");
    precision = qBound(1, precision, 18);
    Decimal d = toDecimal(value, precision);
    while (d.digits.size() > 1 && d.digits.endsWith(QLatin1Char('0')))
        d.digits.chop(1);
    const QString sign = d.negative ? QStringLiteral("-") : QString();
    const QString sep = decimalSeparator();
    if (d.exponent < precision && std::fabs(value) >= 0.00001) {
        if (d.exponent >= 0) {
            QString integerPart = d.digits.left(d.exponent + 1);
            // Dropping trailing zeros can leave fewer digits than the integer part needs: 1200
            // gives digits "12" and exponent 3, so two zeros are appended to make "1200".
            integerPart += QString(qMax<qsizetype>(0, d.exponent + 1 - integerPart.size()), QLatin1Char('0'));
            const QString fraction = d.digits.mid(d.exponent + 1);
            return sign + integerPart + (fraction.isEmpty() ? QString() : sep + fraction);
        }
        // A negative exponent puts -exponent-1 zeros between "0." and the digits: 0.00123 has
        // exponent -3 and stays "0.00123".
        return sign + QLatin1Char('0') + sep + QString(-d.exponent - 1, QLatin1Char('0')) + d.digits;
    }
    QString text = sign + d.digits.left(1);
    if (d.digits.size() > 1)
        text += sep + d.digits.mid(1);
    return text + QLatin1Char('E') + (d.exponent < 0 ? QStringLiteral("-") : QString())
        + QString::number(std::abs(d.exponent));
}

QString Format(const QString &format, std::span<const TFormatArg> args)
{
    QString out;
    out.reserve(format.size() + 16 * qsizetype(args.size()));
    std::size_t argIndex = 0;
    const qsizetype n = format.size();
    qsizetype i = 0;

    // Takes the argument at argIndex and moves past it; an index directive sets argIndex, so later
    // directives continue from that position.
    auto nextArg = [&]() -> const TFormatArg & {
        if (argIndex >= args.size())
            argumentMissing(format);
        return args[argIndex++];
    };
    // A number, or "*" taken from the arguments; nullopt when neither is there.
    // Either way it is cut to MaxNumber, so no width or precision asks for
    // more than a megabyte of padding.
    constexpr qint64 MaxNumber = 1 << 20;
    auto readNumber = [&]() -> std::optional<qint64> {
        if (i < n && format.at(i) == QLatin1Char('*')) {
            ++i;
            const TFormatArg &arg = nextArg();
            if (arg.kind() != TFormatArg::Kind::Integer)
                invalidFormat(format);
            // A negative "*" value passes through the clamp. As an index it raises, as a width it
            // pads nothing, and as a precision it counts as 0.
            return qMin<qint64>(arg.intValue(), MaxNumber);
        }
        if (i >= n || !format.at(i).isDigit())
            return std::nullopt;
        qint64 value = 0;
        while (i < n && format.at(i).isDigit()) {
            value = qMin<qint64>(value * 10 + format.at(i).digitValue(), MaxNumber);
            ++i;
        }
        return value;
    };

    while (i < n) {
        const QChar c = format.at(i);
        if (c != QLatin1Char('%')) {
            const qsizetype next = format.indexOf(QLatin1Char('%'), i);
            const qsizetype end = next < 0 ? n : next;
            out += QStringView(format).mid(i, end - i);
            i = end;
            continue;
        }
        ++i;
        if (i >= n)
            invalidFormat(format);
        if (format.at(i) == QLatin1Char('%')) {
            out += QLatin1Char('%');
            ++i;
            continue;
        }

        std::optional<qint64> number = readNumber();
        // A number followed by ':' was an index, not a width, so it is cleared and a width may
        // still follow. Indices count from 0, so "%1:5d" takes the second argument with width 5.
        if (i < n && format.at(i) == QLatin1Char(':')) {
            ++i;
            if (!number || *number < 0)
                invalidFormat(format);
            argIndex = std::size_t(*number);
            number.reset();
        }
        bool leftJustify = false;
        // '-' is looked for only before any number, so in "%5-d" the '-' reaches the type position
        // and the directive is rejected.
        if (!number && i < n && format.at(i) == QLatin1Char('-')) {
            leftJustify = true;
            ++i;
        }
        const std::optional<qint64> width = number ? number : readNumber();
        std::optional<qint64> precision;
        if (i < n && format.at(i) == QLatin1Char('.')) {
            ++i;
            precision = readNumber();
            if (!precision)
                invalidFormat(format);
        }
        if (i >= n)
            invalidFormat(format);
        const QChar type = format.at(i).toLower();
        ++i;

        // The argument is taken after any "*" values of index, width and precision, so those come
        // before it in the list.
        const TFormatArg &arg = nextArg();
        using Kind = TFormatArg::Kind;
        QString text;
        const int prec = precision ? int(qMax(qint64(0), *precision)) : -1;

        // Fills a signed and an unsigned view so that %d, %u and %x can each pick one. A 32-bit
        // Integer stays 32 bits in the unsigned view: %x of -1 gives "FFFFFFFF", while an Int64 -1
        // gives sixteen F's.
        auto integerValue = [&](qint64 *signedValue, quint64 *unsignedValue, bool *wide) {
            switch (arg.kind()) {
            case Kind::Integer:
                *signedValue = arg.intValue();
                *unsignedValue = quint32(qint32(arg.intValue()));
                *wide = false;
                return;
            case Kind::Int64:
                *signedValue = arg.intValue();
                *unsignedValue = quint64(arg.intValue());
                *wide = true;
                return;
            case Kind::UInt64:
                *signedValue = qint64(arg.uintValue());
                *unsignedValue = arg.uintValue();
                *wide = true;
                return;
            case Kind::Variant:
                try {
                    *signedValue = arg.variant().ToInt64();
                } catch (const std::exception &) {
                    invalidFormat(format);
                }
                *unsignedValue = quint64(*signedValue);
                *wide = true;
                return;
            default:
                invalidFormat(format);
            }
        };
        auto floatValue = [&]() -> double {
            switch (arg.kind()) {
            case Kind::Extended:
            case Kind::Currency:
                return arg.doubleValue();
            case Kind::Variant:
                try {
                    return arg.variant().ToDouble();
                } catch (const std::exception &) {
                    invalidFormat(format);
                }
            default:
                invalidFormat(format);
            }
        };
        // Pads a run of digits with zeros to the precision, sign in front.
        auto zeroPadded = [&](QString digits, bool negative) {
            if (prec > digits.size())
                digits.prepend(QString(prec - digits.size(), QLatin1Char('0')));
            return negative ? QLatin1Char('-') + digits : digits;
        };

        switch (type.unicode()) {
        case 'd': {
            qint64 s = 0;
            quint64 u = 0;
            bool wide = false;
            integerValue(&s, &u, &wide);
            const quint64 magnitude = s < 0 ? quint64(0) - quint64(s) : quint64(s);
            text = zeroPadded(QString::number(magnitude), s < 0);
            break;
        }
        case 'u': {
            qint64 s = 0;
            quint64 u = 0;
            bool wide = false;
            integerValue(&s, &u, &wide);
            text = zeroPadded(QString::number(u), false);
            break;
        }
        case 'x': {
            qint64 s = 0;
            quint64 u = 0;
            bool wide = false;
            integerValue(&s, &u, &wide);
            text = zeroPadded(QString::number(u, 16).toUpper(), false);
            break;
        }
        case 'p': {
            if (arg.kind() != Kind::Pointer)
                invalidFormat(format);
            text = QStringLiteral("%1").arg(arg.uintValue(), int(sizeof(void *) * 2), 16, QLatin1Char('0')).toUpper();
            break;
        }
        case 'e':
            // %e and %g default to 15 significant digits, %f, %n and %m to 2 decimals; precision
            // is capped at 18 throughout.
            text = scientific(floatValue(), prec < 0 ? 15 : qBound(1, prec, 18));
            break;
        case 'f':
            text = fixed(floatValue(), prec < 0 ? 2 : qMin(prec, 18), false);
            break;
        case 'n':
            text = fixed(floatValue(), prec < 0 ? 2 : qMin(prec, 18), true);
            break;
        case 'g':
            text = FormatFloatGeneral(floatValue(), prec < 0 ? 15 : qBound(1, prec, 18));
            break;
        case 'm':
            text = money(floatValue(), prec < 0 ? 2 : qMin(prec, 18));
            break;
        case 's': {
            switch (arg.kind()) {
            case Kind::String:
            case Kind::Char:
                text = arg.text();
                break;
            case Kind::Variant:
                try {
                    text = arg.variant().ToString();
                } catch (const std::exception &) {
                    invalidFormat(format);
                }
                break;
            default:
                invalidFormat(format);
            }
            if (prec >= 0 && text.size() > prec)
                text.truncate(prec);
            break;
        }
        default:
            invalidFormat(format);
        }

        // Width pads with spaces, on the left unless '-' was given; text longer than the width is
        // kept whole.
        if (width && *width > text.size()) {
            const QString padding(qsizetype(*width) - text.size(), QLatin1Char(' '));
            text = leftJustify ? text + padding : padding + text;
        }
        out += text;
    }
    return out;
}
