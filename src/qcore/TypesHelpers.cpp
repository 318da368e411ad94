/*
 * Stateless static helpers for texts, GUIDs, integer lists, wrapping integer addition and walks
 * over a TMemTable. The text functions share one blank test (isTrimmed), so Trim, IsEmpty,
 * IfEmpty, Contains and AddIfNotEmpty agree on what counts as empty. Case-insensitive checks all
 * go through Equals; Remove goes through Replace. The table walk keeps the cursor, open state and
 * control updates as they were, also when the callback throws.
 */
#include "qcore/TypesHelpers.h"

#include "qcore/MemTable.h"

namespace {

// Code units 0 to 32, that is control characters and the space, count as blank; a non-breaking
// space (160) does not.
bool isTrimmed(QChar c)
{
    return c.unicode() <= 32;
}

} // namespace

// True for an empty text and for one made only of blanks, e.g. " \t\r\n".
bool TStringHelper::IsEmpty(const QString &AText)
{
    for (const QChar c : AText) {
        if (!isTrimmed(c))
            return false;
    }
    return true;
}

// Moves two indexes inward past blanks; e.g. "  ab " stops at first 2 and last 4, giving "ab".
// All-blank text ends with first == last and returns an empty string.
QString TStringHelper::Trim(const QString &AText)
{
    qsizetype first = 0;
    qsizetype last = AText.size();
    while (first < last && isTrimmed(AText.at(first)))
        ++first;
    while (last > first && isTrimmed(AText.at(last - 1)))
        --last;
    return AText.mid(first, last - first);
}

// The exact compare is a quick way out; otherwise both sides are lower-cased and compared with the
// current locale's collation, so the result can change with the locale.
bool TStringHelper::Equals(const QString &AText, const QString &AEquals, bool ACaseInsensitive)
{
    if (!ACaseInsensitive)
        return AText == AEquals;
    if (AText.size() == AEquals.size() && AText.compare(AEquals, Qt::CaseSensitive) == 0)
        return true;
    return QString::localeAwareCompare(AText.toLower(), AEquals.toLower()) == 0;
}

// A pattern that is empty or all blanks matches any text, even an empty one. The search itself
// lower-cases both sides and then compares code units exactly, not with the locale.
bool TStringHelper::Contains(const QString &AText, const QString &AContains)
{
    if (IsEmpty(AContains))
        return true;
    return AText.toLower().contains(AContains.toLower(), Qt::CaseSensitive);
}

// A prefix of the same length is cut from AText and compared ignoring case; an empty AString
// always matches.
bool TStringHelper::StartsWith(const QString &AText, const QString &AString)
{
    if (AString.size() > AText.size())
        return false;
    return Equals(AText.left(AString.size()), AString, true);
}

// Linear search, stopping at the first match ignoring case; an empty list gives false.
bool TStringHelper::InArray(const QString &AText, const QStringList &AStrings)
{
    for (const QString &s : AStrings) {
        if (Equals(AText, s, true))
            return true;
    }
    return false;
}

QString TStringHelper::Replace(const QString &AText, const QString &AFromString, const QString &AToString)
{
    // An empty pattern occurs nowhere (QString::replace would insert between
    // every code unit).
    if (AFromString.isEmpty())
        return AText;
    QString result = AText;
    return result.replace(AFromString, AToString, Qt::CaseSensitive);
}

// Built on Replace, so an empty ARemoveText returns AText unchanged.
QString TStringHelper::Remove(const QString &AText, const QString &ARemoveText)
{
    return Replace(AText, ARemoveText, QString());
}

// AStart counts from 1 and values below 1 act as 1. Example: "abcdef", 2, 3 gives start 1 and
// "bcd". ALength 0 copies to the end, a negative length or a start past the end gives an empty
// string, and a length running past the end is cut to what is left.
QString TStringHelper::Copy(const QString &AText, int AStart, int ALength)
{
    if (ALength < 0)
        return QString();
    const qsizetype start = qMax(AStart, 1) - 1;
    if (start >= AText.size())
        return QString();
    if (ALength == 0)
        return AText.mid(start);
    return AText.mid(start, qMin<qsizetype>(ALength, AText.size() - start));
}

// Example: "key=value" with "=" gives "value", or "=value" when inclusive. An empty pattern or no
// occurrence gives an empty string.
QString TStringHelper::CopyFrom(const QString &AText, const QString &ASubString, bool AInclusive)
{
    if (ASubString.isEmpty())
        return QString();
    const qsizetype at = AText.indexOf(ASubString, 0, Qt::CaseSensitive);
    if (at < 0)
        return QString();
    return AText.mid(AInclusive ? at : at + ASubString.size());
}

// Example: "key=value" with "=" gives "key", or "key=" when inclusive; failing searches give an
// empty string.
QString TStringHelper::CopyTo(const QString &AText, const QString &ASubString, bool AInclusive)
{
    if (ASubString.isEmpty())
        return QString();
    const qsizetype at = AText.indexOf(ASubString, 0, Qt::CaseSensitive);
    if (at < 0)
        return QString();
    return AText.left(AInclusive ? at + ASubString.size() : at);
}

// An empty delimiter is treated as no occurrence. Example: "a,b,c" with "," returns "a" (or "a,"
// inclusive) and leaves "b,c"; the delimiter is taken out of AText either way.
QString TStringHelper::CutTo(QString &AText, const QString &ASubString, bool AInclusive)
{
    const qsizetype at = ASubString.isEmpty() ? -1 : AText.indexOf(ASubString, 0, Qt::CaseSensitive);
    if (at < 0) {
        QString all;
        // Swapping moves the whole text out and leaves AText empty in one step.
        all.swap(AText);
        return all;
    }
    QString head = AText.left(AInclusive ? at + ASubString.size() : at);
    AText.remove(0, at + ASubString.size());
    return head;
}

QString TStringHelper::IfEmpty(const QString &AText, const QString &AIfEmpty)
{
    // "Empty" here includes all-blank text, so "  " is replaced by AIfEmpty.
    return IsEmpty(AText) ? AIfEmpty : AText;
}

QString TStringHelper::IfNotEmpty(const QString &AText, const QString &AIfNotEmpty)
{
    // A blank AText is returned as it is, blanks included; any other text is replaced.
    return IsEmpty(AText) ? AText : AIfNotEmpty;
}

// AText is changed in place and the result is also returned.
QString TStringHelper::Add(QString &AText, const QString &AStringToAdd, bool AAtEnd)
{
    if (AAtEnd)
        AText.append(AStringToAdd);
    else
        AText.prepend(AStringToAdd);
    return AText;
}

QString TStringHelper::AddIfNotEmpty(QString &AText, const QString &AStringToAdd, bool AAtEnd)
{
    // Nothing is added to a blank AText, so no separator ends up leading or trailing.
    if (IsNotEmpty(AText))
        Add(AText, AStringToAdd, AAtEnd);
    return AText;
}

QString TGUIDHelper::AsString(const QUuid &AGuid)
{
    return AGuid.toString(QUuid::WithBraces).toUpper();
}

QString TGUIDHelper::AsKey(const QUuid &AGuid)
{
    return AGuid.toString(QUuid::WithoutBraces).toLower();
}

bool TIntegerArrayHelper::Contains(const TIntegerArray &AArray, qint32 AValue, bool AArrayIsSorted)
{
    if (AArray.isEmpty())
        return false;
    // With a sorted array, values outside first..last are rejected before the loop runs.
    if (AArrayIsSorted && (AValue < AArray.first() || AValue > AArray.last()))
        return false;
    for (const qint32 element : AArray) {
        if (element == AValue)
            return true;
        // Stops at the first larger element; e.g. [1, 4, 9] searched for 5 ends at 9.
        if (AArrayIsSorted && element > AValue)
            return false;
    }
    return false;
}

qint32 TIntegerHelper::Inc(qint32 &AValue, qint32 AIncByAmount)
{
    // The sum is done in unsigned arithmetic, where wrap-around is defined; e.g. 2147483647 + 1
    // gives -2147483648.
    AValue = static_cast<qint32>(static_cast<quint32>(AValue) + static_cast<quint32>(AIncByAmount));
    return AValue;
}

void TDatasetHelper::ForEach(TMemTable &ADataset, const TDatasetForEachDoNextProc &AForEachProc)
{
    ADataset.DisableControls();
    // The bookmark and the open state are taken before Open, so restore can put both back.
    const TBookmark bookmark = ADataset.GetBookmark();
    const bool wasActive = ADataset.Active();
    // Shared by the normal and the exception path: a table that was closed is closed again, and
    // the old record is sought only when its bookmark is still valid, as deletions during the walk
    // may have removed it.
    auto restore = [&] {
        if (!wasActive)
            ADataset.Close();
        if (ADataset.BookmarkValid(bookmark))
            ADataset.GotoBookmark(bookmark);
        ADataset.FreeBookmark(bookmark);
        ADataset.EnableControls();
    };
    try {
        ADataset.Open();
        ADataset.First();
        // The callback must either leave doNext true or move the cursor on itself, as the loop
        // ends only at Eof.
        while (!ADataset.Eof()) {
            bool doNext = true;
            AForEachProc(ADataset, doNext);
            if (doNext)
                ADataset.Next();
        }
    } catch (...) {
        // Restores first, then rethrows the original exception unchanged.
        restore();
        throw;
    }
    restore();
}

void TDatasetHelper::ForEach(TMemTable &ADataset, const TDatasetForEachProc &AForEachProc)
{
    // The adapter ignores ADoNext, so Next always follows each call of AForEachProc.
    ForEach(ADataset, TDatasetForEachDoNextProc([&AForEachProc](TMemTable &ADs, bool &) {
                AForEachProc(ADs);
            }));
}
