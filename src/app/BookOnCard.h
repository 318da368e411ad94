#pragma once

#include "qcore/Exception.h"

#include <QString>
#include <QStringList>

// What makes a book on a card look like a book to a player: its folder in
// "$VRDTB". A book new to a card is unpacked first into a folder of the same
// name in the card's staging folder (beside "$VRDTB", never looked into by a
// player) and only moved into "$VRDTB" once whole, so that a copy that ends
// half-way (the program killed, the computer switched off) leaves nothing
// there that a player would list. What such a copy leaves is removed at the
// next copy to the card.
namespace TBookOnCard {

// Moving a book into place failed: an English reason and the system's
// error number.
class EMoveFailed : public Exception
{
public:
    EMoveFailed(const QString &AMessage, int ASystemError) : Exception(AMessage), m_systemError(ASystemError) {}
    int systemError() const { return m_systemError; }

private:
    int m_systemError;
};

// The staging folder at a card's root.
QString stagingRoot(const QString &ACardRoot);
// Where the book whose folder in "$VRDTB" is ABookFolder is unpacked first.
QString stagingFolderFor(const QString &ACardRoot, const QString &ABookFolder);

// Removes what an unfinished copy left on the card: the staging folder with
// every book in it, a book folder in "$VRDTB" whose move had begun, and the
// temporary files of files being unpacked (".kvz-*.part") inside the book
// folders. Links are removed, never followed. Returns the paths removed;
// throws Exception when one cannot be removed. Safe off the GUI thread (it
// walks the whole book folder, which takes a while on a slow card).
QStringList removeLeftovers(const QString &ACardRoot);

// Moves the whole book from AStaging into ABookFolder, an empty folder made
// for it. With AFolderMoves, the file system moves a folder with its content
// in one step (rename); without (FUSE file systems such as fusefat lose a
// folder's content that way), files are moved one by one into folders made
// for them, the book's own ncc.html and master.smil last, so that a player
// sees no book until every file is in place, and each is flushed after
// (such a file system writes the names out only with a file's data). The
// staging folder at the card's root goes when it is left empty. Throws
// EMoveFailed on failure.
void moveIntoPlace(const QString &AStaging, const QString &ABookFolder, bool AFolderMoves);

// Takes a book that failed while written over an earlier copy in AFolder off
// the card: the files the book's archive names (AEntries, archive paths)
// and the temporary files of files being unpacked go, then its folders that
// are left empty, the book folder included; files that are not the book's
// stay. Never throws.
void removeBookFiles(const QString &AFolder, const QStringList &AEntries);

} // namespace TBookOnCard
