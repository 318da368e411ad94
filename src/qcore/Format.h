#pragma once

#include "qcore/Variant.h"

#include <QChar>
#include <QString>

#include <concepts>
#include <initializer_list>
#include <span>

// One argument of Format: an integer, a floating-point number, a currency
// amount, a character, a text, a pointer, a Boolean or a TVariant. Made
// implicitly, so that argument lists read {name, count, 1.5}.
class TFormatArg
{
public:
    enum class Kind { Integer, Int64, UInt64, Extended, Currency, Char, String, Pointer, Boolean, Variant };

    TFormatArg(const QString &text) : m_kind(Kind::String), m_text(text) {}
    TFormatArg(const char *text) : m_kind(Kind::String), m_text(QString::fromUtf8(text)) {}
    TFormatArg(QLatin1StringView text) : m_kind(Kind::String), m_text(text) {}
    TFormatArg(QChar c) : m_kind(Kind::Char), m_text(c) {}
    TFormatArg(char c) : m_kind(Kind::Char), m_text(QChar::fromLatin1(c)) {}
    TFormatArg(char16_t c) : m_kind(Kind::Char), m_text(QChar(c)) {}
    TFormatArg(bool value) : m_kind(Kind::Boolean), m_int(value ? 1 : 0) {}
    TFormatArg(double value) : m_kind(Kind::Extended), m_double(value) {}
    TFormatArg(float value) : m_kind(Kind::Extended), m_double(double(value)) {}
    TFormatArg(const void *pointer) : m_kind(Kind::Pointer), m_uint(reinterpret_cast<quintptr>(pointer)) {}
    TFormatArg(std::nullptr_t) : m_kind(Kind::Pointer) {}
    TFormatArg(const TVariant &value) : m_kind(Kind::Variant), m_variant(value) {}

    template<std::integral T>
        requires(!std::same_as<T, bool> && !std::same_as<T, char> && !std::same_as<T, char16_t>
                 && !std::same_as<T, char32_t> && !std::same_as<T, wchar_t>)
    TFormatArg(T value)
    {
        if constexpr (std::is_signed_v<T> && sizeof(T) <= 4) {
            m_kind = Kind::Integer;
            m_int = value;
        } else if constexpr (std::is_signed_v<T> || sizeof(T) <= 4) {
            m_kind = Kind::Int64;
            m_int = qint64(value);
        } else {
            m_kind = Kind::UInt64;
            m_uint = quint64(value);
        }
    }

    // A money amount for "%m" and the other floating-point directives.
    static TFormatArg Currency(double amount)
    {
        TFormatArg arg(amount);
        arg.m_kind = Kind::Currency;
        return arg;
    }

    Kind kind() const { return m_kind; }
    qint64 intValue() const { return m_int; }
    quint64 uintValue() const { return m_uint; }
    double doubleValue() const { return m_double; }
    const QString &text() const { return m_text; }
    const TVariant &variant() const { return m_variant; }

private:
    Kind m_kind = Kind::Integer;
    qint64 m_int = 0;
    quint64 m_uint = 0;
    double m_double = 0.0;
    QString m_text;
    TVariant m_variant;
};

using TFormatArgs = std::initializer_list<TFormatArg>;

// Formats a text with printf-like directives:
//   "%" [index ":"] ["-"] [width] ["." precision] type
// with the types d (decimal), u (unsigned), x (hexadecimal, upper case),
// e (scientific), f (fixed), g (general), n (number with thousands
// separators), m (money in the locale's currency format), p (pointer) and
// s (text); index, width and precision may be "*" to take them from the
// arguments; "%%" writes "%". A precision on d, u and x pads with zeros
// ("%.2d" of 5 is "05"); on s it cuts the text. Decimal and thousands
// separators and the currency format come from QLocale() (the default
// locale, normally the user's).
// Raises EConvertError with "Format '<format>' invalid or incompatible with
// argument" when a directive does not fit its argument, or "No argument for
// format '<format>'" when the arguments run out.
QString Format(const QString &format, std::span<const TFormatArg> args);
inline QString Format(const QString &format, TFormatArgs args)
{
    return Format(format, std::span<const TFormatArg>(args.begin(), args.size()));
}

// The general ("%g"-style) text of a floating-point value with the given
// number of significant digits, the way Format writes it.
QString FormatFloatGeneral(double value, int precision = 15);
