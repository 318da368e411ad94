#include "app/AppServices.h"

#include "app/Clock.h"
#include "app/Questions.h"
#include "app/SettingsForm.h"
#include "platform/DriveEject.h"
#include "platform/DriveFlush.h"
#include "platform/Notifications.h"
#include "platform/RemovableDrives.h"
#include "qcore/Cloud.h"
#include "qcore/IOUtils.h"

#include <QCoreApplication>
#include <QDesktopServices>
#include <QScreen>
#include <QUrl>
#include <QWidget>

struct TAppServices::Private
{
    TMessageBoxQuestions questions;
    TSystemClock clock;
    std::unique_ptr<platform::RemovableDrives> drives = platform::RemovableDrives::create();
    std::unique_ptr<platform::DriveEject> eject = platform::DriveEject::create();
    std::unique_ptr<platform::DriveFlush> flush = platform::DriveFlush::create();
    TPlatformNotificationCenter notifications{platform::Notifications::create(
        {QStringLiteral("Kavrelo Viziredova"), QStringLiteral("KavreloMinnesKort"), QString()})};
};

TAppServices::TAppServices() : d(std::make_unique<Private>()) {}

TAppServices::~TAppServices() = default;

int ScreenScalePercent(const QWidget *window)
{
    const QScreen *screen = window ? window->screen() : nullptr;
    if (!screen)
        return 100;
    return qRound(screen->devicePixelRatio() * screen->logicalDotsPerInch() / 96.0 * 100.0);
}

TMainFormServices TAppServices::forMainForm() const
{
    TMainFormServices s;
    s.questions = &d->questions;
    s.clock = &d->clock;
    s.notifications = &d->notifications;
    s.drives = d->drives.get();
    s.eject = d->eject.get();
    s.flush = d->flush.get();
    s.programPath = QCoreApplication::arguments().value(0);
    // SEAM: the process list of the foundation library.
    s.isProcessLoaded = [](const QString &) { return false; };
    s.requestQuit = [] { QMetaObject::invokeMethod(qApp, &QCoreApplication::quit, Qt::QueuedConnection); };
    // SEAM: the platform's display scale.
    s.displayScale = &ScreenScalePercent;
    // SEAM: the foundation's shell helper.
    s.openUrl = [](const QString &address) {
        const QUrl url = QUrl::fromUserInput(address);
        QDesktopServices::openUrl(url);
    };
    s.showSettingsDialog = [](TSettings &settings, QWidget *parent) {
        TSettingsForm form(parent);
        form.ShowModal(settings);
    };
    // SEAM: the foundation's start-at-login entry.
    s.applyStartWithWindows = [](bool) {};
    s.phoneHome = [](const QString &appCode, const QUuid &serialNo, std::function<void(const QByteArray &)> answer) {
        TCloud::PhoneHome(appCode, serialNo,
                          [answer](const TqcoreRESTResponse &response) { answer(response.FContent.toUtf8()); });
    };
    s.fileVersion = [] { return FileVersion(false); };
    // SEAM: the platform's desktop entry.
    s.publishJumpList = [](const QList<QPair<QString, QString>> &) {};
    return s;
}
