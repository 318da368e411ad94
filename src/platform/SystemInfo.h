#pragma once

#include <QString>

namespace platform {

// Who and where the program runs.
class SystemInfo
{
public:
    virtual ~SystemInfo() = default;

    // The login name of the user the process runs as; empty when unknown.
    virtual QString userName() = 0;

    // The machine's own (short) host name; empty when unknown.
    virtual QString computerName() = 0;

    static SystemInfo &instance();
};

} // namespace platform
