#pragma once

#include <QString>

#include <memory>

namespace platform {

struct EjectResult
{
    bool ok = false;
    // Why it failed, in English, for the log line "Failed to eject drive, %s".
    QString reason;
};

// Makes a card safe to pull out: unmounts its file system and ejects the
// medium (or powers the drive off).
class DriveEject
{
public:
    virtual ~DriveEject() = default;

    // device: the block device's name ("sdb1") or path ("/dev/sdb1"), as
    // RemovableDrive::deviceName gives it. Blocks until done. Never throws.
    virtual EjectResult eject(const QString &device) = 0;

    // UDisks2 on the system D-Bus: busAddress, or when empty
    // DBUS_SYSTEM_BUS_ADDRESS at the moment of each eject, or else the
    // default system bus.
    static std::unique_ptr<DriveEject> create(const QString &busAddress = QString());
};

} // namespace platform
