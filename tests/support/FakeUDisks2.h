#pragma once

#include <QString>
#include <QStringList>

#include <memory>

// A disk service of the test's own: owns org.freedesktop.UDisks2 on a bus
// (normally a PrivateDBus exported as the system bus) with block objects
// (Block, Filesystem) and drive objects (Drive) as UDisks2 lays them out, and
// records the calls. It answers from a thread of its own, so callers may
// block on it.
class FakeUDisks2
{
public:
    // busAddress empty: DBUS_SYSTEM_BUS_ADDRESS.
    explicit FakeUDisks2(const QString &busAddress = QString());
    ~FakeUDisks2();
    FakeUDisks2(const FakeUDisks2 &) = delete;
    FakeUDisks2 &operator=(const FakeUDisks2 &) = delete;

    bool isRegistered() const;

    // A mounted block device such as "sdb1" at
    // /org/freedesktop/UDisks2/block_devices/sdb1, on the drive
    // /org/freedesktop/UDisks2/drives/<driveId>. Blocks may share a drive;
    // the last call sets the drive's Ejectable and CanPowerOff.
    void addBlock(const QString &device, const QString &driveId, bool ejectable, bool canPowerOff);
    // A block device with no drive (Drive is "/").
    void addBlockWithoutDrive(const QString &device);

    // Makes every later call of method ("Unmount", "Eject" or "PowerOff")
    // fail with that D-Bus error.
    void refuse(const QString &method, const QString &errorName, const QString &message);
    // Lets every method succeed again.
    void clearRefusals();

    // Makes every later call of method wait that long before its answer, as
    // UDisks2 does while it flushes a slow card.
    void delay(const QString &method, int milliseconds);

    // Successful and refused calls in order, as "Unmount sdb1", "Eject <driveId>"
    // or "PowerOff <driveId>"; refused ones end in " refused".
    QStringList calls() const;
    // Whether the block's file system is still mounted.
    bool isMounted(const QString &device) const;

private:
    struct Private;
    std::unique_ptr<Private> d;
};
