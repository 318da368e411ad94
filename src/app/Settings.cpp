#include "app/Settings.h"

#include "qcore/Exception.h"
#include "qcore/Log.h"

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

const ordered_json *member(const ordered_json &object, const char *name)
{
    const auto it = object.find(name);
    if (it == object.end() || it->is_null())
        return nullptr;
    return &*it;
}

void readBool(const ordered_json &object, const char *name, bool &field)
{
    if (const ordered_json *value = member(object, name))
        field = value->get<bool>();
}

// Moves an unreadable settings file aside so that writing the defaults back
// does not destroy what the user had. False when it could not be moved.
bool keepUnreadableFile(const QString &fileName)
{
    const QString kept = fileName + QStringLiteral(".bad");
    QFile::remove(kept);
    if (!QFile::rename(fileName, kept)) {
        Logger->Send(TLogLevel::Error, QStringLiteral("Could not keep the unreadable settings file"),
                     TVariant(fileName));
        return false;
    }
    Logger->Send(TLogLevel::Warning, QStringLiteral("Unreadable settings file kept as"), TVariant(kept));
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
           + QStringLiteral("/Pardel AB/Kavrelo/kavrelo-minneskort.conf");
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
    if (QFileInfo::exists(AFileName)) {
        try {
            QFile file(AFileName);
            if (!file.open(QIODevice::ReadOnly))
                throw Exception(QStringLiteral("Cannot open %1: %2").arg(AFileName, file.errorString()));
            const ordered_json object = ordered_json::parse(utf8Text(file.readAll()));
            if (!object.is_object())
                throw Exception(QStringLiteral("The settings file does not hold a JSON object"));

            if (const ordered_json *value = member(object, kSerialNo)) {
                const QString text = QString::fromStdString(value->get<std::string>());
                const QUuid id = QUuid::fromString(text);
                if (!id.isNull())
                    FSerialNo = id;
                else if (!isZeroGuidText(text))
                    throw Exception(QStringLiteral("'%1' is not a valid GUID").arg(text));
            }
            if (const ordered_json *value = member(object, kDownloadFolder))
                FCustomDownloadFolder = ExpandFolder(QString::fromStdString(value->get<std::string>()));
            readBool(object, kStartWithWindows, FStartWithWindows);
            readBool(object, kUseCustomSorting, FUseCustomSorting);
            readBool(object, kStrictLook, FStrictLook);
            readBool(object, kAutoEject, FAutoEject);
            readBool(object, kUseWindowsDownloadFolder, FUseWindowsDownloadFolder);
            readBool(object, kViewPreviews, FViewPreviews);
        } catch (const std::exception &e) {
            Logger->Send(QStringLiteral("Load settings, using defaults"), e, false);
            if (!keepUnreadableFile(AFileName))
                return;
        }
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

        const QString folder = QFileInfo(AFileName).absolutePath();
        if (!QDir().mkpath(folder))
            throw Exception(QStringLiteral("Cannot create the folder %1").arg(folder));

        // Written aside and renamed over the old file, so a failed write leaves the old one whole.
        QSaveFile file(AFileName);
        if (!file.open(QIODevice::WriteOnly))
            throw Exception(QStringLiteral("Cannot write %1: %2").arg(AFileName, file.errorString()));
        const std::string text = object.dump(2) + "\n";
        file.write(text.data(), static_cast<qint64>(text.size()));
        if (!file.commit())
            throw Exception(QStringLiteral("Cannot write %1: %2").arg(AFileName, file.errorString()));
    } catch (const std::exception &e) {
        Logger->Send(QStringLiteral("Saving settings"), e, false);
    }
}
