#include "app/VersionCheck.h"
#include "support/LogCapture.h"

#include <QLocale>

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
        {"number value", R"({"currentVersion":2.5})", true, false},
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

} // namespace
