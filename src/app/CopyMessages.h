#pragma once

#include <QString>

namespace platform {
class ZipError;
} // namespace platform

// Why a book did not reach a card, as the user is told it.
enum class TCopyTrouble {
    CardFull,       // no room left on the card
    CardRemoved,    // the card went away while it was written
    WriteProtected, // the card takes no writing
    CardFault,      // reading or writing the card failed
    BookDamaged,    // the zip file is damaged
    BookRefused,    // the zip file holds what no card can hold (refused before writing)
    BookMissing,    // the zip file is gone from the download folder
    BookUnreadable, // the zip file could not be read
    BookReplaced,   // another file now has the zip file's name
};

// The one place where the copy's failures become Swedish sentences. The
// English detail of a failure goes to the log, never into these. A title, a
// card's path or a folder's name is shown as plain text (VisibleText).
namespace TCopyMessages {

// The trouble an error of the zip layer stands for: by its system error
// number where it has one, else by its kind. writing: the error came while
// the book was written to the card (else while its zip file was opened).
TCopyTrouble troubleOf(const platform::ZipError &AError, bool AWriting);
// The same for a system error number alone (0: the archive's own fault).
TCopyTrouble troubleOf(int ASystemError, bool AWriting);

// "Boken ”<title>” kopierades inte till minneskortet <card> eftersom …".
// The book is named by its title as the book list shows it (its zip file's
// name when it has none).
QString bookNotCopied(TCopyTrouble ATrouble, const QString &ATitle, const QString &ACard);
// The same for a card that is nearly full, with the room it has left.
QString bookNotCopied(TCopyTrouble ATrouble, const QString &ATitle, const QString &ACard, qint64 AFreeBytes);
// A book left out before its first file: the card has too little room
// (ANeed and AFree as the user reads sizes), or another book of the same
// copy already took its folder (AFolder, the folder's own name).
QString bookWithoutRoom(const QString &ATitle, const QString &ACard, const QString &ANeed, const QString &AFree);
QString bookFolderTaken(const QString &ATitle, const QString &ACard, const QString &AFolder);

// A card that could not be emptied: write-protected, full, or an error
// reading or writing it.
QString cardNotEmptied(TCopyTrouble ATrouble, const QString &ACard);
// A book whose zip file could not be deleted from the download folder, by
// the system's error number.
QString bookNotDeleted(int ASystemError, const QString &ATitle);

// A card that takes no writing, said before anything was tried on it.
QString cardWriteProtected(const QString &ACard);

// A book copied whose zip file was replaced meanwhile: the new file stays.
QString zipReplacedDuringCopy(const QString &ATitle);
// A book copied whose zip file could not be deleted.
QString zipNotDeleted(const QString &ATitle);

// The card did not take all that was written to it (the flush at the end).
QString cardNotWrittenOut(const QString &ACard);
// The card went, or another took its place, during the copy.
QString cardChanged(const QString &ACard);
// What an unfinished copy left on the card could not be removed.
QString leftoversNotRemoved(const QString &ACard);

} // namespace TCopyMessages
