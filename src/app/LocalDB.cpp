/*
 * Keeps buckets and their books in a SQLite file through Qt SQL. The constructor resolves the file
 * name, makes its folder private, creates or checks the file, opens a connection under a name
 * unique to this object, switches on foreign keys, and creates both tables when the file is new or
 * holds none. Every later call reaches that connection by name through database(). Ids are random
 * UUIDs stored as 16-byte RFC 4122 blobs, and dates are ISO text. Each failure throws
 * ELocalDBError with the step and Qt's error text.
 */
#include "app/LocalDB.h"

#include "app/PrivateData.h"
#include "platform/PrivateFiles.h"
#include "qcore/IOUtils.h"

#include <QAtomicInteger>
#include <QDir>
#include <QFileInfo>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QStandardPaths>
#include <QVariant>


// SQLite accepts the declared names GUID and date; the code binds blobs to the id columns and ISO
// date text to added.
const char *const TLocalDB::CreateBucketsSql =
    "CREATE TABLE [buckets] ("
    "[id] GUID PRIMARY KEY, "
    "[name] varchar(100), "
    "[added] date)";

// bucketId is checked against buckets only because the constructor switches foreign_keys on for
// the connection.
const char *const TLocalDB::CreateBooksSql =
    "CREATE TABLE [books] ("
    "[id] GUID PRIMARY KEY, "
    "[bucketId] GUID REFERENCES [buckets]([id]), "
    "[title] varchar(100), "
    "[author] varchar(100), "
    "[cnr] varchar(20), "
    "[added] date)";

namespace {

// Numbers each connection name, so two TLocalDB objects, even on the same file, never share a Qt
// connection. Being atomic, it gives distinct numbers to objects made on different threads.
QAtomicInteger<quint64> s_connectionCounter;

[[noreturn]] void fail(const QString &what, const QSqlError &error)
{
    throw ELocalDBError(what + QStringLiteral(": ") + error.text());
}

QString dateText(const QDate &date)
{
    return date.toString(Qt::ISODate);
}

QUuid uuidFromBlob(const QVariant &value)
{
    // A blob that is not 16 bytes long yields a null QUuid.
    return QUuid::fromRfc4122(value.toByteArray());
}

void exec(QSqlQuery &query, const QString &what)
{
    if (!query.exec())
        fail(what, query.lastError());
}

} // namespace

QString TLocalDB::DefaultFileName()
{
    return TqcoreTPathHelper::Combine(QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation),
                                      QStringLiteral("Kavrelo"), QStringLiteral("Viziredova.sqlite"));
}

TLocalDB::TLocalDB(const QString &AFileName, QObject *AParent)
    : QObject(AParent)
    , m_fileName(AFileName.trimmed().isEmpty() ? DefaultFileName() : AFileName)
    , m_connectionName(QStringLiteral("kavrelo-localdb-%1").arg(++s_connectionCounter))
{
    const QString folder = QFileInfo(m_fileName).absolutePath();
    // A std::exception from making the folder is rethrown as ELocalDBError naming the folder.
    try {
        MakePrivateFolder(folder);
    } catch (const std::exception &e) {
        throw ELocalDBError(QStringLiteral("Cannot create the database folder %1: %2")
                                .arg(folder, QString::fromUtf8(e.what())));
    }
    // Existence is checked before anything opens the file, since opening with SQLite would itself
    // create it.
    const bool isNew = !QFileInfo::exists(m_fileName);
    // SQLite makes its journal and write-ahead files with the database's own
    // mode, so a database open to the user only keeps them so too.
    if (isNew) {
        QString error;
        if (!platform::PrivateFiles::instance().createFile(m_fileName, &error))
            throw ELocalDBError(QStringLiteral("Cannot create the database: %1").arg(error));
    } else {
        KeepFilePrivate(m_fileName, QStringLiteral("Database file"));
    }

    {
        // The handle lives in its own block so it is gone before removeDatabase, which Qt warns
        // about while a handle to the connection is still alive.
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), m_connectionName);
        db.setDatabaseName(m_fileName);
        if (!db.open()) {
            const QSqlError error = db.lastError();
            // Dropped before removeDatabase for the same reason.
            db = QSqlDatabase();
            QSqlDatabase::removeDatabase(m_connectionName);
            fail(QStringLiteral("Cannot open the database %1").arg(m_fileName), error);
        }
    }

    try {
        QSqlQuery pragma(database());
        // foreign_keys is a setting of each SQLite connection, so it is set right after opening.
        if (!pragma.exec(QStringLiteral("PRAGMA foreign_keys = ON")))
            fail(QStringLiteral("Cannot switch on foreign keys"), pragma.lastError());

        // A file left empty by an interrupted first run is still new.
        const QStringList tables = database().tables(QSql::Tables);
        // A file with some tables, but not both buckets and books, is refused rather than altered.
        if (isNew || tables.isEmpty())
            doCreateDB();
        else if (!tables.contains(QStringLiteral("buckets")) || !tables.contains(QStringLiteral("books")))
            throw ELocalDBError(
                QStringLiteral("The database %1 lacks the tables \"buckets\" and \"books\"").arg(m_fileName));
    } catch (...) {
        {
            QSqlDatabase db = database();
            db.close();
        }
        QSqlDatabase::removeDatabase(m_connectionName);
        throw;
    }
}

TLocalDB::~TLocalDB()
{
    {
        QSqlDatabase db = database();
        db.close();
    }
    QSqlDatabase::removeDatabase(m_connectionName);
}

QSqlDatabase TLocalDB::database() const
{
    // With open set to false, a closed connection is returned as it is, not reopened.
    return QSqlDatabase::database(m_connectionName, false);
}

void TLocalDB::doCreateDB()
{
    // Both tables or neither.
    QSqlDatabase db = database();
    // If the second CREATE fails, the rollback also undoes the first.
    if (!db.transaction())
        fail(QStringLiteral("Cannot create the database tables"), db.lastError());
    QSqlQuery query(db);
    if (!query.exec(QString::fromLatin1(CreateBucketsSql)) || !query.exec(QString::fromLatin1(CreateBooksSql))) {
        const QSqlError error = query.lastError();
        db.rollback();
        fail(QStringLiteral("Cannot create the database tables"), error);
    }
    if (!db.commit())
        fail(QStringLiteral("Cannot create the database tables"), db.lastError());
}

QUuid TLocalDB::AddBucket(const QString &AName)
{
    // The id is made here, not by SQLite, and returned to the caller; added is today's local date.
    const QUuid id = QUuid::createUuid();
    QSqlQuery query(database());
    query.prepare(QStringLiteral("INSERT INTO [buckets] ([id], [name], [added]) VALUES (?, ?, ?)"));
    query.addBindValue(id.toRfc4122());
    query.addBindValue(AName);
    query.addBindValue(dateText(QDate::currentDate()));
    exec(query, QStringLiteral("Cannot add the bucket"));
    return id;
}

QUuid TLocalDB::AddBook(const QUuid &ABuckedId, const QString &ACnr, const QString &ATitle,
                        const QString &AAuthor)
{
    const QUuid id = QUuid::createUuid();
    QSqlQuery query(database());
    query.prepare(QStringLiteral("INSERT INTO [books] ([id], [bucketId], [title], [author], [cnr], [added]) "
                                 "VALUES (?, ?, ?, ?, ?, ?)"));
    query.addBindValue(id.toRfc4122());
    // With foreign keys on, an id that names no bucket makes the insert fail and throw.
    query.addBindValue(ABuckedId.toRfc4122());
    query.addBindValue(ATitle);
    query.addBindValue(AAuthor);
    query.addBindValue(ACnr);
    query.addBindValue(dateText(QDate::currentDate()));
    exec(query, QStringLiteral("Cannot add the book"));
    return id;
}

QList<TBucketRecord> TLocalDB::Buckets() const
{
    QSqlQuery query(database());
    query.setForwardOnly(true);
    // Ordered by name as SQLite compares text, byte-wise by default.
    query.prepare(QStringLiteral("SELECT [id], [name], [added] FROM [buckets] ORDER BY [name]"));
    exec(query, QStringLiteral("Cannot read the buckets"));
    QList<TBucketRecord> result;
    while (query.next())
        result.append({uuidFromBlob(query.value(0)), query.value(1).toString(),
                       QDate::fromString(query.value(2).toString(), Qt::ISODate)});
    return result;
}

QList<TBucketBookRecord> TLocalDB::Books() const
{
    return doReadBooks(QString(), nullptr);
}

QList<TBucketBookRecord> TLocalDB::BucketBooks(const QUuid &ABucketId) const
{
    // The WHERE text is put into the SQL as written; only these fixed strings are passed, and the
    // id is bound, not written in.
    return doReadBooks(QStringLiteral(" WHERE [bucketId] = ?"), &ABucketId);
}

QList<TBucketBookRecord> TLocalDB::doReadBooks(const QString &AWhere, const QUuid *ABucketId) const
{
    QSqlQuery query(database());
    query.setForwardOnly(true);
    query.prepare(QStringLiteral("SELECT [id], [bucketId], [title], [author], [cnr], [added] FROM [books]")
                  + AWhere + QStringLiteral(" ORDER BY [rowid]"));
    if (ABucketId)
        query.addBindValue(ABucketId->toRfc4122());
    exec(query, QStringLiteral("Cannot read the books"));
    QList<TBucketBookRecord> result;
    while (query.next())
        result.append({uuidFromBlob(query.value(0)), uuidFromBlob(query.value(1)), query.value(2).toString(),
                       query.value(3).toString(), query.value(4).toString(),
                       QDate::fromString(query.value(5).toString(), Qt::ISODate)});
    return result;
}
