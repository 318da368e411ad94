#pragma once

#include "qcore/Exception.h"

#include <QList>
#include <QString>
#include <QStringList>

namespace platform {
class FileLocks;
}

// An argument a function cannot work with.
class EArgumentException : public Exception
{
public:
    using Exception::Exception;
};

// A file or folder operation failed; the message carries the system's reason.
class EInOutError : public Exception
{
public:
    using Exception::Exception;
};

struct TqcoreTPathHelper
{
    // Joins APath2 and APath3, then APath1 in front of that, with "/" between
    // parts unless the first already ends in one. An empty part is skipped; a
    // part that begins with "/" replaces what stands before it. A part holding
    // a NUL character raises EArgumentException "Invalid characters in path".
    static QString Combine(const QString &APath1, const QString &APath2, const QString &APath3);
};

// The version recorded in a program file as "major.minor.release.build"
// (decimal, no leading zeros), or its major number only; "" when the file is
// missing or carries no version.
QString FileVersion(const QString &AFileName, bool AOnlyFirstTuple);
// The same for the running program's own file.
QString FileVersion(bool AOnlyFirstTuple);

// True as soon as the file exists (a folder does not count) and, with
// AExclusive, no other process has it open; false when ATimeout milliseconds
// run out first. Each pass tries, sleeps 100 ms and counts 105 ms, so tries
// fall at counts 0, 105, 210... up to ATimeout. Blocks the calling thread.
bool WaitForFile(const QString &AFileName, bool AExclusive, int ATimeout);
// The same with a given lease check.
bool WaitForFile(const QString &AFileName, bool AExclusive, int ATimeout, platform::FileLocks &ALocks);
// WaitForFile for several files at once: each pass tries every file not yet
// ready, then sleeps once, so each file gets the tries it would get alone
// while the whole wait lasts no longer than one file's. One answer per file,
// in order.
QList<bool> WaitForFiles(const QStringList &AFileNames, bool AExclusive, int ATimeout, platform::FileLocks &ALocks);
