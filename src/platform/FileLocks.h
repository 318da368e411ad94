#pragma once

#include <QString>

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

    friend bool operator==(const FileStamp &, const FileStamp &) = default;
};

// Whether other processes have a file open. On Linux this rests on file
// leases; a file system that refuses leases counts its files as free.
class FileLocks
{
public:
    virtual ~FileLocks() = default;

    // True when the file exists, is a regular file that can be opened, and no
    // other process has it open.
    virtual bool canOpenExclusively(const QString &path) = 0;

    // Opens the file read-only, refusing while another process has it open for
    // writing. Returns a descriptor the caller owns and must close, or -1 with
    // an English message in *error (when error is not null).
    virtual int openReadRefusingWriters(const QString &path, QString *error) = 0;

    // The stamp of the file a path names now, following links; `exists` is
    // false when it names none.
    virtual FileStamp stamp(const QString &path);

    // The implementation for this operating system.
    static FileLocks &instance();
};

} // namespace platform
