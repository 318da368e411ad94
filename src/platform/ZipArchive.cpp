#include "platform/ZipArchive.h"

#include "platform/ZipDirectory.h"

#include <QFile>
#include <QHash>
#include <QRandomGenerator>
#include <QSet>
#include <QUtf8StringView>

#include <zip.h>
#include <libdeflate.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <limits>
#include <cstring>
#include <cstdlib>
#include <new>
#include <fcntl.h>
#include <memory>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

namespace platform {

using namespace zipbytes;

namespace {

using DirectoryRecord = ZipDirectoryRecord;

// Progress is reported after every block: often enough on a slow card,
// seldom enough to cost nothing beside the copying.
constexpr quint64 BlockSize = 1024 * 1024;
// Data is read and written in pieces this large: they stay in the
// processor's cache between the read, the CRC and the write, and the page
// cache takes them in small folios. Megabyte writes were up to three times
// slower in half the runs on the build machine, where the archivers' 64 and
// 128 kB writes were not.
constexpr quint64 IoSize = 64 * 1024;
constexpr int MaxNameBytes = 255;
// Deflated entries up to this size (packed and unpacked each) are inflated
// whole in memory, which keeps an extraction well under 64 MB; larger ones
// are inflated in a stream (zlib). Both accept the same data.
constexpr quint64 WholeInflateLimit = 16 * 1024 * 1024;

class FileDescriptor
{
public:
    explicit FileDescriptor(int fd = -1) : m_fd(fd) {}
    ~FileDescriptor() { reset(); }
    FileDescriptor(const FileDescriptor &) = delete;
    FileDescriptor &operator=(const FileDescriptor &) = delete;
    int get() const { return m_fd; }
    void reset(int fd = -1)
    {
        if (m_fd >= 0)
            ::close(m_fd);
        m_fd = fd;
    }
    int release() { return std::exchange(m_fd, -1); }

private:
    int m_fd;
};

// Flushes a folder's entries to the medium; 0 or the system error. Some
// file systems cannot flush a folder (EINVAL): their entries go with the
// files' own flush.
int syncFolder(int fd)
{
    return ::fsync(fd) == 0 || errno == EINVAL ? 0 : errno;
}

// Opens (and creates) the folders below the target folder one component at
// a time without following links, so nothing already on the card can lead a
// file out of the target folder.
class FolderWalker
{
public:
    // syncNewFolders: a folder made here is flushed into its parent (fsync
    // of the parent), so that the medium holds the way to its files.
    FolderWalker(int rootFd, const QString &rootPath, bool syncNewFolders)
        : m_rootFd(rootFd), m_rootPath(rootPath), m_syncNewFolders(syncNewFolders)
    {
    }

    int open(const QByteArray &relative)
    {
        if (relative.isEmpty())
            return m_rootFd;
        if (relative == m_lastRelative && m_last.get() >= 0)
            return m_last.get();
        FileDescriptor current;
        int parent = m_rootFd;
        QByteArray walked;
        for (const QByteArray &component : relative.split('/')) {
            walked += (walked.isEmpty() ? QByteArray() : QByteArray("/")) + component;
            int fd = ::openat(parent, component.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            if (fd < 0 && errno == ENOENT) {
                if (::mkdirat(parent, component.constData(), 0777) == 0) {
                    if (m_syncNewFolders)
                        if (const int error = syncFolder(parent))
                            fail(walked, error);
                } else if (errno != EEXIST) {
                    fail(walked, errno);
                }
                fd = ::openat(parent, component.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            }
            if (fd < 0)
                fail(walked, errno == ELOOP ? ENOTDIR : errno);
            current.reset(fd);
            parent = fd;
        }
        m_last.reset(current.release());
        m_lastRelative = relative;
        return m_last.get();
    }

private:
    [[noreturn]] void fail(const QByteArray &walked, int error)
    {
        throw ZipError(QStringLiteral("Cannot create folder %1/%2: %3")
                           .arg(m_rootPath, QString::fromUtf8(walked), systemError(error)),
                       error);
    }

    int m_rootFd;
    QString m_rootPath;
    bool m_syncNewFolders;
    QByteArray m_lastRelative;
    FileDescriptor m_last;
};

// A file written where no name shows it until it is whole: an unnamed file
// in the folder that gets its name once written, or, where the file system
// has no unnamed files (FAT) or the name is taken, a file under a temporary
// name beside its final name that is renamed into place. Removed unless it
// got its name.
class PendingFile
{
public:
    explicit PendingFile(int dirFd) : m_dirFd(dirFd)
    {
        // The name is given through /proc, the one way open to a process
        // without special rights.
        static const bool procUsable = ::access("/proc/self/fd", X_OK) == 0;
        const int fd = procUsable ? ::openat(dirFd, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666) : -1;
        if (fd >= 0) {
            m_fd.reset(fd);
            m_unnamed = true;
            return;
        }
        createNamed();
    }
    ~PendingFile()
    {
        m_fd.reset();
        if (m_error == 0 && !m_committed && !m_name.isEmpty())
            ::unlinkat(m_dirFd, m_name.constData(), 0);
    }
    PendingFile(const PendingFile &) = delete;
    PendingFile &operator=(const PendingFile &) = delete;

    int fd() const { return m_fd.get(); }
    int openError() const { return m_error; }

    // Flushes the file's data and size to the medium; 0 or the system error.
    int sync() const { return ::fsync(m_fd.get()) == 0 ? 0 : errno; }

    // Closes the file (a failing close is a failed write on some file systems)
    // and gives it its final name; 0 or the system error.
    int commit(const QByteArray &finalName)
    {
        if (m_unnamed) {
            char self[32];
            std::snprintf(self, sizeof self, "/proc/self/fd/%d", m_fd.get());
            if (::linkat(AT_FDCWD, self, m_dirFd, finalName.constData(), AT_SYMLINK_FOLLOW) == 0) {
                const int fd = m_fd.release();
                if (::close(fd) != 0 && errno != EINTR) {
                    const int error = errno;
                    ::unlinkat(m_dirFd, finalName.constData(), 0);
                    return error;
                }
                m_committed = true;
                return 0;
            }
            // The name is taken (an earlier copy of the book) or the link
            // cannot be made: name it beside, then rename over.
            if (!linkUnderTemporaryName(self))
                return m_error;
        }
        const int fd = m_fd.release();
        if (::close(fd) != 0 && errno != EINTR)
            return errno;
        if (::renameat(m_dirFd, m_name.constData(), m_dirFd, finalName.constData()) != 0)
            return errno;
        m_committed = true;
        return 0;
    }

private:
    static QByteArray temporaryName()
    {
        return ".kvz-" + QByteArray::number(QRandomGenerator::global()->generate64(), 36) + ".part";
    }

    void createNamed()
    {
        for (int attempt = 0; attempt < 100; ++attempt) {
            m_name = temporaryName();
            const int fd = ::openat(m_dirFd, m_name.constData(),
                                    O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
            if (fd >= 0) {
                m_fd.reset(fd);
                return;
            }
            if (errno != EEXIST) {
                m_error = errno;
                m_name.clear();
                return;
            }
        }
        m_error = EEXIST;
        m_name.clear();
    }

    bool linkUnderTemporaryName(const char *self)
    {
        for (int attempt = 0; attempt < 100; ++attempt) {
            QByteArray name = temporaryName();
            if (::linkat(AT_FDCWD, self, m_dirFd, name.constData(), AT_SYMLINK_FOLLOW) == 0) {
                m_name = std::move(name);
                return true;
            }
            if (errno != EEXIST) {
                m_error = errno;
                return false;
            }
        }
        m_error = EEXIST;
        return false;
    }

    int m_dirFd;
    FileDescriptor m_fd;
    QByteArray m_name;
    int m_error = 0;
    bool m_unnamed = false;
    bool m_committed = false;
};

struct ZipFileCloser
{
    void operator()(zip_file_t *file) const { zip_fclose(file); }
};
using ZipFilePtr = std::unique_ptr<zip_file_t, ZipFileCloser>;

bool isAsciiLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

char asciiLower(char c) { return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c; }

bool equalsIgnoringAsciiCase(const char *a, const QByteArray &b)
{
    const size_t length = std::strlen(a);
    if (length != size_t(b.size()))
        return false;
    for (size_t i = 0; i < length; ++i) {
        if (asciiLower(a[i]) != asciiLower(b[qsizetype(i)]))
            return false;
    }
    return true;
}

// The archive path with "\" read as a folder separator (as archives made on
// Windows may store it) and the trailing "/" of a folder entry removed.
QByteArray normalisedPath(QByteArray name)
{
    name.replace('\\', '/');
    while (name.endsWith('/'))
        name.chop(1);
    return name;
}

void writeAll(int fd, const char *data, size_t length, const QString &path)
{
    while (length > 0) {
        const ssize_t written = ::write(fd, data, length);
        if (written < 0) {
            if (errno == EINTR)
                continue;
            const int error = errno;
            throw ZipError(QStringLiteral("Cannot write %1: %2").arg(path, systemError(error)), error);
        }
        if (written == 0)
            throw ZipError(QStringLiteral("Cannot write %1: %2").arg(path, systemError(EIO)), EIO);
        data += written;
        length -= size_t(written);
    }
}

// Where an entry's data begins, from its local header; -1 when that header
// cannot be read or the data would run past the end of the file.
qint64 dataOffset(int fd, quint64 localHeader, quint64 size, quint64 fileSize)
{
    unsigned char header[30];
    if (!fitsWithin(localHeader, sizeof header, fileSize) || readAt(fd, header, sizeof header, localHeader) != 0
        || std::memcmp(header, "PK\x03\x04", 4) != 0)
        return -1;
    const quint64 offset = localHeader + 30 + le(header + 26, 2) + le(header + 28, 2);
    return fitsWithin(offset, size, fileSize) ? qint64(offset) : -1;
}

// Memory that grows as needed and is never cleared: every byte used is
// written first. Buffers of a megabyte and more are asked for in huge pages:
// touching fresh memory one 4 kB page at a time cost about 15 ms per
// megabyte on the build machine (a virtual one), the first time a large
// entry was read and inflated, long enough to hold up the copy's window.
class Scratch
{
public:
    char *get(size_t size)
    {
        if (size > m_size) {
            constexpr size_t Huge = 2 * 1024 * 1024;
            const bool huge = size >= Huge / 2;
            const size_t rounded = huge ? (size + Huge - 1) / Huge * Huge : size;
            m_data.reset(static_cast<char *>(huge ? std::aligned_alloc(Huge, rounded) : std::malloc(rounded)));
            if (!m_data) {
                m_size = 0;
                throw std::bad_alloc();
            }
            if (huge)
                ::madvise(m_data.get(), rounded, MADV_HUGEPAGE);
            m_size = rounded;
        }
        return m_data.get();
    }

private:
    struct Free
    {
        void operator()(char *p) const { std::free(p); }
    };
    std::unique_ptr<char, Free> m_data;
    size_t m_size = 0;
};

// What one extraction (or one readEntry) keeps for reading entries; nothing
// of it is shared with another.
struct ReadBuffers
{
    struct DecompressorFree
    {
        void operator()(libdeflate_decompressor *d) const { libdeflate_free_decompressor(d); }
    };
    std::unique_ptr<libdeflate_decompressor, DecompressorFree> decompressor{libdeflate_alloc_decompressor()};
    Scratch compressed;
    Scratch inflated;
    Scratch input;
    Scratch output;
};

// Room for a local header's name and extra field, read in one go with the
// entry's data.
constexpr quint64 LocalHeaderRoom = 30 + 1024;

// The archive an entry is read from.
struct Source
{
    int fd;
    quint64 fileSize;
    const QString &path;
    zip *archive;
};

[[noreturn]] void damaged(const Source &source, const ZipEntry &e, const QString &what)
{
    throw ZipError(QStringLiteral("Damaged archive %1: entry %2: %3").arg(source.path, e.name, what));
}

[[noreturn]] void longer(const Source &source, const ZipEntry &e)
{
    throw ZipError(QStringLiteral("Damaged archive %1: entry %2 is longer than the directory says")
                       .arg(source.path, e.name));
}

[[noreturn]] void readFailed(const Source &source, const ZipEntry &e, int error)
{
    throw ZipError(QStringLiteral("Cannot read entry %1 in %2: %3").arg(e.name, source.path, readError(error)),
                   std::max(error, 0));
}

// Reads one deflated entry, its local header with it, and inflates it,
// checking its size and CRC; returns the data, which lies in buffers.
const char *inflateWhole(const Source &source, const ZipEntry &e, quint64 localHeader, ReadBuffers &buffers)
{
    if (!buffers.decompressor)
        throw ZipError(QStringLiteral("Cannot unpack %1: out of memory").arg(source.path), ENOMEM);
    const size_t compressedSize = size_t(e.compressedSize);
    char *raw = buffers.compressed.get(size_t(LocalHeaderRoom) + compressedSize);
    if (localHeader >= source.fileSize)
        damaged(source, e, QStringLiteral("its local header lies beyond the end of the file"));
    const size_t want = size_t(std::min<quint64>(LocalHeaderRoom + compressedSize, source.fileSize - localHeader));
    if (want < 30)
        damaged(source, e, QStringLiteral("its local header lies beyond the end of the file"));
    if (const int error = readAt(source.fd, raw, want, localHeader))
        readFailed(source, e, error);
    if (std::memcmp(raw, "PK\x03\x04", 4) != 0)
        damaged(source, e, QStringLiteral("its local header is missing"));
    const auto *header = reinterpret_cast<const unsigned char *>(raw);
    const quint64 start = 30 + le(header + 26, 2) + le(header + 28, 2);
    if (!fitsWithin(start, compressedSize, source.fileSize - localHeader))
        damaged(source, e, QStringLiteral("its data runs past the end of the file"));
    const char *compressed = raw + start;
    if (start + compressedSize > want) {
        // A long extra field: the data comes on its own.
        if (const int error = readAt(source.fd, raw, compressedSize, localHeader + start))
            readFailed(source, e, error);
        compressed = raw;
    }
    // One byte more than announced, so that data running on is noticed.
    const size_t room = size_t(e.size) + 1;
    char *inflated = buffers.inflated.get(room);
    size_t produced = 0;
    // No data at all is no bytes, as zlib reads it (libdeflate wants a block).
    const libdeflate_result result =
        compressedSize == 0 ? LIBDEFLATE_SUCCESS
                            : libdeflate_deflate_decompress(buffers.decompressor.get(), compressed, compressedSize,
                                                            inflated, room, &produced);
    if (result == LIBDEFLATE_INSUFFICIENT_SPACE || (result == LIBDEFLATE_SUCCESS && produced > e.size))
        longer(source, e);
    if (result != LIBDEFLATE_SUCCESS)
        damaged(source, e, libzipError(ZIP_ER_COMPRESSED_DATA));
    if (produced < e.size)
        throw ZipError(QStringLiteral("Damaged archive %1: entry %2 is shorter than the directory says")
                           .arg(source.path, e.name));
    if (libdeflate_crc32(0, inflated, produced) != e.crc)
        damaged(source, e, libzipError(ZIP_ER_CRC));
    return inflated;
}

// One entry's data, piece by piece, checked against the directory: stored
// data read straight from the archive with libdeflate's CRC (several times
// faster than zlib's, which libzip uses); deflated entries of moderate size
// read whole and inflated by libdeflate in one call, larger ones inflated
// by zlib in a stream, so that both accept the same data; other methods
// through libzip. Each ends in an error when the data is longer or shorter
// than the directory says or its CRC differs.
class EntryData
{
public:
    EntryData(const Source &source, const ZipEntry &e, const DirectoryRecord &record, ReadBuffers &buffers)
        : m_source(source), m_entry(e), m_buffers(buffers)
    {
        if (e.method == ZIP_CM_STORE) {
            m_mode = Mode::Stored;
            m_offset = dataOffset(source.fd, record.localHeader, e.size, source.fileSize);
        } else if (e.method == ZIP_CM_DEFLATE && e.size <= WholeInflateLimit && e.compressedSize <= WholeInflateLimit) {
            m_mode = Mode::Whole;
            m_whole = inflateWhole(source, e, record.localHeader, buffers);
        } else if (e.method == ZIP_CM_DEFLATE) {
            m_mode = Mode::Stream;
            m_offset = dataOffset(source.fd, record.localHeader, e.compressedSize, source.fileSize);
            if (m_offset < 0)
                damaged(source, e, QStringLiteral("its data runs past the end of the file"));
            m_stream.emplace();
            if (inflateInit2(&*m_stream, -MAX_WBITS) != Z_OK) {
                m_stream.reset();
                throw ZipError(QStringLiteral("Cannot unpack %1: out of memory").arg(source.path), ENOMEM);
            }
            m_inputLeft = e.compressedSize;
            // No data at all is no bytes.
            m_ended = e.compressedSize == 0;
        } else {
            m_mode = Mode::Libzip;
            m_file.reset(zip_fopen_index(source.archive, zip_uint64_t(e.index), 0));
            if (!m_file)
                libzipFailed(zip_get_error(source.archive));
        }
        if (m_mode == Mode::Stored && m_offset < 0)
            damaged(source, e, QStringLiteral("its data runs past the end of the file"));
    }
    ~EntryData()
    {
        if (m_stream)
            inflateEnd(&*m_stream);
    }
    EntryData(const EntryData &) = delete;
    EntryData &operator=(const EntryData &) = delete;

    // The next piece of data; empty once the entry is whole and checked.
    std::pair<const char *, size_t> next()
    {
        const quint64 left = m_entry.size - m_done;
        size_t got = 0;
        const char *data = nullptr;
        switch (m_mode) {
        case Mode::Whole:
            data = m_whole + m_done;
            got = size_t(std::min<quint64>(left, IoSize));
            break;
        case Mode::Stored: {
            got = size_t(std::min<quint64>(left, IoSize));
            char *buffer = m_buffers.output.get(IoSize);
            if (const int error = readAt(m_source.fd, buffer, got, quint64(m_offset) + m_done))
                readFailed(m_source, m_entry, error);
            m_crc = quint32(libdeflate_crc32(m_crc, buffer, got));
            data = buffer;
            break;
        }
        case Mode::Stream:
            data = inflateNext(got);
            m_crc = quint32(libdeflate_crc32(m_crc, data, got));
            break;
        case Mode::Libzip: {
            // One byte more than announced at the end, to notice data that runs on.
            char *buffer = m_buffers.output.get(IoSize);
            const zip_int64_t read = zip_fread(m_file.get(), buffer, left == 0 ? 1 : std::min<quint64>(left, IoSize));
            if (read < 0)
                libzipFailed(zip_file_get_error(m_file.get()));
            got = size_t(read);
            data = buffer;
            break;
        }
        }
        if (got > left)
            longer(m_source, m_entry);
        m_done += got;
        if (got == 0) {
            if (m_done != m_entry.size)
                throw ZipError(QStringLiteral("Damaged archive %1: entry %2 is shorter than the directory says")
                                   .arg(m_source.path, m_entry.name));
            if ((m_mode == Mode::Stored || m_mode == Mode::Stream) && m_crc != m_entry.crc)
                damaged(m_source, m_entry, libzipError(ZIP_ER_CRC));
        }
        return {data, got};
    }

private:
    enum class Mode { Stored, Whole, Stream, Libzip };

    [[noreturn]] void libzipFailed(zip_error_t *error)
    {
        const int system = zip_error_system_type(error) == ZIP_ET_SYS ? zip_error_code_system(error) : 0;
        const QString text = QString::fromUtf8(zip_error_strerror(error));
        if (system != 0)
            throw ZipError(QStringLiteral("Cannot read entry %1 in %2: %3").arg(m_entry.name, m_source.path, text),
                           system);
        damaged(m_source, m_entry, text);
    }

    // Inflates up to IoSize bytes; 0 at the end of the stream. A stream
    // whose data ends before its final block is damaged, as libdeflate
    // finds it for the entries inflated whole.
    const char *inflateNext(size_t &got)
    {
        char *output = m_buffers.output.get(IoSize);
        got = 0;
        z_stream &z = *m_stream;
        z.next_out = reinterpret_cast<Bytef *>(output);
        z.avail_out = uInt(IoSize);
        while (z.avail_out > 0 && !m_ended) {
            if (z.avail_in == 0 && m_inputLeft > 0) {
                char *input = m_buffers.input.get(IoSize);
                const size_t want = size_t(std::min<quint64>(m_inputLeft, IoSize));
                if (const int error = readAt(m_source.fd, input, want, quint64(m_offset) + m_inputRead))
                    readFailed(m_source, m_entry, error);
                m_inputRead += want;
                m_inputLeft -= want;
                z.next_in = reinterpret_cast<Bytef *>(input);
                z.avail_in = uInt(want);
            }
            const int result = inflate(&z, Z_NO_FLUSH);
            if (result == Z_STREAM_END)
                m_ended = true;
            else if (result == Z_MEM_ERROR)
                throw ZipError(QStringLiteral("Cannot unpack %1: out of memory").arg(m_source.path), ENOMEM);
            else if (result == Z_DATA_ERROR || result == Z_NEED_DICT
                     || (result == Z_BUF_ERROR && z.avail_in == 0 && m_inputLeft == 0))
                damaged(m_source, m_entry, libzipError(ZIP_ER_COMPRESSED_DATA));
            else if (result != Z_OK && result != Z_BUF_ERROR)
                damaged(m_source, m_entry, libzipError(ZIP_ER_COMPRESSED_DATA));
        }
        got = IoSize - z.avail_out;
        return output;
    }

    const Source &m_source;
    const ZipEntry &m_entry;
    ReadBuffers &m_buffers;
    Mode m_mode = Mode::Libzip;
    qint64 m_offset = -1;
    const char *m_whole = nullptr;
    ZipFilePtr m_file;
    std::optional<z_stream> m_stream;
    quint64 m_inputLeft = 0;
    quint64 m_inputRead = 0;
    bool m_ended = false;
    quint64 m_done = 0;
    quint32 m_crc = 0;
};

// Whether an entry's local header (at least 30 bytes and the name's length,
// as read) agrees with what the central directory says of it: the name, the
// method and, unless they follow the data, the CRC and the sizes (a Zip64
// size stands elsewhere and is not compared). An extraction finds the data
// through the local header.
bool localHeaderAgrees(const unsigned char *header, const DirectoryRecord &record)
{
    if (std::memcmp(header, "PK\x03\x04", 4) != 0 || le(header + 26, 2) != quint64(record.rawName.size())
        || std::memcmp(header + 30, record.rawName.constData(), size_t(record.rawName.size())) != 0
        || le(header + 8, 2) != record.method)
        return false;
    if (le(header + 6, 2) & 8)
        return true;
    const quint64 compressedSize = le(header + 18, 4), size = le(header + 22, 4);
    return le(header + 14, 4) == record.crc && (compressedSize == 0xffffffff || compressedSize == record.compressedSize)
           && (size == 0xffffffff || size == record.size);
}

// The local headers of an archive, read for the check before anything is
// written. Headers that lie close together, as in a book of many small
// files, come in one read of up to 64 kB rather than one read each.
class LocalHeaderReader
{
public:
    LocalHeaderReader(int fd, quint64 fileSize, const std::vector<DirectoryRecord> &records)
        : m_fd(fd), m_fileSize(fileSize), m_records(records)
    {
    }

    // The local header of record index, 30 bytes and its name's length;
    // null when the file does not hold that many bytes there. *error gets
    // the system's error of a failed read.
    const unsigned char *header(size_t index, int *error)
    {
        const quint64 start = m_records[index].localHeader;
        if (!fitsWithin(start, length(index), m_fileSize))
            return nullptr;
        const quint64 end = start + length(index);
        if (start < m_start || end - m_start > m_buffer.size()) {
            // The following headers as far as they fit in one window.
            quint64 windowEnd = end;
            for (size_t next = index + 1; next < m_records.size(); ++next) {
                const quint64 at = m_records[next].localHeader;
                if (at < start || !fitsWithin(at, length(next), m_fileSize)
                    || at + length(next) - start > Window)
                    break;
                windowEnd = std::max(windowEnd, at + length(next));
            }
            m_buffer.resize(size_t(windowEnd - start));
            m_start = start;
            if (const int failed = readAt(m_fd, m_buffer.data(), m_buffer.size(), start)) {
                if (failed > 0)
                    *error = failed;
                m_buffer.clear();
                return nullptr;
            }
            m_bytesRead += m_buffer.size();
        }
        return m_buffer.data() + (start - m_start);
    }

    quint64 bytesRead() const { return m_bytesRead; }

private:
    static constexpr quint64 Window = 64 * 1024;

    quint64 length(size_t index) const { return 30 + quint64(m_records[index].rawName.size()); }

    int m_fd;
    quint64 m_fileSize;
    const std::vector<DirectoryRecord> &m_records;
    std::vector<unsigned char> m_buffer;
    quint64 m_start = 0;
    quint64 m_bytesRead = 0;
};

// The first entry whose local header disagrees with the directory, or -1;
// counts the bytes read into *bytesRead.
qint64 firstDisagreeingLocalHeader(int fd, quint64 fileSize, const std::vector<DirectoryRecord> &directory,
                                   const QString &path, quint64 *bytesRead = nullptr)
{
    LocalHeaderReader headers(fd, fileSize, directory);
    const auto counted = [&](qint64 result) {
        if (bytesRead)
            *bytesRead += headers.bytesRead();
        return result;
    };
    for (size_t i = 0; i < directory.size(); ++i) {
        int error = 0;
        const unsigned char *header = headers.header(i, &error);
        if (error != 0)
            throw ZipError(QStringLiteral("Cannot read %1: %2").arg(path, systemError(error)), error);
        if (!header || !localHeaderAgrees(header, directory[i]))
            return counted(qint64(i));
    }
    return counted(-1);
}

// Hands the range of a file just written to the medium and waits for it;
// fdatasync where the file system cannot do it for a range.
class WriteThrough
{
public:
    // On a FUSE file system a range flush stops at the kernel, which hands
    // writes to the daemon at once anyway; only the daemon's own flush
    // (fdatasync reaches it) can bring them to its medium.
    explicit WriteThrough(int folderFd)
    {
        constexpr decltype(statfs::f_type) FuseMagic = 0x65735546;
        struct statfs fileSystem;
        m_wholeFile = ::fstatfs(folderFd, &fileSystem) == 0 && fileSystem.f_type == FuseMagic;
    }

    // 0 or the system error.
    int flush(int fd, quint64 from, quint64 to)
    {
        if (to <= from)
            return 0;
        if (!m_wholeFile) {
            if (::sync_file_range(fd, off_t(from), off_t(to - from),
                                  SYNC_FILE_RANGE_WAIT_BEFORE | SYNC_FILE_RANGE_WRITE | SYNC_FILE_RANGE_WAIT_AFTER)
                == 0)
                return 0;
            if (errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP && errno != ESPIPE)
                return errno;
            m_wholeFile = true;
        }
        return ::fdatasync(fd) == 0 ? 0 : errno;
    }

private:
    bool m_wholeFile = false;
};

} // namespace

ZipError::ZipError(const QString &message, int systemError)
    : std::runtime_error(message.toStdString()), m_systemError(systemError)
{
}

ZipArchive::ZipArchive() = default;

ZipArchive::~ZipArchive()
{
    close();
}

void ZipArchive::open(const QString &path, bool checkConsistency)
{
    close();
    // Without O_NONBLOCK a FIFO put in the archive's place would block here
    // until something writes into it; openFd refuses it.
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) {
        const int error = errno;
        throw ZipError(QStringLiteral("Cannot open %1: %2").arg(path, systemError(error)), error);
    }
    openFd(fd, path, checkConsistency);
}

void ZipArchive::openFd(int fd, const QString &path, bool checkConsistency)
{
    close();
    m_bytesReadAtOpen = 0;
    struct stat st;
    if (::fstat(fd, &st) != 0) {
        const int statError = errno;
        ::close(fd);
        throw ZipError(QStringLiteral("Cannot open %1: %2").arg(path, systemError(statError)), statError);
    }
    if (!S_ISREG(st.st_mode)) {
        ::close(fd);
        throw ZipRefused(QStringLiteral("Cannot open %1: it is not a regular file").arg(path));
    }
    ::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
    m_fd = fd;
    m_path = path;
    m_fileSize = st.st_size;
    m_reads = std::make_unique<LibzipReads>();
    quint64 directoryBytes = 0;
    const auto count = [&] { m_bytesReadAtOpen = directoryBytes + m_reads->bytes; };
    try {
        // This layer's reading decides which directory the archive has;
        // libzip (the listing, methods other than stored and deflated) is
        // shown the archive as far as that reading goes and must read the
        // directory alike.
        auto directory = std::make_shared<ZipDirectory>(findZipDirectory(fd, quint64(st.st_size), path, &directoryBytes));
        m_zip = openLibzip(fd, *directory, path, m_reads.get());
        m_totalSize = checkLibzipAgrees(m_zip, *directory, path, m_reads.get());
        if (checkConsistency) {
            const qint64 i = firstDisagreeingLocalHeader(fd, quint64(st.st_size), directory->records, path, &directoryBytes);
            if (i >= 0)
                throw ZipRefused(QStringLiteral("Damaged archive %1: entry %2: its local header disagrees with the "
                                                "directory")
                                     .arg(path, QString::fromUtf8(zip_get_name(m_zip, zip_uint64_t(i), 0))));
        }
        m_directory = std::move(directory);
        count();
    } catch (...) {
        count();
        close();
        throw;
    }
}

void ZipArchive::close()
{
    if (m_zip) {
        zip_discard(m_zip);
        m_zip = nullptr;
    }
    if (m_fd >= 0) {
        ::close(m_fd);
        m_fd = -1;
    }
    m_totalSize = 0;
    m_fileSize = 0;
    m_directory.reset();
}

void ZipArchive::fail(const QString &what) const
{
    zip_error_t *error = zip_get_error(m_zip);
    throw ZipError(QStringLiteral("%1 in %2: %3").arg(what, m_path, QString::fromUtf8(zip_error_strerror(error))),
                   zip_error_system_type(error) == ZIP_ET_SYS ? zip_error_code_system(error) : 0);
}

qint64 ZipArchive::entryCount() const
{
    if (!m_zip)
        throw ZipError(QStringLiteral("No archive is open"));
    return zip_get_num_entries(m_zip, 0);
}

ZipEntry ZipArchive::entry(qint64 index) const
{
    if (!m_zip)
        throw ZipError(QStringLiteral("No archive is open"));
    zip_stat_t st;
    zip_stat_init(&st);
    if (zip_stat_index(m_zip, zip_uint64_t(index), 0, &st) != 0)
        fail(QStringLiteral("Cannot read entry %1").arg(index));
    ZipEntry e;
    e.index = index;
    e.name = QString::fromUtf8(st.name ? st.name : "");
    e.size = (st.valid & ZIP_STAT_SIZE) ? st.size : 0;
    e.compressedSize = (st.valid & ZIP_STAT_COMP_SIZE) ? st.comp_size : 0;
    e.crc = (st.valid & ZIP_STAT_CRC) ? st.crc : 0;
    e.mtime = (st.valid & ZIP_STAT_MTIME) ? qint64(st.mtime) : 0;
    e.method = (st.valid & ZIP_STAT_COMP_METHOD) ? st.comp_method : 0;
    e.encrypted = (st.valid & ZIP_STAT_ENCRYPTION_METHOD) && st.encryption_method != ZIP_EM_NONE;
    e.isDirectory = isFolderEntry(m_zip, zip_uint64_t(index), st.name, e.size);
    zip_uint8_t opsys = 0;
    zip_uint32_t attributes = 0;
    if (zip_file_get_external_attributes(m_zip, zip_uint64_t(index), 0, &opsys, &attributes) == 0)
        e.isSymlink = ((attributes >> 16) & S_IFMT) == S_IFLNK;
    return e;
}

std::vector<ZipEntry> ZipArchive::entries() const
{
    std::vector<ZipEntry> result;
    const qint64 count = entryCount();
    result.reserve(size_t(count));
    for (qint64 i = 0; i < count; ++i)
        result.push_back(entry(i));
    return result;
}

std::optional<qint64> ZipArchive::findEntry(const QString &name) const
{
    const QByteArray wanted = name.toUtf8();
    const qint64 count = entryCount();
    for (qint64 i = 0; i < count; ++i) {
        const char *stored = zip_get_name(m_zip, zip_uint64_t(i), ZIP_FL_ENC_GUESS);
        if (stored && equalsIgnoringAsciiCase(stored, wanted))
            return i;
    }
    return std::nullopt;
}

quint64 ZipArchive::totalUncompressedSize() const
{
    if (!m_zip)
        throw ZipError(QStringLiteral("No archive is open"));
    return m_totalSize;
}

QByteArray ZipArchive::readEntry(qint64 index, quint64 maxSize) const
{
    const ZipEntry e = entry(index);
    if (e.size > maxSize)
        throw ZipError(QStringLiteral("Entry %1 in %2 is too large (%3 bytes)").arg(e.name, m_path).arg(e.size));
    if (e.encrypted)
        throw ZipRefused(QStringLiteral("Cannot read entry %1 in %2: it is encrypted").arg(e.name, m_path));
    const Source source{m_fd, quint64(m_fileSize), m_path, m_zip};
    ReadBuffers buffers;
    EntryData data(source, e, m_directory->records[size_t(index)], buffers);
    QByteArray result;
    result.reserve(qsizetype(e.size));
    for (auto piece = data.next(); piece.second > 0; piece = data.next())
        result.append(piece.first, qsizetype(piece.second));
    return result;
}

QString ZipArchive::unsafeNameReason(const QByteArray &utf8Name, bool isDirectory)
{
    if (!QUtf8StringView(utf8Name).isValidUtf8())
        return QStringLiteral("the name is not valid text");
    QByteArray name = utf8Name;
    name.replace('\\', '/');
    if (name.startsWith('/'))
        return QStringLiteral("absolute path");
    if (isDirectory) {
        while (name.endsWith('/'))
            name.chop(1);
    }
    if (name.isEmpty())
        return QStringLiteral("empty name");
    const QList<QByteArray> components = name.split('/');
    for (qsizetype i = 0; i < components.size(); ++i) {
        const QByteArray &c = components[i];
        if (c.isEmpty())
            return QStringLiteral("empty folder name in the path");
        if (c == "." || c == "..")
            return QStringLiteral("the path leads out of the target folder");
        if (i == 0 && c.size() >= 2 && isAsciiLetter(c[0]) && c[1] == ':')
            return QStringLiteral("drive prefix");
        if (c.size() > MaxNameBytes)
            return QStringLiteral("a name longer than %1 bytes").arg(MaxNameBytes);
        for (char ch : c) {
            const auto u = static_cast<unsigned char>(ch);
            if (u < 0x20 || u == 0x7f)
                return QStringLiteral("a control character in the name");
            // Memory cards carry FAT file systems, which hold none of these.
            if (std::strchr("\"*:<>?|", ch))
                return QStringLiteral("the character %1, which a memory card cannot hold").arg(QLatin1Char(ch));
        }
        if (c.endsWith(' ') || c.endsWith('.'))
            return QStringLiteral("a name ending in a blank or a dot, which a memory card cannot hold");
    }
    return {};
}

void ZipArchive::extractTo(const QString &folder, const ZipProgressCallback &progress,
                           const ZipExtractOptions &options) const
{
    const std::vector<ZipEntry> all = entries();
    const std::vector<DirectoryRecord> &directory = m_directory->records;

    // Check everything before writing anything.
    struct Planned
    {
        const ZipEntry *entry;
        QByteArray path; // relative, "/"-separated, no trailing "/"
    };
    std::vector<Planned> plan;
    plan.reserve(all.size());
    const QByteArray folderBytes = QFile::encodeName(folder);
    QHash<QString, QString> folders; // case-folded path to its spelling in the archive
    QHash<QString, const ZipEntry *> files;
    quint64 totalBytes = 0;
    auto refuse = [this](const ZipEntry &e, const QString &reason) {
        throw ZipRefused(QStringLiteral("Refusing to unpack %1: entry \"%2\": %3").arg(m_path, e.name, reason));
    };
    auto damagedEntry = [this](const ZipEntry &e, const QString &what) {
        throw ZipRefused(QStringLiteral("Damaged archive %1: entry %2: %3").arg(m_path, e.name, what));
    };
    for (size_t i = 0; i < directory.size(); ++i) {
        if (directory[i].name.contains('\0'))
            refuse(all[i], QStringLiteral("a NUL character in the name"));
    }
    for (const ZipEntry &e : all) {
        const QByteArray rawName = e.name.toUtf8();
        if (e.isSymlink)
            refuse(e, QStringLiteral("symbolic link"));
        // bsdtar makes a folder of it, other programs a file.
        if (!e.isDirectory && hasFolderAttributes(m_zip, zip_uint64_t(e.index)))
            refuse(e, QStringLiteral("its attributes make it a folder, yet it holds data"));
        if (e.encrypted)
            refuse(e, QStringLiteral("encrypted entries are not supported"));
        if (!e.isDirectory && !zip_compression_method_supported(e.method, 0))
            refuse(e, QStringLiteral("compression method %1 is not supported").arg(e.method));
        const QString reason = unsafeNameReason(rawName, e.isDirectory);
        if (!reason.isEmpty())
            refuse(e, reason);
        const QByteArray path = normalisedPath(rawName);
        if (folderBytes.size() + 1 + path.size() >= PATH_MAX)
            refuse(e, QStringLiteral("the path is too long"));
        if (e.method == ZIP_CM_STORE && e.compressedSize != e.size)
            damagedEntry(e, QStringLiteral("it is stored with two different sizes"));

        // Memory cards ignore letter case in names: two names that differ
        // only in case would land on one file or folder there, the later
        // silently replacing or joining the earlier.
        const QStringList components = QString::fromUtf8(path).split(u'/');
        QString spelled, key;
        for (qsizetype c = 0; c < components.size(); ++c) {
            spelled += (c > 0 ? QStringLiteral("/") : QString()) + components[c];
            key += (c > 0 ? QStringLiteral("/") : QString()) + components[c].toCaseFolded();
            if (c + 1 == components.size() && !e.isDirectory)
                break;
            const auto known = folders.constFind(key);
            if (known == folders.cend())
                folders.insert(key, spelled);
            else if (*known != spelled)
                refuse(e, QStringLiteral("the folders \"%1\" and \"%2\" differ only in letter case, which a memory "
                                         "card cannot tell apart")
                              .arg(*known, spelled));
        }
        if (!e.isDirectory) {
            if (const ZipEntry *other = files.value(key))
                refuse(e, other->name == e.name
                              ? QStringLiteral("the archive holds this file twice")
                              : QStringLiteral("it differs from \"%1\" only in letter case, which a memory card "
                                               "cannot tell apart")
                                    .arg(other->name));
            files.insert(key, &e);
            totalBytes += e.size;
        }
        plan.push_back({&e, path});
    }
    for (auto it = files.cbegin(); it != files.cend(); ++it) {
        if (folders.contains(it.key()))
            refuse(*it.value(), QStringLiteral("the name is both a file and a folder"));
    }

    // The data is found through the local headers: each must agree with the
    // central directory.
    if (const qint64 i = firstDisagreeingLocalHeader(m_fd, quint64(m_fileSize), directory, m_path); i >= 0)
        damagedEntry(all[size_t(i)], QStringLiteral("its local header disagrees with the directory"));

    // The target folder itself is the caller's and is trusted; create it.
    {
        QByteArray made;
        for (const QByteArray &component : folderBytes.split('/')) {
            const QByteArray parent = made.isEmpty() ? QByteArray(".") : made;
            made += component;
            if (!made.isEmpty()) {
                int error = 0;
                if (::mkdir(made.constData(), 0777) == 0) {
                    if (options.syncEachFile) {
                        const FileDescriptor parentFd(::open(parent.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
                        error = parentFd.get() < 0 ? errno : syncFolder(parentFd.get());
                    }
                } else if (errno != EEXIST) {
                    error = errno;
                }
                if (error != 0)
                    throw ZipError(QStringLiteral("Cannot create folder %1: %2")
                                       .arg(QFile::decodeName(made), systemError(error)),
                                   error);
            }
            made += '/';
        }
    }
    FileDescriptor root(::open(folderBytes.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (root.get() < 0) {
        const int error = errno;
        throw ZipError(QStringLiteral("Cannot open folder %1: %2").arg(folder, systemError(error)), error);
    }

    FolderWalker walker(root.get(), folder, options.syncEachFile);
    ZipProgress report;
    report.totalBytes = totalBytes;
    const QString base = folder.endsWith(u'/') ? folder : folder + u'/';
    const Source source{m_fd, quint64(m_fileSize), m_path, m_zip};
    ReadBuffers buffers;
    WriteThrough writeThrough(root.get());
    const quint64 throughEvery = options.writeThroughBytes;
    quint64 done = 0; // the bytes of the files before this one
    const auto tell = [&] {
        if (progress && !progress(report))
            throw ZipAborted(QStringLiteral("Unpacking %1 was stopped").arg(m_path));
    };

    for (const Planned &item : plan) {
        const ZipEntry &e = *item.entry;
        if (e.isDirectory) {
            walker.open(item.path);
            continue;
        }
        const qsizetype slash = item.path.lastIndexOf('/');
        const QByteArray parent = slash < 0 ? QByteArray() : item.path.left(slash);
        const QByteArray fileName = slash < 0 ? item.path : item.path.mid(slash + 1);
        const QString target = base + QString::fromUtf8(item.path);
        const int dirFd = walker.open(parent);

        PendingFile out(dirFd);
        if (out.fd() < 0)
            throw ZipError(QStringLiteral("Cannot create %1: %2").arg(target, systemError(out.openError())),
                           out.openError());
        const auto writeFailed = [&](int error) {
            throw ZipError(QStringLiteral("Cannot write %1: %2").arg(target, systemError(error)), error);
        };

        EntryData data(source, e, directory[size_t(e.index)], buffers);
        report.filePath = target;
        report.fileSize = e.size;
        report.fileBytesWritten = 0;
        report.fileComplete = false;
        // With write-through the progress counts what the medium holds.
        quint64 written = 0, held = 0;
        const auto handOver = [&] {
            if (const int error = writeThrough.flush(out.fd(), held, written))
                writeFailed(error);
            held = written;
            report.fileBytesWritten = held;
            report.bytesWritten = done + held;
            tell();
        };
        for (auto piece = data.next(); piece.second > 0; piece = data.next()) {
            if (throughEvery > 0) {
                // A step ends exactly every throughEvery bytes.
                while (piece.second > 0) {
                    const size_t part = size_t(std::min<quint64>(piece.second, throughEvery - (written - held)));
                    writeAll(out.fd(), piece.first, part, target);
                    written += part;
                    piece = {piece.first + part, piece.second - part};
                    if (written - held == throughEvery)
                        handOver();
                }
                continue;
            }
            writeAll(out.fd(), piece.first, piece.second, target);
            written += piece.second;
            if (written - report.fileBytesWritten >= BlockSize || written == e.size) {
                report.fileBytesWritten = written;
                report.bytesWritten = done + written;
                tell();
            }
        }
        if (throughEvery > 0 && written > held)
            handOver();

        if (e.mtime > 0) {
            const struct timespec times[2] = {{0, UTIME_OMIT}, {time_t(e.mtime), 0}};
            ::futimens(out.fd(), times);
        }
        if (options.syncEachFile) {
            if (const int error = out.sync())
                writeFailed(error);
        }
        if (const int error = out.commit(fileName))
            writeFailed(error);
        // The new name lies in the folder, which the medium holds only once
        // the folder is flushed.
        if (options.syncEachFile)
            if (const int error = syncFolder(dirFd))
                writeFailed(error);
        done += e.size;
        report.fileBytesWritten = e.size;
        report.bytesWritten = done;
        report.fileComplete = true;
        tell();
    }
}

void ZipArchive::extract(const QString &archivePath, const QString &folder, const ZipProgressCallback &progress,
                         const ZipExtractOptions &options)
{
    ZipArchive archive;
    // extractTo compares the local headers with the directory itself,
    // cheaper than libzip's check at the open.
    archive.open(archivePath, false);
    archive.extractTo(folder, progress, options);
}

} // namespace platform
