#include "platform/RemovableDrives.h"
#include "support/FakeSysfs.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QStorageInfo>

#include <stdexcept>

using platform::RemovableDrive;
using platform::RemovableDrives;

namespace {

class RemovableDrivesTest : public ::testing::Test
{
protected:
    std::unique_ptr<RemovableDrives> drives()
    {
        return RemovableDrives::create(sys.sysfsRoot(), sys.mountInfoPath());
    }

    QStringList roots()
    {
        QStringList out;
        for (const RemovableDrive &d : drives()->list())
            out << d.rootPath + QLatin1Char('=') + d.deviceName;
        return out;
    }

    FakeSysfs sys;
};

// Which mounts count as cards: removable disks (partitioned or not) and MMC/SD
// disks, but no fixed disk, no file system without a block device and no bind
// mount of a card's sub-folder.
TEST_F(RemovableDrivesTest, OnlyMountsOnRemovableOrMmcDisksAreCards)
{
    sys.addDisk("sdb", true);
    sys.addPartition("sdb", "sdb1");
    sys.mount("sdb1", "/media/u/STICK");
    sys.addDisk("mmcblk0", false); // SD slots on the MMC bus report removable=0
    sys.addPartition("mmcblk0", "mmcblk0p1");
    sys.mount("mmcblk0p1", "/media/u/SDCARD");
    sys.addDisk("sdc", true); // a medium without a partition table
    sys.mount("sdc", "/media/u/WHOLE");
    sys.addDisk("sdd", false);
    sys.addPartition("sdd", "sdd1");
    sys.mount("sdd1", "/data", "ext4");
    sys.mount("sdb1", "/srv/bound", "vfat", "/$VRDTB");
    sys.addRawMountLine("60 1 0:25 / /run rw,nosuid - tmpfs tmpfs rw,size=1024k");

    EXPECT_EQ(roots(), (QStringList{"/media/u/SDCARD/=mmcblk0p1", "/media/u/STICK/=sdb1", "/media/u/WHOLE/=sdc"}));
}

TEST_F(RemovableDrivesTest, CardsAreOrderedByMountPoint)
{
    sys.addDisk("sdb", true);
    sys.addPartition("sdb", "sdb1");
    sys.addDisk("sdc", true);
    sys.addPartition("sdc", "sdc1");
    sys.mount("sdc1", "/media/u/B");
    sys.mount("sdb1", "/media/u/A");

    EXPECT_EQ(roots(), (QStringList{"/media/u/A/=sdb1", "/media/u/B/=sdc1"}));
}

// mountinfo writes blanks, tabs and backslashes as octal escapes; a path must
// come back exactly, and the size is that of the real folder's file system.
TEST_F(RemovableDrivesTest, EscapedMountPointsAndRealSizes)
{
    const QString folder = sys.basePath() + "/media/MY CARD\\x\t1";
    ASSERT_TRUE(QDir().mkpath(folder));
    sys.addDisk("sdb", true);
    sys.addPartition("sdb", "sdb1");
    sys.mount("sdb1", folder);
    {
        QFile raw(sys.mountInfoPath());
        ASSERT_TRUE(raw.open(QIODevice::ReadOnly));
        EXPECT_TRUE(raw.readAll().contains("MY\\040CARD\\134x\\0111"));
    }

    const QList<RemovableDrive> list = drives()->list();
    ASSERT_EQ(list.size(), 1);
    EXPECT_EQ(list[0].rootPath, folder + "/");
    EXPECT_EQ(list[0].deviceName, "sdb1");
    const QStorageInfo storage(folder);
    ASSERT_GT(storage.bytesTotal(), 0);
    EXPECT_EQ(list[0].totalBytes, storage.bytesTotal());
}

TEST_F(RemovableDrivesTest, UnreadableSizeIsMinusOne)
{
    sys.addDisk("sdb", true);
    sys.addPartition("sdb", "sdb1");
    sys.mount("sdb1", sys.basePath() + "/gone");

    const QList<RemovableDrive> list = drives()->list();
    ASSERT_EQ(list.size(), 1);
    EXPECT_EQ(list[0].totalBytes, -1);
}

// Odd but valid lines: several optional fields, a device number that sysfs
// does not know (btrfs) so the source name must be used, and a later mount
// hiding a card on the same mount point. Broken lines are passed over.
TEST_F(RemovableDrivesTest, ParsesOptionalFieldsAndFallsBackToTheSourceName)
{
    sys.addDisk("sdb", true);
    sys.addPartition("sdb", "sdb1");
    sys.addDisk("sdc", true);
    sys.addPartition("sdc", "sdc1");
    sys.addDisk("sde", false);
    sys.addPartition("sde", "sde1");
    sys.addRawMountLine("70 1 0:45 / /media/u/BTRFS rw shared:7 master:3 propagate_from:2 - btrfs /dev/sdb1 rw");
    sys.addRawMountLine("71 1 0:46 / /media/u/NOFIELDS rw - vfat /dev/sdc1 rw");
    sys.addRawMountLine("garbage");
    sys.addRawMountLine("72 1 0:47 / /media/u/NODASH rw shared:1 vfat /dev/sdc1 rw");
    sys.addRawMountLine("");
    sys.mount("sdc1", "/media/u/HIDDEN");
    sys.mount("sde1", "/media/u/HIDDEN", "ext4");

    EXPECT_EQ(roots(), (QStringList{"/media/u/BTRFS/=sdb1", "/media/u/NOFIELDS/=sdc1"}));
}

TEST_F(RemovableDrivesTest, PathsAreMatchedToTheirMount)
{
    QString device;
    const QString card = sys.addCard("KORT", &device);
    ASSERT_TRUE(QDir().mkpath(card + "$VRDTB/bok"));
    // A sibling whose name starts with the card's name is not on the card.
    ASSERT_TRUE(QDir().mkpath(sys.basePath() + "/media/KORT2"));
    auto d = drives();

    const RemovableDrive onCard = d->cardOf(card + "$VRDTB/bok");
    EXPECT_EQ(onCard.rootPath, card);
    EXPECT_EQ(onCard.deviceName, device);
    EXPECT_GT(onCard.totalBytes, 0);

    struct Case
    {
        QString path;
        bool onCard;
        QString mountPoint;
    };
    const QList<Case> cases{
        {card, true, card},
        {card.chopped(1), true, card},
        {card + "$VRDTB/not-yet-there/x.mp3", true, card},
        {card + "$VRDTB/../$VRDTB", true, card},
        {sys.basePath() + "/media/KORT2", false, "/"},
        {sys.basePath() + "/media", false, "/"},
        {"/", false, "/"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.path.toStdString());
        EXPECT_EQ(d->isOnCard(c.path), c.onCard);
        EXPECT_EQ(d->mountPointOf(c.path), c.mountPoint);
    }
}

TEST_F(RemovableDrivesTest, MissingMountTableGivesNoCardsAndTheReasonFromList)
{
    auto d = RemovableDrives::create(sys.sysfsRoot(), sys.basePath() + "/no-such-mountinfo");
    QString error;
    EXPECT_TRUE(d->list(&error).isEmpty());
    EXPECT_TRUE(error.startsWith(QStringLiteral("Cannot read the mount table ") + sys.basePath() + "/no-such-mountinfo"))
        << error.toStdString();
    EXPECT_FALSE(d->isOnCard(sys.basePath()));
    EXPECT_EQ(d->mountPointOf(sys.basePath()), QString());
}

TEST_F(RemovableDrivesTest, EnvironmentPresentsAFolderAsACard)
{
    const QString card = sys.addCard("KORT");
    sys.exportEnvironment();
    const QList<RemovableDrive> list = RemovableDrives::create()->list();
    ASSERT_EQ(list.size(), 1);
    EXPECT_EQ(list[0].rootPath, card);

    sys.unmount(card);
    EXPECT_TRUE(RemovableDrives::create()->list().isEmpty());
}

} // namespace
