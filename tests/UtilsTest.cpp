/*
 * Tests the TUtils helpers under GoogleTest: size, date, time and duration text read and written
 * under a chosen default locale, time differences, small string and Base64 helpers, calls deferred
 * to the main thread, images and raw data loaded from Qt resources, the user and computer names,
 * systemd drop-in descriptions, and targets handed to the shell. LocaleTest stores the default
 * locale when the fixture is built and restores it in TearDown, so a test may switch locales with
 * use() as often as it likes. The host-name test starts a child copy of this program in fresh
 * namespaces and runs a DISABLED_ test there, passing the expected values through environment
 * variables. ServiceDescriptionTest sends unit files to a temporary folder through an environment
 * variable, and LinuxShellTest prepares a temporary folder of files for ShellLinux to open.
 */
#include "platform/Shell.h"
#include "platform/linux/ShellLinux.h"
#include "qcore/Assert.h"
#include "qcore/Utils.h"
#include "support/ChildTestRun.h"
#include "support/RecordingShell.h"
#include "support/WaitUntil.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QHostAddress>
#include <QLocale>
#include <QSysInfo>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <thread>

#include <pwd.h>
#include <unistd.h>

// Qt's Q_INIT_RESOURCE may not be used inside a namespace, so the call sits in a static function
// outside the anonymous namespace below.
static void initTestResources()
{
    Q_INIT_RESOURCE(utils_testdata);
}

namespace {

// Swedish writes decimals with a comma and English with a point, which is what the expected texts
// below tell apart.
const QLocale Swedish(QLocale::Swedish, QLocale::Sweden);
const QLocale English(QLocale::English, QLocale::UnitedStates);

// Sets the default locale for one test and puts the old one back.
class LocaleTest : public ::testing::Test
{
protected:
    void TearDown() override { QLocale::setDefault(m_saved); }
    void use(const QLocale &locale) { QLocale::setDefault(locale); }

private:
    // A default-constructed QLocale copies the default locale when the fixture is built, which is
    // before any use() call, so TearDown restores the locale that was in force before the test.
    QLocale m_saved;
};

using NiceSizeTest = LocaleTest;

TEST_F(NiceSizeTest, FollowsTheLocaleAndShowsExactPowersInTheUnitBelow)
{
    const qint64 K = 1024;
    struct Case
    {
        qint64 size;
        const char *swedish;
        const char *english;
    };
    // Sizes up to and including 1024 bytes, and every negative size, show as "-". An exact power
    // of 1024 shows in the unit below it, so K*K = 1048576 gives "1024,0 kb" and not "1,0 Mb".
    // K*K*3/2 = 1572864 gives 1.5 Mb. Tb is the largest unit, so K^5 * 2000 shows as 2048000 Tb.
    const Case cases[] = {
        {0, "-", "-"},
        {1, "-", "-"},
        {1024, "-", "-"},
        {-5, "-", "-"},
        {std::numeric_limits<qint64>::min(), "-", "-"},
        {1025, "1,0 kb", "1.0 kb"},
        {K * K, "1024,0 kb", "1024.0 kb"},
        {K * K * 3 / 2, "1,5 Mb", "1.5 Mb"},
        {K * K * K + 1, "1,0 Gb", "1.0 Gb"},
        {K * K * K * K + 1, "1,0 Tb", "1.0 Tb"},
        {K * K * K * K * K, "1024,0 Tb", "1024.0 Tb"},
        {K * K * K * K * K * 2000, "2048000,0 Tb", "2048000.0 Tb"},
    };
    // Each case is checked under both locales, so the number must be formatted anew on every call
    // rather than cached.
    for (const Case &c : cases) {
        use(Swedish);
        EXPECT_EQ(TUtils::NiceSize(c.size), QString::fromUtf8(c.swedish)) << c.size;
        use(English);
        EXPECT_EQ(TUtils::NiceSize(c.size), QString::fromUtf8(c.english)) << c.size;
    }
}

using TextToDateTimeTest = LocaleTest;

TEST_F(TextToDateTimeTest, DayWordsInEitherLanguageAndCase)
{
    use(Swedish);
    // Today is a whole-day value at midnight, so each day word can be compared exactly against it.
    const double today = TDateTime::fromDate(QDate::currentDate()).value;
    struct Case
    {
        const char *text;
        double expected;
    };
    // Day words work in Swedish and English and in any letter case. "next week" adds seven days,
    // and empty or blank text gives 0 instead of an error.
    const Case cases[] = {
        {"IDAG", today},      {"today", today},          {"Igår", today - 1},
        {"yesterday", today - 1}, {"imorgon", today + 1}, {"TOMORROW", today + 1},
        {"next week", today + 7},  {"", 0},                {"   ", 0},
    };
    for (const Case &c : cases)
        EXPECT_DOUBLE_EQ(TUtils::TextToDateTime(QString::fromUtf8(c.text)).value, c.expected) << c.text;

    // "Nu" is read at the moment of the call, so it is bracketed by a timestamp taken just before
    // and a bound of five seconds rather than compared exactly.
    const double before = TDateTime::now().value;
    const double now = TUtils::TextToDateTime(QStringLiteral("Nu")).value;
    EXPECT_GE(now, before);
    EXPECT_LT(TUtils::SecondsDiff(TDateTime(now), TDateTime(before)), 5.0);
}

TEST_F(TextToDateTimeTest, OtherTextsGoToTheLocaleDateParser)
{
    use(Swedish);
    const double march15 = TDateTime::fromDate(QDate(2024, 3, 15)).value;
    EXPECT_DOUBLE_EQ(TUtils::TextToDateTime(QStringLiteral("2024-03-15")).value, march15);
    // A time of 12:30 adds 12.5/24 of a day to the date's whole-day value.
    EXPECT_NEAR(TUtils::TextToDateTime(QStringLiteral("2024-03-15 12:30")).value, march15 + 12.5 / 24, 1e-9);
    EXPECT_NEAR(TUtils::TextToDateTime(QStringLiteral("2024-03-15 12:30:45")).value,
                march15 + (12.5 * 3600 + 45) / 86400, 1e-9);

    // The UK locale reads day/month/year, so "15/03/2024" gives the same day as the ISO text.
    use(QLocale(QLocale::English, QLocale::UnitedKingdom));
    EXPECT_DOUBLE_EQ(TUtils::TextToDateTime(QStringLiteral("15/03/2024")).value, march15);

    // Only the whole, untrimmed text is a day word.
    for (const char *bad : {" next week", "today ", "snart", "2024-13-45"})
        EXPECT_THROW(TUtils::TextToDateTime(QString::fromUtf8(bad)), EConvertError) << bad;
}

using TextToTimeTest = LocaleTest;

TEST_F(TextToTimeTest, ReadsTimesHoursAndUnitParts)
{
    use(Swedish);
    struct Case
    {
        const char *text;
        double days;
    };
    // Values are fractions of a day. Under Swedish, "1.5" and "1,5" both mean 1.5 hours. Unit
    // parts d, h, m and s may take spaces and either case. Parts out of order ("30m2h") give 0, an
    // unreadable part is skipped ("xh5m" gives five minutes), a bare 12 is 12 hours, and "25",
    // "abc" and "" give 0 without an error.
    const Case cases[] = {
        {"12:30", 12.5 / 24},     {" 12:30:15 ", (12.5 * 3600 + 15) / 86400},
        {"1.5", 1.5 / 24},        {"1,5", 1.5 / 24},
        {"2h30m", 2.5 / 24},      {"2 h 30 m", 2.5 / 24},
        {"1d2h", 1 + 2.0 / 24},   {"2H", 2.0 / 24},
        {"45s", 45.0 / 86400},    {"1d 0h 0m 1s", 1 + 1.0 / 86400},
        {"30m2h", 0},             {"xh5m", 5.0 / 1440},
        {"12", 0.5},              {"25", 0},
        {"abc", 0},               {"", 0},
    };
    for (const Case &c : cases)
        EXPECT_NEAR(TUtils::TextToTime(QString::fromUtf8(c.text)).value, c.days, 1e-12) << c.text;

    const double now = TDateTime::now().value;
    // "NU" gives only the time of day, so it is compared with the fractional part of now, with
    // five seconds of slack.
    const double timeOfDay = TUtils::TextToTime(QStringLiteral("NU")).value;
    EXPECT_GE(timeOfDay, 0.0);
    EXPECT_LT(timeOfDay, 1.0);
    EXPECT_NEAR(timeOfDay, now - std::floor(now), 5.0 / 86400);
}

TEST_F(TextToTimeTest, RejectsUnreadableTimesAndOutOfRangeParts)
{
    use(Swedish);
    // These throw instead of returning 0: 90 minutes, 24 hours or 60 seconds are past a part's
    // range, a negative part is refused, an hh:mm time with bad digits or hour 25 is refused, and
    // a second decimal comma is not a number.
    for (const char *bad : {"90m", "24h", "1h60s", "-1h", "12:xx", "25:00", "1,5,5"})
        EXPECT_THROW(TUtils::TextToTime(QString::fromUtf8(bad)), EConvertError) << bad;

    // Under a point-decimal locale "1.5" becomes "1,5", which is no number there.
    use(English);
    EXPECT_THROW(TUtils::TextToTime(QStringLiteral("1.5")), EConvertError);
    // The colon form does not depend on the decimal separator, so it still reads under English.
    EXPECT_NEAR(TUtils::TextToTime(QStringLiteral("12:30")).value, 12.5 / 24, 1e-12);
}

TEST(TimeToTextTest, WritesNonZeroPartsOnly)
{
    using O = TTimeToTextOption;
    // One day has 1440 minutes, so seven minutes is 7/1440 of a day.
    const double sevenMinutes = 7.0 / 1440;
    struct Case
    {
        double days;
        TTimeToTextOptions options;
        double lengthOfDay;
        const char *expected;
    };
    // Less than a minute writes nothing unless seconds are asked for. Without tttoIncludeDays,
    // whole days are folded into hours: 1.5 days plus 7 minutes gives "36h 7m". With a two-hour
    // day, 4 days + 3 hours gives "2d 3h".
    const Case cases[] = {
        {0, {}, 1, ""},
        {30.0 / 86400, {}, 1, ""},
        {30.0 / 86400, O::tttoIncludeSeconds, 1, "30s"},
        {1.5 + sevenMinutes, O::tttoIncludeDays, 1, "1d 12h 7m"},
        {1.5 + sevenMinutes, {}, 1, "36h 7m"},
        {2 + 61.0 / 86400, O::tttoIncludeDays | O::tttoIncludeSeconds, 1, "2d 1m 1s"},
        // Days too few for one day of the given length are dropped, not
        // carried into the hours.
        {1 + 3.0 / 24, O::tttoIncludeDays, 2, "3h"},
        {4 + 3.0 / 24, O::tttoIncludeDays, 2, "2d 3h"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(TUtils::TimeToText(TDateTime(c.days), c.options, c.lengthOfDay), QString::fromUtf8(c.expected))
            << c.days;
}

TEST(DurationToTextTest, HoursAndMinutesLongAndCompact)
{
    struct Case
    {
        double hours;
        const char *normal;
        const char *compact;
    };
    // The compact form writes h:m with unpadded minutes, so 1.05 h = 63 min gives "1:3" and 2.3 h
    // = 138 min gives "2:18". A whole hour stays "2h", less than an hour is bare minutes ("15"),
    // and zero or negative hours give empty text.
    const Case cases[] = {
        {1.5, "1h 30m", "1:30"}, {2.0, "2h", "2h"},    {0.25, "15m", "15"}, {1.05, "1h 3m", "1:3"},
        {2.3, "2h 18m", "2:18"}, {0, "", ""},          {-1.5, "", ""},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(TUtils::DurationToText(c.hours, false), QString::fromUtf8(c.normal)) << c.hours;
        EXPECT_EQ(TUtils::DurationToText(c.hours, true), QString::fromUtf8(c.compact)) << c.hours;
    }
}

TEST(DiffTest, SignedDifferencesInEachUnit)
{
    // TDateTime values count days. Each Diff(later, earlier) is positive and turns negative when
    // the arguments are swapped, and 45014 - 45000 = 14 days is two weeks.
    const TDateTime a(45000.0);
    const TDateTime b(45000.0 + 1.5); // 36 hours later
    EXPECT_DOUBLE_EQ(TUtils::DaysDiff(b, a), 1.5);
    EXPECT_DOUBLE_EQ(TUtils::DaysDiff(a, b), -1.5);
    EXPECT_DOUBLE_EQ(TUtils::HoursDiff(b, a), 36.0);
    EXPECT_DOUBLE_EQ(TUtils::MinutesDiff(b, a), 2160.0);
    EXPECT_DOUBLE_EQ(TUtils::SecondsDiff(b, a), 129600.0);
    EXPECT_DOUBLE_EQ(TUtils::MilliSecondsDiff(b, a), 129600000.0);
    EXPECT_DOUBLE_EQ(TUtils::WeeksDiff(TDateTime(45014.0), a), 2.0);
}

TEST(SmallHelpersTest, SlashesComparisonsAndBase64)
{
    // Empty text becomes "/", and a trailing backslash is not counted as a separator, so "/" is
    // still appended after it.
    EXPECT_EQ(TUtils::IncludeTrailingSlash(QString()), QStringLiteral("/"));
    EXPECT_EQ(TUtils::IncludeTrailingSlash(QStringLiteral("a/")), QStringLiteral("a/"));
    EXPECT_EQ(TUtils::IncludeTrailingSlash(QStringLiteral("a\\")), QStringLiteral("a\\/"));

    EXPECT_EQ(TUtils::Compare(1, 2), -1);
    EXPECT_EQ(TUtils::Compare(2, 1), 1);
    EXPECT_EQ(TUtils::Compare(-7, -7), 0);
    EXPECT_EQ(TUtils::Compare(1.5f, 0.5f), 1);
    // NaN is neither less than nor greater than 1, so Compare reports it as equal.
    EXPECT_EQ(TUtils::Compare(std::nanf(""), 1.0f), 0);

    EXPECT_TRUE(TUtils::UnAssigned(nullptr));
    EXPECT_FALSE(TUtils::IsApplicationTerminated());

    const QString text = QStringLiteral("Hallå världen");
    // Without an encoding argument the text goes through UTF-8. With Latin1, å and ä take one byte
    // each, so the encoded form differs, and each decode needs the same encoding as its encode.
    EXPECT_EQ(TUtils::Base64Encode(text), QStringLiteral("SGFsbMOlIHbDpHJsZGVu"));
    EXPECT_EQ(TUtils::Base64Decode(QStringLiteral("SGFsbMOlIHbDpHJsZGVu")), text);
    EXPECT_EQ(TUtils::Base64Encode(text, QStringConverter::Latin1), QStringLiteral("SGFsbOUgduRybGRlbg=="));
    EXPECT_EQ(TUtils::Base64Decode(QStringLiteral("SGFsbOUgduRybGRlbg=="), QStringConverter::Latin1), text);
}

TEST(RunInABitTest, RunsLaterOnTheMainThreadNeverInsideTheCall)
{
    QThread *main = QThread::currentThread();
    int runs = 0;
    QThread *ranOn = nullptr;
    // Even with a delay of 0, the call only queues the function: runs is still 0 on return and
    // changes only once waitUntil lets the event loop run.
    TUtils::RunInABit([&] { ++runs; ranOn = QThread::currentThread(); }, 0);
    EXPECT_EQ(runs, 0);
    ASSERT_TRUE(waitUntil([&] { return runs == 1; })) << runs;
    EXPECT_EQ(ranOn, main);

    // From a worker thread, with a delay that must pass first.
    QElapsedTimer clock;
    clock.start();
    qint64 ranAfter = -1;
    // The worker thread only queues the function; it still runs on the main thread, and not before
    // 50 ms have passed on the clock started beforehand.
    std::thread worker([&] { TUtils::RunInABit([&] { ranOn = QThread::currentThread(); ranAfter = clock.elapsed(); }, 50); });
    worker.join();
    ASSERT_TRUE(waitUntil([&] { return ranAfter >= 0; }));
    EXPECT_GE(ranAfter, 50);
    EXPECT_EQ(ranOn, main);

    try {
        // A null function raises EAssertionFailed instead of being queued; FAIL() is reached only
        // if nothing is thrown.
        TUtils::RunInABit(nullptr, 0);
        FAIL() << "no assertion";
    } catch (const EAssertionFailed &e) {
        EXPECT_EQ(e.Message(), QStringLiteral("AProc not assigned"));
    }
}

TEST(ResourceTest, LoadsBitmapsAndRawDataFromTheProgram)
{
    initTestResources();
    // PIXELS is a 2x1 image, red then blue. A missing name raises EResNotFound, and BLOB exists
    // but is no image, so it raises EInvalidGraphic.
    const QImage image = TUtils::LoadFromResource(QStringLiteral("PIXELS"));
    ASSERT_EQ(image.size(), QSize(2, 1));
    EXPECT_EQ(image.pixelColor(0, 0), QColor(Qt::red));
    EXPECT_EQ(image.pixelColor(1, 0), QColor(Qt::blue));
    EXPECT_THROW(TUtils::LoadFromResource(QStringLiteral("MISSING")), EResNotFound);
    EXPECT_THROW(TUtils::LoadFromResource(QStringLiteral("BLOB")), EInvalidGraphic);

    QImage kept(3, 3, QImage::Format_RGB32);
    // An unchanged cacheKey shows that a failed TryLoadFromResource left the target image
    // untouched.
    const qint64 key = kept.cacheKey();
    EXPECT_FALSE(TUtils::TryLoadFromResource(QStringLiteral("MISSING"), kept));
    EXPECT_FALSE(TUtils::TryLoadFromResource(QStringLiteral("BLOB"), kept));
    EXPECT_EQ(kept.cacheKey(), key);
    EXPECT_TRUE(TUtils::TryLoadFromResource(QStringLiteral("PIXELS"), kept));
    EXPECT_EQ(kept.size(), QSize(2, 1));

    // Raw data lands at the stream's position, across more than one buffer.
    QByteArray target("head");
    // The buffer writes into target and is positioned after "head", so the resource data must be
    // appended at that position rather than overwrite from the start.
    QBuffer stream(&target);
    ASSERT_TRUE(stream.open(QIODevice::ReadWrite));
    stream.seek(4);
    EXPECT_TRUE(TUtils::TryLoadFromResource(QStringLiteral("BLOB"), &stream));
    QFile blob(QStringLiteral(":/rcdata/BLOB"));
    ASSERT_TRUE(blob.open(QIODevice::ReadOnly));
    EXPECT_EQ(target, QByteArray("head") + blob.readAll());
    EXPECT_FALSE(TUtils::TryLoadFromResource(QStringLiteral("MISSING"), &stream));
    // The blob is 1280000 bytes, and the failed load of MISSING appended nothing to it.
    EXPECT_EQ(target.size(), 4 + 1280000);

    try {
        // The cast selects the stream overload, whose null target raises an assertion.
        TUtils::TryLoadFromResource(QStringLiteral("MISSING"), static_cast<QIODevice *>(nullptr));
        FAIL() << "no assertion";
    } catch (const EAssertionFailed &e) {
        EXPECT_EQ(e.Message(), QStringLiteral("Destination stream not assigned"));
    }
}

TEST(SystemNamesTest, UserName)
{
    // The expected name is the password entry of the effective user id.
    const passwd *entry = ::getpwuid(::geteuid());
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(TUtils::UserName(), QString::fromLocal8Bit(entry->pw_name));
}

// The computer's name and address under a host name and a hosts file of the
// test's own: a child copy of this test program runs in its own UTS and
// mount namespaces, where the name is set and /etc/hosts replaced.
TEST(SystemNamesTest, ComputerNameAndAddressFollowTheHostName)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString hosts = dir.filePath(QStringLiteral("hosts"));
    const QString nsswitch = dir.filePath(QStringLiteral("nsswitch.conf"));
    {
        QFile file(hosts);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        // The test name maps to an IPv6 address first and then to two IPv4 addresses. The expected
        // address is the first IPv4 one, so IPv6 entries are passed over. The computer name is the
        // part before the first dot.
        file.write("127.0.0.1 localhost\n2001:db8::7 kavrelo-test.example.org kavrelo-test\n"
                   "192.0.2.7 kavrelo-test.example.org kavrelo-test\n198.51.100.9 kavrelo-test.example.org\n");
        QFile switchFile(nsswitch);
        ASSERT_TRUE(switchFile.open(QIODevice::WriteOnly));
        switchFile.write("hosts: files\n"); // no DNS, no name of the machine's own
    }
    const struct { const char *hostName, *computer, *address; } cases[] = {
        {"kavrelo-test.example.org", "kavrelo-test", "192.0.2.7"},
        {"lonely", "lonely", "No. IP Address"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.hostName);
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("KAVRELO_EXPECTED_COMPUTER"), QString::fromLatin1(c.computer));
        env.insert(QStringLiteral("KAVRELO_EXPECTED_ADDRESS"), QString::fromLatin1(c.address));
        // As root, only new UTS and mount namespaces are needed. Otherwise -r also makes a user
        // namespace mapped to root, so hostname and mount are allowed.
        const QStringList unshare = geteuid() == 0 ? QStringList{QStringLiteral("-u"), QStringLiteral("-m")}
                                                   : QStringList{QStringLiteral("-r"), QStringLiteral("-u"),
                                                                 QStringLiteral("-m")};
        // The first "sh" fills $0. The script sets the name, bind-mounts both files, and exits 77
        // if any step fails. shift 3 then drops the three values so that exec runs the remaining
        // arguments.
        const QStringList wrapper =
            QStringList{QStringLiteral("unshare")} + unshare
            + QStringList{QStringLiteral("sh"), QStringLiteral("-c"),
                          QStringLiteral("hostname \"$1\" && mount --bind \"$2\" /etc/hosts && "
                                         "mount --bind \"$3\" /etc/nsswitch.conf || exit 77; shift 3; exec \"$@\""),
                          QStringLiteral("sh"), QString::fromLatin1(c.hostName), hosts, nsswitch};
        const ChildTestRun run =
            runTestInChild(QStringLiteral("SystemNamesTest.DISABLED_NamesInTheNamespace"), env, wrapper);
        // Exit code 77 means the namespace or mounts could not be set up, so the test is skipped
        // instead of failed.
        if (run.finished && run.exitCode == 77)
            GTEST_SKIP() << "no private UTS and mount namespace here: " << run.output.toStdString();
        EXPECT_TRUE(run.passed()) << run.output.toStdString();
    }
}

// The DISABLED_ prefix keeps this test out of ordinary runs. The test above starts it in the
// child, with the expected values in the environment.
TEST(SystemNamesTest, DISABLED_NamesInTheNamespace)
{
    EXPECT_EQ(TUtils::ComputerName(), qEnvironmentVariable("KAVRELO_EXPECTED_COMPUTER"));
    EXPECT_EQ(TUtils::GetLocalIPAddress(), qEnvironmentVariable("KAVRELO_EXPECTED_ADDRESS"));
}

class ServiceDescriptionTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_root.isValid());
        // Set before each test, so every unit file lands under the temporary root.
        qputenv("KAVRELO_SYSTEMD_UNIT_DIR", m_root.path().toUtf8());
    }
    void TearDown() override { qunsetenv("KAVRELO_SYSTEMD_UNIT_DIR"); }

    QString read(const QString &relative)
    {
        QFile file(m_root.filePath(relative));
        // A missing file reads as empty text, so a file that was never written fails the
        // comparisons.
        return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
    }

    QTemporaryDir m_root;
};

TEST_F(ServiceDescriptionTest, WritesOneLineDropInAndRemovesIt)
{
    // The drop-in is description.conf inside the folder "<name>.service.d".
    const QString file = QStringLiteral("kavrelo-sync.service.d/description.conf");
    ASSERT_TRUE(TUtils::SetServiceDescription(QStringLiteral("kavrelo-sync"), QStringLiteral("Synkar böcker")));
    EXPECT_EQ(read(file), QStringLiteral("[Unit]\nDescription=Synkar böcker\n"));

    // A description cannot add settings or specifiers to the unit.
    ASSERT_TRUE(TUtils::SetServiceDescription(QStringLiteral("kavrelo-sync"),
                                              QStringLiteral("x\n[Service]\nExecStart=/bin/sh %n")));
    // Line breaks become spaces, so no new section or setting can start, and % is doubled to %%,
    // so systemd reads no specifier.
    EXPECT_EQ(read(file), QStringLiteral("[Unit]\nDescription=x [Service] ExecStart=/bin/sh %%n\n"));

    // Removal deletes the drop-in folder as well; a second removal finds nothing and returns
    // false.
    EXPECT_TRUE(TUtils::RemoveServiceDescription(QStringLiteral("kavrelo-sync")));
    EXPECT_FALSE(QFileInfo::exists(m_root.filePath(QStringLiteral("kavrelo-sync.service.d"))));
    EXPECT_FALSE(TUtils::RemoveServiceDescription(QStringLiteral("kavrelo-sync")));
}

TEST_F(ServiceDescriptionTest, FalseWhenTheConfigurationCannotBeOpened)
{
    // A name that climbs out of the root and an empty name both return false, and nothing is
    // created under the root.
    EXPECT_FALSE(TUtils::SetServiceDescription(QStringLiteral("../../escape"), QStringLiteral("x")));
    EXPECT_FALSE(TUtils::SetServiceDescription(QString(), QStringLiteral("x")));
    EXPECT_TRUE(QDir(m_root.path()).isEmpty());

    // A root that is a file stands for a folder we may not write.
    const QString blocked = m_root.filePath(QStringLiteral("blocked"));
    // The root is replaced by a plain file, so neither setting nor removing can open the
    // configuration.
    QFile(blocked).open(QIODevice::WriteOnly);
    qputenv("KAVRELO_SYSTEMD_UNIT_DIR", blocked.toUtf8());
    EXPECT_FALSE(TUtils::SetServiceDescription(QStringLiteral("kavrelo"), QStringLiteral("x")));
    EXPECT_FALSE(TUtils::RemoveServiceDescription(QStringLiteral("kavrelo")));
}

// The configuration opens, but the description cannot be written (a folder
// stands where the file goes): an error naming the cause, not false.
TEST_F(ServiceDescriptionTest, AFailedWriteRaisesWithTheCause)
{
    // description.conf is made a folder holding another folder, so the configuration opens but the
    // file cannot be written.
    ASSERT_TRUE(QDir(m_root.path()).mkpath(QStringLiteral("kavrelo.service.d/description.conf/inner")));
    try {
        TUtils::SetServiceDescription(QStringLiteral("kavrelo"), QStringLiteral("x"));
        ADD_FAILURE() << "no error";
    } catch (const EServiceConfigError &e) {
        EXPECT_TRUE(e.Message().startsWith(QStringLiteral("Failed to write the service description: ")))
            << e.Message().toStdString();
    }
}

TEST(ExecuteTest, HandsTheTargetToTheShellInEachForm)
{
    // Every TUtils::Execute call below is recorded in shell.calls, in order.
    RecordingShell shell;

    // With only a target, parameters and work folder are empty and show defaults to true.
    TUtils::Execute(QStringLiteral("/media/card/"));
    TUtils::Execute(QStringLiteral("https://example.org"), QStringLiteral("-x"));
    TUtils::Execute(QStringLiteral("tool"), QStringLiteral("a b"), QStringLiteral("/tmp"), false);
    ASSERT_EQ(shell.calls.size(), 3);
    EXPECT_EQ(shell.calls[0].target, QStringLiteral("/media/card/"));
    EXPECT_TRUE(shell.calls[0].parameters.isEmpty());
    EXPECT_TRUE(shell.calls[0].workFolder.isEmpty());
    EXPECT_TRUE(shell.calls[0].show);
    EXPECT_EQ(shell.calls[1].parameters, QStringLiteral("-x"));
    EXPECT_TRUE(shell.calls[1].show);
    EXPECT_EQ(shell.calls[2].workFolder, QStringLiteral("/tmp"));
    EXPECT_FALSE(shell.calls[2].show);
}

class LinuxShellTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_dir.isValid());
        // notes.txt is marked executable, yet the plan below still opens it as a URL.
        write(QStringLiteral("notes.txt"), "plain text\n", true); // executable bit, as on FAT cards
        // The script writes to out.tmp and then renames it, so out.txt appears only once it is
        // complete and the wait cannot read a half-written file.
        write(QStringLiteral("echo-args"),
              "#!/bin/sh\nfor a in \"$@\"; do printf '%s|' \"$a\"; done > \"$PWD/out.tmp\"\nmv \"$PWD/out.tmp\" \"$PWD/out.txt\"\n", true);
        QDir(m_dir.path()).mkdir(QStringLiteral("Mina böcker"));
    }

    void write(const QString &name, const QByteArray &content, bool executable)
    {
        QFile file(m_dir.filePath(name));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(content);
        if (executable)
            file.setPermissions(file.permissions() | QFile::ExeOwner);
    }

    QTemporaryDir m_dir;
};

TEST_F(LinuxShellTest, ChoosesUrlProgramOrNothing)
{
    using K = platform::ShellLinux::Kind;
    const QString dir = m_dir.path();
    struct Case
    {
        QString target, workFolder;
        K kind;
        QString url;
    };
    // Targets with a scheme pass unchanged. An existing folder, or a file found relative to the
    // work folder, becomes a file URL. An executable script, or a program found by name such as
    // sh, is started as a program. A missing path, empty text or blank text gives Nothing.
    const Case cases[] = {
        {QStringLiteral("https://www.legimus.se/"), {}, K::Url, QStringLiteral("https://www.legimus.se/")},
        {QStringLiteral("mailto:info@example.org"), {}, K::Url, QStringLiteral("mailto:info@example.org")},
        {dir + QStringLiteral("/Mina böcker"), {}, K::Url,
         QUrl::fromLocalFile(dir + QStringLiteral("/Mina böcker")).toString()},
        {QStringLiteral("notes.txt"), dir, K::Url, QUrl::fromLocalFile(dir + QStringLiteral("/notes.txt")).toString()},
        {dir + QStringLiteral("/echo-args"), {}, K::Program, {}},
        {QStringLiteral("sh"), {}, K::Program, {}},
        {dir + QStringLiteral("/missing.txt"), {}, K::Nothing, {}},
        {QString(), {}, K::Nothing, {}},
        {QStringLiteral("   "), {}, K::Nothing, {}},
    };
    for (const Case &c : cases) {
        // plan only classifies the target and starts nothing, so each case can be checked with no
        // side effects.
        const auto plan = platform::ShellLinux::plan(c.target, QString(), c.workFolder);
        EXPECT_EQ(plan.kind, c.kind) << c.target.toStdString();
        if (c.kind == K::Url) {
            EXPECT_EQ(plan.url, c.url) << c.target.toStdString();
        }
    }
}

TEST_F(LinuxShellTest, StartsProgramsWithSplitArgumentsInTheWorkFolder)
{
    platform::ShellLinux shell;
    // Double quotes group "two three" into one argument, while single quotes are kept as literal
    // characters, and $HOME is not expanded.
    shell.open(QStringLiteral("echo-args"), QStringLiteral("one \"two three\" '$HOME;x'"), m_dir.path(), true);
    QFile out(m_dir.filePath(QStringLiteral("out.txt")));
    ASSERT_TRUE(waitUntil([&] { return out.exists() && out.size() > 0; }));
    ASSERT_TRUE(out.open(QIODevice::ReadOnly));
    EXPECT_EQ(out.readAll(), QByteArray("one|two three|'$HOME;x'|"));
}

} // namespace
