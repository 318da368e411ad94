#pragma once

#include "platform/BookFiles.h"
#include "platform/ZipArchive.h"

#include <QString>

// A book's zip file as a copy reads it: opened once when the book starts,
// so that every card gets what the file held then, whatever the download
// folder holds meanwhile (a browser may rename a newer download over it),
// and recognised again before it is deleted.
class TBookSource
{
public:
    // Opens the zip file and its archive. Throws platform::ZipError, with
    // the system's error number when the file could not be opened.
    explicit TBookSource(const QString &AZipFile);

    const QString &zipFile() const { return m_zipFile; }
    const platform::ZipArchive &archive() const { return m_archive; }
    // The file as it was when opened.
    const platform::FileStamp &stamp() const { return m_stamp; }
    // The identifier in the opened book's master.smil; empty without one.
    QString bookId() const;
    // The archive paths of its entries (folders end in "/").
    QStringList entryNames() const;

    // Whether APath still names the very file that was opened, unchanged:
    // same file system, file, size and modification time.
    static bool stillNames(const QString &APath, const platform::FileStamp &AStamp);

private:
    QString m_zipFile;
    platform::FileStamp m_stamp;
    platform::ZipArchive m_archive;
};
