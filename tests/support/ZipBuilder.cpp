/*
 * Builds zip archives for tests, then damages or extends them byte by byte. ZipBuilder gathers
 * items, and write turns them into an archive through libzip; random and text content comes from a
 * seed hashed from each entry's name, so randomBytes and textBytes rebuild exactly what an entry
 * holds. The static helpers reread a written file, find an entry's headers through its central
 * directory, and patch, truncate or append bytes. writeRaw and RawZip write archives field by
 * field for layouts libzip does not make: sizes declared without data, Zip64 fields, several end
 * records, or a CRC chosen in advance.
 */
#include "support/ZipBuilder.h"

#include <QFile>

#include <zip.h>

#include <cstring>
#include <list>
#include <stdexcept>
#include <sys/stat.h>

namespace {

[[noreturn]] void fail(const QString &message)
{
    // Errors here are thrown as std::runtime_error carrying the message, not returned.
    throw std::runtime_error(message.toStdString());
}

quint64 fnv1a(const QByteArray &bytes)
{
    // Mixes in each byte by an xor and then a multiply; the same name always gives the same seed,
    // so content can be rebuilt from the name alone.
    quint64 h = 1469598103934665603ull;
    for (char c : bytes) {
        h ^= static_cast<unsigned char>(c);
        h *= 1099511628211ull;
    }
    return h;
}

quint64 splitmix(quint64 x)
{
    // Spreads a counter into a 64-bit word by an add and three shift-xor-multiply steps;
    // fillRandom feeds it the seed plus a word number.
    x += 0x9e3779b97f4a7c15ull;
    x = (x ^ (x >> 30)) * 0xbf58476d1ce4e5b9ull;
    x = (x ^ (x >> 27)) * 0x94d049bb133111ebull;
    return x ^ (x >> 31);
}

// Byte p of the stream is byte p % 8 of splitmix(seed + p / 8), so any slice
// can be made without the bytes before it.
void fillRandom(quint64 seed, quint64 position, char *out, quint64 length)
{
    // For example, position 13 and length 5 read word seed+1, skip 5 and take 3 bytes, then word
    // seed+2, skip 0 and take 2. Bytes come out in the machine's memory order of the word.
    while (length > 0) {
        const quint64 word = splitmix(seed + position / 8);
        const unsigned skip = unsigned(position % 8);
        const quint64 take = std::min<quint64>(8 - skip, length);
        std::memcpy(out, reinterpret_cast<const char *>(&word) + skip, size_t(take));
        out += take;
        position += take;
        length -= take;
    }
}

// State of one random entry while libzip reads it; the source owns it and frees it on
// ZIP_SOURCE_FREE.
struct RandomSource
{
    quint64 seed;
    quint64 size;
    quint64 position = 0;
    zip_error_t error;
};

zip_int64_t randomSourceCallback(void *userdata, void *data, zip_uint64_t length, zip_source_cmd_t command)
{
    auto *source = static_cast<RandomSource *>(userdata);
    switch (command) {
    case ZIP_SOURCE_OPEN:
        // Rewinds, so every open reads the stream from its first byte again.
        source->position = 0;
        return 0;
    case ZIP_SOURCE_READ: {
        // Hands out at most what is left, so a read at the end returns 0 and ends the entry.
        const quint64 n = std::min<quint64>(length, source->size - source->position);
        fillRandom(source->seed, source->position, static_cast<char *>(data), n);
        source->position += n;
        return zip_int64_t(n);
    }
    case ZIP_SOURCE_CLOSE:
        return 0;
    case ZIP_SOURCE_STAT: {
        auto *st = static_cast<zip_stat_t *>(data);
        zip_stat_init(st);
        st->size = source->size;
        st->valid |= ZIP_STAT_SIZE;
        return sizeof(zip_stat_t);
    }
    case ZIP_SOURCE_ERROR:
        return zip_error_to_data(&source->error, data, length);
    case ZIP_SOURCE_FREE:
        zip_error_fini(&source->error);
        // The state was made with new in write; this is its only release.
        delete source;
        return 0;
    case ZIP_SOURCE_SUPPORTS:
        // Names the commands this callback answers; anything else reaches the default case and
        // fails.
        return zip_source_make_command_bitmap(ZIP_SOURCE_OPEN, ZIP_SOURCE_READ, ZIP_SOURCE_CLOSE, ZIP_SOURCE_STAT,
                                              ZIP_SOURCE_ERROR, ZIP_SOURCE_FREE, -1);
    default:
        zip_error_set(&source->error, ZIP_ER_OPNOTSUPP, 0);
        return -1;
    }
}

QByteArray readAll(const QString &path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        fail(QStringLiteral("Cannot read %1: %2").arg(path, f.errorString()));
    return f.readAll();
}

void writeAllTo(const QString &path, const QByteArray &bytes)
{
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate) || f.write(bytes) != bytes.size())
        fail(QStringLiteral("Cannot write %1: %2").arg(path, f.errorString()));
}

quint16 u16(const QByteArray &b, qsizetype at)
{
    // Little-endian, as zip fields are; u32 joins two halves with the low half first.
    return quint16(quint8(b[at]) | quint8(b[at + 1]) << 8);
}

quint32 u32(const QByteArray &b, qsizetype at)
{
    return quint32(u16(b, at)) | quint32(u16(b, at + 2)) << 16;
}

void put32(QByteArray &b, qsizetype at, quint32 v)
{
    // Writes v low byte first over four bytes already in b, keeping the file's length.
    for (int i = 0; i < 4; ++i)
        b[at + i] = char((v >> (8 * i)) & 0xff);
}

// Offsets of the named entry's central directory header and local header.
struct Headers
{
    qsizetype central = -1;
    qsizetype local = -1;
};

Headers findHeaders(const QByteArray &b, const QByteArray &name)
{
    Headers h;
    // Walks the central directory signatures and reads each record's fixed 46 bytes: the name
    // length is at 28 and the local header offset at 42. The first record whose name matches
    // exactly is taken; the search throws when none does.
    for (qsizetype at = b.indexOf("PK\x01\x02"); at >= 0; at = b.indexOf("PK\x01\x02", at + 4)) {
        // A signature too close to the end to hold a full record ends the search.
        if (at + 46 > b.size())
            break;
        const quint16 nameLength = u16(b, at + 28);
        if (b.mid(at + 46, nameLength) == name) {
            h.central = at;
            h.local = qsizetype(u32(b, at + 42));
            return h;
        }
    }
    fail(QStringLiteral("No entry %1 in the archive").arg(QString::fromUtf8(name)));
}

} // namespace

ZipBuilder &ZipBuilder::file(const QByteArray &rawName, const QByteArray &content, bool stored)
{
    // Each builder call only queues an item, and nothing is written until write; items keep their
    // order in the archive.
    m_items.push_back({Kind::Bytes, rawName, content, content.size(), stored});
    return *this;
}

ZipBuilder &ZipBuilder::randomFile(const QByteArray &rawName, qint64 size, bool stored)
{
    m_items.push_back({Kind::Random, rawName, {}, size, stored});
    return *this;
}

ZipBuilder &ZipBuilder::textFile(const QByteArray &rawName, qint64 size, bool stored)
{
    m_items.push_back({Kind::Text, rawName, {}, size, stored});
    return *this;
}

ZipBuilder &ZipBuilder::folder(const QByteArray &rawName)
{
    // Folders are always stored; their size and content are unused.
    m_items.push_back({Kind::Folder, rawName, {}, 0, true});
    return *this;
}

ZipBuilder &ZipBuilder::symlink(const QByteArray &rawName, const QByteArray &target)
{
    // A symlink's content is its target text, stored; write marks the entry as a link through its
    // attributes.
    m_items.push_back({Kind::Symlink, rawName, target, target.size(), true});
    return *this;
}

ZipBuilder &ZipBuilder::append(const ZipBuilder &other)
{
    // Copies the other builder's items after these ones, duplicate names included.
    m_items.insert(m_items.end(), other.m_items.begin(), other.m_items.end());
    return *this;
}

QByteArray ZipBuilder::randomBytes(const QByteArray &rawName, qint64 size)
{
    // Same seed and stream as a Random entry of that name, so a test can compare what it extracts
    // against this.
    QByteArray bytes(size, Qt::Uninitialized);
    fillRandom(fnv1a(rawName), 0, bytes.data(), quint64(size));
    return bytes;
}

QByteArray ZipBuilder::textBytes(const QByteArray &rawName, qint64 size)
{
    QByteArray bytes;
    bytes.reserve(size + 128);
    const quint64 seed = fnv1a(rawName);
    // Appends whole lines, line i filled from splitmix(seed + i), until size is reached, then cuts
    // the last line at size; the reserve leaves room for that overshoot.
    for (quint64 i = 0; bytes.size() < size; ++i) {
        const quint64 r = splitmix(seed + i);
        bytes += "<par endsync=\"last\" id=\"par_" + QByteArray::number(i) + "\"><text src=\"ncc.html#h"
                 + QByteArray::number(r % 997) + "\"/><audio src=\"a" + QByteArray::number(r % 37)
                 + ".mp3\" clip-begin=\"npt=" + QByteArray::number(r % 100000) + "s\"/></par>\n";
    }
    bytes.truncate(size);
    return bytes;
}

void ZipBuilder::write(const QString &zipPath) const
{
    if (m_items.empty()) {
        // libzip writes no file for an empty archive: the end record alone.
        writeAllTo(zipPath, QByteArray("PK\x05\x06", 4) + QByteArray(18, '\0'));
        return;
    }
    int error = 0;
    // ZIP_TRUNCATE drops whatever an existing file held.
    zip_t *archive = zip_open(QFile::encodeName(zipPath).constData(), ZIP_CREATE | ZIP_TRUNCATE, &error);
    if (!archive)
        fail(QStringLiteral("Cannot create %1 (libzip error %2)").arg(zipPath).arg(error));
    // Buffers handed to libzip must live until zip_close.
    std::list<QByteArray> keep;
    // On a failed step the archive is discarded, so no partial file is written, and the call
    // throws. libzip's message is read before zip_discard frees the archive.
    auto check = [&](bool ok) {
        if (!ok) {
            const QString message = QString::fromUtf8(zip_strerror(archive));
            zip_discard(archive);
            fail(QStringLiteral("Cannot build %1: %2").arg(zipPath, message));
        }
    };
    for (const Item &item : m_items) {
        if (item.kind == Kind::Folder) {
            // ZIP_FL_ENC_RAW keeps the name bytes as given, without checking or converting their
            // encoding.
            check(zip_dir_add(archive, item.name.constData(), ZIP_FL_ENC_RAW) >= 0);
            continue;
        }
        zip_source_t *source = nullptr;
        if (item.kind == Kind::Random) {
            // A fresh state per entry, seeded from its name; if libzip refuses the source, the
            // state is freed here, since no FREE command will come.
            auto *state = new RandomSource{fnv1a(item.name), quint64(item.size), 0, {}};
            zip_error_init(&state->error);
            source = zip_source_function(archive, randomSourceCallback, state);
            if (!source)
                delete state;
        } else {
            // Text content is generated now, other content is the item's bytes; std::list keeps
            // each earlier buffer in place as more are added.
            keep.push_back(item.kind == Kind::Text ? textBytes(item.name, item.size) : item.content);
            source = zip_source_buffer(archive, keep.back().constData(), zip_uint64_t(keep.back().size()), 0);
        }
        check(source != nullptr);
        const zip_int64_t index = zip_file_add(archive, item.name.constData(), source, ZIP_FL_ENC_RAW);
        // A source that libzip did not take is still this code's to free.
        if (index < 0)
            zip_source_free(source);
        check(index >= 0);
        // Stored entries get level 0 and deflated ones level 1.
        check(zip_set_file_compression(archive, zip_uint64_t(index), item.stored ? ZIP_CM_STORE : ZIP_CM_DEFLATE,
                                       item.stored ? 0 : 1)
              == 0);
        // The upper 16 bits of the external attributes carry the Unix mode: a link with
        // permissions 0777.
        if (item.kind == Kind::Symlink)
            check(zip_file_set_external_attributes(archive, zip_uint64_t(index), 0, ZIP_OPSYS_UNIX,
                                                   zip_uint32_t(S_IFLNK | 0777) << 16)
                  == 0);
    }
    // The archive is written out here, and a failure at this step also goes through check.
    check(zip_close(archive) == 0);
}

void ZipBuilder::replaceBytes(const QString &zipPath, const QByteArray &from, const QByteArray &to)
{
    // Equal lengths keep every offset and size in the file valid.
    if (from.size() != to.size())
        fail(QStringLiteral("replaceBytes needs texts of equal length"));
    QByteArray b = readAll(zipPath);
    // QByteArray::replace changes every occurrence, not just the first.
    if (!b.contains(from))
        fail(QStringLiteral("replaceBytes: nothing to replace in %1").arg(zipPath));
    b.replace(from, to);
    writeAllTo(zipPath, b);
}

qint64 ZipBuilder::dataOffset(const QString &zipPath, const QByteArray &rawName)
{
    const QByteArray b = readAll(zipPath);
    const Headers h = findHeaders(b, rawName);
    // A local header has 30 fixed bytes, then the name (its length at 26) and the extra field (its
    // length at 28), and data follows both. For example, a header at 0 with a 5-byte name and no
    // extra gives 35.
    return h.local + 30 + u16(b, h.local + 26) + u16(b, h.local + 28);
}

void ZipBuilder::corruptData(const QString &zipPath, const QByteArray &rawName, qint64 offset)
{
    QByteArray b = readAll(zipPath);
    const qint64 at = dataOffset(zipPath, rawName) + offset;
    // The offset counts from the entry's first data byte; xor with a non-zero mask always changes
    // the byte.
    b[at] = char(b[at] ^ 0x5a);
    writeAllTo(zipPath, b);
}

void ZipBuilder::setUncompressedSize(const QString &zipPath, const QByteArray &rawName, quint32 value, Header where)
{
    QByteArray b = readAll(zipPath);
    const Headers h = findHeaders(b, rawName);
    // Fields at 24 in the central record and 22 in the local header. Central is written unless
    // only Local is asked, and local unless only Central, so any other value writes both.
    if (where != Header::Local)
        put32(b, h.central + 24, value);
    if (where != Header::Central)
        put32(b, h.local + 22, value);
    writeAllTo(zipPath, b);
}

void ZipBuilder::truncate(const QString &zipPath, qint64 size)
{
    // QFile::resize can also lengthen the file.
    if (!QFile::resize(zipPath, size))
        fail(QStringLiteral("Cannot truncate %1").arg(zipPath));
}

namespace {

void putLe(QByteArray &out, quint64 value, int bytes)
{
    // Lowest byte first; bits beyond the given byte count are dropped, e.g. 0x1234 over 2 bytes
    // appends 0x34 then 0x12.
    for (int i = 0; i < bytes; ++i)
        out.append(char((value >> (8 * i)) & 0xff));
}

quint32 crc32Of(const QByteArray &bytes)
{
    // Bitwise CRC-32 with the reflected polynomial, starting from all ones and inverted at the
    // end: the value zip headers store.
    quint32 crc = 0xffffffffu;
    for (char c : bytes) {
        crc ^= quint8(c);
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc >> 1) ^ (0xedb88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}

// One deflated entry of an archive written without libzip.
struct RawEntry
{
    QByteArray name;
    quint16 versionNeeded;
    quint32 crc;
    quint32 compressedSize; // 0xffffffff: in the Zip64 field of extra
    quint32 size;
    QByteArray extra; // in the local header and the directory alike
    QByteArray data;
};

void writeRaw(const QString &zipPath, const std::vector<RawEntry> &entries)
{
    QByteArray archive, directory;
    for (const RawEntry &entry : entries) {
        // From "version needed" on, the local header and the directory's
        // record agree: deflated, no time.
        const auto shared = [&](QByteArray &out) {
            // Version needed, flags 0, method 8 (deflate), time 0, the date, the CRC, both sizes
            // and the two lengths; the central record puts its own fields around this run.
            putLe(out, entry.versionNeeded, 2);
            putLe(out, 0, 2);
            putLe(out, 8, 2);
            putLe(out, 0, 2);
            putLe(out, 0x21, 2);
            putLe(out, entry.crc, 4);
            putLe(out, entry.compressedSize, 4);
            putLe(out, entry.size, 4);
            putLe(out, quint64(entry.name.size()), 2);
            putLe(out, quint64(entry.extra.size()), 2);
        };
        // Taken before the header is appended, since the directory record points back to it.
        const quint64 localAt = quint64(archive.size());
        putLe(archive, 0x04034b50, 4);
        shared(archive);
        archive += entry.name + entry.extra + entry.data;

        putLe(directory, 0x02014b50, 4);
        putLe(directory, entry.versionNeeded | (3 << 8), 2); // made by: Unix
        shared(directory);
        putLe(directory, 0, 2); // comment
        putLe(directory, 0, 2); // disk
        putLe(directory, 0, 2); // internal attributes
        // A regular file with mode 0644 in the upper 16 bits of the external attributes.
        putLe(directory, quint64(S_IFREG | 0644) << 16, 4);
        putLe(directory, localAt, 4);
        directory += entry.name + entry.extra;
    }
    // The directory follows the last entry's data; the end record gives its size and offset.
    const quint64 directoryAt = quint64(archive.size());
    archive += directory;
    putLe(archive, 0x06054b50, 4);
    putLe(archive, 0, 2);
    putLe(archive, 0, 2);
    // The entry counts on this disk and in all are the same, with a single disk.
    putLe(archive, entries.size(), 2);
    putLe(archive, entries.size(), 2);
    putLe(archive, quint64(directory.size()), 4);
    putLe(archive, directoryAt, 4);
    putLe(archive, 0, 2);
    writeAllTo(zipPath, archive);
}

} // namespace

void ZipBuilder::writeDeclaringSizes(const QString &zipPath,
                                     const std::vector<std::pair<QByteArray, quint64>> &entries)
{
    // Every entry gets these same data bytes, whatever size it declares.
    const QByteArray emptyDeflate("\x03\x00", 2);
    std::vector<RawEntry> raw;
    for (const auto &[name, size] : entries) {
        // Deflated, the CRC of nothing, both sizes in the Zip64 field.
        QByteArray zip64;
        // Zip64 extra field: ID 1, 16 bytes of data, the uncompressed size and then the compressed
        // one. The 32-bit size fields hold 0xffffffff, which sends a reader here.
        putLe(zip64, 1, 2);
        putLe(zip64, 16, 2);
        putLe(zip64, size, 8);
        putLe(zip64, quint64(emptyDeflate.size()), 8);
        // Version needed 45, CRC 0. For example, ("big", 8 GiB) gives an entry that claims 8 GiB
        // from a few bytes.
        raw.push_back({name, 45, 0, 0xffffffff, 0xffffffff, zip64, emptyDeflate});
    }
    writeRaw(zipPath, raw);
}

namespace {

qsizetype lastEndRecord(const QByteArray &b)
{
    // The last signature is taken, so an end record appended later wins over earlier ones; 22
    // bytes is a record with no comment.
    const qsizetype at = b.lastIndexOf(QByteArray("PK\x05\x06", 4));
    if (at < 0 || at + 22 > b.size())
        fail(QStringLiteral("No end record in the archive"));
    return at;
}

} // namespace

QByteArray ZipBuilder::endRecord(const QString &zipPath)
{
    const QByteArray b = readAll(zipPath);
    // The record plus everything after it, its comment included.
    return b.mid(lastEndRecord(b));
}

void ZipBuilder::appendBytes(const QString &zipPath, const QByteArray &bytes)
{
    writeAllTo(zipPath, readAll(zipPath) + bytes);
}

void ZipBuilder::appendDirectory(const QString &zipPath,
                                 const std::vector<std::pair<QByteArray, quint64>> &localHeaders, bool zip64Record)
{
    QByteArray b = readAll(zipPath);
    const qsizetype end = lastEndRecord(b);
    const QByteArray endRecord = b.mid(end, 22);
    // The total entry count is at 10 and the directory offset at 16 of the end record; the
    // existing directory is read from there.
    const quint64 count = u16(endRecord, 10);
    const qsizetype first = qsizetype(u32(endRecord, 16));
    QByteArray directory;
    qsizetype at = first;
    for (quint64 i = 0; i < count; ++i) {
        // Each record spans 46 bytes plus its name, extra and comment lengths, e.g. 46 + 5 + 0 + 0
        // = 51.
        const qsizetype nameLength = u16(b, at + 28), extraLength = u16(b, at + 30), commentLength = u16(b, at + 32);
        const QByteArray name = b.mid(at + 46, nameLength);
        QByteArray record = b.mid(at, 46 + nameLength + extraLength + commentLength);
        // For a listed entry, the extra field is replaced by a Zip64 field holding only the given
        // local header offset, the 32-bit offset becomes 0xffffffff, and the comment is dropped,
        // with the lengths set to match.
        for (const auto &[entry, offset] : localHeaders) {
            if (entry != name)
                continue;
            QByteArray zip64;
            putLe(zip64, 1, 2);
            putLe(zip64, 8, 2);
            putLe(zip64, offset, 8);
            record = record.left(46) + name + zip64;
            put32(record, 42, 0xffffffff);
            record[30] = char(zip64.size());
            record[31] = 0;
            record[32] = record[33] = 0;
        }
        directory += record;
        at += 46 + nameLength + extraLength + commentLength;
    }
    // The copy goes after every byte already there; the old directory stays where it was.
    const quint64 directoryAt = quint64(b.size());
    b += directory;
    if (zip64Record) {
        const quint64 recordAt = quint64(b.size());
        // Zip64 end record: 44 bytes after its size field, versions 45, disks 0, the counts, and
        // the directory's size and offset. It is followed by the locator that points at it and
        // names one disk.
        putLe(b, 0x06064b50, 4);
        putLe(b, 44, 8);
        putLe(b, 45, 2);
        putLe(b, 45, 2);
        putLe(b, 0, 4);
        putLe(b, 0, 4);
        putLe(b, count, 8);
        putLe(b, count, 8);
        putLe(b, quint64(directory.size()), 8);
        putLe(b, directoryAt, 8);
        putLe(b, 0x07064b50, 4);
        putLe(b, 0, 4);
        putLe(b, recordAt, 8);
        putLe(b, 1, 4);
        // The classic fields still name the first directory.
        b += endRecord.left(20) + QByteArray(2, '\0');
    } else {
        // Keeps the signature, disk numbers and counts, then names the new directory with no
        // comment.
        QByteArray record = endRecord.left(12);
        putLe(record, quint64(directory.size()), 4);
        putLe(record, directoryAt, 4);
        putLe(record, 0, 2);
        b += record;
    }
    writeAllTo(zipPath, b);
}

QByteArray ZipBuilder::storedBlocks(const QByteArray &content, bool final)
{
    QByteArray out;
    qsizetype at = 0;
    do {
        // Blocks hold at most 65535 bytes, so 70000 bytes make blocks of 65535 and 4465. The final
        // bit goes only on the last block, and only when final is asked; empty content still gives
        // one empty block.
        const qsizetype length = std::min<qsizetype>(content.size() - at, 65535);
        const bool last = final && at + length == content.size();
        out.append(char(last ? 1 : 0));
        putLe(out, quint64(length), 2);
        // The length and its ones' complement, as a stored block header holds them.
        putLe(out, quint64(quint16(~length)), 2);
        out += content.mid(at, length);
        at += length;
    } while (at < content.size());
    return out;
}

void ZipBuilder::writeDeflatedAsIs(const QString &zipPath, const QByteArray &rawName, const QByteArray &deflated,
                                   const QByteArray &content)
{
    // One entry at version 20 whose data is the given stream, with the CRC and size taken from
    // content, so the stream need not inflate to that content.
    writeRaw(zipPath, {{rawName, 20, crc32Of(content), quint32(deflated.size()), quint32(content.size()), {}, deflated}});
}

void ZipBuilder::setMethod(const QString &zipPath, const QByteArray &rawName, quint16 method)
{
    QByteArray b = readAll(zipPath);
    const Headers h = findHeaders(b, rawName);
    // The method sits at 10 in the central record and at 8 in the local header; both are changed.
    for (const qsizetype at : {h.central + 10, h.local + 8}) {
        b[at] = char(method & 0xff);
        b[at + 1] = char(method >> 8);
    }
    writeAllTo(zipPath, b);
}

quint32 RawZip::crc32(const QByteArray &bytes)
{
    return crc32Of(bytes);
}

QByteArray RawZip::withCrc(const QByteArray &prefix, quint32 crc)
{
    // The CRC register after four bytes more can be any value: the table
    // entry each byte brings in is told by its top byte, from the last back.
    quint32 table[256];
    // The same CRC-32 that crc32Of works out bit by bit, here as a table of 256 entries.
    for (quint32 i = 0; i < 256; ++i) {
        quint32 c = i;
        for (int bit = 0; bit < 8; ++bit)
            c = (c >> 1) ^ (0xedb88320u & (0u - (c & 1u)));
        table[i] = c;
    }
    // Finds the entry with the given top byte; the method relies on each top byte belonging to one
    // entry, and throws if none does.
    const auto byTopByte = [&table](quint32 top) {
        for (quint32 i = 0; i < 256; ++i) {
            if (table[i] >> 24 == top)
                return i;
        }
        fail(QStringLiteral("withCrc: no table entry"));
    };
    quint32 indices[4];
    // Works back from the final register ~crc: each step removes the chosen entry and shifts in
    // the byte below, giving the four indices from last to first.
    quint32 wanted = ~crc;
    for (int k = 3; k >= 0; --k) {
        indices[k] = byTopByte(wanted >> 24);
        wanted = (wanted ^ table[indices[k]]) << 8;
    }
    QByteArray out = prefix;
    // Forward again from the register after prefix: each byte is chosen so that the table lookup
    // hits the wanted index, which forces the final register.
    quint32 state = ~crc32Of(prefix);
    for (const quint32 index : indices) {
        const quint8 byte = quint8((state ^ index) & 0xff);
        out.append(char(byte));
        state = (state >> 8) ^ table[(state ^ byte) & 0xff];
    }
    // The result is checked end to end; exactly four bytes are appended to prefix.
    if (crc32Of(out) != crc)
        fail(QStringLiteral("withCrc: the CRC came out wrong"));
    return out;
}

QByteArray RawZip::unicodePathField(const QByteArray &headerName, const QByteArray &utf8Name, quint8 version)
{
    QByteArray field;
    putLe(field, 0x7075, 2);
    // The field's ID, then a data length of 5 plus the name (a version byte and the 4-byte CRC of
    // the header's name), then the UTF-8 name.
    putLe(field, quint64(5 + utf8Name.size()), 2);
    putLe(field, version, 1);
    putLe(field, crc32Of(headerName), 4);
    return field + utf8Name;
}

QByteArray RawZip::endRecordsNamingParts(const RawZip &directory, qint64 at, int count)
{
    const QByteArray &d = directory.m_bytes;
    const auto le16 = [&d](qint64 p) { return qint64(quint8(d[p])) | qint64(quint8(d[p + 1])) << 8; };
    std::vector<qint64> starts;
    // Steps through the directory's records by their lengths to find where each one starts.
    for (qint64 p = 0; p < d.size(); p += 46 + le16(p + 28) + le16(p + 30) + le16(p + 32))
        starts.push_back(p);
    QByteArray records;
    for (int k = 0; k < count; ++k) {
        // Record k names the directory from record k mod n to its end; for example, three records
        // and count 4 give end records from records 0, 1, 2 and 0 again. at places that directory
        // in the archive.
        const size_t from = size_t(k) % starts.size();
        records += endRecordBytes(starts.size() - from, quint64(d.size() - starts[from]), quint64(at + starts[from]));
    }
    return records;
}

qint64 RawZip::bytes(const QByteArray &bytes)
{
    // Returns where the bytes start, so callers can note offsets for the directory and end
    // records.
    const qint64 at = m_bytes.size();
    m_bytes += bytes;
    return at;
}

qint64 RawZip::local(const Entry &entry)
{
    QByteArray header;
    putLe(header, 0x04034b50, 4);
    putLe(header, 20, 2);
    putLe(header, 0, 2); // flags
    putLe(header, 0, 2); // stored
    putLe(header, 0, 2); // time
    putLe(header, 0x21, 2);
    // Stored, so both sizes are the content's length; the returned offset is what directory takes
    // for this entry.
    putLe(header, crc32Of(entry.content), 4);
    putLe(header, quint64(entry.content.size()), 4);
    putLe(header, quint64(entry.content.size()), 4);
    putLe(header, quint64(entry.name.size()), 2);
    putLe(header, quint64(entry.extra.size()), 2);
    return bytes(header + entry.name + entry.extra + entry.content);
}

qint64 RawZip::directory(const std::vector<std::pair<Entry, qint64>> &entries)
{
    QByteArray directory;
    for (const auto &[entry, localAt] : entries) {
        putLe(directory, 0x02014b50, 4);
        // entry.system goes in the high byte of "version made by".
        putLe(directory, 20u | (quint32(entry.system) << 8), 2);
        putLe(directory, 20, 2);
        putLe(directory, 0, 2);
        putLe(directory, 0, 2);
        putLe(directory, 0, 2);
        putLe(directory, 0x21, 2);
        putLe(directory, crc32Of(entry.content), 4);
        putLe(directory, quint64(entry.content.size()), 4);
        putLe(directory, quint64(entry.content.size()), 4);
        putLe(directory, quint64(entry.name.size()), 2);
        putLe(directory, quint64(entry.extra.size()), 2);
        putLe(directory, quint64(entry.comment.size()), 2);
        putLe(directory, 0, 2); // disk
        putLe(directory, 0, 2); // internal attributes
        putLe(directory, entry.attributes, 4);
        putLe(directory, quint64(localAt), 4);
        directory += entry.name + entry.extra + entry.comment;
    }
    return bytes(directory);
}

QByteArray RawZip::endRecordBytes(quint64 count, quint64 size, quint64 offset, const QByteArray &comment)
{
    QByteArray record;
    putLe(record, 0x06054b50, 4);
    putLe(record, 0, 2);
    putLe(record, 0, 2);
    putLe(record, count, 2);
    putLe(record, count, 2);
    putLe(record, size, 4);
    putLe(record, offset, 4);
    putLe(record, quint64(comment.size()), 2);
    return record + comment;
}

qint64 RawZip::endRecord(quint64 count, quint64 size, quint64 offset, const QByteArray &comment)
{
    return bytes(endRecordBytes(count, size, offset, comment));
}

qint64 RawZip::zip64EndRecord(quint64 count, quint64 size, quint64 offset)
{
    // The record's own start, which the locator after it points back to.
    const qint64 at = m_bytes.size();
    QByteArray record;
    putLe(record, 0x06064b50, 4);
    putLe(record, 44, 8);
    putLe(record, 45, 2);
    putLe(record, 45, 2);
    putLe(record, 0, 4);
    putLe(record, 0, 4);
    putLe(record, count, 8);
    putLe(record, count, 8);
    putLe(record, size, 8);
    putLe(record, offset, 8);
    putLe(record, 0x07064b50, 4);
    putLe(record, 0, 4);
    putLe(record, quint64(at), 8);
    putLe(record, 1, 4);
    return bytes(record);
}

void RawZip::write(const QString &zipPath) const
{
    writeAllTo(zipPath, m_bytes);
}
