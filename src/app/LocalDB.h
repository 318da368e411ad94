#pragma once

#include <QDate>
#include <QList>
#include <QObject>
#include <QString>
#include <QUuid>

#include "qcore/Exception.h"

class QSqlDatabase;

// The bucket database could not be opened, created or written.
class ELocalDBError : public Exception
{
public:
    using Exception::Exception;
};

// One bucket: a named group of copied books.
struct TBucketRecord
{
    QUuid id;
    QString name;
    QDate added;
};

// One book recorded in a bucket.
struct TBucketBookRecord
{
    QUuid id;
    QUuid bucketId;
    QString title;
    QString author;
    QString cnr;
    QDate added;
};

// The local bucket database, an SQLite file opened when the object is made and
// created with its two tables on the first run. GUID columns hold 16-byte
// blobs (RFC 4122 byte order). Failures throw ELocalDBError.
class TLocalDB : public QObject
{
    Q_OBJECT

public:
    // An empty file name means the default file (DefaultFileName).
    explicit TLocalDB(const QString &AFileName = QString(), QObject *AParent = nullptr);
    ~TLocalDB() override;

    // "Kavrelo/Viziredova.sqlite" under the per-user data folder.
    static QString DefaultFileName();

    // The two statements that create the schema of a new database.
    static const char *const CreateBucketsSql;
    static const char *const CreateBooksSql;

    QString FileName() const { return m_fileName; }

    QUuid AddBucket(const QString &AName);
    QUuid AddBook(const QUuid &ABuckedId, const QString &ACnr, const QString &ATitle,
                  const QString &AAuthor);

    QList<TBucketRecord> Buckets() const;
    QList<TBucketBookRecord> Books() const;
    // The books of one bucket.
    QList<TBucketBookRecord> BucketBooks(const QUuid &ABucketId) const;

private:
    QSqlDatabase database() const;
    void doCreateDB();
    QList<TBucketBookRecord> doReadBooks(const QString &AWhere, const QUuid *ABucketId) const;

    QString m_fileName;
    QString m_connectionName;
};
