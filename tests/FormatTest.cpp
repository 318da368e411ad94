/*
 * Checks Format, a printf-like formatter over TFormatArg arguments, against the text it must
 * produce and the EConvertError it must raise. Each Case pairs a format, its arguments and the
 * expected text, and run() passes the arguments as a span. The fixture pins the default locale to
 * C, so decimal points and grouping are predictable, and restores the system locale afterwards.
 * The locale test sets Swedish on top of that.
 */
#include "qcore/Exception.h"
#include "qcore/Format.h"

#include "support/QtPrinters.h"

#include <gtest/gtest.h>

#include <QLocale>

#include <limits>
#include <vector>

namespace {

class FormatTest : public ::testing::Test
{
protected:
    void SetUp() override { QLocale::setDefault(QLocale::c()); }
    void TearDown() override { QLocale::setDefault(QLocale::system()); }
};

struct Case
{
    const char *format;
    // A vector lets each case give any number of arguments, including none.
    std::vector<TFormatArg> args;
    QString expected;
};

QString run(const Case &c)
{
    return Format(QString::fromUtf8(c.format), std::span<const TFormatArg>(c.args));
}

} // namespace

TEST_F(FormatTest, Directives)
{
    int object = 0;
    // Worked cases: %u reinterprets -1 at the argument's own width, giving 2^32-1 for an int and
    // 2^64-1 for a qint64. %e shows 15 significant digits with a three-digit exponent. %g keeps up
    // to 15 digits, so the float 0.1 widened to double shows 0.100000001490116. %p prints 16
    // zero-padded uppercase hex digits. After %1:s, a plain %s takes index 2. Each * consumes one
    // argument first, so %.*f with 1 and 2.26 gives 2.3.
    const Case cases[] = {
        {"plain text", {}, "plain text"},
        {"100%%", {}, "100%"},
        {"%s and %s", {"a", QStringLiteral("b")}, "a and b"},
        {"[%5s][%-5s][%.2s]", {"ab", "ab", "abcdef"}, "[   ab][ab   ][ab]"},
        {"%s", {'x'}, "x"},
        {"%d|%d", {42, -7}, "42|-7"},
        {"%.2d|%.3d|%5d|%-5d|", {5, -5, 42, 42}, "05|-005|   42|42   |"},
        {"%d", {qint64(9000000000)}, "9000000000"},
        {"%u|%u", {-1, qint64(-1)}, "4294967295|18446744073709551615"},
        {"%x|%.4x|%x", {255, 255, -1}, "FF|00FF|FFFFFFFF"},
        {"%D %S %X", {1, "s", 10}, "1 s A"},
        {"%e", {1234.5}, "1.23450000000000E+003"},
        {"%.3e", {-0.000123456}, "-1.23E-004"},
        {"%f|%.3f|%.0f", {3.14159, 3.14159, 2.6}, "3.14|3.142|3"},
        {"%n", {1234567.891}, "1,234,567.89"},
        {"%g|%g|%g|%g|%g", {0.1, double(0.1f), 123456.0, 0.0, -2.5}, "0.1|0.100000001490116|123456|0|-2.5"},
        {"%g|%g|%.3g", {1e20, 1.5e-7, 1234.5}, "1E20|1.5E-7|1.23E3"},
        {"%p", {static_cast<const void *>(&object)}, QStringLiteral("%1").arg(quintptr(&object), 16, 16, QLatin1Char('0')).toUpper()},
        {"%p", {nullptr}, "0000000000000000"},
        {"%1:s %0:s", {"a", "b"}, "b a"},
        {"%1:s %s", {"a", "b", "c"}, "b c"},
        {"%*d|%-*d|%.*f", {5, 42, 4, 7, 1, 2.26}, "   42|7   |2.3"},
        {"%s=%d", {TVariant(QStringLiteral("v")), TVariant(12)}, "v=12"},
        {"%d %f", {TVariant(QStringLiteral("12")), TVariant(1.5)}, "12 1.50"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(run(c), c.expected) << c.format;
}

// A width or precision taken from an argument is bound like written digits:
// both ask for at most a megabyte, however large the argument.
TEST_F(FormatTest, WidthAndPrecisionFromArgumentsAreBoundLikeWrittenDigits)
{
    const int huge = std::numeric_limits<int>::max();
    const QString widthBound = Format("%99999999999d", {7});
    const QString precisionBound = Format("%.99999999999d", {7});
    // Both oversized written numbers come out at exactly 1 << 20 = 1,048,576 characters.
    ASSERT_EQ(widthBound.size(), 1 << 20);
    ASSERT_EQ(precisionBound.size(), 1 << 20);
    // An argument of INT_MAX must give exactly the text of the written bound.
    EXPECT_EQ(Format("%*d", {huge, 7}), widthBound);
    EXPECT_EQ(Format("%.*d", {huge, 7}), precisionBound);
    // Left-justifying "a" to the bound and adding "|" gives 1,048,577 characters.
    EXPECT_EQ(Format("%-*s|", {huge, "a"}).size(), (1 << 20) + 1);
}

TEST_F(FormatTest, LocaleSeparatorsAndMoney)
{
    // Swedish uses a comma as the decimal separator and a non-breaking space for grouping, as the
    // expectations below show.
    QLocale::setDefault(QLocale(QLocale::Swedish, QLocale::Sweden));
    const QString nbsp(QChar(0x00A0));
    EXPECT_EQ(Format("%f", {3.5}), "3,50");
    EXPECT_EQ(Format("%g", {0.25}), "0,25");
    EXPECT_EQ(Format("%n", {1234567.5}), "1" + nbsp + "234" + nbsp + "567,50");
    // %m matches QLocale's currency text with two decimals; %.0m asks for none.
    EXPECT_EQ(Format("%m", {1234.5}), QLocale().toCurrencyString(1234.5, QString(), 2));
    EXPECT_TRUE(Format("%m", {TFormatArg::Currency(12.5)}).contains("kr"));
    EXPECT_EQ(Format("%.0m", {12.5}), QLocale().toCurrencyString(12.5, QString(), 0));
}

TEST_F(FormatTest, DirectivesThatDoNotFitTheirArgumentRaise)
{
    // Types are strict: an int does not satisfy %s or %f, a bool does not satisfy %s, and neither
    // a double nor non-numeric text satisfies %d. A lone trailing %, an unknown letter, a dot
    // without digits, a text width for * and a null TVariant for %g are rejected too, all with the
    // same message naming the format.
    const Case invalid[] = {
        {"%d", {"abc"}, {}},       {"%d", {1.5}, {}},           {"%s", {1}, {}},
        {"%f", {1}, {}},           {"%s", {true}, {}},          {"%q", {1}, {}},
        {"50%", {}, {}},           {"%p", {1}, {}},             {"%*d", {"x", 1}, {}},
        {"%.d", {1}, {}},          {"%d", {TVariant(QStringLiteral("abc"))}, {}},
        {"%g", {TVariant::Null()}, {}},
    };
    for (const Case &c : invalid) {
        try {
            run(c);
            ADD_FAILURE() << "no error for " << c.format;
        } catch (const EConvertError &e) {
            EXPECT_EQ(e.Message(), QStringLiteral("Format '%1' invalid or incompatible with argument")
                                       .arg(QString::fromUtf8(c.format)));
        }
    }
}

TEST_F(FormatTest, MissingArgumentsRaise)
{
    // %2:s with two arguments points past the last index, 1; with %*d the single 5 is taken as the
    // width, and the value is missing.
    const Case missing[] = {
        {"%d", {}, {}},
        {"%s and %s", {"a"}, {}},
        {"%2:s", {"a", "b"}, {}},
        {"%*d", {5}, {}},
    };
    for (const Case &c : missing) {
        try {
            run(c);
            ADD_FAILURE() << "no error for " << c.format;
        } catch (const EConvertError &e) {
            EXPECT_EQ(e.Message(), QStringLiteral("No argument for format '%1'").arg(QString::fromUtf8(c.format)));
        }
    }
}
