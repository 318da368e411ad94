#pragma once

#include "app/MainForm.h"
#include "platform/DriveEject.h"
#include "platform/DriveFlush.h"
#include "platform/RemovableDrives.h"
#include "support/FakeSysfs.h"
#include "support/RecordingNotificationCenter.h"
#include "support/ScriptedQuestions.h"
#include "support/TemporaryHome.h"
#include "support/TestClock.h"

#include "app/DestinationButton.h"

#include <QContextMenuEvent>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QMenu>
#include <QTemporaryDir>
#include <QTimer>
#include <QHash>
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <mutex>

// An eject service that records the devices and answers as told, from the
// event loop as the real one does.
class RecordingEject final : public platform::DriveEject
{
public:
    void eject(const QString &device, Done done) override
    {
        devices.append(device);
        if (onEject)
            onEject();
        QTimer::singleShot(0, [done = std::move(done), answer = result] { done(answer); });
    }
    QStringList devices;
    // Runs at every eject, as it is asked for.
    std::function<void()> onEject;
    platform::EjectResult result{true, QString(), QString()};
};

// The real flush, recording the cards flushed (directly or through a hold,
// in the order the flushes were asked for) and failing those in `failing`
// with its reason.
class RecordingFlush final : public platform::DriveFlush
{
public:
    platform::FlushResult flush(const QString &pathOnCard) override
    {
        paths.append(pathOnCard);
        if (failing.contains(pathOnCard))
            return {false, failing.value(pathOnCard)};
        return m_real->flush(pathOnCard);
    }
    std::unique_ptr<platform::HeldFileSystem> hold(const QString &pathOnCard) override
    {
        return std::make_unique<Held>(*this, pathOnCard, m_real->hold(pathOnCard));
    }
    QStringList paths;
    QHash<QString, QString> failing;
    // The holds not yet released.
    int liveHolds = 0;
    // Runs on the flushing thread at every flush through a hold, before it
    // flushes (a card that takes its time).
    std::function<void()> duringFlush;

private:
    class Held final : public platform::HeldFileSystem
    {
    public:
        Held(RecordingFlush &owner, QString path, std::unique_ptr<platform::HeldFileSystem> real)
            : m_owner(owner), m_path(std::move(path)), m_real(std::move(real))
        {
            ++m_owner.liveHolds;
        }
        ~Held() override { --m_owner.liveHolds; }
        Held(const Held &) = delete;
        Held &operator=(const Held &) = delete;
        // Runs on a thread of the copy: the copy waits for it before it
        // looks at anything recorded.
        platform::FlushResult flush() override
        {
            if (m_owner.duringFlush)
                m_owner.duringFlush();
            const std::lock_guard lock(m_owner.m_mutex);
            m_owner.paths.append(m_path);
            if (m_owner.failing.contains(m_path))
                return {false, m_owner.failing.value(m_path)};
            return m_real->flush();
        }
        bool holds(const QString &path) const override { return m_real->holds(path); }
        platform::FreeSpace freeSpace() const override { return m_real->freeSpace(); }
        bool needsFileSync() const override { return m_real->needsFileSync(); }

    private:
        RecordingFlush &m_owner;
        QString m_path;
        std::unique_ptr<platform::HeldFileSystem> m_real;
    };

    std::unique_ptr<platform::DriveFlush> m_real = platform::DriveFlush::create();
    std::mutex m_mutex;
};

// A main window with folders presented as memory cards (FakeSysfs), a
// download folder, scripted questions and recorded notifications, ejects and
// flushes. Everything lives in one temporary folder.
class CardWindowFixture : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(tmp.isValid());
        QDir(tmp.path()).mkpath(QStringLiteral("books"));
        settingsFile = path("kavrelo-minneskort.conf");
        writeSettings(false, false);
        drives = platform::RemovableDrives::create(sysfs.sysfsRoot(), sysfs.mountInfoPath());
    }

    QString path(const char *name) const { return tmp.filePath(QString::fromLatin1(name)); }
    QString downloads() const { return path("books"); }

    void writeSettings(bool customSorting, bool autoEject)
    {
        QFile file(settingsFile);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(QStringLiteral("{\"downloadFolder\": \"%1\", \"useWindowsDownloadFolder\": false, "
                                  "\"useCustomSorting\": %2, \"autoEject\": %3}")
                       .arg(downloads(), customSorting ? QStringLiteral("true") : QStringLiteral("false"),
                            autoEject ? QStringLiteral("true") : QStringLiteral("false"))
                       .toUtf8());
    }

    TMainFormServices services()
    {
        TMainFormServices s;
        s.questions = &questions;
        s.clock = &clock;
        s.notifications = &notifications;
        s.drives = drives.get();
        s.eject = &eject;
        s.flush = &flush;
        s.programPath = QStringLiteral("/opt/somewhere/KavreloMinnesKort");
        s.isProcessLoaded = [](const QString &) { return false; };
        s.requestQuit = [] {};
        s.displayScale = [](const QWidget *) { return 100; };
        s.openUrl = [](const QString &) {};
        s.showSettingsDialog = [](TSettings &, QWidget *) {};
        s.applyStartWithWindows = [](bool) {};
        s.phoneHome = [](const QString &, const QUuid &, std::function<void(const QByteArray &)>) {};
        s.fileVersion = [] { return QStringLiteral("1.0.0.0"); };
        s.publishJumpList = [](const QList<QPair<QString, QString>> &) {};
        s.settingsFile = settingsFile;
        s.embeddedBrowser = false;
        return s;
    }

    std::unique_ptr<TMainForm> makeForm() { return std::make_unique<TMainForm>(services()); }

    // Opens the card menu of `button` as the context-menu key does, runs
    // `inside` while it is open, then closes it.
    static void withMenuOpen(TMainForm &form, TDestinationButton *button, const std::function<void()> &inside)
    {
        QTimer::singleShot(0, &form, [&form, inside] {
            inside();
            form.popDestination->close();
        });
        QContextMenuEvent event(QContextMenuEvent::Keyboard, QPoint(5, 5), button->mapToGlobal(QPoint(5, 5)));
        QCoreApplication::sendEvent(button, &event);
    }

    static void runDeferredDeletes() { QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete); }

    TemporaryHome tmp;
    QString settingsFile;
    FakeSysfs sysfs;
    std::unique_ptr<platform::RemovableDrives> drives;
    RecordingEject eject;
    RecordingFlush flush;
    ScriptedQuestions questions;
    TestClock clock;
    RecordingNotificationCenter notifications;
};
