/*
 * Puts books onto a memory card through a staging folder and cleans up after moves that stopped
 * halfway. A book is first placed under a hidden staging root on the card, in a folder named after
 * its book folder; moveIntoPlace then brings it into the book folder in one rename, or file by
 * file with a mark file in the staging folder that means the target is not yet whole.
 * removeLeftovers uses that mark to remove half-moved book folders, then removes the staging root
 * and any part files below the books folder. removeBookFiles deletes a book's listed entries and
 * the folders that this leaves empty.
 */
#include "app/BookOnCard.h"

#include "app/CardOperations.h"
#include "platform/BookFiles.h"
#include "qcore/Exception.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <system_error>

namespace {

// Hidden on the computer; FAT and exFAT take a name starting with a dot.
const QString StagingName = QStringLiteral(".kavrelo-staging");
// Lies in a book's staging folder while the book is moved file by file:
// its book folder in "$VRDTB" is then not whole.
const QString MovingMark = QStringLiteral(".kavrelo-moving");
// Used as a name filter, where * matches any run of characters in the name.
const QString PartFiles = QStringLiteral(".kvz-*.part");

QString joined(const QString &folder, const QString &name)
{
    // Avoids a doubled slash when the folder already ends in one: "/card/" and "x" give "/card/x".
    return folder.endsWith(QLatin1Char('/')) ? folder + name : folder + QLatin1Char('/') + name;
}

// A folder that is one, not a link to one.
bool isRealFolder(const QFileInfo &info)
{
    // A link to a folder counts as a file, so removal deletes the link and never follows it into
    // its target.
    return info.isDir() && !info.isSymLink();
}

void removeOrThrow(const QFileInfo &info, QStringList &removed)
{
    const QString path = info.absoluteFilePath();
    // Throws on the first failure; paths removed before that are in removed, but the caller only
    // gets the exception.
    const bool gone = isRealFolder(info) ? QDir(path).removeRecursively() : QFile::remove(path);
    if (!gone)
        throw Exception(QStringLiteral("Could not remove %1").arg(path));
    removed.append(path);
}

// The temporary files of files being unpacked, anywhere below folder.
QStringList partFilesBelow(const QString &folder)
{
    QStringList found;
    QDirIterator it(folder, {PartFiles}, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
    while (it.hasNext())
        found.append(it.next());
    return found;
}

bool isBooksOwnFile(const QString &relativePath)
{
    // Compared with the path relative to the book folder, so only these names at its top level
    // match, in any letter case.
    return relativePath.compare(QLatin1String("ncc.html"), Qt::CaseInsensitive) == 0
           || relativePath.compare(QLatin1String("master.smil"), Qt::CaseInsensitive) == 0;
}

[[noreturn]] void moveFailed(const QString &what, int error)
{
    // The message carries the platform's error text, and the exception keeps the error code.
    throw TBookOnCard::EMoveFailed(what + QStringLiteral(": ") + platform::BookFiles::errorText(error),
                                   error);
}

void moveOrThrow(const QString &from, const QString &to)
{
    // A nonzero return from the platform call is its error code.
    if (const int error = platform::BookFiles::instance().rename(from, to))
        moveFailed(QStringLiteral("Could not move %1 to %2").arg(from, to), error);
}

void makeFolderOrThrow(const QString &path)
{
    if (const int error = platform::BookFiles::instance().makeFolder(path))
        moveFailed(QStringLiteral("Could not create the folder %1").arg(path), error);
}

} // namespace

namespace TBookOnCard {

QString stagingRoot(const QString &ACardRoot)
{
    return joined(ACardRoot, StagingName);
}

QString stagingFolderFor(const QString &ACardRoot, const QString &ABookFolder)
{
    return joined(stagingRoot(ACardRoot), QFileInfo(ABookFolder).fileName());
}

QStringList removeLeftovers(const QString &ACardRoot)
{
    QStringList removed;
    // The books folder is the first entry of NEEDED_FOLDERS under the card root.
    const QString books = joined(ACardRoot, NEEDED_FOLDERS.first());
    const bool haveBooks = isRealFolder(QFileInfo(books));
    const QFileInfo staging(stagingRoot(ACardRoot));
    if (isRealFolder(staging)) {
        // A book moved file by file that did not get all its files.
        const QFileInfoList started = QDir(staging.absoluteFilePath())
                                          .entryInfoList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System);
        for (const QFileInfo &book : started) {
            const QFileInfo target(joined(books, book.fileName()));
            // A book folder is removed only if its staging folder still has the mark, meaning a
            // file-by-file move began but never finished; a staging folder without the mark leaves
            // its target alone.
            if (haveBooks && isRealFolder(book) && QFileInfo(joined(book.absoluteFilePath(), MovingMark)).isFile()
                && isRealFolder(target))
                removeOrThrow(target, removed);
        }
    }
    // A dangling link reports exists() as false, so it is also checked as a link, which
    // removeOrThrow deletes as a file.
    if (staging.exists() || staging.isSymLink())
        removeOrThrow(staging, removed);
    if (haveBooks) {
        // Part files are searched for below every book, not only the ones that had staging
        // folders.
        for (const QString &part : partFilesBelow(books))
            removeOrThrow(QFileInfo(part), removed);
    }
    return removed;
}

void moveIntoPlace(const QString &AStaging, const QString &ABookFolder, bool AFolderMoves)
{
    // The staging folder's parent, which is the staging root.
    const QString stagingRoot = QFileInfo(AStaging).path();
    if (AFolderMoves) {
        moveOrThrow(AStaging, ABookFolder);
        // rmdir only removes an empty folder, so the root stays while other books are still staged
        // in it.
        QDir().rmdir(stagingRoot);
        return;
    }
    const QString mark = joined(AStaging, MovingMark);
    // The mark is written before the target folder exists, so a stop at any later step leaves a
    // target that removeLeftovers will recognise.
    QFile markFile(mark);
    if (!markFile.open(QIODevice::WriteOnly))
        throw EMoveFailed(QStringLiteral("Could not create %1: %2").arg(mark, markFile.errorString()),
                          static_cast<int>(std::errc::io_error));
    markFile.close();

    makeFolderOrThrow(ABookFolder);
    const QDir from(AStaging);
    QStringList folders;
    QStringList files;
    QStringList last;
    QDirIterator it(AStaging, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        it.next();
        const QString relative = from.relativeFilePath(it.filePath());
        // The mark itself is never moved to the book folder.
        if (relative == MovingMark)
            continue;
        if (isRealFolder(it.fileInfo()))
            folders.append(relative);
        else
            (isBooksOwnFile(relative) ? last : files).append(relative);
    }
    // Parents before their children.
    std::sort(folders.begin(), folders.end(),
              [](const QString &a, const QString &b) { return a.count(QLatin1Char('/')) < b.count(QLatin1Char('/')); });
    // Sorting by the number of slashes puts "a" (0) before "a/b" (1), so each folder's parent
    // already exists when it is made.
    for (const QString &folder : std::as_const(folders))
        makeFolderOrThrow(joined(ABookFolder, folder));
    // The book's own files come after all the others.
    for (const QString &file : std::as_const(files) + last)
        moveOrThrow(joined(AStaging, file), joined(ABookFolder, file));
    // Whole now: the mark goes first, then what is left of the staging
    // folder (its emptied folders).
    QFile::remove(mark);
    // Removes the folders that the moves left empty inside the staging folder.
    QDir(AStaging).removeRecursively();
    QDir().rmdir(stagingRoot);
    // Such a file system writes the names out with a file's data, not on
    // its own: each file moved is flushed, the book's own files last.
    for (const QString &file : std::as_const(files) + last) {
        const QString moved = joined(ABookFolder, file);
        // The files are flushed in the same order as they were moved; one failure throws, even
        // though every file is already in place.
        if (const int error = platform::BookFiles::instance().syncFile(moved))
            moveFailed(QStringLiteral("Could not write %1 to the card").arg(moved), error);
    }
}

void removeBookFiles(const QString &AFolder, const QStringList &AEntries)
{
    QStringList folders;
    for (const QString &entry : AEntries) {
        // Entries that clean to empty or ".", or that begin with "../", are skipped.
        const QString relative = QDir::cleanPath(entry);
        if (relative.isEmpty() || relative == QLatin1String(".") || relative.startsWith(QLatin1String("../")))
            continue;
        const QString path = joined(AFolder, relative);
        // The original entry is checked, because cleanPath drops a trailing slash; folder entries
        // are only queued for rmdir.
        if (entry.endsWith(QLatin1Char('/')))
            folders.append(path);
        else if (!isRealFolder(QFileInfo(path)))
            QFile::remove(path);
        // Walks up to AFolder: "a/b/c.mp3" queues AFolder/a/b and then AFolder/a.
        for (QString parent = QFileInfo(path).path(); parent.size() > AFolder.size(); parent = QFileInfo(parent).path())
            folders.append(parent);
    }
    for (const QString &part : partFilesBelow(AFolder))
        QFile::remove(part);
    // Children before their parents; only empty folders go.
    folders.removeDuplicates();
    // Deepest first, and rmdir fails on a folder that is not empty, so folders still holding other
    // files stay.
    std::sort(folders.begin(), folders.end(),
              [](const QString &a, const QString &b) { return a.count(QLatin1Char('/')) > b.count(QLatin1Char('/')); });
    for (const QString &folder : std::as_const(folders))
        QDir().rmdir(folder);
    // The book folder itself goes last, and only if it is now empty.
    QDir().rmdir(AFolder);
}

} // namespace TBookOnCard
