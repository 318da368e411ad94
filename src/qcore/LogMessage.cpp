/*
 * Builds one log message owned through a shared pointer to const.
 */
#include "qcore/LogMessage.h"

ILogMessagePtr MakeLogMessage(TLogLevel level, const QString &header, const QString &payload)
{
    return std::make_shared<const TLogMessage>(level, header, payload);
}
