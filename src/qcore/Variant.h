#pragma once

#include "qcore/DateTime.h"

#include <QList>
#include <QString>
#include <QUuid>

#include <concepts>
#include <cstdint>

// Type codes of a TVariant. They are the codes the log output shows and
// reasons about, so their numbers are fixed.
enum class TVarType : quint16 {
    Empty = 0,
    Null = 1,
    SmallInt = 2,     // 16-bit signed
    Integer = 3,      // 32-bit signed
    Single = 4,
    Double = 5,
    Currency = 6,
    Date = 7,         // TDateTime
    OleStr = 8,
    Dispatch = 9,
    Error = 10,
    Boolean = 11,
    Variant = 12,
    Unknown = 13,
    ShortInt = 16,    // 8-bit signed
    Byte = 17,        // 8-bit unsigned
    Word = 18,        // 16-bit unsigned
    LongWord = 19,    // 32-bit unsigned
    Int64 = 20,
    UInt64 = 21,
    StrArg = 72,
    UStrArg = 74,
    String = 256,     // 8-bit text
    UString = 258,    // Unicode text
};

// A dynamically typed value that carries its type code. Made implicitly from
// the usual C++ and Qt values, so that lists of values can be written as
// {fileName, 3, true}.
class TVariant
{
public:
    TVariant() = default;
    TVariant(const QString &text) : m_type(TVarType::UString), m_kind(Kind::Text), m_text(text) {}
    TVariant(const char *text) : m_type(TVarType::UString), m_kind(Kind::Text), m_text(QString::fromUtf8(text)) {}
    TVariant(QLatin1StringView text) : m_type(TVarType::UString), m_kind(Kind::Text), m_text(text) {}
    TVariant(bool value) : m_type(TVarType::Boolean), m_kind(Kind::Bool), m_bool(value) {}
    TVariant(double value) : m_type(TVarType::Double), m_kind(Kind::Float), m_double(value) {}
    TVariant(float value) : m_type(TVarType::Single), m_kind(Kind::Float), m_double(double(value)) {}
    TVariant(TDateTime value) : m_type(TVarType::Date), m_kind(Kind::Float), m_double(value.value) {}
    TVariant(const QUuid &value);

    template<std::integral T>
        requires(!std::same_as<T, bool> && !std::same_as<T, char> && !std::same_as<T, char16_t>
                 && !std::same_as<T, char32_t> && !std::same_as<T, wchar_t>)
    TVariant(T value) : m_type(integerType<T>())
    {
        if constexpr (std::is_signed_v<T>) {
            m_kind = Kind::Signed;
            m_int = qint64(value);
        } else {
            m_kind = Kind::Unsigned;
            m_uint = quint64(value);
        }
    }

    static TVariant Null();
    // A currency amount (stored with four decimals, like a money value).
    static TVariant Currency(double amount);
    // A value with an explicit type code; for codes that have no C++
    // counterpart of their own (OLE text, 8-bit text, argument references).
    static TVariant WithType(TVarType type, const TVariant &value);

    TVarType VarType() const { return m_type; }
    int TypeCode() const { return int(m_type); }
    bool IsEmpty() const { return m_type == TVarType::Empty; }
    bool IsNull() const { return m_type == TVarType::Null; }

    // The value written as text; empty for an empty or null value.
    QString ToString() const;
    // Conversions; each raises EVariantTypeCastError when the value does not
    // convert (a text that is not a number, an empty value read as a number).
    qint64 ToInt64() const;
    double ToDouble() const;
    bool ToBool() const;
    TDateTime ToDateTime() const;

    friend bool operator==(const TVariant &a, const TVariant &b)
    {
        return a.m_type == b.m_type && a.m_kind == b.m_kind && a.m_int == b.m_int && a.m_uint == b.m_uint
            && a.m_double == b.m_double && a.m_bool == b.m_bool && a.m_text == b.m_text;
    }

private:
    // What the value is stored as; the type code says what it stands for.
    enum class Kind : quint8 { None, Signed, Unsigned, Float, Bool, Text };

    template<typename T>
    static constexpr TVarType integerType()
    {
        if constexpr (std::is_signed_v<T>) {
            if constexpr (sizeof(T) == 1) return TVarType::ShortInt;
            else if constexpr (sizeof(T) == 2) return TVarType::SmallInt;
            else if constexpr (sizeof(T) == 4) return TVarType::Integer;
            else return TVarType::Int64;
        } else {
            if constexpr (sizeof(T) == 1) return TVarType::Byte;
            else if constexpr (sizeof(T) == 2) return TVarType::Word;
            else if constexpr (sizeof(T) == 4) return TVarType::LongWord;
            else return TVarType::UInt64;
        }
    }

    [[noreturn]] void castError(const char *target) const;

    TVarType m_type = TVarType::Empty;
    Kind m_kind = Kind::None;
    qint64 m_int = 0;
    quint64 m_uint = 0;
    double m_double = 0.0;
    bool m_bool = false;
    QString m_text;
};

using TVariantList = QList<TVariant>;

// The name of a type code as error messages write it ("UnicodeString", "Double").
QString VarTypeName(int code);
