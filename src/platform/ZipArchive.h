#pragma once

#include <QByteArray>
#include <QString>

#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <vector>

struct zip;

namespace platform {

struct ZipDirectory;
struct LibzipReads;

// Every failure of the archive layer; the message is English and names the
// archive or the file concerned, with the system's error text where there is one.
class ZipError : public std::runtime_error
{
public:
    // systemError: the errno of the system call that failed (ENOSPC, EIO,
    // EROFS...), 0 when the cause lies in the archive or elsewhere.
    explicit ZipError(const QString &message, int systemError = 0);
    QString message() const { return QString::fromUtf8(what()); }
    int systemError() const { return m_systemError; }

private:
    int m_systemError = 0;
};

// The progress callback asked to stop (returned false).
class ZipAborted : public ZipError
{
public:
    using ZipError::ZipError;
};

// The archive was refused before anything was written: a damaged or
// ambiguous directory (more than one, or one that programs read two ways),
// sizes that do not add up, a local header that disagrees with the
// directory, something that is no zip archive at all, or an entry that
// cannot be unpacked safely (a path leading out, a link, names differing
// only in case, a name a memory card cannot hold). The target folder is
// untouched. Opening throws it as well, so a book reader refuses the same
// archives.
class ZipRefused : public ZipError
{
public:
    using ZipError::ZipError;
};

struct ZipEntry
{
    qint64 index = -1;
    QString name;              // as stored, decoded (UTF-8 when flagged or valid, else CP437)
    quint64 size = 0;          // uncompressed size from the central directory
    quint64 compressedSize = 0;
    quint32 crc = 0;
    int method = 0;            // 0 stored, 8 deflated
    qint64 mtime = 0;          // seconds since 1970, 0 when unknown
    bool isDirectory = false;  // the name ends with "/", or the entry is empty and its attributes say folder
    bool isSymlink = false;    // Unix file type in the external attributes
    bool encrypted = false;
};

struct ZipProgress
{
    QString filePath;          // full path of the file being written, in the target folder
    quint64 fileBytesWritten = 0;
    quint64 fileSize = 0;
    bool fileComplete = false; // the file lies complete under its name
    quint64 bytesWritten = 0;  // all files of this extraction so far
    quint64 totalBytes = 0;    // the sum of the entries' sizes
};

// How an extraction writes its files.
struct ZipExtractOptions
{
    // Every this many bytes written, and at the end of each file, the data
    // is handed to the medium and waited for (sync_file_range, or fdatasync
    // where the file system does not support it), so that what the progress
    // reports is what the medium holds and the page cache never runs far
    // ahead of a slow card. The progress counts only such bytes and is
    // reported after each step. 0: the system writes back when it likes,
    // and the progress counts bytes written, reported every megabyte.
    quint64 writeThroughBytes = 0;
    // Every file is flushed (fsync) before it gets its name, and its folder
    // after that: for file systems whose whole-file-system flush does not
    // reach the medium (FUSE).
    bool syncEachFile = false;
};

// Called after every block written (see ZipExtractOptions) and once when a
// file is complete (not for folders). Return false to stop; the extraction
// then throws ZipAborted. An exception thrown by the callback stops it as
// well and passes through.
using ZipProgressCallback = std::function<bool(const ZipProgress &)>;

// A zip archive opened read-only (libzip underneath). One object serves one
// thread at a time; objects share nothing, so an extraction may run on a
// worker thread while another thread opens and reads other archives.
class ZipArchive
{
public:
    ZipArchive();
    ~ZipArchive();
    ZipArchive(const ZipArchive &) = delete;
    ZipArchive &operator=(const ZipArchive &) = delete;

    // Opens the file read-only. checkConsistency compares every local header
    // with the central directory, as an extraction does itself before it
    // writes anything. Refuses (ZipRefused) an archive that programs may
    // read in more than one way (end records leading to different
    // directories, a directory that readers look for elsewhere, names that
    // readers take from different fields), whose one directory libzip reads
    // otherwise than this layer does, or which holds a file packed with a
    // method that cannot be unpacked. Costs about one reading of the
    // directory and the last 64 kB, whatever the archive holds.
    void open(const QString &path, bool checkConsistency = false);
    // Opens an already open descriptor; the archive owns fd from here on,
    // also when opening fails (it is closed then). path is for messages.
    void openFd(int fd, const QString &path, bool checkConsistency = false);
    void close();
    bool isOpen() const { return m_zip != nullptr; }
    QString path() const { return m_path; }
    // What the last open read of the file, also when it failed: the
    // finding of the directory and libzip's reading together.
    quint64 bytesReadAtOpen() const { return m_bytesReadAtOpen; }

    qint64 entryCount() const;
    ZipEntry entry(qint64 index) const;
    std::vector<ZipEntry> entries() const;
    // The entry whose whole stored name equals name, ignoring the case of
    // ASCII letters; an entry inside a folder does not match a bare name.
    std::optional<qint64> findEntry(const QString &name) const;
    // The sum of the uncompressed sizes in the central directory. Opening
    // refuses an archive whose sum would not fit in a signed 64-bit number,
    // and an extraction fails on an entry that unpacks to more than its
    // size, so the sum bounds what an extraction writes.
    quint64 totalUncompressedSize() const;
    // One entry decompressed into memory, read as an extraction reads it;
    // refuses entries larger than maxSize.
    QByteArray readEntry(qint64 index, quint64 maxSize = 64ull * 1024 * 1024) const;

    // Unpacks every entry into folder at its archive path, creating folders as
    // needed and overwriting files already there. All entries are checked
    // before anything is written: a path leading out of the folder, a
    // symbolic link, a name a memory card cannot hold, an encrypted entry or
    // an unknown compression method fails the whole extraction. A file is
    // written under a temporary name and renamed once its size and CRC
    // verified, so a failure or abort leaves no partial file under a real name.
    void extractTo(const QString &folder, const ZipProgressCallback &progress = {},
                   const ZipExtractOptions &options = {}) const;

    // Opens archivePath (with the consistency check) and extracts it.
    static void extract(const QString &archivePath, const QString &folder,
                        const ZipProgressCallback &progress = {}, const ZipExtractOptions &options = {});

    // The reason an entry cannot be unpacked safely, or an empty text.
    // Exposed for the tests of the rules.
    static QString unsafeNameReason(const QByteArray &utf8Name, bool isDirectory);

private:
    [[noreturn]] void fail(const QString &what) const;

    zip *m_zip = nullptr;
    int m_fd = -1;
    QString m_path;
    quint64 m_totalSize = 0;
    qint64 m_fileSize = 0;
    quint64 m_bytesReadAtOpen = 0;
    // What libzip reads of the file; outlives m_zip.
    std::unique_ptr<LibzipReads> m_reads;
    // The central directory as this layer reads it; libzip's agrees with it.
    std::shared_ptr<const ZipDirectory> m_directory;
};

} // namespace platform
