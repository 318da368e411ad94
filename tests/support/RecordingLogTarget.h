#pragma once

#include "qcore/LogTargets.h"

#include <QStringList>

#include <functional>

// A log target that keeps what it is handed: the complete lines it writes,
// the levels of the messages, and how often it was flushed, opened and
// closed. onWrite runs inside every write (to log from within a write).
class RecordingLogTarget : public TLogTarget
{
public:
    explicit RecordingLogTarget(const QString &code, const QString &name = QString()) : TLogTarget(code, name) {}

    void InternalWrite(const ILogMessagePtr &message) override
    {
        lines.append(BuildCompleteLogMessage(message->Header(), message->PayLoad()));
        levels.append(message->Level());
        if (onWrite)
            onWrite(message);
    }
    void Flush() override { ++flushes; }

    // Lines without their header.
    QStringList texts() const
    {
        QStringList result;
        for (const QString &line : lines)
            result.append(line.mid(line.indexOf(QLatin1String("] ")) + 2));
        return result;
    }

    QStringList lines;
    QList<TLogLevel> levels;
    int flushes = 0;
    int opens = 0;
    int closes = 0;
    std::function<void(const ILogMessagePtr &)> onWrite;

protected:
    void InternalOpen() override
    {
        ++opens;
        TLogTarget::InternalOpen();
    }
    void InternalClose() override
    {
        ++closes;
        TLogTarget::InternalClose();
    }
};
