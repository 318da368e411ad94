/*
 * Implements an in-memory table with a cursor, and the field objects that read and write its
 * current record. TMemTable owns each record in m_records, keyed by id, while m_order holds raw
 * pointers to the same records in cursor order, and m_pos indexes m_order. TField::SetValue goes
 * through setFieldValue and normalized into m_buffer. Only Post copies that buffer into a record,
 * placing it with insertPosition when index fields are set. TField reads go through fieldValue,
 * which sees the buffer in Edit or Insert state and the current record otherwise. Each change that
 * views must see passes through notify, which holds signals back while controls are disabled.
 */
#include "qcore/MemTable.h"

#include "qcore/TypesHelpers.h"

#include <QDate>
#include <QDateTime>
#include <QMetaType>

#include <algorithm>
#include <cmath>
#include <limits>

namespace {

// Gives the type word used in conversion error messages. The final empty return covers enum values
// outside the listed cases.
QString typeName(TFieldType type)
{
    switch (type) {
    case TFieldType::String: return QStringLiteral("text");
    case TFieldType::Integer: return QStringLiteral("integer");
    case TFieldType::LargeInt: return QStringLiteral("large integer");
    case TFieldType::Boolean: return QStringLiteral("Boolean");
    case TFieldType::Float: return QStringLiteral("floating-point");
    case TFieldType::Date: return QStringLiteral("date");
    case TFieldType::DateTime: return QStringLiteral("date-time");
    case TFieldType::Blob: return QStringLiteral("binary");
    }
    return QString();
}

// Every failed conversion ends here. The message names the offending value, the expected type word
// and the field.
[[noreturn]] void throwConvert(const QVariant &value, const QString &field, TFieldType type)
{
    throw EDatabaseError(QStringLiteral("'%1' is not a valid %2 value for field '%3'")
                             .arg(value.toString(), typeName(type), field));
}

// Values of these three types are parsed as trimmed text rather than left to QVariant's own
// conversion.
bool isText(const QVariant &v)
{
    const int id = v.metaType().id();
    return id == QMetaType::QString || id == QMetaType::QByteArray || id == QMetaType::QChar;
}

bool isFloating(const QVariant &v)
{
    const int id = v.metaType().id();
    return id == QMetaType::Double || id == QMetaType::Float;
}

qint64 toInt64(const QVariant &v, const QString &field, TFieldType type)
{
    bool ok = false;
    qint64 result = 0;
    if (isText(v)) {
        result = v.toString().trimmed().toLongLong(&ok);
    } else if (isFloating(v)) {
        const double d = v.toDouble();
        ok = std::isfinite(d) && d >= -9.2e18 && d <= 9.2e18;
        result = ok ? qRound64(d) : 0;
    } else if (v.metaType().id() == QMetaType::Bool) {
        result = v.toBool() ? 1 : 0;
        ok = true;
    } else {
        result = v.toLongLong(&ok);
    }
    if (!ok)
        throwConvert(v, field, type);
    return result;
}

// QDateTime and QDate values become their TDateTime number, so every date is handled as a double.
// Text is trimmed and parsed. NaN and infinities are refused, just like unparsable input.
double toDouble(const QVariant &v, const QString &field, TFieldType type)
{
    if (v.metaType().id() == QMetaType::QDateTime)
        return TDateTime::fromQDateTime(v.toDateTime()).value;
    if (v.metaType().id() == QMetaType::QDate)
        return TDateTime::fromDate(v.toDate()).value;
    bool ok = false;
    const double d = isText(v) ? v.toString().trimmed().toDouble(&ok) : v.toDouble(&ok);
    if (!ok || !std::isfinite(d))
        throwConvert(v, field, type);
    return d;
}

// Cuts a text to a number of UTF-16 code units without splitting a pair.
QString cutText(const QString &text, int size)
{
    // A size of 0 or less means no limit.
    if (size <= 0 || text.size() <= size)
        return text;
    qsizetype keep = size;
    // If the last kept unit opens a surrogate pair, keeping it would leave half a character. For
    // example, size 3 on "ab" followed by a pair keeps only "ab".
    if (text.at(keep - 1).isHighSurrogate())
        --keep;
    return text.left(keep);
}

// Three-way comparison used by sorting and by Locate. A null sorts before any value, and two nulls
// are equal. Callers test only the sign or zero, so the localeAwareCompare and QByteArray::compare
// results need not be exactly -1, 0 or 1.
int compareValues(const QVariant &a, const QVariant &b, TFieldType type)
{
    if (a.isNull() || b.isNull())
        return a.isNull() == b.isNull() ? 0 : (a.isNull() ? -1 : 1);
    switch (type) {
    case TFieldType::String:
        return QString::localeAwareCompare(a.toString(), b.toString());
    case TFieldType::Integer:
    case TFieldType::LargeInt:
    case TFieldType::Boolean: {
        const qint64 x = a.toLongLong(), y = b.toLongLong();
        return x < y ? -1 : (x > y ? 1 : 0);
    }
    case TFieldType::Float:
    case TFieldType::Date:
    case TFieldType::DateTime: {
        const double x = a.toDouble(), y = b.toDouble();
        return x < y ? -1 : (x > y ? 1 : 0);
    }
    case TFieldType::Blob:
        return a.toByteArray().compare(b.toByteArray());
    }
    return 0;
}

} // namespace

// ---- TField ---------------------------------------------------------------

TField::TField(TMemTable *table, int index, const QString &name, TFieldType type, int size,
               const QVariant &defaultValue)
    : m_table(table), m_index(index), m_name(name), m_type(type), m_size(size), m_default(defaultValue)
{
}

// While the table is editing, this reads the edit buffer, so a field cleared but not yet posted
// already reports null.
bool TField::IsNull() const
{
    return m_table->fieldValue(m_index).isNull();
}

QVariant TField::Value() const
{
    return m_table->fieldValue(m_index);
}

void TField::SetValue(const QVariant &AValue)
{
    m_table->setFieldValue(m_index, AValue);
}

// Booleans become "True" or "False", and floats use 15 significant digits. Date and DateTime
// values are stored as TDateTime numbers and are formatted as an ISO date or as "yyyy-MM-dd
// HH:mm:ss". Blobs are decoded as UTF-8.
QString TField::AsString() const
{
    const QVariant v = Value();
    if (v.isNull())
        return QString();
    switch (m_type) {
    case TFieldType::Boolean:
        return v.toBool() ? QStringLiteral("True") : QStringLiteral("False");
    case TFieldType::Float:
        return QString::number(v.toDouble(), 'g', 15);
    case TFieldType::Date:
        return TDateTime(v.toDouble()).toQDateTime().date().toString(Qt::ISODate);
    case TFieldType::DateTime:
        return TDateTime(v.toDouble()).toQDateTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
    case TFieldType::Blob:
        return QString::fromUtf8(v.toByteArray());
    default:
        return v.toString();
    }
}

// Converts through the 64-bit path and then refuses anything outside qint32. For example,
// 3000000000 throws with "integer" as the type word.
qint32 TField::AsInteger() const
{
    const QVariant v = Value();
    if (v.isNull())
        return 0;
    const qint64 wide = toInt64(v, m_name, TFieldType::Integer);
    if (wide < std::numeric_limits<qint32>::min() || wide > std::numeric_limits<qint32>::max())
        throwConvert(v, m_name, TFieldType::Integer);
    return static_cast<qint32>(wide);
}

qint64 TField::AsLargeInt() const
{
    const QVariant v = Value();
    return v.isNull() ? 0 : toInt64(v, m_name, TFieldType::LargeInt);
}

// Only String fields are parsed: "true" or "false" in any case, or "1" or "0", after trimming. Any
// other text throws. Other field types use QVariant::toBool.
bool TField::AsBoolean() const
{
    const QVariant v = Value();
    if (v.isNull())
        return false;
    if (m_type == TFieldType::String) {
        const QString text = v.toString().trimmed();
        if (text.compare(QStringLiteral("true"), Qt::CaseInsensitive) == 0 || text == QStringLiteral("1"))
            return true;
        if (text.compare(QStringLiteral("false"), Qt::CaseInsensitive) == 0 || text == QStringLiteral("0"))
            return false;
        throwConvert(v, m_name, TFieldType::Boolean);
    }
    return v.toBool();
}

double TField::AsFloat() const
{
    const QVariant v = Value();
    return v.isNull() ? 0.0 : toDouble(v, m_name, TFieldType::Float);
}

// A null value gives a default-constructed TDateTime.
TDateTime TField::AsDateTime() const
{
    const QVariant v = Value();
    return v.isNull() ? TDateTime() : TDateTime(toDouble(v, m_name, TFieldType::DateTime));
}

// String fields are encoded as UTF-8, and every other type goes through QVariant::toByteArray.
QByteArray TField::AsBytes() const
{
    const QVariant v = Value();
    if (v.isNull())
        return QByteArray();
    return m_type == TFieldType::String ? v.toString().toUtf8() : v.toByteArray();
}

// ---- TMemTable ------------------------------------------------------------

TMemTable::TMemTable(QObject *parent) : QObject(parent) {}

TMemTable::~TMemTable() = default;

// While controls are disabled, the signal is dropped and only a flag notes the change.
// EnableControls later replaces all dropped signals with a single refreshed().
template <typename Emit> void TMemTable::notify(Emit emitSignal)
{
    if (m_disableCount > 0)
        m_changedWhileDisabled = true;
    else
        emitSignal();
}

// Allowed only on a closed table, and names clash case-insensitively. The new field's index is the
// current field count, which is also its slot in every record's values list. A negative size is
// clamped to 0, meaning no limit. If the default fails conversion, the exception frees the new
// field and the table stays unchanged.
TField &TMemTable::AddField(const QString &AName, TFieldType AType, int ASize, const QVariant &ADefault)
{
    if (Active())
        throw EDatabaseError(QStringLiteral("Cannot add field '%1' while the table is open").arg(AName));
    if (TStringHelper::IsEmpty(AName))
        throw EDatabaseError(QStringLiteral("A field needs a name"));
    if (FindField(AName))
        throw EDatabaseError(QStringLiteral("Duplicate field name '%1'").arg(AName));
    auto field = std::unique_ptr<TField>(
        new TField(this, FieldCount(), AName, AType, qMax(ASize, 0), QVariant()));
    // The default goes through the same conversion as any value.
    field->m_default = normalized(*field, ADefault);
    // Records survive Close, so each existing record gets the default appended, keeping its values
    // aligned with m_fields.
    for (auto &entry : m_records)
        entry.second->values.append(field->m_default);
    m_fields.push_back(std::move(field));
    return *m_fields.back();
}

// An out-of-range index throws instead of giving a null reference.
TField &TMemTable::Fields(int AIndex) const
{
    if (AIndex < 0 || AIndex >= FieldCount())
        throw EDatabaseError(QStringLiteral("Field index %1 out of range").arg(AIndex));
    return *m_fields[size_t(AIndex)];
}

TField *TMemTable::FindField(const QString &AName) const
{
    const int index = FieldIndex(AName);
    return index < 0 ? nullptr : m_fields[size_t(index)].get();
}

// Linear, case-insensitive search; returns -1 when no field matches.
int TMemTable::FieldIndex(const QString &AName) const
{
    for (size_t i = 0; i < m_fields.size(); ++i) {
        if (m_fields[i]->m_name.compare(AName, Qt::CaseInsensitive) == 0)
            return int(i);
    }
    return -1;
}

TField &TMemTable::FieldByName(const QString &AName) const
{
    TField *field = FindField(AName);
    if (!field)
        throw EDatabaseError(QStringLiteral("Field '%1' not found").arg(AName));
    return *field;
}

void TMemTable::checkActive() const
{
    if (!Active())
        throw EDatabaseError(QStringLiteral("Cannot perform this operation on a closed table"));
}

// Drops an unposted Append or Edit and leaves Browse and Inactive untouched. Cursor moves call
// this, which is how unposted changes get cancelled.
void TMemTable::discardPending()
{
    if (m_state == TDataSetState::Edit || m_state == TDataSetState::Insert) {
        m_buffer.clear();
        m_state = TDataSetState::Browse;
    }
}

void TMemTable::checkBrowse()
{
    checkActive();
    discardPending();
}

// Makes the first record current with Bof set. An empty table gets m_pos -1 with Eof also true.
void TMemTable::resetCursor()
{
    m_pos = m_order.empty() ? -1 : 0;
    m_bof = true;
    m_eof = m_order.empty();
}

// Records are kept, not reloaded. refreshed() lets views pick them up again, because RecordIds is
// empty while the table is closed.
void TMemTable::Open()
{
    if (Active())
        return;
    m_state = TDataSetState::Browse;
    resetCursor();
    notify([this] { emit refreshed(); });
}

void TMemTable::Close()
{
    if (!Active())
        return;
    discardPending();
    m_state = TDataSetState::Inactive;
    m_pos = -1;
    m_bof = m_eof = true;
    notify([this] { emit refreshed(); });
}

void TMemTable::First()
{
    checkBrowse();
    resetCursor();
}

// An empty table leaves m_pos at -1 with both Bof and Eof true.
void TMemTable::Last()
{
    checkBrowse();
    m_pos = int(m_order.size()) - 1;
    m_eof = true;
    m_bof = m_order.empty();
}

// At the last record the cursor stays put and only Eof is set. Bof is cleared only by an actual
// move.
void TMemTable::Next()
{
    checkBrowse();
    if (m_pos + 1 < int(m_order.size())) {
        ++m_pos;
        m_bof = false;
        m_eof = false;
    } else {
        m_eof = true;
    }
}

void TMemTable::Prior()
{
    checkBrowse();
    if (m_pos > 0) {
        --m_pos;
        m_bof = false;
        m_eof = false;
    } else {
        m_bof = true;
    }
}

bool TMemTable::Eof() const
{
    return !Active() || m_eof;
}

bool TMemTable::Bof() const
{
    return !Active() || m_bof;
}

// Converts the 0-based m_pos to a 1-based number; -1 and a closed table both give 0.
int TMemTable::RecNo() const
{
    return Active() && m_pos >= 0 ? m_pos + 1 : 0;
}

// Accepts 1 through RecordCount. For example, 3 on a five-record table makes m_pos 2.
void TMemTable::SetRecNo(int ARecNo)
{
    checkBrowse();
    if (ARecNo < 1 || ARecNo > int(m_order.size()))
        throw EDatabaseError(QStringLiteral("Record number %1 out of range").arg(ARecNo));
    m_pos = ARecNo - 1;
    m_bof = m_eof = false;
}

int TMemTable::RecordCount() const
{
    return Active() ? int(m_order.size()) : 0;
}

TRecordId TMemTable::RecId() const
{
    return Active() && m_pos >= 0 ? m_order[size_t(m_pos)]->id : 0;
}

// In Edit or Insert state, fields see the buffer, so unposted values read back at once. Otherwise
// this returns the current record's values, or null when there is none.
const QList<QVariant> *TMemTable::currentValues() const
{
    if (m_state == TDataSetState::Edit || m_state == TDataSetState::Insert)
        return &m_buffer;
    if (m_pos < 0)
        return nullptr;
    return &m_order[size_t(m_pos)]->values;
}

// With no current record, every field reads as a null QVariant, which the As* accessors turn into
// an empty string, zero or false.
QVariant TMemTable::fieldValue(int index) const
{
    if (!Active())
        throw EDatabaseError(QStringLiteral("Cannot read field '%1': the table is closed")
                                 .arg(m_fields[size_t(index)]->m_name));
    const QList<QVariant> *values = currentValues();
    return values ? values->at(index) : QVariant();
}

// The value is normalized before it is stored, so the buffer always holds the field's stored form.
// A conversion failure throws and leaves the buffer unchanged.
void TMemTable::setFieldValue(int index, const QVariant &value)
{
    const TField &field = *m_fields[size_t(index)];
    if (m_state != TDataSetState::Edit && m_state != TDataSetState::Insert)
        throw EDatabaseError(QStringLiteral("Cannot set field '%1': the table is not in edit or insert mode")
                                 .arg(field.m_name));
    m_buffer[index] = normalized(field, value);
}

// Null stays null for every type. Integers must fit 32 bits. Date keeps only the whole part of the
// TDateTime number, so 45000.75 becomes 45000. Float and DateTime keep the full double.
QVariant TMemTable::normalized(const TField &field, const QVariant &value) const
{
    if (value.isNull())
        return QVariant();
    switch (field.m_type) {
    case TFieldType::String:
        return cutText(value.toString(), field.m_size);
    case TFieldType::Integer: {
        const qint64 v = toInt64(value, field.m_name, field.m_type);
        if (v < std::numeric_limits<qint32>::min() || v > std::numeric_limits<qint32>::max())
            throwConvert(value, field.m_name, field.m_type);
        return QVariant(static_cast<qint32>(v));
    }
    case TFieldType::LargeInt:
        return QVariant(toInt64(value, field.m_name, field.m_type));
    case TFieldType::Boolean:
        if (isText(value)) {
            const QString text = value.toString().trimmed();
            if (text.compare(QStringLiteral("true"), Qt::CaseInsensitive) == 0 || text == QStringLiteral("1"))
                return QVariant(true);
            if (text.compare(QStringLiteral("false"), Qt::CaseInsensitive) == 0 || text == QStringLiteral("0"))
                return QVariant(false);
            throwConvert(value, field.m_name, field.m_type);
        }
        return QVariant(value.toBool());
    case TFieldType::Float:
    case TFieldType::DateTime:
        return QVariant(toDouble(value, field.m_name, field.m_type));
    case TFieldType::Date:
        return QVariant(std::trunc(toDouble(value, field.m_name, field.m_type)));
    case TFieldType::Blob:
        return QVariant(value.toByteArray());
    }
    return QVariant();
}

// Compares the index fields in order, and the first difference decides. Ties fall back to the id,
// which grows with insertion. This gives a strict total order and keeps equal keys in insertion
// order.
bool TMemTable::lessThan(const Record *a, const Record *b) const
{
    for (const int field : m_indexFields) {
        const int c = compareValues(a->values.at(field), b->values.at(field), m_fields[size_t(field)]->m_type);
        if (c != 0)
            return c < 0;
    }
    return a->id < b->id;
}

// Without index fields, the record goes at the end. With them, lower_bound finds the first record
// not less than this one. A newly posted record has the largest id, so it lands after all records
// with equal keys.
int TMemTable::insertPosition(const Record *record) const
{
    if (m_indexFields.isEmpty())
        return int(m_order.size());
    const auto it = std::lower_bound(m_order.begin(), m_order.end(), record,
                                     [this](const Record *a, const Record *b) { return lessThan(a, b); });
    return int(it - m_order.begin());
}

// With no index fields, lessThan compares ids only, so this sort restores insertion order.
void TMemTable::sortByIndex()
{
    std::sort(m_order.begin(), m_order.end(),
              [this](const Record *a, const Record *b) { return lessThan(a, b); });
}

// The buffer starts from the field defaults. No record or id exists until Post, so an Append that
// is cancelled leaves no trace.
void TMemTable::Append()
{
    checkBrowse();
    m_buffer.clear();
    m_buffer.reserve(FieldCount());
    for (const auto &field : m_fields)
        m_buffer.append(field->m_default);
    m_state = TDataSetState::Insert;
}

// Calling this again while already editing keeps the current buffer instead of reloading the
// record.
void TMemTable::Edit()
{
    checkActive();
    if (m_state == TDataSetState::Edit || m_state == TDataSetState::Insert)
        return;
    if (m_pos < 0)
        throw EDatabaseError(QStringLiteral("Cannot edit: the table has no current record"));
    m_buffer = m_order[size_t(m_pos)]->values;
    m_state = TDataSetState::Edit;
}

// In Insert state, the record receives the next id; m_lastId starts at 0, so ids begin at 1 and
// never equal 0. The new record becomes current. In Edit state with index fields, the record is
// taken out and reinserted so its position follows its changed keys. recordMoved is sent before
// recordChanged, which names the new position. In Browse state this does nothing.
void TMemTable::Post()
{
    checkActive();
    if (m_state == TDataSetState::Insert) {
        auto record = std::make_unique<Record>();
        record->id = ++m_lastId;
        record->values = std::move(m_buffer);
        Record *raw = record.get();
        const int position = insertPosition(raw);
        // m_records owns the record; m_order only points at it.
        m_records.emplace(raw->id, std::move(record));
        m_order.insert(m_order.begin() + position, raw);
        m_buffer.clear();
        m_state = TDataSetState::Browse;
        m_pos = position;
        m_bof = m_eof = false;
        notify([this, position] { emit recordInserted(position); });
    } else if (m_state == TDataSetState::Edit) {
        Record *record = m_order[size_t(m_pos)];
        record->values = std::move(m_buffer);
        m_buffer.clear();
        m_state = TDataSetState::Browse;
        const int from = m_pos;
        if (!m_indexFields.isEmpty()) {
            m_order.erase(m_order.begin() + from);
            const int to = insertPosition(record);
            m_order.insert(m_order.begin() + to, record);
            m_pos = to;
            if (to != from)
                notify([this, from, to] { emit recordMoved(from, to); });
        }
        const int position = m_pos;
        notify([this, position] { emit recordChanged(position); });
    }
}

void TMemTable::Cancel()
{
    if (Active())
        discardPending();
}

// In Insert state, only the pending append is dropped and no record is deleted. In Edit state, the
// edits are dropped and the record being edited is deleted. For example, deleting position 2 of
// three records leaves m_pos 1 with Eof set; deleting the only record leaves m_pos -1 with both
// Bof and Eof set.
void TMemTable::Delete()
{
    checkActive();
    if (m_state == TDataSetState::Insert) {
        discardPending();
        return;
    }
    discardPending();
    if (m_pos < 0)
        throw EDatabaseError(QStringLiteral("Cannot delete: the table has no current record"));
    const int position = m_pos;
    const TRecordId id = m_order[size_t(position)]->id;
    // The pointer leaves m_order before m_records destroys the record it points to.
    m_order.erase(m_order.begin() + position);
    m_records.erase(id);
    const int count = int(m_order.size());
    if (position < count) {
        m_eof = false;
    } else {
        m_pos = count - 1;
        m_eof = true;
    }
    m_bof = count == 0;
    notify([this, position] { emit recordRemoved(position); });
}

// AValue is first normalized to the field's type, so "42" finds integer 42 and unconvertible text
// throws. The case-insensitive text path applies only to String fields with a non-null value.
// Every other case uses compareValues, where null matches only null. A failed search still
// discards any pending edit.
bool TMemTable::Locate(const QString &AFieldName, const QVariant &AValue, bool ACaseInsensitive)
{
    checkBrowse();
    const TField &field = FieldByName(AFieldName);
    const QVariant wanted = normalized(field, AValue);
    const bool asText = ACaseInsensitive && field.m_type == TFieldType::String && !wanted.isNull();
    const QString wantedText = asText ? wanted.toString() : QString();
    for (size_t i = 0; i < m_order.size(); ++i) {
        const QVariant &v = m_order[i]->values.at(field.m_index);
        const bool match = asText ? !v.isNull() && TStringHelper::Equals(v.toString(), wantedText, true)
                                  : (v.isNull() == wanted.isNull()
                                     && compareValues(v, wanted, field.m_type) == 0);
        if (match) {
            m_pos = int(i);
            m_bof = m_eof = false;
            return true;
        }
    }
    return false;
}

// Id 0 and the ids of deleted records are never valid, and no bookmark is valid while the table is
// closed.
bool TMemTable::BookmarkValid(TBookmark ABookmark) const
{
    return Active() && HasRecord(ABookmark);
}

void TMemTable::GotoBookmark(TBookmark ABookmark)
{
    checkBrowse();
    if (!HasRecord(ABookmark))
        throw EDatabaseError(QStringLiteral("Record not found"));
    m_pos = PositionOf(ABookmark);
    m_bof = m_eof = false;
}

void TMemTable::DisableControls()
{
    ++m_disableCount;
}

// An unmatched EnableControls call is ignored, so the count never goes below zero.
void TMemTable::EnableControls()
{
    if (m_disableCount == 0)
        return;
    if (--m_disableCount == 0 && m_changedWhileDisabled) {
        m_changedWhileDisabled = false;
        emit refreshed();
    }
}

void TMemTable::Refresh()
{
    notify([this] { emit refreshed(); });
}

// Every name is resolved before anything changes, so an unknown name throws and leaves the old
// order intact. Empty segments, as in "Name;;Age", are skipped. The current record is tracked by
// id so it stays current after the re-sort.
void TMemTable::SetIndexFieldNames(const QString &ANames)
{
    QList<int> fields;
    const QStringList names = ANames.split(QLatin1Char(';'), Qt::SkipEmptyParts);
    for (const QString &name : names) {
        const QString trimmed = name.trimmed();
        if (trimmed.isEmpty())
            continue;
        fields.append(FieldByName(trimmed).m_index);
    }
    discardPending();
    const TRecordId current = Active() && m_pos >= 0 ? m_order[size_t(m_pos)]->id : 0;
    m_indexNames = ANames;
    m_indexFields = fields;
    sortByIndex();
    if (current != 0)
        m_pos = PositionOf(current);
    notify([this] { emit refreshed(); });
}

// A closed table gives an empty list.
QList<TRecordId> TMemTable::RecordIds() const
{
    QList<TRecordId> ids;
    if (!Active())
        return ids;
    ids.reserve(qsizetype(m_order.size()));
    for (const Record *record : m_order)
        ids.append(record->id);
    return ids;
}

TRecordId TMemTable::RecordIdAt(int APosition) const
{
    if (!Active() || APosition < 0 || APosition >= int(m_order.size()))
        return 0;
    return m_order[size_t(APosition)]->id;
}

// A cached position is trusted only if m_order still holds this id at that slot, so stale entries
// are never returned. The first eight misses walk m_order. The ninth rebuilds the whole cache and
// resets the count.
int TMemTable::PositionOf(TRecordId AId) const
{
    if (!Active())
        return -1;
    // A scan of the book list looks up every record; walking the order for
    // each would make it grow with the square of the records.
    const auto known = m_positions.find(AId);
    if (known != m_positions.end() && size_t(known->second) < m_order.size()
        && m_order[size_t(known->second)]->id == AId)
        return known->second;
    if (++m_positionMisses > 8) {
        m_positionMisses = 0;
        m_positions.clear();
        m_positions.reserve(m_order.size());
        for (size_t i = 0; i < m_order.size(); ++i)
            m_positions.emplace(m_order[i]->id, int(i));
        const auto found = m_positions.find(AId);
        return found != m_positions.end() ? found->second : -1;
    }
    for (size_t i = 0; i < m_order.size(); ++i) {
        if (m_order[i]->id == AId)
            return int(i);
    }
    return -1;
}

// This does not check Active; BookmarkValid adds that check.
bool TMemTable::HasRecord(TRecordId AId) const
{
    return AId != 0 && m_records.count(AId) != 0;
}

// Reads posted values only, never the edit buffer. An unknown id or a bad field index gives null.
QVariant TMemTable::RecordValue(TRecordId AId, int AFieldIndex) const
{
    if (!Active() || AFieldIndex < 0 || AFieldIndex >= FieldCount())
        return QVariant();
    const auto it = m_records.find(AId);
    return it == m_records.end() ? QVariant() : it->second->values.at(AFieldIndex);
}
