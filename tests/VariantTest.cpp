/*
 * Tests TVariant: the type code and text of each kind of value, and conversions that fit or that
 * raise EVariantTypeCastError with a message naming both types.
 */
#include "qcore/Exception.h"
#include "qcore/Variant.h"
#include "support/QtPrinters.h"

#include <gtest/gtest.h>

#include <QLocale>

TEST(Variant, TypeCodesAndTextOfEveryKindOfValue)
{
    // The C locale fixes number and date text for the expected values; the system locale is
    // restored at the end.
    QLocale::setDefault(QLocale::c());
    const TDateTime noon = TDateTime::fromQDateTime(QDateTime(QDate(2024, 1, 31), QTime(12, 0)));
    // QString, UTF-8 C strings and QUuid all report code 258, while WithType(TVarType::String)
    // reports 256. A Currency value shows four decimals, so 12.34567 gives "12.3457".
    const struct { TVariant value; int code; QString text; } cases[] = {
        {TVariant(), 0, ""},
        {TVariant::Null(), 1, ""},
        {qint16(-2), 2, "-2"},
        {42, 3, "42"},
        {2.5f, 4, "2.5"},
        {0.1, 5, "0.1"},
        {TVariant::Currency(12.34567), 6, "12.3457"},
        {noon, 7, QLocale::c().toString(QDate(2024, 1, 31), QLocale::ShortFormat) + " 12:00:00"},
        {true, 11, "True"},
        {qint8(-8), 16, "-8"},
        {quint8(200), 17, "200"},
        {quint16(60000), 18, "60000"},
        {4000000000u, 19, "4000000000"},
        {qint64(-9000000000), 20, "-9000000000"},
        {quint64(18000000000000000000u), 21, "18000000000000000000"},
        {QStringLiteral("Hämtningar"), 258, "Hämtningar"},
        {"utf-8 å", 258, "utf-8 å"},
        {QUuid(QStringLiteral("{6f1e3c2a-1b2c-4d5e-8f90-a1b2c3d4e5f6}")), 258, "{6F1E3C2A-1B2C-4D5E-8F90-A1B2C3D4E5F6}"},
        {TVariant::WithType(TVarType::String, "ansi"), 256, "ansi"},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(c.value.TypeCode(), c.code) << c.text.toStdString();
        EXPECT_EQ(c.value.ToString(), c.text) << c.code;
    }
    QLocale::setDefault(QLocale::system());
}

TEST(Variant, ConversionsThatDoNotFitRaise)
{
    EXPECT_EQ(TVariant("12").ToInt64(), 12);
    // A double is truncated toward zero, so 2.5 gives 2.
    EXPECT_EQ(TVariant(2.5).ToInt64(), 2);
    EXPECT_DOUBLE_EQ(TVariant(7).ToDouble(), 7.0);
    EXPECT_TRUE(TVariant("true").ToBool());
    EXPECT_THROW(TVariant("abc").ToInt64(), EVariantTypeCastError);
    EXPECT_THROW(TVariant::Null().ToDouble(), EVariantTypeCastError);
    EXPECT_THROW(TVariant("x").ToDateTime(), EVariantTypeCastError);
    try {
        TVariant("abc").ToDouble();
        ADD_FAILURE() << "no error";
    } catch (const EVariantTypeCastError &e) {
        // The message names the source type as UnicodeString and the target as Double.
        EXPECT_EQ(e.Message(), "Could not convert variant of type (UnicodeString) into type (Double)");
    }
}
