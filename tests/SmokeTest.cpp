// The program itself, started as its user starts it (in a PID namespace of
// its own, so its one-instance check sees no other copy on the machine): it
// must get through its start-up and keep running.
#include "support/FakeNotificationService.h"
#include "support/FileModes.h"
#include "support/LocalHttpServer.h"
#include "support/PrivateDBus.h"
#include "support/ProcessTree.h"
#include "support/TemporaryHome.h"
#include "support/WaitUntil.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <unistd.h>

namespace {

QByteArray fileContent(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

} // namespace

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
    const QString settingsFile = home.filePath(QStringLiteral("data/Pardel AB/Kavrelo/kavrelo-minneskort.conf"));
    EXPECT_TRUE(QFile::exists(settingsFile));
    EXPECT_EQ(fileMode(settingsFile), 0600);
    EXPECT_EQ(fileMode(home.filePath(QStringLiteral("data/Kavrelo/Viziredova.sqlite"))), 0600);

    // The cloud key went with the call, and nowhere else: neither the
    // program's own environment, as the system shows it to others, nor those
    // of the programs it started (the welcome browser) hold it.
    EXPECT_EQ(cloud.requests().first().queryItem(QStringLiteral("code")), QStringLiteral("smoke-test-key"));
    const QList<qint64> started = descendantsOf(program.processId());
    bool programSeen = false;
    for (const qint64 pid : started) {
        const QString exe = QFileInfo(QStringLiteral("/proc/%1/exe").arg(pid)).symLinkTarget();
        SCOPED_TRACE(QStringLiteral("%1 %2").arg(pid).arg(exe).toStdString());
        const QByteArray environment = fileContent(QStringLiteral("/proc/%1/environ").arg(pid));
        if (exe == QStringLiteral(KAVRELO_PROGRAM_PATH)) {
            programSeen = true;
            EXPECT_TRUE(environment.contains("KAVRELO_CLOUD_BASEURL="));
        }
        EXPECT_FALSE(environment.contains("KAVRELO_CLOUD_KEY"));
        EXPECT_FALSE(environment.contains("smoke-test-key"));
    }
    EXPECT_TRUE(programSeen);

    // And it keeps running until it is ended.
    EXPECT_FALSE(program.waitForFinished(1000)) << output();
    EXPECT_EQ(program.state(), QProcess::Running);
    // unshare ignores SIGTERM while it waits; its end takes the program along (--kill-child).
    program.kill();
    EXPECT_TRUE(program.waitForFinished(10000));
}
