#pragma once

#include <QString>

#include <functional>
#include <memory>

namespace platform {

struct EjectResult
{
    bool ok = false;
    // Why it failed, in English, for the log line "Failed to eject drive, %s".
    QString reason;
    // The disk service's own name for the refusal, when it gave one
    // ("org.freedesktop.UDisks2.Error.DeviceBusy"), or
    // "org.freedesktop.DBus.Error.ServiceUnknown" when it is not running.
    QString errorName;
};

// Makes a card safe to pull out: unmounts its file system and ejects the
// medium (or powers the drive off).
class DriveEject
{
public:
    virtual ~DriveEject() = default;

    using Done = std::function<void(const EjectResult &)>;

    // device: the block device's name ("sdb1") or path ("/dev/sdb1"), as
    // RemovableDrive::deviceName gives it. Starts the eject and returns at
    // once; done runs later on the calling thread's event loop (never inside
    // this call), when the disk service has answered. The eject goes on
    // when this object is destroyed first. Never throws.
    virtual void eject(const QString &device, Done done) = 0;

    // UDisks2 on the system D-Bus: busAddress, or when empty
    // DBUS_SYSTEM_BUS_ADDRESS at the moment of each eject, or else the
    // default system bus.
    static std::unique_ptr<DriveEject> create(const QString &busAddress = QString());
};

} // namespace platform
