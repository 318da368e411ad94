/*
 * Exercises the cloud client against a local HTTP server inside a temporary home. Each test points
 * the client at that server through environment variables or a written cloud.conf, calls
 * PhoneHome, then checks three things: the request the server recorded, the callback the client
 * made and the log it wrote. The fixture calls Finalize and clears both variables before and after
 * every test, so settings loaded in one test never carry into the next. Further tests cover module
 * lookup by name, the size and time limits on an answer, the key's removal from the environment
 * and the warning about a cloud.conf others can read.
 */
#include "qcore/Cloud.h"

#include "platform/Shell.h"
#include "support/FileModes.h"
#include "support/LocalHttpServer.h"
#include "support/LogCapture.h"
#include "support/TemporaryHome.h"
#include "support/WaitUntil.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

#include <gtest/gtest.h>

#include <optional>

using Reply = LocalHttpServer::Reply;

namespace {

// 56 characters of the URL-safe alphabet, the last two padding, as the service issues them.
const QString Key = QStringLiteral("aB3-dE6_gH9iJ2kL5mN8oP1qR4sT7uV0wX3yZ6aB9cD2eF5gH8iJ1k==");
// Sent with every report. The body pattern in the first test expects it in braces and capitals,
// though it is written here in lower case.
const QUuid Serial = QUuid::fromString(QStringLiteral("{6f9619ff-8b86-d011-b42d-00c04fc964ff}"));

class CloudTest : public ::testing::Test
{
protected:
    // Stops at once if the temporary home could not be made, since writeConf insists that the
    // config path lie under it. Finalize runs after the variables are cleared, so nothing loaded
    // earlier survives.
    void SetUp() override
    {
        ASSERT_TRUE(m_home.isValid());
        qunsetenv("KAVRELO_CLOUD_BASEURL");
        qunsetenv("KAVRELO_CLOUD_KEY");
        TCloud::Finalize();
    }

    void TearDown() override
    {
        TCloud::Finalize();
        qunsetenv("KAVRELO_CLOUD_BASEURL");
        qunsetenv("KAVRELO_CLOUD_KEY");
    }

    void useServer(const QString &key = Key)
    {
        // The base ends in /api/ so that the client's endpoint resolves to /api/phoneHome, the
        // path the first test checks on the recorded request.
        qputenv("KAVRELO_CLOUD_BASEURL", (m_server.baseUrl() + QStringLiteral("/api/")).toUtf8());
        qputenv("KAVRELO_CLOUD_KEY", key.toUtf8());
    }

    void writeConf(const QByteArray &content)
    {
        const QString path = TCloudSettings::configFilePath();
        // Writes only when the client's config path lies inside the temporary home, so no test
        // touches a cloud.conf outside it.
        ASSERT_TRUE(path.startsWith(m_home.path()));
        ASSERT_TRUE(QDir().mkpath(QFileInfo(path).path()));
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        // The file is flushed and closed as it leaves scope, before any later load reads it.
        file.write(content);
    }

    TemporaryHome m_home;
    LocalHttpServer m_server;
};

} // namespace

TEST_F(CloudTest, PhoneHomePostsTheReportAndHandsBackTheAnswerOnTheMainThread)
{
    useServer();
    m_server.enqueueReply(Reply::json(200, R"({"currentVersion":"1.8"})"));
    std::optional<TqcoreRESTResponse> answer;
    QThread *answeredOn = nullptr;
    // Set one millisecond back, so a report stamped within the millisecond of the call still
    // passes the lower bound on the sent time.
    const QDateTime before = QDateTime::currentDateTime().addMSecs(-1);
    TCloud::PhoneHome(QStringLiteral("RAZOZOVOZOZA"), Serial, [&](const TqcoreRESTResponse &r) {
        answer = r;
        answeredOn = QThread::currentThread();
    });
    // The callback must not run inside PhoneHome. It comes later through the event loop, which
    // qWaitFor keeps running for up to five seconds.
    EXPECT_FALSE(answer) << "the call must return before the answer";
    ASSERT_TRUE(QTest::qWaitFor([&] { return answer.has_value(); }, 5000));
    const QDateTime after = QDateTime::currentDateTime();

    EXPECT_EQ(answeredOn, QCoreApplication::instance()->thread());
    EXPECT_EQ(answer->FStatusCode, 200);
    EXPECT_EQ(answer->FContent, QStringLiteral(R"({"currentVersion":"1.8"})"));

    ASSERT_EQ(m_server.requestCount(), 1);
    const LocalHttpServer::Request r = m_server.requests().first();
    EXPECT_EQ(r.method, QByteArray("POST"));
    EXPECT_EQ(r.path(), QStringLiteral("/api/phoneHome"));
    EXPECT_EQ(r.queryItem(QStringLiteral("code")), Key);
    EXPECT_EQ(r.header("Content-Type"), QByteArray("application/json"));

    // Pins the whole body and its key order: appCode, the serial in braces and capitals, a time to
    // the millisecond with no zone, fileVersion and os. The time is captured so that it can be
    // bounded by the moments before and after the call.
    const QRegularExpression shape(QString::fromUtf8(
        R"re(^\{"appCode":"RAZOZOVOZOZA","serialNo":"\{6F9619FF-8B86-D011-B42D-00C04FC964FF\}",)re"
        R"re("time":"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3})","fileVersion":"1","os":"WINDOWS"\}$)re"));
    const auto match = shape.match(QString::fromUtf8(r.body));
    ASSERT_TRUE(match.hasMatch()) << r.body.constData();
    const QDateTime sent = QDateTime::fromString(match.captured(1), QStringLiteral("yyyy-MM-dd'T'HH:mm:ss.zzz"));
    ASSERT_TRUE(sent.isValid());
    EXPECT_GE(sent, before);
    EXPECT_LE(sent, after);
}

TEST_F(CloudTest, ErrorAnswerReachesTheCallbackAndAnEmptyCallbackStillSends)
{
    useServer();
    int calls = 0;
    // Each status, including a proxy authentication status and 418, reaches the callback unchanged
    // even though the body is HTML rather than JSON.
    const QList<int> statuses{400, 401, 407, 418, 500};
    for (const int sent : statuses) {
        SCOPED_TRACE(sent);
        m_server.enqueueReply(Reply::withBody(sent, "text/html", "<html>denied</html>"));
        int status = 0;
        TCloud::PhoneHome(QStringLiteral("APP"), Serial, [&](const TqcoreRESTResponse &r) {
            ++calls;
            status = r.FStatusCode;
        });
        // The count to wait for is fixed before waiting, so each round waits for exactly its own
        // callback and not an earlier one.
        const int expected = calls + 1;
        ASSERT_TRUE(QTest::qWaitFor([&] { return calls == expected; }, 5000));
        EXPECT_EQ(status, sent);
    }

    // A later call goes out on a request of its own.
    const int before = m_server.requestCount();
    // An empty callback still sends a request. The 50 ms pause then shows that nothing raised the
    // count past one call per status.
    TCloud::PhoneHome(QStringLiteral("APP"), Serial, {});
    ASSERT_TRUE(m_server.waitForRequests(before + 1));
    EXPECT_EQ(m_server.requests()[before].queryItem(QStringLiteral("code")), Key);
    QTest::qWait(50);
    EXPECT_EQ(calls, statuses.size());
}

TEST_F(CloudTest, SettingsComeFromCloudConfUnlessTheEnvironmentSaysOtherwise)
{
    // With no environment variables set, both the address and the key come from the file.
    writeConf(QStringLiteral(R"({"baseUrl": "%1/api/", "key": "fromFile"})").arg(m_server.baseUrl()).toUtf8());
    TCloud::PhoneHome(QStringLiteral("APP"), Serial, {});
    ASSERT_TRUE(m_server.waitForRequests(1));
    EXPECT_EQ(m_server.requests()[0].queryItem(QStringLiteral("code")), QStringLiteral("fromFile"));

    // Finalize drops the loaded settings so that the next call reads them again. The environment
    // key then wins over the file's key, while the file's address is kept, as the recorded path
    // shows.
    TCloud::Finalize();
    qputenv("KAVRELO_CLOUD_KEY", "fromEnv");
    TCloud::PhoneHome(QStringLiteral("APP"), Serial, {});
    ASSERT_TRUE(m_server.waitForRequests(2));
    EXPECT_EQ(m_server.requests()[1].queryItem(QStringLiteral("code")), QStringLiteral("fromEnv"));
    EXPECT_EQ(m_server.requests()[1].path(), QStringLiteral("/api/phoneHome"));
}

TEST_F(CloudTest, UnusableSettingsSendNothing)
{
    struct Case
    {
        const char *conf; // nullptr: no cloud.conf at all
        const char *envBase;
        const char *problem;
    };
    // An empty problem means usable settings. An https address passes, and so does plain http to
    // the IPv6 loopback. Plain http to any other host is refused, as is https with no host at all.
    const Case cases[] = {
        {nullptr, nullptr, "no service address"},
        {"not json", nullptr, "not a JSON object"},
        {R"({"key": "k"})", nullptr, "no service address"},
        {nullptr, "http://example.org/api/", "must use https"},
        {nullptr, "https://", "not a valid URL"},
        {nullptr, "https://cloud.example.org/api/", ""},
        {nullptr, "http://[::1]:8080/api/", ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.conf ? c.conf : c.envBase ? c.envBase : "nothing");
        // Removed every round so that a file written for an earlier case cannot affect this one.
        QFile::remove(TCloudSettings::configFilePath());
        if (c.conf)
            writeConf(c.conf);
        if (c.envBase)
            qputenv("KAVRELO_CLOUD_BASEURL", c.envBase);
        else
            qunsetenv("KAVRELO_CLOUD_BASEURL");
        const TCloudSettings settings = TCloudSettings::load();
        EXPECT_TRUE(settings.problem.contains(QString::fromLatin1(c.problem))) << settings.problem.toStdString();
        // The expression is true only for an empty problem text, so usable() must agree with
        // whether a problem is named.
        EXPECT_EQ(settings.usable(), *c.problem == '\0');
    }

    // An address that is refused must not reach the log either.
    qputenv("KAVRELO_CLOUD_BASEURL", "http://cloud.example.org/api/");
    qputenv("KAVRELO_CLOUD_KEY", Key.toUtf8());
    LogCapture log;
    bool called = false;
    // Two calls with a refused address yield exactly one log line between them. That line names
    // neither the host nor the start of the key, and no request or callback follows.
    for (int i = 0; i < 2; ++i)
        TCloud::PhoneHome(QStringLiteral("APP"), Serial, [&](const TqcoreRESTResponse &) { called = true; });
    QTest::qWait(100);
    EXPECT_FALSE(called);
    EXPECT_EQ(m_server.requestCount(), 0);
    ASSERT_EQ(log.texts().size(), 1) << log.texts().join(u'\n').toStdString();
    EXPECT_TRUE(log.lines().first().contains(QStringLiteral("WARNING")));
    EXPECT_TRUE(log.texts().first().startsWith(QStringLiteral("Cloud service not configured")));
    EXPECT_FALSE(log.texts().first().contains(QStringLiteral("example.org")));
    EXPECT_FALSE(log.texts().first().contains(Key.left(12)));
}

TEST_F(CloudTest, ASuccessfulCallLogsNothing)
{
    useServer();
    LogCapture log;
    bool called = false;
    TCloud::PhoneHome(QStringLiteral("APP"), Serial, [&](const TqcoreRESTResponse &) { called = true; });
    ASSERT_TRUE(QTest::qWaitFor([&] { return called; }, 5000));
    EXPECT_TRUE(log.texts().isEmpty()) << log.texts().join(u'\n').toStdString();
}

TEST_F(CloudTest, ModulesAreFoundWhateverTheCaseOfTheName)
{
    // Stored under its given name "Books"; every lookup below uses a different letter case.
    TCloud::AddModule(TCloud::MakeModule(QStringLiteral("Books")));
    EXPECT_TRUE(TCloud::HasModule(QStringLiteral("BOOKS")));
    ASSERT_TRUE(TCloud::Module(QStringLiteral("books")));
    EXPECT_EQ(TCloud::Module(QStringLiteral("bOoKs"))->getCode(), QStringLiteral("Books"));
    EXPECT_FALSE(TCloud::HasModule(QStringLiteral("cards")));
    EXPECT_EQ(TCloud::Module(QStringLiteral("cards")), nullptr);

    const IModulePtr replacement = TCloud::MakeModule(QStringLiteral("BOOKS"));
    // Replacing under a differently cased name hits the same entry, so a lookup by the original
    // case returns the replacement.
    TCloud::setModule(QStringLiteral("books"), replacement);
    EXPECT_EQ(TCloud::Module(QStringLiteral("Books")), replacement);
}

// The service's answer is a few dozen bytes. A hostile or broken one of
// 100 MB, with its length, in chunks or up to the connection's end, is cut
// off at the cloud client's limit without being read: the server gets no
// more out than the connection's buffers take before it sees the connection
// closed, the callback never comes, and the log says why.
TEST_F(CloudTest, AnOversizedAnswerIsCutOffUnread)
{
    using Framing = LocalHttpServer::Framing;
    useServer();
    // 100 MiB, far beyond the 32768-byte limit named in the expected log line. It is sent with a
    // length, in chunks and until close, one framing per round.
    constexpr qint64 Huge = 100 * 1024 * 1024;
    for (const Framing framing : {Framing::Length, Framing::Chunked, Framing::Close}) {
        SCOPED_TRACE(framing == Framing::Length    ? "with its length"
                     : framing == Framing::Chunked ? "in chunks"
                                                   : "up to the connection's end");
        // Streams from earlier rounds stay in the list, so this round's stream is the one at the
        // index counted before sending.
        const qsizetype stream = m_server.streams().size();
        m_server.enqueueReply(Reply::stream(Huge, framing));
        LogCapture log;
        bool called = false;
        TCloud::PhoneHome(QStringLiteral("APP"), Serial, [&](const TqcoreRESTResponse &) { called = true; });
        ASSERT_TRUE(waitUntil([&] { return m_server.streams().size() > stream && m_server.streams()[stream].ended; },
                              30000));
        const LocalHttpServer::Stream sent = m_server.streams()[stream];
        EXPECT_TRUE(sent.cutShort()) << sent.written << " of " << sent.total;
        // Having written no more than the connection holds in transit shows that the client closed
        // on reaching its limit instead of draining the answer.
        EXPECT_LE(sent.written, LocalHttpServer::HeldInTransit) << sent.written << " of " << sent.total;
        QTest::qWait(50);
        EXPECT_FALSE(called);
        EXPECT_TRUE(waitUntil([&] {
            return log.texts().size() == 1 && log.texts()[0].contains(QStringLiteral("larger than 32768 bytes"));
        })) << log.texts().join(u'\n').toStdString();
        // The failure log must not carry the first twelve characters of the key.
        EXPECT_FALSE(log.texts().join(u'\n').contains(Key.left(12)));
    }
}

// Each byte in time for the transfer time-out, and yet the call ends at its
// overall deadline (shortened here from the program's 30 s).
TEST_F(CloudTest, ATricklingServerCannotHoldTheCallPastItsDeadline)
{
    useServer();
    // The expected log names 600 ms, so that figure bounds the whole call. The 2000 ms figure is
    // the per-transfer time-out that a steady trickle stays within, and the content limit is kept
    // as PhoneHome uses it.
    TCloud::Initialize(TqcoreRESTLimits{2000, 600, TCloud::PhoneHomeLimits.maxContentBytes});
    m_server.enqueueReply(Reply::trickle(1000, 50));
    LogCapture log;
    bool called = false;
    TCloud::PhoneHome(QStringLiteral("APP"), Serial, [&](const TqcoreRESTResponse &) { called = true; });
    ASSERT_TRUE(waitUntil([&] { return !m_server.streams().isEmpty() && m_server.streams()[0].ended; }, 10000));
    // The trickle is cut short, so the 600 ms deadline ended the call rather than the server
    // finishing.
    EXPECT_TRUE(m_server.streams()[0].cutShort());
    EXPECT_FALSE(called);
    EXPECT_TRUE(waitUntil([&] {
        return log.texts().size() == 1 && log.texts()[0].contains(QStringLiteral("no complete answer within 600 ms"));
    })) << log.texts().join(u'\n').toStdString();
}

// The key is taken out of the environment as the program starts: what the
// program starts later (the welcome browser, a link's program, through
// QProcess or the desktop shell) does not inherit it, and the call still
// carries it.
TEST_F(CloudTest, TheKeyLeavesTheEnvironmentAndStillReachesTheService)
{
    useServer();
    // After this the variable is gone from this process, yet the call at the end still sends the
    // same key.
    TCloudSettings::takeKeyFromEnvironment();
    EXPECT_FALSE(qEnvironmentVariableIsSet("KAVRELO_CLOUD_KEY"));

    QProcess child;
    // A child started through QProcess inherits the base URL but neither the key's name nor its
    // value.
    child.start(QStringLiteral("env"), {});
    ASSERT_TRUE(child.waitForFinished(10000));
    const QByteArray childEnvironment = child.readAllStandardOutput();
    EXPECT_TRUE(childEnvironment.contains("KAVRELO_CLOUD_BASEURL="));
    EXPECT_FALSE(childEnvironment.contains("KAVRELO_CLOUD_KEY"));
    EXPECT_FALSE(childEnvironment.contains(Key.toUtf8()));

    // A program opened through the desktop shell writes what it inherited.
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString script = dir.filePath(QStringLiteral("show-env"));
    const QString written = dir.filePath(QStringLiteral("env.txt"));
    {
        QFile file(script);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        // The script writes to a .part file and then renames it, so the wait on the final name
        // never reads half-written output.
        file.write("#!/bin/sh\nenv > \"$1.part\" && mv \"$1.part\" \"$1\"\n");
    }
    ASSERT_TRUE(QFile::setPermissions(script, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
    // The argument is quoted because the temporary directory's path may contain spaces.
    platform::Shell::instance().open(script, QLatin1Char('"') + written + QLatin1Char('"'), QString(), true);
    ASSERT_TRUE(waitUntil([&] { return QFile::exists(written); }, 10000));
    QFile shown(written);
    ASSERT_TRUE(shown.open(QIODevice::ReadOnly));
    const QByteArray shellEnvironment = shown.readAll();
    EXPECT_TRUE(shellEnvironment.contains("KAVRELO_CLOUD_BASEURL="));
    EXPECT_FALSE(shellEnvironment.contains("KAVRELO_CLOUD_KEY"));

    TCloud::PhoneHome(QStringLiteral("APP"), Serial, {});
    ASSERT_TRUE(m_server.waitForRequests(1));
    EXPECT_EQ(m_server.requests()[0].queryItem(QStringLiteral("code")), Key);
}

// cloud.conf holds the key: one that group or others can read is named in
// a warning, with the mode it should have.
TEST_F(CloudTest, ACloudConfOpenToOthersIsWarnedAbout)
{
    writeConf(QStringLiteral(R"({"baseUrl": "%1/api/", "key": "fromFile"})").arg(m_server.baseUrl()).toUtf8());
    // Any bit in 077 lets group or others in. So 0644, 0640 and 0604 each warn once, while 0600
    // and 0400 stay silent. The settings remain usable in every case.
    for (const int mode : {0644, 0640, 0604, 0600, 0400}) {
        SCOPED_TRACE(mode);
        ASSERT_TRUE(setFileMode(TCloudSettings::configFilePath(), mode));
        LogCapture log;
        const TCloudSettings settings = TCloudSettings::load();
        EXPECT_TRUE(settings.usable());
        if ((mode & 077) != 0) {
            ASSERT_EQ(log.texts().size(), 1);
            EXPECT_TRUE(log.lines()[0].contains(QStringLiteral("WARNING")));
            EXPECT_TRUE(log.texts()[0].contains(QStringLiteral("should have mode 0600"))) << log.texts()[0].toStdString();
            EXPECT_TRUE(log.texts()[0].contains(TCloudSettings::configFilePath()));
            // The warning names the path and the mode it should have, but never the key read from
            // the file.
            EXPECT_FALSE(log.texts()[0].contains(QStringLiteral("fromFile")));
        } else {
            EXPECT_TRUE(log.texts().isEmpty()) << log.texts().join(u'\n').toStdString();
        }
    }
}
