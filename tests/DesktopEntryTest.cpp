/*
 * Tests DesktopEntry, which writes a launcher file for a program with one action per web link.
 * DesktopEntry::write builds the file from a DesktopEntrySpec, and filePath names where it lands
 * under the temporary home's data folder. The tests read the file back with their own parser
 * (readEntry) and their own Exec splitter (execArguments). The checks therefore cover what a
 * launcher would see, not the writer's own view of its output. Refused specs must leave any
 * earlier file untouched.
 */
#include "platform/DesktopEntry.h"
#include "support/TemporaryHome.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QMap>
#include <QStandardPaths>
#include <QTemporaryDir>

using platform::DesktopEntry;
using platform::DesktopEntrySpec;

namespace {

// Reads a desktop entry the way launchers do: groups of key=value lines,
// string values unescaped.
QMap<QString, QMap<QString, QString>> readEntry(const QString &path)
{
    QFile file(path);
    // An unreadable or absent file gives an empty map, so every later value lookup yields an empty
    // string and the value checks fail.
    if (!file.open(QIODevice::ReadOnly))
        return {};
    QMap<QString, QMap<QString, QString>> groups;
    QString group;
    // Lines are split on '\n' only and are not trimmed.
    for (const QString &line : QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'))) {
        if (line.startsWith(QLatin1Char('['))) {
            // Drops the first and last character, so "[Desktop Entry]" becomes "Desktop Entry".
            group = line.mid(1, line.size() - 2);
            continue;
        }
        const qsizetype eq = line.indexOf(QLatin1Char('='));
        // Lines without '=' (blank lines, for example) are skipped.
        if (eq < 0)
            continue;
        QString value;
        const QString raw = line.mid(eq + 1);
        for (qsizetype i = 0; i < raw.size(); ++i) {
            // A backslash as the last character has no partner and is kept as is. Example: "a\sb"
            // becomes "a b", and an escape not listed, such as "\;", yields the bare ";".
            if (raw.at(i) == QLatin1Char('\\') && i + 1 < raw.size()) {
                const QChar n = raw.at(++i);
                value += n == QLatin1Char('s') ? QChar(u' ')
                         : n == QLatin1Char('n') ? QChar(u'\n')
                         : n == QLatin1Char('t') ? QChar(u'\t')
                         : n == QLatin1Char('r') ? QChar(u'\r')
                                                 : n;
            } else {
                value += raw.at(i);
            }
        }
        // Keys before any group land under the empty group name, and a repeated key keeps its last
        // value.
        groups[group][line.left(eq)] = value;
    }
    return groups;
}

// Splits an Exec value into the program's arguments as the Desktop Entry
// rules say: blanks separate, double quotes group, and inside quotes a
// backslash escapes one of " ` $ \; reserved characters outside quotes,
// unescaped ` or $ inside them and field codes other than "%%" (a literal
// "%") are errors here.
QStringList execArguments(const QString &exec, bool *ok)
{
    *ok = true;
    QStringList args;
    QString current;
    // hasArg tells an empty quoted argument apart from no argument, so `""` yields one empty
    // string while a run of blanks yields none.
    bool inQuotes = false, hasArg = false;
    for (qsizetype i = 0; i < exec.size(); ++i) {
        const QChar c = exec.at(i);
        if (inQuotes) {
            if (c == QLatin1Char('\\') && i + 1 < exec.size()) {
                const QChar next = exec.at(++i);
                // The character after the backslash is added even when the escape is invalid, so
                // the split still goes on after ok has turned false.
                if (!QStringLiteral("\"`$\\").contains(next))
                    *ok = false; // an escape the rules leave undefined
                current += next;
            } else if (c == QLatin1Char('"')) {
                inQuotes = false;
            } else {
                if (c == QLatin1Char('`') || c == QLatin1Char('$'))
                    *ok = false; // must be escaped even inside quotes
                current += c;
            }
        } else if (QStringLiteral("\t\n'\\><~|&;$*?#()`").contains(c)) {
            *ok = false; // reserved: allowed only inside quotes
            // The reserved character is still kept in the argument so that the split goes on; only
            // the ok flag records the error.
            current += c;
            hasArg = true;
        } else if (c == QLatin1Char('"')) {
            // An opening quote starts an argument by itself, even if nothing else follows it
            // before the closing quote.
            inQuotes = hasArg = true;
        } else if (c == QLatin1Char(' ')) {
            if (hasArg)
                args << current;
            current.clear();
            hasArg = false;
        } else {
            current += c;
            hasArg = true;
        }
    }
    if (hasArg)
        args << current;
    // An unterminated quote still returns whatever was collected, but flags the error.
    if (inQuotes)
        *ok = false;
    // Field codes are handled per argument after splitting, so "%%" inside quotes also becomes
    // "%". Example: "100%%" becomes "100%", while "%u" sets ok to false and drops the '%', leaving
    // "u".
    for (QString &a : args) {
        QString expanded;
        for (qsizetype i = 0; i < a.size(); ++i) {
            if (a.at(i) == QLatin1Char('%')) {
                if (i + 1 < a.size() && a.at(i + 1) == QLatin1Char('%')) {
                    expanded += QLatin1Char('%');
                    ++i;
                } else {
                    *ok = false;
                }
            } else {
                expanded += a.at(i);
            }
        }
        a = expanded;
    }
    return args;
}

class DesktopEntryTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(home.isValid());
    }

    TemporaryHome home;
    // Members initialize in declaration order, so entry is created after home is set up. SetUp
    // then stops the test if the home could not be made.
    std::unique_ptr<DesktopEntry> entry = DesktopEntry::create();

private:
};

TEST_F(DesktopEntryTest, WritesOneActionPerLinkInOrder)
{
    const DesktopEntrySpec spec{"kavrelo-minneskort",
                                "Kavrelo Viziredova",
                                "/opt/Kavrelo/KavreloMinnesKort",
                                "kavrelo",
                                {{"Legimus", "http://www.legimus.se"},
                                 {"MTM", "http://www.mtm.se/"},
                                 {"Kavrelo", "http://www.kavrelo.se/"}}};
    QString error;
    ASSERT_TRUE(entry->write(spec, &error)) << error.toStdString();
    // The file is named after the spec's id, with ".desktop", under the data home's applications
    // folder.
    const QString path = home.dataHome() + "/applications/kavrelo-minneskort.desktop";
    EXPECT_EQ(entry->filePath("kavrelo-minneskort"), path);

    const auto groups = readEntry(path);
    const auto main = groups.value("Desktop Entry");
    EXPECT_EQ(main.value("Type"), "Application");
    EXPECT_EQ(main.value("Name"), "Kavrelo Viziredova");
    EXPECT_EQ(main.value("Icon"), "kavrelo");
    // Action ids are numbered from 1 in the order of the spec's links, and each is followed by a
    // semicolon.
    EXPECT_EQ(main.value("Actions"), "link1;link2;link3;");
    bool ok = false;
    EXPECT_EQ(execArguments(main.value("Exec"), &ok), QStringList{"/opt/Kavrelo/KavreloMinnesKort"});
    EXPECT_TRUE(ok);

    const QList<QPair<QString, QString>> expected{
        {"Legimus", "http://www.legimus.se"}, {"MTM", "http://www.mtm.se/"}, {"Kavrelo", "http://www.kavrelo.se/"}};
    for (int i = 0; i < expected.size(); ++i) {
        const auto action = groups.value(QStringLiteral("Desktop Action link%1").arg(i + 1));
        EXPECT_EQ(action.value("Name"), expected[i].first);
        // Each action opens its address through xdg-open, with the address as the only other
        // argument.
        EXPECT_EQ(execArguments(action.value("Exec"), &ok), (QStringList{"xdg-open", expected[i].second}));
        EXPECT_TRUE(ok);
    }
}

// Whatever the addresses and the program path hold, each stays one argument
// of its own: no shell word, field code or second command can come out.
TEST_F(DesktopEntryTest, QuotingKeepsEveryValueOneArgument)
{
    const QString url = "https://example.se/?q=$(touch%20/tmp/x);a='b'&c=`id`#100%25";
    const QString program = "/home/an na/\"Kavrelo\" $HOME\\bin/100% KavreloMinnesKort";
    const DesktopEntrySpec spec{"kavrelo", " Kavrelo\nViziredova", program, QString(), {{"Länk; 1", url}}};
    QString error;
    // The backticks are not allowed in a strict address, so this one is refused.
    EXPECT_FALSE(entry->write(spec, &error));
    EXPECT_TRUE(error.contains("no web address")) << error.toStdString();
    EXPECT_FALSE(QFile::exists(entry->filePath("kavrelo")));

    // The same spec with the backticks replaced: the "$(...)", quotes, '&', '#' and "%25" that
    // remain must still come back as a single argument.
    DesktopEntrySpec accepted = spec;
    accepted.links[0].url = "https://example.se/?q=$(touch%20/tmp/x);a='b'&c=x#100%25";
    ASSERT_TRUE(entry->write(accepted, &error)) << error.toStdString();

    const auto groups = readEntry(entry->filePath("kavrelo"));
    // The leading blank and the newline in the name survive the round trip through the file's
    // escaping.
    EXPECT_EQ(groups.value("Desktop Entry").value("Name"), " Kavrelo\nViziredova");
    bool ok = false;
    // The program path, with its blank, quotes, '$', backslash and lone '%', comes back as exactly
    // one argument, with ok still true.
    EXPECT_EQ(execArguments(groups.value("Desktop Entry").value("Exec"), &ok), QStringList{program});
    EXPECT_TRUE(ok);
    const auto action = groups.value("Desktop Action link1");
    EXPECT_EQ(action.value("Name"), "Länk; 1");
    EXPECT_EQ(execArguments(action.value("Exec"), &ok),
              (QStringList{"xdg-open", "https://example.se/?q=$(touch%20/tmp/x);a='b'&c=x#100%25"}));
    EXPECT_TRUE(ok);
}

TEST_F(DesktopEntryTest, RefusesBadInputAndKeepsTheOldFile)
{
    DesktopEntrySpec spec{"kavrelo", "Kavrelo Viziredova", "/usr/bin/kavrelo", QString(), {{"MTM", "http://www.mtm.se/"}}};
    ASSERT_TRUE(entry->write(spec));
    QFile old(entry->filePath("kavrelo"));
    ASSERT_TRUE(old.open(QIODevice::ReadOnly));
    const QByteArray before = old.readAll();
    old.close();

    // No scheme, an option-like word, a blank inside the host, and an empty string: each is
    // refused with a message.
    for (const QString &bad : {QString("www.mtm.se"), QString("--help"), QString("http://a b/"), QString()}) {
        SCOPED_TRACE(bad.toStdString());
        spec.links = {{"MTM", bad}};
        QString error;
        EXPECT_FALSE(entry->write(spec, &error));
        EXPECT_FALSE(error.isEmpty());
    }
    spec.links.clear();
    // An id that climbs out of the applications folder is also refused.
    spec.id = "../escape";
    EXPECT_FALSE(entry->write(spec));

    ASSERT_TRUE(old.open(QIODevice::ReadOnly));
    // After all these refusals the earlier file keeps its exact bytes.
    EXPECT_EQ(old.readAll(), before);
}

} // namespace
