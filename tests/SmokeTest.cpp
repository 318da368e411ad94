// The program itself, started as its user starts it (in a PID namespace of
// its own, so its one-instance check sees no other copy on the machine): it
// must get through its start-up and keep running.
#include "support/FakeNotificationService.h"
#include "support/LocalHttpServer.h"
#include "support/PrivateDBus.h"
#include "support/TemporaryHome.h"
#include "support/WaitUntil.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <unistd.h>

TEST(Smoke, ApplicationRuns)
{
    // The program inherits the temporary home's HOME and XDG folders.
    TemporaryHome home(QStringLiteral("Hämtningar"));
    ASSERT_TRUE(home.isValid());

    PrivateDBus session;
    ASSERT_TRUE(session.isRunning()) << session.errorString().toStdString();
    FakeNotificationService notifications(session.address());
    ASSERT_TRUE(notifications.isRegistered());
    LocalHttpServer cloud;

    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), session.address());
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    env.insert(QStringLiteral("QTWEBENGINE_DISABLE_SANDBOX"), QStringLiteral("1"));
    env.insert(QStringLiteral("KAVRELO_CLOUD_BASEURL"), cloud.baseUrl() + QStringLiteral("/api/"));
    env.insert(QStringLiteral("KAVRELO_CLOUD_KEY"), QStringLiteral("smoke-test-key"));
    QProcess program;
    program.setProcessEnvironment(env);
    const QStringList unshare = geteuid() == 0 ? QStringList{} : QStringList{QStringLiteral("-r")};
    program.start(QStringLiteral("unshare"),
                  unshare + QStringList{QStringLiteral("-pf"), QStringLiteral("--mount-proc"),
                                        QStringLiteral("--kill-child"), QStringLiteral(KAVRELO_PROGRAM_PATH)});
    ASSERT_TRUE(program.waitForStarted());
    const auto output = [&] {
        return (program.readAllStandardOutput() + program.readAllStandardError()).toStdString();
    };

    // The start-up ran to its end: the report to the cloud service went out,
    // and the start-up notification came after it.
    ASSERT_TRUE(cloud.waitForRequests(1, 30000)) << output();
    EXPECT_TRUE(cloud.requests().first().body.contains("\"appCode\":\"RAZOZOVOZOZA\""));
    ASSERT_TRUE(notifications.waitForNotifications(1, 30000)) << output();
    EXPECT_TRUE(notifications.notifications().first().body.startsWith(
        QStringLiteral("Kavrelo Viziredova har startats på din dator")));
    EXPECT_TRUE(QFile::exists(home.filePath(QStringLiteral("data/Pardel AB/Kavrelo/kavrelo-minneskort.conf"))));

    // And it keeps running until it is ended.
    EXPECT_FALSE(program.waitForFinished(1000)) << output();
    EXPECT_EQ(program.state(), QProcess::Running);
    // unshare ignores SIGTERM while it waits; its end takes the program along (--kill-child).
    program.kill();
    EXPECT_TRUE(program.waitForFinished(10000));
}
