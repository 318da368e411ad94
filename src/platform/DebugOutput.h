#pragma once

#include <QString>

#include <memory>

namespace platform {

// Where debug strings go: the system log at debug priority on Linux (its
// datagram socket /dev/log). A line is lost when nothing collects it.
class DebugOutput
{
public:
    virtual ~DebugOutput() = default;

    // Writes one line (no line end is expected).
    virtual void write(const QString &line) = 0;

    // The implementation for this operating system; lives as long as the
    // process, so it can be used from static destructors.
    static DebugOutput &instance();

    // The same output to another log socket (tests listen on one of their own).
    static std::unique_ptr<DebugOutput> createForSocket(const QString &socketPath);
};

} // namespace platform
