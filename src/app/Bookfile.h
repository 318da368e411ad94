#pragma once

#include "qcore/DateTime.h"
#include "qcore/Exception.h"

#include <QLocale>
#include <QString>

#include <memory>
#include <optional>

namespace pugi {
class xml_node;
}
namespace platform {
class FileLocks;
class ZipArchive;
} // namespace platform

// The zip file holds no master.smil at its top level: it is not a book.
class EBookFileMasterSmilNotFoundException : public Exception
{
public:
    using Exception::Exception;
};

// The value ("content") of the first DAISY meta element below ANode, depth
// first in document order, whose name equals ANodeName ignoring case; empty
// when there is none or ANode is empty.
QString nodeValue(const pugi::xml_node &ANode, const QString &ANodeName);

// A date written in the locale's short date format, read by its order of
// day, month and year and its separator; 0 when the text does not fit.
TDateTime readShortDate(const QString &text, const QLocale &locale = QLocale());

// The identifier and title in the master.smil at the top level of an open
// book archive: none when it holds no master.smil, empty values when that
// cannot be read.
struct TBookIdentity
{
    QString id;
    QString title;
};
std::optional<TBookIdentity> readBookIdentity(const platform::ZipArchive &AZip);

// What the book reader found in one zip file.
struct TBookInfo
{
    QString Id;
    QString Title;
    qint64 UncompressedSize = 0;
    TDateTime RevisionDate;
    QString Description;
    QString Author;
    QString Narrator;
};

// One read of a book as TBookfile reads it, without its class state, so that
// it may run on a thread of its own (one read per call; reads share
// nothing). The revision date is given as written (ARevisionDate), for
// readShortDate on the main thread: reading it asks the user's locale, and a
// read left running while the program ends must use nothing that the end of
// the program releases. ALocks must outlive the read. Throws what
// TBookfile::setFileName throws.
TBookInfo readBookfile(const QString &AFileName, platform::FileLocks &ALocks, QString &ARevisionDate);

// Reads the metadata of one downloaded book (a zip file holding a DAISY 2.02
// book). Class-level state only: setting FileName reads the book and replaces
// every value of the book read before.
class TBookfile
{
public:
    TBookfile() = delete;

    // Reads the book. Throws EBookFileMasterSmilNotFoundException when the
    // zip holds no master.smil, and the zip layer's error when the file cannot
    // be opened (missing, being written by another process, no zip archive).
    // The file is opened through ALocks, refusing writers; without it,
    // through the lock service of PlatformServices().
    static void setFileName(const QString &AFileName);
    static void setFileName(const QString &AFileName, platform::FileLocks &ALocks);

    static QString FileName() { return FFileName; }
    static QString Id() { return FId; }
    static QString Title() { return FTitle; }
    static qint64 UncompressedSize() { return FUncompressedSize; }
    static TDateTime RevisionDate() { return FRevisionDate; }
    static QString Description() { return FDescription; }
    static QString Author() { return FAuthor; }
    static QString Narrator() { return FNarrator; }

private:
    static QString FFileName;
    static QString FId;
    static QString FTitle;
    static qint64 FUncompressedSize;
    static TDateTime FRevisionDate;
    static QString FDescription;
    static QString FAuthor;
    static QString FNarrator;
    // The archive of the last read, closed; released by the next read.
    static std::unique_ptr<platform::ZipArchive> FZip;
};
