/*
 * Reads a program's version from an ELF note. ElfFile checks the identity bytes and byte order,
 * then, for the 32- or 64-bit layout, collects note areas from the section headers, falling back
 * to the program headers, and scans each for a note of type kNoteType owned by kNoteOwner. The
 * note's text is parsed as up to four dot-separated numbers. Every file access goes through
 * read(), which refuses ranges past the file's end, and size caps bound what is loaded.
 */
#include "platform/FileVersionInfo.h"
#include "platform/linux/PlatformLinux.h"

#include <QByteArray>
#include <QFile>
#include <QFileInfo>
#include <QList>
#include <QStringList>
#include <QtEndian>

#include <elf.h>

#include <cstring>
#include <type_traits>

namespace platform {
namespace {

// The note the build links into every program (see cmake/VersionNote.cpp.in).
constexpr char kNoteOwner[] = "Kavrelo";
constexpr quint32 kNoteType = 1;
// Note areas larger than this are not ours; reading them would only cost memory.
constexpr quint64 kMaxNoteArea = 1u << 20;
// Caps a header table's bytes: with 64-byte entries at most 65536 are read.
constexpr quint64 kMaxHeaderTable = 1u << 22;

// Where a note section or segment lies in the file, and the alignment its notes are padded to.
struct NoteArea
{
    quint64 offset;
    quint64 size;
    quint64 align;
};

std::optional<FileVersionNumbers> parseVersionText(const QByteArray &desc)
{
    // The text ends at the first NUL, or at the end of the note's data when it has none.
    const qsizetype end = desc.indexOf('\0');
    const QString text = QString::fromLatin1(end < 0 ? desc : desc.left(end)).trimmed();
    const QStringList parts = text.split(QLatin1Char('.'));
    if (text.isEmpty() || parts.size() > 4)
        return std::nullopt;
    FileVersionNumbers numbers{0, 0, 0, 0};
    for (qsizetype i = 0; i < parts.size(); ++i) {
        const QString &part = parts.at(i);
        if (part.isEmpty() || part.size() > 10)
            return std::nullopt;
        for (const QChar c : part) {
            if (c < QLatin1Char('0') || c > QLatin1Char('9'))
                return std::nullopt;
        }
        const uint value = part.toUInt();
        if (value > 0xFFFF)
            return std::nullopt;
        numbers[size_t(i)] = quint16(value);
    }
    return numbers;
}

class ElfFile
{
public:
    explicit ElfFile(const QString &fileName) : m_file(fileName) {}

    std::optional<FileVersionNumbers> version()
    {
        // Only regular files: opening a FIFO would block.
        if (!QFileInfo(m_file.fileName()).isFile() || !m_file.open(QIODevice::ReadOnly))
            return std::nullopt;
        m_size = quint64(m_file.size());
        unsigned char ident[EI_NIDENT];
        // A file too short for the identity bytes, or not starting with the ELF magic, yields no
        // version.
        if (!read(0, ident, sizeof ident) || std::memcmp(ident, ELFMAG, SELFMAG) != 0)
            return std::nullopt;
        if (ident[EI_DATA] != ELFDATA2LSB && ident[EI_DATA] != ELFDATA2MSB)
            return std::nullopt;
        // Every multi-byte field read later goes through fix() with this order.
        m_bigEndian = ident[EI_DATA] == ELFDATA2MSB;
        if (ident[EI_CLASS] == ELFCLASS64)
            return versionOf<Elf64_Ehdr, Elf64_Shdr, Elf64_Phdr>();
        if (ident[EI_CLASS] == ELFCLASS32)
            return versionOf<Elf32_Ehdr, Elf32_Shdr, Elf32_Phdr>();
        return std::nullopt;
    }

private:
    // Turns a field from the file's byte order into the host's; for a little-endian file on a
    // little-endian host it returns the value unchanged.
    template <typename T> T fix(T value) const
    {
        static_assert(std::is_integral_v<T>);
        return m_bigEndian ? qFromBigEndian(value) : qFromLittleEndian(value);
    }

    bool read(quint64 offset, void *buffer, quint64 length)
    {
        // Written as a subtraction so offset plus length cannot wrap around; a range ending
        // exactly at the file's end is allowed.
        if (offset > m_size || length > m_size - offset)
            return false;
        if (!m_file.seek(qint64(offset)))
            return false;
        return m_file.read(static_cast<char *>(buffer), qint64(length)) == qint64(length);
    }

    template <typename Ehdr, typename Shdr, typename Phdr> std::optional<FileVersionNumbers> versionOf()
    {
        Ehdr header;
        if (!read(0, &header, sizeof header))
            return std::nullopt;
        QList<NoteArea> areas = sectionNotes<Ehdr, Shdr>(header);
        // Files without section headers still describe their notes in the
        // program headers.
        if (areas.isEmpty())
            areas = segmentNotes<Ehdr, Phdr>(header);
        // The first area holding a matching note decides.
        for (const NoteArea &area : areas) {
            if (auto found = findNote(area))
                return found;
        }
        return std::nullopt;
    }

    template <typename Ehdr, typename Shdr> QList<NoteArea> sectionNotes(const Ehdr &header)
    {
        QList<NoteArea> areas;
        const quint64 tableOffset = fix(header.e_shoff);
        const quint64 entrySize = fix(header.e_shentsize);
        quint64 count = fix(header.e_shnum);
        // No section table, or entries smaller than the header type, means no section notes.
        if (tableOffset == 0 || entrySize < sizeof(Shdr))
            return areas;
        if (count == 0) {
            // More sections than e_shnum can hold: the count sits in section 0.
            Shdr first;
            if (!read(tableOffset, &first, sizeof first))
                return areas;
            count = fix(first.sh_size);
        }
        // Keeps count times entrySize within kMaxHeaderTable, so a huge count cannot make the loop
        // run long.
        if (count == 0 || count > kMaxHeaderTable / entrySize)
            return areas;
        for (quint64 i = 0; i < count; ++i) {
            Shdr section;
            if (!read(tableOffset + i * entrySize, &section, sizeof section))
                break;
            if (fix(section.sh_type) == SHT_NOTE)
                areas.append({quint64(fix(section.sh_offset)), quint64(fix(section.sh_size)),
                              quint64(fix(section.sh_addralign))});
        }
        return areas;
    }

    template <typename Ehdr, typename Phdr> QList<NoteArea> segmentNotes(const Ehdr &header)
    {
        QList<NoteArea> areas;
        const quint64 tableOffset = fix(header.e_phoff);
        const quint64 entrySize = fix(header.e_phentsize);
        const quint64 count = fix(header.e_phnum);
        // Unlike e_shnum, a zero e_phnum simply means no segments, and the loop does not run.
        if (tableOffset == 0 || entrySize < sizeof(Phdr) || count > kMaxHeaderTable / entrySize)
            return areas;
        for (quint64 i = 0; i < count; ++i) {
            Phdr segment;
            if (!read(tableOffset + i * entrySize, &segment, sizeof segment))
                break;
            if (fix(segment.p_type) == PT_NOTE)
                areas.append({quint64(fix(segment.p_offset)), quint64(fix(segment.p_filesz)),
                              quint64(fix(segment.p_align))});
        }
        return areas;
    }

    // Each note is a 12-byte header of name size, data size and type, followed by the name and the
    // data, each padded to the alignment.
    std::optional<FileVersionNumbers> findNote(const NoteArea &area)
    {
        if (area.size == 0 || area.size > kMaxNoteArea || area.offset > m_size
            || area.size > m_size - area.offset)
            return std::nullopt;
        QByteArray bytes(qsizetype(area.size), Qt::Uninitialized);
        if (!read(area.offset, bytes.data(), area.size))
            return std::nullopt;
        // Only an alignment of 8 is honoured; 0, 1, 4 or anything else is read as 4.
        const quint64 align = area.align == 8 ? 8 : 4;
        // Rounds up to the alignment: with 4, a 5-byte name takes 8 bytes, so its data starts 20
        // bytes after the header's start.
        auto padded = [align](quint64 n) { return (n + align - 1) & ~(align - 1); };
        const quint64 total = area.size;
        quint64 at = 0;
        // Fewer than 12 bytes left cannot hold another header.
        while (total - at >= 12) {
            quint32 words[3];
            std::memcpy(words, bytes.constData() + at, sizeof words);
            const quint64 nameSize = fix(words[0]);
            const quint64 descSize = fix(words[1]);
            const quint32 type = fix(words[2]);
            const quint64 nameAt = at + 12;
            if (padded(nameSize) > total - nameAt)
                break;
            const quint64 descAt = nameAt + padded(nameSize);
            // Unlike the name, the data need fit only unpadded, so a last note without trailing
            // padding is still read.
            if (descSize > total - descAt)
                break;
            // sizeof kNoteOwner includes the terminating NUL, so the name must match it byte for
            // byte, NUL included.
            if (type == kNoteType && nameSize == sizeof kNoteOwner
                && std::memcmp(bytes.constData() + nameAt, kNoteOwner, sizeof kNoteOwner) == 0)
                return parseVersionText(bytes.mid(qsizetype(descAt), qsizetype(descSize)));
            at = descAt + padded(descSize);
            // Padding of the last note may run past the area; the loop then stops.
            if (at > total)
                break;
        }
        return std::nullopt;
    }

    QFile m_file;
    quint64 m_size = 0;
    bool m_bigEndian = false;
};

class FileVersionInfoLinux final : public FileVersionInfo
{
public:
    std::optional<FileVersionNumbers> versionOf(const QString &fileName) override
    {
        if (fileName.isEmpty())
            return std::nullopt;
        return ElfFile(fileName).version();
    }

    std::optional<FileVersionNumbers> versionOfRunningProgram() override
    {
        // The link stays readable even when the file was replaced since.
        return versionOf(QStringLiteral("/proc/self/exe"));
    }
};

} // namespace

std::unique_ptr<FileVersionInfo> makeFileVersionInfoLinux()
{
    return std::make_unique<FileVersionInfoLinux>();
}

} // namespace platform
