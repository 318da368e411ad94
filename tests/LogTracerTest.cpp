/*
 * Checks the logger's method tracing against one recording log target: enter and exit lines, their
 * indentation, the measured duration, and the call-stack depth the logger keeps. It also covers
 * the procedure and block forms when an exception is thrown, and how declared signatures render
 * with argument values. The KAVRELO_TRACED_METHOD and KAVRELO_TRACED_CLASS registrations at file
 * scope supply the signatures that GetTraceLogString looks up by class and method name. Each test
 * gets a fresh logger from MakeLog with one active recording target. The default locale is set to
 * Swedish so that numbers and currency render the same on every machine, and it is set back to the
 * system locale afterwards.
 */
#include "qcore/Exception.h"
#include "qcore/Log.h"
#include "support/LogCapture.h"
#include "support/QtPrinters.h"
#include "support/RecordingLogTarget.h"

#include <gtest/gtest.h>

#include <QLocale>
#include <QObject>
#include <QRegularExpression>

#include <stdexcept>
#include <thread>

namespace {

// A bare QObject subclass with a meta-object; traces that pass it as the caller end in "of class
// TSigForm".
class TSigForm : public QObject
{
    Q_OBJECT
};

// Signatures registered for TSigForm also match this class, after the ones it registers itself, as
// LookupWalksBaseClasses shows.
class TSigDerived : public TSigForm
{
    Q_OBJECT
};

// Not a QObject: traced with an explicit class name.
struct TBookfile
{
};

} // namespace

namespace app {
// Declared inside a namespace to show that trace lines name the class without the namespace.
class TNsForm : public QObject
{
    Q_OBJECT
};
} // namespace app

// Each registration gives a class, a method name, a return type (empty for none) and parameter
// name and type pairs.
KAVRELO_TRACED_METHOD(app::TNsForm, Go, "", {{"AWhere", "string"}});
KAVRELO_TRACED_METHOD(TSigForm, doEraseDestination, "procedure", {{"ADestination", "string"}});
// Two registrations of Copy make two overloads; both render, joined by CRLF, in registration
// order.
KAVRELO_TRACED_METHOD(TSigForm, Copy, "", {{"ASource", "string"}});
KAVRELO_TRACED_METHOD(TSigForm, Copy, "", {{"ASource", "string"}, {"ACount", "Integer"}});
// With no parameters the text renders as "CountBooks(  ):Integer", the return type after a colon.
KAVRELO_TRACED_METHOD(TSigForm, CountBooks, "Integer");
KAVRELO_TRACED_METHOD(TSigForm, Mixed, "", {{"AText", "string"}, {"AFlag", "Boolean"}, {"AValue", "Variant"}});
KAVRELO_TRACED_METHOD(TSigForm, Three, "", {{"A", "Integer"}, {"B", "string"}, {"C", "Integer"}});
KAVRELO_TRACED_METHOD(TSigForm, Numbers, "", {{"ASmall", "Smallint"}, {"AByte", "Byte"}, {"ABig", "Cardinal"}, {"AInt64", "Int64"}});
KAVRELO_TRACED_METHOD(TSigForm, Float, "", {{"AValue", "Double"}});
// The lower-case type name is printed as written, yet its value still renders as a date and time.
KAVRELO_TRACED_METHOD(TSigForm, Dates, "", {{"ADay", "TDate"}, {"AStamp", "tdatetime"}, {"AClock", "TTime"}});
KAVRELO_TRACED_METHOD(TSigForm, Money, "", {{"AAmount", "Currency"}});
// An empty type name makes rendering return the internal-error text instead of a signature.
KAVRELO_TRACED_METHOD(TSigForm, Broken, "", {{"AUntyped", ""}});
// The derived class's own Copy, with a Boolean return, is listed before the base's two overloads.
KAVRELO_TRACED_METHOD(TSigDerived, Copy, "Boolean", {{"AFrom", "string"}});
KAVRELO_TRACED_METHOD(TBookBase, Open, "", {{"AFileName", "string"}});
// Links the non-QObject TBookfile to TBookBase, so a lookup made with the explicit class name
// "TBookfile" finds Open.
KAVRELO_TRACED_CLASS(TBookfile, TBookBase);

namespace {

class TracerTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The Swedish locale gives the decimal comma expected in the Float cases and the currency
        // text built in the Money case.
        QLocale::setDefault(QLocale(QLocale::Swedish, QLocale::Sweden));
        // MakeLog's result is cast to TLog so the tests can reach its tracing and call-stack
        // members.
        log = std::static_pointer_cast<TLog>(MakeLog());
        target = std::make_shared<RecordingLogTarget>(QStringLiteral("REC"));
        log->AddLogTarget(target);
        target->SetActive(true);
    }
    void TearDown() override { QLocale::setDefault(QLocale::system()); }

    std::shared_ptr<TLog> log;
    std::shared_ptr<RecordingLogTarget> target;
    // Shared caller object; its class name appears in most expected lines.
    TSigForm form;
};

// Matches the trailing " - (12 ms)" of an exit line and captures 12.
const QRegularExpression kDuration(QStringLiteral(R"( - \((\d+) ms\)$)"));

// The exit line with its duration replaced by "(n ms)".
QString withoutDuration(QString text)
{
    // Durations vary from run to run, so exit lines are compared only after this replacement.
    return text.replace(kDuration, QStringLiteral(" - (n ms)"));
}

} // namespace

// Trace returns a scoped tracer whose destruction writes the exit line. Each open trace indents
// later lines by one space, so the inner trace and its message sit one and two spaces in, and the
// exits come out in reverse order.
TEST_F(TracerTest, TraceWritesEnterAndTimedExitAroundIndentedLines)
{
    {
        auto tracer = log->Trace(&form, "actGoExecute");
        EXPECT_EQ(log->CallStackDepth(), 1);
        log->Send("inside");
        {
            // A null caller leaves out the "of class" part of both lines.
            auto inner = log->Trace(nullptr, "Startup");
            log->Send("deeper");
        }
    }
    const QStringList texts = target->texts();
    ASSERT_EQ(texts.size(), 6);
    EXPECT_EQ(texts[0], "+Enter method actGoExecute of class TSigForm");
    EXPECT_EQ(texts[1], " inside");
    EXPECT_EQ(texts[2], " +Enter method Startup");
    EXPECT_EQ(texts[3], "  deeper");
    EXPECT_EQ(withoutDuration(texts[4]), " -Exit method Startup - (n ms)");
    EXPECT_EQ(withoutDuration(texts[5]), "-Exit method actGoExecute of class TSigForm - (n ms)");
    EXPECT_EQ(target->levels[0], TLogLevel::EnterMethod);
    EXPECT_EQ(target->levels[5], TLogLevel::ExitMethod);
    // With both tracers gone, the depth and the target's indent are back to zero.
    EXPECT_EQ(log->CallStackDepth(), 0);
    EXPECT_EQ(target->CurrentIndent(), 0);
}

TEST_F(TracerTest, ExitLineCarriesTheElapsedMilliseconds)
{
    {
        auto tracer = log->Trace(&form, "doCopy");
        std::this_thread::sleep_for(std::chrono::milliseconds(12));
        // The duration can be read while the tracer is still open; after a 12 ms sleep it is at
        // least 12.
        EXPECT_GE(tracer->getCurrentDuration(), 12);
    }
    const auto match = kDuration.match(target->texts().last());
    ASSERT_TRUE(match.hasMatch()) << target->texts().last().toStdString();
    EXPECT_GE(match.captured(1).toInt(), 12);
}

TEST_F(TracerTest, EnterAndExitByHand)
{
    // A method name of only spaces is dropped from the enter line but kept verbatim in the exit
    // line, as the first two expected texts show.
    log->EnterMethod(&form, "  ");
    log->ExitMethod();
    log->EnterMethod(&form);
    // Text passed to ExitMethod is appended after " - ".
    log->ExitMethod("done");
    // The braced pair gives an explicit class name, which replaces the object's own class name in
    // both lines.
    log->EnterMethod({&form, "TBookfile"}, "Read");
    log->ExitMethod();
    EXPECT_EQ(target->texts(), (QStringList{"+Enter method of class TSigForm", "-Exit method    of class TSigForm",
                                            "+Enter method of class TSigForm",
                                            "-Exit method  of class TSigForm - done",
                                            "+Enter method Read of class TBookfile",
                                            "-Exit method Read of class TBookfile"}));
}

TEST_F(TracerTest, UnbalancedExitWarnsAndNamesNoMethod)
{
    // With an empty call stack, ExitMethod first logs a warning and then an exit line with a
    // placeholder name; popping the empty stack returns null.
    log->ExitMethod("done");
    EXPECT_EQ(target->texts(), (QStringList{"Logger CallStack unbalanced", "-Exit method Unknown Method Name - done"}));
    EXPECT_EQ(target->levels, (QList<TLogLevel>{TLogLevel::Warning, TLogLevel::ExitMethod}));
    EXPECT_EQ(log->CallStackPop(), nullptr);

    // A tracer made by hand for the global Logger closes a scope it never opened.
    LogCapture capture;
    { TTracer tracer(&form); }
    ASSERT_EQ(capture.texts().size(), 2);
    EXPECT_EQ(capture.texts()[0], "Logger CallStack unbalanced");
    EXPECT_EQ(withoutDuration(capture.texts()[1]), "-Exit method Unknown Method Name - (n ms)");
}

TEST_F(TracerTest, DisabledLoggerTracesNothing)
{
    log->SetEnabled(false);
    {
        auto tracer = log->Trace(&form, "quiet");
        // Trace still returns a tracer when logging is off, so callers never check for null, but
        // it pushes and writes nothing.
        ASSERT_NE(tracer, nullptr);
        EXPECT_EQ(log->CallStackDepth(), 0);
    }
    EXPECT_TRUE(target->lines.isEmpty());
    EXPECT_EQ(log->CallStackDepth(), 0);
}

TEST_F(TracerTest, TracerWritesToTheLoggerThatOpenedIt)
{
    LogCapture global;
    {
        auto tracer = log->Trace(&form, "own");
        // The tracer holds a shared reference, so the exit line still reaches this logger's
        // target. The logger's own shutdown line follows only when the tracer lets go of it, and
        // nothing goes to the global Logger.
        log.reset(); // the tracer keeps its logger alive
    }
    EXPECT_EQ(withoutDuration(target->texts().value(1)), "-Exit method own of class TSigForm - (n ms)");
    EXPECT_EQ(target->texts().value(2), "Logger has been closed down.");
    EXPECT_TRUE(global.lines().isEmpty());
}

TEST_F(TracerTest, TraceWithProcedureClosesItsScopeOnFailure)
{
    bool ran = false;
    // The procedure form runs the callable between an enter and an exit line.
    log->Trace(&form, "proc", [&] { ran = true; });
    EXPECT_TRUE(ran);
    // When the callable throws, the exit line is still written and the exception then propagates
    // to the caller.
    EXPECT_THROW(log->Trace(&form, "failing", [] { throw std::runtime_error("boom"); }), std::runtime_error);
    const QStringList texts = target->texts();
    ASSERT_EQ(texts.size(), 4);
    EXPECT_EQ(withoutDuration(texts[1]), "-Exit method proc of class TSigForm - (n ms)");
    EXPECT_EQ(texts[2], "+Enter method failing of class TSigForm");
    EXPECT_EQ(withoutDuration(texts[3]), "-Exit method failing of class TSigForm - (n ms)");
    EXPECT_EQ(log->CallStackDepth(), 0);
}

TEST_F(TracerTest, BlockLogsAFailureAndRaisesItAgain)
{
    try {
        // Block logs an exception derived from std::exception as an indented line with its class
        // and message. It then writes the exit line, using the block name as the exit text, and
        // rethrows the same exception.
        log->Block(&form, "blk", [&] {
            log->Send("work");
            throw std::runtime_error("boom");
        });
        ADD_FAILURE() << "not raised";
    } catch (const std::runtime_error &e) {
        EXPECT_STREQ(e.what(), "boom");
    }
    EXPECT_EQ(target->texts(), (QStringList{"+Enter method blk of class TSigForm", " work",
                                            " Exception Class: std::runtime_error - Failed in log block (boom)",
                                            "-Exit method blk of class TSigForm - blk"}));

    // Anything not derived from std::exception passes without the line.
    target->lines.clear();
    // An int passes through with only the enter and exit lines.
    EXPECT_THROW(log->Block(nullptr, "raw", [] { throw 42; }), int);
    EXPECT_EQ(target->texts(), (QStringList{"+Enter method raw", "-Exit method raw - raw"}));
    EXPECT_EQ(log->CallStackDepth(), 0);
}

TEST_F(TracerTest, RendersDeclaredSignaturesWithValues)
{
    const QDateTime stamp(QDate(2024, 1, 31), QTime(14, 25, 1));
    const TDateTime when = TDateTime::fromQDateTime(stamp);
    // From the cases: the method name matches in any case and renders as registered, and single
    // quotes in strings are doubled. Surplus arguments are dropped and missing ones show as "-",
    // and an unknown method gives an empty string. Values that fail to render give the
    // internal-error text instead.
    const struct {
        const char *method;
        TVariantList args;
        QString text;
    } cases[] = {
        {"doEraseDestination", {QStringLiteral("E:\\")}, "doEraseDestination( 'E:\\' : string )"},
        {"DOERASEDESTINATION", {"O'Brien"}, "doEraseDestination( 'O''Brien' : string )"},
        {"doEraseDestination", {"a", "extra"}, "doEraseDestination( 'a' : string )"},
        {"nosuch", {1}, ""},
        {"Copy", {"a"}, "Copy( 'a' : string )\r\nCopy( 'a' : string; - : Integer )"},
        {"CountBooks", {}, "CountBooks(  ):Integer"},
        {"Mixed", {"x", true, TVariant()}, "Mixed( 'x' : string; True : Boolean; <empty> : Variant )"},
        {"Mixed", {TVariant::WithType(TVarType::OleStr, "ole"), false, TVariant::Null()},
         "Mixed( 'ole' : string; False : Boolean; <null> : Variant )"},
        {"Numbers", {qint16(-3), quint8(200), quint32(4000000000u), qint64(-9000000000)},
         "Numbers( -3 : Smallint; 200 : Byte; 4000000000 : Cardinal; -9000000000 : Int64 )"},
        {"Float", {0.1}, "Float( 0,100000001490116 : Double )"},
        {"Float", {2.5f}, "Float( 2,5 : Double )"},
        {"Dates", {when, when, when}, "Dates( '2024-01-31' : TDate; '2024-01-31 14:25:01' : tdatetime; '14:25:01' : TTime )"},
        {"Money", {TVariant::Currency(12.5)}, "Money( " + QLocale().toCurrencyString(12.5, QString(), 2) + " : Currency )"},
        {"Broken", {1}, "TLog.GetTraceLogString: TJQZLog internal error - (Broken) Parameter without type information"},
        {"Three", {TVariant::WithType(TVarType::Integer, "abc")},
         "TLog.GetTraceLogString: TJQZLog internal error - (Three) Could not convert variant of type (Integer) into type (Int64)"},
    };
    // GetTraceLogString only builds text; none of these cases logs anything, errors included.
    for (const auto &c : cases)
        EXPECT_EQ(log->GetTraceLogString(&form, c.method, c.args), c.text) << c.method;
    EXPECT_TRUE(target->lines.isEmpty());
}

TEST_F(TracerTest, UnhandledValueTypesAreLeftOutWithAWarning)
{
    const TVariant unhandled = TVariant::WithType(TVarType::Error, 0);
    // The unhandled value's parameter A is left out while "b" and 3 keep their places as B and C;
    // the warning names the type number and, in parentheses, the parameter.
    EXPECT_EQ(log->GetTraceLogString(&form, "Three", {unhandled, "b", 3}), "Three( 'b' : string; 3 : Integer )");
    EXPECT_EQ(target->texts(),
              QStringList{"TLog.GetTraceLogString: TJQZLog internal error - Unhandled variant type: 10 (A)"});
    EXPECT_EQ(target->levels, QList<TLogLevel>{TLogLevel::Warning});

    // Without a caller the text is the name alone; unhandled values still warn.
    target->lines.clear();
    // With no caller the result is the bare method name, but each value is still inspected: the
    // quint64 warns, this time without a parameter name.
    EXPECT_EQ(log->GetTraceLogString(nullptr, "Three", {1, quint64(5), "x"}), "Three");
    EXPECT_EQ(target->texts(),
              QStringList{"TLog.GetTraceLogString: TJQZLog internal error - Unhandled variant type: 21"});
}

TEST_F(TracerTest, LookupWalksBaseClasses)
{
    TSigDerived derived;
    // The derived class's own Copy comes first, then the base's two overloads.
    EXPECT_EQ(log->GetTraceLogString(&derived, "Copy", {"x"}),
              "Copy( 'x' : string ):Boolean\r\nCopy( 'x' : string )\r\nCopy( 'x' : string; - : Integer )");
    EXPECT_EQ(log->GetTraceLogString(&derived, "doEraseDestination", {"E"}), "doEraseDestination( 'E' : string )");
    TBookfile book;
    // The explicit class name plus the class link find Open through TBookBase, although the name
    // is asked for in lower case.
    EXPECT_EQ(log->GetTraceLogString({&book, "TBookfile"}, "open", {"a.zip"}), "Open( 'a.zip' : string )");

    // Classes are named without their namespaces.
    app::TNsForm nsForm;
    { auto tracer = log->Trace(&nsForm, "Go", {"x"}); }
    // The namespace is stripped from the class name in the enter line.
    EXPECT_EQ(target->texts().value(0), "+Enter method Go( 'x' : string ) of class TNsForm");
}

TEST_F(TracerTest, TraceWithValuesRepeatsTheCallInTheExitLine)
{
    {
        // With values, the rendered call appears in the enter line and is repeated in the exit
        // line.
        auto tracer = log->Trace(&form, "doEraseDestination", {QStringLiteral("E:\\")});
    }
    {
        // An unknown method renders as empty, so the enter line has no method name at all.
        auto tracer = log->Trace(&form, "nosuch", {1});
    }
    const QStringList texts = target->texts();
    ASSERT_EQ(texts.size(), 4);
    EXPECT_EQ(texts[0], "+Enter method doEraseDestination( 'E:\\' : string ) of class TSigForm");
    EXPECT_EQ(withoutDuration(texts[1]), "-Exit method doEraseDestination( 'E:\\' : string ) of class TSigForm - (n ms)");
    EXPECT_EQ(texts[2], "+Enter method of class TSigForm");
}

#include "LogTracerTest.moc"
