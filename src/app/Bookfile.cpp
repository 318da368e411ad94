/*
 * Reads a book's metadata out of its zip file. The file is opened through FileLocks, which refuses
 * writers. master.smil gives the identifier and title, the archive gives the total uncompressed
 * size, and the meta elements in ncc.html's head give the revision date, description, author and
 * narrator. Each document is parsed with pugixml; a declared windows-1252 text is first turned
 * into UTF-8. readBookfile returns the values together with the revision date as raw text, so the
 * caller converts the date later. TBookfile::setFileName instead fills class-wide static fields
 * and converts the date at once with readShortDate.
 */
#include "app/Bookfile.h"

#include "platform/FileLocks.h"
#include "platform/ZipArchive.h"
#include "qcore/PlatformServices.h"

#include <QDate>
#include <QScopeGuard>

#include <pugixml.hpp>

#include <cstring>

// These are shared by every caller of TBookfile. setFileName clears them before reading, so a read
// that throws leaves them empty, with only FFileName set.
QString TBookfile::FFileName;
QString TBookfile::FId;
QString TBookfile::FTitle;
qint64 TBookfile::FUncompressedSize = 0;
TDateTime TBookfile::FRevisionDate;
QString TBookfile::FDescription;
QString TBookfile::FAuthor;
QString TBookfile::FNarrator;
// Holds the archive object of the last setFileName. readBook closes it on every exit, so
// afterwards it holds a closed archive.
std::unique_ptr<platform::ZipArchive> TBookfile::FZip;

namespace {

// The book's documents are small; this keeps a hostile one from taking memory.
constexpr quint64 MaxDocumentSize = 16 * 1024 * 1024;

// Case-insensitive, so "HEAD" or "Meta" match as well.
bool sameName(const char *name, const char *wanted)
{
    return QString::fromUtf8(name).compare(QLatin1String(wanted), Qt::CaseInsensitive) == 0;
}

// windows-1252 beside ISO-8859-1: the bytes 0x80-0x9f are printable there.
const char16_t Cp1252High[32] = {0x20ac, 0x81,   0x201a, 0x0192, 0x201e, 0x2026, 0x2020, 0x2021,
                                 0x02c6, 0x2030, 0x0160, 0x2039, 0x0152, 0x8d,   0x017d, 0x8f,
                                 0x90,   0x2018, 0x2019, 0x201c, 0x201d, 0x2022, 0x2013, 0x2014,
                                 0x02dc, 0x2122, 0x0161, 0x203a, 0x0153, 0x9d,   0x017e, 0x0178};

// The encoding named in the XML declaration, in lower case; empty without one.
QByteArray declaredEncoding(const QByteArray &bytes)
{
    // Only a document that begins exactly with "<?xml" is looked at. A byte-order mark in front of
    // it gives no encoding, which leaves detection to pugixml.
    if (!bytes.startsWith("<?xml"))
        return {};
    const qsizetype end = bytes.indexOf("?>");
    // Without "?>" the declaration taken is empty, so no encoding is found.
    const QByteArray declaration = bytes.left(end < 0 ? 0 : end);
    const qsizetype at = declaration.indexOf("encoding");
    if (at < 0)
        return {};
    // 8 is the length of "encoding". The scan skips the "=" and any spaces up to the first quote.
    qsizetype quote = at + 8;
    while (quote < declaration.size() && declaration[quote] != '"' && declaration[quote] != '\'')
        ++quote;
    if (quote >= declaration.size())
        return {};
    // The closing quote must be of the same kind as the opening one. For encoding='CP1252' the
    // result is "cp1252".
    const qsizetype close = declaration.indexOf(declaration[quote], quote + 1);
    return close < 0 ? QByteArray() : declaration.mid(quote + 1, close - quote - 1).trimmed().toLower();
}

// Parses one of the book's documents. The encoding follows the byte-order
// mark or the declaration (pugixml knows the Unicode forms and ISO-8859-1;
// windows-1252 is converted here), else UTF-8. Throws when it is not well-formed.
void parseDocument(pugi::xml_document &document, const QByteArray &bytes)
{
    pugi::xml_parse_result result;
    const QByteArray encoding = declaredEncoding(bytes);
    // Each byte from 0x80 to 0x9f goes through the table; every other byte keeps its value as a
    // code point. The text is then encoded as UTF-8 and handed to pugixml with the encoding stated
    // explicitly.
    if (encoding == "windows-1252" || encoding == "cp1252") {
        QString text;
        text.reserve(bytes.size());
        for (char c : bytes) {
            const auto u = static_cast<unsigned char>(c);
            text += (u >= 0x80 && u < 0xa0) ? QChar(Cp1252High[u - 0x80]) : QChar(u);
        }
        const QByteArray utf8 = text.toUtf8();
        result = document.load_buffer(utf8.constData(), size_t(utf8.size()), pugi::parse_default, pugi::encoding_utf8);
    } else {
        // encoding_auto lets pugixml pick the encoding from a byte-order mark or the declaration,
        // else UTF-8.
        result = document.load_buffer(bytes.constData(), size_t(bytes.size()), pugi::parse_default,
                                      pugi::encoding_auto);
    }
    if (!result)
        throw Exception(QString::fromUtf8(result.description()));
}

pugi::xml_node headOf(const pugi::xml_document &document)
{
    // Only the direct children of the root element are searched, so a head nested deeper is not
    // found.
    const pugi::xml_node root = document.document_element();
    for (pugi::xml_node child = root.first_child(); child; child = child.next_sibling()) {
        if (child.type() == pugi::node_element && sameName(child.name(), "head"))
            return child;
    }
    return {};
}

// An attribute that is not found comes back empty, and its value() reads as an empty string.
pugi::xml_attribute attributeOf(const pugi::xml_node &node, const char *name)
{
    for (pugi::xml_attribute a = node.first_attribute(); a; a = a.next_attribute()) {
        if (sameName(a.name(), name))
            return a;
    }
    return {};
}

// Years of two digits fall within fifty years before this year and the
// years after it, as the regional settings of desktops read them.
int fullYear(int year, qsizetype digits)
{
    // More than two digits are taken as they stand, so "0099" is year 99. With the current year
    // minus 50 at 1980, "45" gives 1945, which is below the base and so becomes 2045, while "85"
    // stays 1985.
    if (digits > 2)
        return year;
    const int centuryBase = QDate::currentDate().year() - 50;
    year += centuryBase / 100 * 100;
    if (year < centuryBase)
        year += 100;
    return year;
}

} // namespace

QString nodeValue(const pugi::xml_node &ANode, const QString &ANodeName)
{
    if (!ANode)
        return {};
    try {
        // Depth first: a node's own descendants come before its next sibling.
        pugi::xml_node node = ANode.first_child();
        while (node) {
            if (node.type() == pugi::node_element && sameName(node.name(), "meta")) {
                const pugi::xml_attribute name = attributeOf(node, "name");
                // The name is compared ignoring case, so "DC:Title" matches "dc:title". A meta
                // without a content attribute gives an empty string.
                if (name && QString::fromUtf8(name.value()).compare(ANodeName, Qt::CaseInsensitive) == 0)
                    return QString::fromUtf8(attributeOf(node, "content").value());
            }
            if (node.first_child()) {
                node = node.first_child();
                continue;
            }
            // Climbs to the nearest ancestor that has a next sibling, and stops once the climb
            // reaches ANode, so siblings of ANode are never visited.
            while (node && node != ANode && !node.next_sibling())
                node = node.parent();
            if (!node || node == ANode)
                break;
            node = node.next_sibling();
        }
    } catch (const std::exception &) {
    }
    return {};
}

TDateTime readShortDate(const QString &text, const QLocale &locale)
{
    // The order of the fields and the separator come from the short format.
    const QString format = locale.dateFormat(QLocale::ShortFormat);
    QString order;
    QChar separator;
    bool quoted = false;
    for (const QChar c : format) {
        if (c == u'\'') {
            quoted = !quoted;
            continue;
        }
        if (quoted)
            continue;
        const QChar field = c == u'd' ? u'd' : c == u'M' ? u'm' : c == u'y' ? u'y' : QChar();
        if (!field.isNull()) {
            if (!order.contains(field))
                order += field;
        } else if (separator.isNull() && !order.isEmpty() && !c.isSpace() && !c.isLetter()) {
            separator = c;
        }
    }
    // A format such as "d MMM yyyy", whose fields are split only by spaces, has no separator and
    // reads no date.
    if (order.size() != 3 || separator.isNull())
        return {};

    // Each part must be one to four digits. With "dmy" and "/", "31/12/99" gives day 31, month 12
    // and year fullYear(99, 2).
    const QStringList parts = text.split(separator);
    if (parts.size() != 3)
        return {};
    int day = 0, month = 0, year = 0;
    for (int i = 0; i < 3; ++i) {
        const QString part = parts[i].trimmed();
        if (part.isEmpty() || part.size() > 4)
            return {};
        for (const QChar c : part) {
            if (c < u'0' || c > u'9')
                return {};
        }
        const int value = part.toInt();
        if (order[i] == u'd')
            day = value;
        else if (order[i] == u'm')
            month = value;
        else
            year = fullYear(value, part.size());
    }
    // An impossible date, such as 31/02 or month 13, gives an empty TDateTime.
    const QDate date(year, month, day);
    return date.isValid() ? TDateTime::fromDate(date) : TDateTime();
}

std::optional<TBookIdentity> readBookIdentity(const platform::ZipArchive &AZip)
{
    // Only a missing master.smil gives nullopt, which the caller reports as not a book. A
    // master.smil that cannot be parsed still gives an identity, with an empty id and title.
    const std::optional<qint64> master = AZip.findEntry(QStringLiteral("master.smil"));
    if (!master)
        return std::nullopt;
    TBookIdentity identity;
    try {
        pugi::xml_document document;
        parseDocument(document, AZip.readEntry(*master, MaxDocumentSize));
        identity.id = nodeValue(headOf(document), QStringLiteral("dc:identifier"));
        identity.title = nodeValue(headOf(document), QStringLiteral("dc:title"));
    } catch (const std::exception &) {
        // An unreadable master.smil leaves the identifier and title empty.
    }
    return identity;
}

void TBookfile::setFileName(const QString &AFileName)
{
    setFileName(AFileName, *PlatformServices().locks);
}

namespace {

// The steps of a read after the archive's object is made: opens it, reads the
// values into AInfo, and closes it whatever happens.
void readBook(platform::ZipArchive &AZip, const QString &AFileName, platform::FileLocks &ALocks, TBookInfo &AInfo,
              QString &ARevisionDate)
{
    QString error;
    // A failed open throws ZipError carrying the error text that the locks wrote.
    const int fd = ALocks.openReadRefusingWriters(AFileName, &error);
    if (fd < 0)
        throw platform::ZipError(error);
    AZip.openFd(fd, AFileName);
    // Closes the archive on every way out of this function, including the throws below.
    const auto closeAtEnd = qScopeGuard([&AZip] { AZip.close(); });

    const std::optional<TBookIdentity> identity = readBookIdentity(AZip);
    if (!identity)
        throw EBookFileMasterSmilNotFoundException(QStringLiteral("master.smil not found"));
    AInfo.Id = identity->id;
    AInfo.Title = identity->title;

    AInfo.UncompressedSize = qint64(AZip.totalUncompressedSize());

    if (const std::optional<qint64> ncc = AZip.findEntry(QStringLiteral("ncc.html"))) {
        try {
            pugi::xml_document document;
            parseDocument(document, AZip.readEntry(*ncc, MaxDocumentSize));
            // The revision date stays raw text here and is converted by readShortDate later. If
            // parsing fails, the caught exception keeps every value read so far.
            ARevisionDate = nodeValue(headOf(document), QStringLiteral("ncc:revisionDate"));
            AInfo.Description = nodeValue(headOf(document), QStringLiteral("dc:description"));
            AInfo.Author = nodeValue(headOf(document), QStringLiteral("dc:creator"));
            AInfo.Narrator = nodeValue(headOf(document), QStringLiteral("ncc:narrator"));
        } catch (const std::exception &) {
            // An unreadable ncc.html leaves its values as far as they came.
        }
    }
}

} // namespace

TBookInfo readBookfile(const QString &AFileName, platform::FileLocks &ALocks, QString &ARevisionDate)
{
    platform::ZipArchive zip;
    TBookInfo info;
    // Cleared first, so a book without a readable ncc.html returns an empty date rather than
    // whatever the caller passed in.
    ARevisionDate.clear();
    readBook(zip, AFileName, ALocks, info, ARevisionDate);
    return info;
}

void TBookfile::setFileName(const QString &AFileName, platform::FileLocks &ALocks)
{
    // Drops the previous archive and clears the fields before reading. If readBook throws (file
    // not opened, no master.smil), they stay cleared.
    FZip.reset();
    FFileName = AFileName;
    FId.clear();
    FTitle.clear();
    FDescription.clear();
    FAuthor.clear();
    FNarrator.clear();
    FUncompressedSize = 0;
    FRevisionDate = TDateTime();

    FZip = std::make_unique<platform::ZipArchive>();
    TBookInfo info;
    QString revisionDate;
    // Values are read into a local TBookInfo and copied only after readBook returns, so a throw
    // leaves the cleared fields untouched.
    readBook(*FZip, AFileName, ALocks, info, revisionDate);
    FId = info.Id;
    FTitle = info.Title;
    FUncompressedSize = info.UncompressedSize;
    FRevisionDate = readShortDate(revisionDate);
    FDescription = info.Description;
    FAuthor = info.Author;
    FNarrator = info.Narrator;
}
