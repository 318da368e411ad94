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

    auto flush = platform::DriveFlush::create();
    EXPECT_TRUE(flush->flush(dir.path()));
    EXPECT_TRUE(flush->flush(file.fileName()));
    EXPECT_FALSE(flush->flush(dir.filePath("missing/folder")));
}
