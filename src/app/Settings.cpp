#include "app/Settings.h"
#include "app/PrivateData.h"
#include "app/ProgramNames.h"

#include "qcore/Exception.h"
#include "qcore/Log.h"
#include "platform/PrivateFiles.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QStandardPaths>
#include <QStringConverter>
#include <QStringDecoder>

#include <nlohmann/json.hpp>

#include <string>

using nlohmann::ordered_json;

namespace {

const char *const kDownloadFolder = "downloadFolder";
const char *const kSerialNo = "serialNo";
const char *const kAutoEject = "autoEject";
const char *const kStartWithWindows = "startWithWindows";
const char *const kStrictLook = "strictLook";
const char *const kUseCustomSorting = "useCustomSorting";
const char *const kUseWindowsDownloadFolder = "useWindowsDownloadFolder";
const char *const kViewPreviews = "viewPreviews";
const QString SettingsFileWhat = QStringLiteral("Settings file");

QString guidText(const QUuid &id)
{
    return id.toString(QUuid::WithBraces).toUpper();
}

bool isZeroGuidText(const QString &text)
{
    static const QString zero = QStringLiteral("00000000-0000-0000-0000-000000000000");
    return text == zero || text == QLatin1Char('{') + zero + QLatin1Char('}');
}

// The file's bytes as UTF-8: a byte-order mark names the encoding, otherwise
// the text is taken as UTF-8, the system's encoding here.
std::string utf8Text(const QByteArray &bytes)
{
    const auto encoding = QStringConverter::encodingForData(bytes);
    if (!encoding || *encoding == QStringConverter::Utf8) {
        const bool bom = bytes.startsWith("\xEF\xBB\xBF");
        return bom ? bytes.mid(3).toStdString() : bytes.toStdString();
    }
    QStringDecoder decode(*encoding, QStringDecoder::Flag::Stateless | QStringDecoder::Flag::ConvertInvalidToNull);
    const QString text = decode(bytes);
    return text.toUtf8().toStdString();
}

// A settings file is a few hundred bytes; anything beyond this is not one.
constexpr qint64 MaxSettingsFileSize = 4 * 1024 * 1024;

const ordered_json *member(const ordered_json &object, const char *name)
{
    const auto it = object.find(name);
    if (it == object.end() || it->is_null())
        return nullptr;
    return &*it;
}

// The members read so far that did not fit their field, by name.
using SkippedMembers = QStringList;

// Applies a member when it is present, not null and of the field's JSON
// type; one of another type is skipped and noted.
template <typename Apply>
void readMember(const ordered_json &object, const char *name, bool (ordered_json::*fits)() const noexcept,
                SkippedMembers &skipped, Apply apply)
{
    const ordered_json *value = member(object, name);
    if (!value)
        return;
    if (!(value->*fits)()) {
        Logger->Send(TLogLevel::Warning, QStringLiteral("Load settings, skipping a member of the wrong type"),
                     TVariant(QString::fromLatin1(name)));
        skipped.append(QString::fromLatin1(name));
        return;
    }
    apply(*value);
}

void readBool(const ordered_json &object, const char *name, bool &field, SkippedMembers &skipped)
{
    readMember(object, name, &ordered_json::is_boolean, skipped,
               [&field](const ordered_json &value) { field = value.get<bool>(); });
}

// The file's content, read only from a regular file and only up to the
// limit, so that a FIFO or a device at the path neither blocks nor fills
// memory. `unopenable` tells a file that cannot be read at all (not a
// regular file, no permission) from one whose content is wrong.
QByteArray readSettingsFile(const QString &fileName, bool &unopenable)
{
    unopenable = true;
    if (!QFileInfo(fileName).isFile())
        throw Exception(QStringLiteral("%1 is not a regular file").arg(fileName));
    QFile file(fileName);
    if (!file.open(QIODevice::ReadOnly))
        throw Exception(QStringLiteral("Cannot open %1: %2").arg(fileName, file.errorString()));
    unopenable = false;
    const QByteArray bytes = file.read(MaxSettingsFileSize + 1);
    if (bytes.size() > MaxSettingsFileSize)
        throw Exception(QStringLiteral("%1 is larger than %2 bytes").arg(fileName).arg(MaxSettingsFileSize));
    return bytes;
}

// Moves a settings file that was not read whole aside, so that writing the
// record back does not destroy what the user had. False when it could not
// be moved.
bool keepDamagedFile(const QString &fileName, const QString &keptText, const QString &failedText)
{
    const QString kept = fileName + QStringLiteral(".bad");
    QFile::remove(kept);
    if (!QFile::rename(fileName, kept)) {
        Logger->Send(TLogLevel::Error, failedText, TVariant(fileName));
        return false;
    }
    Logger->Send(TLogLevel::Warning, keptText, TVariant(kept));
    return true;
}

} // namespace

QString TSettings::SystemDownloadFolder()
{
    return QStandardPaths::writableLocation(QStandardPaths::DownloadLocation);
}

QString TSettings::ExpandFolder(const QString &APath)
{
    if (APath.isEmpty())
        return APath;
    return QDir::cleanPath(QDir::current().absoluteFilePath(APath));
}

QString TSettings::doGetDefaultFilename()
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation)
           + QLatin1Char('/') + CompanyName + QLatin1Char('/') + CompanyProductFolder
           + QStringLiteral("/kavrelo-minneskort.conf");
}

QString TSettings::GetActiveDownloadFolder() const
{
    return FUseWindowsDownloadFolder ? SystemDownloadFolder() : FCustomDownloadFolder;
}

void TSettings::setCustomDownloadFolder(const QString &AValue)
{
    FCustomDownloadFolder = ExpandFolder(AValue);
}

void TSettings::LoadSettings(const QString &AFileName)
{
    doLoadSettings(AFileName.trimmed().isEmpty() ? doGetDefaultFilename() : AFileName);
}

void TSettings::SaveSettings(const QString &AFileName) const
{
    doSaveSettings(AFileName.trimmed().isEmpty() ? doGetDefaultFilename() : AFileName);
}

void TSettings::doSetDefaults()
{
    FAutoEject = false;
    FCustomDownloadFolder = SystemDownloadFolder();
    FStartWithWindows = true;
    FStrictLook = true;
    FUseCustomSorting = false;
    FUseWindowsDownloadFolder = true;
    FSerialNo = QUuid::createUuid();
    FViewPreviews = true;
}

void TSettings::doLoadSettings(const QString &AFileName)
{
    doSetDefaults();
    FDefaultsForThisRun = false;
    // exists() follows links; a dangling link counts as no file.
    if (QFileInfo::exists(AFileName)) {
        // The file holds the installation's serial number.
        KeepFilePrivate(AFileName, SettingsFileWhat);
        SkippedMembers skipped;
        bool unopenable = false;
        try {
            const ordered_json object = ordered_json::parse(utf8Text(readSettingsFile(AFileName, unopenable)));
            if (!object.is_object())
                throw Exception(QStringLiteral("The settings file does not hold a JSON object"));

            if (const ordered_json *value = member(object, kSerialNo)) {
                // Anything but GUID text fails the whole file, as text that is no GUID does.
                if (!value->is_string())
                    throw Exception(QStringLiteral("'%1' is not a valid GUID").arg(QString::fromStdString(value->dump())));
                const QString text = QString::fromStdString(value->get<std::string>());
                const QUuid id = QUuid::fromString(text);
                if (!id.isNull())
                    FSerialNo = id;
                else if (!isZeroGuidText(text))
                    throw Exception(QStringLiteral("'%1' is not a valid GUID").arg(text));
            }
            readMember(object, kDownloadFolder, &ordered_json::is_string, skipped, [this](const ordered_json &value) {
                FCustomDownloadFolder = ExpandFolder(QString::fromStdString(value.get<std::string>()));
            });
            readBool(object, kStartWithWindows, FStartWithWindows, skipped);
            readBool(object, kUseCustomSorting, FUseCustomSorting, skipped);
            readBool(object, kStrictLook, FStrictLook, skipped);
            readBool(object, kAutoEject, FAutoEject, skipped);
            readBool(object, kUseWindowsDownloadFolder, FUseWindowsDownloadFolder, skipped);
            readBool(object, kViewPreviews, FViewPreviews, skipped);
        } catch (const std::exception &e) {
            Logger->Send(QStringLiteral("Load settings, using defaults"), e, false);
            // What cannot be opened stays as it is: the defaults serve this run only.
            if (unopenable) {
                FDefaultsForThisRun = true;
                return;
            }
            if (!keepDamagedFile(AFileName, QStringLiteral("Unreadable settings file kept as"),
                                 QStringLiteral("Could not keep the unreadable settings file")))
                return;
            skipped.clear();
        }
        if (!skipped.isEmpty()
            && !keepDamagedFile(AFileName, QStringLiteral("Settings file with a skipped member kept as"),
                                QStringLiteral("Could not keep the settings file with a skipped member")))
            return;
    }
    doSaveSettings(AFileName);
}

void TSettings::doSaveSettings(const QString &AFileName) const
{
    try {
        ordered_json object;
        object[kDownloadFolder] = FCustomDownloadFolder.toStdString();
        object[kSerialNo] = guidText(FSerialNo).toStdString();
        object[kAutoEject] = FAutoEject;
        object[kStartWithWindows] = FStartWithWindows;
        object[kStrictLook] = FStrictLook;
        object[kUseCustomSorting] = FUseCustomSorting;
        object[kUseWindowsDownloadFolder] = FUseWindowsDownloadFolder;
        object[kViewPreviews] = FViewPreviews;

        MakePrivateFolder(QFileInfo(AFileName).absolutePath());

        // Written aside and renamed over the old file, so a failed write
        // leaves the old one whole. The file written aside takes the old
        // file's mode; a new one is open to the user only.
        const bool existed = QFileInfo::exists(AFileName);
        if (existed)
            KeepFilePrivate(AFileName, SettingsFileWhat);
        QSaveFile file(AFileName);
        if (!file.open(QIODevice::WriteOnly))
            throw Exception(QStringLiteral("Cannot write %1: %2").arg(AFileName, file.errorString()));
        QString modeError;
        if (!existed && !platform::PrivateFiles::instance().restrictOpenFile(file.handle(), &modeError))
            Logger->Send(TLogLevel::Warning, QStringLiteral("The new settings file may be open to other users"),
                         TVariant(modeError));
        const std::string text = object.dump(2) + "\n";
        file.write(text.data(), static_cast<qint64>(text.size()));
        if (!file.commit())
            throw Exception(QStringLiteral("Cannot write %1: %2").arg(AFileName, file.errorString()));
    } catch (const std::exception &e) {
        Logger->Send(QStringLiteral("Saving settings"), e, false);
    }
}
