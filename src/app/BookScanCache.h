#pragma once

#include "app/Bookfile.h"
#include "qcore/DateTime.h"

#include <QDateTime>
#include <QHash>
#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>

#include <chrono>
#include <functional>
#include <memory>
#include <vector>

#include "platform/FileLocks.h"

// The scan reads every zip file of the download folder every five seconds.
// A path that still names the same file (device and inode) with unchanged
// size, modification time and status-change time holds the same book, so
// its metadata is kept here instead of being read again; a file replaced
// under the same name (a download renamed over it) is read afresh. Only files that no other process had
// open are kept (a file being written is read afresh), and failures other
// than "not a book" are never kept, so a file that could not be read is
// tried again at the next scan.
//
// The books that must be read are read on a thread of their own while the
// main thread waits, serving the window. A book whose read takes longer
// than the bound, counted from when that read begins, is left out of the
// scan; its read goes on, and that file is not read again while it does:
// until then each scan leaves it out, and once it has ended, what it read
// counts as read by the next scan (kept as above when it may be). A file
// replaced under the same name meanwhile is read afresh, while the old read
// is left to end on its own. The start-up scan, which waits without serving
// the window, waits one bound in all: what it has not begun to read by then
// is read by a later scan.
class TBookScanCache
{
public:
    // What one scan learnt of one file.
    struct TFileRead
    {
        enum class TOutcome {
            Book,     // info and created hold the book
            NotABook, // the zip holds no master.smil
            Failed,   // error says why (a read over the bound says so too)
            Reading,  // a read begun by an earlier scan is still under way
        };
        TOutcome outcome = TOutcome::Failed;
        TBookInfo info;
        // The file's creation time in local time (its modification time where
        // the file system keeps no creation time; 0 when the file cannot be read).
        TDateTime created;
        QString error;
    };

    // How the books of one scan are read.
    struct TReadOptions
    {
        // Opens each file for the reader, refusing writers; gives the stamps.
        // It must outlive every read (the program's lives as long as the process).
        platform::FileLocks *locks = nullptr;
        // How long the scan waits for one book's read, from when it begins.
        std::chrono::milliseconds bound{5000};
        // Whether the main thread serves its events while it waits. Without
        // them the scan holds the window back, and waits one bound in all.
        bool serveEvents = true;
    };

    // What the reads of one scan came to.
    struct TScanReads
    {
        // One per file, in the order given.
        std::vector<TFileRead> files;
        // The main thread served its events while it waited: the folder and
        // the list may have changed meanwhile.
        bool servedEvents = false;
        // The program was told to end while the scan waited: files holds nothing.
        bool ending = false;
    };

    TBookScanCache() = default;
    ~TBookScanCache();
    TBookScanCache(const TBookScanCache &) = delete;
    TBookScanCache &operator=(const TBookScanCache &) = delete;

    // The metadata of the files as TBookfile reads them, from the cache where
    // AMayUseCache allows it and the file is unchanged. Each file is looked
    // at (one stat) before it is read: should it change in between, the key
    // is older than what was read and the next scan reads it again.
    TScanReads Read(const QStringList &AFileNames, const QList<bool> &AMayUseCache, const TReadOptions &AOptions);

    // Forgets every file not in AFileNames.
    void Retain(const QStringList &AFileNames);
    void Clear() { m_entries.clear(); }
    int Count() const { return int(m_entries.size()); }
    // Reads begun since the cache was made.
    int ReaderCalls() const { return m_readerCalls; }
    // Reads left behind by a scan that are still under way.
    int ReadsUnderWay() const;

    struct TBookRead;

private:
    struct Entry
    {
        platform::FileStamp key;
        TDateTime created;
        bool isBook = false;
        TBookInfo info;
    };

    // Keeps what an ended read found, when its file may be kept.
    void keep(const TBookRead &ARead, const TFileRead &AFound);
    // The read left behind of the file AKey names at AFileName, if any,
    // forgotten once it has ended; ended reads of other files there go too.
    std::shared_ptr<TBookRead> takeLeftBehind(const QString &AFileName, const platform::FileStamp &AKey);

    QHash<QString, Entry> m_entries;
    // Reads left behind by a scan, by path (more than one when the file was
    // replaced while one hung), until a later scan takes their end.
    QMultiHash<QString, std::shared_ptr<TBookRead>> m_leftBehind;
    int m_readerCalls = 0;
};
