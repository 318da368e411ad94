#pragma once

#include "platform/FileStamp.h"

#include <QString>

#include <system_error>

namespace platform {

// A file opened for reading, with its stamp at the moment it was opened.
struct OpenedFile
{
    int fd = -1;      // the caller owns it; -1 when opening failed
    FileStamp stamp;
    int error = 0;    // the system's error number when opening failed
};

// The file operations of a copy that the copy must tell apart by the
// system's error number or do as one step: a book's zip file opened and
// recognised again later, folders made, files moved and removed on a card and
// in the download folder.
class BookFiles
{
public:
    virtual ~BookFiles() = default;

    // Opens a regular file read-only (never blocking on a FIFO in its place:
    // anything else than a regular file fails with EINVAL).
    virtual OpenedFile openForReading(const QString &path) = 0;
    // The stamp of what the path names now (links followed); an invalid
    // stamp, with the error number in *error, when it names nothing.
    virtual FileStamp stampOf(const QString &path, int *error = nullptr) = 0;
    // Makes a folder. 0 when made or already there as a folder, else the
    // system's error number (EROFS on a write-protected card).
    virtual int makeFolder(const QString &path) = 0;
    // Gives a file or folder another name on the same file system (one
    // step: rename). 0, or the system's error number.
    virtual int rename(const QString &from, const QString &to) = 0;
    // Hands a file's data and name to the medium and waits for it (fsync).
    // 0, or the system's error number.
    virtual int syncFile(const QString &path) = 0;
    // Removes a file (a link itself, never what it leads to). 0, or the
    // system's error number.
    virtual int removeFile(const QString &path) = 0;
    // Removes a folder with all it holds, deepest first; links are removed,
    // never followed (a link in the folder's place goes alone). Stops at
    // the first failure: 0, or that failure's system error number.
    virtual int removeTree(const QString &path) = 0;
    // Whether the file system holding the path is mounted read-only.
    virtual bool isReadOnly(const QString &path) = 0;

    static BookFiles &instance();

    // The system's English text for an error number these calls give, for
    // the log and the English reasons beneath the user's sentences.
    static QString errorText(int error) { return QString::fromStdString(std::generic_category().message(error)); }
};

} // namespace platform
