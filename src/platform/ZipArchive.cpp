#include "platform/ZipArchive.h"

#include <QFile>
#include <QHash>
#include <QRandomGenerator>
#include <QSet>
#include <QUtf8StringView>

#include <zip.h>
#include <libdeflate.h>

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
#include <unistd.h>

namespace platform {

namespace {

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
// stream through libzip.
constexpr quint64 WholeInflateLimit = 16 * 1024 * 1024;

QString systemError(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

QString libzipError(int code)
{
    zip_error_t error;
    zip_error_init_with_code(&error, code);
    const QString text = QString::fromUtf8(zip_error_strerror(&error));
    zip_error_fini(&error);
    return text;
}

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

// Opens (and creates) the folders below the target folder one component at
// a time without following links, so nothing already on the card can lead a
// file out of the target folder.
class FolderWalker
{
public:
    FolderWalker(int rootFd, const QString &rootPath) : m_rootFd(rootFd), m_rootPath(rootPath) {}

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
                if (::mkdirat(parent, component.constData(), 0777) != 0 && errno != EEXIST)
                    fail(walked, errno);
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
                           .arg(m_rootPath, QString::fromUtf8(walked), systemError(error)));
    }

    int m_rootFd;
    QString m_rootPath;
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
            throw ZipError(QStringLiteral("Cannot write %1: %2").arg(path, systemError(errno)));
        }
        if (written == 0)
            throw ZipError(QStringLiteral("Cannot write %1: %2").arg(path, systemError(EIO)));
        data += written;
        length -= size_t(written);
    }
}

quint64 le(const unsigned char *p, int bytes)
{
    quint64 v = 0;
    for (int i = bytes - 1; i >= 0; --i)
        v = (v << 8) | p[i];
    return v;
}

// Reads exactly length bytes at offset: 0, the system's error, or -1 when
// the file ends first.
int readAt(int fd, void *buffer, size_t length, off_t offset)
{
    auto *out = static_cast<char *>(buffer);
    while (length > 0) {
        const ssize_t got = ::pread(fd, out, length, offset);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            return errno;
        if (got == 0)
            return -1;
        out += got;
        length -= size_t(got);
        offset += got;
    }
    return 0;
}

QString readError(int error)
{
    return error < 0 ? QStringLiteral("the file ends early") : systemError(error);
}

// What the extraction reads from the central directory itself: libzip hands
// names out as C strings, cut at a NUL byte (a name holding one would be
// written under another name), and gives no data offsets, which reading
// stored data directly needs.
struct DirectoryRecord
{
    QByteArray name;
    quint64 localHeader = 0;
};

// Empty when the directory cannot be read here; libzip judges that on its own.
std::vector<DirectoryRecord> readDirectory(int fd, off_t fileSize)
{
    if (fileSize < 22)
        return {};
    const off_t tailSize = std::min<off_t>(fileSize, 22 + 65535);
    std::vector<unsigned char> tail(size_t(tailSize), 0);
    if (readAt(fd, tail.data(), tail.size(), fileSize - tailSize) != 0)
        return {};
    qsizetype end = -1;
    for (qsizetype at = qsizetype(tail.size()) - 22; at >= 0; --at) {
        if (tail[size_t(at)] == 'P' && std::memcmp(&tail[size_t(at)], "PK\x05\x06", 4) == 0) {
            end = at;
            break;
        }
    }
    if (end < 0)
        return {};
    quint64 count = le(&tail[size_t(end) + 10], 2);
    quint64 size = le(&tail[size_t(end) + 12], 4);
    quint64 offset = le(&tail[size_t(end) + 16], 4);
    if (count == 0xffff || size == 0xffffffff || offset == 0xffffffff) {
        unsigned char locator[20], record[56];
        const off_t locatorAt = fileSize - tailSize + end - 20;
        if (locatorAt < 0 || readAt(fd, locator, sizeof locator, locatorAt) != 0
            || std::memcmp(locator, "PK\x06\x07", 4) != 0
            || readAt(fd, record, sizeof record, off_t(le(locator + 8, 8))) != 0
            || std::memcmp(record, "PK\x06\x06", 4) != 0)
            return {};
        count = le(record + 32, 8);
        size = le(record + 40, 8);
        offset = le(record + 48, 8);
    }
    if (size > 256ull * 1024 * 1024 || offset + size > quint64(fileSize) || count > size / 46)
        return {};
    std::vector<unsigned char> directory(static_cast<size_t>(size));
    if (readAt(fd, directory.data(), directory.size(), off_t(offset)) != 0)
        return {};
    std::vector<DirectoryRecord> records;
    records.reserve(size_t(count));
    size_t at = 0;
    for (quint64 index = 0; index < count; ++index) {
        if (at + 46 > directory.size() || std::memcmp(&directory[at], "PK\x01\x02", 4) != 0)
            return {};
        const unsigned char *h = &directory[at];
        const size_t nameLength = size_t(le(h + 28, 2));
        const size_t extraLength = size_t(le(h + 30, 2));
        const size_t commentLength = size_t(le(h + 32, 2));
        if (at + 46 + nameLength + extraLength > directory.size())
            return {};
        DirectoryRecord record;
        record.name = QByteArray(reinterpret_cast<const char *>(h + 46), qsizetype(nameLength));
        record.localHeader = le(h + 42, 4);
        if (record.localHeader == 0xffffffff) {
            // The Zip64 field holds, in this order, only the values whose
            // 32-bit fields are all ones.
            const unsigned char *extra = h + 46 + nameLength;
            bool found = false;
            for (size_t e = 0; e + 4 <= extraLength;) {
                const quint64 id = le(extra + e, 2), length = le(extra + e + 2, 2);
                if (e + 4 + length > extraLength)
                    break;
                if (id == 1) {
                    size_t field = e + 4;
                    if (le(h + 24, 4) == 0xffffffff)
                        field += 8;
                    if (le(h + 20, 4) == 0xffffffff)
                        field += 8;
                    if (field + 8 <= e + 4 + length) {
                        record.localHeader = le(extra + field, 8);
                        found = true;
                    }
                    break;
                }
                e += 4 + length;
            }
            if (!found)
                return {};
        }
        records.push_back(std::move(record));
        at += 46 + nameLength + extraLength + commentLength;
    }
    return records;
}

// Where a stored entry's data begins, from its local header; -1 when that
// header cannot be read or its data would run past the end of the file.
qint64 dataOffset(int fd, quint64 localHeader, quint64 size, off_t fileSize)
{
    unsigned char header[30];
    if (readAt(fd, header, sizeof header, off_t(localHeader)) != 0 || std::memcmp(header, "PK\x03\x04", 4) != 0)
        return -1;
    const quint64 offset = localHeader + 30 + le(header + 26, 2) + le(header + 28, 2);
    return offset <= quint64(fileSize) && size <= quint64(fileSize) - offset ? qint64(offset) : -1;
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

// What one extraction keeps for inflating whole entries.
struct InflateBuffers
{
    struct DecompressorFree
    {
        void operator()(libdeflate_decompressor *d) const { libdeflate_free_decompressor(d); }
    };
    std::unique_ptr<libdeflate_decompressor, DecompressorFree> decompressor{libdeflate_alloc_decompressor()};
    Scratch compressed;
    Scratch inflated;
};

// Room for a local header's name and extra field, read in one go with the
// entry's data.
constexpr quint64 LocalHeaderRoom = 30 + 1024;

// Reads one deflated entry, its local header with it, from the archive fd of
// fileSize bytes, and inflates it, checking its size and CRC; returns the
// data, which lies in buffers. Returns null when the local header is not
// found as expected: libzip then reads the entry and tells what is wrong.
const char *inflateWhole(int fd, const QString &path, const ZipEntry &e, quint64 localHeader, off_t fileSize,
                         InflateBuffers &buffers)
{
    if (!buffers.decompressor)
        throw ZipError(QStringLiteral("Cannot unpack %1: out of memory").arg(path));
    const size_t compressedSize = size_t(e.compressedSize);
    char *raw = buffers.compressed.get(size_t(LocalHeaderRoom) + compressedSize);
    if (localHeader >= quint64(fileSize))
        return nullptr;
    const size_t want = size_t(std::min<quint64>(LocalHeaderRoom + compressedSize, quint64(fileSize) - localHeader));
    if (want < 30 || readAt(fd, raw, want, off_t(localHeader)) != 0 || std::memcmp(raw, "PK\x03\x04", 4) != 0)
        return nullptr;
    const auto *header = reinterpret_cast<const unsigned char *>(raw);
    const quint64 start = 30 + le(header + 26, 2) + le(header + 28, 2);
    if (start > quint64(fileSize) - localHeader || compressedSize > quint64(fileSize) - localHeader - start)
        return nullptr;
    const char *compressed = raw + start;
    if (start + compressedSize > want) {
        // A long extra field: the data comes on its own.
        if (const int error = readAt(fd, raw, compressedSize, off_t(localHeader + start)))
            throw ZipError(QStringLiteral("Cannot read entry %1 in %2: %3").arg(e.name, path, readError(error)));
        compressed = raw;
    }
    // One byte more than announced, so that data running on is noticed.
    const size_t room = size_t(e.size) + 1;
    char *inflated = buffers.inflated.get(room);
    size_t produced = 0;
    const libdeflate_result result = libdeflate_deflate_decompress(buffers.decompressor.get(), compressed,
                                                                   compressedSize, inflated, room, &produced);
    if (result == LIBDEFLATE_INSUFFICIENT_SPACE || (result == LIBDEFLATE_SUCCESS && produced > e.size))
        throw ZipError(QStringLiteral("Damaged archive %1: entry %2 is longer than the directory says")
                           .arg(path, e.name));
    if (result != LIBDEFLATE_SUCCESS)
        throw ZipError(QStringLiteral("Damaged archive %1: entry %2: %3")
                           .arg(path, e.name, libzipError(ZIP_ER_COMPRESSED_DATA)));
    if (produced < e.size)
        throw ZipError(QStringLiteral("Damaged archive %1: entry %2 is shorter than the directory says")
                           .arg(path, e.name));
    if (libdeflate_crc32(0, inflated, produced) != e.crc)
        throw ZipError(QStringLiteral("Damaged archive %1: entry %2: %3")
                           .arg(path, e.name, libzipError(ZIP_ER_CRC)));
    return inflated;
}

// Whether an entry's local header (at least 30 bytes and the name's length,
// as read) agrees with what the central directory says of it: the name, the
// method and, unless they follow the data, the CRC and the sizes (a Zip64
// size stands elsewhere and is not compared). An extraction finds the data
// through the local header.
bool localHeaderAgrees(const unsigned char *header, const DirectoryRecord &record, const ZipEntry &e)
{
    if (std::memcmp(header, "PK\x03\x04", 4) != 0 || le(header + 26, 2) != quint64(record.name.size())
        || std::memcmp(header + 30, record.name.constData(), size_t(record.name.size())) != 0
        || le(header + 8, 2) != quint64(e.method))
        return false;
    if (le(header + 6, 2) & 8)
        return true;
    const quint64 compressedSize = le(header + 18, 4), size = le(header + 22, 4);
    return le(header + 14, 4) == e.crc && (compressedSize == 0xffffffff || compressedSize == e.compressedSize)
           && (size == 0xffffffff || size == e.size);
}

// The local headers of an archive, read for the check before anything is
// written. Headers that lie close together, as in a book of many small
// files, come in one read of up to 64 kB rather than one read each.
class LocalHeaderReader
{
public:
    LocalHeaderReader(int fd, off_t fileSize, const std::vector<DirectoryRecord> &records)
        : m_fd(fd), m_fileSize(quint64(fileSize)), m_records(records)
    {
    }

    // The local header of record index, 30 bytes and its name's length;
    // null when the file does not hold that many bytes there.
    const unsigned char *header(size_t index)
    {
        const quint64 start = m_records[index].localHeader;
        const quint64 end = start + length(index);
        if (start < m_start || end > m_start + m_buffer.size()) {
            // The following headers as far as they fit in one window.
            quint64 windowEnd = end;
            for (size_t next = index + 1; next < m_records.size(); ++next) {
                const quint64 at = m_records[next].localHeader;
                if (at < start || at + length(next) > start + Window)
                    break;
                windowEnd = std::max(windowEnd, at + length(next));
            }
            windowEnd = std::min(windowEnd, m_fileSize);
            if (start >= windowEnd || end > windowEnd)
                return nullptr;
            m_buffer.resize(size_t(windowEnd - start));
            m_start = start;
            if (readAt(m_fd, m_buffer.data(), m_buffer.size(), off_t(start)) != 0) {
                m_buffer.clear();
                return nullptr;
            }
        }
        return m_buffer.data() + (start - m_start);
    }

private:
    static constexpr quint64 Window = 64 * 1024;

    quint64 length(size_t index) const { return 30 + quint64(m_records[index].name.size()); }

    int m_fd;
    quint64 m_fileSize;
    const std::vector<DirectoryRecord> &m_records;
    std::vector<unsigned char> m_buffer;
    quint64 m_start = 0;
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
    if (fd < 0)
        throw ZipError(QStringLiteral("Cannot open %1: %2").arg(path, systemError(errno)));
    openFd(fd, path, checkConsistency);
}

void ZipArchive::openFd(int fd, const QString &path, bool checkConsistency)
{
    close();
    struct stat st;
    if (::fstat(fd, &st) != 0) {
        const int statError = errno;
        ::close(fd);
        throw ZipError(QStringLiteral("Cannot open %1: %2").arg(path, systemError(statError)));
    }
    if (!S_ISREG(st.st_mode)) {
        ::close(fd);
        throw ZipError(QStringLiteral("Cannot open %1: it is not a regular file").arg(path));
    }
    ::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
    // libzip takes fd; this copy stays for reading the directory directly.
    const int own = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
    if (own < 0) {
        const int dupError = errno;
        ::close(fd);
        throw ZipError(QStringLiteral("Cannot open %1: %2").arg(path, systemError(dupError)));
    }
    // The source keeps the system's error of a failed read with the libzip
    // code, where zip_fdopen would leave only the code.
    zip_error_t error;
    zip_error_init(&error);
    const auto failOpen = [&] {
        const QString text = QString::fromUtf8(zip_error_strerror(&error));
        zip_error_fini(&error);
        ::close(own);
        throw ZipError(QStringLiteral("Cannot open %1: %2").arg(path, text));
    };
    FILE *stream = ::fdopen(fd, "rb");
    if (!stream) {
        zip_error_set(&error, ZIP_ER_OPEN, errno);
        ::close(fd);
        failOpen();
    }
    zip_source_t *source = zip_source_filep_create(stream, 0, -1, &error);
    if (!source) {
        std::fclose(stream);
        failOpen();
    }
    zip *archive = zip_open_from_source(source, ZIP_RDONLY | (checkConsistency ? ZIP_CHECKCONS : 0), &error);
    if (!archive) {
        zip_source_free(source);
        failOpen();
    }
    zip_error_fini(&error);
    m_zip = archive;
    m_fd = own;
    m_path = path;
    m_consistencyChecked = checkConsistency;
    try {
        m_totalSize = checkedTotalSize();
    } catch (...) {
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
}

void ZipArchive::fail(const QString &what) const
{
    throw ZipError(QStringLiteral("%1 in %2: %3").arg(what, m_path, QString::fromUtf8(zip_strerror(m_zip))));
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
    // Archives made on Windows may end a folder's name with a backslash.
    const char last = st.name && *st.name ? st.name[std::strlen(st.name) - 1] : '\0';
    e.isDirectory = last == '/' || (last == '\\' && e.size == 0);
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

quint64 ZipArchive::checkedTotalSize() const
{
    // The sizes come from the archive as it is: a sum that runs past what a
    // file size can be would wrap round to a small or a negative figure,
    // and a copy that trusts it could not tell whether the book fits.
    quint64 total = 0;
    const qint64 count = entryCount();
    for (qint64 i = 0; i < count; ++i) {
        zip_stat_t st;
        zip_stat_init(&st);
        if (zip_stat_index(m_zip, zip_uint64_t(i), 0, &st) != 0 || !(st.valid & ZIP_STAT_SIZE))
            continue;
        if (st.size > quint64(std::numeric_limits<qint64>::max()) - total)
            throw ZipRefused(QStringLiteral("Damaged archive %1: the sizes of its entries add up to more than a "
                                          "file can hold")
                               .arg(m_path));
        total += st.size;
    }
    return total;
}

QByteArray ZipArchive::readEntry(qint64 index, quint64 maxSize) const
{
    const ZipEntry e = entry(index);
    if (e.size > maxSize)
        throw ZipError(QStringLiteral("Entry %1 in %2 is too large (%3 bytes)").arg(e.name, m_path).arg(e.size));
    ZipFilePtr file(zip_fopen_index(m_zip, zip_uint64_t(index), 0));
    if (!file)
        fail(QStringLiteral("Cannot read entry %1").arg(e.name));
    QByteArray data(qsizetype(e.size), Qt::Uninitialized);
    quint64 done = 0;
    for (;;) {
        // One byte more than announced, to notice an entry longer than its size.
        char extra;
        char *target = done < e.size ? data.data() + done : &extra;
        const zip_uint64_t want = done < e.size ? e.size - done : 1;
        const zip_int64_t got = zip_fread(file.get(), target, want);
        if (got < 0)
            throw ZipError(QStringLiteral("Damaged archive %1: entry %2: %3")
                               .arg(m_path, e.name, QString::fromUtf8(zip_file_strerror(file.get()))));
        if (got == 0)
            break;
        done += quint64(got);
        if (done > e.size)
            break;
    }
    if (done != e.size)
        throw ZipError(QStringLiteral("Damaged archive %1: entry %2 holds %3 bytes, the directory says %4")
                           .arg(m_path, e.name).arg(done).arg(e.size));
    return data;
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
    (void)options;
    const std::vector<ZipEntry> all = entries();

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
    struct stat archiveStat;
    if (::fstat(m_fd, &archiveStat) != 0)
        throw ZipError(QStringLiteral("Cannot read %1: %2").arg(m_path, systemError(errno)));
    std::vector<DirectoryRecord> directory = readDirectory(m_fd, archiveStat.st_size);
    // Only a directory that agrees with libzip's is used below.
    if (directory.size() != all.size())
        directory.clear();
    for (size_t i = 0; i < directory.size(); ++i) {
        if (directory[i].name.contains('\0'))
            refuse(all[i], QStringLiteral("a NUL character in the name"));
        if (directory[i].name != zip_get_name(m_zip, zip_uint64_t(i), ZIP_FL_ENC_RAW)) {
            directory.clear();
            break;
        }
    }
    for (const ZipEntry &e : all) {
        const QByteArray rawName = e.name.toUtf8();
        if (e.isSymlink)
            refuse(e, QStringLiteral("symbolic link"));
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
    // central directory (libzip's own check when the directory could not be
    // read here).
    if (!directory.empty()) {
        LocalHeaderReader headers(m_fd, archiveStat.st_size, directory);
        for (size_t i = 0; i < directory.size(); ++i) {
            const unsigned char *header = headers.header(i);
            if (!header || !localHeaderAgrees(header, directory[i], all[i]))
                throw ZipError(QStringLiteral("Cannot open %1: %2").arg(m_path, libzipError(ZIP_ER_INCONS)));
        }
    } else if (!m_consistencyChecked) {
        ZipArchive checked;
        const int fd = ::fcntl(m_fd, F_DUPFD_CLOEXEC, 0);
        if (fd < 0)
            throw ZipError(QStringLiteral("Cannot open %1: %2").arg(m_path, systemError(errno)));
        ::lseek(fd, 0, SEEK_SET);
        checked.openFd(fd, m_path, true);
    }

    // The target folder itself is the caller's and is trusted; create it.
    {
        QByteArray made;
        for (const QByteArray &component : folderBytes.split('/')) {
            made += component;
            if (!made.isEmpty() && ::mkdir(made.constData(), 0777) != 0 && errno != EEXIST)
                throw ZipError(QStringLiteral("Cannot create folder %1: %2")
                                   .arg(QFile::decodeName(made), systemError(errno)));
            made += '/';
        }
    }
    FileDescriptor root(::open(folderBytes.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (root.get() < 0)
        throw ZipError(QStringLiteral("Cannot open folder %1: %2").arg(folder, systemError(errno)));

    FolderWalker walker(root.get(), folder);
    const std::unique_ptr<char[]> buffer(new char[IoSize]);
    ZipProgress report;
    report.totalBytes = totalBytes;
    const QString base = folder.endsWith(u'/') ? folder : folder + u'/';

    InflateBuffers inflateBuffers;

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
            throw ZipError(QStringLiteral("Cannot create %1: %2").arg(target, systemError(out.openError())));

        // Stored data is read straight from the file and checked here with
        // libdeflate's CRC, several times faster than zlib's, which libzip
        // uses. Deflated entries of moderate size are read whole and
        // inflated by libdeflate in one call, which is several times faster
        // than zlib's stream and needs none of libzip's calls per entry.
        // Everything else, and whatever cannot be found here, libzip reads
        // and checks, telling what is wrong.
        const bool stored = e.method == ZIP_CM_STORE;
        if (stored && e.compressedSize != e.size)
            throw ZipError(QStringLiteral("Damaged archive %1: entry %2 is stored with two different sizes")
                               .arg(m_path, e.name));
        qint64 rawOffset = -1;
        const char *whole = nullptr;
        ZipFilePtr in;
        if (stored && !directory.empty()) {
            rawOffset = dataOffset(m_fd, directory[size_t(e.index)].localHeader, e.size, archiveStat.st_size);
        } else if (e.method == ZIP_CM_DEFLATE && !directory.empty() && e.size <= WholeInflateLimit
                   && e.compressedSize <= WholeInflateLimit) {
            whole = inflateWhole(m_fd, m_path, e, directory[size_t(e.index)].localHeader, archiveStat.st_size,
                                 inflateBuffers);
        }
        if (rawOffset < 0 && !whole) {
            in.reset(zip_fopen_index(m_zip, zip_uint64_t(e.index), 0));
            if (!in)
                fail(QStringLiteral("Cannot read entry %1").arg(e.name));
        }

        report.filePath = target;
        report.fileSize = e.size;
        report.fileBytesWritten = 0;
        report.fileComplete = false;
        quint32 crc = 0;
        quint64 reported = 0;
        for (;;) {
            const quint64 left = e.size - report.fileBytesWritten;
            const char *chunk = buffer.get();
            zip_int64_t got = 0;
            if (whole) {
                if (left == 0)
                    break;
                chunk = whole + report.fileBytesWritten;
                got = zip_int64_t(std::min<quint64>(left, IoSize));
            } else if (rawOffset >= 0) {
                if (left == 0)
                    break;
                const size_t want = size_t(std::min<quint64>(left, IoSize));
                if (const int error = readAt(m_fd, buffer.get(), want, off_t(quint64(rawOffset) + report.fileBytesWritten)))
                    throw ZipError(QStringLiteral("Cannot read entry %1 in %2: %3")
                                       .arg(e.name, m_path, readError(error)));
                got = zip_int64_t(want);
                crc = libdeflate_crc32(crc, buffer.get(), want);
            } else {
                // One byte more than announced at the end, to notice data that runs on.
                got = zip_fread(in.get(), buffer.get(), left == 0 ? 1 : std::min<quint64>(left, IoSize));
                if (got < 0)
                    throw ZipError(QStringLiteral("Damaged archive %1: entry %2: %3")
                                       .arg(m_path, e.name, QString::fromUtf8(zip_file_strerror(in.get()))));
                if (got == 0)
                    break;
                if (left == 0)
                    throw ZipError(QStringLiteral("Damaged archive %1: entry %2 is longer than the directory says")
                                       .arg(m_path, e.name));
            }
            writeAll(out.fd(), chunk, size_t(got), target);
            report.fileBytesWritten += quint64(got);
            report.bytesWritten += quint64(got);
            if (report.fileBytesWritten - reported < BlockSize && report.fileBytesWritten != e.size)
                continue;
            reported = report.fileBytesWritten;
            if (progress && !progress(report))
                throw ZipAborted(QStringLiteral("Unpacking %1 was stopped").arg(m_path));
        }
        if (report.fileBytesWritten != e.size)
            throw ZipError(QStringLiteral("Damaged archive %1: entry %2 is shorter than the directory says")
                               .arg(m_path, e.name));
        if (rawOffset >= 0 && crc != e.crc)
            throw ZipError(QStringLiteral("Damaged archive %1: entry %2: %3")
                               .arg(m_path, e.name, libzipError(ZIP_ER_CRC)));
        in.reset();

        if (e.mtime > 0) {
            const struct timespec times[2] = {{0, UTIME_OMIT}, {time_t(e.mtime), 0}};
            ::futimens(out.fd(), times);
        }
        if (const int error = out.commit(fileName))
            throw ZipError(QStringLiteral("Cannot write %1: %2").arg(target, systemError(error)));
        report.fileComplete = true;
        if (progress && !progress(report))
            throw ZipAborted(QStringLiteral("Unpacking %1 was stopped").arg(m_path));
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
