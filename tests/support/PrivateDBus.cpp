/*
 * Runs a private dbus-daemon in a temporary folder and points the system or session bus address
 * variable at it for the object's life. The constructor writes a config, starts the daemon and
 * reads the address it prints. Only after that does it set the variable; any earlier failure stops
 * there with errorString filled and the environment untouched. The destructor restores or unsets
 * the variable before stopping the daemon.
 */
#include "support/PrivateDBus.h"

#include <QDeadlineTimer>
#include <QFile>

#include <csignal>
#include <sys/prctl.h>

PrivateDBus::PrivateDBus(Bus exportAs)
    : m_envName(exportAs == Bus::System ? "DBUS_SYSTEM_BUS_ADDRESS" : "DBUS_SESSION_BUS_ADDRESS")
{
    // The temporary folder holds both the config and the listening socket, and goes away with
    // m_dir.
    if (!m_dir.isValid()) {
        m_error = QStringLiteral("no temporary folder");
        return;
    }
    const QString config = m_dir.filePath(QStringLiteral("bus.conf"));
    {
        QFile file(config);
        if (!file.open(QIODevice::WriteOnly)) {
            m_error = file.errorString();
            return;
        }
        // The path is HTML-escaped because it sits inside XML. The policy lets any client own any
        // name and send anywhere, so a test service can claim well-known names.
        file.write("<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
                   " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
                   "<busconfig>\n"
                   "  <type>session</type>\n"
                   "  <listen>unix:dir="
                   + m_dir.path().toHtmlEscaped().toUtf8()
                   + "</listen>\n"
                     "  <auth>EXTERNAL</auth>\n"
                     "  <policy context=\"default\">\n"
                     "    <allow send_destination=\"*\" eavesdrop=\"true\"/>\n"
                     "    <allow eavesdrop=\"true\"/>\n"
                     "    <allow own=\"*\"/>\n"
                     "  </policy>\n"
                     "</busconfig>\n");
    }

    // The daemon must not outlive a test that crashes or is killed.
    m_process.setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGTERM); });
    // Separate channels keep the address on stdout alone and leave stderr for the error message.
    m_process.setProcessChannelMode(QProcess::SeparateChannels);
    m_process.start(QStringLiteral("dbus-daemon"),
                    {QStringLiteral("--config-file=") + config, QStringLiteral("--nofork"),
                     QStringLiteral("--print-address")});
    if (!m_process.waitForStarted(10000)) {
        m_error = QStringLiteral("cannot start dbus-daemon: ") + m_process.errorString();
        return;
    }
    QByteArray out;
    const QDeadlineTimer deadline(10000);
    // With --print-address the daemon writes its address as one line; reading stops at the first
    // newline, after 10 s, or when the daemon exits.
    while (!out.contains('\n') && !deadline.hasExpired() && m_process.state() == QProcess::Running) {
        m_process.waitForReadyRead(static_cast<int>(qMax<qint64>(1, deadline.remainingTime())));
        out += m_process.readAllStandardOutput();
    }
    m_address = QString::fromLocal8Bit(out.left(out.indexOf('\n'))).trimmed();
    if (m_address.isEmpty()) {
        m_error = QStringLiteral("dbus-daemon gave no address: ") + QString::fromLocal8Bit(m_process.readAllStandardError());
        return;
    }
    // The old value is kept only if the variable was set, so the destructor knows whether to
    // restore it or unset it.
    if (qEnvironmentVariableIsSet(m_envName))
        m_oldEnv = qgetenv(m_envName);
    qputenv(m_envName, m_address.toLocal8Bit());
}

PrivateDBus::~PrivateDBus()
{
    // The environment was changed only once an address was obtained, so only then is it put back.
    if (!m_address.isEmpty()) {
        if (m_oldEnv)
            qputenv(m_envName, *m_oldEnv);
        else
            qunsetenv(m_envName);
    }
    if (m_process.state() != QProcess::NotRunning) {
        // The daemon gets a polite terminate first and is killed only if it has not exited within
        // 5 s.
        m_process.terminate();
        if (!m_process.waitForFinished(5000)) {
            m_process.kill();
            m_process.waitForFinished(5000);
        }
    }
}

bool PrivateDBus::isRunning() const
{
    return !m_address.isEmpty() && m_process.state() == QProcess::Running;
}

QString PrivateDBus::errorString() const
{
    return m_error;
}

QString PrivateDBus::address() const
{
    return m_address;
}
