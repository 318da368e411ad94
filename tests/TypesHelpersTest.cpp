/*
 * Checks the static string, GUID and integer helpers against tables of inputs and expected
 * results, each case wrapped in SCOPED_TRACE so a failure names its input. The string cases fix
 * how blank text is judged: text made only of code units up to 32 counts as blank. They also fix
 * when comparisons ignore case, how replacing and cutting treat empty search text, and how
 * out-of-range positions are clamped. The GUID cases fix both text forms, and the integer cases
 * fix wrapping increment and the sorted flag of array search.
 */
#include "qcore/TypesHelpers.h"

#include <QRegularExpression>

#include <gtest/gtest.h>

#include <limits>

namespace {

using S = TStringHelper;

TEST(StringHelperTest, BlankTextsCountAsEmpty)
{
    struct Case { QString text; bool empty; };
    const Case cases[] = {
        {QString(), true},
        {QStringLiteral(" \t\r\n "), true},
        {QString(QChar(31)) + QChar(1), true},
        {QStringLiteral("  a  "), false},
        {QString(QChar(0xA0)), false}, // no-break space is above 32
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text.toStdString());
        EXPECT_EQ(S::IsEmpty(c.text), c.empty);
        EXPECT_EQ(S::IsNotEmpty(c.text), !c.empty);
    }
    // Tabs and line breaks go at both ends; the inner space stays.
    EXPECT_EQ(S::Trim(QStringLiteral("\t x y \r\n")), QStringLiteral("x y"));
    EXPECT_EQ(S::Length(QStringLiteral("a\U0001F600")), 3); // code units, not characters
}

TEST(StringHelperTest, ComparisonsIgnoringCaseAndExact)
{
    // The third argument turns case-insensitivity on; with false, upper and lower case differ.
    EXPECT_FALSE(S::Equals(QStringLiteral("Bok"), QStringLiteral("bok"), false));
    EXPECT_TRUE(S::Equals(QStringLiteral("Bok"), QStringLiteral("Bok"), false));
    // Case folding also covers letters outside ASCII.
    EXPECT_TRUE(S::Equals(QStringLiteral("ÅSA Öberg"), QStringLiteral("åsa öBERG"), true));
    EXPECT_FALSE(S::Equals(QStringLiteral("bok1"), QStringLiteral("bok2"), true));

    // Contains ignores case, and an all-blank search text counts as found even in a null string.
    EXPECT_TRUE(S::Contains(QString(), QStringLiteral("  ")));
    EXPECT_TRUE(S::Contains(QStringLiteral("EN STOR BOK"), QStringLiteral("stor")));
    EXPECT_FALSE(S::Contains(QStringLiteral("EN STOR BOK"), QStringLiteral("liten")));

    // StartsWith ignores case; a prefix longer than the text never matches.
    EXPECT_TRUE(S::StartsWith(QStringLiteral("Master.SMIL"), QStringLiteral("master")));
    EXPECT_FALSE(S::StartsWith(QStringLiteral("abc"), QStringLiteral("abcd")));

    // InArray ignores case; an empty list holds nothing.
    EXPECT_TRUE(S::InArray(QStringLiteral("MTM"), {QStringLiteral("legimus"), QStringLiteral("mtm")}));
    EXPECT_FALSE(S::InArray(QStringLiteral("MTM"), {}));
}

// Replace matches case exactly and scans once from left to right, so in aaa each a becomes aa,
// giving six, with no endless loop. An empty search text leaves the text unchanged. Remove is
// checked only where the replacement is empty, where it must equal Replace.
TEST(StringHelperTest, ReplaceAndRemoveMatchExactly)
{
    struct Case { QString text, from, to, expected; };
    const Case cases[] = {
        {QStringLiteral("a b  c"), QStringLiteral(" "), QString(), QStringLiteral("abc")},
        {QStringLiteral("Zip zip ZIP"), QStringLiteral("zip"), QStringLiteral("x"), QStringLiteral("Zip x ZIP")},
        // A replaced part is not searched again.
        {QStringLiteral("aaa"), QStringLiteral("a"), QStringLiteral("aa"), QStringLiteral("aaaaaa")},
        {QStringLiteral("abc"), QString(), QStringLiteral("x"), QStringLiteral("abc")},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text.toStdString());
        EXPECT_EQ(S::Replace(c.text, c.from, c.to), c.expected);
        if (c.to.isEmpty()) {
            EXPECT_EQ(S::Remove(c.text, c.from), c.expected);
        }
    }
}

TEST(StringHelperTest, CopyCopyFromAndCopyTo)
{
    // Copy takes a 1-based start and a count, where 0 means the rest, so start 3 in abcdef gives
    // cdef. A count past the end is clamped and a start below 1 acts as 1. A negative count or a
    // start past the end gives empty.
    EXPECT_EQ(S::Copy(QStringLiteral("abcdef"), 3, 0), QStringLiteral("cdef"));
    EXPECT_EQ(S::Copy(QStringLiteral("abc"), 1, 100), QStringLiteral("abc"));
    EXPECT_EQ(S::Copy(QStringLiteral("abc"), -5, 2), QStringLiteral("ab"));
    EXPECT_EQ(S::Copy(QStringLiteral("abc"), 2, -1), QString());
    EXPECT_EQ(S::Copy(QStringLiteral("abc"), 4, 1), QString());

    // CopyTo returns the text before the first match and CopyFrom the text after it, and inclusive
    // keeps the match. Matching is case-sensitive, and a missing match gives empty from both. In
    // a=b=c only the first = counts, giving a= and =b=c.
    struct Case { QString text, sub; bool inclusive; QString to, from; };
    const Case cases[] = {
        {QStringLiteral("bok.zip"), QStringLiteral(".zip"), false, QStringLiteral("bok"), QString()},
        {QStringLiteral("BOK.ZIP"), QStringLiteral(".zip"), false, QString(), QString()},
        {QStringLiteral(".zip"), QStringLiteral(".zip"), false, QString(), QString()},
        {QStringLiteral("a=b=c"), QStringLiteral("="), true, QStringLiteral("a="), QStringLiteral("=b=c")},
        {QStringLiteral("a=b=c"), QStringLiteral("="), false, QStringLiteral("a"), QStringLiteral("b=c")},
        {QStringLiteral("abc"), QString(), true, QString(), QString()},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE((c.text + QLatin1Char('|') + c.sub).toStdString());
        EXPECT_EQ(S::CopyTo(c.text, c.sub, c.inclusive), c.to);
        EXPECT_EQ(S::CopyFrom(c.text, c.sub, c.inclusive), c.from);
    }
}

// CutTo returns the part before the separator and leaves what follows in the string, so repeated
// calls walk the fields. The last field, with no separator, comes back whole and empties the
// string. Inclusive returns the separator with the field.
TEST(StringHelperTest, CutToTakesTheTextApartFieldByField)
{
    QString text = QStringLiteral("title::author::narrator");
    EXPECT_EQ(S::CutTo(text, QStringLiteral("::")), QStringLiteral("title"));
    EXPECT_EQ(text, QStringLiteral("author::narrator"));
    EXPECT_EQ(S::CutTo(text, QStringLiteral("::"), true), QStringLiteral("author::"));
    EXPECT_EQ(S::CutTo(text, QStringLiteral("::")), QStringLiteral("narrator"));
    EXPECT_TRUE(text.isEmpty());

    // An empty separator takes the whole text.
    QString whole = QStringLiteral("abc");
    EXPECT_EQ(S::CutTo(whole, QString()), QStringLiteral("abc"));
    EXPECT_TRUE(whole.isEmpty());
}

TEST(StringHelperTest, ConditionalsAndAdding)
{
    // IfEmpty judges blank text as empty; non-blank text comes back untrimmed.
    EXPECT_EQ(S::IfEmpty(QStringLiteral("  "), QStringLiteral("x")), QStringLiteral("x"));
    EXPECT_EQ(S::IfEmpty(QStringLiteral(" a "), QStringLiteral("x")), QStringLiteral(" a "));
    EXPECT_EQ(S::IfNotEmpty(QString(), QStringLiteral("x")), QString());
    EXPECT_EQ(S::IfNotEmpty(QStringLiteral("a"), QStringLiteral("x")), QStringLiteral("x"));
    EXPECT_EQ(S::IfTrue(true, QStringLiteral("y"), QStringLiteral("n")), QStringLiteral("y"));

    // AddIfNotEmpty appends only to a non-empty string, and Add with false puts its text in front;
    // both change the string in place and return it.
    QString empty;
    EXPECT_EQ(S::AddIfNotEmpty(empty, QStringLiteral(", ")), QString());
    EXPECT_TRUE(empty.isEmpty());
    QString list = QStringLiteral("a");
    EXPECT_EQ(S::AddIfNotEmpty(list, QStringLiteral(", ")), QStringLiteral("a, "));
    EXPECT_EQ(S::Add(list, QStringLiteral(">"), false), QStringLiteral(">a, "));
    EXPECT_EQ(list, QStringLiteral(">a, "));
}

TEST(GuidHelperTest, TextForms)
{
    const QUuid guid = TGUIDHelper::NewGuid();
    EXPECT_FALSE(guid.isNull());
    // Two new GUIDs differ.
    EXPECT_NE(guid, TGUIDHelper::NewGuid());
    // AsString gives upper-case hex in braces; AsKey gives the same 36 characters in lower case
    // without braces, and QUuid parses it back to the same value.
    const QString text = TGUIDHelper::AsString(guid);
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^\\{[0-9A-F]{8}(-[0-9A-F]{4}){3}-[0-9A-F]{12}\\}$"))
                    .match(text).hasMatch()) << text.toStdString();
    const QString key = TGUIDHelper::AsKey(guid);
    EXPECT_EQ(key.size(), 36);
    EXPECT_EQ(key, text.mid(1, 36).toLower());
    EXPECT_EQ(QUuid::fromString(key), guid);
}

TEST(IntegerHelperTest, IncWrapsAndContainsHonoursTheSortedFlag)
{
    qint32 n = 5;
    // Inc adds in place and wraps on overflow, so the maximum plus 2 becomes the minimum plus 1.
    EXPECT_EQ(TIntegerHelper::Inc(n), 6);
    EXPECT_EQ(n, 6);
    qint32 top = std::numeric_limits<qint32>::max();
    EXPECT_EQ(TIntegerHelper::Inc(top, 2), std::numeric_limits<qint32>::min() + 1);

    const TIntegerArray sorted{-3, 1, 4, 9};
    struct Case { qint32 value; bool sortedFlag; bool expected; };
    // The sorted cases cover both ends, a gap and values past either end.
    const Case cases[] = {
        {-3, true, true}, {9, true, true}, {2, true, false}, {10, true, false}, {-4, true, false},
        {4, false, true}, {5, false, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.value);
        EXPECT_EQ(TIntegerArrayHelper::Contains(sorted, c.value, c.sortedFlag), c.expected);
        // ExistsIn takes the same inputs in another order and must agree with Contains.
        EXPECT_EQ(TIntegerHelper::ExistsIn(c.value, sorted, c.sortedFlag), c.expected);
    }
    EXPECT_FALSE(TIntegerArrayHelper::Contains({}, 0, false));
    // The flag is a promise: an unsorted array may then miss a value.
    EXPECT_FALSE(TIntegerArrayHelper::Contains({5, 1, 3}, 3, true));
}

} // namespace
