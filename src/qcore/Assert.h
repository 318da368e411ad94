#pragma once

#include "qcore/Exception.h"

// A guard that failed: the caller broke a condition the code relies on.
class EAssertionFailed : public Exception
{
public:
    using Exception::Exception;
};

// Throws EAssertionFailed with `message` unless `condition` holds.
inline void Assert(bool condition, const QString &message)
{
    if (!condition)
        throw EAssertionFailed(message);
}
