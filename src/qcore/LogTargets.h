#pragma once

#include "qcore/LogTypes.h"

#include <QDateTime>

namespace platform {
class DebugOutput;
}

// The base of every target: sender name, code, enabled levels, the switch and
// the trace indent. A new target is inactive, has every level enabled and
// indent 0. Targets take no lock: the logger hands them one line at a time.
class TLogTarget : public virtual ILogTarget
{
public:
    // An empty or blank name gives the sender name "JQZ.Logger (<code>)".
    TLogTarget(const QString &code, const QString &name);

    void SetActive(bool active) override;
    void SetEnabledLogLevels(TLogLevels levels) override { FEnabledLogLevels = levels; }
    void SetSenderName(const QString &name) override { FSenderName = name; }
    bool Active() const override { return FActive; }
    QString SenderName() const override { return FSenderName; }
    QString Code() const override { return FCode; }
    TLogLevels EnabledLogLevels() const override { return FEnabledLogLevels; }

    void InternalSend(const ILogMessagePtr &message) override;
    void InternalWrite(const ILogMessagePtr &message) override;
    QString BuildLogHeader(TLogLevel level) const override;
    QString BuildCompleteLogMessage(const QString &header, const QString &payload) const override;
    void Flush() override {}
    TLogTarget *GetObject() override { return this; }

    // The number of trace scopes open on this target.
    int CurrentIndent() const { return FCurrentIndent; }

    // "[sender|time>LEVEL     ] " for the given moment.
    static QString FormatLogHeader(const QString &senderName, const QDateTime &when, TLogLevel level);
    // The local time in ISO 8601 with milliseconds and the UTC offset, or "Z".
    static QString FormatTimeStamp(const QDateTime &when);
    static QString FormatTimeStamp(QDate date, QTime time, int offsetSeconds);
    // The level name padded with blanks or cut to ten characters.
    static QString LevelColumn(TLogLevel level);

protected:
    // A target that holds an output medium opens and closes it here.
    virtual void InternalOpen();
    virtual void InternalClose();

    bool FActive = false;

private:
    QString FSenderName;
    const QString FCode;
    int FCurrentIndent = 0;
    TLogLevels FEnabledLogLevels = AllLogLevels;
};

// Writes every line to the debug output (the system log on Linux).
class TDebugStringsLogTarget : public TLogTarget, public IDebugStringsLogTarget
{
public:
    // Writes to the given output; the platform's own one by default.
    TDebugStringsLogTarget(const QString &code, const QString &name, platform::DebugOutput &output);

    void InternalWrite(const ILogMessagePtr &message) override;

private:
    platform::DebugOutput &m_output;
};

// A new, inactive debug-output target. The output can be replaced (tests).
ILogTargetPtr MakeDebugStringsLogTarget(const QString &code, const QString &name);
ILogTargetPtr MakeDebugStringsLogTarget(const QString &code, const QString &name,
                                        platform::DebugOutput &output);
