#include "platform/DisplayScale.h"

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
