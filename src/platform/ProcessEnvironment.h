#pragma once

#include <QByteArray>

namespace platform {

// The process's own environment, for values that must not reach programs
// the process starts.
class ProcessEnvironment
{
public:
    virtual ~ProcessEnvironment() = default;

    // The variable's value (empty when it is not set), removed from the
    // environment, so that no program started later inherits it. Where the
    // system keeps a copy of the environment the process started with (on
    // Linux what /proc/PID/environ shows), that copy is overwritten too.
    // Call it before any other thread runs: the environment is not guarded.
    virtual QByteArray take(const char *name) = 0;

    // The implementation for this operating system.
    static ProcessEnvironment &instance();
};

} // namespace platform
