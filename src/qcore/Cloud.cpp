/*
 * Reads the cloud service settings and reports the installation to the service. The address and
 * key come from environment variables first and from cloud.conf for any value still missing, and
 * the address is then checked. Initialize runs once per Initialize/Finalize cycle and is also
 * called lazily by each phone-home call. The request object made up front is handed to the first
 * call, and later calls make a new one. A module list is also kept, keyed by lower-cased name.
 */
#include "qcore/Cloud.h"

#include "platform/PrivateFiles.h"
#include "platform/ProcessEnvironment.h"
#include "qcore/IOUtils.h"
#include "qcore/Log.h"
#include "qcore/TypesHelpers.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QFile>
#include <QHostAddress>
#include <QStandardPaths>
#include <QUrl>

#include <nlohmann/json.hpp>

namespace {

const QString PhoneHomeResource = QStringLiteral("phoneHome");
const QString JsonContentType = QStringLiteral("application/json");

bool isLoopback(const QString &host)
{
    if (host.compare(QLatin1String("localhost"), Qt::CaseInsensitive) == 0)
        return true;
    const QHostAddress address(host);
    return !address.isNull() && address.isLoopback();
}

// The key travels in the query string, so it must never go over plain HTTP to
// another machine; plain HTTP is accepted for this machine only.
QString checkBaseUrl(const QString &text)
{
    if (text.trimmed().isEmpty())
        return QStringLiteral("no service address is configured");
    const QUrl url(text, QUrl::StrictMode);
    // Strict parsing rejects malformed text, and an address with no host (such as a relative path)
    // cannot be sent to.
    if (!url.isValid() || url.host().isEmpty())
        return QStringLiteral("the service address is not a valid URL");
    if (url.scheme() == QLatin1String("https"))
        return QString();
    if (url.scheme() == QLatin1String("http") && isLoopback(url.host()))
        return QString();
    return QStringLiteral("the service address must use https");
}

} // namespace

QString TCloudSettings::configFilePath()
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation)
           + QStringLiteral("/Pardel AB/Kavrelo/cloud.conf");
}

void TCloudSettings::takeKeyFromEnvironment()
{
    // Only a non-empty value replaces s_takenKey, so a key taken earlier survives later calls
    // after the variable has already been removed.
    const QByteArray key = platform::ProcessEnvironment::instance().take("KAVRELO_CLOUD_KEY");
    if (!key.isEmpty())
        s_takenKey = QString::fromLocal8Bit(key).trimmed();
}

TCloudSettings TCloudSettings::load()
{
    takeKeyFromEnvironment();
    TCloudSettings settings;
    settings.baseUrl = qEnvironmentVariable("KAVRELO_CLOUD_BASEURL").trimmed();
    settings.key = s_takenKey;

    const QString confPath = configFilePath();
    // The warning names the path only, never the key.
    if (platform::PrivateFiles::instance().isOpenToOthers(confPath))
        Logger->Send(TLogLevel::Warning,
                     QStringLiteral("cloud.conf holds the service key and can be read by other users; "
                                    "it should have mode 0600"),
                     TVariant(confPath));

    // The file is read only when at least one value is missing, and a value from the environment
    // is never replaced by the file.
    if (settings.baseUrl.isEmpty() || settings.key.isEmpty()) {
        QFile file(confPath);
        if (file.exists()) {
            if (!file.open(QIODevice::ReadOnly)) {
                settings.problem = QStringLiteral("cloud.conf cannot be read");
                return settings;
            }
            // With exceptions turned off, bad JSON yields a discarded value that is not an object,
            // so it ends in the error below.
            const nlohmann::json conf = nlohmann::json::parse(file.readAll().toStdString(), nullptr, false);
            if (!conf.is_object()) {
                settings.problem = QStringLiteral("cloud.conf is not a JSON object");
                return settings;
            }
            // A missing or non-string field gives an empty value, which leaves the setting unset.
            auto text = [&conf](const char *name) {
                const auto it = conf.find(name);
                return it != conf.end() && it->is_string()
                           ? QString::fromStdString(it->get<std::string>()).trimmed()
                           : QString();
            };
            if (settings.baseUrl.isEmpty())
                settings.baseUrl = text("baseUrl");
            if (settings.key.isEmpty())
                settings.key = text("key");
        }
    }
    // This point is reached only when the file was read, absent or not needed; the problem then
    // depends on the address alone.
    settings.problem = checkBaseUrl(settings.baseUrl);
    return settings;
}

void TCloud::Initialize(const TqcoreRESTLimits &ALimits)
{
    // Later calls return here until Finalize clears the flag, so the settings are read once per
    // cycle.
    if (s_initialized)
        return;
    s_initialized = true;
    s_reportedUnusable = false;
    s_limits = ALimits;
    s_settings = TCloudSettings::load();
    // The request object is made ahead of time only for usable settings.
    if (s_settings.usable())
        FREST = makeRESTRequest(s_settings.baseUrl, s_limits);
    // The static flag adds Finalize as a post routine once per process, even when tests run
    // Initialize again after Finalize; this requires an application object to exist.
    static bool finalizeRegistered = false;
    if (!finalizeRegistered && QCoreApplication::instance()) {
        finalizeRegistered = true;
        qAddPostRoutine(&TCloud::Finalize);
    }
}

void TCloud::Finalize()
{
    // A request still held here never ran, so it is not yet its own owner.
    if (auto *unused = dynamic_cast<TqcoreRESTRequest *>(FREST))
        delete unused;
    // Clearing everything, including the taken key, makes the next Initialize read the settings
    // afresh.
    FREST = nullptr;
    FModules.clear();
    s_settings = TCloudSettings();
    TCloudSettings::s_takenKey.clear();
    s_limits = PhoneHomeLimits;
    s_initialized = false;
}

void TCloud::PhoneHome(const QString &AAppCode, const QUuid &ASerialNo,
                       const TqcoreRESTResponseProc &AResponseProc)
{
    // The wrapper lets an empty AResponseProc pass through without being called.
    const TqcoreRESTResponseProc completion = [AResponseProc](const TqcoreRESTResponse &AResponse) {
        if (AResponseProc)
            AResponseProc(AResponse);
    };
    doPhoneHome(AAppCode, ASerialNo, completion);
}

void TCloud::doPhoneHome(const QString &AAppCode, const QUuid &ASerialNo,
                         const TqcoreRESTResponseProc &ACompletion)
{
    // Does nothing when the settings were already read in this cycle.
    Initialize();
    if (!s_settings.usable()) {
        // Warns once per Initialize cycle, because Initialize resets the flag.
        if (!s_reportedUnusable) {
            s_reportedUnusable = true;
            Logger->Send(TLogLevel::Warning,
                         QStringLiteral("Cloud service not configured, phone home skipped: ")
                             + s_settings.problem);
        }
        return;
    }

    // ordered_json keeps the keys in the order they are inserted when the body is serialised.
    nlohmann::ordered_json body = nlohmann::ordered_json::object();
    body["appCode"] = AAppCode.toStdString();
    body["serialNo"] = TGUIDHelper::AsString(ASerialNo).toStdString();
    // Local time, to the millisecond, with no time zone mark.
    body["time"] = QDateTime::currentDateTime()
                       .toString(QStringLiteral("yyyy-MM-dd'T'HH:mm:ss.zzz"))
                       .toStdString();
    body["fileVersion"] = FileVersion(true).toStdString();
    body["os"] = "WINDOWS";
    const QString bodyText = QString::fromStdString(body.dump());

    // The request serves one call and then owns itself; a later call gets a new one.
    IqcoreRESTRequest *rest = FREST ? FREST : makeRESTRequest(s_settings.baseUrl, s_limits);
    FREST = nullptr;
    // The key goes into the query parameter "code" and the body is sent as JSON.
    rest->Request(PhoneHomeResource)
        .AddParameter(QStringLiteral("code"), s_settings.key, TqcoreRESTParameterKind::Query, JsonContentType)
        .AddBody(bodyText, JsonContentType)
        .POST(ACompletion, true);
}

IModulePtr TCloud::MakeModule(const QString &AModuleCode)
{
    return std::make_shared<TModule>(AModuleCode);
}

void TCloud::AddModule(const IModulePtr &AModule)
{
    // A null module is ignored; otherwise the module is registered under its own code.
    if (AModule)
        setModule(AModule->getCode(), AModule);
}

IModulePtr TCloud::getModule(const QString &AModuleName)
{
    // Lower-casing both sides makes "Sales" and "SALES" the same name; the first match in the list
    // wins.
    const QString key = AModuleName.toLower();
    for (const auto &[name, module] : FModules)
        if (name == key)
            return module;
    return nullptr;
}

void TCloud::setModule(const QString &AModuleName, const IModulePtr &AModule)
{
    // An existing name has its module replaced in place; a new name is added at the end of the
    // list.
    const QString key = AModuleName.toLower();
    for (auto &[name, module] : FModules) {
        if (name == key) {
            module = AModule;
            return;
        }
    }
    FModules.emplace_back(key, AModule);
}

bool TCloud::getHasModule(const QString &AModuleName)
{
    const QString key = AModuleName.toLower();
    for (const auto &entry : FModules)
        if (entry.first == key)
            return true;
    return false;
}
