#pragma once

#include "qcore/DateTime.h"
#include "qcore/Exception.h"

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QVariant>

#include <memory>
#include <unordered_map>
#include <vector>

// A failed table operation: closed table, unknown field, wrong state, a value
// that does not fit its field, an invalid bookmark.
class EDatabaseError : public Exception
{
public:
    using Exception::Exception;
};

enum class TFieldType { String, Integer, LargeInt, Boolean, Float, Date, DateTime, Blob };
enum class TDataSetState { Inactive, Browse, Edit, Insert };

// A record's identity: unique for the life of the table, never reused, and
// growing with insertion. 0 stands for "no record".
using TRecordId = quint64;
// A bookmark is the record id of the record that was current.
using TBookmark = TRecordId;

class TMemTable;

// One field of a TMemTable. Reads and writes go to the table's current record
// (its edit buffer while it is in Edit or Insert state). A null value reads as
// "", 0, false or a zero date. Text longer than the field's size is cut to it.
class TField
{
public:
    const QString &FieldName() const { return m_name; }
    TFieldType DataType() const { return m_type; }
    int Size() const { return m_size; }
    int Index() const { return m_index; }
    const QVariant &DefaultValue() const { return m_default; }

    bool IsNull() const;
    QVariant Value() const;
    void SetValue(const QVariant &AValue);
    void Clear() { SetValue(QVariant()); }

    QString AsString() const;
    void SetAsString(const QString &AValue) { SetValue(AValue); }
    qint32 AsInteger() const;
    void SetAsInteger(qint32 AValue) { SetValue(AValue); }
    qint64 AsLargeInt() const;
    void SetAsLargeInt(qint64 AValue) { SetValue(AValue); }
    bool AsBoolean() const;
    void SetAsBoolean(bool AValue) { SetValue(AValue); }
    double AsFloat() const;
    void SetAsFloat(double AValue) { SetValue(AValue); }
    TDateTime AsDateTime() const;
    void SetAsDateTime(TDateTime AValue) { SetValue(AValue.value); }
    QByteArray AsBytes() const;
    void SetAsBytes(const QByteArray &AValue) { SetValue(AValue); }

private:
    friend class TMemTable;
    TField(TMemTable *table, int index, const QString &name, TFieldType type, int size,
           const QVariant &defaultValue);

    TMemTable *m_table;
    int m_index;
    QString m_name;
    TFieldType m_type;
    int m_size;
    QVariant m_default;
};

// An in-memory table with a cursor, in the manner of a data set: records keep
// their insertion order unless IndexFieldNames orders them; the cursor moves
// with First/Next/Prior/Last and Locate; Append or Edit, set fields, then Post
// (or Cancel). A pending Append or Edit that is not posted is cancelled by the
// next cursor move, Append, Edit, Delete or Close: only Post keeps changes.
//
// Views follow the table through the signals below (see TMemTableModel).
// Between DisableControls and the matching EnableControls no signal is sent;
// when changes were made meanwhile, EnableControls sends refreshed() once.
class TMemTable : public QObject
{
    Q_OBJECT

public:
    explicit TMemTable(QObject *parent = nullptr);
    ~TMemTable() override;

    // Structure. Fields are added while the table is closed; records that
    // exist already get the field's default value.
    TField &AddField(const QString &AName, TFieldType AType, int ASize = 0,
                     const QVariant &ADefault = QVariant());
    int FieldCount() const { return int(m_fields.size()); }
    TField &Fields(int AIndex) const;
    TField &FieldByName(const QString &AName) const;
    TField *FindField(const QString &AName) const;
    int FieldIndex(const QString &AName) const;

    // Opening and closing. Records survive a Close; a closed table has no
    // position and shows no records.
    void Open();
    void Close();
    bool Active() const { return m_state != TDataSetState::Inactive; }
    void SetActive(bool AActive) { AActive ? Open() : Close(); }
    TDataSetState State() const { return m_state; }

    // The cursor. Eof is true after Next found no further record (or the table
    // is empty or closed), Bof after First or a Prior that found none.
    void First();
    void Last();
    void Next();
    void Prior();
    bool Eof() const;
    bool Bof() const;
    // 1-based position of the current record; 0 when there is none.
    int RecNo() const;
    void SetRecNo(int ARecNo);
    int RecordCount() const;
    bool IsEmpty() const { return RecordCount() == 0; }
    // The id of the current record ("RecId"); 0 when there is none.
    TRecordId RecId() const;

    // Editing.
    void Append();
    void Edit();
    void Post();
    void Cancel();
    // Deletes the current record; the next one becomes current, or, after the
    // last record, the cursor stands at Eof on the new last record.
    void Delete();

    // Moves to the first record (in cursor order) whose field equals AValue,
    // texts compared ignoring case when asked. The cursor stays when none does.
    bool Locate(const QString &AFieldName, const QVariant &AValue, bool ACaseInsensitive = false);

    // Bookmarks: the current record's id. A bookmark of a deleted record, or
    // taken while the table was closed, is not valid.
    TBookmark GetBookmark() const { return RecId(); }
    bool BookmarkValid(TBookmark ABookmark) const;
    void GotoBookmark(TBookmark ABookmark);
    void FreeBookmark(TBookmark) {}

    // Nested: views follow the table again when the count returns to 0.
    void DisableControls();
    void EnableControls();
    bool ControlsDisabled() const { return m_disableCount > 0; }
    // Tells views to read everything again (at EnableControls when disabled).
    void Refresh();

    // Field names separated by ";": records are ordered by these fields
    // ascending, equal keys in insertion order. Empty: insertion order.
    void SetIndexFieldNames(const QString &ANames);
    const QString &IndexFieldNames() const { return m_indexNames; }

    // Reading records without moving the cursor; positions in cursor order.
    // A closed table has no records.
    QList<TRecordId> RecordIds() const;
    TRecordId RecordIdAt(int APosition) const;
    int PositionOf(TRecordId AId) const;
    bool HasRecord(TRecordId AId) const;
    // The posted value of a record's field; null when either is unknown.
    QVariant RecordValue(TRecordId AId, int AFieldIndex) const;

signals:
    void recordInserted(int APosition);
    void recordRemoved(int APosition);
    void recordChanged(int APosition);
    // A posted change moved a record from one position to another (positions
    // before and after the move).
    void recordMoved(int AFrom, int ATo);
    // Many changes at once: read everything again.
    void refreshed();

private:
    friend class TField;
    struct Record
    {
        TRecordId id = 0;
        QList<QVariant> values;
    };

    void checkActive() const;
    void checkBrowse();
    const QList<QVariant> *currentValues() const;
    QVariant fieldValue(int index) const;
    void setFieldValue(int index, const QVariant &value);
    QVariant normalized(const TField &field, const QVariant &value) const;
    bool lessThan(const Record *a, const Record *b) const;
    int insertPosition(const Record *record) const;
    void sortByIndex();
    void discardPending();
    void resetCursor();
    template <typename Emit> void notify(Emit emitSignal);

    std::vector<std::unique_ptr<TField>> m_fields;
    std::unordered_map<TRecordId, std::unique_ptr<Record>> m_records;
    std::vector<Record *> m_order; // cursor order
    // Where PositionOf last saw each record: every answer is checked against
    // m_order, and after a few answers found by walking the order (records
    // came, went or moved) it is made again.
    mutable std::unordered_map<TRecordId, int> m_positions;
    mutable int m_positionMisses = 0;
    TRecordId m_lastId = 0;

    TDataSetState m_state = TDataSetState::Inactive;
    int m_pos = -1; // index into m_order; -1 when there is no current record
    bool m_eof = true;
    bool m_bof = true;
    QList<QVariant> m_buffer; // the record being edited or appended

    QString m_indexNames;
    QList<int> m_indexFields;

    int m_disableCount = 0;
    bool m_changedWhileDisabled = false;
};
