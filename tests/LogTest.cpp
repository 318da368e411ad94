#include "qcore/Log.h"
#include "support/LogCapture.h"

#include <gtest/gtest.h>

#include <QObject>

namespace {

class TMainForm : public QObject
{
    Q_OBJECT
};

} // namespace

KAVRELO_TRACED_METHOD(TMainForm, doEraseDestination, "procedure", {{"ADestination", "string"}});

TEST(GlobalLogger, TracesAndSendsThroughTheDebugTarget)
{
    LogCapture capture;
    TMainForm form;
    {
        auto tracer = Logger->Trace(&form, "actGoExecute");
        Logger->Send("Books", 3);
        Logger->Send(TLogLevel::Warning, "Count %d", {4});
    }
    {
        auto tracer = Logger->Trace(&form, "doEraseDestination", {QStringLiteral("E:\\")});
    }
    const QStringList texts = capture.texts();
    ASSERT_EQ(texts.size(), 6);
    EXPECT_EQ(texts[0], "+Enter method actGoExecute of class TMainForm");
    EXPECT_EQ(texts[1], " Books=3");
    EXPECT_EQ(texts[2], " Count 4");
    EXPECT_TRUE(texts[3].startsWith("-Exit method actGoExecute of class TMainForm - (")) << texts[3].toStdString();
    EXPECT_EQ(texts[4], "+Enter method doEraseDestination( 'E:\\' : string ) of class TMainForm");
}

#include "LogTest.moc"
