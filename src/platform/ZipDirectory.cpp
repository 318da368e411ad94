#include "platform/ZipDirectory.h"

#include "platform/ZipArchive.h"

#include <QUtf8StringView>

#include <zip.h>
#include <zlib.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {

namespace zipbytes {

quint64 le(const unsigned char *p, int bytes)
{
    quint64 v = 0;
    for (int i = bytes - 1; i >= 0; --i)
        v = (v << 8) | p[i];
    return v;
}

bool fitsWithin(quint64 offset, quint64 length, quint64 limit)
{
    return offset <= limit && length <= limit - offset;
}

int readAt(int fd, void *buffer, size_t length, quint64 offset)
{
    if (!fitsWithin(offset, length, quint64(std::numeric_limits<off_t>::max())))
        return -1;
    auto *out = static_cast<char *>(buffer);
    while (length > 0) {
        const ssize_t got = ::pread(fd, out, length, off_t(offset));
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            return errno;
        if (got == 0)
            return -1;
        out += got;
        length -= size_t(got);
        offset += quint64(got);
    }
    return 0;
}

QString systemError(int error)
{
    char text[256];
    return QString::fromLocal8Bit(::strerror_r(error, text, sizeof text));
}

QString readError(int error)
{
    return error < 0 ? QStringLiteral("the file ends early") : systemError(error);
}

QString libzipError(int code)
{
    zip_error_t error;
    zip_error_init_with_code(&error, code);
    const QString text = QString::fromUtf8(zip_error_strerror(&error));
    zip_error_fini(&error);
    return text;
}

} // namespace zipbytes

using namespace zipbytes;

namespace {

constexpr quint64 EndRecordSize = 22;
constexpr quint64 LocatorSize = 20;
constexpr quint64 Zip64RecordSize = 56;
constexpr quint64 CentralHeaderSize = 46;
constexpr quint64 MaxCommentSize = 65535;
// A central directory larger than this is not read (some 2.5 million
// entries); libzip then reads what this layer does not, which is refused.
constexpr quint64 MaxDirectorySize = 256ull * 1024 * 1024;

// Where an end record says its directory lies.
struct DirectoryPlace
{
    quint64 offset = 0;
    quint64 size = 0;
    quint64 count = 0;
    bool zip64 = false;
    quint64 end = 0; // where the record naming it begins; the directory ends before
};

// The name a reader takes for a record: the Unicode Path extra field's
// (0x7075, as Windows archivers write names beyond ASCII) when its version
// is 1, the CRC it holds is that of the record's own name and it is valid
// UTF-8, as libzip, bsdtar and unzip take it; else the record's own name.
// *twoWays tells a field of another version that names the entry otherwise:
// bsdtar, unzip and 7z take that name as well (version 0), or some of them
// do (version 2 and up), libzip never.
QByteArray readersName(const QByteArray &rawName, const unsigned char *extra, size_t extraLength, bool *twoWays)
{
    for (size_t e = 0; e + 4 <= extraLength;) {
        const size_t id = size_t(le(extra + e, 2)), fieldLength = size_t(le(extra + e + 2, 2));
        if (fieldLength > extraLength - e - 4)
            break;
        if (id == 0x7075) {
            const unsigned char *field = extra + e + 4;
            if (fieldLength < 5
                || le(field + 1, 4) != ::crc32(0, reinterpret_cast<const Bytef *>(rawName.constData()), uInt(rawName.size())))
                return rawName;
            const QByteArray unicode(reinterpret_cast<const char *>(field + 5), qsizetype(fieldLength - 5));
            if (field[0] != 1) {
                *twoWays = unicode != rawName;
                return rawName;
            }
            return QUtf8StringView(unicode).isValidUtf8() ? unicode : rawName;
        }
        e += 4 + fieldLength;
    }
    return rawName;
}

// Parses the records that fill bytes; false when they do not fill it
// exactly, a signature or length does not fit or a Zip64 value is missing.
bool parseRecords(const std::vector<unsigned char> &bytes, std::vector<ZipDirectoryRecord> &records)
{
    records.clear();
    size_t at = 0;
    while (at < bytes.size()) {
        if (bytes.size() - at < CentralHeaderSize || std::memcmp(&bytes[at], "PK\x01\x02", 4) != 0)
            return false;
        const unsigned char *h = &bytes[at];
        const size_t nameLength = size_t(le(h + 28, 2));
        const size_t extraLength = size_t(le(h + 30, 2));
        const size_t commentLength = size_t(le(h + 32, 2));
        const size_t length = CentralHeaderSize + nameLength + extraLength + commentLength;
        if (length > bytes.size() - at)
            return false;
        ZipDirectoryRecord record;
        record.rawName = QByteArray(reinterpret_cast<const char *>(h + 46), qsizetype(nameLength));
        record.method = quint16(le(h + 10, 2));
        record.crc = quint32(le(h + 16, 4));
        record.compressedSize = le(h + 20, 4);
        record.size = le(h + 24, 4);
        record.localHeader = le(h + 42, 4);
        const unsigned char *extra = h + 46 + nameLength;
        record.name = readersName(record.rawName, extra, extraLength, &record.namedTwoWays);
        // The Zip64 field holds, in this order, only the values whose
        // 32-bit fields are all ones.
        quint64 *const wide[] = {&record.size, &record.compressedSize, &record.localHeader};
        if (std::any_of(std::begin(wide), std::end(wide), [](const quint64 *v) { return *v == 0xffffffff; })) {
            bool found = false;
            for (size_t e = 0; e + 4 <= extraLength;) {
                const size_t id = size_t(le(extra + e, 2)), fieldLength = size_t(le(extra + e + 2, 2));
                if (fieldLength > extraLength - e - 4)
                    break;
                if (id == 1) {
                    size_t field = e + 4;
                    found = true;
                    for (quint64 *value : wide) {
                        if (*value != 0xffffffff)
                            continue;
                        if (field + 8 > e + 4 + fieldLength) {
                            found = false;
                            break;
                        }
                        *value = le(extra + field, 8);
                        field += 8;
                    }
                    break;
                }
                e += 4 + fieldLength;
            }
            if (!found)
                return false;
        }
        records.push_back(std::move(record));
        at += length;
    }
    return true;
}

// Where one end record leads.
enum class Leads { Nowhere, Empty, Directory };

struct Candidate
{
    DirectoryPlace place;
    Leads leads = Leads::Nowhere;
};

const char *const MoreThanOneDirectory = "it holds more than one directory, which programs may read differently";
const char *const LeadsElsewhere = "an end record after its directory's leads elsewhere, which programs may read "
                                   "differently";

class DirectoryFinder
{
public:
    DirectoryFinder(int fd, quint64 fileSize, const QString &path, quint64 &bytesRead)
        : m_fd(fd), m_fileSize(fileSize), m_path(path), m_bytesRead(bytesRead)
    {
    }

    ZipDirectory find()
    {
        ZipDirectory result;
        // libzip takes an empty file for an empty archive.
        if (m_fileSize == 0)
            return result;
        examineTail();
        const Leads target = !m_directories.empty() ? Leads::Directory : Leads::Empty;
        const auto first = std::find_if(m_candidates.cbegin(), m_candidates.cend(),
                                        [target](const Candidate &c) { return c.leads == target; });
        if (first == m_candidates.cend()) {
            if (m_candidates.empty())
                throw ZipRefused(QStringLiteral("Cannot open %1: %2").arg(m_path, libzipError(ZIP_ER_NOZIP)));
            refuse(QStringLiteral("its directory cannot be read"));
        }
        // Readers that take the last end record (bsdtar, unzip) would read
        // what a later one leads to: the same directory, or refused.
        for (auto later = first + 1; later != m_candidates.cend(); ++later) {
            if (later->leads != target)
                refuse(LeadsElsewhere);
        }
        const DirectoryPlace &place = first->place;
        result.found = true;
        result.end = place.end;
        result.zip64 = place.zip64;
        if (target == Leads::Directory) {
            result.records = *m_directories.front();
            result.offset = place.offset;
            result.size = place.size;
            if (place.offset + place.size != place.end)
                checkReadingFromItsEnd(place, result.records);
            for (const ZipDirectoryRecord &r : result.records) {
                if (r.namedTwoWays)
                    refuse(QStringLiteral("the Unicode Path field of entry %1 names it otherwise, which programs "
                                          "may take for its name or not")
                               .arg(QString::fromUtf8(r.rawName)));
            }
        }
        return result;
    }

private:
    [[noreturn]] void refuse(const char *what) const { refuse(QString::fromLatin1(what)); }
    [[noreturn]] void refuse(const QString &what) const
    {
        throw ZipRefused(QStringLiteral("Damaged archive %1: %2").arg(m_path, what));
    }

    // Reads exactly length bytes at offset; false when the file ends
    // first, a ZipError when the read fails.
    bool read(void *buffer, size_t length, quint64 offset)
    {
        const int failed = readAt(m_fd, buffer, length, offset);
        if (failed > 0)
            throw ZipError(QStringLiteral("Cannot read %1: %2").arg(m_path, systemError(failed)), failed);
        if (failed == 0)
            m_bytesRead += length;
        return failed == 0;
    }

    // bsdtar and unzip take the directory to end where the record naming it
    // begins: they read it from there less its size, every offset shifted
    // by as much (bsdtar from the first record or end record it finds from
    // there on; unzip, where a local header is not found so, unshifted). A
    // directory that ends earlier is read only when that reading is this
    // one.
    void checkReadingFromItsEnd(const DirectoryPlace &place, const std::vector<ZipDirectoryRecord> &records)
    {
        const quint64 from = place.end - place.size;
        std::vector<unsigned char> bytes(static_cast<size_t>(place.size));
        if (read(bytes.data(), bytes.size(), from)) {
            size_t at = 0;
            const auto signatureAt = [&bytes](size_t i) {
                return bytes[i] == 'P' && bytes[i + 1] == 'K'
                       && ((bytes[i + 2] == 1 && bytes[i + 3] == 2) || (bytes[i + 2] == 5 && bytes[i + 3] == 6)
                           || (bytes[i + 2] == 6 && bytes[i + 3] == 6));
            };
            while (at + 4 <= bytes.size() && !signatureAt(at))
                ++at;
            std::vector<ZipDirectoryRecord> there;
            if (at + 4 <= bytes.size() && bytes[at + 2] == 1) {
                bytes.erase(bytes.begin(), bytes.begin() + std::ptrdiff_t(at));
                if (parseRecords(bytes, there)) {
                    const quint64 shift = from + at - place.offset;
                    for (ZipDirectoryRecord &r : there)
                        r.localHeader += shift;
                    if (there == records)
                        return;
                }
            }
        }
        refuse(QStringLiteral("its directory ends before its end record, and programs that read it from there on "
                              "read another"));
    }

    // Every end record in the last 64 kB, in the order of the file.
    void examineTail()
    {
        // An end record is followed by at most 65535 bytes of comment; a
        // Zip64 locator may stand just before the earliest one.
        const quint64 tailSize = std::min<quint64>(m_fileSize, LocatorSize + EndRecordSize + MaxCommentSize);
        const quint64 tailStart = m_fileSize - tailSize;
        std::vector<unsigned char> tail(static_cast<size_t>(tailSize));
        if (!read(tail.data(), tail.size(), tailStart))
            return;
        for (size_t at = 0; at + EndRecordSize <= tail.size(); ++at) {
            if (tail[at] != 'P' || std::memcmp(&tail[at], "PK\x05\x06", 4) != 0)
                continue;
            const quint64 endAt = tailStart + at;
            if (m_fileSize - endAt - EndRecordSize > MaxCommentSize)
                continue;
            const unsigned char *end = &tail[at];
            DirectoryPlace place{le(end + 16, 4), le(end + 12, 4), le(end + 10, 2), false, endAt};
            if (const std::optional<DirectoryPlace> zip64 = zip64Place(tail, at, tailStart)) {
                // Readers differ in which of the two they follow.
                const bool agree = (place.offset == 0xffffffff || place.offset == zip64->offset)
                                   && (place.size == 0xffffffff || place.size == zip64->size)
                                   && (place.count == 0xffff || place.count == (zip64->count & 0xffff));
                if (!agree)
                    refuse(QStringLiteral("its end record and its Zip64 end record lead to different directories, "
                                          "which programs may read differently"));
                place = *zip64;
            }
            m_candidates.push_back(judge(place));
            // Once a directory is found, each end record after it must lead
            // to it as well (see find): no need to look further.
            if (m_directories.size() > 1)
                refuse(MoreThanOneDirectory);
            if (!m_directories.empty() && m_candidates.back().leads != Leads::Directory)
                refuse(LeadsElsewhere);
        }
    }

    // The place the Zip64 record before the end record at tail[at] names,
    // if there is one.
    std::optional<DirectoryPlace> zip64Place(const std::vector<unsigned char> &tail, size_t at, quint64 tailStart)
    {
        const quint64 endAt = tailStart + at;
        if (endAt < LocatorSize)
            return std::nullopt;
        unsigned char locator[LocatorSize];
        if (at >= LocatorSize)
            std::memcpy(locator, &tail[at - LocatorSize], sizeof locator);
        else if (!read(locator, sizeof locator, endAt - LocatorSize))
            return std::nullopt;
        if (std::memcmp(locator, "PK\x06\x07", 4) != 0)
            return std::nullopt;
        const quint64 recordAt = le(locator + 8, 8);
        unsigned char record[Zip64RecordSize];
        if (!fitsWithin(recordAt, sizeof record, endAt - LocatorSize) || !read(record, sizeof record, recordAt)
            || std::memcmp(record, "PK\x06\x06", 4) != 0)
            return std::nullopt;
        return DirectoryPlace{le(record + 48, 8), le(record + 40, 8), le(record + 32, 8), true, recordAt};
    }

    // Where an end record naming place leads.
    Candidate judge(const DirectoryPlace &place)
    {
        Candidate candidate{place, Leads::Nowhere};
        if (place.size == 0 && place.count == 0) {
            if (place.offset <= place.end)
                candidate.leads = Leads::Empty;
            return candidate;
        }
        if (!fitsWithin(place.offset, place.size, place.end) || place.size > MaxDirectorySize)
            return candidate;
        const std::vector<ZipDirectoryRecord> *records = recordsAt(place.offset, place.size);
        if (!records)
            return candidate;
        // A classic end record holds the count modulo 65536, as some
        // archivers write more entries without Zip64.
        const quint64 count = records->size();
        if (place.zip64 ? count != place.count : count < place.count || (count & 0xffff) != place.count)
            return candidate;
        candidate.leads = Leads::Directory;
        // Two places that hold the same records are one reading.
        const bool known = std::any_of(m_directories.cbegin(), m_directories.cend(),
                                       [records](const auto *d) { return d == records || *d == *records; });
        if (!known)
            m_directories.push_back(records);
        return candidate;
    }

    // The records that fill [offset, offset + size), read once for every
    // end record naming that place; null when they do not.
    const std::vector<ZipDirectoryRecord> *recordsAt(quint64 offset, quint64 size)
    {
        const auto known = m_reads.find({offset, size});
        if (known != m_reads.end())
            return known->second.parsed ? &known->second.records : nullptr;
        Read &done = m_reads[{offset, size}];
        // The first record tells most places that lead nowhere; it is read
        // once for every end record naming that offset.
        const std::optional<FirstRecord> &first = firstRecordAt(offset);
        if (!first || CentralHeaderSize + le(first->data() + 28, 2) + le(first->data() + 30, 2)
                              + le(first->data() + 32, 2)
                          > size)
            return nullptr;
        // All places read whole come to no more than the file: about one
        // reading of it, whatever the end records say.
        if (size > m_fileSize - std::min(m_fileSize, m_wholeBytes))
            refuse(QStringLiteral("its end records lead to more directories than can be read"));
        m_wholeBytes += size;
        std::vector<unsigned char> bytes(static_cast<size_t>(size));
        if (!read(bytes.data(), bytes.size(), offset))
            return nullptr;
        done.parsed = parseRecords(bytes, done.records);
        return done.parsed ? &done.records : nullptr;
    }

    using FirstRecord = std::array<unsigned char, CentralHeaderSize>;

    // The central directory record's fixed part at offset, if one begins there.
    const std::optional<FirstRecord> &firstRecordAt(quint64 offset)
    {
        const auto known = m_firstRecords.find(offset);
        if (known != m_firstRecords.end())
            return known->second;
        std::optional<FirstRecord> &first = m_firstRecords[offset];
        FirstRecord bytes;
        if (fitsWithin(offset, bytes.size(), m_fileSize) && read(bytes.data(), bytes.size(), offset)
            && std::memcmp(bytes.data(), "PK\x01\x02", 4) == 0)
            first = bytes;
        return first;
    }

    struct Read
    {
        bool parsed = false;
        std::vector<ZipDirectoryRecord> records;
    };

    int m_fd;
    quint64 m_fileSize;
    const QString &m_path;
    quint64 &m_bytesRead;
    quint64 m_wholeBytes = 0;
    std::vector<Candidate> m_candidates;
    // The distinct directories found, each in m_reads.
    std::vector<const std::vector<ZipDirectoryRecord> *> m_directories;
    std::map<std::pair<quint64, quint64>, Read> m_reads;
    std::map<quint64, std::optional<FirstRecord>> m_firstRecords;
};

// More zeros than the last bytes of a file in which libzip looks for end
// records (64 kB of comment, an end record and a Zip64 locator).
constexpr quint64 ViewGap = 128 * 1024;

void putLe(std::vector<unsigned char> &out, quint64 value, int bytes)
{
    for (int i = 0; i < bytes; ++i)
        out.push_back(static_cast<unsigned char>(value >> (8 * i)));
}

// The end record naming the directory, after a Zip64 record and locator
// where its fields cannot hold the place (or the archive has them), as
// they stand from at on.
std::vector<unsigned char> endRecordsFor(const ZipDirectory &directory, quint64 at)
{
    const quint64 count = directory.records.size();
    const bool zip64 = directory.zip64 || count >= 0xffff || directory.size >= 0xffffffff
                       || directory.offset >= 0xffffffff;
    std::vector<unsigned char> out;
    if (zip64) {
        putLe(out, 0x06064b50, 4);
        putLe(out, Zip64RecordSize - 12, 8);
        putLe(out, 45, 2);
        putLe(out, 45, 2);
        putLe(out, 0, 4);
        putLe(out, 0, 4);
        putLe(out, count, 8);
        putLe(out, count, 8);
        putLe(out, directory.size, 8);
        putLe(out, directory.offset, 8);
        putLe(out, 0x07064b50, 4);
        putLe(out, 0, 4);
        putLe(out, at, 8);
        putLe(out, 1, 4);
    }
    putLe(out, 0x06054b50, 4);
    putLe(out, 0, 2);
    putLe(out, 0, 2);
    putLe(out, zip64 ? 0xffff : count, 2);
    putLe(out, zip64 ? 0xffff : count, 2);
    putLe(out, zip64 ? 0xffffffff : directory.size, 4);
    putLe(out, zip64 ? 0xffffffff : directory.offset, 4);
    putLe(out, 0, 2);
    return out;
}

// libzip's view of the archive (see openLibzip): the file's first fromFile
// bytes, read with pread (the descriptor is shared with the extraction,
// which reads with pread as well), zeros, then endRecords from endRecordsAt
// on; counting what is read of the file and where libzip seeks.
struct ViewSource
{
    int fd;
    quint64 fromFile;
    quint64 endRecordsAt;
    std::vector<unsigned char> endRecords;
    LibzipReads *reads;
    quint64 length = 0;
    quint64 position = 0;
    zip_error_t error;
};

zip_int64_t viewSource(void *userdata, void *data, zip_uint64_t length, zip_source_cmd_t command)
{
    auto *view = static_cast<ViewSource *>(userdata);
    switch (command) {
    case ZIP_SOURCE_OPEN:
        view->position = 0;
        return 0;
    case ZIP_SOURCE_READ: {
        const quint64 wanted = std::min<quint64>(length, view->length - std::min(view->length, view->position));
        auto *out = static_cast<unsigned char *>(data);
        const quint64 fromFile = std::min(wanted, view->fromFile - std::min(view->fromFile, view->position));
        const int failed = readAt(view->fd, out, size_t(fromFile), view->position);
        if (failed != 0) {
            // A file cut short under the reader is a read error as well.
            zip_error_set(&view->error, ZIP_ER_READ, failed > 0 ? failed : EIO);
            return -1;
        }
        view->reads->bytes += fromFile;
        for (quint64 done = fromFile; done < wanted;) {
            const quint64 at = view->position + done;
            quint64 piece;
            if (at < view->endRecordsAt) {
                piece = std::min(wanted - done, view->endRecordsAt - at);
                std::memset(out + done, 0, size_t(piece));
            } else {
                piece = wanted - done;
                std::memcpy(out + done, view->endRecords.data() + (at - view->endRecordsAt), size_t(piece));
            }
            done += piece;
        }
        view->position += wanted;
        return zip_int64_t(wanted);
    }
    case ZIP_SOURCE_CLOSE:
        return 0;
    case ZIP_SOURCE_STAT: {
        if (length < sizeof(zip_stat_t)) {
            zip_error_set(&view->error, ZIP_ER_INVAL, 0);
            return -1;
        }
        auto *st = static_cast<zip_stat_t *>(data);
        zip_stat_init(st);
        st->size = view->length;
        st->valid |= ZIP_STAT_SIZE;
        return sizeof(zip_stat_t);
    }
    case ZIP_SOURCE_SEEK: {
        if (length < sizeof(zip_source_args_seek_t)) {
            zip_error_set(&view->error, ZIP_ER_INVAL, 0);
            return -1;
        }
        const auto *args = static_cast<const zip_source_args_seek_t *>(data);
        const qint64 base = args->whence == SEEK_SET ? 0
                            : args->whence == SEEK_CUR ? qint64(view->position)
                            : args->whence == SEEK_END ? qint64(view->length)
                                                       : -1;
        const qint64 target = base < 0 ? -1 : base + args->offset;
        if (target < 0 || quint64(target) > view->length) {
            zip_error_set(&view->error, ZIP_ER_INVAL, 0);
            return -1;
        }
        view->position = quint64(target);
        if (args->whence == SEEK_SET && view->reads->firstSeek == LibzipReads::NoSeek)
            view->reads->firstSeek = view->position;
        return 0;
    }
    case ZIP_SOURCE_TELL:
        return zip_int64_t(view->position);
    case ZIP_SOURCE_ERROR:
        return zip_error_to_data(&view->error, data, length);
    case ZIP_SOURCE_FREE:
        zip_error_fini(&view->error);
        delete view;
        return 0;
    case ZIP_SOURCE_SUPPORTS:
        return zip_source_make_command_bitmap(ZIP_SOURCE_OPEN, ZIP_SOURCE_READ, ZIP_SOURCE_CLOSE, ZIP_SOURCE_STAT,
                                              ZIP_SOURCE_SEEK, ZIP_SOURCE_TELL, ZIP_SOURCE_ERROR, ZIP_SOURCE_FREE,
                                              ZIP_SOURCE_SUPPORTS, -1);
    default:
        zip_error_set(&view->error, ZIP_ER_OPNOTSUPP, 0);
        return -1;
    }
}

} // namespace

ZipDirectory findZipDirectory(int fd, quint64 fileSize, const QString &path, quint64 *bytesRead)
{
    return DirectoryFinder(fd, fileSize, path, *bytesRead).find();
}

zip *openLibzip(int fd, const ZipDirectory &directory, const QString &path, LibzipReads *reads)
{
    zip_error_t error;
    zip_error_init(&error);
    const auto failOpen = [&] {
        const QString text = QString::fromUtf8(zip_error_strerror(&error));
        // A failed system call is the system's error; anything else (no zip
        // archive, an inconsistent one, a seek past what the archive can
        // hold) lies in the archive.
        const int code = zip_error_code_zip(&error);
        const int system = zip_error_system_type(&error) == ZIP_ET_SYS && code != ZIP_ER_SEEK
                               ? zip_error_code_system(&error)
                               : 0;
        zip_error_fini(&error);
        const QString message = QStringLiteral("Cannot open %1: %2").arg(path, text);
        if (system != 0 || code == ZIP_ER_MEMORY || code == ZIP_ER_INTERNAL)
            throw ZipError(message, system);
        throw ZipRefused(message);
    };
    auto *view = new ViewSource{fd, 0, 0, {}, reads, 0, 0, {}};
    // An empty file is shown as it is: libzip takes it for an empty archive.
    if (directory.found) {
        view->fromFile = directory.end;
        view->endRecordsAt = directory.end + ViewGap;
        view->endRecords = endRecordsFor(directory, view->endRecordsAt);
        view->length = view->endRecordsAt + view->endRecords.size();
    }
    zip_error_init(&view->error);
    zip_source_t *source = zip_source_function_create(viewSource, view, &error);
    if (!source) {
        zip_error_fini(&view->error);
        delete view;
        failOpen();
    }
    zip *archive = zip_open_from_source(source, ZIP_RDONLY, &error);
    if (!archive) {
        zip_source_free(source);
        failOpen();
    }
    zip_error_fini(&error);
    return archive;
}

quint64 checkLibzipAgrees(zip *archive, const ZipDirectory &directory, const QString &path, LibzipReads *reads)
{
    const auto refuse = [&path](const QString &what) {
        throw ZipRefused(QStringLiteral("Damaged archive %1: %2").arg(path, what));
    };
    // libzip's reading (the book list's) must be this one. The sizes come
    // from the archive as it is: a sum that runs past what a file size can
    // be would wrap round to a small or a negative figure, and a copy that
    // trusts it could not tell whether the book fits.
    const std::vector<ZipDirectoryRecord> &records = directory.records;
    const qint64 count = zip_get_num_entries(archive, 0);
    if (count < 0 || quint64(count) != records.size())
        refuse(QStringLiteral("its directory reads two ways"));
    quint64 total = 0;
    for (size_t i = 0; i < records.size(); ++i) {
        const ZipDirectoryRecord &r = records[i];
        zip_stat_t st;
        zip_stat_init(&st);
        const char *name = zip_get_name(archive, zip_uint64_t(i), ZIP_FL_ENC_RAW);
        // libzip hands a NUL in a name out as a blank.
        const QByteArray spelled = QByteArray(r.name).replace('\0', ' ');
        const quint64 wanted = ZIP_STAT_SIZE | ZIP_STAT_COMP_SIZE | ZIP_STAT_CRC | ZIP_STAT_COMP_METHOD;
        // WinZip's encryption stands in for the method; libzip gives the
        // method beneath it.
        constexpr quint16 WinZipAes = 99;
        if (!name || spelled != QByteArrayView(name) || zip_stat_index(archive, zip_uint64_t(i), ZIP_FL_UNCHANGED, &st) != 0
            || (st.valid & wanted) != wanted || st.size != r.size || st.comp_size != r.compressedSize
            || st.crc != r.crc || (r.method != WinZipAes && st.comp_method != r.method))
            refuse(QStringLiteral("its directory reads two ways"));
        // The local header libzip reads the entry's data from: where it
        // goes to when the entry's raw data is opened (it reads nothing for
        // an entry without data).
        reads->firstSeek = LibzipReads::NoSeek;
        zip_file_t *file = zip_fopen_index(archive, zip_uint64_t(i), ZIP_FL_ENCRYPTED);
        if (!file) {
            zip_error_t *error = zip_get_error(archive);
            if (zip_error_system_type(error) == ZIP_ET_SYS && zip_error_code_zip(error) == ZIP_ER_READ)
                throw ZipError(QStringLiteral("Cannot read %1: %2")
                                   .arg(path, QString::fromUtf8(zip_error_strerror(error))),
                               zip_error_code_system(error));
            refuse(QStringLiteral("entry %1: %2").arg(QString::fromUtf8(name), QString::fromUtf8(zip_error_strerror(error))));
        }
        zip_fclose(file);
        if (reads->firstSeek == LibzipReads::NoSeek ? r.compressedSize != 0 : reads->firstSeek != r.localHeader)
            refuse(QStringLiteral("its directory reads two ways"));
        // Every file can be unpacked, or the book is none: the book list
        // leaves it out as it does other damaged archives.
        if (!zip_compression_method_supported(st.comp_method, 0) && !isFolderEntry(archive, i, name, st.size))
            refuse(QStringLiteral("entry %1 is packed with compression method %2, which cannot be unpacked")
                       .arg(QString::fromUtf8(name))
                       .arg(st.comp_method));
        if (r.size > quint64(std::numeric_limits<qint64>::max()) - total)
            refuse(QStringLiteral("the sizes of its entries add up to more than a file can hold"));
        total += r.size;
    }
    return total;
}

bool hasFolderAttributes(zip *archive, quint64 index)
{
    zip_uint8_t opsys = 0;
    zip_uint32_t attributes = 0;
    if (zip_file_get_external_attributes(archive, index, 0, &opsys, &attributes) != 0)
        return false;
    constexpr zip_uint32_t MsDosFolder = 0x10;
    return (opsys == ZIP_OPSYS_DOS && (attributes & MsDosFolder)) || (opsys == ZIP_OPSYS_UNIX && S_ISDIR(attributes >> 16));
}

bool isFolderEntry(zip *archive, quint64 index, const char *name, quint64 size)
{
    const size_t length = name ? std::strlen(name) : 0;
    const char last = length > 0 ? name[length - 1] : '\0';
    return last == '/' || (size == 0 && (last == '\\' || hasFolderAttributes(archive, index)));
}

} // namespace platform
