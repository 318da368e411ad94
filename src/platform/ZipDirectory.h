#pragma once

// The reading of an archive's central directory, for ZipArchive: which of
// the end records in the archive's last 64 kB leads to its one directory,
// the directory's records, and libzip opened on the same archive and
// checked to read it alike. Not for use outside the zip layer.

#include <QByteArray>
#include <QString>

#include <vector>

struct zip;

namespace platform {

// One entry of the central directory as this layer reads it: libzip hands
// a NUL byte in a name out as a blank (the file would be written under
// another name) and gives no data offsets, which reading the data directly
// needs.
struct ZipDirectoryRecord
{
    QByteArray rawName;        // the name's bytes in the record, as the local header repeats them
    QByteArray name;           // the name readers take: the Unicode Path field's where it applies, else rawName
    quint64 localHeader = 0;
    quint64 size = 0;
    quint64 compressedSize = 0;
    quint32 crc = 0;
    quint16 method = 0;
    // A Unicode Path field names the entry otherwise, and readers differ in
    // whether they take that name.
    bool namedTwoWays = false;

    bool operator==(const ZipDirectoryRecord &) const = default;
};

struct ZipDirectory
{
    std::vector<ZipDirectoryRecord> records;
    // Where the directory lies, and where the record that names it (its end
    // record, or the Zip64 record before that) begins.
    quint64 offset = 0;
    quint64 size = 0;
    quint64 end = 0;
    // False for an empty file, which libzip is shown as it is and takes for
    // an empty archive.
    bool found = false;
    // The directory's place had a Zip64 record.
    bool zip64 = false;
};

// Finds the one directory of the archive open as fd. Every end record in
// the last 64 kB is examined, with the Zip64 record before it: an end
// record whose own fields and whose Zip64 record name different places,
// two that lead to different readable directories, and one after the
// directory's own that leads elsewhere (nowhere, or to an empty directory)
// are refused, for other readers would read another archive than this
// layer does. So is a directory that ends before the record naming it
// where readers that take it to end there (bsdtar, unzip) read
// another, and an entry whose Unicode Path field some readers take for
// its name and libzip does not. Each place is judged by its first record
// before it is read whole, each read whole once, and all together no more
// than the file's size, so that opening costs about one reading of the
// archive whatever its last 64 kB hold. Counts the bytes it reads into
// *bytesRead. Throws ZipRefused, or ZipError when a read fails.
ZipDirectory findZipDirectory(int fd, quint64 fileSize, const QString &path, quint64 *bytesRead);

// What libzip reads of the archive through this layer's source.
struct LibzipReads
{
    static constexpr quint64 NoSeek = ~quint64(0);
    quint64 bytes = 0;
    // The first place libzip went to from the start of the file since this
    // was last NoSeek: the local header it reads an entry from.
    quint64 firstSeek = NoSeek;
};

// Opens libzip on the archive open as fd (fd stays the caller's) through a
// source that reads with pread and counts into reads, which must outlive
// the archive. libzip looks for end records in the last 64 kB it is shown
// and, where it finds more than one leading to a directory, compares them
// all by reading every local header they name (51 s for a 656 kB archive
// whose last record's comment held 2,900 end records): it is shown the file
// up to directory.end, then over 64 kB of zeros and an end record of this
// layer's making that names the directory, the one end record it can find.
// Throws ZipRefused when libzip finds no archive there, ZipError when a read
// fails.
zip *openLibzip(int fd, const ZipDirectory &directory, const QString &path, LibzipReads *reads);

// Checks that libzip reads the directory as this layer does (the count,
// and of each entry the name, sizes, CRC, method and the local header it
// reads the data from) and that every file in it can be unpacked; returns
// the sum of the sizes. Throws ZipRefused.
quint64 checkLibzipAgrees(zip *archive, const ZipDirectory &directory, const QString &path, LibzipReads *reads);

// Whether entry index is a folder: its name ends with "/" (or with "\"
// and it holds nothing, as archives made on Windows may store it), or it
// holds nothing and its attributes say folder, as bsdtar reads them (MS-DOS
// attributes, or a Unix file type).
bool isFolderEntry(zip *archive, quint64 index, const char *name, quint64 size);
// Whether entry index's attributes say folder (see isFolderEntry).
bool hasFolderAttributes(zip *archive, quint64 index);

// Small pieces both halves of the layer read the archive with.
namespace zipbytes {

// The little-endian number of bytes bytes at p.
quint64 le(const unsigned char *p, int bytes);
// Whether [offset, offset + length) lies within the first limit bytes;
// never wraps, whatever the archive says.
bool fitsWithin(quint64 offset, quint64 length, quint64 limit);
// Reads exactly length bytes at offset: 0, the system's error, or -1 when
// the file ends first (or offset lies beyond what a file can hold).
int readAt(int fd, void *buffer, size_t length, quint64 offset);
// The system's text for error (strerror_r: an extraction runs on a worker
// thread while the GUI thread opens other archives).
QString systemError(int error);
// A read's error as readAt gives it, in words.
QString readError(int error);
// libzip's text for its error code.
QString libzipError(int code);

} // namespace zipbytes

} // namespace platform
