#include "platform/DebugOutput.h"

#include <syslog.h>

namespace platform {
namespace {

class DebugOutputLinux final : public DebugOutput
{
public:
    void write(const QString &line) override
    {
        const QByteArray utf8 = line.toUtf8();
        ::syslog(LOG_USER | LOG_DEBUG, "%s", utf8.constData());
    }
};

} // namespace

DebugOutput &DebugOutput::instance()
{
    // Never destroyed: the logger writes its last line from a static destructor.
    static DebugOutputLinux *const output = new DebugOutputLinux;
    return *output;
}

} // namespace platform
