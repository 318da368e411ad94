#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QTemporaryDir>

#include <optional>

// A made-up sysfs tree and mount table in a temporary folder, read by
// platform::RemovableDrives in place of /sys and /proc/self/mountinfo. It
// starts with a fixed disk sda whose partition sda1 is mounted on "/", so
// every path lies on some mount. addCard() presents a real folder as a card.
class FakeSysfs
{
public:
    FakeSysfs();
    ~FakeSysfs();
    FakeSysfs(const FakeSysfs &) = delete;
    FakeSysfs &operator=(const FakeSysfs &) = delete;

    QString sysfsRoot() const;
    QString mountInfoPath() const;
    // The temporary folder that holds everything (cards' folders included).
    QString basePath() const;

    // A whole disk such as "sdb" or "mmcblk0" with its removable flag.
    void addDisk(const QString &disk, bool removable);
    // A partition such as "sdb1" of a disk added before.
    void addPartition(const QString &disk, const QString &partition, const QString &majorMinor = QString());
    // A mount table line for a disk or partition added before. The mount
    // point need not exist; it is written with mountinfo's octal escapes.
    // root is the part of the file system mounted there ("/" for all of it).
    void mount(const QString &device, const QString &mountPoint, const QString &fsType = QStringLiteral("vfat"),
               const QString &root = QStringLiteral("/"));
    // A mount table line in the file exactly as given (for malformed input).
    void addRawMountLine(const QByteArray &line);
    // Drops every mount on that mount point.
    void unmount(const QString &mountPoint);

    // Makes the folder cardFolder(label), a removable disk with one
    // partition, and mounts that partition on the folder. Returns the card's
    // root path (with a trailing "/"); the device name goes to *device.
    // majorMinor ("7:0") gives the partition the device number of a file
    // system really mounted there; empty: a made-up number. partition names
    // the partition (e.g. after a real block device); empty: the disk's
    // name and "1".
    QString addCard(const QString &label, QString *device = nullptr, const QString &majorMinor = QString(),
                    const QString &partition = QString());
    // The folder that addCard(label) mounts the card on.
    QString cardFolder(const QString &label) const;

    // Sets KAVRELO_SYSFS_ROOT and KAVRELO_MOUNTINFO to this tree until the
    // object is destroyed, so code that calls RemovableDrives::create() sees it.
    void exportEnvironment();

private:
    struct Device
    {
        QString name;
        QString sysfsPath; // relative to the sysfs root
        QString majorMinor;
    };
    struct MountLine
    {
        QString mountPoint;
        QByteArray text;
    };

    const Device *findDevice(const QString &name) const;
    void addDevice(const QString &name, const QString &relativePath, const QString &majorMinor = QString());
    void writeMountInfo() const;

    QTemporaryDir m_dir;
    QList<Device> m_devices;
    QList<MountLine> m_mounts;
    int m_nextMinor = 0;
    int m_nextMountId = 20;
    int m_nextDisk = 0;
    bool m_exported = false;
    std::optional<QByteArray> m_oldSysfsEnv;
    std::optional<QByteArray> m_oldMountInfoEnv;
};
