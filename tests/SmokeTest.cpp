#include <gtest/gtest.h>
#include <QCoreApplication>

TEST(Smoke, ApplicationRuns)
{
    EXPECT_NE(QCoreApplication::instance(), nullptr);
}
