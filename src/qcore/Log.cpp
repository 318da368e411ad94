/*
 * Keeps a map of log targets keyed by code, each with its own enabled levels, plus a stack of
 * call-stack items. Each Send overload builds its text, takes FCritSec when enabled and passes the
 * text to InternalSend. InternalSend builds a header and message for each target whose levels
 * include the level; errors and exceptions then flush all targets. A process-wide logger with one
 * debug-strings target is built during static initialisation. The global Logger handle switches to
 * a disabled logger once that one is destroyed.
 */
#include "qcore/Log.h"
#include "qcore/LogText.h"

#include "qcore/Exception.h"
#include "qcore/LogMessage.h"
#include "qcore/LogTargets.h"
#include "qcore/TypesHelpers.h"

#include <QDateTime>
#include <QFile>
#include <QFileInfo>

#include <atomic>
#include <vector>

namespace {

// "=" and the value, or the value unchanged when it is blank.
QString valuePart(const QString &value)
{
    // "Count" with value "5" is logged as "Count=5"; an empty value adds nothing.
    return TStringHelper::IsEmpty(value) ? value : QLatin1Char('=') + value;
}

} // namespace

TLog::TLog() = default;

TLog::~TLog()
{
    // The farewell goes through Send, so it is written only while enabled and only to targets
    // still accepting Information.
    try {
        Send(TLogLevel::Information, QStringLiteral("Logger has been closed down."));
    } catch (...) {
        // A target failing on the last line must not end the program.
    }
    FCallStack.clear();
    FLogTargets.clear();
}

void TLog::SetEnabled(bool enabled)
{
    // exchange returns the old state, so targets are flushed only on a real change, in either
    // direction.
    if (FEnabled.exchange(enabled) != enabled)
        FlushAllWrites();
}

ILogTargetPtr TLog::Target(const QString &code) const
{
    const auto it = FLogTargets.find(code);
    if (it == FLogTargets.end())
        throw Exception(QStringLiteral("JQZ.Logger LogTarget %1 not found").arg(code));
    return it->second;
}

ILogTargetPtr TLog::AddLogTarget(const ILogTargetPtr &target)
{
    const QString code = target->Code();
    // Codes are unique: a second target with the same Code raises EListError and the first stays.
    if (FLogTargets.count(code) != 0)
        throw EListError(QStringLiteral("Duplicates not allowed"));
    FLogTargets.emplace(code, target);
    return target;
}

bool TLog::TargetExists(const QString &targetCode) const
{
    return FLogTargets.count(targetCode) != 0;
}

void TLog::RemoveLogTarget(const QString &targetCode)
{
    const auto it = FLogTargets.find(targetCode);
    if (it == FLogTargets.end())
        return;
    // The pointer is copied before erasing, so the target outlives the erase long enough to be
    // flushed and deactivated; an unknown code is ignored.
    const ILogTargetPtr target = it->second;
    FLogTargets.erase(it);
    target->Flush();
    target->SetActive(false);
}

int TLog::TargetCount() const
{
    return int(FLogTargets.size());
}

void TLog::FlushAllWrites()
{
    std::vector<ILogTargetPtr> targets;
    for (const auto &entry : FLogTargets)
        targets.push_back(entry.second);
    for (const ILogTargetPtr &target : targets)
        target->Flush();
}

void TLog::InternalSend(TLogLevel level, const QString &payload)
{
    // A snapshot, so that a target may log (or change the targets) while it writes.
    std::vector<ILogTargetPtr> targets;
    targets.reserve(FLogTargets.size());
    for (const auto &entry : FLogTargets)
        targets.push_back(entry.second);
    for (const ILogTargetPtr &target : targets) {
        if (!target->EnabledLogLevels().contains(level))
            continue;
        const QString header = target->BuildLogHeader(level);
        target->InternalSend(MakeLogMessage(level, header, payload));
    }
    // Error and Exception entries flush every target, including those that filtered the entry out.
    if (level == TLogLevel::Error || level == TLogLevel::Exception)
        FlushAllWrites();
}

void TLog::Send(TLogLevel level, const QString &message, const QString &value, TFormatArgs params)
{
    if (!Enabled())
        return;
    // Enabled is checked before locking, so a disabled logger takes no lock. Format runs under the
    // lock and may raise EConvertError to the caller.
    std::lock_guard lock(FCritSec);
    InternalSend(level, Format(message + valuePart(value), params));
}

void TLog::Send(TLogLevel level, const QString &message, TFormatArgs params)
{
    Send(level, message, QString(), params);
}

void TLog::Send(TLogLevel level, const QString &message, const TVariant &value)
{
    if (!Enabled())
        return;
    std::lock_guard lock(FCritSec);
    InternalSend(level, message + valuePart(value.ToString()));
}

void TLog::Send(TLogLevel level, const QString &message)
{
    if (!Enabled())
        return;
    std::lock_guard lock(FCritSec);
    InternalSend(level, message);
}

void TLog::Send(const QString &message, TFormatArgs params)
{
    Send(TLogLevel::Information, message, params);
}

void TLog::Send(const QString &message, const TVariant &value)
{
    Send(TLogLevel::Information, message, value);
}

void TLog::Send(const QString &message, const QUuid &value)
{
    Send(TLogLevel::Information, message, TVariant(value.toString(QUuid::WithBraces).toUpper()));
}

void TLog::Send(const QString &message)
{
    Send(TLogLevel::Information, message);
}

void TLog::Send(const QString &message, const std::exception &exception, bool reraise)
{
    if (!Enabled())
        return;
    // The object being handled, when it is the one given: that one is raised again.
    std::exception_ptr same;
    // The exception in flight is rethrown only to compare addresses; only when it is the very
    // object given can it be rethrown with its own dynamic type.
    if (reraise) {
        if (std::exception_ptr current = std::current_exception()) {
            try {
                std::rethrow_exception(current);
            } catch (const std::exception &handled) {
                if (&handled == &exception)
                    same = current;
            } catch (...) {
            }
        }
    }
    {
        std::lock_guard lock(FCritSec);
        Send(TLogLevel::Exception, QStringLiteral("Exception Class: %1 - %2 (%3)")
                                       .arg(ExceptionClassName(exception), message, ExceptionMessage(exception)));
    }
    if (!reraise)
        return;
    if (same)
        std::rethrow_exception(same);
    // Neither handled here nor kept: the object itself cannot be thrown again.
    throw Exception(ExceptionMessage(exception));
}

// std::exception types are logged through the overload above without reraise. Anything else is
// logged as class "unknown" with an empty message, and reraise then rethrows the original pointer.
// A null pointer logs nothing.
void TLog::Send(const QString &message, const std::exception_ptr &exception, bool reraise)
{
    if (!Enabled() || !exception)
        return;
    try {
        std::rethrow_exception(exception);
    } catch (const std::exception &e) {
        Send(message, e, false);
    } catch (...) {
        std::lock_guard lock(FCritSec);
        Send(TLogLevel::Exception, QStringLiteral("Exception Class: %1 - %2 (%3)")
                                       .arg(QStringLiteral("unknown"), message, QString()));
    }
    if (reraise)
        std::rethrow_exception(exception);
}

void TLog::SendSeparator(const QString &separatorTag)
{
    if (!Enabled())
        return;
    std::lock_guard lock(FCritSec);
    QString line;
    // The line is 120 characters: 119 minus the tag length of dashes, a space, then the tag. Tag
    // "Start" gives 114 dashes and " Start"; a tag of 119 characters or more gets no dashes.
    if (TStringHelper::IsEmpty(separatorTag))
        line = QString(120, QLatin1Char('-'));
    else
        line = QString(qMax<qsizetype>(0, 119 - separatorTag.size()), QLatin1Char('-')) + QLatin1Char(' ')
            + separatorTag;
    Send(TLogLevel::Separator, TStringHelper::Trim(line));
}

void TLog::NotImplemented(const TTraceCaller &caller, const QString &methodName)
{
    QString value = methodName;
    if (!caller.isNull())
        value += QStringLiteral(" of ") + caller.className();
    Send(TLogLevel::Warning, QStringLiteral("Method is not implemented"), TVariant(value));
}

// Kept for callers that have no object at hand; it writes nothing.
void TLog::NotImplemented(const QString &)
{
}

// Only targets exposing IFileLogTarget get an attachment: a file beside the log, named from its
// base name, a millisecond timestamp and ".attachment". It is announced first at logLevel. A write
// failure is logged at Exception level instead of raised, and the remaining targets are still
// tried.
void TLog::SendAttachment(TLogLevel logLevel, const QString &text)
{
    std::vector<ILogTargetPtr> targets;
    for (const auto &entry : FLogTargets)
        targets.push_back(entry.second);
    for (const ILogTargetPtr &target : targets) {
        auto *fileTarget = dynamic_cast<IFileLogTarget *>(target->GetObject());
        if (!fileTarget)
            continue;
        const QString stamp = QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd'T'HHmmsszzz"));
        const QString fileName = fileTarget->FileName();
        const QFileInfo info(fileName);
        const qsizetype dot = info.fileName().lastIndexOf(QLatin1Char('.'));
        // Only the extension of the file-name part is cut, so a '.' in a folder is kept:
        // "logs.d/app.log" gives base "logs.d/app", and a name without '.' keeps all of it.
        const QString base = dot < 0 ? fileName : fileName.left(fileName.size() - (info.fileName().size() - dot));
        const QString path = base + QLatin1Char('.') + stamp + QStringLiteral(".attachment");
        Send(logLevel, QStringLiteral("Large content was attached in file %s"), {path});
        try {
            QFile file(path);
            if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
                throw Exception(QStringLiteral("Cannot create file \"%1\". %2").arg(path, file.errorString()));
            const QByteArray bytes = QByteArray("\xEF\xBB\xBF") + text.toUtf8();
            if (file.write(bytes) != bytes.size() || !file.flush())
                throw Exception(QStringLiteral("Cannot write file \"%1\". %2").arg(path, file.errorString()));
        } catch (const std::exception &e) {
            Send(QStringLiteral("Failed to add attachment"), e, false);
        }
    }
}

void TLog::CallStackPush(const ILogCallstackItemPtr &method)
{
    std::lock_guard lock(FCritSec);
    FCallStack.append(method);
}

ILogCallstackItemPtr TLog::CallStackPop()
{
    std::lock_guard lock(FCritSec);
    // An unbalanced pop warns and answers nullptr instead of raising.
    if (FCallStack.isEmpty()) {
        Send(TLogLevel::Warning, QStringLiteral("Logger CallStack unbalanced"));
        return nullptr;
    }
    return FCallStack.takeLast();
}

int TLog::CallStackDepth() const
{
    std::lock_guard lock(FCritSec);
    return int(FCallStack.size());
}

ILogPtr MakeLog()
{
    return std::make_shared<TLog>();
}

// The global logger.

namespace {

std::atomic<bool> g_globalLogGone{false};

struct GlobalLogHolder
{
    ILogPtr log;

    GlobalLogHolder() : log(MakeLog())
    {
        // The last line ("Logger has been closed down.") is written while the
        // program's statics are destroyed: the system zone that its header
        // needs is read now, so that Qt's zone data outlives this holder.
        LocalNow();
        log->AddLogTarget(MakeDebugStringsLogTarget(QStringLiteral("DEBUGSTRINGS"), QString()));
    }
    ~GlobalLogHolder()
    {
        // Whatever logs while (or after) the logger closes down gets a
        // disabled stand-in rather than a dangling logger.
        g_globalLogGone = true;
        log.reset();
    }
};

GlobalLogHolder &globalLogHolder()
{
    // A function-local static, so the logger is built on first use, whichever static initialiser
    // asks first.
    static GlobalLogHolder holder;
    return holder;
}

const ILogPtr &closedLog()
{
    // Allocated and never deleted, so the disabled logger stays usable through the rest of static
    // destruction, after the holder is gone.
    static const ILogPtr *const closed = [] {
        auto *log = new ILogPtr(MakeLog());
        (*log)->SetEnabled(false);
        return log;
    }();
    return *closed;
}

// Made while the program starts, before any code of the program runs.
[[maybe_unused]] const bool g_globalLogMade = (globalLogHolder(), true);

} // namespace

TGlobalLogger Logger;

// Returns a shared owner, so a caller holding it keeps that logger alive past the holder's reset.
ILogPtr TGlobalLogger::get() const
{
    if (g_globalLogGone.load())
        return closedLog();
    return globalLogHolder().log;
}

ILog *TGlobalLogger::operator->() const
{
    if (g_globalLogGone.load())
        return closedLog().get();
    return globalLogHolder().log.get();
}

ILog &TGlobalLogger::operator*() const
{
    return *operator->();
}
