/*
 * Utility functions with no shared state beyond one quit flag: application-quit detection,
 * resource loading, comparisons and size text, shell and system lookups, service descriptions,
 * text to date and time and back, Base64 and delayed calls. Dates are TDateTime numbers of days
 * whose fraction is the time of day; the parsers build such values from text and TimeToText and
 * DurationToText turn them back into text. Shell and system calls go through PlatformServices, and
 * service descriptions through a platform factory made anew for each call.
 */
#include "qcore/Utils.h"

#include "platform/ServiceDescriptions.h"
#include "platform/Shell.h"
#include "platform/SystemInfo.h"
#include "qcore/Assert.h"
#include "qcore/PlatformServices.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QHostAddress>
#include <QHostInfo>
#include <QIODevice>
#include <QLocale>
#include <QStringDecoder>
#include <QStringEncoder>
#include <QTimer>

#include <algorithm>
#include <climits>
#include <cmath>
#include <stdexcept>

namespace {

// Set once aboutToQuit fires and never cleared, so later checks keep reporting the application as
// ending.
bool s_applicationQuitting = false;

void watchApplicationQuit()
{
    // Q_COREAPP_STARTUP_FUNCTION runs this once the application object exists, so the connection
    // always has a sender.
    QObject::connect(QCoreApplication::instance(), &QCoreApplication::aboutToQuit,
                     [] { s_applicationQuitting = true; });
}

const double MSecsPerDay = TDateTime::MSecsPerDay;
const qint64 MSecsPerDayInt = 86400000;

// Example: 12:00 is 43200000 ms and becomes 0.5 of a day.
TDateTime fromTimeOfDay(QTime time)
{
    return TDateTime(time.msecsSinceStartOfDay() / MSecsPerDay);
}

double startOfToday()
{
    return TDateTime::fromDate(QDate::currentDate()).value;
}

// The time formats tried for a time of day: the locale's own, the same with
// seconds, then plain 24-hour and 12-hour forms. Blanks may have been taken
// out of the text, so each format is also tried without them.
QStringList timeFormats(const QLocale &locale)
{
    QStringList formats;
    for (QLocale::FormatType type : {QLocale::ShortFormat, QLocale::LongFormat}) {
        const QString format = locale.timeFormat(type);
        formats << format;
        if (!format.contains(QLatin1String("ss")))
            formats << QString(format).replace(QLatin1String("mm"), QLatin1String("mm:ss"));
    }
    formats << QStringLiteral("H:m:s") << QStringLiteral("H:m") << QStringLiteral("h:m:sAP")
            << QStringLiteral("h:mAP");
    QStringList all;
    for (const QString &format : std::as_const(formats)) {
        all << format;
        if (format.contains(QLatin1Char(' ')))
            all << QString(format).remove(QLatin1Char(' '));
    }
    all.removeDuplicates();
    return all;
}

// The first format that gives a valid time wins; none gives an invalid QTime.
QTime parseTimeOfDay(const QString &text, const QLocale &locale)
{
    for (const QString &format : timeFormats(locale)) {
        const QTime time = locale.toTime(text, format);
        if (time.isValid())
            return time;
    }
    return {};
}

bool isWholeNumber(const QString &text)
{
    // Only ASCII digits count; a sign, blank or empty text makes it false.
    return !text.isEmpty() && std::all_of(text.begin(), text.end(), [](QChar c) {
        return c >= QLatin1Char('0') && c <= QLatin1Char('9');
    });
}

} // namespace

Q_COREAPP_STARTUP_FUNCTION(watchApplicationQuit)

bool TUtils::IsApplicationTerminated()
{
    // True with no application object, once Qt is tearing it down, or from aboutToQuit on.
    return !QCoreApplication::instance() || QCoreApplication::closingDown() || s_applicationQuitting;
}

QString TUtils::IncludeTrailingSlash(const QString &AString)
{
    return AString.endsWith(QLatin1Char('/')) ? AString : AString + QLatin1Char('/');
}

QImage TUtils::LoadFromResource(const QString &AResourceName)
{
    QFile file(RCDATA_PREFIX + AResourceName);
    // A name that does not resolve to a file, or that cannot be opened, throws EResNotFound; data
    // that is not a BMP image throws EInvalidGraphic.
    if (!QFileInfo(file).isFile() || !file.open(QIODevice::ReadOnly))
        throw EResNotFound(QStringLiteral("Resource %1 not found").arg(AResourceName));
    QImage image;
    if (!image.loadFromData(file.readAll(), "BMP"))
        throw EInvalidGraphic(QStringLiteral("Bitmap image is not valid"));
    return image;
}

bool TUtils::TryLoadFromResource(const QString &AResourceName, QImage &ABitmap)
{
    try {
        ABitmap = LoadFromResource(AResourceName);
        return true;
    } catch (const std::exception &) {
        return false;
    }
}

bool TUtils::TryLoadFromResource(const QString &AResourceName, QIODevice *AStream)
{
    Assert(AStream != nullptr, QStringLiteral("Destination stream not assigned"));
    QFile file(RCDATA_PREFIX + AResourceName);
    if (!QFileInfo(file).isFile() || !file.open(QIODevice::ReadOnly))
        return false;
    constexpr qint64 BufferSize = 1048576;
    QByteArray buffer(BufferSize, Qt::Uninitialized);
    // Copies in 1 MiB chunks until read returns no more bytes; a short write throws EWriteError,
    // leaving in AStream what was already written.
    for (;;) {
        const qint64 got = file.read(buffer.data(), BufferSize);
        if (got <= 0)
            break;
        if (AStream->write(buffer.constData(), got) != got)
            throw EWriteError(QStringLiteral("Stream write error"));
    }
    return true;
}

int TUtils::Compare(qint32 ALeft, qint32 ARight)
{
    return ALeft < ARight ? -1 : (ALeft > ARight ? 1 : 0);
}

int TUtils::Compare(float ALeft, float ARight)
{
    // A comparison with NaN on either side gives 0.
    return ALeft < ARight ? -1 : (ALeft > ARight ? 1 : 0);
}

QString TUtils::NiceSize(qint64 ASize)
{
    QLocale locale;
    locale.setNumberOptions(locale.numberOptions() | QLocale::OmitGroupSeparator);
    const double size = static_cast<double>(ASize);
    // Picks the largest power of 1024 that the size exceeds, from 4 down to 1, with the unit name
    // taken from SIZE_UNITS at exponent - 1; e.g. 1536 gives "1.5" (with the locale's decimal
    // sign) and SIZE_UNITS[0]. Sizes of 1024 or less, including 0 and negatives, give "-".
    for (int exponent = 4; exponent >= 1; --exponent) {
        const double unit = std::pow(1024.0, exponent);
        if (size > unit)
            return locale.toString(size / unit, 'f', 1) + QLatin1Char(' ') +
                   QLatin1String(SIZE_UNITS[exponent - 1]);
    }
    return QStringLiteral("-");
}

void TUtils::Execute(const QString &ACommand, const QString &AParameters, const QString &AWorkFolder,
                     bool AShow)
{
    PlatformServices().shell->open(ACommand, AParameters, AWorkFolder, AShow);
}

void TUtils::Execute(const QString &ACommand, const QString &AParameters)
{
    Execute(ACommand, AParameters, QString(), true);
}

void TUtils::Execute(const QString &ACommand)
{
    Execute(ACommand, QString());
}

QString TUtils::UserName()
{
    return PlatformServices().systemInfo->userName();
}

QString TUtils::ComputerName()
{
    return PlatformServices().systemInfo->computerName();
}

QString TUtils::GetLocalIPAddress()
{
    // The host lookup blocks until it is answered; the first IPv4 address in its list is returned,
    // otherwise a fixed text rather than an empty string.
    const QHostInfo info = QHostInfo::fromName(QHostInfo::localHostName());
    for (const QHostAddress &address : info.addresses()) {
        if (address.protocol() == QAbstractSocket::IPv4Protocol)
            return address.toString();
    }
    return QStringLiteral("No. IP Address");
}

bool TUtils::SetServiceDescription(const QString &AName, const QString &ADescription)
{
    const auto descriptions = platform::ServiceDescriptions::create();
    // Failing to open gives false; failing to set the text throws EServiceConfigError with the
    // platform's message.
    if (!descriptions->open(AName))
        return false;
    QString error;
    if (!descriptions->set(AName, ADescription, &error))
        throw EServiceConfigError(error);
    return true;
}

bool TUtils::RemoveServiceDescription(const QString &AName)
{
    return platform::ServiceDescriptions::create()->remove(AName);
}

TDateTime TUtils::TextToDateTime(const QString &AText)
{
    // A blank text gives a default TDateTime rather than an error.
    if (AText.trimmed().isEmpty())
        return TDateTime();
    const QLocale locale;
    const QString text = locale.toLower(AText);
    // Each keyword and the input are lower-cased with the current locale and must match in full;
    // any word in the list counts.
    const auto is = [&](std::initializer_list<const char *> words) {
        return std::any_of(words.begin(), words.end(), [&](const char *word) {
            return text == locale.toLower(QString::fromUtf8(word));
        });
    };
    if (is({"yesterday", "igår"}))
        return TDateTime(startOfToday() - 1);
    if (is({"today", "idag"}))
        return TDateTime(startOfToday());
    if (is({"now", "nu"}))
        return TDateTime::now();
    if (is({"tomorrow", "imorgon"}))
        return TDateTime(startOfToday() + 1);
    if (is({"next week"}))
        return TDateTime(startOfToday() + 7);

    const QStringList times = timeFormats(locale);
    // Tries date with time, then date alone, for the short and then the long date format; a time
    // alone and ISO 8601 come after, and only when every form fails is EConvertError thrown.
    for (QLocale::FormatType type : {QLocale::ShortFormat, QLocale::LongFormat}) {
        const QString dateFormat = locale.dateFormat(type);
        for (const QString &timeFormat : times) {
            const QDateTime dt = locale.toDateTime(AText, dateFormat + QLatin1Char(' ') + timeFormat);
            if (dt.isValid())
                return TDateTime::fromQDateTime(dt);
        }
        const QDate date = locale.toDate(AText, dateFormat);
        if (date.isValid())
            return TDateTime::fromDate(date);
    }
    const QTime time = parseTimeOfDay(AText, locale);
    if (time.isValid())
        return fromTimeOfDay(time);
    const QDateTime iso = QDateTime::fromString(AText, Qt::ISODate);
    if (iso.isValid())
        return TDateTime::fromQDateTime(iso);
    throw EConvertError(QStringLiteral("'%1' is not a valid date and time").arg(AText));
}

TDateTime TUtils::TextToTime(const QString &AText)
{
    QString text = AText.trimmed();
    // Dots become commas and blanks go, so "1 h 30 m" is read as "1h30m".
    text.replace(QLatin1Char('.'), QLatin1Char(','));
    text.remove(QLatin1Char(' '));
    const QLocale locale;

    // A text with a colon must be a time of day in one of the accepted formats, or it throws.
    if (text.contains(QLatin1Char(':'))) {
        const QTime time = parseTimeOfDay(text, locale);
        if (!time.isValid())
            throw EConvertError(QStringLiteral("'%1' is not a valid time").arg(text));
        return fromTimeOfDay(time);
    }
    // A comma marks decimal hours, read by the locale with group separators refused; the result
    // divides by 24, e.g. 1.5 hours is 0.0625 of a day when the locale's decimal sign is a comma.
    if (text.contains(QLatin1Char(','))) {
        QLocale numbers = locale;
        numbers.setNumberOptions(QLocale::RejectGroupSeparator);
        bool ok = false;
        const double hours = numbers.toDouble(text, &ok);
        if (!ok)
            throw EConvertError(QStringLiteral("'%1' is not a valid floating point value").arg(text));
        return TDateTime(hours / 24.0);
    }
    if (text.compare(QLatin1String("now"), Qt::CaseInsensitive) == 0 ||
        text.compare(QLatin1String("nu"), Qt::CaseInsensitive) == 0) {
        const double now = TDateTime::now().value;
        // Keeps only the fraction of now, the time of day without the date.
        return TDateTime(now - std::floor(now));
    }
    static const QString unitLetters = QStringLiteral("dhms");
    const bool hasUnit = std::any_of(unitLetters.begin(), unitLetters.end(), [&](QChar letter) {
        return text.contains(letter, Qt::CaseInsensitive);
    });
    if (!hasUnit) {
        // A bare whole number is an hour; e.g. "9" gives 9/24 = 0.375, and "24" or more gives a
        // default TDateTime. Text that is not a time either also gives a default, not an error.
        if (isWholeNumber(text)) {
            bool ok = false;
            const int hour = text.toInt(&ok);
            return ok && hour < 24 ? TDateTime(hour / 24.0) : TDateTime();
        }
        const QTime time = parseTimeOfDay(text, locale);
        return time.isValid() ? fromTimeOfDay(time) : TDateTime();
    }

    qint64 parts[4] = {0, 0, 0, 0}; // days, hours, minutes, seconds
    QString rest = text;
    // Reads a number before each unit letter in the order d, h, m, s, cutting the text after each
    // one found. Example: "1d2h30m" gives 1, 2, 30 and 0, so 1 + 9000/86400 ≈ 1.1042 days. A
    // missing or unreadable number counts as 0.
    for (int i = 0; i < 4; ++i) {
        const int at = rest.indexOf(unitLetters.at(i), 0, Qt::CaseInsensitive);
        if (at < 0)
            continue;
        bool ok = false;
        const qint64 value = rest.left(at).toLongLong(&ok);
        parts[i] = ok ? value : 0;
        rest = rest.mid(at + 1);
    }
    // Hours must be 0 to 23 and minutes and seconds 0 to 59; days have no upper limit.
    if (parts[1] < 0 || parts[1] >= 24 || parts[2] < 0 || parts[2] >= 60 || parts[3] < 0 || parts[3] >= 60)
        throw EConvertError(QStringLiteral("Invalid argument to time encode"));
    const double time = static_cast<double>(parts[1] * 3600 + parts[2] * 60 + parts[3]) / 86400.0;
    return TDateTime(static_cast<double>(parts[0]) + time);
}

QString TUtils::TimeToText(TDateTime ATime, TTimeToTextOptions AOptions, double ALengthOfDay)
{
    const bool withDays = AOptions.testFlag(TTimeToTextOption::tttoIncludeDays);
    Assert(!withDays || ALengthOfDay > 0, QStringLiteral("ALengthOfDay must be positive"));
    // Whole days toward zero; the time of day from the fraction's size,
    // rounded to the millisecond.
    const qint64 totalMs = std::llround(std::fabs(ATime.value) * MSecsPerDay);
    // Whole days carry the value's sign, while the time of day is taken from its magnitude.
    const qint64 days = (ATime.value < 0 ? -1 : 1) * (totalMs / MSecsPerDayInt);
    const qint64 ofDay = totalMs % MSecsPerDayInt;
    const qint64 hour = ofDay / 3600000;
    const qint64 minute = ofDay / 60000 % 60;
    const qint64 second = ofDay / 1000 % 60;

    QStringList parts;
    if (withDays) {
        // Example: 1.5 days with days included and ALengthOfDay 1 gives "1d 12h"; without days the
        // hours add up, giving "36h". Only positive day counts are shown.
        const qint64 shownDays = static_cast<qint64>(static_cast<double>(days) / ALengthOfDay);
        if (shownDays > 0)
            parts << QStringLiteral("%1d").arg(shownDays);
        if (hour != 0)
            parts << QStringLiteral("%1h").arg(hour);
    } else if (days * 24 + hour > 0) {
        parts << QStringLiteral("%1h").arg(days * 24 + hour);
    }
    // Zero minutes and seconds are left out, so a zero time gives an empty string.
    if (minute != 0)
        parts << QStringLiteral("%1m").arg(minute);
    if (AOptions.testFlag(TTimeToTextOption::tttoIncludeSeconds) && second != 0)
        parts << QStringLiteral("%1s").arg(second);
    return parts.join(QLatin1Char(' '));
}

QString TUtils::DurationToText(double ADuration, bool ACompactMode)
{
    // Hours are truncated toward zero, e.g. 2.5 gives 2 hours and 30 minutes, "2h 30m", or "2:30"
    // in compact mode; minutes never exceed 59.
    const qint64 hours = static_cast<qint64>(ADuration);
    // The small allowance keeps 2.3 hours at 18 minutes, not the 17 that the
    // binary fraction 0.29999… would give.
    const qint64 minutes =
        std::min<qint64>(59, static_cast<qint64>((ADuration - static_cast<double>(hours)) * 60.0 + 1e-9));
    QString text;
    if (hours > 0)
        text += QStringLiteral("%1h ").arg(hours);
    if (minutes > 0)
        text += QStringLiteral("%1m").arg(minutes);
    text = text.trimmed();
    if (ACompactMode) {
        text.replace(QLatin1String("h "), QLatin1String(":"));
        text.remove(QLatin1Char('m'));
    }
    return text;
}

QString TUtils::Base64Encode(const QString &AEncodeString, QStringConverter::Encoding AByteEncoding)
{
    QStringEncoder encoder(AByteEncoding);
    // Bytes come from encoding the text in AByteEncoding, so the same text gives different Base64
    // in UTF-8 and UTF-16.
    const QByteArray bytes = encoder(AEncodeString);
    return QString::fromLatin1(bytes.toBase64());
}

QString TUtils::Base64Decode(const QString &ADecodeString, QStringConverter::Encoding AByteEncoding)
{
    QStringDecoder decoder(AByteEncoding);
    // The Base64 text is read as Latin-1, then the decoded bytes are interpreted in AByteEncoding.
    return decoder(QByteArray::fromBase64(ADecodeString.toLatin1()));
}

double TUtils::MilliSecondsDiff(TDateTime ATime1, TDateTime ATime2)
{
    // Positive when ATime1 is later; the day difference is scaled, e.g. 0.25 days is 21600000 ms.
    return (ATime1.value - ATime2.value) * MSecsPerDay;
}

double TUtils::SecondsDiff(TDateTime ATime1, TDateTime ATime2)
{
    return (ATime1.value - ATime2.value) * 86400.0;
}

double TUtils::MinutesDiff(TDateTime ATime1, TDateTime ATime2)
{
    return (ATime1.value - ATime2.value) * 1440.0;
}

double TUtils::HoursDiff(TDateTime ATime1, TDateTime ATime2)
{
    return (ATime1.value - ATime2.value) * 24.0;
}

double TUtils::DaysDiff(TDateTime ATime1, TDateTime ATime2)
{
    return ATime1.value - ATime2.value;
}

double TUtils::WeeksDiff(TDateTime ATime1, TDateTime ATime2)
{
    return (ATime1.value - ATime2.value) / 7.0;
}

void TUtils::RunInABit(std::function<void()> AProc, quint32 ARunInMS)
{
    Assert(static_cast<bool>(AProc), QStringLiteral("AProc not assigned"));
    QCoreApplication *app = QCoreApplication::instance();
    Assert(app != nullptr, QStringLiteral("No application object to run AProc on"));
    // Delays above INT_MAX ms are clamped to INT_MAX, the largest a QTimer accepts.
    const int delay = static_cast<int>(std::min<quint32>(ARunInMS, INT_MAX));
    // Queued first, so that even a delay of 0 never runs inside this call and
    // the timer always lives on the main thread.
    QMetaObject::invokeMethod(
        app,
        [proc = std::move(AProc), delay]() {
            // With the application as context the timer runs on its thread, and the call is
            // dropped if the application object is destroyed first.
            QTimer::singleShot(delay, Qt::PreciseTimer, QCoreApplication::instance(), proc);
        },
        Qt::QueuedConnection);
}
