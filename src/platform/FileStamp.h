#pragma once

#include <QtGlobal>

namespace platform {

// What one look at a path finds: which file it names (device and inode) and
// that file's size and times, in nanoseconds since the epoch. A file that
// changes or is replaced changes at least one of them.
struct FileStamp
{
    bool exists = false;
    quint64 device = 0;
    quint64 inode = 0;
    qint64 size = -1;
    qint64 modifiedNs = 0;
    qint64 changedNs = 0;

    bool isValid() const { return exists; }
    // The very file, unchanged as far as its size and modification time
    // tell; a rename or a new link (which move only the change time) does
    // not count.
    bool sameFileAs(const FileStamp &other) const
    {
        return exists && other.exists && device == other.device && inode == other.inode && size == other.size &&
               modifiedNs == other.modifiedNs;
    }
    friend bool operator==(const FileStamp &, const FileStamp &) = default;
};

} // namespace platform
