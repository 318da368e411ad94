/*
 * Covers three helpers: TqcoreTPathHelper::Combine, which joins up to three path parts;
 * FileVersion, which reads a version from a note in an ELF program file; and WaitForFile, which
 * polls until a file exists and, if asked, can be opened exclusively. The FileVersion tests build
 * tiny ELF files in memory with elfWithNote, and also cut or scramble the test program's own file.
 * The WaitForFile tests hold the file open from another process with FileHolder and count
 * exclusive tries through CountingLocks, a FileLocks subclass that delegates to the singleton.
 */
#include "platform/FileLocks.h"
#include "qcore/IOUtils.h"
#include "support/FileHolder.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QRandomGenerator>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <elf.h>

#include <cstring>

namespace {

// ---- Combine --------------------------------------------------------------

TEST(CombineTest, JoinsThreePartsWithSingleSeparators)
{
    struct Case { QString a, b, c, expected; };
    // An absolute later part discards everything before it, an empty part is skipped, and a
    // trailing slash on the first part is not doubled; "c:" is treated as a plain name, so "*.zip"
    // joins after a slash.
    const Case cases[] = {
        {QStringLiteral("/home/u"), QStringLiteral("Kavrelo"), QStringLiteral("Viziredova.sqlite"),
         QStringLiteral("/home/u/Kavrelo/Viziredova.sqlite")},
        {QStringLiteral("/home/u/"), QStringLiteral("Kavrelo"), QStringLiteral("db"), QStringLiteral("/home/u/Kavrelo/db")},
        {QStringLiteral("/home/u"), QString(), QStringLiteral("db"), QStringLiteral("/home/u/db")},
        {QStringLiteral("/home/u"), QStringLiteral("Kavrelo"), QStringLiteral("/etc/db"), QStringLiteral("/etc/db")},
        {QStringLiteral("/home/u"), QStringLiteral("/opt"), QStringLiteral("db"), QStringLiteral("/opt/db")},
        {QString(), QString(), QStringLiteral("db"), QStringLiteral("db")},
        {QStringLiteral("a"), QString(), QString(), QStringLiteral("a")},
        {QStringLiteral("c:"), QStringLiteral("*.zip"), QString(), QStringLiteral("c:/*.zip")},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.expected.toStdString());
        EXPECT_EQ(TqcoreTPathHelper::Combine(c.a, c.b, c.c), c.expected);
    }
}

TEST(CombineTest, NulCharacterIsRefused)
{
    const QString bad = QStringLiteral("a") + QChar(u'\0') + QStringLiteral("b");
    // A NUL in any of the three positions must throw with the same message.
    for (int at = 0; at < 3; ++at) {
        QString parts[3] = {QStringLiteral("/x"), QStringLiteral("y"), QStringLiteral("z")};
        parts[at] = bad;
        try {
            TqcoreTPathHelper::Combine(parts[0], parts[1], parts[2]);
            ADD_FAILURE() << "no exception for part " << at;
        } catch (const EArgumentException &e) {
            EXPECT_STREQ(e.what(), "Invalid characters in path");
        }
    }
}

// ---- FileVersion ----------------------------------------------------------

// A minimal 64-bit little-endian ELF file with one note section.
QByteArray elfWithNote(const QByteArray &owner, quint32 type, const QByteArray &desc)
{
    // pad4 rounds a byte array up to a multiple of 4 with NULs, as the note's name and descriptor
    // fields require.
    auto pad4 = [](QByteArray b) {
        while (b.size() % 4)
            b.append('\0');
        return b;
    };
    QByteArray note;
    // The name size counts the terminating NUL: the owner "Kavrelo" gives 8 and needs no padding,
    // while a descriptor "3.1" has size 3 and is padded to 4.
    const quint32 header[3] = {quint32(owner.size() + 1), quint32(desc.size()), type};
    note.append(reinterpret_cast<const char *>(header), sizeof header);
    note.append(pad4(owner + '\0'));
    note.append(pad4(desc));

    // Only the identity, type and section-table fields are set. e_phnum and e_shstrndx stay 0, so
    // there are no program headers and no section names, and the note can only be reached as the
    // SHT_NOTE entry of the section table.
    Elf64_Ehdr eh{};
    std::memcpy(eh.e_ident, ELFMAG, SELFMAG);
    eh.e_ident[EI_CLASS] = ELFCLASS64;
    eh.e_ident[EI_DATA] = ELFDATA2LSB;
    eh.e_ident[EI_VERSION] = EV_CURRENT;
    eh.e_type = ET_EXEC;
    eh.e_version = EV_CURRENT;
    eh.e_ehsize = sizeof(Elf64_Ehdr);
    eh.e_shentsize = sizeof(Elf64_Shdr);
    eh.e_shnum = 2;
    // Layout: ELF header, then the note bytes, then the section table.
    eh.e_shoff = sizeof(Elf64_Ehdr) + quint64(note.size());

    // Section 0 stays all-zero as the null entry; section 1 covers the note.
    Elf64_Shdr sections[2]{};
    sections[1].sh_type = SHT_NOTE;
    sections[1].sh_offset = sizeof(Elf64_Ehdr);
    sections[1].sh_size = quint64(note.size());
    sections[1].sh_addralign = 4;

    QByteArray file(reinterpret_cast<const char *>(&eh), sizeof eh);
    file.append(note);
    file.append(reinterpret_cast<const char *>(sections), sizeof sections);
    return file;
}

class FileVersionTest : public ::testing::Test
{
protected:
    // EXPECT rather than ASSERT, because ASSERT works only in functions returning void; the path
    // is returned even if the write failed.
    QString write(const QString &name, const QByteArray &content)
    {
        const QString path = m_dir.filePath(name);
        QFile f(path);
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(content);
        return path;
    }

    QTemporaryDir m_dir;
};

TEST_F(FileVersionTest, RunningProgramAndItsFileCarryTheProjectVersion)
{
    EXPECT_EQ(FileVersion(false), QStringLiteral(KAVRELO_VERSION));
    // The major version is the text before the first dot.
    EXPECT_EQ(FileVersion(true), QStringLiteral(KAVRELO_VERSION).section(QLatin1Char('.'), 0, 0));
    EXPECT_EQ(FileVersion(QCoreApplication::applicationFilePath(), false), QStringLiteral(KAVRELO_VERSION));
}

TEST_F(FileVersionTest, NoteTextIsNormalizedOrRejected)
{
    struct Case { QByteArray owner; quint32 type; QByteArray desc; QString full, major; };
    // Trailing NULs in the descriptor are dropped, leading zeros in each part are dropped, and two
    // parts are padded to four. Five parts, a non-numeric part, the part 70000, note type 2 and
    // owner "GNU" all give empty text in both modes.
    const Case cases[] = {
        {"Kavrelo", 1, QByteArray("10.2.0.1").leftJustified(32, '\0'), QStringLiteral("10.2.0.1"), QStringLiteral("10")},
        {"Kavrelo", 1, QByteArray("010.02.0.001"), QStringLiteral("10.2.0.1"), QStringLiteral("10")},
        {"Kavrelo", 1, QByteArray("3.1"), QStringLiteral("3.1.0.0"), QStringLiteral("3")},
        {"Kavrelo", 1, QByteArray("1.2.3.4.5"), QString(), QString()},
        {"Kavrelo", 1, QByteArray("1.x.0.0"), QString(), QString()},
        {"Kavrelo", 1, QByteArray("70000.0.0.0"), QString(), QString()},
        {"Kavrelo", 2, QByteArray("1.0.0.0"), QString(), QString()},
        {"GNU", 1, QByteArray("1.0.0.0"), QString(), QString()},
    };
    int n = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.desc.toStdString());
        // Each case gets its own file name, so no file is rewritten between cases.
        const QString path = write(QStringLiteral("prog%1").arg(n++), elfWithNote(c.owner, c.type, c.desc));
        EXPECT_EQ(FileVersion(path, false), c.full);
        EXPECT_EQ(FileVersion(path, true), c.major);
    }
}

TEST_F(FileVersionTest, FilesWithoutVersionGiveEmptyText)
{
    const QString paths[] = {
        write(QStringLiteral("readme.txt"), "not a program"),
        write(QStringLiteral("empty"), QByteArray()),
        write(QStringLiteral("magic-only"), QByteArray(ELFMAG, SELFMAG)),
        m_dir.filePath(QStringLiteral("missing")),
        m_dir.path(),
        QString(),
    };
    for (const QString &path : paths) {
        SCOPED_TRACE(path.toStdString());
        EXPECT_EQ(FileVersion(path, false), QString());
        EXPECT_EQ(FileVersion(path, true), QString());
    }
}

TEST_F(FileVersionTest, DamagedProgramFilesNeverCrash)
{
    QFile self(QCoreApplication::applicationFilePath());
    ASSERT_TRUE(self.open(QIODevice::ReadOnly));
    const QByteArray program = self.readAll();
    const QString expected = QStringLiteral(KAVRELO_VERSION);

    // Cut short anywhere: the version is found through the program headers or
    // not at all.
    for (const qsizetype length : {qsizetype(20), qsizetype(64), qsizetype(0x400), qsizetype(0x3000), program.size() / 2, program.size() - 1}) {
        // From 0x400 bytes on, the version must still be found. Shorter cuts such as 20 or 64
        // bytes may give empty text or the right version, but nothing else.
        const QString version = FileVersion(write(QStringLiteral("cut"), program.left(length)), false);
        if (length >= 0x400) {
            EXPECT_EQ(version, expected) << length; // found through the program headers
        }
        EXPECT_TRUE(version.isEmpty() || version == expected) << length << " " << version.toStdString();
    }
    // Random bytes behind a valid header, and a header with random bytes.
    QRandomGenerator random(42);
    // The fixed seed 42 makes the scrambled inputs the same on every run. Each input overwrites 64
    // random bytes within the first 0x4000, and the result is ignored: returning at all is the
    // check.
    for (int i = 0; i < 50; ++i) {
        QByteArray garbage = program.left(0x4000);
        for (int k = 0; k < 64; ++k)
            garbage[random.bounded(int(garbage.size()))] = char(random.bounded(256));
        FileVersion(write(QStringLiteral("garbage"), garbage), false);
    }
}

// ---- WaitForFile ----------------------------------------------------------

// Counts the exclusive-open tries of a wait.
class CountingLocks : public platform::FileLocks
{
public:
    int tries = 0;
    // Counts each exclusive try and delegates to the singleton, so the answers are real ones.
    bool canOpenExclusively(const QString &path) override
    {
        ++tries;
        return platform::FileLocks::instance().canOpenExclusively(path);
    }
    // Not counted, because only exclusive tries matter for the wait.
    int openReadRefusingWriters(const QString &path, QString *error) override
    {
        return platform::FileLocks::instance().openReadRefusingWriters(path, error);
    }
};

class WaitForFileTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_dir.isValid());
        m_file = m_dir.filePath(QStringLiteral("book.zip"));
        QFile f(m_file);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("PK");
    }

    QTemporaryDir m_dir;
    QString m_file;
    CountingLocks m_locks;
};

TEST_F(WaitForFileTest, FileHeldOpenByAnotherProcessIsTriedFiveTimes)
{
    FileHolder holder(m_file, FileHolder::Mode::Write);
    ASSERT_TRUE(holder.isHolding());
    // With a 500 ms limit, tries fall at 0, 105, 210, 315 and 420; the next, at 525, is past the
    // limit, so there are exactly 5. The three-argument call below uses the default locks and,
    // without the exclusive wish, accepts the existing file.
    EXPECT_FALSE(WaitForFile(m_file, true, 500, m_locks));
    EXPECT_EQ(m_locks.tries, 5);
    // Without the exclusive wish the file counts at once.
    EXPECT_TRUE(WaitForFile(m_file, false, 500));
}

// Tries fall at the counts 0, 105, 210, ...: the last one is the one whose
// count is at most the time-out, so the boundary itself is still tried.
TEST_F(WaitForFileTest, LastTryIsTheOneWhoseCountReachesTheTimeoutExactly)
{
    FileHolder holder(m_file, FileHolder::Mode::Write);
    ASSERT_TRUE(holder.isHolding());
    // A try counts when its time is at most the timeout: 104 allows only 0, 105 adds a try at 105,
    // and 210 adds a third.
    const struct { int timeout, tries; } cases[] = {{0, 1}, {104, 1}, {105, 2}, {209, 2}, {210, 3}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.timeout);
        // A fresh counter per case keeps the counts separate.
        CountingLocks locks;
        EXPECT_FALSE(WaitForFile(m_file, true, c.timeout, locks));
        EXPECT_EQ(locks.tries, c.tries);
    }
}

TEST_F(WaitForFileTest, FreeFileIsTakenOnTheFirstTry)
{
    EXPECT_TRUE(WaitForFile(m_file, true, 500, m_locks));
    EXPECT_EQ(m_locks.tries, 1);
    EXPECT_TRUE(WaitForFile(m_file, true, 500));
}

TEST_F(WaitForFileTest, MissingFilesAndFoldersRunOutTheTimeout)
{
    // A missing file is never found, and zero and negative timeouts also return false.
    for (const int timeout : {0, -1, 104, 105}) {
        SCOPED_TRACE(timeout);
        EXPECT_FALSE(WaitForFile(m_dir.filePath(QStringLiteral("missing.zip")), false, timeout));
    }
    EXPECT_FALSE(WaitForFile(m_dir.path(), false, 200, m_locks));
    // The count stays 0: no exclusive try is made for the folder in this call.
    EXPECT_EQ(m_locks.tries, 0);
}

TEST_F(WaitForFileTest, FileThatAppearsDuringTheWaitIsFound)
{
    const QString late = m_dir.filePath(QStringLiteral("late.zip"));
    QProcess writer;
    // The shell creates the empty file after 0.2 s; "sh" fills $0, so the path arrives as $1.
    writer.start(QStringLiteral("/bin/sh"), {QStringLiteral("-c"), QStringLiteral("sleep 0.2; : > \"$1\""),
                                             QStringLiteral("sh"), late});
    ASSERT_TRUE(writer.waitForStarted());
    EXPECT_TRUE(WaitForFile(late, true, 10000));
    // Reaps the shell so no child outlives the test.
    writer.waitForFinished();
}

} // namespace
