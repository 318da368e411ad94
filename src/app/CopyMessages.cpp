/*
 * Turns copy failures into the Swedish sentences the user reads. A system error number, or a
 * zip-layer error, is first classed as a TCopyTrouble by troubleOf; that trouble then picks a
 * reason clause in reasonOf, which the builders splice into a fixed sentence. Every user-supplied
 * title, card path or folder name passes through VisibleText before it is inserted. Sizes and
 * reasons are inserted as given.
 */
#include "app/CopyMessages.h"

#include "app/VisibleText.h"
#include "platform/ZipArchive.h"
#include "qcore/Utils.h"

#include <system_error>

namespace {

// std::errc values are the platform's errno numbers, so a raw int error can be compared with them
// directly.
bool is(int error, std::errc code)
{
    return error == static_cast<int>(code);
}

// Each reason is a clause that finishes a sentence ending in "eftersom %N", so none of them starts
// with a capital letter or ends with a full stop.
QString reasonOf(TCopyTrouble trouble)
{
    switch (trouble) {
    case TCopyTrouble::CardFull:
        return QStringLiteral("minneskortet är fullt");
    case TCopyTrouble::CardRemoved:
        return QStringLiteral("minneskortet togs bort under kopieringen");
    case TCopyTrouble::WriteProtected:
        return QStringLiteral("minneskortet är skrivskyddat");
    case TCopyTrouble::CardFault:
        return QStringLiteral("det blev ett fel när minneskortet skrevs eller lästes");
    case TCopyTrouble::BookDamaged:
        return QStringLiteral("bokfilen är skadad");
    case TCopyTrouble::BookRefused:
        return QStringLiteral("bokfilen är skadad eller innehåller filnamn som ett minneskort inte kan hålla isär");
    case TCopyTrouble::BookMissing:
        return QStringLiteral("bokfilen inte längre finns i nedladdningsmappen");
    case TCopyTrouble::BookUnreadable:
        return QStringLiteral("bokfilen inte gick att läsa");
    case TCopyTrouble::BookReplaced:
        return QStringLiteral("bokfilen har bytts ut mot en annan bok sedan listan visades; "
                              "den nya bokfilen finns kvar i nedladdningsmappen");
    }
    // Reached only for a value outside the listed enumerators; it gives an empty reason.
    return QString();
}

} // namespace

namespace TCopyMessages {

TCopyTrouble troubleOf(int ASystemError, bool AWriting)
{
    // A zero error means the archive itself was at fault. This test comes before the
    // reading/writing split, so zero gives BookDamaged in both cases.
    if (ASystemError == 0)
        return TCopyTrouble::BookDamaged;
    // While the zip is being opened, only a vanished file is told apart. ENOENT gives BookMissing;
    // EACCES, EIO or any other error gives BookUnreadable.
    if (!AWriting)
        return is(ASystemError, std::errc::no_such_file_or_directory) ? TCopyTrouble::BookMissing
                                                                      : TCopyTrouble::BookUnreadable;
    // For example, ENOSPC or EFBIG during writing both count as a full card.
    if (is(ASystemError, std::errc::no_space_on_device) || is(ASystemError, std::errc::file_too_large))
        return TCopyTrouble::CardFull;
    if (is(ASystemError, std::errc::read_only_file_system) || is(ASystemError, std::errc::permission_denied)
        || is(ASystemError, std::errc::operation_not_permitted))
        return TCopyTrouble::WriteProtected;
    // The card's folders vanished under the copy, its device went, or the
    // program serving it (FUSE) ended.
    if (is(ASystemError, std::errc::no_such_file_or_directory) || is(ASystemError, std::errc::no_such_device)
        || is(ASystemError, std::errc::no_such_device_or_address) || is(ASystemError, std::errc::not_connected))
        return TCopyTrouble::CardRemoved;
    // Any write error not matched above, such as EIO, falls back to a general card fault.
    return TCopyTrouble::CardFault;
}

TCopyTrouble troubleOf(const platform::ZipError &AError, bool AWriting)
{
    // A refusal is recognised by its type before any error number is looked at, so a ZipRefused
    // that carries an errno still gives BookRefused.
    if (dynamic_cast<const platform::ZipRefused *>(&AError))
        return TCopyTrouble::BookRefused;
    return troubleOf(AError.systemError(), AWriting);
}

QString bookNotCopied(TCopyTrouble ATrouble, const QString &ATitle, const QString &ACard)
{
    return QStringLiteral("Boken ”%1” kopierades inte till minneskortet %2 eftersom %3.")
        .arg(VisibleText(ATitle), VisibleText(ACard), reasonOf(ATrouble));
}

// Adds a second sentence that gives the card's free space in readable units, for example "Kortet
// har bara 3 MB ledigt."
QString bookNotCopied(TCopyTrouble ATrouble, const QString &ATitle, const QString &ACard, qint64 AFreeBytes)
{
    return bookNotCopied(ATrouble, ATitle, ACard)
           + QStringLiteral(" Kortet har bara %1 ledigt.").arg(TUtils::NiceSize(AFreeBytes));
}

// ANeed and AFree come already formatted and are inserted without VisibleText; only the title and
// card are wrapped.
QString bookWithoutRoom(const QString &ATitle, const QString &ACard, const QString &ANeed, const QString &AFree)
{
    return QStringLiteral("Boken ”%1” kopierades inte till minneskortet %2: boken behöver %3 men kortet har bara "
                          "%4 ledigt.")
        .arg(VisibleText(ATitle), VisibleText(ACard), ANeed, AFree);
}

QString bookFolderTaken(const QString &ATitle, const QString &ACard, const QString &AFolder)
{
    return QStringLiteral("Boken ”%1” kopierades inte till minneskortet %2: en annan bok i samma kopiering har "
                          "redan mappen %3.")
        .arg(VisibleText(ATitle), VisibleText(ACard), VisibleText(AFolder));
}

QString cardNotEmptied(TCopyTrouble ATrouble, const QString &ACard)
{
    // A write-protected card gets the standalone sentence instead of the "gick inte att tömma"
    // form.
    if (ATrouble == TCopyTrouble::WriteProtected)
        return cardWriteProtected(ACard);
    // Only CardFull keeps its own reason. Every other trouble, for example CardRemoved, is
    // reported as a general read/write fault.
    const TCopyTrouble trouble = ATrouble == TCopyTrouble::CardFull ? ATrouble : TCopyTrouble::CardFault;
    return QStringLiteral("Minneskortet %1 gick inte att tömma eftersom %2.")
        .arg(VisibleText(ACard), reasonOf(trouble));
}

// Classes the errno on its own rules, not through troubleOf, because the file being deleted is in
// the download folder and not on a card; ENOENT reuses the BookMissing clause.
QString bookNotDeleted(int ASystemError, const QString &ATitle)
{
    QString reason;
    if (is(ASystemError, std::errc::read_only_file_system))
        reason = QStringLiteral("nedladdningsmappen är skrivskyddad");
    else if (is(ASystemError, std::errc::permission_denied) || is(ASystemError, std::errc::operation_not_permitted))
        reason = QStringLiteral("du saknar behörighet att radera bokfilen");
    else if (is(ASystemError, std::errc::no_such_file_or_directory))
        reason = reasonOf(TCopyTrouble::BookMissing);
    else
        reason = QStringLiteral("det blev ett fel när bokfilen skulle raderas");
    return QStringLiteral("Boken ”%1” gick inte att radera från nedladdningsmappen eftersom %2.")
        .arg(VisibleText(ATitle), reason);
}

QString cardWriteProtected(const QString &ACard)
{
    return QStringLiteral("Det går inte att skriva på minneskortet %1 eftersom det är skrivskyddat.")
        .arg(VisibleText(ACard));
}

QString zipReplacedDuringCopy(const QString &ATitle)
{
    // The new file is named as kept and uncopied, so the user knows it still needs a copy.
    return QStringLiteral("Bokfilen för ”%1” byttes ut under kopieringen och har inte raderats: den nya bokfilen "
                          "finns kvar i nedladdningsmappen och är inte kopierad.")
        .arg(VisibleText(ATitle));
}

QString zipNotDeleted(const QString &ATitle)
{
    return QStringLiteral("Boken ”%1” kopierades, men dess bokfil gick inte att radera från nedladdningsmappen.")
        .arg(VisibleText(ATitle));
}

QString cardNotWrittenOut(const QString &ACard)
{
    // The closing sentence promises that no zip was deleted.
    return QStringLiteral("Det gick inte att skriva färdigt till minneskortet %1 eftersom det blev ett fel när "
                          "minneskortet skrevs. Inga bokfiler har raderats.")
        .arg(VisibleText(ACard));
}

QString cardChanged(const QString &ACard)
{
    return QStringLiteral("Minneskortet %1 togs bort eller byttes ut under kopieringen. Inga bokfiler har raderats.")
        .arg(VisibleText(ACard));
}

QString leftoversNotRemoved(const QString &ACard)
{
    // Names only the card; what was left behind is not listed.
    return QStringLiteral("Det gick inte att ta bort det som en avbruten kopiering lämnade på minneskortet %1.")
        .arg(VisibleText(ACard));
}

} // namespace TCopyMessages
