/*
 * Builds the program's real services once and hands the main window a bundle of pointers and
 * callbacks into them. Private owns the question boxes, the clock, the platform helpers and the
 * notification centre. forMainForm copies raw pointers out of it, so every bundle it returns stays
 * usable only while this TAppServices lives. Callbacks that need an owned helper capture that
 * helper's raw pointer; the others call free functions directly.
 */
#include "app/AppServices.h"

#include "app/Application.h"
#include "app/Clock.h"
#include "app/ProgramNames.h"
#include "app/Questions.h"
#include "app/SettingsForm.h"
#include "platform/DesktopEntry.h"
#include "platform/DisplayScale.h"
#include "platform/DriveEject.h"
#include "platform/DriveFlush.h"
#include "platform/FileLocks.h"
#include "platform/Notifications.h"
#include "platform/RemovableDrives.h"
#include "qcore/Cloud.h"
#include "qcore/IOUtils.h"
#include "qcore/Log.h"
#include "qcore/Utils.h"
#include "qcore/Windows.h"

#include <QCoreApplication>
#include <QScreen>
#include <QWidget>

struct TAppServices::Private
{
    TMessageBoxQuestions questions;
    TSystemClock clock;
    // Each create() runs once, when TAppServices is built; the lambdas in forMainForm capture
    // these pointers, not d.
    std::unique_ptr<platform::DisplayScale> displayScale = platform::DisplayScale::create();
    std::unique_ptr<platform::DesktopEntry> desktopEntry = platform::DesktopEntry::create();
    std::unique_ptr<platform::RemovableDrives> drives = platform::RemovableDrives::create();
    std::unique_ptr<platform::DriveEject> eject = platform::DriveEject::create();
    std::unique_ptr<platform::DriveFlush> flush = platform::DriveFlush::create();
    TPlatformNotificationCenter notifications{platform::Notifications::create(
        {AppTitle, ProgramName, QString()})};
};

TAppServices::TAppServices() : d(std::make_unique<Private>()) {}

TAppServices::~TAppServices() = default;

TMainFormServices TAppServices::forMainForm() const
{
    TMainFormServices s;
    s.questions = &d->questions;
    s.clock = &d->clock;
    s.notifications = &d->notifications;
    s.drives = d->drives.get();
    s.eject = d->eject.get();
    s.flush = d->flush.get();
    // The file locks are a process-wide instance that this object does not own.
    s.locks = &platform::FileLocks::instance();
    // The first command-line argument, or an empty string when there are no arguments.
    s.programPath = QCoreApplication::arguments().value(0);
    // Lets the footprint bench show a page of its own in the welcome view.
    if (qEnvironmentVariableIsSet("KAVRELO_WELCOME_PAGE"))
        s.links.welcomePage = qEnvironmentVariable("KAVRELO_WELCOME_PAGE");
    s.isProcessLoaded = &IsProcessLoaded;
    s.requestQuit = &PostQuitRequest;
    // Captures the helper's raw pointer by value, so the callback outlives this call but not the
    // TAppServices.
    s.displayScale = [scale = d->displayScale.get()](const QWidget *window) { return scale->percent(window); };
    s.openUrl = [](const QString &address) { TUtils::Execute(address); };
    s.showSettingsDialog = [](TSettings &settings, QWidget *parent) {
        TSettingsForm form(parent);
        form.ShowModal(settings);
    };
    s.applyStartWithWindows = [](bool startWithSession) {
        if (startWithSession)
            SetAppToStartWithWindows(AppTitle, QString(), QString());
        else
            RemoveAppFromStartingWithWindows(AppTitle);
    };
    // answer is copied into the cloud callback so that it survives this call's return; the
    // response's content goes on as UTF-8 bytes.
    s.phoneHome = [](const QString &appCode, const QUuid &serialNo, std::function<void(const QByteArray &)> answer) {
        TCloud::PhoneHome(appCode, serialNo,
                          [answer](const TqcoreRESTResponse &response) { answer(response.FContent.toUtf8()); });
    };
    s.fileVersion = [] { return FileVersion(false); };
    s.publishJumpList = [entry = d->desktopEntry.get()](const QList<QPair<QString, QString>> &links) {
        platform::DesktopEntrySpec spec;
        spec.id = ProgramName;
        spec.name = AppTitle;
        spec.program = QCoreApplication::applicationFilePath();
        // The installed icon theme's name (the same as the installed entry's).
        spec.icon = ProgramName;
        for (const auto &[name, url] : links)
            spec.links.append({name, url});
        // A launcher entry that cannot be written costs the user only the
        // quick links there; the program goes on without them.
        QString error;
        // Writing failures are logged as warnings and not thrown.
        if (!entry->write(spec, &error))
            Logger->Send(TLogLevel::Warning, QStringLiteral("Failed to write the desktop entry"), error);
    };
    // Returned by value, but the pointers and captured helpers inside still point into *d.
    return s;
}
