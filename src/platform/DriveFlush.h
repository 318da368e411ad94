#pragma once

#include <QString>

#include <memory>

namespace platform {

struct FlushResult
{
    bool ok = false;
    // Why it failed, in English, with the system's error text.
    QString reason;
};

// Room left on a file system.
struct FreeSpace
{
    qint64 bytes = -1;     // what an unprivileged writer may still use; -1 when unknown
    qint64 blockSize = 0;  // a file takes whole blocks of this size
};

// A card's file system held open from the start of a copy to its end. A
// flush through it reports every failure to write data back to the medium
// since the hold began, also those of the system's background writeback
// that happened before the flush (a file system opened only at the end
// would not see those).
class HeldFileSystem
{
public:
    virtual ~HeldFileSystem() = default;

    // Writes the file system's pending data to the medium and waits for it.
    // May take long: callers off the GUI thread. Never throws.
    virtual FlushResult flush() = 0;

    // Whether path leads into the very file system held: false once it was
    // unmounted, or another one mounted in its place. Never throws.
    virtual bool holds(const QString &path) const = 0;

    // The room left on the file system held. Never throws.
    virtual FreeSpace freeSpace() const = 0;

    // Whether a flush of the whole file system does not reach the medium,
    // so that every file must be flushed on its own before it counts as
    // written (FUSE: fusefat, ntfs-3g, exfat-fuse). Never throws.
    virtual bool needsFileSync() const = 0;
};

// Writes a card's pending data to the medium, so that pulling it out after a
// copy loses nothing.
class DriveFlush
{
public:
    virtual ~DriveFlush() = default;

    // Flushes the file system that holds the path (any existing path on the
    // card). Never throws.
    virtual FlushResult flush(const QString &pathOnCard) = 0;

    // Holds the file system of an existing folder on the card. Never null:
    // when the folder cannot be opened, the hold's flush reports why, it
    // holds no path and its free space is unknown.
    virtual std::unique_ptr<HeldFileSystem> hold(const QString &pathOnCard) = 0;

    // The same for a card whose block device is known (deviceName: "sdb1",
    // as RemovableDrive names it). On a FUSE file system the hold's flush
    // also writes that device's pending data to the medium: a daemon such as
    // fusefat writes into the device's page cache and flushes it neither on
    // syncfs nor on a file's fsync, so the data would sit there for up to
    // half a minute.
    virtual std::unique_ptr<HeldFileSystem> holdCard(const QString &pathOnCard, const QString & /*deviceName*/)
    {
        return hold(pathOnCard);
    }

    static std::unique_ptr<DriveFlush> create();
};

} // namespace platform
