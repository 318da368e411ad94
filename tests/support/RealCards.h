#pragma once

#include <QList>
#include <QString>

class FakeSysfs;

// Real file systems as memory cards. The tests that use them run as a child
// copy of the test program inside a private mount and PID namespace, so
// nothing stays mounted on the machine and every helper process (fusefat)
// ends with the child:
//
//   TEST(CardOnDisk, Full) { runWithRealCards("DISABLED_FullCard"); }
//   TEST_F(RealCardFixture, DISABLED_FullCard)
//   {
//       const QString root = cards.add(RealCards::Kind::Tmpfs, "K", 512 * 1024);
//       ...
//   }
//
// Each card is mounted on FakeSysfs::cardFolder(label) and presented through
// the fake sysfs tree and mount table with its real device number.
class RealCards
{
public:
    enum class Kind {
        // A FAT image made by mkfs.vfat, mounted through fusefat: FAT's own
        // case-insensitive names and name rules.
        Fat,
        // An ext2 image on a loop device whose backing file lies on a tmpfs
        // of a quarter of the image's size: writes succeed, writeback fails
        // (EIO at fsync and syncfs) once that tmpfs is full (or filled up by
        // fillMedium).
        FailingWriteback,
        // A tmpfs of exactly that size: a card that fills up.
        Tmpfs,
        // A tmpfs mounted read-only: a write-protected card.
        WriteProtected,
        // A tmpfs of that size that holds a dozen files and folders: a card
        // whose directory is full long before its space (a FAT12/16 root).
        FewFiles,
        // An ext2 image on a loop device: a card that can be frozen.
        Ext2,
        // A FAT image on a loop device, mounted through fusefat, as a FAT
        // card through FUSE: fusefat writes into the loop device's page
        // cache, and only what the device has written out lies in the image
        // file. The card's device is named after the loop device.
        FatOnLoopDevice,
    };

    explicit RealCards(FakeSysfs &sysfs);
    ~RealCards();
    RealCards(const RealCards &) = delete;
    RealCards &operator=(const RealCards &) = delete;

    // Mounts a new card and presents it as removable. Returns its root path
    // with a trailing "/"; empty on failure, with the reason in error().
    QString add(Kind kind, const QString &label, qint64 sizeBytes, QString *device = nullptr);

    // Presents a file system mounted elsewhere in this namespace (another
    // copy of the program's card) as a card of this one, bound at
    // cardFolder(label). Returns its root path; empty on failure.
    QString adopt(const QString &folder, const QString &label);

    // Pulls the card out from under the program: its mount point is
    // detached at once (open files stay usable, the path now leads to the
    // empty folder below) and its line leaves the mount table. The card's
    // content stays readable under the returned folder. Empty on failure.
    QString vanish(const QString &root);

    // The image file that holds a Fat, Ext2 or FailingWriteback card's
    // medium; empty for the others.
    QString image(const QString &root) const;

    // Fills the tmpfs that holds a FailingWriteback card's image: from now
    // on the card's writeback fails (EIO at fsync and syncfs) for every
    // block of the image it writes for the first time, such as the inodes
    // of new files; what the medium held before stays.
    bool fillMedium(const QString &root);

    // Makes the file undeletable, even for root, as a file in use on a
    // system that locks files would be: it is bound onto itself, and a
    // mount point cannot be removed or replaced (EBUSY). Reading it works.
    bool pin(const QString &file);

    // Makes every write to the card wait (FIFREEZE) until it is thawed
    // (FITHAW), as a card that stops taking data for a while. Reads go on.
    // thaw may be called from any thread.
    bool freeze(const QString &root);
    static bool thaw(const QString &root);

    QString error() const { return m_error; }

    // Set in the child copy that runs inside the namespace.
    static bool insideNamespace();

private:
    struct Mount
    {
        QString folder;
        bool fuse = false;
        QString image;
    };

    bool run(const QString &program, const QStringList &arguments);
    // Attaches the image to a free loop device; its path, or empty.
    QString attachLoopDevice(const QString &image);
    // Has the loop device detach itself once nothing holds it open.
    bool detachWhenUnused(const QString &device);
    bool mountAt(const QString &folder, const QStringList &mountArguments, bool fuse);
    // Presents the file system mounted at folder as the card `label`; a
    // FUSE card on a loop device names that device.
    QString present(const QString &folder, const QString &label, QString *device,
                    const QString &loopDevice = QString());

    FakeSysfs &m_sysfs;
    QList<Mount> m_mounts;
    QString m_error;
    int m_spares = 0;
};

// Skips the test for want of real file systems, or fails it when
// KAVRELO_REQUIRE_REAL_FS is set (as in CI). Use as
// `return realFileSystemsUnavailable(reason);` in the test's body.
void realFileSystemsUnavailable(const QString &reason);

// Runs the DISABLED_ test whose name ends in childTest inside a private mount
// and PID namespace and reports its result as this test's. Skips when the
// machine allows no such namespace or lacks a tool; with
// KAVRELO_REQUIRE_REAL_FS set (as in CI) that is a failure instead.
void runWithRealCards(const char *childTest);
