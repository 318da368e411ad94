/*
 * Exercises the logger through recording targets: how each Send form turns its arguments into one
 * text, how separators are sized, which levels flush every target, and what disabling or releasing
 * the logger writes. It checks that exceptions are raised again only on request and as the same
 * object, and that format errors reach the caller without leaving the lock held. It also checks
 * that targets are added, found and removed by case-sensitive code. Further tests cover logging
 * from inside a write, blocks that hold the lock against other threads, attachments beside file
 * targets, and the process-wide Logger.
 */
#include "qcore/Exception.h"
#include "qcore/Log.h"
#include "support/LogCapture.h"
#include "support/RecordingLogTarget.h"

#include "support/QtPrinters.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QObject>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <chrono>
#include <functional>
#include <future>
#include <stdexcept>
#include <thread>

namespace {

// Q_OBJECT gives the class meta-object data, so a passed form is named TMainForm in the text;
// declaring it in this .cpp is why the moc include ends the file.
class TMainForm : public QObject
{
    Q_OBJECT
};

class LogTest : public ::testing::Test
{
protected:
    // Each test gets a fresh logger with one recording target, code REC, activated after it is
    // added.
    void SetUp() override
    {
        log = MakeLog();
        target = std::make_shared<RecordingLogTarget>(QStringLiteral("REC"));
        log->AddLogTarget(target);
        target->SetActive(true);
    }

    ILogPtr log;
    std::shared_ptr<RecordingLogTarget> target;
};

// A target with a log file, so that attachments are written beside it.
class FileTarget : public RecordingLogTarget, public IFileLogTarget
{
public:
    // The file-target interface gives the logger a file name to place attachments beside.
    FileTarget(const QString &code, const QString &fileName) : RecordingLogTarget(code), m_fileName(fileName) {}
    QString FileName() const override { return m_fileName; }

private:
    QString m_fileName;
};

} // namespace

TEST_F(LogTest, SendFormsWriteTheirTexts)
{
    TMainForm form;
    const QUuid guid(QStringLiteral("{6f1e3c2a-1b2c-4d5e-8f90-a1b2c3d4e5f6}"));
    // A format plus value is formatted first and then gets "=value" appended. A name with an empty
    // or null value stays alone, and a blank string is appended without '='. A format without an
    // argument list is left unformatted ("Plain %d"), and a value is never read as a format
    // ("100%"). An exception gives "Exception Class: class - text (what)", keeping the text's
    // trailing space. NotImplemented adds " of" and the object's class or the given name.
    const struct {
        std::function<void()> send;
        TLogLevel level;
        QString text;
    } cases[] = {
        {[&] { log->Send(TLogLevel::Warning, "Count %d", "x", {4}); }, TLogLevel::Warning, "Count 4=x"},
        {[&] { log->Send(TLogLevel::Error, "Count %d of %s", {4, "six"}); }, TLogLevel::Error, "Count 4 of six"},
        {[&] { log->Send(TLogLevel::Debug, "Files", 2); }, TLogLevel::Debug, "Files=2"},
        {[&] { log->Send(TLogLevel::Warning, "Plain %d"); }, TLogLevel::Warning, "Plain %d"},
        {[&] { log->Send("Count %d", {4}); }, TLogLevel::Information, "Count 4"},
        {[&] { log->Send("Files", 2); }, TLogLevel::Information, "Files=2"},
        {[&] { log->Send("Files", TVariant()); }, TLogLevel::Information, "Files"},
        {[&] { log->Send("Files", TVariant::Null()); }, TLogLevel::Information, "Files"},
        {[&] { log->Send("Files", QStringLiteral("  ")); }, TLogLevel::Information, "Files  "},
        {[&] { log->Send("Auto eject", true); }, TLogLevel::Information, "Auto eject=True"},
        {[&] { log->Send("Folder", QStringLiteral("100%")); }, TLogLevel::Information, "Folder=100%"},
        {[&] { log->Send("Serial", guid); }, TLogLevel::Information, "Serial={6F1E3C2A-1B2C-4D5E-8F90-A1B2C3D4E5F6}"},
        {[&] { log->Send("Just text"); }, TLogLevel::Information, "Just text"},
        {[&] { log->Send("Failed to add book ", EConvertError("bad zip"), false); }, TLogLevel::Exception,
         "Exception Class: EConvertError - Failed to add book  (bad zip)"},
        {[&] { log->Send("Oops", std::runtime_error("boom"), false); }, TLogLevel::Exception,
         "Exception Class: std::runtime_error - Oops (boom)"},
        {[&] { log->NotImplemented(nullptr, "Print"); }, TLogLevel::Warning, "Method is not implemented=Print"},
        {[&] { log->NotImplemented(&form, "Print"); }, TLogLevel::Warning,
         "Method is not implemented=Print of TMainForm"},
        {[&] { log->NotImplemented({&form, "TBookfile"}, "Read"); }, TLogLevel::Warning,
         "Method is not implemented=Read of TBookfile"},
    };
    for (const auto &c : cases) {
        target->lines.clear();
        target->levels.clear();
        c.send();
        // Each form writes exactly one text, at the expected level, with that level's column in
        // the header.
        ASSERT_EQ(target->texts(), QStringList{c.text});
        EXPECT_EQ(target->levels.value(0), c.level) << c.text.toStdString();
        EXPECT_TRUE(target->lines.value(0).contains(">" + TLogTarget::LevelColumn(c.level) + "] "));
    }
    target->lines.clear();
    // The form taking only a method name writes nothing.
    log->NotImplemented("Print");
    EXPECT_TRUE(target->lines.isEmpty());
}

TEST_F(LogTest, SeparatorIsOneHundredTwentyWide)
{
    const QString dashes120(120, '-');
    const QString tag119(119, 'x');
    const QString tag130(130, 'y');
    // Dashes fill the line to 120 with one space before the tag, so "Start" gets 120 − 1 − 5 =
    // 114. " x " counts as three characters (116 dashes), yet its expected line lacks the trailing
    // blank. A tag of 119 or more leaves no room for dashes, and a blank tag gives 120 dashes.
    const struct { QString tag; QString line; } cases[] = {
        {"", dashes120},
        {"   ", dashes120},
        {"Start", QString(114, '-') + " Start"},
        {" x ", QString(116, '-') + "  x"},
        {tag119, tag119},
        {tag130, tag130},
    };
    for (const auto &c : cases) {
        target->lines.clear();
        log->SendSeparator(c.tag);
        ASSERT_EQ(target->texts(), QStringList{c.line}) << c.tag.toStdString();
        EXPECT_EQ(target->levels.last(), TLogLevel::Separator);
    }
    EXPECT_EQ(QString(114, '-').size() + QString(" Start").size(), 120);
}

TEST_F(LogTest, ErrorsFlushEveryTargetAndLevelsFilter)
{
    // quiet takes every level except Error and Debug, yet Error and exception messages flush it
    // too; a warning flushes no target. The enabled levels only decide which texts each target
    // receives.
    auto quiet = std::make_shared<RecordingLogTarget>(QStringLiteral("QUIET"));
    quiet->SetActive(true);
    quiet->SetEnabledLogLevels(AllLogLevels.without(TLogLevel::Error).without(TLogLevel::Debug));
    log->AddLogTarget(quiet);

    log->Send(TLogLevel::Warning, "w");
    EXPECT_EQ(target->flushes + quiet->flushes, 0);
    log->Send(TLogLevel::Error, "e");
    EXPECT_EQ(target->flushes, 1);
    EXPECT_EQ(quiet->flushes, 1);
    log->Send("x", std::runtime_error("y"), false);
    EXPECT_EQ(target->flushes, 2);
    EXPECT_EQ(quiet->flushes, 2);
    log->Send(TLogLevel::Debug, "d");

    EXPECT_EQ(target->texts(), (QStringList{"w", "e", "Exception Class: std::runtime_error - x (y)", "d"}));
    EXPECT_EQ(quiet->texts(), (QStringList{"w", "Exception Class: std::runtime_error - x (y)"}));
}

TEST_F(LogTest, DisabledLoggerWritesNothing)
{
    // Enabling an enabled logger does nothing; disabling flushes the targets once, and disabling
    // again does not.
    log->SetEnabled(true);
    EXPECT_EQ(target->flushes, 0);
    log->SetEnabled(false);
    EXPECT_EQ(target->flushes, 1);
    log->SetEnabled(false);
    EXPECT_EQ(target->flushes, 1);

    log->Send("a");
    log->Send("b", 1);
    log->Send("c %d", {1});
    log->Send(TLogLevel::Error, "d");
    log->SendSeparator("s");
    log->NotImplemented(nullptr, "Print");
    // While disabled, even the raise flag throws nothing.
    EXPECT_NO_THROW(log->Send("e", std::runtime_error("x"), true));
    // A disabled logger builds no text, so a bad format goes unnoticed.
    EXPECT_NO_THROW(log->Send("%d", {"text"}));
    // Releasing a disabled logger writes no closing line either.
    log.reset();
    EXPECT_TRUE(target->lines.isEmpty());
}

TEST_F(LogTest, ReleaseSendsTheClosingLine)
{
    log->Send("last but one");
    // Dropping the last reference writes the closing line at Information level.
    log.reset();
    EXPECT_EQ(target->texts(), (QStringList{"last but one", "Logger has been closed down."}));
    EXPECT_EQ(target->levels.last(), TLogLevel::Information);
}

TEST_F(LogTest, ExceptionFormReraisesTheSameObjectOnlyWhenAsked)
{
    const EConvertError original(QStringLiteral("broken"));
    const std::exception *caught = nullptr;
    try {
        try {
            throw EConvertError(QStringLiteral("broken"));
        } catch (const std::exception &e) {
            // Equal addresses below prove the very thrown object is raised again, not a copy.
            caught = &e;
            log->Send("Handler", e, true);
        }
        ADD_FAILURE() << "not raised again";
    } catch (const EConvertError &again) {
        EXPECT_EQ(&again, caught);
    }
    EXPECT_EQ(target->texts(), QStringList{"Exception Class: EConvertError - Handler (broken)"});

    try {
        throw std::runtime_error("kept");
    } catch (const std::exception &e) {
        EXPECT_NO_THROW(log->Send("Handled", e, false));
    }
}

// Outside its handler the exception is raised again through the
// exception_ptr kept for it: the very object, also from inside the handler
// of another exception.
TEST_F(LogTest, ExceptionKeptByPointerIsReraisedAsTheSameObjectAnywhere)
{
    std::exception_ptr kept;
    try {
        throw EConvertError(QStringLiteral("broken"));
    } catch (...) {
        kept = std::current_exception();
    }
    const std::exception *object = nullptr;
    try {
        std::rethrow_exception(kept);
    } catch (const std::exception &e) {
        object = &e;
    }

    // Runs send and returns the address of any std::exception it throws, or nullptr.
    const auto raisedAgain = [&](const std::function<void()> &send) -> const std::exception * {
        try {
            send();
        } catch (const std::exception &e) {
            return &e;
        }
        return nullptr;
    };
    // rethrow_exception through kept gave object's address, so each raise through kept must give
    // that address too.
    EXPECT_EQ(raisedAgain([&] { log->Send("Later", kept, true); }), object);
    EXPECT_EQ(raisedAgain([&] {
                  try {
                      throw std::runtime_error("another");
                  } catch (const std::exception &) {
                      log->Send("While handling another", kept, true);
                  }
              }),
              object);
    // By reference inside another exception's handler: not that other one.
    const std::exception *other = nullptr;
    // A reference to an unrelated exception is raised, not the one whose handler is running.
    EXPECT_NE(raisedAgain([&] {
                  try {
                      throw std::runtime_error("another");
                  } catch (const std::exception &e) {
                      other = &e;
                      const EConvertError unrelated(QStringLiteral("unrelated"));
                      log->Send("Unrelated", unrelated, true);
                  }
              }),
              other);
    EXPECT_NO_THROW(log->Send("Not raised", kept, false));
    EXPECT_EQ(target->texts(), (QStringList{"Exception Class: EConvertError - Later (broken)",
                                            "Exception Class: EConvertError - While handling another (broken)",
                                            "Exception Class: EConvertError - Unrelated (unrelated)",
                                            "Exception Class: EConvertError - Not raised (broken)"}));
    log->SetEnabled(false);
    EXPECT_NO_THROW(log->Send("Disabled", kept, true));
}

TEST_F(LogTest, FormatErrorsReachTheCallerAndReleaseTheLock)
{
    // Each mismatch between format and arguments raises EConvertError before any target receives a
    // line.
    EXPECT_THROW(log->Send(TLogLevel::Information, "Folder", "100%", {}), EConvertError);
    EXPECT_THROW(log->Send("Count %d", {"x"}), EConvertError);
    EXPECT_THROW(log->Send(TLogLevel::Warning, "%s %s", {"one"}), EConvertError);
    EXPECT_TRUE(target->lines.isEmpty());

    // Another thread can still log, so the lock was released.
    auto other = std::async(std::launch::async, [this] { log->Send("from another thread"); });
    ASSERT_EQ(other.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    EXPECT_EQ(target->texts(), QStringList{"from another thread"});
}

TEST_F(LogTest, TargetsByCode)
{
    EXPECT_EQ(log->TargetCount(), 1);
    EXPECT_TRUE(log->TargetExists("REC"));
    // Codes are compared case-sensitively.
    EXPECT_FALSE(log->TargetExists("rec"));
    EXPECT_EQ(log->Target("REC"), target);

    auto second = std::make_shared<RecordingLogTarget>(QStringLiteral("TWO"));
    EXPECT_EQ(log->AddLogTarget(second), second);
    EXPECT_EQ(log->TargetCount(), 2);

    auto duplicate = std::make_shared<RecordingLogTarget>(QStringLiteral("REC"));
    // A second target with a taken code is refused, and the first target stays registered.
    EXPECT_THROW(log->AddLogTarget(duplicate), EListError);
    EXPECT_EQ(log->Target("REC"), target);
    EXPECT_EQ(log->TargetCount(), 2);

    for (const char *code : {"nosuch", "rec"}) {
        try {
            log->Target(code);
            ADD_FAILURE() << code;
        } catch (const Exception &e) {
            // Looking up an unknown code raises an Exception whose message names the code.
            EXPECT_EQ(e.Message(), QStringLiteral("JQZ.Logger LogTarget %1 not found").arg(code));
        }
    }

    log->FlushAllWrites();
    EXPECT_EQ(target->flushes, 1);
    EXPECT_EQ(second->flushes, 1);

    // Removing a target flushes and deactivates it; removing an unknown code is ignored.
    log->RemoveLogTarget("REC");
    EXPECT_FALSE(log->TargetExists("REC"));
    EXPECT_EQ(log->TargetCount(), 1);
    EXPECT_EQ(target->flushes, 2);
    EXPECT_FALSE(target->Active());
    log->RemoveLogTarget("nosuch");
    EXPECT_EQ(log->TargetCount(), 1);
}

TEST_F(LogTest, TargetMayLogFromInsideItsWrite)
{
    bool inside = false;
    // The guard and payload check let only the outer message log again, so nothing recurses. The
    // nested lines follow "outer" in call order, and the tag "nested" leaves 120 − 1 − 6 = 113
    // dashes.
    target->onWrite = [&](const ILogMessagePtr &message) {
        if (inside || message->PayLoad() != "outer")
            return;
        inside = true;
        log->Send(TLogLevel::Debug, "from inside the write");
        log->SendSeparator("nested");
        inside = false;
    };
    log->Send("outer");
    target->onWrite = nullptr;
    EXPECT_EQ(target->texts(),
              (QStringList{"outer", "from inside the write", QString(113, '-') + " nested"}));
}

TEST_F(LogTest, BlockHoldsTheLockAgainstOtherThreads)
{
    std::future<void> other;
    // The callback runs between the block's enter and exit lines with the lock held, so the other
    // thread's line comes only after the exit line.
    log->Block(nullptr, "blk", [&] {
        other = std::async(std::launch::async, [this] { log->Send("other thread"); });
        // The other thread cannot write while the block runs.
        EXPECT_EQ(other.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout);
        log->Send("inside");
    });
    ASSERT_EQ(other.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    EXPECT_EQ(target->texts(),
              (QStringList{"+Enter method blk", " inside", "-Exit method blk - blk", "other thread"}));
}

TEST_F(LogTest, AttachmentsAreWrittenBesideFileTargets)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    auto fileTarget = std::make_shared<FileTarget>(QStringLiteral("FILE"), dir.filePath("app.log"));
    fileTarget->SetActive(true);
    log->AddLogTarget(fileTarget);

    // The file takes the log's base name, an 8-plus-9-digit timestamp and the .attachment suffix,
    // in the log's folder. Its contents are three leading bytes and then the UTF-8 text. Every
    // target gets the line naming the file.
    log->SendAttachment(TLogLevel::Debug, QStringLiteral("Stor text – åäö"));
    const QStringList files = QDir(dir.path()).entryList(QDir::Files);
    ASSERT_EQ(files.size(), 1);
    EXPECT_TRUE(QRegularExpression(R"(^app\.\d{8}T\d{9}\.attachment$)").match(files[0]).hasMatch()) << files[0].toStdString();
    QFile file(dir.filePath(files[0]));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll(), QByteArray("\xEF\xBB\xBF") + QStringLiteral("Stor text – åäö").toUtf8());
    const QString line = "Large content was attached in file " + dir.filePath(files[0]);
    EXPECT_EQ(fileTarget->texts(), QStringList{line});
    EXPECT_EQ(target->texts(), QStringList{line});

    // A failed write is logged, not raised.
    auto broken = std::make_shared<FileTarget>(QStringLiteral("BROKEN"), dir.filePath("missing/app.log"));
    log->RemoveLogTarget("FILE");
    log->AddLogTarget(broken);
    target->lines.clear();
    EXPECT_NO_THROW(log->SendAttachment(TLogLevel::Information, "x"));
    ASSERT_EQ(target->texts().size(), 2);
    EXPECT_TRUE(target->texts()[1].startsWith("Exception Class: Exception - Failed to add attachment (")) << target->texts()[1].toStdString();
}

TEST_F(LogTest, AttachmentsNeedAFileTarget)
{
    // Without a file target no attachment is written and no line is logged.
    log->SendAttachment(TLogLevel::Information, "text");
    EXPECT_TRUE(target->lines.isEmpty());
}

TEST(GlobalLogger, StartsWithTheInactiveDebugTarget)
{
    // The process-wide logger starts enabled with one inactive debug-strings target.
    ASSERT_EQ(Logger->TargetCount(), 1);
    const ILogTargetPtr target = Logger->Target("DEBUGSTRINGS");
    EXPECT_FALSE(target->Active());
    EXPECT_EQ(target->SenderName(), "JQZ.Logger (DEBUGSTRINGS)");
    EXPECT_NE(std::dynamic_pointer_cast<IDebugStringsLogTarget>(target), nullptr);
    EXPECT_TRUE(Logger->Enabled());
}

TEST(GlobalLogger, CaptureReadsItsLines)
{
    {
        LogCapture capture;
        TMainForm form;
        {
            // The tracer writes the enter line now and the exit line when it is destroyed, so
            // Books=3 is indented between them.
            auto tracer = Logger->Trace(&form, "doPopulateSource");
            Logger->Send("Books", 3);
        }
        const QStringList texts = capture.texts();
        ASSERT_EQ(texts.size(), 3);
        EXPECT_EQ(texts[0], "+Enter method doPopulateSource of class TMainForm");
        EXPECT_EQ(texts[1], " Books=3");
        EXPECT_TRUE(capture.lines()[1].startsWith("[JQZ.Logger (DEBUGSTRINGS)|"));
    }
    // The original, inactive target is back.
    EXPECT_FALSE(Logger->Target("DEBUGSTRINGS")->Active());
    EXPECT_EQ(Logger->TargetCount(), 1);
}

TEST(GlobalLogger, ClosesDownAfterMainWithAnActiveTarget)
{
    // The closing line goes to the system log after main returns; a crash
    // there fails this test through the exit status.
    Logger->Target("DEBUGSTRINGS")->SetActive(true);
    // The target stays active after the test, so the closing line at process exit passes through
    // it.
    Logger->Send("Test line from the logger's exit check");
    { auto tracer = Logger->Trace(nullptr, "exitCheck"); }
    SUCCEED();
}

#include "LogTest.moc"
