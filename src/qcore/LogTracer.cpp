/*
 * Implements trace scopes. EnterMethod writes an enter line and pushes a call-stack item.
 * ExitMethod pops the newest item and names it in the exit line, so scopes must close in the
 * reverse order of opening. Trace pairs an EnterMethod with a TTracer whose destruction calls
 * ExitMethod with the elapsed milliseconds, and Block does the same around a procedure under the
 * logger's lock. GetTraceLogString looks up the caller's class chain in the trace registry and
 * renders each argument by its variant type code and declared type name.
 */
#include "qcore/LogTracer.h"

#include "qcore/Exception.h"
#include "qcore/Format.h"
#include "qcore/Log.h"
#include "qcore/LogText.h"
#include "qcore/TraceRegistry.h"
#include "qcore/TypesHelpers.h"

#include <QLocale>
#include <QMetaObject>
#include <QObject>

#include <optional>

TTraceCaller::TTraceCaller(const QObject *object) : m_object(object), m_qobject(object)
{
    if (object)
        m_className = BareClassName(QString::fromLatin1(object->metaObject()->className()));
}

// The tracer

TTracer::TTracer(const TTraceCaller &caller, const ILogPtr &log)
    : FLogger(log), FCaller(caller)
{
    m_elapsed.start();
    const TLocalNow now = LocalNow();
    // Whole days since 1899-12-30 plus the elapsed part of the day. At 06:00 on 1900-01-01 this is
    // 2 plus 21600000 ms divided by MSecsPerDay.
    FStarted = TDateTime(double(QDate(1899, 12, 30).daysTo(now.date))
                         + now.time.msecsSinceStartOfDay() / TDateTime::MSecsPerDay);
}

TTracer::TTracer(const TTraceCaller &caller) : TTracer(caller, Logger.get())
{
}

TTracer::~TTracer()
{
    // A tracer with no logger writes no exit line.
    if (!FLogger)
        return;
    try {
        FLogger->ExitMethod(QStringLiteral("(%1 ms)").arg(getCurrentDuration()));
    } catch (...) {
        // A destructor cannot pass a failing target on.
    }
}

qint64 TTracer::getCurrentDuration() const
{
    // A steady clock: a clock change while the method runs must not show.
    return m_elapsed.elapsed();
}

// Scopes on the logger

void TLog::EnterMethod(const TTraceCaller &caller, const QString &message)
{
    // Enabled is checked before the lock is taken. A disabled logger pushes nothing, so a later
    // ExitMethod made while still disabled pops nothing either.
    if (!Enabled())
        return;
    std::lock_guard lock(FCritSec);
    const QString className = caller.isNull() ? QString() : caller.className();
    // The item keeps the class name and message so the matching ExitMethod can name the scope it
    // closes.
    CallStackPush(std::make_shared<TLogCallstackItem>(className, message));
    QString text = QStringLiteral("+Enter method");
    if (!TStringHelper::IsEmpty(message))
        text += QLatin1Char(' ') + message;
    // With a null caller and an empty message the line is just "+Enter method"; with message
    // "Load" and class TBook it is "+Enter method Load of class TBook".
    if (!caller.isNull())
        text += QStringLiteral(" of class ") + className;
    InternalSend(TLogLevel::EnterMethod, TStringHelper::Trim(text));
}

void TLog::EnterMethod(const TTraceCaller &caller)
{
    EnterMethod(caller, QString());
}

void TLog::ExitMethod(const QString &message)
{
    if (!Enabled())
        return;
    std::lock_guard lock(FCritSec);
    // CallStackPop returns nullptr when no scope is open, and the line then says "Unknown Method
    // Name".
    const ILogCallstackItemPtr item = CallStackPop();
    QString text = QStringLiteral("-Exit method ");
    text += item ? item->MethodName() : QStringLiteral("Unknown Method Name");
    if (item && !TStringHelper::IsEmpty(item->ClassName()))
        text += QStringLiteral(" of class ") + item->ClassName();
    if (!TStringHelper::IsEmpty(message))
        text += QStringLiteral(" - ") + message;
    InternalSend(TLogLevel::ExitMethod, TStringHelper::Trim(text));
}

void TLog::ExitMethod()
{
    ExitMethod(QString());
}

ITracerPtr TLog::Trace(const TTraceCaller &caller, const QString &message)
{
    EnterMethod(caller, message);
    // The enter line is written before the tracer exists, so the measured milliseconds start after
    // it. shared_from_this keeps the logger alive for as long as the tracer lives.
    return std::make_shared<TTracer>(caller, shared_from_this());
}

ITracerPtr TLog::Trace(const TTraceCaller &caller, const QString &message, const TVariantList &params)
{
    // When no registered method matches, the rendered text is empty, and the enter line then shows
    // only the class.
    return Trace(caller, GetTraceLogString(caller, message, params));
}

void TLog::Trace(const TTraceCaller &caller, const QString &message, const std::function<void()> &proc)
{
    // If proc throws, the tracer is still released during unwinding, so the exit line is written
    // before the exception leaves.
    const ITracerPtr tracer = Trace(caller, message);
    proc();
}

void TLog::Block(const TTraceCaller &caller, const QString &message, const std::function<void()> &proc)
{
    // The lock is held for the whole of proc, so other threads' lines wait until the block ends.
    // Being recursive, it lets this thread keep logging inside proc.
    std::lock_guard lock(FCritSec);
    EnterMethod(caller, message);
    try {
        proc();
    } catch (const std::exception &e) {
        // A failure while logging the error or the exit line is swallowed, so the exception from
        // proc is the one that is rethrown.
        try {
            Send(QStringLiteral("Failed in log block"), e, false);
        } catch (...) {
        }
        try {
            ExitMethod(message);
        } catch (...) {
        }
        throw;
    } catch (...) {
        try {
            ExitMethod(message);
        } catch (...) {
        }
        throw;
    }
    ExitMethod(message);
}

// Rendering a traced call

namespace {

QString quoted(const QString &text)
{
    // Single quotes are doubled inside the quotes: it's becomes 'it''s'.
    QString doubled = text;
    doubled.replace(QLatin1Char('\''), QStringLiteral("''"));
    return QLatin1Char('\'') + doubled + QLatin1Char('\'');
}

bool isHandledType(int code)
{
    // These are the same type codes that argumentText renders; any other code triggers a warning.
    switch (code) {
    case 0: case 1: case 2: case 3: case 4: case 5: case 6: case 7: case 8: case 11:
    case 16: case 17: case 18: case 19: case 20: case 72: case 74: case 256: case 258:
        return true;
    default:
        return false;
    }
}

// The type names of the log are Delphi's; they compare ignoring case.
bool sameName(const QString &a, const char *b)
{
    return a.compare(QLatin1String(b), Qt::CaseInsensitive) == 0;
}

QString shortDate(const QDateTime &dt)
{
    return QLocale().toString(dt.date(), QLocale::ShortFormat);
}

QString longTime(const QDateTime &dt)
{
    // The locale's long time format without the time-zone name.
    QString format = QLocale().timeFormat(QLocale::LongFormat);
    // Every 't' in the format is removed and the rest trimmed, so "HH:mm:ss t" becomes "HH:mm:ss".
    format.remove(QLatin1Char('t'));
    return QLocale().toString(dt.time(), format.trimmed());
}

// The text of one argument for a parameter of the given type name; an empty
// optional when the type code is not one the log renders.
std::optional<QString> argumentText(const TVariant &value, const QString &typeName)
{
    if (typeName.isEmpty())
        throw EConvertError(QStringLiteral("Parameter without type information"));
    switch (value.TypeCode()) {
    case 0:
        return QStringLiteral("<empty> : Variant");
    case 1:
        return QStringLiteral("<null> : Variant");
    case 2: case 3: case 16: case 17: case 18: case 19: case 20:
        // Integer codes print the value as a 64-bit integer, followed by the declared type name.
        return Format(QStringLiteral("%d : %s"), {value.ToInt64(), typeName});
    // For these codes the declared type name decides between a date, a date with time, a time, or
    // a number.
    case 4: case 5: case 7: {
        if (sameName(typeName, "TDate"))
            return Format(QStringLiteral("%s : %s"), {quoted(shortDate(value.ToDateTime().toQDateTime())), typeName});
        if (sameName(typeName, "TDateTime")) {
            const QDateTime dt = value.ToDateTime().toQDateTime();
            return Format(QStringLiteral("%s : %s"),
                          {quoted(shortDate(dt) + QLatin1Char(' ') + longTime(dt)), typeName});
        }
        if (sameName(typeName, "TTime"))
            return Format(QStringLiteral("%s : %s"), {quoted(longTime(value.ToDateTime().toQDateTime())), typeName});
        // The value is rounded through float before printing, so it shows with single precision.
        return Format(QStringLiteral("%g : %s"), {double(float(value.ToDouble())), typeName});
    }
    case 6:
        return Format(QStringLiteral("%m : %s"), {TFormatArg::Currency(value.ToDouble()), typeName});
    case 8: case 72: case 74: case 256: case 258:
        return Format(QStringLiteral("%s : %s"), {quoted(value.ToString()), typeName});
    case 11:
        return Format(QStringLiteral("%s : %s"),
                      {value.ToBool() ? QStringLiteral("True") : QStringLiteral("False"), typeName});
    default:
        return std::nullopt;
    }
}

QStringList classChainOf(const TTraceCaller &caller)
{
    QStringList chain;
    if (const QObject *object = caller.qobject()) {
        // A QObject yields its own class and then each superclass, so methods registered on a base
        // class are found too. Any other caller yields only the class name it was given.
        for (const QMetaObject *meta = object->metaObject(); meta; meta = meta->superClass())
            chain.append(QString::fromLatin1(meta->className()));
    } else {
        chain.append(caller.className());
    }
    return chain;
}

} // namespace

QString TLog::GetTraceLogString(const TTraceCaller &object, const QString &method, const TVariantList &arguments)
{
    // A caller without an object has no class to look up, so the arguments are only checked and
    // the method text is returned unchanged.
    if (object.isNull()) {
        for (const TVariant &argument : arguments) {
            if (!isHandledType(argument.TypeCode()))
                Send(TLogLevel::Warning,
                     QStringLiteral("TLog.GetTraceLogString: TJQZLog internal error - Unhandled variant type: %d"),
                     {argument.TypeCode()});
        }
        return method;
    }

    QString result;
    try {
        // Each registered overload with this name adds one line, and the lines are joined by CR
        // LF.
        const QList<TTracedMethod> methods = TTraceRegistry::instance().FindMethods(classChainOf(object), method);
        for (const TTracedMethod &found : methods) {
            QString argumentsText;
            qsizetype index = 0;
            for (const TTracedParam &param : found.Params) {
                std::optional<QString> text;
                // Parameters beyond the given arguments print "-" with their type. Arguments
                // beyond the parameters are ignored.
                if (index >= arguments.size()) {
                    if (param.TypeName.isEmpty())
                        throw EConvertError(QStringLiteral("Parameter without type information"));
                    text = Format(QStringLiteral("%s : %s"), {QStringLiteral("-"), param.TypeName});
                } else {
                    const TVariant &argument = arguments.at(index);
                    text = argumentText(argument, param.TypeName);
                    if (!text)
                        Send(TLogLevel::Warning,
                             QStringLiteral("TLog.GetTraceLogString: TJQZLog internal error - "
                                            "Unhandled variant type: %d (%s)"),
                             {argument.TypeCode(), param.Name});
                }
                // The index advances even for a skipped argument, so later arguments stay paired
                // with their own parameters.
                ++index;
                if (!text)
                    continue;
                if (!TStringHelper::IsEmpty(argumentsText))
                    argumentsText += QStringLiteral("; ");
                argumentsText += *text;
            }
            // With two rendered arguments A and B, name "Add" and return type Boolean, the line is
            // "Add( A; B ):Boolean".
            QString line = Format(QStringLiteral("%s( %s )"), {found.Name, argumentsText});
            if (!found.ReturnType.isEmpty())
                line += QLatin1Char(':') + found.ReturnType;
            if (!TStringHelper::IsEmpty(result))
                result += QStringLiteral("\r\n");
            result += line;
        }
    } catch (const std::exception &e) {
        // Any std::exception raised while rendering replaces the whole result, including lines
        // already built, with one error text.
        result = Format(QStringLiteral("TLog.GetTraceLogString: TJQZLog internal error - (%s) %s"),
                        {method, ExceptionMessage(e)});
    }
    return result;
}
