/*
 * Tests Linux process listing and autostart entries. SecondCopyTest runs a copy of sleep under a
 * name unique to this test process, to check case-insensitive lookup and the fields of the process
 * list. ProcessesLinux is pointed at a fake /proc tree to check how names come from the exe link
 * or argv[0]. The autostart tests write .desktop files under a temporary home and read the Exec
 * line back with parseExec, checking that the program and its arguments survive quoting, and that
 * the error texts appear when the folder cannot be written or an entry cannot be removed.
 */
#include "platform/linux/AutostartLinux.h"
#include "platform/linux/ProcessesLinux.h"
#include "qcore/Windows.h"
#include "support/TemporaryHome.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

// gtest picks this overload to show QString values as text in failure messages.
static void PrintTo(const QString &text, std::ostream *os)
{
    *os << '"' << text.toStdString() << '"';
}

namespace {

// A copy of `sleep` under a name of our own, so that no other process of the
// machine (or a parallel test) shares it.
class SecondCopyTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_dir.isValid());
        const QString sleep = QStandardPaths::findExecutable(QStringLiteral("sleep"));
        ASSERT_FALSE(sleep.isEmpty());
        // The pid in the name, e.g. KvSleeper4321, keeps parallel runs of this test from seeing
        // each other's copy.
        m_name = QStringLiteral("KvSleeper%1").arg(QCoreApplication::applicationPid());
        m_path = m_dir.filePath(m_name);
        ASSERT_TRUE(QFile::copy(sleep, m_path));
    }

    void TearDown() override
    {
        // Kills a child still running when a test fails early, so no sleeper outlives the fixture.
        if (m_child.state() != QProcess::NotRunning) {
            m_child.kill();
            m_child.waitForFinished();
        }
    }

    QTemporaryDir m_dir;
    QString m_name;
    QString m_path;
    QProcess m_child;
};

TEST_F(SecondCopyTest, SeesAnotherProcessOfTheSameNameInAnyCase)
{
    EXPECT_FALSE(IsProcessLoaded(m_name));
    m_child.start(m_path, {QStringLiteral("60")});
    ASSERT_TRUE(m_child.waitForStarted());

    EXPECT_TRUE(IsProcessLoaded(m_name));
    // The lookup ignores case, yet a name with one extra character does not match, so it is not a
    // prefix match.
    EXPECT_TRUE(IsProcessLoaded(m_name.toUpper()));
    EXPECT_FALSE(IsProcessLoaded(m_name + QStringLiteral("x")));

    std::unique_ptr<TProcessList> list;
    ASSERT_TRUE(TryProcessList(list));
    const TProcess *found = list->ByName(m_name.toLower());
    ASSERT_NE(found, nullptr);
    EXPECT_EQ(found->ProcessId(), static_cast<quint32>(m_child.processId()));
    EXPECT_EQ(found->FileName(), m_path);
    EXPECT_FALSE(found->IsCurrentProcess());
    EXPECT_TRUE(list->IfExists(found->ProcessId()));

    m_child.kill();
    ASSERT_TRUE(m_child.waitForFinished());
    // After the child exits, its name must be gone, so the lookup reads the live process set on
    // each call.
    EXPECT_FALSE(IsProcessLoaded(m_name));
}

TEST(ProcessListTest, NeverHoldsTheCallingProcessOrNamelessEntries)
{
    std::unique_ptr<TProcessList> list;
    ASSERT_TRUE(TryProcessList(list));
    ASSERT_GT(list->Count(), 0);
    // The calling process is left out of the list even though it is running.
    EXPECT_FALSE(list->IfExists(static_cast<quint32>(QCoreApplication::applicationPid())));
    EXPECT_FALSE(list->IfExists(quint32(0xFFFFFFF0)));
    for (const auto &[id, process] : list->Items()) {
        EXPECT_EQ(id, process->ProcessId());
        EXPECT_FALSE(process->Name().isEmpty());
        EXPECT_FALSE(process->IsCurrentProcess());
    }
}

TEST(ProcessesLinuxTest, NamesFromTheExeLinkElseFromArgvZero)
{
    QTemporaryDir proc;
    ASSERT_TRUE(proc.isValid());
    // Makes a directory named after the pid under the fake /proc root and returns its path.
    const auto folder = [&](const char *pid) {
        QDir(proc.path()).mkdir(QString::fromUtf8(pid));
        return proc.filePath(QString::fromUtf8(pid));
    };
    const auto writeFile = [](const QString &path, const QByteArray &content) {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(content);
    };
    // The exe link wins: the name is the target's last path part, spaces kept, and executablePath
    // returns the whole target.
    QFile::link(QStringLiteral("/opt/app/Foo Bar"), folder("100") + QStringLiteral("/exe"));
    // The length 27 is given because the literal holds NULs: 16 characters plus NUL, then 9 plus
    // NUL. argv[0]'s last path part gives "python3"; with no exe link, executablePath(200) is
    // empty.
    writeFile(folder("200") + QStringLiteral("/cmdline"), QByteArray("/usr/bin/python3\0script.py\0", 27));
    // An empty cmdline still yields an entry, but with an empty name.
    writeFile(folder("300") + QStringLiteral("/cmdline"), QByteArray()); // a kernel thread
    // The " (deleted)" suffix on the link target is dropped from the name.
    QFile::link(QStringLiteral("/nowhere/tool (deleted)"), folder("400") + QStringLiteral("/exe"));
    // "self" is not numeric and must not appear in the snapshot.
    folder("self");

    platform::ProcessesLinux processes(proc.path());
    QMap<quint32, QString> names;
    for (const auto &entry : processes.snapshot())
        names.insert(entry.processId, entry.name);
    const QMap<quint32, QString> expected{{100, QStringLiteral("Foo Bar")},
                                          {200, QStringLiteral("python3")},
                                          {300, QString()},
                                          {400, QStringLiteral("tool")}};
    EXPECT_EQ(names, expected);
    EXPECT_EQ(processes.executablePath(100), QStringLiteral("/opt/app/Foo Bar"));
    EXPECT_EQ(processes.executablePath(200), QString());
}

// Reads an Exec value back the way a desktop does: the general string escapes
// first, then the quoting rules of the Exec key.
QStringList parseExec(const QString &raw)
{
    // The first pass handles \n, \t and \s; any other escaped character is kept as is, so "\\"
    // becomes "\". A trailing lone backslash stays.
    QString value;
    for (qsizetype i = 0; i < raw.size(); ++i) {
        if (raw[i] == QLatin1Char('\\') && i + 1 < raw.size()) {
            const QChar next = raw[++i];
            value += next == QLatin1Char('n') ? QChar(u'\n')
                   : next == QLatin1Char('t') ? QChar(u'\t')
                   : next == QLatin1Char('s') ? QChar(u' ')
                                              : next;
        } else {
            value += raw[i];
        }
    }
    QStringList args;
    QString current;
    bool inQuotes = false, started = false;
    for (qsizetype i = 0; i < value.size(); ++i) {
        const QChar c = value[i];
        // Only the pair "%%" counts: it yields one '%', while a single '%' before other text, as
        // in "%u", is kept verbatim.
        const bool percent = c == QLatin1Char('%') && i + 1 < value.size() && value[i + 1] == QLatin1Char('%');
        if (inQuotes) {
            if (c == QLatin1Char('\\') && i + 1 < value.size())
                current += value[++i];
            else if (percent)
                current += value[++i];
            else if (c == QLatin1Char('"'))
                inQuotes = false;
            else
                current += c;
        } else if (c == QLatin1Char('"')) {
            // Marking started here makes an empty quoted pair "" yield an empty argument.
            inQuotes = started = true;
        } else if (c == QLatin1Char(' ')) {
            // Runs of spaces outside quotes produce no empty arguments, because only a started
            // argument is appended.
            if (started)
                args << current;
            current.clear();
            started = false;
        } else if (percent) {
            current += c;
            ++i;
            started = true;
        } else {
            current += c;
            started = true;
        }
    }
    if (started)
        args << current;
    return args;
}

class AutostartTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_home.isValid());
    }

    // Returns an empty string when the entry file does not exist.
    QString entry(const QString &fileName)
    {
        QFile file(QDir(m_home.configHome()).filePath(QStringLiteral("autostart/") + fileName));
        return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
    }

    // Returns the text after the first line beginning with "Exec=", or an empty string if there is
    // none.
    static QString execLine(const QString &text)
    {
        for (const QString &line : text.split(QLatin1Char('\n'))) {
            if (line.startsWith(QStringLiteral("Exec=")))
                return line.mid(5);
        }
        return {};
    }

    TemporaryHome m_home;
};

TEST_F(AutostartTest, EntryStartsThisProgramAndIsReplacedOrRemoved)
{
    const QString title = QStringLiteral("Kavrelo Viziredova");
    const QString file = title + QStringLiteral(".desktop");
    // An empty program path means this test binary: the Exec line holds its quoted path, a space
    // and the empty arguments.
    SetAppToStartWithWindows(title, QString(), QString());
    const QString first = entry(file);
    EXPECT_EQ(execLine(first),
              QStringLiteral("\"") + QCoreApplication::applicationFilePath() + QStringLiteral("\" "));
    EXPECT_TRUE(first.startsWith(QStringLiteral("[Desktop Entry]\nType=Application\nName=Kavrelo Viziredova\n")));

    // Writing again under the same title replaces the file, so the folder still holds one entry.
    SetAppToStartWithWindows(title, QStringLiteral("/opt/kavrelo/bin/kavrelo"), QStringLiteral("--tyst"));
    EXPECT_EQ(execLine(entry(file)), QStringLiteral("\"/opt/kavrelo/bin/kavrelo\" --tyst"));
    EXPECT_EQ(QDir(QDir(m_home.configHome()).filePath(QStringLiteral("autostart"))).entryList(QDir::Files).size(), 1);

    RemoveAppFromStartingWithWindows(title);
    EXPECT_FALSE(QFileInfo::exists(QDir(m_home.configHome()).filePath(QStringLiteral("autostart/") + file)));
    // Removing a missing entry, whether just removed or never written, must not throw.
    EXPECT_NO_THROW(RemoveAppFromStartingWithWindows(title));
    EXPECT_NO_THROW(RemoveAppFromStartingWithWindows(QStringLiteral("Never written")));
}

TEST_F(AutostartTest, SpecialCharactersCannotChangeTheCommand)
{
    const QString program = QStringLiteral("/opt/my apps/$(rm -rf ~)/x\"y\\z`id`%f 100%");
    // The title holds path separators and a newline, and the program and arguments hold quotes,
    // backslashes, $(), backticks and '%'. There must still be one file inside the autostart
    // folder and one Exec line, and parsing that line must return the program unchanged, "b c" as
    // one argument, and %u and ;rm as literals.
    SetAppToStartWithWindows(QStringLiteral("Kavrelo/../../evil\nExec=x"), program,
                             QStringLiteral("--a \"b c\" %u ;rm"));
    const QStringList files = QDir(QDir(m_home.configHome()).filePath(QStringLiteral("autostart"))).entryList(QDir::Files);
    ASSERT_EQ(files.size(), 1);
    const QString text = entry(files.first());
    EXPECT_EQ(text.count(QStringLiteral("\nExec=")), 1);
    EXPECT_EQ(parseExec(execLine(text)),
              (QStringList{program, QStringLiteral("--a"), QStringLiteral("b c"), QStringLiteral("%u"),
                           QStringLiteral(";rm")}));
}

TEST_F(AutostartTest, UnwritableFolderRaisesTheErrorTexts)
{
    // XDG_CONFIG_HOME naming a file: the autostart folder cannot be made.
    const QString blocked = QDir(m_home.configHome()).filePath(QStringLiteral("blocked"));
    // Creates an empty file at the path that XDG_CONFIG_HOME will name, so the autostart folder
    // cannot be created beneath it.
    QFile(blocked).open(QIODevice::WriteOnly);
    qputenv("XDG_CONFIG_HOME", blocked.toUtf8());
    try {
        SetAppToStartWithWindows(QStringLiteral("Kavrelo Viziredova"), QString(), QString());
        FAIL() << "no exception";
    } catch (const EAutostartError &e) {
        EXPECT_EQ(e.Message(), QStringLiteral("SetAppToStartWithWindows failed, probably because write access to "
                                              "registry was not granted"));
    }

    // An entry that cannot be deleted (a non-empty folder in its place).
    qputenv("XDG_CONFIG_HOME", m_home.configHome().toUtf8());
    // A non-empty directory sits where Stuck.desktop would be, so deleting the entry fails and the
    // removal error text is expected.
    QDir().mkpath(QDir(m_home.configHome()).filePath(QStringLiteral("autostart/Stuck.desktop/inner")));
    try {
        RemoveAppFromStartingWithWindows(QStringLiteral("Stuck"));
        FAIL() << "no exception";
    } catch (const EAutostartError &e) {
        EXPECT_EQ(e.Message(), QStringLiteral("RemoveAppAppToStartWithWindows failed, probably because write access "
                                              "to registry was not granted"));
    }
}

} // namespace
