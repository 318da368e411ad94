/*
 * Ejects a removable drive through UDisks2 over the system D-Bus. eject() creates an EjectJob and
 * starts it from the event loop. The job opens a bus connection of its own and chains asynchronous
 * calls, each sent by the reply handler of the one before: read the block object's properties,
 * unmount its filesystem, read its drive's properties, then eject or power off the drive. Any
 * error reply ends the chain through fail(), and every path ends in finish(), which hands the
 * result to the callback and schedules the job's deletion; the destructor then drops the
 * connection.
 */
#include "platform/DriveEject.h"
#include "platform/linux/PlatformLinux.h"

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusError>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QFile>
#include <QVariantMap>

#include <atomic>

namespace platform {
namespace {

const QString kService = QStringLiteral("org.freedesktop.UDisks2");
const QString kBlock = QStringLiteral("org.freedesktop.UDisks2.Block");
const QString kFilesystem = QStringLiteral("org.freedesktop.UDisks2.Filesystem");
const QString kDrive = QStringLiteral("org.freedesktop.UDisks2.Drive");
const QString kProperties = QStringLiteral("org.freedesktop.DBus.Properties");
const QString kDefaultSystemBus = QStringLiteral("unix:path=/var/run/dbus/system_bus_socket");

// Unmounting flushes the card and the user may have to authenticate first.
constexpr int kSlowCallMs = 120000;
// Timeout for property reads, which answer without waiting on the medium or the user.
constexpr int kQuickCallMs = 10000;

// Numbers each job's connection so two jobs never register the same connection name.
std::atomic<int> g_connectionCount{0};

// UDisks2 names block objects after the device with every character other
// than [A-Za-z0-9_] written as _xx (hex).
QString escapeObjectName(const QString &name)
{
    QString out;
    // Works on UTF-8 bytes, so a non-ASCII character becomes several _xx groups; 'sd-b' becomes
    // 'sd_2db'.
    for (const char c : name.toUtf8()) {
        const bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
        if (plain)
            out += QLatin1Char(c);
        else
            out += QStringLiteral("_%1").arg(static_cast<unsigned char>(c), 2, 16, QLatin1Char('0'));
    }
    return out;
}

// Yields 'message (name)', or the bare error name when the reply carries no message.
QString describe(const QDBusMessage &reply)
{
    return reply.errorMessage().isEmpty() ? reply.errorName()
                                          : reply.errorMessage() + QStringLiteral(" (") + reply.errorName()
                                                + QLatin1Char(')');
}

// Anything but a reply with arguments gives an empty map, so later lookups see default values and
// the checks after them fail or end the chain.
QVariantMap propertiesOf(const QDBusMessage &reply)
{
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty())
        return {};
    return qdbus_cast<QVariantMap>(reply.arguments().constFirst());
}

// One eject in flight: a connection of its own and the chain of UDisks2
// calls, each sent when the one before has answered. It deletes itself once
// it has handed over its result.
class EjectJob final : public QObject
{
public:
    EjectJob(QString address, QString device, DriveEject::Done done)
        : m_address(std::move(address)), m_device(std::move(device)), m_done(std::move(done))
    {
    }

    ~EjectJob() override
    {
        if (m_connected)
            QDBusConnection::disconnectFromBus(m_name);
    }

    // '/dev/sdb1' and 'sdb1' both give the name 'sdb1'; an empty name, or one with a further slash
    // such as 'mapper/x', is refused before any bus traffic.
    void start()
    {
        const QString name = m_device.startsWith(QLatin1String("/dev/")) ? m_device.mid(5) : m_device;
        m_devicePath = QStringLiteral("/dev/") + name;
        if (name.isEmpty() || name.contains(QLatin1Char('/')))
            return fail(QStringLiteral("no device given"));

        m_name = QStringLiteral("kavrelo-udisks-%1").arg(g_connectionCount++);
        m_bus = QDBusConnection::connectToBus(m_address, m_name);
        // Set before the check so the destructor releases the registered name even when connecting
        // failed.
        m_connected = true;
        if (!m_bus.isConnected())
            return fail(QStringLiteral("cannot reach the system bus: ") + m_bus.lastError().message());

        m_blockPath = QStringLiteral("/org/freedesktop/UDisks2/block_devices/") + escapeObjectName(name);
        send(getAll(m_blockPath, kBlock), kQuickCallMs, &EjectJob::onBlock);
    }

private:
    using Step = void (EjectJob::*)(const QDBusMessage &);

    static QDBusMessage getAll(const QString &path, const QString &interface)
    {
        QDBusMessage call = QDBusMessage::createMethodCall(kService, path, kProperties, QStringLiteral("GetAll"));
        call << interface;
        return call;
    }

    static QDBusMessage invoke(const QString &path, const QString &interface, const QString &method)
    {
        QDBusMessage call = QDBusMessage::createMethodCall(kService, path, interface, method);
        // Filesystem.Unmount and the Drive methods take an options dictionary; an empty one passes
        // none.
        call << QVariantMap();
        return call;
    }

    // The watcher is parented to the job and deleted later, so it outlives its own finished
    // handler; the reply goes to the member function next.
    void send(const QDBusMessage &message, int timeoutMs, Step next)
    {
        auto *watcher = new QDBusPendingCallWatcher(m_bus.asyncCall(message, timeoutMs), this);
        connect(watcher, &QDBusPendingCallWatcher::finished, this, [this, watcher, next] {
            watcher->deleteLater();
            (this->*next)(watcher->reply());
        });
    }

    void onBlock(const QDBusMessage &reply)
    {
        if (reply.type() == QDBusMessage::ErrorMessage) {
            const QString error = reply.errorName();
            // Both errors mean no process owns the UDisks2 name; they are reported under one error
            // name so callers need test only one.
            if (error == QLatin1String("org.freedesktop.DBus.Error.ServiceUnknown")
                || error == QLatin1String("org.freedesktop.DBus.Error.NameHasNoOwner"))
                return fail(QStringLiteral("the disk service UDisks2 is not running"),
                            QStringLiteral("org.freedesktop.DBus.Error.ServiceUnknown"));
            return fail(QStringLiteral("UDisks2 does not know %1: %2").arg(m_devicePath, describe(reply)),
                        reply.errorName());
        }
        const QVariantMap block = propertiesOf(reply);
        QByteArray reported = block.value(QStringLiteral("Device")).toByteArray();
        // The Device property is a NUL-terminated byte string; the terminator must go before
        // comparing with the path.
        while (reported.endsWith('\0'))
            reported.chop(1);
        // A block object whose device node differs from the one asked for is refused.
        if (QFile::decodeName(reported) != m_devicePath)
            return fail(QStringLiteral("UDisks2 does not know %1").arg(m_devicePath));
        // An object path; onUnmounted treats empty or '/' as no drive.
        m_drivePath = block.value(QStringLiteral("Drive")).value<QDBusObjectPath>().path();
        send(invoke(m_blockPath, kFilesystem, QStringLiteral("Unmount")), kSlowCallMs, &EjectJob::onUnmounted);
    }

    void onUnmounted(const QDBusMessage &reply)
    {
        // NotMounted counts as success, so a card already unmounted still goes on to be ejected.
        if (reply.type() == QDBusMessage::ErrorMessage
            && reply.errorName() != QLatin1String("org.freedesktop.UDisks2.Error.NotMounted"))
            return fail(QStringLiteral("unmounting %1 failed: %2").arg(m_devicePath, describe(reply)),
                        reply.errorName());
        if (m_drivePath.isEmpty() || m_drivePath == QLatin1String("/"))
            return finish({true, {}, {}}); // no drive to eject (a loop device, say): unmounted is all there is
        send(getAll(m_drivePath, kDrive), kQuickCallMs, &EjectJob::onDrive);
    }

    void onDrive(const QDBusMessage &reply)
    {
        if (reply.type() == QDBusMessage::ErrorMessage)
            return fail(QStringLiteral("cannot read the drive of %1: %2").arg(m_devicePath, describe(reply)),
                        reply.errorName());
        const QVariantMap drive = propertiesOf(reply);
        // A card in a reader is ejected, leaving the reader; a stick that
        // cannot eject its medium is powered off as a whole.
        if (drive.value(QStringLiteral("Ejectable")).toBool())
            m_method = QStringLiteral("Eject");
        else if (drive.value(QStringLiteral("CanPowerOff")).toBool())
            m_method = QStringLiteral("PowerOff");
        else
            return finish({true, {}, {}});
        // m_method is kept so onEjected can name the action that failed.
        send(invoke(m_drivePath, kDrive, m_method), kSlowCallMs, &EjectJob::onEjected);
    }

    void onEjected(const QDBusMessage &reply)
    {
        if (reply.type() == QDBusMessage::ErrorMessage)
            return fail(QStringLiteral("%1 the drive of %2 failed: %3")
                            .arg(m_method == QLatin1String("Eject") ? QStringLiteral("ejecting")
                                                                    : QStringLiteral("powering off"),
                                 m_devicePath, describe(reply)),
                        reply.errorName());
        finish({true, {}, {}});
    }

    // An empty errorName leaves the result without one, as for failures raised here rather than by
    // a reply.
    void fail(const QString &reason, const QString &errorName = QString()) { finish({false, reason, errorName}); }

    // Deletion is deferred to the event loop, so the job's members stay valid while the callback
    // runs; a job without a callback still cleans up.
    void finish(const EjectResult &result)
    {
        deleteLater();
        if (m_done)
            m_done(result);
    }

    QString m_address;
    QString m_device;
    DriveEject::Done m_done;
    QString m_name;
    // Unconnected until start() replaces it with the named connection.
    QDBusConnection m_bus{QString()};
    bool m_connected = false;
    QString m_devicePath;
    QString m_blockPath;
    QString m_drivePath;
    QString m_method;
};

class DriveEjectLinux final : public DriveEject
{
public:
    explicit DriveEjectLinux(QString busAddress) : m_busAddress(std::move(busAddress)) {}

    void eject(const QString &device, Done done) override
    {
        auto *job = new EjectJob(address(), device, std::move(done));
        // Starting from the queue means done is never called before eject() returns, even for a
        // bad device name.
        QMetaObject::invokeMethod(job, [job] { job->start(); }, Qt::QueuedConnection);
    }

private:
    // An explicit address wins, then DBUS_SYSTEM_BUS_ADDRESS, then the default socket; it is
    // resolved anew for each eject.
    QString address() const
    {
        if (!m_busAddress.isEmpty())
            return m_busAddress;
        const QString fromEnv = qEnvironmentVariable("DBUS_SYSTEM_BUS_ADDRESS");
        return fromEnv.isEmpty() ? kDefaultSystemBus : fromEnv;
    }

    QString m_busAddress;
};

} // namespace

// An empty busAddress leaves the choice of bus to each eject's lookup.
std::unique_ptr<DriveEject> makeDriveEjectLinux(const QString &busAddress)
{
    return std::make_unique<DriveEjectLinux>(busAddress);
}

} // namespace platform
