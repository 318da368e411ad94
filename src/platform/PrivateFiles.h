#pragma once

#include <QString>

namespace platform {

// Files and folders that only their owner may read: the program's settings,
// its database and the cloud service's key. On Linux these are modes 0600
// for files and 0700 for folders.
class PrivateFiles
{
public:
    virtual ~PrivateFiles() = default;

    // Creates the folder and every missing parent, each one it creates open
    // to its owner only. Folders that exist keep their mode. False, with an
    // English reason in *error (when not null), when the folder is not there
    // afterwards.
    virtual bool makeFolder(const QString &path, QString *error) = 0;

    // Creates an empty file open to its owner only. False when it cannot be
    // made, also when something exists at the path already.
    virtual bool createFile(const QString &path, QString *error) = 0;

    // Whether group or others have any access to the regular file at the
    // path (a link is followed). False when there is no regular file there.
    virtual bool isOpenToOthers(const QString &path) = 0;

    // Makes the regular file open to its owner only (read and write); a
    // link is followed. Only a regular file of the process's own user is
    // changed: a device, a FIFO or another user's file is refused (this
    // matters for a process of root).
    virtual bool restrict(const QString &path, QString *error) = 0;

    // The same for a file the caller has open, by its descriptor (for a file
    // written aside and renamed into place, such as a QSaveFile's).
    virtual bool restrictOpenFile(int descriptor, QString *error) = 0;

    // The implementation for this operating system.
    static PrivateFiles &instance();
};

} // namespace platform
