/*
 * Tests DriveFlush. flush(path) flushes the file system that holds an existing file or folder, and
 * reports a failure that names the path. hold(path) opens a folder once, and later calls flush it,
 * tell whether another path is on the same file system, and report its free space. If the folder
 * could not be opened, the held object fails each call instead.
 */
#include "platform/DriveFlush.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>

TEST(DriveFlush, FlushesTheFileSystemOfAnyExistingPath)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    QFile file(dir.filePath("book.mp3"));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("data");
    file.close();
    const QString missing = dir.filePath("missing/folder");

    auto flush = platform::DriveFlush::create();
    EXPECT_TRUE(flush->flush(dir.path()).ok);
    EXPECT_TRUE(flush->flush(file.fileName()).ok);
    const platform::FlushResult failed = flush->flush(missing);
    EXPECT_FALSE(failed.ok);
    // The failure reason includes the path that could not be flushed.
    EXPECT_TRUE(failed.reason.contains(missing)) << failed.reason.toStdString();
}

TEST(DriveFlush, AHoldKnowsItsFileSystemAndItsRoom)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    auto flush = platform::DriveFlush::create();

    const auto held = flush->hold(dir.path());
    EXPECT_TRUE(held->flush().ok);
    EXPECT_TRUE(held->holds(dir.path()));
    EXPECT_FALSE(held->holds(QStringLiteral("/proc"))); // another file system
    // A path that does not exist is not held, even inside the held folder.
    EXPECT_FALSE(held->holds(dir.filePath("missing")));
    const platform::FreeSpace room = held->freeSpace();
    EXPECT_GT(room.bytes, 0);
    EXPECT_GT(room.blockSize, 0);

    // A folder that cannot be opened: the flush says why, nothing is held.
    const QString missing = dir.filePath("missing");
    const auto none = flush->hold(missing);
    const platform::FlushResult failed = none->flush();
    EXPECT_FALSE(failed.ok);
    EXPECT_TRUE(failed.reason.contains(missing)) << failed.reason.toStdString();
    EXPECT_FALSE(none->holds(dir.path()));
    // With nothing held, free space is reported as -1 bytes.
    EXPECT_EQ(none->freeSpace().bytes, -1);
}
