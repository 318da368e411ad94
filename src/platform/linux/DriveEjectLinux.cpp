#include "platform/DriveEject.h"

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusError>
#include <QDBusMessage>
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
constexpr int kQuickCallMs = 10000;

std::atomic<int> g_connectionCount{0};

// UDisks2 names block objects after the device with every character other
// than [A-Za-z0-9_] written as _xx (hex).
QString escapeObjectName(const QString &name)
{
    QString out;
    for (const char c : name.toUtf8()) {
        const bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
        if (plain)
            out += QLatin1Char(c);
        else
            out += QStringLiteral("_%1").arg(static_cast<unsigned char>(c), 2, 16, QLatin1Char('0'));
    }
    return out;
}

QString describe(const QDBusMessage &reply)
{
    return reply.errorMessage().isEmpty() ? reply.errorName()
                                          : reply.errorMessage() + QStringLiteral(" (") + reply.errorName()
                                                + QLatin1Char(')');
}

class Session
{
public:
    explicit Session(const QString &address)
        : m_name(QStringLiteral("kavrelo-udisks-%1").arg(g_connectionCount++)),
          m_bus(QDBusConnection::connectToBus(address, m_name))
    {
    }
    ~Session() { QDBusConnection::disconnectFromBus(m_name); }
    Session(const Session &) = delete;
    Session &operator=(const Session &) = delete;

    bool connected() const { return m_bus.isConnected(); }
    QString lastError() const { return m_bus.lastError().message(); }

    QDBusMessage getAll(const QString &path, const QString &interface)
    {
        QDBusMessage call = QDBusMessage::createMethodCall(kService, path, kProperties, QStringLiteral("GetAll"));
        call << interface;
        return m_bus.call(call, QDBus::Block, kQuickCallMs);
    }

    QDBusMessage invoke(const QString &path, const QString &interface, const QString &method)
    {
        QDBusMessage call = QDBusMessage::createMethodCall(kService, path, interface, method);
        call << QVariantMap();
        return m_bus.call(call, QDBus::Block, kSlowCallMs);
    }

private:
    QString m_name;
    QDBusConnection m_bus;
};

QVariantMap propertiesOf(const QDBusMessage &reply)
{
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty())
        return {};
    return qdbus_cast<QVariantMap>(reply.arguments().constFirst());
}

class DriveEjectLinux final : public DriveEject
{
public:
    explicit DriveEjectLinux(QString busAddress) : m_busAddress(std::move(busAddress)) {}

    EjectResult eject(const QString &device) override
    {
        const QString name = device.startsWith(QLatin1String("/dev/")) ? device.mid(5) : device;
        const QString devicePath = QStringLiteral("/dev/") + name;
        if (name.isEmpty() || name.contains(QLatin1Char('/')))
            return fail(QStringLiteral("no device given"));

        Session session(address());
        if (!session.connected())
            return fail(QStringLiteral("cannot reach the system bus: ") + session.lastError());

        const QString blockPath = QStringLiteral("/org/freedesktop/UDisks2/block_devices/") + escapeObjectName(name);
        const QDBusMessage blockReply = session.getAll(blockPath, kBlock);
        if (blockReply.type() == QDBusMessage::ErrorMessage) {
            const QString error = blockReply.errorName();
            if (error == QLatin1String("org.freedesktop.DBus.Error.ServiceUnknown")
                || error == QLatin1String("org.freedesktop.DBus.Error.NameHasNoOwner"))
                return fail(QStringLiteral("the disk service UDisks2 is not running"));
            return fail(QStringLiteral("UDisks2 does not know %1: %2").arg(devicePath, describe(blockReply)));
        }
        const QVariantMap block = propertiesOf(blockReply);
        QByteArray reported = block.value(QStringLiteral("Device")).toByteArray();
        while (reported.endsWith('\0'))
            reported.chop(1);
        if (QFile::decodeName(reported) != devicePath)
            return fail(QStringLiteral("UDisks2 does not know %1").arg(devicePath));

        const QDBusMessage unmounted = session.invoke(blockPath, kFilesystem, QStringLiteral("Unmount"));
        if (unmounted.type() == QDBusMessage::ErrorMessage
            && unmounted.errorName() != QLatin1String("org.freedesktop.UDisks2.Error.NotMounted"))
            return fail(QStringLiteral("unmounting %1 failed: %2").arg(devicePath, describe(unmounted)));

        const QString drivePath = block.value(QStringLiteral("Drive")).value<QDBusObjectPath>().path();
        if (drivePath.isEmpty() || drivePath == QLatin1String("/"))
            return {true, {}}; // no drive to eject (a loop device, say): unmounted is all there is

        const QDBusMessage driveReply = session.getAll(drivePath, kDrive);
        if (driveReply.type() == QDBusMessage::ErrorMessage)
            return fail(QStringLiteral("cannot read the drive of %1: %2").arg(devicePath, describe(driveReply)));
        const QVariantMap drive = propertiesOf(driveReply);
        // A card in a reader is ejected, leaving the reader; a stick that
        // cannot eject its medium is powered off as a whole.
        QString method;
        if (drive.value(QStringLiteral("Ejectable")).toBool())
            method = QStringLiteral("Eject");
        else if (drive.value(QStringLiteral("CanPowerOff")).toBool())
            method = QStringLiteral("PowerOff");
        else
            return {true, {}};
        const QDBusMessage done = session.invoke(drivePath, kDrive, method);
        if (done.type() == QDBusMessage::ErrorMessage)
            return fail(QStringLiteral("%1 the drive of %2 failed: %3")
                            .arg(method == QLatin1String("Eject") ? QStringLiteral("ejecting")
                                                                  : QStringLiteral("powering off"),
                                 devicePath, describe(done)));
        return {true, {}};
    }

private:
    static EjectResult fail(const QString &reason) { return {false, reason}; }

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

std::unique_ptr<DriveEject> DriveEject::create(const QString &busAddress)
{
    return std::make_unique<DriveEjectLinux>(busAddress);
}

} // namespace platform
