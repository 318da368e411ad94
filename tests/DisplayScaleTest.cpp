#include "platform/DisplayScale.h"
#include "support/ChildTestRun.h"

#include <gtest/gtest.h>

#include <QWidget>

// The offscreen screen has a device pixel ratio of 1 at 96 dpi.
TEST(DisplayScale, OffscreenScreenIsAHundredPercent)
{
    auto scale = platform::DisplayScale::create();
    QWidget window;
    EXPECT_EQ(scale->percent(&window), 100);
    EXPECT_EQ(scale->percent(nullptr), 100);
}

// Screens of other scales, each in a child copy of this test program, since
// Qt reads its scaling from the environment once at start: the pixel ratio
// and the logical dots per inch both count.
TEST(DisplayScale, FollowsThePixelRatioAndTheLogicalDpi)
{
    const struct { const char *scaleFactor, *fontDpi; int percent; } cases[] = {
        {"1.25", nullptr, 125}, {"1.5", nullptr, 150}, {"2", nullptr, 200},
        {nullptr, "120", 125}, {nullptr, "144", 150}, {"2", "144", 300},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.percent);
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        if (c.scaleFactor)
            env.insert(QStringLiteral("QT_SCALE_FACTOR"), QString::fromLatin1(c.scaleFactor));
        if (c.fontDpi)
            env.insert(QStringLiteral("QT_FONT_DPI"), QString::fromLatin1(c.fontDpi));
        env.insert(QStringLiteral("KAVRELO_EXPECTED_PERCENT"), QString::number(c.percent));
        const ChildTestRun run = runTestInChild(QStringLiteral("DisplayScale.DISABLED_MatchesTheExpectedPercent"), env);
        EXPECT_TRUE(run.passed()) << run.output.toStdString();
    }
}

TEST(DisplayScale, DISABLED_MatchesTheExpectedPercent)
{
    const int expected = qEnvironmentVariableIntValue("KAVRELO_EXPECTED_PERCENT");
    auto scale = platform::DisplayScale::create();
    QWidget window;
    EXPECT_EQ(scale->percent(&window), expected);
    EXPECT_EQ(scale->percent(nullptr), expected);
}
