/*
 * Checks platform::FileLocks, the process-wide lock helper, against files held open by other
 * processes. Each test writes a seven-byte book.zip in a fresh temporary folder, then has a
 * FileHolder or shell loops open it while canOpenExclusively and openReadRefusingWriters are asked
 * about it. A writer elsewhere blocks both calls, and a reader elsewhere blocks only the exclusive
 * check. Missing files, folders and empty names are refused with an error text.
 */
#include "platform/FileLocks.h"
#include "support/FileHolder.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <unistd.h>

namespace {

class FileLocksTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_dir.isValid());
        m_file = m_dir.filePath(QStringLiteral("book.zip"));
        QFile f(m_file);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("content");
    }

    QTemporaryDir m_dir;
    QString m_file;
    // A reference to the singleton, so every test uses the one shared instance.
    platform::FileLocks &m_locks = platform::FileLocks::instance();
};

TEST_F(FileLocksTest, FreeFileCanBeOpenedExclusivelyAndRead)
{
    EXPECT_TRUE(m_locks.canOpenExclusively(m_file));
    QString error;
    const int fd = m_locks.openReadRefusingWriters(m_file, &error);
    ASSERT_GE(fd, 0) << error.toStdString();
    char buffer[16] = {};
    // SetUp wrote "content", seven bytes, so a full read returns 7.
    EXPECT_EQ(::read(fd, buffer, sizeof buffer), 7);
    ::close(fd);
    // Our own check must not leave a lease behind that blocks the next one.
    EXPECT_TRUE(m_locks.canOpenExclusively(m_file));
}

TEST_F(FileLocksTest, WriterInAnotherProcessBlocksBoth)
{
    FileHolder holder(m_file, FileHolder::Mode::Write);
    ASSERT_TRUE(holder.isHolding());
    EXPECT_FALSE(m_locks.canOpenExclusively(m_file));
    QString error;
    // -1 means refused, and the error text names writing as the cause.
    EXPECT_EQ(m_locks.openReadRefusingWriters(m_file, &error), -1);
    EXPECT_TRUE(error.contains(QStringLiteral("writing"))) << error.toStdString();
}

TEST_F(FileLocksTest, ReaderInAnotherProcessBlocksOnlyExclusiveOpen)
{
    FileHolder holder(m_file, FileHolder::Mode::Read);
    ASSERT_TRUE(holder.isHolding());
    EXPECT_FALSE(m_locks.canOpenExclusively(m_file));
    QString error;
    const int fd = m_locks.openReadRefusingWriters(m_file, &error);
    // A reader elsewhere does not stop this process from reading.
    EXPECT_GE(fd, 0) << error.toStdString();
    if (fd >= 0)
        ::close(fd);
}

TEST_F(FileLocksTest, FileIsFreeAgainWhenTheOtherProcessEnds)
{
    {
        FileHolder holder(m_file, FileHolder::Mode::Write);
        ASSERT_TRUE(holder.isHolding());
        ASSERT_FALSE(m_locks.canOpenExclusively(m_file));
    }
    // The holder was destroyed at the end of the block above, ending the other process's hold.
    EXPECT_TRUE(m_locks.canOpenExclusively(m_file));
}

TEST_F(FileLocksTest, ChecksSurviveOtherProcessesOpeningTheFileMeanwhile)
{
    // Opens by others break our short leases; the kernel's notice of that must
    // not end this process.
    QProcess openers[2];
    const QString loops[2] = {QStringLiteral("while :; do : < \"$1\"; done"),
                              QStringLiteral("while :; do : >> \"$1\"; done")};
    for (int i = 0; i < 2; ++i) {
        // "sh" fills $0, so the file path arrives as $1; one loop endlessly opens the file for
        // reading, the other for appending.
        openers[i].start(QStringLiteral("/bin/sh"), {QStringLiteral("-c"), loops[i], QStringLiteral("sh"), m_file});
        ASSERT_TRUE(openers[i].waitForStarted());
    }
    // Return values are ignored: the test passes if the process survives 20000 rounds of both
    // calls under constant outside opens.
    for (int i = 0; i < 20000; ++i) {
        m_locks.canOpenExclusively(m_file);
        const int fd = m_locks.openReadRefusingWriters(m_file, nullptr);
        if (fd >= 0)
            ::close(fd);
    }
    for (QProcess &opener : openers) {
        opener.kill();
        opener.waitForFinished();
    }
    SUCCEED();
}

TEST_F(FileLocksTest, MissingFileFolderAndEmptyNameAreRefused)
{
    for (const QString &path : {m_dir.filePath(QStringLiteral("missing.zip")), m_dir.path(), QString()}) {
        SCOPED_TRACE(path.toStdString());
        EXPECT_FALSE(m_locks.canOpenExclusively(path));
        QString error;
        EXPECT_EQ(m_locks.openReadRefusingWriters(path, &error), -1);
        EXPECT_FALSE(error.isEmpty());
        // A null error pointer is accepted and still gives -1.
        EXPECT_EQ(m_locks.openReadRefusingWriters(path, nullptr), -1);
    }
}

} // namespace
