#include "platform/ZipArchive.h"
#include "support/QtPrinters.h"
#include "support/FakeSysfs.h"
#include "support/RealCards.h"
#include "support/ZipBuilder.h"

#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <future>
#include <map>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/resource.h>
#include <unistd.h>

using platform::ZipAborted;
using platform::ZipArchive;
using platform::ZipError;
using platform::ZipExtractOptions;
using platform::ZipProgress;
using platform::ZipRefused;
using testing::HasSubstr;

namespace {

QByteArray fileContent(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Every file and folder below root, relative, sorted.
QStringList tree(const QString &root)
{
    QStringList found;
    QDirIterator it(root, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System,
                    QDirIterator::Subdirectories);
    while (it.hasNext())
        found << QDir(root).relativeFilePath(it.next());
    found.sort();
    return found;
}

std::string errorOf(const std::function<void()> &action)
{
    try {
        action();
    } catch (const ZipError &e) {
        return e.what();
    }
    return "(no error)";
}

// The system's error number that the ZipError action throws carries; -1
// when it throws none.
int systemErrorOf(const std::function<void()> &action)
{
    try {
        action();
    } catch (const ZipError &e) {
        return e.systemError();
    }
    return -1;
}

// The message of the ZipRefused that action throws, or what happened instead.
std::string refusalOf(const std::function<void()> &action)
{
    try {
        action();
    } catch (const ZipRefused &e) {
        return e.what();
    } catch (const ZipError &e) {
        return std::string("(not refused) ") + e.what();
    }
    return "(no error)";
}

class ZipArchiveTest : public testing::Test
{
protected:
    QString path(const QString &name) const { return m_dir.filePath(name); }
    QTemporaryDir m_dir;
};

TEST_F(ZipArchiveTest, ListsEntriesAndFindsTopLevelNamesIgnoringAsciiCase)
{
    ZipBuilder()
        .file("book/master.smil", "nested")
        .file("MASTER.SMIL", QByteArray(10, 'x'), false)
        .file("a.mp3", QByteArray(20, 'y'))
        .folder("book/")
        .file("Ärende.txt", QByteArray(30, 'z'))
        .write(path("a.zip"));

    ZipArchive zip;
    zip.open(path("a.zip"));
    ASSERT_EQ(zip.entryCount(), 5);
    const auto entries = zip.entries();
    EXPECT_EQ(entries[1].name, QStringLiteral("MASTER.SMIL"));
    EXPECT_EQ(entries[1].size, 10u);
    EXPECT_EQ(entries[1].method, 8);
    EXPECT_TRUE(entries[3].isDirectory);
    EXPECT_EQ(entries[4].name, QStringLiteral("Ärende.txt"));
    EXPECT_EQ(zip.totalUncompressedSize(), 6u + 10 + 20 + 30);

    EXPECT_EQ(zip.findEntry(QStringLiteral("master.smil")), 1);
    EXPECT_EQ(zip.findEntry(QStringLiteral("Book/Master.Smil")), 0);
    EXPECT_EQ(zip.findEntry(QStringLiteral("ärende.txt")), std::nullopt) << "only ASCII letters fold";
    EXPECT_EQ(zip.findEntry(QStringLiteral("ncc.html")), std::nullopt);
    EXPECT_EQ(zip.readEntry(1), QByteArray(10, 'x'));
    EXPECT_THAT(errorOf([&] { zip.readEntry(2, 19); }), HasSubstr("too large"));
}

TEST_F(ZipArchiveTest, OpenFailsClearlyForMissingAndForeignFiles)
{
    QFile foreign(path("not.zip"));
    ASSERT_TRUE(foreign.open(QIODevice::WriteOnly));
    foreign.write("this is no zip archive at all, just text");
    foreign.close();

    ZipArchive zip;
    EXPECT_THAT(errorOf([&] { zip.open(path("missing.zip")); }), HasSubstr("No such file or directory"));
    EXPECT_EQ(systemErrorOf([&] { zip.open(path("missing.zip")); }), ENOENT);
    // Something that is no archive is refused: a copy leaves it out.
    EXPECT_THAT(refusalOf([&] { zip.open(path("not.zip")); }),
                testing::AllOf(testing::StartsWith("Cannot open"), HasSubstr("Not a zip archive")));
    EXPECT_FALSE(zip.isOpen());
}

TEST_F(ZipArchiveTest, ExtractsEveryEntryAndReportsProgressPerBlockAndFile)
{
    const qint64 big = 5 * 1024 * 1024 + 123;
    ZipBuilder()
        .randomFile("a0001.mp3", big)
        .randomFile("sub/dir/a0002.mp3", 300000, false)
        .textFile("sub/a0001.smil", 200000)
        .folder("empty/")
        .file("windows\\", {})
        .file("windows\\a.txt", "made on Windows")
        .file("zero.txt", {})
        .write(path("book.zip"));
    const QString target = path("card/$VRDTB/Boken - 1");

    std::vector<ZipProgress> reports;
    QStringList presentWhenComplete, presentWhileWritten;
    ZipArchive::extract(path("book.zip"), target, [&](const ZipProgress &p) {
        reports.push_back(p);
        if (p.fileComplete && QFileInfo(p.filePath).size() == qint64(p.fileSize))
            presentWhenComplete << p.filePath;
        if (!p.fileComplete && QFileInfo::exists(p.filePath))
            presentWhileWritten << p.filePath;
        return true;
    });

    EXPECT_EQ(tree(target), QStringList({"a0001.mp3", "empty", "sub", "sub/a0001.smil", "sub/dir",
                                         "sub/dir/a0002.mp3", "windows", "windows/a.txt", "zero.txt"}));
    EXPECT_EQ(fileContent(target + "/windows/a.txt"), QByteArray("made on Windows"));
    EXPECT_EQ(fileContent(target + "/a0001.mp3"), ZipBuilder::randomBytes("a0001.mp3", big));
    EXPECT_EQ(fileContent(target + "/sub/dir/a0002.mp3"), ZipBuilder::randomBytes("sub/dir/a0002.mp3", 300000));
    EXPECT_EQ(fileContent(target + "/sub/a0001.smil"), ZipBuilder::textBytes("sub/a0001.smil", 200000));

    // Full paths, in archive order, the complete report last for each file,
    // no report for the folder, and never more than a block between reports.
    QStringList completed;
    quint64 previous = 0, largestGap = 0;
    for (const ZipProgress &p : reports) {
        if (p.fileComplete)
            completed << p.filePath;
        largestGap = std::max(largestGap, p.bytesWritten - previous);
        previous = p.bytesWritten;
        EXPECT_EQ(p.totalBytes, quint64(big + 300000 + 200000 + 15));
    }
    const QStringList expected{target + "/a0001.mp3", target + "/sub/dir/a0002.mp3", target + "/sub/a0001.smil",
                               target + "/windows/a.txt", target + "/zero.txt"};
    EXPECT_EQ(completed, expected);
    EXPECT_EQ(presentWhenComplete, expected);
    EXPECT_TRUE(presentWhileWritten.isEmpty()) << "a file shows under its name only when complete";
    EXPECT_GE(reports.size(), 6u + 5u);
    EXPECT_LE(largestGap, 4u * 1024 * 1024);
    EXPECT_EQ(reports.back().bytesWritten, reports.back().totalBytes);
}

TEST_F(ZipArchiveTest, OverwritesFilesAndKeepsOthers)
{
    const QString target = path("out");
    ASSERT_TRUE(QDir().mkpath(target + "/sub"));
    for (const QString &name : {QStringLiteral("sub/a.txt"), QStringLiteral("other.txt")}) {
        QFile f(target + "/" + name);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(QByteArray(1000, 'o'));
    }
    ZipBuilder().file("sub/a.txt", "new").write(path("a.zip"));

    ZipArchive::extract(path("a.zip"), target);

    EXPECT_EQ(fileContent(target + "/sub/a.txt"), QByteArray("new"));
    EXPECT_EQ(fileContent(target + "/other.txt"), QByteArray(1000, 'o'));
    EXPECT_EQ(tree(target), QStringList({"other.txt", "sub", "sub/a.txt"}));
}

// A file already in the folder keeps its old content under its name until
// the new one is whole, and keeps it for good when the new one fails.
TEST_F(ZipArchiveTest, AFileBeingReplacedStaysWholeUntilItsSuccessorIs)
{
    const QString target = path("out");
    ASSERT_TRUE(QDir().mkpath(target));
    const QByteArray old(5000, 'o');
    for (const char *name : {"b.mp3", "c.mp3"}) {
        QFile f(target + "/" + name);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(old);
    }
    const qint64 size = 3 * 1024 * 1024;
    ZipBuilder().randomFile("b.mp3", size, false).randomFile("c.mp3", size, false).write(path("a.zip"));
    ZipBuilder::corruptData(path("a.zip"), "c.mp3", 1000);

    QList<QByteArray> seenWhileWritten;
    const std::string error = errorOf([&] {
        ZipArchive::extract(path("a.zip"), target, [&](const ZipProgress &p) {
            if (!p.fileComplete)
                seenWhileWritten << fileContent(p.filePath);
            return true;
        });
    });

    EXPECT_THAT(error, HasSubstr("Damaged"));
    ASSERT_FALSE(seenWhileWritten.isEmpty());
    for (const QByteArray &seen : std::as_const(seenWhileWritten))
        EXPECT_EQ(seen, old);
    EXPECT_EQ(fileContent(target + "/b.mp3"), ZipBuilder::randomBytes("b.mp3", size));
    EXPECT_EQ(fileContent(target + "/c.mp3"), old);
    EXPECT_EQ(tree(target), QStringList({"b.mp3", "c.mp3"}));
}

// Each hostile name comes after an honest file, which must not be written either.
TEST_F(ZipArchiveTest, RefusesUnsafeNamesBeforeWritingAnything)
{
    const struct
    {
        QByteArray name;
        const char *reason;
    } cases[] = {
        {"../evil.txt", "leads out of the target folder"},
        {"sub/../../evil.txt", "leads out of the target folder"},
        {"..\\..\\evil.txt", "leads out of the target folder"},
        {"sub\\..\\..\\evil.txt", "leads out of the target folder"},
        {"/tmp/evil.txt", "absolute path"},
        {"\\evil.txt", "absolute path"},
        {"C:evil.txt", "drive prefix"},
        {"c:/evil.txt", "drive prefix"},
        {"./a.txt", "leads out of the target folder"},
        {"..", "leads out of the target folder"},
        {"a//b.txt", "empty folder name"},
        {QByteArray(256, 'n'), "longer than 255 bytes"},
        {"sub/" + QByteArray(300, 'n') + "/x", "longer than 255 bytes"},
        {"tab\there.txt", "control character"},
        {"what?.txt", "character ?"},
        {"at 10:30.txt", "character :"},
        {"quote\".txt", "character \""},
        {"dots.", "ending in a blank or a dot"},
        {"blank /x.txt", "ending in a blank or a dot"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name.toStdString());
        QTemporaryDir dir;
        const QString zipPath = dir.filePath("hostile.zip");
        const QString target = dir.filePath("card/book");
        ZipBuilder().file("good.txt", "good").file(c.name, "bad").write(zipPath);

        const std::string error = errorOf([&] { ZipArchive::extract(zipPath, target); });

        EXPECT_THAT(error, HasSubstr("Refusing to unpack"));
        EXPECT_THAT(error, HasSubstr(c.reason));
        EXPECT_EQ(tree(dir.path()), QStringList({"hostile.zip"})) << "nothing written anywhere";
    }
    // A name the reader cannot even represent: a NUL inside it.
    const QString zipPath = path("nul.zip");
    ZipBuilder().file("good.txt", "good").file("a@b.txt", "bad").write(zipPath);
    ZipBuilder::replaceBytes(zipPath, "a@b.txt", QByteArray("a\0b.txt", 7));
    EXPECT_THAT(errorOf([&] { ZipArchive::extract(zipPath, path("nul")); }), HasSubstr("NUL character"));
    EXPECT_FALSE(QFileInfo::exists(path("nul/good.txt")));
}

TEST_F(ZipArchiveTest, RefusesLinksFileFolderClashesAndLinksAlreadyInTheFolder)
{
    const QString outside = path("outside");
    ASSERT_TRUE(QDir().mkpath(outside));

    ZipBuilder().file("good.txt", "good").symlink("link", outside.toUtf8()).write(path("link.zip"));
    EXPECT_THAT(errorOf([&] { ZipArchive::extract(path("link.zip"), path("t1")); }), HasSubstr("symbolic link"));
    EXPECT_FALSE(QFileInfo::exists(path("t1")));

    ZipBuilder().file("a", "file").file("A/b.txt", "in a folder of the same name").write(path("clash.zip"));
    EXPECT_THAT(errorOf([&] { ZipArchive::extract(path("clash.zip"), path("t2")); }),
                HasSubstr("both a file and a folder"));
    EXPECT_FALSE(QFileInfo::exists(path("t2")));

    // The folder to write into holds a link that points outside it.
    const QString target = path("t3");
    ASSERT_TRUE(QDir().mkpath(target));
    ASSERT_TRUE(QFile::link(outside, target + "/sub"));
    ZipBuilder().file("sub/x.txt", "x").write(path("through.zip"));
    EXPECT_THAT(errorOf([&] { ZipArchive::extract(path("through.zip"), target); }),
                HasSubstr("Cannot create folder"));
    EXPECT_TRUE(tree(outside).isEmpty());
}

// A memory card does not tell letter case apart: such names would land on
// one file or one folder there.
TEST_F(ZipArchiveTest, RefusesNamesThatDifferOnlyInLetterCase)
{
    const struct
    {
        const char *what;
        ZipBuilder zip;
        const char *reason;
    } cases[] = {
        {"two files", ZipBuilder().file("A.mp3", "a").file("a.mp3", "b"), "differs from \"A.mp3\" only in letter case"},
        {"files in folders", ZipBuilder().file("Audio/x.mp3", "a").file("audio/X.MP3", "b"), "only in letter case"},
        {"two folders", ZipBuilder().file("Audio/x.mp3", "a").file("audio/y.mp3", "b"),
         "folders \"Audio\" and \"audio\""},
        {"folder entries", ZipBuilder().folder("Audio/").folder("AUDIO/"), "folders \"Audio\" and \"AUDIO\""},
        {"beyond ASCII", ZipBuilder().file("Ärende.txt", "a").file("ärende.txt", "b"), "only in letter case"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        QTemporaryDir dir;
        const QString zipPath = dir.filePath("case.zip");
        ZipBuilder().file("first.txt", "first").append(c.zip).write(zipPath);

        const std::string error = errorOf([&] { ZipArchive::extract(zipPath, dir.filePath("card/book")); });

        EXPECT_THAT(error, HasSubstr("Refusing to unpack"));
        EXPECT_THAT(error, HasSubstr(c.reason));
        EXPECT_EQ(tree(dir.path()), QStringList({"case.zip"})) << "nothing written anywhere";
    }
    // The very same name twice: the later file would replace the earlier.
    ZipBuilder().file("first.txt", "first").file("a.mp3", "a").file("b.mp3", "b").write(path("twice.zip"));
    ZipBuilder::replaceBytes(path("twice.zip"), "b.mp3", "a.mp3");
    EXPECT_THAT(errorOf([&] { ZipArchive::extract(path("twice.zip"), path("twice")); }),
                HasSubstr("holds this file twice"));
    EXPECT_FALSE(QFileInfo::exists(path("twice")));
    // One folder spelled alike throughout is one folder.
    ZipBuilder().folder("Audio/").file("Audio/x.mp3", "a").file("Audio/y.mp3", "b").write(path("same.zip"));
    ZipArchive::extract(path("same.zip"), path("same"));
    EXPECT_EQ(tree(path("same")), QStringList({"Audio", "Audio/x.mp3", "Audio/y.mp3"}));
}

// The declared sizes are what a copy weighs against a card's free space; a
// sum past a file's largest size used to wrap round to a small or negative one.
TEST_F(ZipArchiveTest, RefusesSizesThatAddUpBeyondAnyFile)
{
    const quint64 big = quint64(1) << 62;
    const struct
    {
        const char *what;
        std::vector<std::pair<QByteArray, quint64>> sizes;
        bool damaged;
    } cases[] = {
        {"wraps round to 139 bytes", {{"a.txt", 155}, {"b.mp3", ~quint64(0) - 15}}, true},
        {"one entry past the signed range", {{"b.mp3", (quint64(1) << 63) + 1}}, true},
        {"sum past the signed range", {{"a.mp3", big}, {"b.mp3", big}}, true},
        {"the largest representable", {{"a.mp3", big}, {"b.mp3", big - 1}}, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        const QString zipPath = path("sizes.zip");
        ZipBuilder::writeDeclaringSizes(zipPath, c.sizes);
        ZipArchive zip;
        const std::string error = errorOf([&] { zip.open(zipPath); });
        if (c.damaged) {
            EXPECT_THAT(error, HasSubstr("Damaged archive"));
            EXPECT_FALSE(zip.isOpen());
        } else {
            EXPECT_EQ(error, "(no error)");
            quint64 sum = 0;
            for (const auto &entry : c.sizes)
                sum += entry.second;
            EXPECT_EQ(zip.totalUncompressedSize(), sum);
        }
    }
}

// The book list reads an archive through libzip, which takes the first end
// record that leads to a directory; the extraction read the last one. Two
// readings could list one book and unpack another: such an archive is
// refused, by the reader as well as by the extraction.
TEST_F(ZipArchiveTest, RefusesArchivesWhoseDirectoryReadsMoreThanOneWay)
{
    const struct
    {
        const char *what;
        std::function<void(const QString &)> damage;
    } cases[] = {
        // A second directory that lists the same records is the same
        // reading; this one leads b.txt to a.txt's data.
        {"a second directory after the first", [](const QString &p) { ZipBuilder::appendDirectory(p, {{"b.txt", 0}}); }},
        {"a Zip64 record leading elsewhere than its end record's own fields",
         [](const QString &p) { ZipBuilder::appendDirectory(p, {}, true); }},
        // The local header check used to read before its buffer here:
        // the offset plus the header's length wrapped round.
        {"a second directory with an offset near the end of 64 bits",
         [](const QString &p) { ZipBuilder::appendDirectory(p, {{"b.txt", ~quint64(0) - 20}}); }},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        QTemporaryDir dir;
        const QString zipPath = dir.filePath("two.zip");
        ZipBuilder().file("a.txt", "first").file("b.txt", "second", false).write(zipPath);
        c.damage(zipPath);
        const std::string damaged = "Damaged archive " + zipPath.toStdString() + ": ";

        ZipArchive zip;
        EXPECT_THAT(refusalOf([&] { zip.open(zipPath); }), testing::StartsWith(damaged));
        EXPECT_FALSE(zip.isOpen());
        EXPECT_THAT(refusalOf([&] { zip.open(zipPath, true); }), testing::StartsWith(damaged));
        EXPECT_THAT(refusalOf([&] { ZipArchive::extract(zipPath, dir.filePath("out")); }),
                    testing::StartsWith(damaged));
        EXPECT_EQ(tree(dir.path()), QStringList({"two.zip"})) << "nothing written";
    }
}

// What is one reading stays readable: an end record repeated after the
// first that names the same directory, and a zip stored as the last entry,
// whose own end record lies among the archive's last bytes.
TEST_F(ZipArchiveTest, OneDirectoryFoundTwiceOrAZipInsideIsStillOneReading)
{
    ZipBuilder().file("a.txt", "first").file("b.txt", "second").write(path("repeated.zip"));
    ZipBuilder::appendBytes(path("repeated.zip"), ZipBuilder::endRecord(path("repeated.zip")));
    ZipBuilder().file("inner.txt", "inside").write(path("inner.zip"));
    ZipBuilder().file("a.txt", "first").file("inner.zip", fileContent(path("inner.zip"))).write(path("outer.zip"));

    ZipArchive::extract(path("repeated.zip"), path("repeated"));
    EXPECT_EQ(fileContent(path("repeated/b.txt")), QByteArray("second"));
    ZipArchive::extract(path("outer.zip"), path("outer"));
    EXPECT_EQ(fileContent(path("outer/inner.zip")), fileContent(path("inner.zip")));
}

// bsdtar's unpacking of zipPath into folder; empty when it fails.
QString bsdtarExtract(const QString &zipPath, const QString &folder)
{
    QDir().mkpath(folder);
    QProcess bsdtar;
    // Names beyond ASCII are written as UTF-8 only in a UTF-8 locale.
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("LC_ALL", "C.UTF-8");
    bsdtar.setProcessEnvironment(environment);
    bsdtar.start("bsdtar", {"-xf", zipPath, "-C", folder});
    if (!bsdtar.waitForFinished(60000) || bsdtar.exitStatus() != QProcess::NormalExit || bsdtar.exitCode() != 0)
        return QString::fromLocal8Bit(bsdtar.readAllStandardError()).prepend("bsdtar failed: ");
    return {};
}

// Every file below root with its content, folders with none.
std::map<QString, QByteArray> contents(const QString &root)
{
    std::map<QString, QByteArray> found;
    for (const QString &name : tree(root)) {
        const QString full = root + "/" + name;
        found[QFileInfo(full).isDir() ? name + "/" : name] = QFileInfo(full).isDir() ? QByteArray() : fileContent(full);
    }
    return found;
}

// A book of two stored files and its directory, without an end record.
struct SmallBook
{
    RawZip zip;
    qint64 directoryAt = 0, directorySize = 0;

    SmallBook()
    {
        const RawZip::Entry a{"a.txt", "first"}, b{"b.txt", "second"};
        const qint64 aAt = zip.local(a), bAt = zip.local(b);
        directoryAt = zip.directory({{a, aAt}, {b, bAt}});
        directorySize = zip.size() - directoryAt;
    }
};

// Books A and B under one name, a directory naming A and, gap bytes
// later, one naming B (each offset lowered by the first's length and the
// gap when shifted, as a reader that takes the directory to end at its end
// record shifts them back), then an end record naming the first.
void writeTwoDirectories(const QString &zipPath, const QByteArray &second, int gap, bool shifted)
{
    RawZip zip;
    const RawZip::Entry a{"a.txt", QByteArray("book A. ").repeated(20)}, b{"a.txt", QByteArray("book B. ").repeated(20)};
    // The data the second directory names comes last, so that its offset
    // lowered stays within the file.
    qint64 aAt = 0, bAt = 0;
    if (second == "A") {
        bAt = zip.local(b);
        aAt = zip.local(a);
    } else {
        aAt = zip.local(a);
        bAt = zip.local(b);
    }
    const qint64 first = zip.directory({{a, aAt}});
    const qint64 firstSize = zip.size() - first;
    zip.bytes(QByteArray(gap, '\0'));
    const qint64 named = second == "A" ? aAt : bAt;
    zip.directory({{second == "A" ? a : b, shifted ? named - firstSize - gap : named}});
    zip.endRecord(1, quint64(firstSize), quint64(first));
    zip.write(zipPath);
}

// Archives that bsdtar, libzip and unzip read alike, which this layer used
// to refuse or read otherwise: each is read as bsdtar reads it.
TEST_F(ZipArchiveTest, ReadsValidArchivesAsOtherReadersDo)
{
    const QByteArray cp437Name("\x8erende.txt"); // "Ärende.txt" in CP437
    const struct
    {
        const char *what;
        std::function<void(const QString &)> write;
        std::map<QString, QByteArray> expected;
    } cases[] = {
        // Refused before: "its directory reads two ways" (libzip takes the
        // Unicode Path, this layer took the header's name).
        {"a CP437 name with a Unicode Path field",
         [&](const QString &p) {
             RawZip zip;
             const RawZip::Entry entry{cp437Name, "hej", RawZip::unicodePathField(cp437Name, "Ärende.txt"), 0, 0x20};
             const qint64 at = zip.directory({{entry, zip.local(entry)}});
             zip.endRecord(1, quint64(zip.size() - at), quint64(at));
             zip.write(p);
         },
         {{"Ärende.txt", "hej"}}},
        // A Unicode Path whose CRC is not the name's is passed over by all.
        {"a Unicode Path field for another name",
         [&](const QString &p) {
             RawZip zip;
             const RawZip::Entry entry{"plain.txt", "hej", RawZip::unicodePathField("other.txt", "Annat.txt")};
             const qint64 at = zip.directory({{entry, zip.local(entry)}});
             zip.endRecord(1, quint64(zip.size() - at), quint64(at));
             zip.write(p);
         },
         {{"plain.txt", "hej"}}},
        // Refused before: "it holds more than one directory".
        {"a stored empty zip as the last entry",
         [](const QString &p) {
             ZipBuilder().file("a.txt", "first").file("empty.zip", RawZip::endRecordBytes(0, 0, 0)).write(p);
         },
         {{"a.txt", "first"}, {"empty.zip", RawZip::endRecordBytes(0, 0, 0)}}},
        {"a text holding an empty end record as the last entry",
         [](const QString &p) {
             ZipBuilder().file("a.txt", "first").file("note.txt", "bytes: " + RawZip::endRecordBytes(0, 0, 0)).write(p);
         },
         {{"a.txt", "first"}, {"note.txt", "bytes: " + RawZip::endRecordBytes(0, 0, 0)}}},
        // Written as files before.
        {"a folder without a trailing slash, MS-DOS attributes",
         [](const QString &p) {
             RawZip zip;
             const RawZip::Entry folder{"Ljud", {}, {}, 0, 0x10}, file{"a.txt", "first"};
             const qint64 folderAt = zip.local(folder), fileAt = zip.local(file);
             const qint64 at = zip.directory({{folder, folderAt}, {file, fileAt}});
             zip.endRecord(2, quint64(zip.size() - at), quint64(at));
             zip.write(p);
         },
         {{"Ljud/", {}}, {"a.txt", "first"}}},
        {"a folder without a trailing slash, Unix attributes",
         [](const QString &p) {
             RawZip zip;
             const RawZip::Entry folder{"Ljud", {}, {}, 3, (S_IFDIR | 0755u) << 16}, file{"a.txt", "first"};
             const qint64 folderAt = zip.local(folder), fileAt = zip.local(file);
             const qint64 at = zip.directory({{folder, folderAt}, {file, fileAt}});
             zip.endRecord(2, quint64(zip.size() - at), quint64(at));
             zip.write(p);
         },
         {{"Ljud/", {}}, {"a.txt", "first"}}},
        // Read as before: bsdtar and unzip read the second directory, which
        // leads where the first does.
        {"a directory ending before its end record, the same after it",
         [](const QString &p) { writeTwoDirectories(p, "A", 7, true); },
         {{"a.txt", QByteArray("book A. ").repeated(20)}}},
        {"a Zip64 end record",
         [](const QString &p) {
             SmallBook book;
             const quint64 size = quint64(book.directorySize), at = quint64(book.directoryAt);
             book.zip.zip64EndRecord(2, size, at);
             book.zip.endRecord(0xffff, 0xffffffff, 0xffffffff);
             book.zip.write(p);
         },
         {{"a.txt", "first"}, {"b.txt", "second"}}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        QTemporaryDir dir;
        const QString zipPath = dir.filePath("valid.zip");
        c.write(zipPath);

        EXPECT_EQ(errorOf([&] { ZipArchive::extract(zipPath, dir.filePath("ours")); }), "(no error)");
        EXPECT_EQ(contents(dir.filePath("ours")), c.expected);
        ASSERT_EQ(bsdtarExtract(zipPath, dir.filePath("bsdtar")), QString());
        EXPECT_EQ(contents(dir.filePath("bsdtar")), c.expected);
    }
}

// Archives that programs read in more than one way, so that what a virus
// scanner or a file manager sees is not what would be copied: refused, by
// the book reader as well as by the extraction.
TEST_F(ZipArchiveTest, RefusesArchivesThatReadTwoWays)
{
    // A's text and B's: one size, one CRC, other data.
    const QByteArray textA = "version A of the text";
    const QByteArray textB = RawZip::withCrc("version B of the ", RawZip::crc32(textA));
    ASSERT_EQ(textA.size(), textB.size());
    // One entry "u.mp3" whose Unicode Path field of that version names it "b.mp3".
    const auto unicodePathOfVersion = [](quint8 version) {
        return [version](const QString &p) {
            RawZip zip;
            const RawZip::Entry entry{"u.mp3", "audio", RawZip::unicodePathField("u.mp3", "b.mp3", version)};
            const qint64 at = zip.directory({{entry, zip.local(entry)}});
            zip.endRecord(1, quint64(zip.size() - at), quint64(at));
            zip.write(p);
        };
    };
    const struct
    {
        const char *what;
        std::function<void(const QString &)> write;
        const char *reason;
    } cases[] = {
        // The end record's own fields name directory A, its Zip64 record B;
        // an end record before names B with a count that does not fit.
        // bsdtar and libzip unpacked B; this layer unpacked A.
        {"a Zip64 record leading to another directory",
         [&](const QString &p) {
             RawZip zip;
             const RawZip::Entry a{"a.txt", textA}, b{"a.txt", textB};
             const qint64 aAt = zip.local(a), bAt = zip.local(b);
             const qint64 directoryA = zip.directory({{a, aAt}});
             const qint64 directoryB = zip.directory({{b, bAt}});
             const quint64 size = quint64(zip.size() - directoryB);
             zip.endRecord(7, size, quint64(directoryB));
             zip.zip64EndRecord(1, size, quint64(directoryB));
             zip.endRecord(1, size, quint64(directoryA));
             zip.write(p);
         },
         "lead to different directories"},
        // The last end record names directory B and bytes after it, which
        // unzip reads as B; libzip took the first, A, and so did this layer.
        {"the last end record leading to another directory than the first",
         [&](const QString &p) {
             RawZip zip;
             const RawZip::Entry a{"a.txt", textA}, b{"a.txt", textB};
             const qint64 aAt = zip.local(a), bAt = zip.local(b);
             const qint64 directoryA = zip.directory({{a, aAt}});
             const qint64 directoryB = zip.directory({{b, bAt}});
             zip.bytes(QByteArray(10, '\0'));
             const quint64 sizeB = quint64(zip.size() - directoryB);
             zip.endRecord(1, quint64(directoryB - directoryA), quint64(directoryA));
             zip.endRecord(1, sizeB, quint64(directoryB));
             zip.write(p);
         },
         "leads elsewhere"},
        // bsdtar lists nothing, libzip the book (refused before as well).
        {"an empty end record in the comment",
         [](const QString &p) {
             SmallBook book;
             book.zip.endRecord(2, quint64(book.directorySize), quint64(book.directoryAt),
                                RawZip::endRecordBytes(0, 0, 0));
             book.zip.write(p);
         },
         "leads elsewhere"},
        // bsdtar and unzip read the directory that ends at the end record,
        // each offset shifted by the distance to the one the record names:
        // book B (unzip also where they are not shifted, and bsdtar fails
        // then); libzip and this layer read book A.
        {"a second directory just before the end record",
         [](const QString &p) { writeTwoDirectories(p, "B", 0, true); }, "ends before its end record"},
        {"a second directory just before the end record, a gap between",
         [](const QString &p) { writeTwoDirectories(p, "B", 7, true); }, "ends before its end record"},
        {"a second directory just before the end record, offsets not shifted",
         [](const QString &p) { writeTwoDirectories(p, "B", 0, false); }, "ends before its end record"},
        // bsdtar lists nothing, unzip the book.
        {"a gap between the directory and its end record",
         [](const QString &p) {
             SmallBook book;
             book.zip.bytes(QByteArray(7, '\0'));
             book.zip.endRecord(2, quint64(book.directorySize), quint64(book.directoryAt));
             book.zip.write(p);
         },
         "ends before its end record"},
        // bsdtar, unzip and 7z take the field's name, libzip and this layer
        // took the header's.
        {"a Unicode Path field of version 0", unicodePathOfVersion(0), "Unicode Path field of entry u.mp3"},
        // bsdtar takes the field's name, unzip and 7z the header's.
        {"a Unicode Path field of version 2", unicodePathOfVersion(2), "Unicode Path field of entry u.mp3"},
        // bsdtar makes a folder of it, unzip a file with the data; this
        // layer wrote the file.
        {"a folder by its attributes that holds data",
         [](const QString &p) {
             RawZip zip;
             const RawZip::Entry folder{"Ljud", "data", {}, 0, 0x10};
             const qint64 at = zip.directory({{folder, zip.local(folder)}});
             zip.endRecord(1, quint64(zip.size() - at), quint64(at));
             zip.write(p);
         },
         "its attributes make it a folder, yet it holds data"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        QTemporaryDir dir;
        const QString zipPath = dir.filePath("two.zip");
        c.write(zipPath);

        const std::string refusal = refusalOf([&] { ZipArchive::extract(zipPath, dir.filePath("out")); });
        EXPECT_THAT(refusal, HasSubstr(c.reason));
        EXPECT_EQ(tree(dir.path()), QStringList({"two.zip"})) << "nothing written";
    }
}

// An archive whose last 64 kB hold thousands of end records: each was
// followed to its directory and read whole, and libzip compared every
// directory reached by reading all its local headers, which took minutes
// for a large book. The same where they stand just before the directory's
// end record, beyond the last 64 kB (copies of the end record follow it):
// libzip, shown the archive up to that record, still found and compared
// them all. Opening reads about the directory and the last 64 kB, and never
// more than the file, whatever they hold.
TEST_F(ZipArchiveTest, EndRecordsFillingTheLast64kBCostOneReading)
{
    enum class Shape
    {
        SameDirectory,    // in the comment, each names the book's directory
        Nowhere,          // in the comment, each names the file's start up to itself
        PastTheDirectory, // before the end record, each names the directory and what follows it up to itself
        InTheLastRecord,  // in the directory's last record's comment, each names the records after some record
                          // up to the last
        InAStoredFile,    // in the last file, stored, after a copy of the directory's records, each names the
                          // copy's records after some record
    };
    const struct
    {
        const char *what;
        Shape shape;
        const char *refusal; // null: opens
        bool boundedByTheFile;
    } cases[] = {
        {"all leading to the directory", Shape::SameDirectory, nullptr, false},
        {"all leading nowhere", Shape::Nowhere, "leads elsewhere", false},
        {"each a directory that runs on", Shape::PastTheDirectory, "more directories than can be read", true},
        {"each part of the directory, in its last record", Shape::InTheLastRecord, nullptr, false},
        {"each part of a copy of the directory, in a stored file", Shape::InAStoredFile, nullptr, false},
    };
    // As many end records as a comment holds, and as many copies of the
    // directory's end record as may follow it.
    const int flood = (65535 - 22) / 22;
    const int copies = 65535 / 22;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        QTemporaryDir dir;
        const QString zipPath = dir.filePath("flood.zip");
        RawZip zip;
        std::vector<std::pair<RawZip::Entry, qint64>> entries;
        for (int i = 0; i < 40; ++i) {
            RawZip::Entry entry{QByteArray("a") + QByteArray::number(i) + ".mp3",
                                ZipBuilder::randomBytes(QByteArray::number(i), 100000)};
            entries.emplace_back(entry, zip.local(entry));
        }
        if (c.shape == Shape::InTheLastRecord || c.shape == Shape::InAStoredFile) {
            RawZip::Entry last = entries.back().first;
            entries.pop_back();
            RawZip records;
            records.directory(entries);
            if (c.shape == Shape::InTheLastRecord) {
                const qint64 directoryAt = zip.size() + 30 + last.name.size() + last.content.size();
                last.comment = RawZip::endRecordsNamingParts(records, directoryAt, flood);
            } else {
                const qint64 contentAt = zip.size() + 30 + last.name.size();
                last.content = records.data() + RawZip::endRecordsNamingParts(records, contentAt, flood);
            }
            entries.emplace_back(last, zip.local(last));
        }
        const qint64 directoryAt = zip.directory(entries);
        const quint64 directorySize = quint64(zip.size() - directoryAt);
        // A byte between the directory and what runs on, so that none of
        // those end records names the directory alone.
        if (c.shape == Shape::PastTheDirectory)
            zip.bytes("!");
        QByteArray records;
        const qint64 recordsAt = c.shape == Shape::PastTheDirectory ? zip.size() : zip.size() + 22;
        while (records.size() + 22 <= 65535 - 22) {
            const quint64 at = quint64(recordsAt + records.size());
            records += c.shape == Shape::SameDirectory ? RawZip::endRecordBytes(40, directorySize, quint64(directoryAt))
                       : c.shape == Shape::Nowhere     ? RawZip::endRecordBytes(1, at, 0)
                                                       : RawZip::endRecordBytes(40, at - quint64(directoryAt),
                                                                                quint64(directoryAt));
        }
        if (c.shape == Shape::PastTheDirectory) {
            zip.bytes(records);
            zip.endRecord(40, directorySize, quint64(directoryAt));
        } else if (c.shape == Shape::SameDirectory || c.shape == Shape::Nowhere) {
            zip.endRecord(40, directorySize, quint64(directoryAt), records.leftJustified(65535, '\0'));
        } else {
            for (int i = 0; i <= copies; ++i)
                zip.endRecord(40, directorySize, quint64(directoryAt));
        }
        zip.write(zipPath);

        ZipArchive archive;
        const std::string error = errorOf([&] { archive.open(zipPath); });
        if (!c.refusal) {
            EXPECT_EQ(error, "(no error)");
            EXPECT_EQ(archive.entryCount(), 40);
        } else {
            EXPECT_THAT(error, HasSubstr(c.refusal));
        }
        // The last 64 kB, the directory twice (once for libzip) and little
        // more; where each end record leads to a place to be read whole, no
        // more than the file (4 MB) besides.
        const quint64 bound = 65577 + 2 * directorySize + 64 * 1024;
        EXPECT_LT(archive.bytesReadAtOpen(), bound + (c.boundedByTheFile ? quint64(zip.size()) : 0));
    }
}

// Deflated entries up to some size are inflated whole, larger ones in a
// stream; what is accepted must not depend on which.
TEST_F(ZipArchiveTest, DeflatedEntriesAreJudgedAlikeWhateverTheirSize)
{
    const qint64 small = 1024 * 1024, large = 17 * 1024 * 1024;
    const struct
    {
        const char *what;
        qint64 size;
        bool finalBlock;
        bool accepted;
    } cases[] = {
        // zlib, and so libzip, reads no data as no bytes.
        {"empty, without any data", 0, false, true},
        {"small, whole", small, true, true},
        {"large, whole", large, true, true},
        {"small, without its final block", small, false, false},
        {"large, without its final block", large, false, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        QTemporaryDir dir;
        const QString zipPath = dir.filePath("a.zip");
        const QByteArray content = ZipBuilder::randomBytes("a.mp3", c.size);
        ZipBuilder::writeDeflatedAsIs(zipPath, "a.mp3",
                                      c.size == 0 ? QByteArray() : ZipBuilder::storedBlocks(content, c.finalBlock),
                                      content);

        const std::string error = errorOf([&] { ZipArchive::extract(zipPath, dir.filePath("out")); });
        ZipArchive zip;
        zip.open(zipPath);
        QByteArray read;
        const std::string readError = errorOf([&] { read = zip.readEntry(0); });
        if (c.accepted) {
            EXPECT_EQ(error, "(no error)");
            EXPECT_EQ(fileContent(dir.filePath("out/a.mp3")), content);
            EXPECT_EQ(readError, "(no error)");
            EXPECT_EQ(read, content);
        } else {
            EXPECT_THAT(error, HasSubstr("Damaged archive"));
            EXPECT_TRUE(tree(dir.filePath("out")).isEmpty());
            EXPECT_THAT(readError, HasSubstr("Damaged archive"));
        }
    }
}

// Only a regular file is an archive; a FIFO in its place must not block the
// open until something writes into it.
TEST_F(ZipArchiveTest, RefusesWhatIsNotARegularFile)
{
    ZipBuilder().file("a.txt", "a").write(path("real.zip"));
    ASSERT_EQ(::mkfifo(QFile::encodeName(path("fifo.zip")).constData(), 0600), 0);
    ASSERT_TRUE(QFile::link("/dev/zero", path("zero.zip")));
    ASSERT_TRUE(QFile::link(path("fifo.zip"), path("to-fifo.zip")));
    ASSERT_TRUE(QDir().mkpath(path("folder.zip")));

    for (const char *name : {"fifo.zip", "zero.zip", "to-fifo.zip", "folder.zip"}) {
        SCOPED_TRACE(name);
        auto opening = std::async(std::launch::async, [&] {
            return refusalOf([&] { ZipArchive::extract(path(name), path("out")); });
        });
        if (opening.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
            ADD_FAILURE() << "the open blocks";
            // A writer lets the blocked open go on.
            ::close(::open(QFile::encodeName(path("fifo.zip")).constData(), O_WRONLY | O_NONBLOCK));
        }
        EXPECT_THAT(opening.get(), testing::AllOf(testing::StartsWith("Cannot open"), HasSubstr("not a regular file")));
    }
    EXPECT_FALSE(QFileInfo::exists(path("out")));
}

// The data runs out while the file is read (another program cut it): the
// message says so instead of whatever system error came before.
TEST_F(ZipArchiveTest, AReadThatEndsEarlyGivesItsOwnCause)
{
    const qint64 size = 3 * 1024 * 1024;
    ZipBuilder().file("a.txt", "first").randomFile("b.mp3", size).write(path("a.zip"));
    const qint64 cut = ZipBuilder::dataOffset(path("a.zip"), "b.mp3") + size / 2;

    ZipArchive zip;
    zip.open(path("a.zip"), true);
    const std::string error = errorOf([&] {
        zip.extractTo(path("out"), [&](const ZipProgress &p) {
            if (p.filePath.endsWith("a.txt"))
                ZipBuilder::truncate(path("a.zip"), cut);
            return true;
        });
    });

    EXPECT_THAT(error, HasSubstr("b.mp3"));
    EXPECT_THAT(error, HasSubstr("ends early"));
    EXPECT_THAT(error, testing::Not(HasSubstr("File exists")));
    EXPECT_EQ(tree(path("out")), QStringList({"a.txt"}));
}

// A damaged entry fails with a clear message and never shows under its name;
// no temporary file stays behind. What is found before anything is written
// is a refusal, which a copy passes over to go on with other books.
TEST_F(ZipArchiveTest, DamagedArchivesFailWithoutPartialFiles)
{
    const qint64 size = 3 * 1024 * 1024;
    const qint64 large = 17 * 1024 * 1024;
    const struct
    {
        const char *what;
        bool stored;
        std::function<void(const QString &)> damage;
        const char *message;
        bool refused = false;
        qint64 entrySize = size;
    } cases[] = {
        {"bad crc, stored", true, [](const QString &p) { ZipBuilder::corruptData(p, "b.mp3", 2 * 1024 * 1024); },
         "CRC error"},
        {"bad data, deflated", false, [](const QString &p) { ZipBuilder::corruptData(p, "b.mp3", 1000); }, "Damaged"},
        {"size too small, stored", true, [](const QString &p) { ZipBuilder::setUncompressedSize(p, "b.mp3", 1000); },
         "stored with two different sizes", true},
        {"size too large, deflated", false,
         [size](const QString &p) { ZipBuilder::setUncompressedSize(p, "b.mp3", quint32(size + 10)); }, "Damaged"},
        {"size too small, deflated", false,
         [](const QString &p) { ZipBuilder::setUncompressedSize(p, "b.mp3", 1000); }, "Damaged"},
        {"sizes disagree with the local header", true,
         [](const QString &p) {
             ZipBuilder::setUncompressedSize(p, "b.mp3", 1000, ZipBuilder::Header::Central);
         },
         "Damaged archive", true},
        {"the local header disagrees", false,
         [](const QString &p) { ZipBuilder::setUncompressedSize(p, "b.mp3", 1000, ZipBuilder::Header::Local); },
         "local header disagrees", true},
        {"cut short", true,
         [size](const QString &p) { ZipBuilder::truncate(p, ZipBuilder::dataOffset(p, "b.mp3") + size / 2); },
         "Cannot open", true},
        // Deflated entries this large are read in a stream rather than whole.
        {"bad data, deflated, large", false,
         [](const QString &p) { ZipBuilder::corruptData(p, "b.mp3", 1000); }, "Damaged", false, large},
        {"size too small, deflated, large", false,
         [](const QString &p) { ZipBuilder::setUncompressedSize(p, "b.mp3", 1000); }, "Damaged", false, large},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        QTemporaryDir dir;
        const QString zipPath = dir.filePath("damaged.zip");
        const QString target = dir.filePath("out");
        ZipBuilder()
            .file("a.txt", "first")
            .randomFile("b.mp3", c.entrySize, c.stored)
            .file("c.txt", "last")
            .write(zipPath);
        c.damage(zipPath);

        const std::string refusal = refusalOf([&] { ZipArchive::extract(zipPath, target); });
        EXPECT_THAT(refusal, HasSubstr(c.message));
        EXPECT_EQ(refusal.rfind("(not refused)", 0) != 0, c.refused) << refusal;
        if (c.refused) {
            EXPECT_FALSE(QFileInfo::exists(target)) << "nothing written";
        }

        const QStringList left = tree(target);
        EXPECT_FALSE(left.contains("b.mp3"));
        EXPECT_FALSE(left.contains("c.txt"));
        EXPECT_TRUE(left.filter(".part").isEmpty()) << left.join(", ").toStdString();
    }
}

// Opening with the consistency check compares every local header with the
// directory, as an extraction does before it writes.
TEST_F(ZipArchiveTest, TheConsistencyCheckAtOpeningComparesLocalHeaders)
{
    ZipBuilder().file("a.txt", "first").file("b.txt", "second").write(path("a.zip"));
    ZipBuilder::setUncompressedSize(path("a.zip"), "b.txt", 1000, ZipBuilder::Header::Local);

    ZipArchive zip;
    EXPECT_EQ(errorOf([&] { zip.open(path("a.zip")); }), "(no error)");
    EXPECT_THROW(zip.open(path("a.zip"), true), ZipRefused);
    EXPECT_FALSE(zip.isOpen());
}

TEST_F(ZipArchiveTest, StoppingFromTheCallbackLeavesNoPartialFile)
{
    ZipBuilder().randomFile("a.mp3", 3 * 1024 * 1024).write(path("a.zip"));

    EXPECT_THROW(ZipArchive::extract(path("a.zip"), path("out1"), [](const ZipProgress &) { return false; }),
                 ZipAborted);
    EXPECT_TRUE(tree(path("out1")).isEmpty());

    struct Cancelled
    {
    };
    EXPECT_THROW(ZipArchive::extract(path("a.zip"), path("out2"), [](const ZipProgress &) -> bool { throw Cancelled(); }),
                 Cancelled);
    EXPECT_TRUE(tree(path("out2")).isEmpty());
}

TEST_F(ZipArchiveTest, WriteErrorsCarryTheSystemsText)
{
    ZipBuilder().file("small.txt", "fits").randomFile("big.mp3", 2 * 1024 * 1024).write(path("a.zip"));

    // A file size limit makes the write of the large file fail half-way.
    struct rlimit saved;
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
    const auto previousHandler = std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit limited = saved;
    limited.rlim_cur = 1024 * 1024;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limited), 0);
    std::string error;
    int systemError = 0;
    try {
        ZipArchive::extract(path("a.zip"), path("out"));
    } catch (const ZipError &e) {
        error = e.what();
        systemError = e.systemError();
    }
    setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, previousHandler);

    EXPECT_THAT(error, HasSubstr("Cannot write " + path("out/big.mp3").toStdString() + ": File too large"));
    EXPECT_EQ(systemError, EFBIG);
    EXPECT_EQ(tree(path("out")), QStringList({"small.txt"}));
}

// A full card and a read-only card, each a small tmpfs in a private mount
// namespace; the extraction runs in a child copy of this test program.
class ZipArchiveOnSmallCardTest : public ZipArchiveTest
{
protected:
    // Runs the DISABLED_ test named child inside a namespace with a tmpfs of
    // 512 kB mounted on the returned folder; skips when that is not allowed here.
    void runInNamespace(const char *child, const char *mountOptions)
    {
        ZipBuilder().file("small.txt", "fits").randomFile("big.mp3", 1024 * 1024).write(path("a.zip"));
        ASSERT_TRUE(QDir().mkpath(path("card")));
        QProcess process;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("KAVRELO_TEST_ARCHIVE", path("a.zip"));
        env.insert("KAVRELO_TEST_CARD", path("card"));
        process.setProcessEnvironment(env);
        const QStringList unshare = geteuid() == 0 ? QStringList{"-m"} : QStringList{"-r", "-m"};
        process.start("unshare", unshare + QStringList{
            "sh", "-c", "mount -t tmpfs -o size=512k tmpfs \"$1\" && mount -o remount,\"$2\" \"$1\" || exit 77; "
                        "shift 2; exec \"$@\"",
            "sh", path("card"), mountOptions, QCoreApplication::applicationFilePath(),
            "--gtest_also_run_disabled_tests", QStringLiteral("--gtest_filter=*%1").arg(child)});
        ASSERT_TRUE(process.waitForFinished(60000));
        if (process.exitStatus() == QProcess::NormalExit && (process.exitCode() == 77 || process.exitCode() == 1)
            && !process.readAllStandardOutput().contains("[ RUN"))
            return realFileSystemsUnavailable(QStringLiteral("no private mount namespace here: ")
                                              + QString::fromLocal8Bit(process.readAllStandardError()));
        EXPECT_EQ(process.exitCode(), 0) << process.readAllStandardOutput().toStdString()
                                         << process.readAllStandardError().toStdString();
    }
};

TEST_F(ZipArchiveOnSmallCardTest, FullCard) { runInNamespace("DISABLED_ExtractOntoFullCard", "rw"); }
TEST_F(ZipArchiveOnSmallCardTest, ReadOnlyCard) { runInNamespace("DISABLED_ExtractOntoReadOnlyCard", "ro"); }

TEST(ZipArchiveInNamespace, DISABLED_ExtractOntoFullCard)
{
    const QString card = qEnvironmentVariable("KAVRELO_TEST_CARD");
    const std::string error = errorOf([&] {
        ZipArchive::extract(qEnvironmentVariable("KAVRELO_TEST_ARCHIVE"), card + "/book");
    });
    EXPECT_THAT(error, HasSubstr("Cannot write " + (card + "/book/big.mp3").toStdString() + ": No space left on device"));
    EXPECT_EQ(systemErrorOf([&] { ZipArchive::extract(qEnvironmentVariable("KAVRELO_TEST_ARCHIVE"), card + "/book"); }),
              ENOSPC);
    EXPECT_EQ(tree(card), QStringList({"book", "book/small.txt"}));
}

TEST(ZipArchiveInNamespace, DISABLED_ExtractOntoReadOnlyCard)
{
    const QString card = qEnvironmentVariable("KAVRELO_TEST_CARD");
    const std::string error = errorOf([&] {
        ZipArchive::extract(qEnvironmentVariable("KAVRELO_TEST_ARCHIVE"), card + "/book");
    });
    EXPECT_THAT(error, HasSubstr("Cannot create folder " + (card + "/book").toStdString() + ": Read-only file system"));
    EXPECT_EQ(systemErrorOf([&] { ZipArchive::extract(qEnvironmentVariable("KAVRELO_TEST_ARCHIVE"), card + "/book"); }),
              EROFS);
}

// Real file systems on loop devices, in a private mount namespace: the
// tests run in a child copy of this program (see support/RealCards.h).
class ZipArchiveOnLoopDeviceTest : public ZipArchiveTest
{
protected:
    void SetUp() override
    {
        if (!RealCards::insideNamespace())
            GTEST_SKIP() << "runs inside its own mount namespace only";
    }
    void TearDown() override
    {
        for (const QString &folder : std::as_const(m_mounts))
            QProcess::execute("umount", {"-l", folder});
    }

    static void run(const QString &program, const QStringList &arguments, QByteArray *output = nullptr)
    {
        QProcess process;
        process.start(program, arguments);
        ASSERT_TRUE(process.waitForFinished(60000));
        if (output)
            *output = process.readAllStandardOutput();
        ASSERT_EQ(process.exitCode(), 0) << program.toStdString() << ": " << process.readAllStandardError().toStdString();
    }

    // An ext2 file system of size bytes on a loop device over a file,
    // mounted at the returned folder.
    QString mountExt2(const QString &name, qint64 size)
    {
        const QString image = path(name + ".img"), folder = path(name);
        QFile file(image);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly) && file.resize(size));
        file.close();
        run("mkfs.ext2", {"-q", "-F", "-m", "0", image});
        EXPECT_TRUE(QDir().mkpath(folder));
        run("mount", {"-o", "loop", image, folder});
        m_mounts << folder;
        return folder;
    }

    // What the loop device under folder has written to its file so far
    // (sysfs: the seventh field of its stat counts 512-byte sectors).
    static quint64 deviceBytesWritten(const QString &folder)
    {
        struct stat st{};
        if (::stat(QFile::encodeName(folder).constData(), &st) != 0)
            return 0;
        QFile stat(QStringLiteral("/sys/dev/block/%1:%2/stat").arg(major(st.st_dev)).arg(minor(st.st_dev)));
        if (!stat.open(QIODevice::ReadOnly))
            return 0;
        return stat.readAll().simplified().split(' ').value(6).toULongLong() * 512;
    }

    // The file at pathInImage as the image file holds it now (debugfs reads
    // a copy of it); empty when it holds no such file.
    QByteArray fromImage(const QString &name, const QString &pathInImage)
    {
        const QString copy = path(name + "-now.img");
        QFile::remove(copy);
        EXPECT_TRUE(QFile::copy(path(name + ".img"), copy));
        QByteArray content;
        run("debugfs", {"-R", "cat \"" + pathInImage + "\"", copy}, &content);
        return content;
    }

    QStringList m_mounts;
};

// With write-through, every progress report counts only bytes the device
// has been handed and has written, and a report comes at least every
// writeThroughBytes; without it the device lags far behind the reports.
TEST_F(ZipArchiveOnLoopDeviceTest, DISABLED_WriteThroughReportsOnlyWhatTheDeviceHolds)
{
    const QString card = mountExt2("card", 128 * 1024 * 1024);
    const qint64 a = 9 * 1024 * 1024 + 4567, b = 5 * 1024 * 1024;
    ZipBuilder().randomFile("a.mp3", a).randomFile("sub/b.mp3", b, false).textFile("c.smil", 300000)
        .write(path("book.zip"));
    // Not a multiple of the pieces the data comes in.
    const quint64 every = 1000 * 1000;

    const auto extract = [&](const QString &folder, quint64 writeThrough) {
        std::vector<std::pair<ZipProgress, quint64>> seen;
        const quint64 before = deviceBytesWritten(card);
        ZipArchive::extract(
            path("book.zip"), card + "/" + folder,
            [&](const ZipProgress &p) {
                seen.emplace_back(p, deviceBytesWritten(card) - before);
                return true;
            },
            ZipExtractOptions{writeThrough, false});
        return seen;
    };

    const auto through = extract("through", every);
    ASSERT_FALSE(through.empty());
    quint64 previous = 0;
    for (const auto &[report, onDevice] : through) {
        SCOPED_TRACE(report.filePath.toStdString() + " at " + std::to_string(report.fileBytesWritten));
        EXPECT_GE(onDevice, report.bytesWritten);
        EXPECT_LE(report.bytesWritten - previous, every);
        previous = report.bytesWritten;
    }
    EXPECT_EQ(through.back().first.bytesWritten, quint64(a + b + 300000));
    EXPECT_EQ(fileContent(card + "/through/sub/b.mp3"), ZipBuilder::randomBytes("sub/b.mp3", b));

    // The measure sees the page cache: without write-through the first
    // file's last report runs far ahead of the device.
    const auto plain = extract("plain", 0);
    const auto firstComplete = std::find_if(plain.cbegin(), plain.cend(), [](const auto &r) { return r.first.fileComplete; });
    ASSERT_NE(firstComplete, plain.cend());
    EXPECT_LT(firstComplete->second, firstComplete->first.bytesWritten / 2);
}

// With syncEachFile, once the extraction returns, the medium (the loop
// device's file) holds every file and the folders leading to it; without
// it they lie in the page cache only.
TEST_F(ZipArchiveOnLoopDeviceTest, DISABLED_SyncEachFileLeavesTheFilesOnTheMedium)
{
    mountExt2("card", 64 * 1024 * 1024);
    const qint64 a = 2 * 1024 * 1024 + 99;
    ZipBuilder().randomFile("a.mp3", a).textFile("sub/b.smil", 100000).write(path("book.zip"));

    ZipArchive::extract(path("book.zip"), path("card/books/synced"), {}, ZipExtractOptions{0, true});
    EXPECT_EQ(fromImage("card", "/books/synced/a.mp3"), ZipBuilder::randomBytes("a.mp3", a));
    EXPECT_EQ(fromImage("card", "/books/synced/sub/b.smil"), ZipBuilder::textBytes("sub/b.smil", 100000));

    ZipArchive::extract(path("book.zip"), path("card/books/plain"));
    EXPECT_EQ(fileContent(path("card/books/plain/a.mp3")).size(), a);
    EXPECT_TRUE(fromImage("card", "/books/plain/a.mp3").isEmpty()) << "the page cache holds it, not the medium";
}

// A FAT card through FUSE (fusefat): both options work there too (the
// range flush and the folder flush are not what every file system offers).
TEST_F(ZipArchiveOnLoopDeviceTest, DISABLED_BothOptionsOnFatThroughFuse)
{
    FakeSysfs sysfs;
    RealCards cards(sysfs);
    const QString root = cards.add(RealCards::Kind::Fat, "FAT", 32 * 1024 * 1024);
    ASSERT_FALSE(root.isEmpty()) << cards.error().toStdString();
    const qint64 a = 3 * 1024 * 1024 + 5;
    ZipBuilder().randomFile("a.mp3", a).textFile("sub/b.smil", 100000).write(path("book.zip"));

    std::vector<ZipProgress> reports;
    ZipArchive::extract(
        path("book.zip"), root + "BOOK",
        [&](const ZipProgress &p) {
            reports.push_back(p);
            return true;
        },
        ZipExtractOptions{1024 * 1024, true});

    EXPECT_EQ(fileContent(root + "BOOK/a.mp3"), ZipBuilder::randomBytes("a.mp3", a));
    EXPECT_EQ(fileContent(root + "BOOK/sub/b.smil"), ZipBuilder::textBytes("sub/b.smil", 100000));
    ASSERT_FALSE(reports.empty());
    EXPECT_EQ(reports.back().bytesWritten, quint64(a + 100000));
}

// A card whose writeback fails (the loop device's file lies on a full
// tmpfs) while writes succeed: the flush of either option fails, a write
// error with the system's number, and the file never shows under its name.
TEST_F(ZipArchiveOnLoopDeviceTest, DISABLED_AFailingFlushIsAWriteError)
{
    FakeSysfs sysfs;
    RealCards cards(sysfs);
    const QString root = cards.add(RealCards::Kind::FailingWriteback, "TRASIG", 32 * 1024 * 1024);
    ASSERT_FALSE(root.isEmpty()) << cards.error().toStdString();
    ZipBuilder().file("a.txt", "first").randomFile("b.mp3", 16 * 1024 * 1024).write(path("book.zip"));

    for (const ZipExtractOptions &options : {ZipExtractOptions{1024 * 1024, false}, ZipExtractOptions{0, true}}) {
        SCOPED_TRACE(options.syncEachFile ? "syncEachFile" : "writeThroughBytes");
        const QString folder = root + (options.syncEachFile ? "synced" : "through");
        std::string error;
        int systemError = 0;
        try {
            ZipArchive::extract(path("book.zip"), folder, {}, options);
        } catch (const ZipError &e) {
            error = e.what();
            systemError = e.systemError();
        }
        EXPECT_THAT(error, testing::StartsWith("Cannot write " + folder.toStdString() + "/"));
        EXPECT_THAT(systemError, testing::AnyOf(EIO, ENOSPC));
        EXPECT_FALSE(QFileInfo::exists(folder + "/b.mp3"));
        EXPECT_TRUE(tree(folder).filter(".part").isEmpty());
    }
}

TEST(ZipArchiveOnLoopDevice, FailingFlush) { runWithRealCards("DISABLED_AFailingFlushIsAWriteError"); }
TEST(ZipArchiveOnLoopDevice, WriteThrough) { runWithRealCards("DISABLED_WriteThroughReportsOnlyWhatTheDeviceHolds"); }
TEST(ZipArchiveOnLoopDevice, SyncEachFile) { runWithRealCards("DISABLED_SyncEachFileLeavesTheFilesOnTheMedium"); }
TEST(ZipArchiveOnLoopDevice, FatThroughFuse) { runWithRealCards("DISABLED_BothOptionsOnFatThroughFuse"); }

} // namespace
