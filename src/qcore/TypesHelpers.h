#pragma once

#include <QList>
#include <QString>
#include <QStringList>
#include <QUuid>

#include <functional>

class TMemTable;

// Operations on texts. Positions count from 1 and lengths in UTF-16 code
// units. A text that is empty after trimming (code units <= 32 removed at both
// ends) counts as empty throughout. "Ignoring case" is the locale-aware
// comparison of the lower-cased texts; exact searches go code unit by code
// unit. Only Add, AddIfNotEmpty and CutTo change the text they are given.
struct TStringHelper
{
    static bool IsEmpty(const QString &AText);
    static bool IsNotEmpty(const QString &AText) { return !IsEmpty(AText); }
    static int Length(const QString &AText) { return int(AText.size()); }
    static QString Trim(const QString &AText);
    static QString ToLower(const QString &AText) { return AText.toLower(); }

    static bool Equals(const QString &AText, const QString &AEquals, bool ACaseInsensitive = false);
    static bool Contains(const QString &AText, const QString &AContains);
    static bool StartsWith(const QString &AText, const QString &AString);
    static bool InArray(const QString &AText, const QStringList &AStrings);

    static QString Replace(const QString &AText, const QString &AFromString, const QString &AToString);
    static QString Remove(const QString &AText, const QString &ARemoveText);
    static QString Copy(const QString &AText, int AStart, int ALength = 0);
    static QString CopyFrom(const QString &AText, const QString &ASubString, bool AInclusive = false);
    static QString CopyTo(const QString &AText, const QString &ASubString, bool AInclusive = false);
    // Returns the part before the first occurrence (plus the delimiter when
    // AInclusive) and leaves the part after it in AText; without an occurrence
    // it returns all of AText and empties it.
    static QString CutTo(QString &AText, const QString &ASubString, bool AInclusive = false);

    static QString IfEmpty(const QString &AText, const QString &AIfEmpty);
    static QString IfNotEmpty(const QString &AText, const QString &AIfNotEmpty);
    static QString IfTrue(bool AExpression, const QString &AIfTrue, const QString &AIfFalse)
    {
        return AExpression ? AIfTrue : AIfFalse;
    }
    static QString Add(QString &AText, const QString &AStringToAdd, bool AAtEnd = true);
    static QString AddIfNotEmpty(QString &AText, const QString &AStringToAdd, bool AAtEnd = true);
};

struct TGUIDHelper
{
    static QUuid NewGuid() { return QUuid::createUuid(); }
    // "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}", upper case.
    static QString AsString(const QUuid &AGuid);
    // The same without braces, lower case.
    static QString AsKey(const QUuid &AGuid);
};

using TIntegerArray = QList<qint32>;

struct TIntegerArrayHelper
{
    // AArrayIsSorted promises ascending order and lets the search stop early;
    // an unsorted array searched with it set may miss values it holds.
    static bool Contains(const TIntegerArray &AArray, qint32 AValue, bool AArrayIsSorted = false);
};

struct TIntegerHelper
{
    // Adds with wrap-around on overflow and returns the new value.
    static qint32 Inc(qint32 &AValue, qint32 AIncByAmount = 1);
    static bool ExistsIn(qint32 AValue, const TIntegerArray &AArray, bool AListIsSorted = false)
    {
        return TIntegerArrayHelper::Contains(AArray, AValue, AListIsSorted);
    }
};

// ADoNext is true on entry; a callback that moved the cursor itself (for
// example by deleting the current record) clears it so no record is skipped.
using TDatasetForEachDoNextProc = std::function<void(TMemTable &ADataset, bool &ADoNext)>;
using TDatasetForEachProc = std::function<void(TMemTable &ADataset)>;

struct TDatasetHelper
{
    // Visits every record in cursor order with the table's controls disabled,
    // opening a closed table for the walk and closing it again, and returns to
    // the record that was current before when it still exists. Exceptions from
    // the callback reach the caller after that restore.
    static void ForEach(TMemTable &ADataset, const TDatasetForEachDoNextProc &AForEachProc);
    static void ForEach(TMemTable &ADataset, const TDatasetForEachProc &AForEachProc);
};
