#pragma once

#include <QByteArray>
#include <QString>

#include <utility>
#include <vector>

// Writes zip archives for tests with libzip, names taken byte for byte, so
// that hostile archives (paths out of the folder, links, odd names) can be
// made as easily as honest ones; and changes bytes of a written archive to
// damage it on purpose. Failures throw std::runtime_error.
class ZipBuilder
{
public:
    // A file with the given content.
    ZipBuilder &file(const QByteArray &rawName, const QByteArray &content, bool stored = true);
    // A file of size incompressible bytes made from the name (see randomBytes).
    ZipBuilder &randomFile(const QByteArray &rawName, qint64 size, bool stored = true);
    // A file of size bytes of compressible, text-like content.
    ZipBuilder &textFile(const QByteArray &rawName, qint64 size, bool stored = false);
    // A folder entry (the name should end with "/").
    ZipBuilder &folder(const QByteArray &rawName);
    // A symbolic link entry (Unix file type in the external attributes).
    ZipBuilder &symlink(const QByteArray &rawName, const QByteArray &target);

    // Adds the other builder's entries after these.
    ZipBuilder &append(const ZipBuilder &other);

    void write(const QString &zipPath) const;

    // The content randomFile gives a file of that name and size.
    static QByteArray randomBytes(const QByteArray &rawName, qint64 size);
    // The content textFile gives a file of that name and size.
    static QByteArray textBytes(const QByteArray &rawName, qint64 size);

    // Surgery on a written archive (all throw when nothing matched).
    // Replaces every occurrence of from by to, which must be as long.
    static void replaceBytes(const QString &zipPath, const QByteArray &from, const QByteArray &to);
    // Flips one byte of the stored data of the named entry, at offset.
    static void corruptData(const QString &zipPath, const QByteArray &rawName, qint64 offset = 0);
    // Writes value into the named entry's uncompressed size, in the central
    // directory, the local header or both.
    enum class Header { Central, Local, Both };
    static void setUncompressedSize(const QString &zipPath, const QByteArray &rawName, quint32 value,
                                    Header where = Header::Both);
    static void truncate(const QString &zipPath, qint64 size);
    // Writes an archive, without libzip, of empty deflated entries each
    // declaring the given uncompressed size in Zip64 fields, so that sizes
    // no honest archive of this size could hold can be declared.
    static void writeDeclaringSizes(const QString &zipPath,
                                    const std::vector<std::pair<QByteArray, quint64>> &entries);
    // Offset of the named entry's data in the file.
    static qint64 dataOffset(const QString &zipPath, const QByteArray &rawName);

    // A second central directory and end record after the archive's own,
    // listing the same entries; an entry named in localHeaders points at the
    // given offset instead, in a Zip64 field. zip64Record: the new end
    // record leads to the new directory through a Zip64 record and locator
    // only; its own fields keep pointing at the first directory.
    static void appendDirectory(const QString &zipPath, const std::vector<std::pair<QByteArray, quint64>> &localHeaders = {},
                                bool zip64Record = false);
    // Appends bytes to the file (an archive comment's place, for instance).
    static void appendBytes(const QString &zipPath, const QByteArray &bytes);
    // The archive's end record (22 bytes and its comment).
    static QByteArray endRecord(const QString &zipPath);
    // Writes an archive, without libzip, of one deflated entry whose
    // compressed data is given as it is, its CRC and size those of content.
    static void writeDeflatedAsIs(const QString &zipPath, const QByteArray &rawName, const QByteArray &deflated,
                                  const QByteArray &content);
    // content as a deflate stream of stored blocks; without the final block
    // when final is false (a stream cut off at a block's end).
    static QByteArray storedBlocks(const QByteArray &content, bool final);

    // Writes value as the named entry's compression method, in the central
    // directory and the local header.
    static void setMethod(const QString &zipPath, const QByteArray &rawName, quint16 method);

private:
    enum class Kind { Bytes, Random, Text, Folder, Symlink };
    struct Item
    {
        Kind kind;
        QByteArray name;
        QByteArray content;
        qint64 size = 0;
        bool stored = true;
    };
    std::vector<Item> m_items;
};

// Archives put together record by record, without libzip, for what no
// archiver writes: several directories and end records, Zip64 records that
// lead elsewhere, fields of any kind. Each call appends at the end and
// returns where its record begins.
class RawZip
{
public:
    struct Entry
    {
        QByteArray name = {};
        QByteArray content = {};  // stored as it is
        QByteArray extra = {};    // in the local header and the directory alike
        quint8 system = 3;        // the high byte of "version made by": 0 MS-DOS, 3 Unix
        quint32 attributes = 0100644u << 16;
        QByteArray comment = {};  // in the directory only
    };

    // The entry's local header and data.
    qint64 local(const Entry &entry);
    // A central directory of the entries, each with the local header given.
    qint64 directory(const std::vector<std::pair<Entry, qint64>> &entries);
    // An end record naming a directory; count serves both of its counts.
    qint64 endRecord(quint64 count, quint64 size, quint64 offset, const QByteArray &comment = {});
    // A Zip64 end record naming a directory and the locator after it, which
    // an end record must follow.
    qint64 zip64EndRecord(quint64 count, quint64 size, quint64 offset);
    qint64 bytes(const QByteArray &bytes);

    qint64 size() const { return m_bytes.size(); }
    const QByteArray &data() const { return m_bytes; }
    void write(const QString &zipPath) const;

    // The bytes of an end record, for a comment or an entry's content.
    static QByteArray endRecordBytes(quint64 count, quint64 size, quint64 offset, const QByteArray &comment = {});
    // A Unicode Path extra field (0x7075) giving utf8Name for an entry whose
    // own name is headerName, as Windows archivers write it (version 1).
    static QByteArray unicodePathField(const QByteArray &headerName, const QByteArray &utf8Name, quint8 version = 1);
    // count end records, each naming the records of directory (a RawZip
    // holding one directory, which is to stand at at in the archive) after
    // one of them up to its end, the first record first, in turn.
    static QByteArray endRecordsNamingParts(const RawZip &directory, qint64 at, int count);
    // prefix and four bytes more whose CRC-32 is crc: other data with the
    // size and CRC of some given data.
    static QByteArray withCrc(const QByteArray &prefix, quint32 crc);
    static quint32 crc32(const QByteArray &bytes);

private:
    QByteArray m_bytes;
};
