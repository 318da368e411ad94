#pragma once

#include <QList>
#include <QString>

#include <memory>

namespace platform {

// One mounted file system on a memory card or USB stick.
struct RemovableDrive
{
    QString rootPath;     // the mount point with a trailing "/"
    QString deviceName;   // the block device, e.g. "sdb1" or "mmcblk0p1"
    qint64 totalBytes = -1; // size of the file system; -1 when it cannot be read

    bool operator==(const RemovableDrive &) const = default;
};

// Finds the memory cards: mounted file systems whose disk is removable.
class RemovableDrives
{
public:
    virtual ~RemovableDrives() = default;

    // Every card, in ascending order of mount point. Entries whose size cannot
    // be read keep totalBytes -1. When the mount table cannot be read: no
    // cards, with an English reason in *error (when error is not null).
    virtual QList<RemovableDrive> list(QString *error = nullptr) = 0;

    // The card whose file system holds the path, or an entry with an empty
    // rootPath when the path lies on no card. Never throws.
    virtual RemovableDrive cardOf(const QString &path) = 0;

    // Whether the file system that holds the path is a card. Never throws.
    bool isOnCard(const QString &path) { return !cardOf(path).rootPath.isEmpty(); }

    // The mount point (with a trailing "/") of the file system that holds the
    // path, card or not; empty when the mount table cannot be read.
    virtual QString mountPointOf(const QString &path) = 0;

    // Total size of the file system that holds the path; -1 when it fails.
    virtual qint64 totalBytes(const QString &path) = 0;

    // Reads /sys and /proc/self/mountinfo, or the folder and file named by
    // KAVRELO_SYSFS_ROOT and KAVRELO_MOUNTINFO when those are set.
    static std::unique_ptr<RemovableDrives> create();
    // Reads the given sysfs root and mountinfo file.
    static std::unique_ptr<RemovableDrives> create(const QString &sysfsRoot, const QString &mountInfoPath);
};

} // namespace platform
