#pragma once

#include <QByteArray>
#include <QProcess>
#include <QString>
#include <QTemporaryDir>

#include <optional>

// A dbus-daemon of the test's own, started in the constructor and stopped in
// the destructor. It has no service files, so nothing on the machine gets
// activated on it. While it lives, DBUS_SESSION_BUS_ADDRESS (or, for
// Bus::System, DBUS_SYSTEM_BUS_ADDRESS) points at it; the old value comes back
// afterwards. Destroy the objects that use the bus before the bus.
class PrivateDBus
{
public:
    enum class Bus { Session, System };

    explicit PrivateDBus(Bus exportAs = Bus::Session);
    ~PrivateDBus();
    PrivateDBus(const PrivateDBus &) = delete;
    PrivateDBus &operator=(const PrivateDBus &) = delete;

    // False when dbus-daemon could not be started; errorString() says why.
    bool isRunning() const;
    QString errorString() const;
    // The daemon's address, e.g. "unix:path=/tmp/.../bus,guid=...".
    QString address() const;

private:
    const char *m_envName;
    std::optional<QByteArray> m_oldEnv;
    QTemporaryDir m_dir;
    QProcess m_process;
    QString m_address;
    QString m_error;
};
