#include "app/VersionCheck.h"
#include "qcore/Cloud.h"
#include "support/LocalHttpServer.h"
#include "support/LogCapture.h"
#include "support/TemporaryHome.h"
#include "support/WaitUntil.h"

#include <QLocale>
#include <QTest>

#include <iostream>

#include <gtest/gtest.h>

namespace {

struct VersionCase
{
    const char *announced;
    const char *file;
    bool newer;
};

const VersionCase kCases[] = {
    {"1.8", "1.7.1.0", true},
    {"2.0", "1.7.1.0", true},
    {"1.7", "1.7.1.0", false},
    {"1.6", "1.7.1.0", false},
    {"1.10", "1.7.1.0", false}, // reads as 1.1
    {"1.10", "1.09.0.0", true}, // 1.1 against 1.09
    {"0.9", "1.7.1.0", false},
    {"1.7.5", "1.7.1.0", false}, // release and build never count
    {"1.8.0.0", "1.7.9.9", true},
    {"1.x", "1.7.1.0", false},   // not a number: 0
    {"x.9", "0.1.0.0", false},
    {"", "1.7.1.0", false},
    {"   ", "0.0.0.0", false},
    {"2", "1.7.1.0", true},      // no minor: 2.0
    {"1", "1.0.0.0", false},
    {"1.8", "", true},           // no own version: reads as 0
    {" 1.8", "1.7.1.0", true},
    {"1,5.2", "1.0.0.0", false}, // a comma inside a part is no number
    {"1e1.0", "9.0.0.0", false},  // 1e1,0 is not read as 10
};

TEST(VersionCheckTest, ComparesMajorAndMinorAsADecimal)
{
    for (const VersionCase &c : kCases) {
        SCOPED_TRACE(std::string(c.announced) + " vs " + c.file);
        EXPECT_EQ(VersionCheck::IsNewerVersion(QString::fromLatin1(c.announced), QString::fromLatin1(c.file)),
                  c.newer);
    }
}

TEST(VersionCheckTest, RegionalSettingsDoNotMatter)
{
    for (const QLocale::Language language : {QLocale::Swedish, QLocale::English, QLocale::German}) {
        QLocale::setDefault(QLocale(language));
        EXPECT_TRUE(VersionCheck::IsNewerVersion(QStringLiteral("1.8"), QStringLiteral("1.7.1.0")));
        EXPECT_DOUBLE_EQ(VersionCheck::MajorMinorValue(QStringLiteral("1.25.3.4")), 1.25);
    }
    QLocale::setDefault(QLocale::c());
}

struct AnswerCase
{
    const char *name;
    QByteArray content;
    bool notify;
    bool logged;
};

// The main window's own handling of the answer, with the comparison as its
// check; a check that fails is logged like an answer that does not read.
TEST(VersionCheckTest, ReadsTheCloudAnswer)
{
    const AnswerCase cases[] = {
        {"newer", R"({"currentVersion":"1.8","other":1})", true, false},
        {"older", R"({"currentVersion":"1.6"})", false, false},
        {"null", R"({"currentVersion":null})", false, false},
        {"missing", R"({"status":"ok"})", false, false},
        {"empty", R"({"currentVersion":""})", false, false},
        {"blank", R"({"currentVersion":"  "})", false, false},
        {"HTML error page", "<html><body>502 Bad Gateway</body></html>", false, true},
        {"empty content", "", false, true},
        {"not an object", "[\"1.8\"]", false, true},
        {"the notice fails", R"({"currentVersion":"9.0"})", false, true},
    };
    for (const AnswerCase &c : cases) {
        SCOPED_TRACE(c.name);
        LogCapture log;
        bool notified = false;
        VersionCheck::HandlePhoneHomeResult(c.content, [&](const QString &current) {
            if (!VersionCheck::IsNewerVersion(current, QStringLiteral("1.7.1.0")))
                return;
            if (current == QStringLiteral("9.0"))
                throw std::runtime_error("no notification service");
            notified = true;
        });
        EXPECT_EQ(notified, c.notify);
        if (c.logged) {
            ASSERT_EQ(log.lines().size(), 1);
            EXPECT_TRUE(log.lines()[0].contains(QStringLiteral("EXCEPTION ")));
            EXPECT_TRUE(log.texts()[0].contains(QStringLiteral(" - Failed to parse or handle PhoneHome result (")));
        } else {
            EXPECT_TRUE(log.lines().isEmpty());
        }
    }
}

// A cloud answer is foreign input. One that nests without end, or holds
// "currentVersion" as anything but a string, is no answer: no notice, one
// log line that names the reason, and the program goes on. Each answer goes
// the program's whole way: the local server, the cloud client, the main
// window's reading of it.
class HostileAnswerTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_home.isValid());
        TCloud::Finalize();
        qputenv("KAVRELO_CLOUD_BASEURL", (m_server.baseUrl() + QStringLiteral("/api/")).toUtf8());
        qputenv("KAVRELO_CLOUD_KEY", "key");
    }

    void TearDown() override
    {
        TCloud::Finalize();
        qunsetenv("KAVRELO_CLOUD_BASEURL");
        qunsetenv("KAVRELO_CLOUD_KEY");
    }

    // Serves the answer and hands it on as the main window does; true when
    // no notice came and the log holds exactly one line naming the reason.
    bool refused(const QByteArray &answer, const QString &reason)
    {
        m_server.enqueueReply(LocalHttpServer::Reply::json(200, answer));
        LogCapture log;
        bool answered = false;
        bool notified = false;
        TCloud::PhoneHome(QStringLiteral("RAZOZOVOZOZA"), QUuid::createUuid(), [&](const TqcoreRESTResponse &r) {
            answered = true;
            notified = handle(r.FContent.toUtf8());
        });
        if (!waitUntil([&] { return answered; }, 10000)) {
            std::cerr << "no answer; log: " << log.texts().join(u'\n').toStdString() << std::endl;
            return false;
        }
        return onlyLogged(log, notified, reason);
    }

    // The same for content handed straight to the main window's reading.
    static bool refusedDirectly(const QByteArray &content, const QString &reason)
    {
        LogCapture log;
        const bool notified = handle(content);
        return onlyLogged(log, notified, reason);
    }

    // Whether the main window's reading of the content raised the notice.
    static bool handle(const QByteArray &content)
    {
        bool notified = false;
        VersionCheck::HandlePhoneHomeResult(content, [&](const QString &current) {
            notified = VersionCheck::IsNewerVersion(current, QStringLiteral("1.7.1.0"));
        });
        return notified;
    }

    static bool onlyLogged(const LogCapture &log, bool notified, const QString &reason)
    {
        const QStringList lines = log.texts();
        const bool ok = !notified && lines.size() == 1
                        && lines[0].contains(QStringLiteral(" - Failed to parse or handle PhoneHome result ("))
                        && lines[0].contains(reason);
        if (!ok)
            std::cerr << "notified " << notified << ", log: " << lines.join(u'\n').toStdString() << std::endl;
        return ok;
    }

    TemporaryHome m_home;
    LocalHttpServer m_server;
};

// {"currentVersion": [[[...inner...]]]} with `depth` arrays, or objects
// {"a": {"a": ... inner ...}}.
QByteArray nested(int depth, bool objects, const QByteArray &inner)
{
    const QByteArray open = objects ? QByteArray("{\"a\":") : QByteArray("[");
    const QByteArray close = objects ? "}" : "]";
    return "{\"currentVersion\":" + open.repeated(depth) + inner + close.repeated(depth) + "}";
}

TEST_F(HostileAnswerTest, AnswerOfTheWrongTypeIsNoAnswer)
{
    const std::pair<const char *, QByteArray> cases[] = {
        {"number", R"({"currentVersion":2.5})"},
        {"integer", R"({"currentVersion":9})"},
        {"true", R"({"currentVersion":true})"},
        {"object", R"({"currentVersion":{"major":9,"minor":0}})"},
        {"array", R"({"currentVersion":["9.0"]})"},
        {"a string, then a number", R"({"currentVersion":"9.0","currentVersion":9})"},
    };
    for (const auto &[name, answer] : cases) {
        SCOPED_TRACE(name);
        EXPECT_TRUE(refused(answer, QStringLiteral("\"currentVersion\" in the PhoneHome result is not a string")));
    }
    // The member in a nested object is not the answer's own.
    m_server.enqueueReply(LocalHttpServer::Reply::json(200, R"({"x":{"currentVersion":"9.0"},"currentVersion":"1.8"})"));
    QString seen;
    TCloud::PhoneHome(QStringLiteral("APP"), QUuid::createUuid(), [&](const TqcoreRESTResponse &r) {
        VersionCheck::HandlePhoneHomeResult(r.FContent.toUtf8(), [&](const QString &current) { seen = current; });
    });
    ASSERT_TRUE(waitUntil([&] { return !seen.isEmpty(); }));
    EXPECT_EQ(seen, QStringLiteral("1.8"));
}

// Run in a child copy of the test: reading such an answer once overflowed
// the stack, which must not take the other tests along. The deepest answers
// are larger than the cloud client takes, so they are read directly; through
// the whole way, the deepest that fits under the size limit.
TEST_F(HostileAnswerTest, DeepNestingIsRefusedBeforeItIsRead)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const int max = VersionCheck::MaxAnswerNesting;
    const QString tooDeep = QStringLiteral("nests deeper than %1 levels").arg(max);
    EXPECT_EXIT(std::_Exit(refusedDirectly(nested(100000, false, ""), tooDeep) ? 0 : 1),
                ::testing::ExitedWithCode(0), "");
    EXPECT_EXIT(std::_Exit(refusedDirectly(nested(100000, true, "1"), tooDeep) ? 0 : 1),
                ::testing::ExitedWithCode(0), "");
    const QByteArray deepest = nested(16000, false, "");
    ASSERT_LE(deepest.size(), TCloud::PhoneHomeLimits.maxContentBytes);
    EXPECT_EXIT(std::_Exit(refused(deepest, tooDeep) ? 0 : 1), ::testing::ExitedWithCode(0), "");
    EXPECT_EXIT(std::_Exit(refused(nested(max, false, "\"9.0\""), tooDeep) ? 0 : 1), ::testing::ExitedWithCode(0),
                "");

    // As deep as allowed is read, and is no string.
    EXPECT_TRUE(refused(nested(max - 1, false, "\"9.0\""), QStringLiteral("is not a string")));
}

} // namespace
