/*
 * Tests TLocalDB, the SQLite store of buckets and their books, inside a temporary home, so the
 * default file path lands in a throwaway folder. Tests work through TLocalDB and then look at the
 * raw file through inspect, a separate Qt SQL connection, to check the schema, stored byte layouts
 * and file modes. They cover first creation, reopening, per-bucket queries, an empty leftover
 * file, foreign or non-database files, and permission tightening on the file and its folder.
 */
#include "app/LocalDB.h"
#include "support/FileModes.h"
#include "support/LogCapture.h"
#include "support/TemporaryHome.h"

#include <QDate>
#include <QDir>
#include <QFile>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QVariant>

#include <gtest/gtest.h>

namespace {

class LocalDBTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_home.isValid());
    }

    // Runs a query on the file through a connection of the test's own.
    template<typename F>
    static void inspect(const QString &file, F &&check)
    {
        // The inner block destroys the QSqlDatabase and QSqlQuery before removeDatabase, which Qt
        // otherwise reports as a connection still in use; an ASSERT in check returns only from
        // check.
        const QString name = QStringLiteral("inspect");
        {
            QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
            db.setDatabaseName(file);
            ASSERT_TRUE(db.open());
            QSqlQuery query(db);
            check(query);
        }
        QSqlDatabase::removeDatabase(name);
    }

    TemporaryHome m_home;
};

TEST_F(LocalDBTest, FirstRunCreatesTheFileWithTheSchema)
{
    const QString file = m_home.path() + QStringLiteral("/data/Kavrelo/Viziredova.sqlite");
    EXPECT_EQ(TLocalDB::DefaultFileName(), file);
    {
        TLocalDB db;
        EXPECT_EQ(db.FileName(), file);
    }
    ASSERT_TRUE(QFile::exists(file));

    inspect(file, [](QSqlQuery &query) {
        // Exactly two tables, in name order, each with stored SQL equal to the class's own
        // constants.
        ASSERT_TRUE(query.exec(QStringLiteral("SELECT name, sql FROM sqlite_master WHERE type = 'table' ORDER BY name")));
        ASSERT_TRUE(query.next());
        EXPECT_EQ(query.value(0).toString(), QStringLiteral("books"));
        EXPECT_EQ(query.value(1).toString(), QString::fromLatin1(TLocalDB::CreateBooksSql));
        ASSERT_TRUE(query.next());
        EXPECT_EQ(query.value(0).toString(), QStringLiteral("buckets"));
        EXPECT_EQ(query.value(1).toString(), QString::fromLatin1(TLocalDB::CreateBucketsSql));
        EXPECT_FALSE(query.next());

        // table_info columns 1, 2 and 5 hold the name, the declared type and the primary-key flag,
        // giving entries such as "id GUID pk".
        const auto columns = [&](const QString &table) {
            QStringList result;
            EXPECT_TRUE(query.exec(QStringLiteral("PRAGMA table_info(%1)").arg(table)));
            while (query.next())
                result << query.value(1).toString() + QLatin1Char(' ') + query.value(2).toString()
                              + (query.value(5).toInt() ? QStringLiteral(" pk") : QString());
            return result;
        };
        EXPECT_EQ(columns(QStringLiteral("buckets")),
                  (QStringList{"id GUID pk", "name varchar(100)", "added date"}));
        EXPECT_EQ(columns(QStringLiteral("books")),
                  (QStringList{"id GUID pk", "bucketId GUID", "title varchar(100)", "author varchar(100)",
                               "cnr varchar(20)", "added date"}));

        // foreign_key_list columns 2, 3 and 4 hold the referenced table, the local column and the
        // referenced column.
        ASSERT_TRUE(query.exec(QStringLiteral("PRAGMA foreign_key_list(books)")));
        ASSERT_TRUE(query.next());
        EXPECT_EQ(query.value(2).toString(), QStringLiteral("buckets"));
        EXPECT_EQ(query.value(3).toString(), QStringLiteral("bucketId"));
        EXPECT_EQ(query.value(4).toString(), QStringLiteral("id"));
    });
}

TEST_F(LocalDBTest, ReopensWithoutLossAndStoresGuidsAsSixteenBytes)
{
    QUuid bucket;
    QUuid book;
    {
        TLocalDB db;
        // A name with quotes and a semicolon must come back unchanged, and the books table must
        // still answer afterwards.
        bucket = db.AddBucket(QStringLiteral("Låntagare 'Åsa'; DROP TABLE books"));
        book = db.AddBook(bucket, QStringLiteral("C12345"), QStringLiteral("Röda rummet"),
                          QStringLiteral("August Strindberg"));
    }
    TLocalDB db; // a second run opens the file without creating anything
    const QList<TBucketRecord> buckets = db.Buckets();
    ASSERT_EQ(buckets.size(), 1);
    EXPECT_EQ(buckets[0].id, bucket);
    EXPECT_EQ(buckets[0].name, QStringLiteral("Låntagare 'Åsa'; DROP TABLE books"));
    EXPECT_EQ(buckets[0].added, QDate::currentDate());
    const QList<TBucketBookRecord> books = db.Books();
    ASSERT_EQ(books.size(), 1);
    EXPECT_EQ(books[0].id, book);
    EXPECT_EQ(books[0].bucketId, bucket);
    EXPECT_EQ(books[0].title, QStringLiteral("Röda rummet"));
    EXPECT_EQ(books[0].author, QStringLiteral("August Strindberg"));
    EXPECT_EQ(books[0].cnr, QStringLiteral("C12345"));
    EXPECT_EQ(books[0].added, QDate::currentDate());

    inspect(db.FileName(), [&](QSqlQuery &query) {
        // Ids are stored as 16-byte blobs in RFC 4122 byte order, and dates as ISO text.
        ASSERT_TRUE(query.exec(QStringLiteral("SELECT typeof(id), length(id), id, added FROM buckets")));
        ASSERT_TRUE(query.next());
        EXPECT_EQ(query.value(0).toString(), QStringLiteral("blob"));
        EXPECT_EQ(query.value(1).toInt(), 16);
        EXPECT_EQ(query.value(2).toByteArray(), bucket.toRfc4122());
        EXPECT_EQ(query.value(3).toString(), QDate::currentDate().toString(Qt::ISODate));
        ASSERT_TRUE(query.exec(QStringLiteral("SELECT length(id), length(bucketId) FROM books")));
        ASSERT_TRUE(query.next());
        EXPECT_EQ(query.value(0).toInt(), 16);
        EXPECT_EQ(query.value(1).toInt(), 16);
    });
}

TEST_F(LocalDBTest, BucketBooksHoldOnlyTheirOwnBooks)
{
    TLocalDB db;
    const QUuid first = db.AddBucket(QStringLiteral("Första"));
    const QUuid second = db.AddBucket(QStringLiteral("Andra"));
    db.AddBook(first, QStringLiteral("C1"), QStringLiteral("A"), QStringLiteral("x"));
    db.AddBook(second, QStringLiteral("C2"), QStringLiteral("B"), QStringLiteral("y"));
    db.AddBook(first, QStringLiteral("C3"), QStringLiteral("C"), QStringLiteral("z"));

    QStringList cnrs;
    for (const TBucketBookRecord &book : db.BucketBooks(first))
        cnrs << book.cnr;
    EXPECT_EQ(cnrs, (QStringList{"C1", "C3"}));
    EXPECT_EQ(db.BucketBooks(second).size(), 1);
    // An unknown bucket gives an empty list rather than an error.
    EXPECT_TRUE(db.BucketBooks(QUuid::createUuid()).isEmpty());
    EXPECT_EQ(db.Books().size(), 3);

    // A book needs an existing bucket.
    EXPECT_THROW(db.AddBook(QUuid::createUuid(), QStringLiteral("C4"), QString(), QString()), ELocalDBError);
}

TEST_F(LocalDBTest, SeveralInstancesAndAnEmptyLeftoverFile)
{
    const QString file = m_home.path() + QStringLiteral("/other/buckets.sqlite");
    QDir().mkpath(QFileInfo(file).absolutePath());
    QFile empty(file); // an interrupted first run leaves an empty file
    ASSERT_TRUE(empty.open(QIODevice::WriteOnly));
    empty.close();

    // The zero-length file is accepted and given the schema; the two instances use separate files
    // and do not see each other's rows.
    TLocalDB own(file);
    TLocalDB standard;
    own.AddBucket(QStringLiteral("a"));
    EXPECT_EQ(own.Buckets().size(), 1);
    EXPECT_TRUE(standard.Buckets().isEmpty());
}

TEST_F(LocalDBTest, FailsClearlyOnForeignOrUnusableFiles)
{
    const QString foreign = m_home.path() + QStringLiteral("/foreign.sqlite");
    // A valid SQLite file whose tables differ from the schema is refused.
    inspect(foreign, [](QSqlQuery &query) { ASSERT_TRUE(query.exec(QStringLiteral("CREATE TABLE t (x)"))); });
    EXPECT_THROW(TLocalDB{foreign}, ELocalDBError);

    const QString notSqlite = m_home.path() + QStringLiteral("/text.sqlite");
    QFile text(notSqlite);
    ASSERT_TRUE(text.open(QIODevice::WriteOnly));
    text.write("this is not a database, just some text that is long enough to look like a header");
    text.close();
    EXPECT_THROW(TLocalDB{notSqlite}, ELocalDBError);

    // A failed open leaves no connection behind.
    EXPECT_TRUE(QSqlDatabase::connectionNames().isEmpty());
}

// The database is the user's own: its folder is made 0700 and the file
// 0600 under the usual umask (which would give 0755 and 0644); SQLite gives
// its journal the database's mode. A database that group or others can
// reach is made 0600, and the log says so; the shared data folder keeps its
// own mode.
TEST_F(LocalDBTest, TheFileAndItsFolderAreTheUsersOnly)
{
    const UsualUmask umask;
    const QString data = m_home.dataHome();
    // The shared data folder starts at 0755 and must keep that mode.
    ASSERT_TRUE(setFileMode(data, 0755));
    const QString file = TLocalDB::DefaultFileName();
    {
        LogCapture log;
        TLocalDB db;
        // Creating the database with the expected modes logs nothing.
        EXPECT_TRUE(log.texts().isEmpty()) << log.texts().join(QLatin1Char('\n')).toStdString();
    }
    EXPECT_EQ(fileMode(data), 0755);
    EXPECT_EQ(fileMode(QFileInfo(file).absolutePath()), 0700);
    EXPECT_EQ(fileMode(file), 0600);

    inspect(file, [&](QSqlQuery &query) {
        // An open write transaction makes SQLite create the -journal file, whose mode is then
        // checked.
        ASSERT_TRUE(query.exec(QStringLiteral("BEGIN")));
        ASSERT_TRUE(query.exec(QStringLiteral("INSERT INTO [buckets] ([name]) VALUES ('x')")));
        EXPECT_EQ(fileMode(file + QStringLiteral("-journal")), 0600);
        ASSERT_TRUE(query.exec(QStringLiteral("ROLLBACK")));
    });

    // Modes 0644 and 0640 let others reach the file and are reset to 0600 with one log line; 0600
    // needs no change and logs nothing.
    for (const int before : {0644, 0640, 0600}) {
        SCOPED_TRACE(before);
        ASSERT_TRUE(setFileMode(file, before));
        LogCapture log;
        TLocalDB db;
        EXPECT_EQ(fileMode(file), 0600);
        if (before == 0600) {
            EXPECT_TRUE(log.texts().isEmpty()) << log.texts().join(QLatin1Char('\n')).toStdString();
        } else {
            ASSERT_EQ(log.texts().size(), 1) << log.texts().join(QLatin1Char('\n')).toStdString();
            EXPECT_TRUE(log.texts()[0].startsWith(
                QStringLiteral("Database file was open to other users, its mode is now 0600")));
        }
    }
}

} // namespace
