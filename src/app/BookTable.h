#pragma once

#include "qcore/MemTable.h"

#include <QHash>
#include <QString>

// Whether a book's zip file could be opened exclusively at the last scan.
// The list treats Unknown like Unavailable.
enum class TFileState { Unknown = 0, Available = 1, Unavailable = 2 };

// The book table `tblBooks`: one record per book found in the download
// folder, never stored. Fields in this order; the indexes below are theirs.
class TBookTable : public TMemTable
{
    Q_OBJECT

public:
    enum Field {
        FId,
        FFilename,
        FContentSize,
        FTitle,
        FCover,
        FDownloaded,
        FSelected,
        FOrder,
        FRevisionDate,
        FDescription,
        FAuthor,
        FNarrator,
        FState,
        FieldTotal
    };

    static constexpr int IdSize = 20;
    // Linux paths may be far longer than the 250 characters a Windows path
    // needed; a cut path would name no file.
    static constexpr int FilenameSize = 4096;
    static constexpr int TitleSize = 250;
    static constexpr int DescriptionSize = 1000;
    static constexpr int PersonSize = 100;

    explicit TBookTable(QObject *parent = nullptr);

    // The state of a record; Unknown for a record without one.
    TFileState StateOf(TRecordId ARecord) const;
    QString IdOf(TRecordId ARecord) const;
};

// The records of a table by their "id", compared ignoring case: the first
// record in cursor order for each id, as Locate would find it, without
// walking the table for every look-up.
class TBookIdIndex
{
public:
    explicit TBookIdIndex(const TMemTable &ATable, int AIdField = TBookTable::FId);

    // 0 when no record has this id.
    TRecordId Find(const QString &AId) const;
    // Records a new record; an id already known keeps its first record.
    void Add(const QString &AId, TRecordId ARecord);

private:
    QHash<QString, TRecordId> m_records;
};
