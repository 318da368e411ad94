#pragma once

#include <QObject>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>

#include "platform/DriveFlush.h"
#include "platform/RemovableDrives.h"

namespace platform {
class DriveEject;
} // namespace platform

// The folders a memory card holds at its root. Only the first, the book
// folder, is written to: one folder per copied book.
inline const QStringList NEEDED_FOLDERS = {
    QStringLiteral("$VRDTB"),        QStringLiteral("$VRMusic"), QStringLiteral("$VRNotes"),
    QStringLiteral("$VROtherBooks"), QStringLiteral("$VRPodcasts"), QStringLiteral("$VRText"),
};

// A card as a copy found it when it started, held until the copy ends: its
// mount and device then, and its file system held open, so that the flush at
// the end sees every failure to write to the medium during the copy.
struct TCardHold
{
    QString root;                  // the card's root as the copy was given it
    platform::RemovableDrive card; // as listed when the copy started
    std::unique_ptr<platform::HeldFileSystem> fs; // null without a flush service
};

// Work on a whole card: emptying its book folder, ejecting it and flushing
// it. The main window's doEraseDestination, doEjectDrive and doFlushDrive.
class TCardOperations
{
public:
    // notifyEjectFailed presents "Misslyckades mata ut minneskortet" with
    // the reason in Swedish when the disk service gave one (empty otherwise).
    // traceOwner is the object the trace lines name (the main window).
    TCardOperations(platform::RemovableDrives *drives, platform::DriveEject *eject, platform::DriveFlush *flush,
                    std::function<void(const QString &why)> notifyEjectFailed, const QObject *traceOwner);
    // The same for a caller that has no use for the reason.
    TCardOperations(platform::RemovableDrives *drives, platform::DriveEject *eject, platform::DriveFlush *flush,
                    const std::function<void()> &notifyEjectFailed, const QObject *traceOwner)
        : TCardOperations(drives, eject, flush, [notifyEjectFailed](const QString &) {
                              if (notifyEjectFailed)
                                  notifyEjectFailed();
                          },
                          traceOwner)
    {
    }
    // An eject's answer finds this very object, or none.
    TCardOperations(const TCardOperations &) = delete;
    TCardOperations &operator=(const TCardOperations &) = delete;

    // Empties the card's "$VRDTB": every folder in it goes with its content,
    // files lying directly in it stay, the missing root folders are made.
    // Refuses (EAssertionFailed) an empty path, a path on no card, and the
    // root file system or the one holding the home folder, touching nothing.
    void doEraseDestination(const QString &ADestination);

    // Unmounts the card that holds the path and ejects it. Returns at once;
    // the disk service's answer comes later through the event loop. Every
    // failure is logged and notified then; never throws.
    void doEjectDrive(const QString &ADrive);

    // Writes the card's pending data to the medium and reports whether that
    // worked. Never throws.
    platform::FlushResult doFlushDrive(const QString &ADrive);
    // The same through a hold: reports every failure since the hold began.
    // May take long; safe to run off the GUI thread.
    static platform::FlushResult doFlushDrive(const TCardHold &ACard);

    // Holds the card whose root is ARoot (see TCardHold). Never throws.
    TCardHold holdCard(const QString &ARoot);
    // Why the card is no longer the one held (gone from the mount table,
    // another device or file system in its place), or an empty text.
    QString changedSince(const TCardHold &ACard);

    // Makes APath (a folder whose parent exists) when it is missing, then
    // requires it to be a real folder on the same file system as its parent:
    // no link, no other file system mounted on it. Otherwise fails with
    // EAssertionFailed and the text "Mappen %1 på minneskortet är inte en
    // vanlig mapp" (the path filled in).
    void doForceRealFolder(const QString &APath);

    // Whether the path (which need not exist yet) lies on a card, with every
    // link in the part that exists resolved.
    bool isOnCard(const QString &APath) const;

    // Why an eject failed, in Swedish, for the user, when the disk service
    // named the refusal (its error name, or the English reason for "busy");
    // an empty text when it said nothing a user could act on.
    static QString ejectFailureReason(const QString &errorName, const QString &reason);

private:
    void ejectFailed(const QString &reason, const QString &errorName = QString());

    platform::RemovableDrives *m_drives;
    platform::DriveEject *m_eject;
    platform::DriveFlush *m_flush;
    std::function<void(const QString &why)> m_notifyEjectFailed;
    const QObject *m_traceOwner;
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};
