/*
 * Holds one log line on its way from the logger to the targets: its level, header and payload.
 * They are fixed at construction and returned by value, and MakeLogMessage builds one behind a
 * shared pointer to const.
 */
#pragma once

#include "qcore/LogTypes.h"

class TLogMessage : public ILogMessage
{
public:
    TLogMessage(TLogLevel level, const QString &header, const QString &payload)
        : FLevel(level), FHeader(header), FPayLoad(payload)
    {
    }

    TLogLevel Level() const override { return FLevel; }
    QString Header() const override { return FHeader; }
    QString PayLoad() const override { return FPayLoad; }

private:
    /* All three fields are const, so a message handed to several targets cannot be changed by any
       of them. */
    const TLogLevel FLevel;
    const QString FHeader;
    const QString FPayLoad;
};

ILogMessagePtr MakeLogMessage(TLogLevel level, const QString &header, const QString &payload);
