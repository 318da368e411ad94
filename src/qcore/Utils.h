#pragma once

#include "qcore/DateTime.h"
#include "qcore/Exception.h"

#include <QFlags>
#include <QImage>
#include <QString>
#include <QStringConverter>

#include <functional>

class QIODevice;

// A resource of the program that does not exist.
class EResNotFound : public Exception
{
public:
    using Exception::Exception;
};

// Resource data that is not a picture of the kind asked for.
class EInvalidGraphic : public Exception
{
public:
    using Exception::Exception;
};

// Writing to a stream failed.
class EWriteError : public Exception
{
public:
    using Exception::Exception;
};

// Writing a service's configuration failed after it could be opened.
class EServiceConfigError : public Exception
{
public:
    using Exception::Exception;
};

enum class TTimeToTextOption { tttoIncludeDays = 0x1, tttoIncludeSeconds = 0x2 };
Q_DECLARE_FLAGS(TTimeToTextOptions, TTimeToTextOption)
Q_DECLARE_OPERATORS_FOR_FLAGS(TTimeToTextOptions)

// Static helpers: sizes and durations as text, opening things with the
// desktop, the program's raw-data resources, who and where we run, Base64,
// and running a procedure on the main thread a little later.
//
// Texts and numbers follow the default QLocale (the user's locale unless a
// caller set another with QLocale::setDefault).
class TUtils
{
public:
    TUtils() = delete;

    // The units of NiceSize: kb = 1024 bytes, Mb = 1024², Gb = 1024³, Tb = 1024⁴.
    static inline const char *const SIZE_UNITS[4] = {"kb", "Mb", "Gb", "Tb"};

    // Raw-data resources are Qt resources under this prefix: the resource
    // named "SPLASH" is the file ":/rcdata/SPLASH" of a .qrc with
    // prefix "/rcdata".
    static inline const QString RCDATA_PREFIX = QStringLiteral(":/rcdata/");

    // True when no application object exists or it is quitting.
    static bool IsApplicationTerminated();
    static bool UnAssigned(const void *AItem) { return AItem == nullptr; }
    // "/" appended unless already the last character (a backslash is not one).
    static QString IncludeTrailingSlash(const QString &AString);

    // The raw-data resource AResourceName read as a BMP picture. Throws
    // EResNotFound when there is no such resource, EInvalidGraphic when it is
    // not a BMP picture.
    static QImage LoadFromResource(const QString &AResourceName);
    // As LoadFromResource; false on any failure, ABitmap then unchanged.
    static bool TryLoadFromResource(const QString &AResourceName, QImage &ABitmap);
    // Writes the whole resource into AStream at its current position; false,
    // writing nothing, when there is no such resource. A null AStream fails
    // the assertion "Destination stream not assigned"; a failed write throws
    // EWriteError.
    static bool TryLoadFromResource(const QString &AResourceName, QIODevice *AStream);

    static int Compare(qint32 ALeft, qint32 ARight);
    static int Compare(float ALeft, float ARight); // unordered: 0

    // A byte count as "1,5 Mb" (one decimal, the locale's separator); "-" for
    // 1024 bytes or less. An exact power of 1024 is shown in the unit below.
    static QString NiceSize(qint64 ASize);

    // Opens a document, folder, web address or program with the desktop.
    // Reports nothing: what cannot be opened is passed over.
    static void Execute(const QString &ACommand, const QString &AParameters, const QString &AWorkFolder,
                        bool AShow);
    static void Execute(const QString &ACommand, const QString &AParameters);
    static void Execute(const QString &ACommand);

    static QString UserName();     // empty when unknown
    static QString ComputerName(); // empty when unknown
    // The first IPv4 address the host's own name resolves to, else "No. IP Address".
    static QString GetLocalIPAddress();

    // The description of the system service AName (a systemd drop-in on
    // Linux). False when its configuration cannot be opened (no rights, or
    // not a valid service name); a failed write throws EServiceConfigError.
    static bool SetServiceDescription(const QString &AName, const QString &ADescription);
    // False when the configuration cannot be opened or holds no description.
    static bool RemoveServiceDescription(const QString &AName);

    // "yesterday"/"igår", "today"/"idag", "now"/"nu", "tomorrow"/"imorgon",
    // "next week", or a date and time in the locale's formats; empty gives 0.
    // Throws EConvertError for any other text.
    static TDateTime TextToDateTime(const QString &AText);
    // A duration in days from "12:30", "1,5" (hours), "now", "2h30m",
    // "1d 2h"… Throws EConvertError for a time or number that does not parse
    // and for hours, minutes or seconds out of range.
    static TDateTime TextToTime(const QString &AText);
    // "1d 12h 7m": whole numbers with unit letters, zero parts left out.
    static QString TimeToText(TDateTime ATime, TTimeToTextOptions AOptions = {},
                              double ALengthOfDay = 1.0);
    // Hours as "1h 30m", or "1:30" in compact mode.
    static QString DurationToText(double ADuration, bool ACompactMode);

    static QString Base64Encode(const QString &AEncodeString,
                                QStringConverter::Encoding AByteEncoding = QStringConverter::Utf8);
    static QString Base64Decode(const QString &ADecodeString,
                                QStringConverter::Encoding AByteEncoding = QStringConverter::Utf8);

    // ATime1 - ATime2 in the unit, unrounded.
    static double MilliSecondsDiff(TDateTime ATime1, TDateTime ATime2);
    static double SecondsDiff(TDateTime ATime1, TDateTime ATime2);
    static double MinutesDiff(TDateTime ATime1, TDateTime ATime2);
    static double HoursDiff(TDateTime ATime1, TDateTime ATime2);
    static double DaysDiff(TDateTime ATime1, TDateTime ATime2);
    static double WeeksDiff(TDateTime ATime1, TDateTime ATime2);

    // Runs AProc on the main thread once the main thread's event loop next
    // runs, ARunInMS milliseconds after the call at the earliest; never
    // inside this call. May be called from any thread. An empty AProc fails
    // the assertion "AProc not assigned".
    static void RunInABit(std::function<void()> AProc, quint32 ARunInMS);
};
