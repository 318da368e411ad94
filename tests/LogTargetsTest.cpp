/*
 * Checks the log level set, the fixed parts of each log line and how log targets behave when
 * nothing sits in front of them. Level names and bit values come first, then the ten-character
 * level column, the timestamp and the header built from sender, time and level. Recording targets
 * are fed straight through InternalSend to show activation, indent tracking and the lack of level
 * filtering. The debug-strings target writes to an in-memory output, and the platform output
 * writes to a datagram socket that the test binds itself as the log daemon, before and after a
 * restart.
 */
#include "platform/DebugOutput.h"
#include "qcore/LogMessage.h"
#include "qcore/LogTargets.h"
#include "support/ChildTestRun.h"
#include "support/RecordingLogTarget.h"

#include "support/QtPrinters.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTimeZone>

#include <cstring>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

// Keeps each line the debug-strings target writes, in order, so tests compare them instead of
// sending them to the platform.
class LinesOutput : public platform::DebugOutput
{
public:
    void write(const QString &line) override { lines.append(line); }
    QStringList lines;
};

// The header is the fixed text "[H] " rather than a timestamped one, so expected lines stay the
// same from run to run; targets put the indent between header and payload.
ILogMessagePtr message(TLogLevel level, const QString &payload)
{
    return MakeLogMessage(level, QStringLiteral("[H] "), payload);
}

} // namespace

TEST(LogLevels, NamesOrdinalsAndTheFullSet)
{
    // There are nine levels with one bit each, so the full set 0x01FF is the nine low bits. Error
    // is bit 0 and Debug is bit 8, so {Error, Debug} gives 0x0001 | 0x0100 = 0x0101.
    EXPECT_EQ(LogLevels.size(), 9u);
    EXPECT_STREQ(LogLevels[size_t(TLogLevel::Information)], "INFO");
    EXPECT_STREQ(LogLevels[size_t(TLogLevel::LogInternalError)], "LOGINTERNAL");
    EXPECT_EQ(AllLogLevels.bits(), 0x01FF);
    EXPECT_EQ(sizeof(TLogLevel), 1u);
    EXPECT_EQ(sizeof(TLogLevels), 2u);
    const TLogLevels some{TLogLevel::Error, TLogLevel::Debug};
    EXPECT_EQ(some.bits(), 0x0101);
    EXPECT_TRUE(some.contains(TLogLevel::Debug));
    EXPECT_FALSE(some.without(TLogLevel::Debug).contains(TLogLevel::Debug));
}

TEST(LogTarget, LevelColumnIsTenCharactersWide)
{
    // Names are padded with spaces or cut to exactly ten characters: INFO gets six spaces, and
    // LOGINTERNAL, eleven long, loses its last letter.
    const struct { TLogLevel level; const char *column; } cases[] = {
        {TLogLevel::Error, "ERROR     "},        {TLogLevel::Exception, "EXCEPTION "},
        {TLogLevel::Warning, "WARNING   "},      {TLogLevel::Information, "INFO      "},
        {TLogLevel::EnterMethod, "ENTER     "},  {TLogLevel::ExitMethod, "EXIT      "},
        {TLogLevel::Separator, "SEPARATOR "},    {TLogLevel::LogInternalError, "LOGINTERNA"},
        {TLogLevel::Debug, "DEBUG     "},
    };
    for (const auto &c : cases)
        EXPECT_EQ(TLogTarget::LevelColumn(c.level), QString::fromLatin1(c.column));
}

TEST(LogTarget, TimeStampCarriesMillisecondsAndTheOffsetOrZ)
{
    const QDate winter(2024, 1, 31);
    const QDate summer(2024, 7, 1);
    const QTime time(14, 25, 1, 23);
    // Milliseconds take three digits (23 ms gives .023), followed by the offset as ±hh:mm, or Z
    // for UTC; the fixed zone of -(5 × 3600 + 30 × 60) = -19800 seconds prints as -05:30.
    const struct { QDateTime when; const char *stamp; } cases[] = {
        {QDateTime(winter, time, QTimeZone("Europe/Stockholm")), "2024-01-31T14:25:01.023+01:00"},
        {QDateTime(summer, time, QTimeZone("Europe/Stockholm")), "2024-07-01T14:25:01.023+02:00"},
        {QDateTime(winter, time, QTimeZone::utc()), "2024-01-31T14:25:01.023Z"},
        {QDateTime(winter, QTime(3, 4, 5, 6), QTimeZone(-(5 * 3600 + 30 * 60))),
         "2024-01-31T03:04:05.006-05:30"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(TLogTarget::FormatTimeStamp(c.when), QString::fromLatin1(c.stamp));
}

TEST(LogTarget, HeaderHasSenderTimeAndLevel)
{
    RecordingLogTarget target(QStringLiteral("T1"));
    const QString header = target.BuildLogHeader(TLogLevel::Information);
    // The header is "[" sender "|" timestamp ">" ten-character level "] ", anchored at both ends.
    static const QRegularExpression pattern(QStringLiteral(
        R"(^\[JQZ\.Logger \(T1\)\|\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}(Z|[+-]\d\d:\d\d)>INFO      \] $)"));
    EXPECT_TRUE(pattern.match(header).hasMatch()) << header.toStdString();
    // The offset is the one local time has now.
    const QString reference = TLogTarget::FormatTimeStamp(QDateTime::currentDateTime());
    // Date, time and milliseconds take 23 characters, so the rest is the offset alone, "Z" or six
    // characters such as "+01:00", and it must sit just before the header's '>'.
    const QString offset = reference.mid(23);
    EXPECT_EQ(header.mid(header.indexOf('>') - offset.size(), offset.size()), offset);
}

// The header's zone is the process's local zone, not UTC: checked in a child
// copy of this test program that runs in Stockholm's zone.
TEST(LogTarget, HeaderCarriesTheLocalZonesOffset)
{
    // Only TZ changes in the child, so its local time is Stockholm's whatever zone the machine
    // uses.
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("TZ"), QStringLiteral("Europe/Stockholm"));
    // The DISABLED_ prefix keeps gtest from running that test in a normal run; here the child runs
    // it by name, and its result decides this test.
    const ChildTestRun run = runTestInChild(QStringLiteral("LogTarget.DISABLED_HeaderInStockholm"), env);
    EXPECT_TRUE(run.passed()) << run.output.toStdString();
}

TEST(LogTarget, DISABLED_HeaderInStockholm)
{
    // +01:00 in winter, +02:00 in summer; never "Z".
    const int seconds = QTimeZone("Europe/Stockholm").offsetFromUtc(QDateTime::currentDateTimeUtc());
    // An offset of 3600 or 7200 seconds gives "+01:00" or "+02:00".
    const QString offset = QStringLiteral("+0%1:00").arg(seconds / 3600);
    RecordingLogTarget target(QStringLiteral("T1"));
    const QString header = target.BuildLogHeader(TLogLevel::Information);
    EXPECT_TRUE(header.contains(offset + QStringLiteral(">INFO"))) << header.toStdString();
}

TEST(LogTarget, SenderNameFromNameOrCode)
{
    // An empty or whitespace-only name falls back to a sender built from the code; any other name
    // is used as given, surrounding spaces included.
    const struct { const char *name; const char *sender; } cases[] = {
        {"", "JQZ.Logger (C)"},
        {"   ", "JQZ.Logger (C)"},
        {"\t\r\n", "JQZ.Logger (C)"},
        {"App", "App"},
        {"  App ", "  App "},
    };
    for (const auto &c : cases) {
        RecordingLogTarget target(QStringLiteral("C"), QString::fromLatin1(c.name));
        EXPECT_EQ(target.SenderName(), QString::fromLatin1(c.sender)) << c.name;
    }
}

TEST(LogTarget, NewTargetIsInactiveWithAllLevels)
{
    RecordingLogTarget target(QStringLiteral("C"));
    EXPECT_FALSE(target.Active());
    EXPECT_EQ(target.EnabledLogLevels(), AllLogLevels);
    EXPECT_EQ(target.Code(), QStringLiteral("C"));
    EXPECT_EQ(target.CurrentIndent(), 0);
}

TEST(LogTarget, SwitchingReopensAnActiveTarget)
{
    RecordingLogTarget target(QStringLiteral("C"));
    // Deactivating an inactive target neither opens nor closes it; activating an active one closes
    // and reopens it, hence one close and two opens before the final close.
    target.SetActive(false);
    EXPECT_EQ(target.opens + target.closes, 0);
    target.SetActive(true);
    EXPECT_EQ(target.opens, 1);
    target.SetActive(true);
    EXPECT_EQ(target.closes, 1);
    EXPECT_EQ(target.opens, 2);
    EXPECT_TRUE(target.Active());
    target.SetActive(false);
    EXPECT_EQ(target.closes, 2);
    EXPECT_FALSE(target.Active());
}

TEST(LogTarget, IndentFollowsEnterAndExitWhileActive)
{
    RecordingLogTarget target(QStringLiteral("C"));
    // Inactive: nothing is written and the indent stays.
    target.InternalSend(message(TLogLevel::EnterMethod, QStringLiteral("in")));
    EXPECT_TRUE(target.lines.isEmpty());
    EXPECT_EQ(target.CurrentIndent(), 0);

    target.SetActive(true);
    // Enter is written at the current indent and then raises it; exit lowers it first. Outer is at
    // 0, inner at 1, work at 2, then back to 1 and 0. The stray exit at 0 is written at 0 and does
    // not push the indent below zero.
    target.InternalSend(message(TLogLevel::ExitMethod, QStringLiteral("stray exit")));
    target.InternalSend(message(TLogLevel::EnterMethod, QStringLiteral("outer")));
    target.InternalSend(message(TLogLevel::EnterMethod, QStringLiteral("inner")));
    target.InternalSend(message(TLogLevel::Information, QStringLiteral("work")));
    target.InternalSend(message(TLogLevel::ExitMethod, QStringLiteral("inner")));
    target.InternalSend(message(TLogLevel::ExitMethod, QStringLiteral("outer")));
    EXPECT_EQ(target.lines, (QStringList{"[H] stray exit", "[H] outer", "[H]  inner", "[H]   work",
                                         "[H]  inner", "[H] outer"}));
    EXPECT_EQ(target.CurrentIndent(), 0);
}

TEST(LogTarget, LevelFilteringIsLeftToTheLogger)
{
    RecordingLogTarget target(QStringLiteral("C"));
    target.SetActive(true);
    // Only Error is enabled, yet the Debug line is written, because InternalSend does not consult
    // the enabled levels.
    target.SetEnabledLogLevels(TLogLevels{TLogLevel::Error});
    target.InternalSend(message(TLogLevel::Debug, QStringLiteral("still written")));
    EXPECT_EQ(target.lines, QStringList{"[H] still written"});
}

TEST(DebugStringsLogTarget, WritesCompleteLinesToItsOutput)
{
    LinesOutput output;
    const ILogTargetPtr target = MakeDebugStringsLogTarget(QStringLiteral("DEBUGSTRINGS"), QString(), output);
    EXPECT_NE(std::dynamic_pointer_cast<IDebugStringsLogTarget>(target), nullptr);
    EXPECT_EQ(target->SenderName(), QStringLiteral("JQZ.Logger (DEBUGSTRINGS)"));

    // This is sent before activation, so it never reaches the output; the later enter line gives
    // "inside" one space of indent.
    target->InternalSend(message(TLogLevel::Information, QStringLiteral("off")));
    target->SetActive(true);
    target->InternalSend(message(TLogLevel::EnterMethod, QStringLiteral("+Enter method x")));
    target->InternalSend(message(TLogLevel::Information, QStringLiteral("inside")));
    EXPECT_EQ(output.lines, (QStringList{"[H] +Enter method x", "[H]  inside"}));
}

namespace {

// A system log's datagram socket of the test's own.
class LogSocket
{
public:
    // Binds a datagram socket at the path as the log daemon. The zero-initialised address leaves
    // NULs after the copied name.
    explicit LogSocket(const QString &path) : m_path(path)
    {
        m_fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        const QByteArray name = QFile::encodeName(path);
        std::memcpy(address.sun_path, name.constData(), size_t(name.size()));
        m_bound = ::bind(m_fd, reinterpret_cast<const sockaddr *>(&address), sizeof address) == 0;
    }
    // Removing the socket file lets a later LogSocket bind the same path; bind fails while the old
    // file remains.
    ~LogSocket()
    {
        ::close(m_fd);
        QFile::remove(m_path);
    }
    bool bound() const { return m_bound; }

    // The next message, or an empty one when none comes within a few seconds.
    QByteArray receive(int timeoutMs = 5000) const
    {
        pollfd wait{m_fd, POLLIN, 0};
        // poll returns 1 when readable, 0 on timeout and -1 on error; the last two give an empty
        // result.
        if (::poll(&wait, 1, timeoutMs) != 1)
            return {};
        // A datagram longer than 8192 bytes is cut to that size.
        QByteArray buffer(8192, '\0');
        const ssize_t got = ::recv(m_fd, buffer.data(), size_t(buffer.size()), 0);
        return got < 0 ? QByteArray() : buffer.left(got);
    }

private:
    QString m_path;
    int m_fd = -1;
    bool m_bound = false;
};

} // namespace

// The line reaches the log socket as the system log expects it, and again
// after the log daemon restarted; without a daemon it is dropped quietly.
TEST(DebugStringsLogTarget, PlatformOutputAcceptsLines)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("log"));
    const auto output = platform::DebugOutput::createForSocket(path);
    // This is the BSD syslog prefix: priority <15> (facility 1 × 8 + severity 7), month, a
    // space-padded day, the time, a tag, then this process's id in brackets.
    const QRegularExpression shape(QStringLiteral(
        R"(^<15>(Jan|Feb|Mar|Apr|May|Jun|Jul|Aug|Sep|Oct|Nov|Dec) [ \d]\d \d\d:\d\d:\d\d [^ \[]+\[%1\]: )")
                                       .arg(QCoreApplication::applicationPid()));
    {
        LogSocket daemon(path);
        ASSERT_TRUE(daemon.bound());
        output->write(QStringLiteral("kavrelo test line ÅÄÖ"));
        const QString message = QString::fromUtf8(daemon.receive());
        EXPECT_TRUE(shape.match(message).hasMatch()) << message.toStdString();
        EXPECT_TRUE(message.endsWith(QStringLiteral("]: kavrelo test line ÅÄÖ"))) << message.toStdString();
    }
    // The first daemon's destructor removed the socket file, so nothing is bound here and this
    // write has no receiver.
    output->write(QStringLiteral("nobody listens"));
    LogSocket restarted(path);
    ASSERT_TRUE(restarted.bound());
    // This line reaches the socket bound anew at the same path, so the output does not stay tied
    // to the first one.
    output->write(QStringLiteral("after the restart"));
    EXPECT_TRUE(restarted.receive().endsWith("]: after the restart"));
    // The unheard line was never queued, so a short wait is enough to show nothing else arrives.
    EXPECT_TRUE(restarted.receive(100).isEmpty()) << "the line written while nobody listened is dropped";
}
