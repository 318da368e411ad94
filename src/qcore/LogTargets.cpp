/*
 * Implements the target base and the debug-output target. A line is a header (sender name, local
 * time stamp with UTC offset, padded level), then one blank per open trace scope, then the
 * payload. InternalSend keeps that indent in step with enter and exit lines and passes each
 * message to InternalWrite. The base leaves InternalWrite empty; the debug target sends the line
 * to its output. SetActive drives the InternalOpen/InternalClose pair that subclasses override.
 */
#include "qcore/LogTargets.h"

#include "platform/DebugOutput.h"
#include "qcore/LogText.h"
#include "qcore/PlatformServices.h"
#include "qcore/TypesHelpers.h"

#include <QTimeZone>

TLogTarget::TLogTarget(const QString &code, const QString &name)
    : FSenderName(TStringHelper::IsEmpty(name) ? QStringLiteral("JQZ.Logger (%1)").arg(code) : name), FCode(code)
{
}

// An active target is closed before the new state is set, so calling SetActive(true) twice closes
// and reopens its medium.
void TLogTarget::SetActive(bool active)
{
    if (FActive)
        InternalClose();
    FActive = active;
    if (active)
        InternalOpen();
}

void TLogTarget::InternalOpen()
{
    FActive = true;
}

void TLogTarget::InternalClose()
{
    FActive = false;
}

void TLogTarget::InternalSend(const ILogMessagePtr &message)
{
    if (!FActive)
        return;
    // An inactive target drops every message, and its indent stays unchanged.
    switch (message->Level()) {
    case TLogLevel::EnterMethod:
        InternalWrite(message);
        // The indent rises after the enter line is written, so the enter line keeps the outer
        // indent and the lines inside the scope get one more blank.
        ++FCurrentIndent;
        break;
    case TLogLevel::ExitMethod:
        // The indent drops before the exit line is written, so the exit line lines up with its
        // enter line. An unmatched exit leaves the indent at 0 instead of going negative.
        if (FCurrentIndent > 0)
            --FCurrentIndent;
        InternalWrite(message);
        break;
    default:
        InternalWrite(message);
        break;
    }
}

void TLogTarget::InternalWrite(const ILogMessagePtr &)
{
}

QString TLogTarget::BuildLogHeader(TLogLevel level) const
{
    // LocalNow gives date, time and offset without building a zoned QDateTime.
    const TLocalNow now = LocalNow();
    return QLatin1Char('[') + FSenderName + QLatin1Char('|') + FormatTimeStamp(now.date, now.time, now.offsetSeconds)
        + QLatin1Char('>') + LevelColumn(level) + QLatin1String("] ");
}

QString TLogTarget::BuildCompleteLogMessage(const QString &header, const QString &payload) const
{
    return header + QString(FCurrentIndent, QLatin1Char(' ')) + payload;
}

QString TLogTarget::FormatLogHeader(const QString &senderName, const QDateTime &when, TLogLevel level)
{
    return QLatin1Char('[') + senderName + QLatin1Char('|') + FormatTimeStamp(when) + QLatin1Char('>')
        + LevelColumn(level) + QLatin1String("] ");
}

QString TLogTarget::FormatTimeStamp(const QDateTime &when)
{
    return FormatTimeStamp(when.date(), when.time(), when.offsetFromUtc());
}

QString TLogTarget::FormatTimeStamp(QDate d, QTime t, int offset)
{
    QString stamp = QString::asprintf("%04d-%02d-%02dT%02d:%02d:%02d.%03d", d.year(), d.month(), d.day(),
                                      t.hour(), t.minute(), t.second(), t.msec());
    // An offset of 0 gives a "Z" suffix. An offset of 19800 s gives 330 minutes, that is "+05:30";
    // -3600 gives "-01:00". Leftover seconds below a minute are dropped.
    if (offset == 0)
        return stamp + QLatin1Char('Z');
    const int minutes = (offset < 0 ? -offset : offset) / 60;
    stamp += QString::asprintf("%c%02d:%02d", offset < 0 ? '-' : '+', minutes / 60, minutes % 60);
    return stamp;
}

QString TLogTarget::LevelColumn(TLogLevel level)
{
    // Names are padded past ten characters and then cut: "INFO" becomes "INFO" plus six blanks,
    // and "LOGINTERNAL" becomes "LOGINTERNA".
    return (LogLevelName(level) + QString(10, QLatin1Char(' '))).left(10);
}

TDebugStringsLogTarget::TDebugStringsLogTarget(const QString &code, const QString &name,
                                               platform::DebugOutput &output)
    : TLogTarget(code, name), m_output(output)
{
}

void TDebugStringsLogTarget::InternalWrite(const ILogMessagePtr &message)
{
    // The header comes from the message, and the indent comes from this target's current state at
    // write time.
    m_output.write(BuildCompleteLogMessage(message->Header(), message->PayLoad()));
}

ILogTargetPtr MakeDebugStringsLogTarget(const QString &code, const QString &name)
{
    return MakeDebugStringsLogTarget(code, name, *PlatformServices().debugOutput);
}

ILogTargetPtr MakeDebugStringsLogTarget(const QString &code, const QString &name,
                                        platform::DebugOutput &output)
{
    return std::make_shared<TDebugStringsLogTarget>(code, name, output);
}
