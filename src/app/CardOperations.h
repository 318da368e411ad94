#pragma once

#include <QObject>
#include <QString>
#include <QStringList>

#include <functional>

namespace platform {
class DriveEject;
class DriveFlush;
class RemovableDrives;
} // namespace platform

// The folders a memory card holds at its root. Only the first, the book
// folder, is written to: one folder per copied book.
inline const QStringList NEEDED_FOLDERS = {
    QStringLiteral("$VRDTB"),        QStringLiteral("$VRMusic"), QStringLiteral("$VRNotes"),
    QStringLiteral("$VROtherBooks"), QStringLiteral("$VRPodcasts"), QStringLiteral("$VRText"),
};

// Work on a whole card: emptying its book folder, ejecting it and flushing
// it. The main window's doEraseDestination, doEjectDrive and doFlushDrive.
class TCardOperations
{
public:
    // notifyEjectFailed presents "Misslyckades mata ut minneskortet".
    // traceOwner is the object the trace lines name (the main window).
    TCardOperations(platform::RemovableDrives *drives, platform::DriveEject *eject, platform::DriveFlush *flush,
                    std::function<void()> notifyEjectFailed, const QObject *traceOwner);

    // Empties the card's "$VRDTB": every folder in it goes with its content,
    // files lying directly in it stay, the missing root folders are made.
    // Refuses (EAssertionFailed) an empty path, a path on no card, and the
    // root file system or the one holding the home folder, touching nothing.
    void doEraseDestination(const QString &ADestination);

    // Unmounts the card that holds the path and ejects it. Every failure is
    // logged and notified; never throws.
    void doEjectDrive(const QString &ADrive);

    // Writes the card's pending data out; failures are silent.
    void doFlushDrive(const QString &ADrive);

    // Whether the path (which need not exist yet) lies on a card, with every
    // link in the part that exists resolved.
    bool isOnCard(const QString &APath) const;

private:
    platform::RemovableDrives *m_drives;
    platform::DriveEject *m_eject;
    platform::DriveFlush *m_flush;
    std::function<void()> m_notifyEjectFailed;
    const QObject *m_traceOwner;
};
