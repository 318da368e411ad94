/*
 * Carries out the main window's work on whole memory cards: emptying a card's book folder,
 * ejecting a card, flushing it, recording it for a copy, and making sure a folder is real. Each
 * action goes through the drive list, eject and flush services given to the constructor, and any
 * of them may be null: a path is then on no card, an eject is reported as failed, and a flush
 * returns true with an empty text. Paths are resolved through links before the drive list is
 * asked, so the list judges where a link actually leads. holdCard records the card when a copy
 * starts, and changedSince and the static doFlushDrive later compare against that record or flush
 * through it. An eject answers later and reaches this object only while the shared flag m_alive
 * still exists.
 */
#include "app/CardOperations.h"

#include "app/CopyMessages.h"
#include "app/UserFailure.h"
#include "app/VisibleText.h"
#include "platform/BookFiles.h"
#include "platform/DriveEject.h"
#include "platform/DriveFlush.h"
#include "platform/RemovableDrives.h"
#include "qcore/Assert.h"
#include "qcore/Log.h"
#include "qcore/TypesHelpers.h"

#include <QDir>
#include <QFileInfo>


KAVRELO_TRACED_METHOD(TMainForm, doEraseDestination, "procedure", {{"ADestination", "string"}});

namespace {

// Texts of the refusals raised by doEraseDestination and doForceRealFolder; NotARealFolder takes
// the path as %1.
const QString NoTarget = QStringLiteral("Målet är inte angivet");
const QString NotACard = QStringLiteral("Målet är inte ett minneskort");
const QString SystemDrive = QStringLiteral("Otillåtet att radera innehållet på C:\\");
const QString NotARealFolder = QStringLiteral("Mappen %1 på minneskortet är inte en vanlig mapp");

// The path with every link in its existing part resolved; the part that does
// not exist yet is appended as written (cleaned).
QString resolveExistingPart(const QString &path)
{
    // Example: for "/media/u/CARD/$VRDTB/new/sub" where only "$VRDTB" exists, the loop moves "sub"
    // and then "new" into rest, in that order, and stops at "$VRDTB"; that part is resolved, and
    // the two names are appended again.
    QString existing = QDir::cleanPath(QFileInfo(path).absoluteFilePath());
    QStringList rest;
    while (!QFileInfo::exists(existing)) {
        const QFileInfo info(existing);
        const QString parent = info.path();
        // A root is its own parent, so a path of which no part exists stops the loop here instead
        // of running forever.
        if (parent == existing)
            break;
        rest.prepend(info.fileName());
        existing = parent;
    }
    // canonicalFilePath is empty when the path no longer exists, for instance when it was removed
    // after the check, so the unresolved path stands in.
    QString resolved = QFileInfo(existing).canonicalFilePath();
    if (resolved.isEmpty())
        resolved = existing;
    for (const QString &part : std::as_const(rest))
        resolved = QDir(resolved).filePath(part);
    return resolved;
}

} // namespace

TCardOperations::TCardOperations(platform::RemovableDrives *drives, platform::DriveEject *eject,
                                 platform::DriveFlush *flush, std::function<void(const QString &why)> notifyEjectFailed,
                                 const QObject *traceOwner)
    : m_drives(drives), m_eject(eject), m_flush(flush), m_notifyEjectFailed(std::move(notifyEjectFailed)),
      m_traceOwner(traceOwner)
{
}

bool TCardOperations::isOnCard(const QString &APath) const
{
    // No drive list, or an empty path, is never on a card. Resolving first means a link on the
    // card counts where its target lies.
    return m_drives && !TStringHelper::IsEmpty(APath) && m_drives->isOnCard(resolveExistingPart(APath));
}

void TCardOperations::doEraseDestination(const QString &ADestination)
{
    // Each Assert throws EAssertionFailed, and all three run before anything is traced, made or
    // removed.
    Assert(TStringHelper::IsNotEmpty(ADestination), NoTarget);
    Assert(isOnCard(ADestination), NotACard);
    // The system's own file systems are never emptied, whatever the drive
    // list says about them.
    const QString mount = m_drives->mountPointOf(resolveExistingPart(ADestination));
    // Comparing mount points, not paths, catches any destination on the file system that holds the
    // home folder, even when the drive list calls it a card.
    const QString homeMount = m_drives->mountPointOf(QDir::homePath());
    Assert(mount != QLatin1String("/") && mount != homeMount, SystemDrive);

    auto tracer = Logger->Trace(m_traceOwner, QStringLiteral("doEraseDestination"), {ADestination});

    // The first needed folder is "$VRDTB", the book folder.
    const QString bookFolder = QDir(ADestination).filePath(NEEDED_FOLDERS.first());
    const QFileInfo bookInfo(bookFolder);
    // A link in place of the book folder could lead anywhere on the
    // computer: it counts as no book folder.
    if (!bookInfo.isDir() || bookInfo.isSymLink()) {
        // Only a warning: the root folders are not made then, and the caller gets no error.
        Logger->Send(TLogLevel::Warning, QStringLiteral("Root destination folder doesn't exist"));
        return;
    }

    // A failure is logged in English and told in Swedish, the card named.
    const auto failed = [&](const QString &what, const QString &path, int error) {
        Logger->Send(TLogLevel::Error, QStringLiteral("Could not %s the folder %s, %s"),
                     {what, path, platform::BookFiles::errorText(error)});
        throw EUserFailure(TCopyMessages::cardNotEmptied(TCopyMessages::troubleOf(error, true), ADestination));
    };
    platform::BookFiles &files = platform::BookFiles::instance();
    const QDir root(ADestination);
    // A name that exists but is no folder, such as a file, is not a folder, so makeFolder is tried
    // on it and its error is reported.
    for (const QString &name : NEEDED_FOLDERS) {
        const QString path = root.filePath(name);
        if (QFileInfo(path).isDir())
            continue;
        if (const int error = files.makeFolder(path))
            failed(QStringLiteral("create"), path, error);
    }

    const QDir books(bookFolder);
    // Hidden and System let dot-folders go too; only folders are listed, so files lying directly
    // in the book folder stay. Deletion and its log follow the order of names.
    const QFileInfoList folders =
        books.entryInfoList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System, QDir::Name);
    for (const QFileInfo &folder : folders) {
        const QString path = folder.absoluteFilePath();
        Logger->Send(TLogLevel::Information, QStringLiteral("Deleting directory "), path);
        // A link goes, never what it points to.
        if (const int error = files.removeTree(path))
            failed(QStringLiteral("delete"), path, error);
    }
}

void TCardOperations::doEjectDrive(const QString &ADrive)
{
    // cardOf gives a drive with an empty root path when no card holds ADrive.
    const platform::RemovableDrive card = m_drives ? m_drives->cardOf(ADrive) : platform::RemovableDrive();
    if (card.rootPath.isEmpty())
        return ejectFailed(QStringLiteral("no memory card holds %1").arg(ADrive));
    if (!m_eject)
        return ejectFailed(QStringLiteral("no eject service"));
    // The answer may come after this object is gone (the window closed).
    m_eject->eject(card.deviceName, [this, alive = std::weak_ptr<bool>(m_alive)](const platform::EjectResult &result) {
        if (!alive.expired() && !result.ok)
            ejectFailed(result.reason, result.errorName);
    });
}

QString TCardOperations::ejectFailureReason(const QString &errorName, const QString &reason)
{
    // Example: the error name ending in "DeviceBusy", or a reason containing "target is busy",
    // gives the busy text. NotAuthorized is matched as a prefix, so longer names starting with it
    // count too.
    const QString udisks = QStringLiteral("org.freedesktop.UDisks2.Error.");
    if (errorName == udisks + QLatin1String("DeviceBusy") || reason.contains(QLatin1String("target is busy")))
        return QStringLiteral("kortet används av ett program. Stäng filer och mappar på kortet och försök igen");
    if (errorName.startsWith(udisks + QLatin1String("NotAuthorized")))
        return QStringLiteral("du har inte behörighet att mata ut kortet");
    if (errorName == udisks + QLatin1String("Cancelled") || errorName == udisks + QLatin1String("AlreadyCancelled"))
        return QStringLiteral("utmatningen avbröts");
    if (errorName == udisks + QLatin1String("Timedout"))
        return QStringLiteral("kortet svarade inte i tid");
    if (errorName == QLatin1String("org.freedesktop.DBus.Error.ServiceUnknown"))
        return QStringLiteral("diskhanteraren UDisks2 körs inte");
    // An unknown refusal gives an empty text, which the notification receives as "no reason
    // given".
    return QString();
}

void TCardOperations::ejectFailed(const QString &reason, const QString &errorName)
{
    // The English reason is always logged; the user sees the Swedish text or none.
    Logger->Send(TLogLevel::Error, QStringLiteral("Failed to eject drive, %s"), {reason});
    if (m_notifyEjectFailed)
        m_notifyEjectFailed(ejectFailureReason(errorName, reason));
}

platform::FlushResult TCardOperations::doFlushDrive(const QString &ADrive)
{
    // Without a flush service nothing is written, and the result still carries true.
    if (!m_flush)
        return {true, QString()};
    return m_flush->flush(ADrive);
}

platform::FlushResult TCardOperations::doFlushDrive(const TCardHold &ACard)
{
    if (!ACard.fs)
        return {true, QString()};
    // Uses only the hold, not this object, which is why it is static and may run on another
    // thread.
    return ACard.fs->flush();
}

TCardHold TCardOperations::holdCard(const QString &ARoot)
{
    TCardHold hold;
    hold.root = ARoot;
    // The hold then has only its root, and changedSince returns an empty text for it.
    if (TStringHelper::IsEmpty(ARoot))
        return hold;
    if (m_drives)
        hold.card = m_drives->cardOf(ARoot);
    if (m_flush)
        hold.fs = m_flush->holdCard(ARoot, hold.card.deviceName);
    return hold;
}

QString TCardOperations::changedSince(const TCardHold &ACard)
{
    // Checked in order: the card gone, then another device or mount point at the root, then
    // another file system mounted there. Example: "/media/u/A/" now on a different device than
    // when held gives the second text.
    if (!m_drives || TStringHelper::IsEmpty(ACard.root))
        return QString();
    const platform::RemovableDrive now = m_drives->cardOf(ACard.root);
    if (now.rootPath.isEmpty())
        return QStringLiteral("%1 is no longer a mounted memory card").arg(ACard.root);
    if (now.rootPath != ACard.card.rootPath || now.deviceName != ACard.card.deviceName)
        return QStringLiteral("%1 is now %2 on %3, not %4 on %5")
            .arg(ACard.root, now.deviceName, now.rootPath, ACard.card.deviceName, ACard.card.rootPath);
    if (ACard.fs && !ACard.fs->holds(ACard.root))
        return QStringLiteral("another file system is mounted on %1").arg(ACard.root);
    return QString();
}

void TCardOperations::doForceRealFolder(const QString &APath)
{
    const QFileInfo info(APath);
    // mkdir makes no folder where a link, even a broken one, stands.
    if (!info.exists() && !info.isSymLink()) {
        const int error = platform::BookFiles::instance().makeFolder(APath);
        // Only a write-protected card gets its own message, naming the card's mount point. Any
        // other error falls through to the check below, which fails when no folder was made.
        if (error != 0 && TCopyMessages::troubleOf(error, true) == TCopyTrouble::WriteProtected)
            Assert(false, TCopyMessages::cardWriteProtected(m_drives ? m_drives->mountPointOf(info.path()) : APath));
    }
    // Read again, since info still describes the path as it was before makeFolder.
    const QFileInfo made(APath);
    // A folder whose mount point differs from its parent's has another file system mounted on it.
    // Without a drive list, no folder counts as real.
    const bool real = made.isDir() && !made.isSymLink() && m_drives
                      && m_drives->mountPointOf(APath) == m_drives->mountPointOf(made.path());
    Assert(real, NotARealFolder.arg(VisibleText(APath)));
}
