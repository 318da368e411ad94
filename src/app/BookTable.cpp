/*
 * Defines the columns of the in-memory book table, reads a record's state and id, and builds an
 * index from id to record so that look-ups do not walk the table. The index is filled from the
 * table's records in RecordIds order and keeps the first record for each case-folded id.
 */
#include "app/BookTable.h"

TBookTable::TBookTable(QObject *parent) : TMemTable(parent)
{
    setObjectName(QStringLiteral("tblBooks"));
    // Fields are added in the order of the header's Field enum, whose values are used as field
    // indexes (FState, FId). Adding or moving a field here without changing the enum in the same
    // way makes those indexes read the wrong column.
    AddField(QStringLiteral("id"), TFieldType::String, IdSize);
    AddField(QStringLiteral("filename"), TFieldType::String, FilenameSize);
    // 64 bits: a book of more than 2 GB keeps its true size.
    AddField(QStringLiteral("contentSize"), TFieldType::LargeInt);
    AddField(QStringLiteral("title"), TFieldType::String, TitleSize);
    AddField(QStringLiteral("cover"), TFieldType::Blob);
    AddField(QStringLiteral("downloaded"), TFieldType::DateTime);
    AddField(QStringLiteral("selected"), TFieldType::Boolean, 0, true);
    AddField(QStringLiteral("order"), TFieldType::Integer, 0, 0);
    AddField(QStringLiteral("revisionDate"), TFieldType::Date);
    AddField(QStringLiteral("description"), TFieldType::String, DescriptionSize);
    AddField(QStringLiteral("author"), TFieldType::String, PersonSize);
    AddField(QStringLiteral("narrator"), TFieldType::String, PersonSize);
    AddField(QStringLiteral("state"), TFieldType::Integer);
}

TFileState TBookTable::StateOf(TRecordId ARecord) const
{
    // A null value converts to 0. That value, like any number other than 1 or 2, gives Unknown.
    switch (RecordValue(ARecord, FState).toInt()) {
    case int(TFileState::Available):
        return TFileState::Available;
    case int(TFileState::Unavailable):
        return TFileState::Unavailable;
    default:
        return TFileState::Unknown;
    }
}

QString TBookTable::IdOf(TRecordId ARecord) const
{
    return RecordValue(ARecord, FId).toString();
}

TBookIdIndex::TBookIdIndex(const TMemTable &ATable, int AIdField)
{
    // Records without an id are skipped. For an id held by several records, the one listed first
    // by RecordIds is kept, because Add ignores later ones.
    const QList<TRecordId> records = ATable.RecordIds();
    m_records.reserve(records.size());
    for (const TRecordId record : records) {
        const QVariant id = ATable.RecordValue(record, AIdField);
        if (!id.isNull())
            Add(id.toString(), record);
    }
}

TRecordId TBookIdIndex::Find(const QString &AId) const
{
    // Keys are case-folded, so "Ab12" and "AB12" find the same record. An unknown id gives the
    // default value 0.
    return m_records.value(AId.toCaseFolded(), 0);
}

void TBookIdIndex::Add(const QString &AId, TRecordId ARecord)
{
    const QString key = AId.toCaseFolded();
    if (!m_records.contains(key))
        m_records.insert(key, ARecord);
}
