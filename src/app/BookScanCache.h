#pragma once

#include "qcore/DateTime.h"

#include <QDateTime>
#include <QHash>
#include <QSet>
#include <QString>

#include "platform/FileLocks.h"

// What the book reader found in one zip file.
struct TBookInfo
{
    QString Id;
    QString Title;
    qint64 UncompressedSize = 0;
    TDateTime RevisionDate;
    QString Description;
    QString Author;
    QString Narrator;
};

// The scan reads every zip file of the download folder every five seconds.
// A path that still names the same file (device and inode) with unchanged
// size, modification time and status-change time holds the same book, so
// its metadata is kept here instead of being read again; a file replaced
// under the same name (a download renamed over it) is read afresh. Only files that no other process had
// open are kept (a file being written is read afresh), and failures other
// than "not a book" are never kept, so a file that could not be read is
// tried again at the next scan.
class TBookScanCache
{
public:
    // The file's metadata as TBookfile reads it, from the cache when allowed
    // and the file is unchanged. Throws what TBookfile throws
    // (EBookFileMasterSmilNotFoundException for a zip that is not a book).
    // ACreated receives the file's creation time in local time from the same
    // look at the file (its modification time where the file system keeps no
    // creation time; 0 when the file cannot be read). The reader opens the
    // file through ALocks.
    const TBookInfo &Read(const QString &AFileName, bool AMayUseCache, TDateTime &ACreated,
                          platform::FileLocks &ALocks);

    // Forgets every file not in AFileNames.
    void Retain(const QStringList &AFileNames);
    void Clear() { m_entries.clear(); }
    int Count() const { return int(m_entries.size()); }
    // Reads done by the book reader since the cache was made.
    int ReaderCalls() const { return m_readerCalls; }

private:
    struct Entry
    {
        platform::FileStamp key;
        TDateTime created;
        bool isBook = false;
        TBookInfo info;
    };

    QHash<QString, Entry> m_entries;
    TBookInfo m_last;
    int m_readerCalls = 0;
};
