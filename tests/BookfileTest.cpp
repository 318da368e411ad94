/*
 * Tests the book-file reader, which takes a zip archive path through TBookfile::setFileName and
 * exposes the book's id, title, author, narrator, description, revision date and uncompressed size
 * through static getters. Each test builds an archive in a temporary directory with
 * DaisyBookBuilder or ZipBuilder, loads it, and checks the getters. The values are static state
 * shared by every load, so a failed load, or one missing ncc.html, must leave nothing of the
 * previous book behind. The tests also cover the free functions nodeValue and readShortDate, and
 * the lock service, which is either passed in or installed with TPlatformServicesScope.
 */
#include "app/Bookfile.h"
#include "platform/FileLocks.h"
#include "platform/ZipArchive.h"
#include "qcore/PlatformServices.h"
#include "support/DaisyBookBuilder.h"
#include "support/FileHolder.h"

#include <QFile>
#include <QStringDecoder>
#include <QStringEncoder>
#include <QTemporaryDir>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <pugixml.hpp>

using testing::HasSubstr;

namespace {

// Expected dates are built from a plain QDate, so they compare equal to a date the reader parsed
// from text with no time part.
TDateTime date(int y, int m, int d)
{
    return TDateTime::fromDate(QDate(y, m, d));
}

class BookfileTest : public testing::Test
{
protected:
    // The reader parses the revision date with the default locale's short format, so each test
    // starts in Swedish, where 2019-03-28 is valid. TearDown puts the system locale back so later
    // tests are not affected.
    void SetUp() override { QLocale::setDefault(QLocale(QLocale::Swedish, QLocale::Sweden)); }
    void TearDown() override { QLocale::setDefault(QLocale::system()); }

    QString path(const QString &name) const { return m_dir.filePath(name); }

    // These are the values expected after a failed read: every getter is back at its default, so
    // no value from an earlier book survives the exception.
    static void expectEmptyValues()
    {
        EXPECT_EQ(TBookfile::Id(), QString());
        EXPECT_EQ(TBookfile::Title(), QString());
        EXPECT_EQ(TBookfile::Author(), QString());
        EXPECT_EQ(TBookfile::Narrator(), QString());
        EXPECT_EQ(TBookfile::Description(), QString());
        EXPECT_EQ(TBookfile::RevisionDate(), TDateTime());
        EXPECT_EQ(TBookfile::UncompressedSize(), 0);
    }

    // Each fixture gets a fresh directory that is removed with it, so archive names can repeat
    // from test to test.
    QTemporaryDir m_dir;
};

// A lock service for which a writer holds every file.
class WriterHoldsEveryFile : public platform::FileLocks
{
public:
    bool canOpenExclusively(const QString &) override { return false; }
    // Records each path it is asked for, so a test can count the reads that went through this
    // service. It then fails with a message naming the path, which the reader should pass on
    // unchanged inside a ZipError.
    int openReadRefusingWriters(const QString &path, QString *error) override
    {
        asked.append(path);
        if (error)
            *error = QStringLiteral("held by a writer: ") + path;
        return -1;
    }
    QStringList asked;
};

// Two books are loaded into the same static state, so the second load must replace the first, not
// merge with it.
TEST_F(BookfileTest, ReadsACompleteBookAndThenABookWithoutNcc)
{
    const DaisyBookBuilder book = DaisyBookBuilder("MTM-4711", "Röda rummet & annat")
                                      .author("August Strindberg")
                                      .narrator("Åsa Läsare")
                                      .description("En roman om <Stockholm>")
                                      .revisionDate("2019-03-28")
                                      .audioFile("a0001.mp3", 100000)
                                      .audioFile("a0002.mp3", 50000, false);
    book.write(path("full.zip"));

    TBookfile::setFileName(path("full.zip"));

    EXPECT_EQ(TBookfile::FileName(), path("full.zip"));
    EXPECT_EQ(TBookfile::Id(), QStringLiteral("MTM-4711"));
    EXPECT_EQ(TBookfile::Title(), QStringLiteral("Röda rummet & annat"));
    EXPECT_EQ(TBookfile::Author(), QStringLiteral("August Strindberg"));
    EXPECT_EQ(TBookfile::Narrator(), QStringLiteral("Åsa Läsare"));
    EXPECT_EQ(TBookfile::Description(), QStringLiteral("En roman om <Stockholm>"));
    EXPECT_EQ(TBookfile::RevisionDate(), date(2019, 3, 28));
    // The size is the sum of the uncompressed entries: master smil, ncc and both audio files at
    // their stated sizes, whatever the builder's third argument is for the second file.
    EXPECT_EQ(TBookfile::UncompressedSize(),
              book.masterSmilDocument().size() + book.nccDocument().size() + 100000 + 50000);

    // The next book has no ncc.html: nothing of the book before may remain.
    DaisyBookBuilder("MTM-2", "Bara titel").withoutNcc().write(path("bare.zip"));
    TBookfile::setFileName(path("bare.zip"));

    EXPECT_EQ(TBookfile::Id(), QStringLiteral("MTM-2"));
    EXPECT_EQ(TBookfile::Title(), QStringLiteral("Bara titel"));
    EXPECT_EQ(TBookfile::Author(), QString());
    EXPECT_EQ(TBookfile::Narrator(), QString());
    EXPECT_EQ(TBookfile::Description(), QString());
    EXPECT_EQ(TBookfile::RevisionDate(), TDateTime());
}

// The master.smil name is matched without regard to case, but only at the archive root. A nested
// copy or an empty archive throws with a fixed message and leaves every value empty.
TEST_F(BookfileTest, OnlyAMasterSmilAtTheTopLevelMakesABook)
{
    DaisyBookBuilder("id-caps", "Versaler").masterSmilName("MASTER.SMIL").write(path("caps.zip"));
    TBookfile::setFileName(path("caps.zip"));
    EXPECT_EQ(TBookfile::Id(), QStringLiteral("id-caps"));

    DaisyBookBuilder("id-nested", "I en mapp").masterSmilName("book/master.smil").write(path("nested.zip"));
    ZipBuilder().write(path("empty.zip"));
    for (const QString &name : {QStringLiteral("nested.zip"), QStringLiteral("empty.zip")}) {
        SCOPED_TRACE(name.toStdString());
        try {
            TBookfile::setFileName(path(name));
            ADD_FAILURE() << "read as a book";
        } catch (const EBookFileMasterSmilNotFoundException &e) {
            EXPECT_EQ(e.Message(), QStringLiteral("master.smil not found"));
        }
        expectEmptyValues();
    }
}

// Every failure to open or trust the archive must come out as a ZipError whose message contains
// the listed text, and must leave the values empty.
TEST_F(BookfileTest, FilesThatCannotBeOpenedPassTheZipError)
{
    QFile text(path("text.zip"));
    ASSERT_TRUE(text.open(QIODevice::WriteOnly));
    text.write("plain text, no archive");
    text.close();
    DaisyBookBuilder("id", "Skrivs fortfarande").write(path("busy.zip"));
    // Two directories could list one book and unpack another: the second
    // leads ncc.html to master.smil's data.
    DaisyBookBuilder("id-2", "Två kataloger").write(path("two.zip"));
    ZipBuilder::appendDirectory(path("two.zip"), {{"ncc.html", 0}});
    // The writer must stay alive through the whole loop, so busy.zip is held while its case runs.
    FileHolder writer(path("busy.zip"), FileHolder::Mode::Write);
    ASSERT_TRUE(writer.isHolding());

    const struct
    {
        const char *file;
        const char *message;
    } cases[] = {
        {"missing.zip", "No such file or directory"},
        {"text.zip", "Not a zip archive"},
        {"busy.zip", "another program is writing"},
        {"two.zip", "Damaged archive"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.file);
        EXPECT_THAT([&] { TBookfile::setFileName(path(c.file)); },
                    testing::ThrowsMessage<platform::ZipError>(HasSubstr(c.message)));
        expectEmptyValues();
    }
}

// The master smil "<smil/>" plus three spaces is 10 bytes, and 10 + 20 + 30 = 60. There is no ncc,
// and the trailing spaces show that raw entry bytes are counted, not parsed content.
TEST_F(BookfileTest, SizeIsTheSumOfTheDirectory)
{
    DaisyBookBuilder("x", "y")
        .masterSmil("<smil/>   ")
        .withoutNcc()
        .file("a.mp3", QByteArray(20, 'a'))
        .file("b.mp3", QByteArray(30, 'b'), true)
        .write(path("sizes.zip"));
    TBookfile::setFileName(path("sizes.zip"));
    EXPECT_EQ(TBookfile::UncompressedSize(), 60);
}

// A missing meta element gives an empty string for that field only. The other fields are still
// filled.
TEST_F(BookfileTest, MissingMetaAndUnreadableDocumentsGiveEmptyValues)
{
    DaisyBookBuilder("no-id", "Titel utan id").withoutMeta("dc:identifier").withoutMeta("dc:creator")
        .narrator("N").write(path("noid.zip"));
    TBookfile::setFileName(path("noid.zip"));
    EXPECT_EQ(TBookfile::Id(), QString());
    EXPECT_EQ(TBookfile::Title(), QStringLiteral("Titel utan id"));
    EXPECT_EQ(TBookfile::Author(), QString());
    EXPECT_EQ(TBookfile::Narrator(), QStringLiteral("N"));

    // A broken master.smil costs its own values only.
    DaisyBookBuilder("id", "t").masterSmil("<smil><head><meta name=\"dc:title\" content=\"t\">")
        .author("Kvar").file("a.mp3", QByteArray(5, 'a')).write(path("broken.zip"));
    TBookfile::setFileName(path("broken.zip"));
    EXPECT_EQ(TBookfile::Title(), QString());
    EXPECT_EQ(TBookfile::Author(), QStringLiteral("Kvar"));
    // The result is more than 5 because the broken smil and the ncc add their own bytes to the
    // 5-byte audio file.
    EXPECT_GT(TBookfile::UncompressedSize(), 5);
}

// The first matching meta in document order wins, even when it is nested inside layout. The name
// attribute is compared without regard to case, so DC:Title gives "caps" rather than the later
// dc:title.
TEST_F(BookfileTest, MetaLookupRules)
{
    const QByteArray smil =
        "<?xml version=\"1.0\"?>\n<SMIL><Head>\n"
        "  <layout><meta name=\"dc:identifier\" content=\"nested-first\"/></layout>\n"
        "  <META NAME=\"dc:identifier\" CONTENT=\"second\"/>\n"
        "  <meta name=\"DC:Title\" content=\"caps\"/>\n"
        "  <meta name=\"dc:title\" content=\"later\"/>\n"
        "  <meta name=\"dc:creator\"/>\n"
        "</Head><meta name=\"dc:format\" content=\"outside head\"/><body/></SMIL>\n";
    DaisyBookBuilder("", "").masterSmil(smil).withoutNcc().write(path("meta.zip"));
    TBookfile::setFileName(path("meta.zip"));
    EXPECT_EQ(TBookfile::Id(), QStringLiteral("nested-first"));
    EXPECT_EQ(TBookfile::Title(), QStringLiteral("caps"));

    pugi::xml_document document;
    ASSERT_TRUE(document.load_string(smil.constData()));
    const pugi::xml_node head = document.document_element().child("Head");
    // nodeValue returns an empty string for a meta with no content attribute, for a meta outside
    // the node it is given, and for a null node.
    EXPECT_EQ(nodeValue(head, QStringLiteral("dc:creator")), QString()) << "no content attribute";
    EXPECT_EQ(nodeValue(head, QStringLiteral("dc:format")), QString()) << "outside head";
    EXPECT_EQ(nodeValue(document.document_element(), QStringLiteral("dc:format")), QStringLiteral("outside head"));
    EXPECT_EQ(nodeValue(pugi::xml_node(), QStringLiteral("dc:title")), QString());
}

TEST_F(BookfileTest, DocumentsInOtherEncodings)
{
    const QString narrator = QStringLiteral("Åsa Läsare – “citat”");
    auto nccIn = [&](const char *encoding, QStringConverter::Encoding codec, bool bom) {
        const QString text = QStringLiteral("<?xml version=\"1.0\" encoding=\"%1\"?>\n<html><head>"
                                            "<meta name=\"ncc:narrator\" content=\"%2\"/></head><body/></html>")
                                 .arg(QLatin1String(encoding), narrator);
        QStringEncoder encoder(codec, bom ? QStringConverter::Flag::WriteBom : QStringConverter::Flag::Default);
        return QByteArray(encoder(text));
    };
    // The Latin1 encoder writes '?' for the dash and the curly quotes. These replacements put the
    // windows-1252 bytes for them back, so the document is true windows-1252 and must decode to
    // the original narrator.
    QByteArray cp1252 = nccIn("windows-1252", QStringConverter::Latin1, false);
    cp1252.replace(QByteArray("?citat?"), QByteArray("\x93" "citat" "\x94"));
    cp1252.replace(QByteArray(" ? "), QByteArray(" \x96 "));
    const struct
    {
        const char *what;
        QByteArray document;
        QString expected;
    } cases[] = {
        {"UTF-8", nccIn("UTF-8", QStringConverter::Utf8, false), narrator},
        {"UTF-16 with BOM", nccIn("UTF-16", QStringConverter::Utf16LE, true), narrator},
        {"ISO-8859-1", nccIn("ISO-8859-1", QStringConverter::Latin1, false), QStringLiteral("Åsa Läsare ? ?citat?")},
        {"windows-1252", cp1252, narrator},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        DaisyBookBuilder("id", "t").ncc(c.document).write(path("enc.zip"));
        TBookfile::setFileName(path("enc.zip"));
        EXPECT_EQ(TBookfile::Narrator(), c.expected);
    }
}

// readShortDate follows the locale's field order and separator. It trims surrounding spaces and
// accepts single-digit fields. It rejects impossible days such as 2019-02-30, a trailing time,
// another locale's order and empty text. Two-digit years are read as shown: "19" becomes 2019 and
// "80" becomes 1980.
TEST(ReadShortDate, FollowsTheLocalesOrderAndSeparator)
{
    const QLocale sv(QLocale::Swedish, QLocale::Sweden);
    const QLocale gb(QLocale::English, QLocale::UnitedKingdom);
    const QLocale us(QLocale::English, QLocale::UnitedStates);
    const QLocale de(QLocale::German, QLocale::Germany);
    const struct
    {
        QLocale locale;
        const char *text;
        TDateTime expected;
    } cases[] = {
        {sv, "2019-03-28", date(2019, 3, 28)},
        {sv, " 2019-3-8 ", date(2019, 3, 8)},
        {sv, "2019-02-30", TDateTime()},
        {sv, "28/03/2019", TDateTime()},
        {sv, "2019-03-28T10:00", TDateTime()},
        {sv, "", TDateTime()},
        {gb, "2019-03-28", TDateTime()},
        {gb, "28/03/2019", date(2019, 3, 28)},
        {us, "3/28/19", date(2019, 3, 28)},
        {de, "28.03.2019", date(2019, 3, 28)},
        {de, "1.1.80", date(1980, 1, 1)},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.locale.name().toStdString() + " " + c.text);
        EXPECT_EQ(readShortDate(QString::fromLatin1(c.text), c.locale), c.expected);
    }
}

// An ISO date under a UK default locale does not parse, and the reader turns that into an empty
// date, not an error.
TEST_F(BookfileTest, RevisionDateThatDoesNotFitTheLocaleIsNoDate)
{
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedKingdom));
    DaisyBookBuilder("id", "t").revisionDate("2019-03-28").write(path("date.zip"));
    TBookfile::setFileName(path("date.zip"));
    EXPECT_EQ(TBookfile::RevisionDate(), TDateTime());
}

} // namespace

// The reader opens the file through the lock service it is handed, or,
// without one, through the one in force for free-standing functions.
TEST_F(BookfileTest, TheReaderOpensTheBookThroughTheLockServiceItIsGiven)
{
    DaisyBookBuilder("MTM-1", "Hemsöborna").audioFile("a0001.mp3", 1000).write(path("b.zip"));
    WriterHoldsEveryFile locks;
    try {
        // The lock service passed here is used instead of the platform one.
        TBookfile::setFileName(path("b.zip"), locks);
        ADD_FAILURE() << "a held file was read";
    } catch (const platform::ZipError &e) {
        // The service's error text reaches the caller unchanged.
        EXPECT_EQ(e.message(), QStringLiteral("held by a writer: ") + path("b.zip"));
    }
    {
        // The scope makes these locks the service for calls that are not handed one, such as the
        // next line.
        TPlatformServicesScope scope(TPlatformServices{.locks = &locks});
        EXPECT_THROW(TBookfile::setFileName(path("b.zip")), platform::ZipError);
    }
    // Two entries show that both the explicit call and the scoped call asked the same service.
    EXPECT_EQ(locks.asked, (QStringList{path("b.zip"), path("b.zip")}));

    // The scope gone, the platform's own service lets the book be read.
    TBookfile::setFileName(path("b.zip"));
    // Once the scope has ended, the platform's own service is back in force and the book reads
    // normally.
    EXPECT_EQ(TBookfile::Id(), QStringLiteral("MTM-1"));
}
