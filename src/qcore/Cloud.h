#pragma once

#include "qcore/RESTRequest.h"

#include <QString>
#include <QUuid>

#include <memory>
#include <utility>
#include <vector>

class IModule
{
public:
    virtual ~IModule() = default;
    virtual QString getCode() const = 0;
    virtual void setCode(const QString &Value) = 0;
};
using IModulePtr = std::shared_ptr<IModule>;

class TModule : public IModule
{
public:
    explicit TModule(const QString &ACode = QString()) : FCode(ACode) {}
    QString getCode() const override { return FCode; }
    void setCode(const QString &Value) override { FCode = Value; }

private:
    QString FCode;
};

// Where the cloud service is and the key it wants. Each value comes from its
// environment variable (KAVRELO_CLOUD_BASEURL, KAVRELO_CLOUD_KEY) when set,
// else from cloud.conf beside the settings file:
//   <GenericDataLocation>/Pardel AB/Kavrelo/cloud.conf = {"baseUrl": "https://.../api/", "key": "..."}
// The key is a secret: it goes into the request only, never into a log, an
// error text or the environment of a program this one starts. cloud.conf
// should be open to its owner only (0600); a warning is logged when it is not.
struct TCloudSettings
{
    QString baseUrl;
    QString key;
    // Why the settings cannot be used; empty when they can. Never holds the values.
    QString problem;

    bool usable() const { return problem.isEmpty(); }

    static QString configFilePath();
    static TCloudSettings load();

    // Takes KAVRELO_CLOUD_KEY out of the process's environment and keeps its
    // value for load(), so that no program started later inherits it. The
    // program calls it first thing, before any thread or child process can
    // start; load() calls it as well. A key taken stays until TCloud::Finalize.
    static void takeKeyFromEnvironment();

private:
    friend class TCloud;
    inline static QString s_takenKey;
};

// The client of the maker's cloud service: class state only. The state is set
// up when the application object starts and torn down when it ends; tests
// may call Initialize and Finalize again to re-read the settings.
class TCloud
{
public:
    TCloud() = delete;

    // The bounds of a phone-home call: the answer is a few dozen bytes, and
    // the call may not outlast the deadline, however the server trickles.
    static constexpr TqcoreRESTLimits PhoneHomeLimits{30000, 30000, 32 * 1024};

    // Reads the settings; later calls do nothing until Finalize. ALimits
    // bounds every call (tests shorten them).
    static void Initialize(const TqcoreRESTLimits &ALimits = PhoneHomeLimits);
    static void Finalize();

    // Reports the application, installation, time, major version and system
    // to the service. Returns once the request is on its way; the answer
    // reaches AResponseProc (which may be empty) on the main thread, whatever
    // its status. A failed exchange never calls it. Without a usable service
    // address nothing is sent (said once in the log).
    static void PhoneHome(const QString &AAppCode, const QUuid &ASerialNo,
                          const TqcoreRESTResponseProc &AResponseProc);

    static IModulePtr MakeModule(const QString &AModuleCode);
    static void AddModule(const IModulePtr &AModule);
    // Looked up by name ignoring case; empty when there is none.
    static IModulePtr getModule(const QString &AModuleName);
    static void setModule(const QString &AModuleName, const IModulePtr &AModule);
    static bool getHasModule(const QString &AModuleName);
    static IModulePtr Module(const QString &AModuleName) { return getModule(AModuleName); }
    static bool HasModule(const QString &AModuleName) { return getHasModule(AModuleName); }

private:
    static void doPhoneHome(const QString &AAppCode, const QUuid &ASerialNo,
                            const TqcoreRESTResponseProc &ACompletion);

    // Not owning once a call has started: the request then owns itself.
    inline static IqcoreRESTRequest *FREST = nullptr;
    inline static std::vector<std::pair<QString, IModulePtr>> FModules;
    inline static TCloudSettings s_settings;
    inline static TqcoreRESTLimits s_limits = PhoneHomeLimits;
    inline static bool s_initialized = false;
    inline static bool s_reportedUnusable = false;
};
