/*
 * Stands in for the UDisks2 service. A Handler registered with SubPath under the UDisks2 root
 * answers Properties.GetAll for known block devices and drives, Filesystem.Unmount on blocks, and
 * Drive.Eject and PowerOff on drives. Objects, refusals, delays and a log of calls live in a State
 * guarded by one mutex, because the test thread sets them up through the public methods while the
 * handler answers on its own worker thread. A refused call is logged with " refused" and answered
 * with the configured error. An accepted Unmount clears the block's mounted flag, so a second
 * Unmount fails with NotMounted.
 */
#include "support/FakeUDisks2.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusVariant>
#include <QDBusVirtualObject>
#include <QHash>
#include <QMutex>
#include <QThread>
#include <QVariantMap>

#include <atomic>

namespace {

const QString kService = QStringLiteral("org.freedesktop.UDisks2");
const QString kRoot = QStringLiteral("/org/freedesktop/UDisks2");
// An object's name follows its prefix directly, e.g. block sdb1 lives at
// /org/freedesktop/UDisks2/block_devices/sdb1.
const QString kBlocks = QStringLiteral("/org/freedesktop/UDisks2/block_devices/");
const QString kDrives = QStringLiteral("/org/freedesktop/UDisks2/drives/");
const QString kBlock = QStringLiteral("org.freedesktop.UDisks2.Block");
const QString kFilesystem = QStringLiteral("org.freedesktop.UDisks2.Filesystem");
const QString kDrive = QStringLiteral("org.freedesktop.UDisks2.Drive");
const QString kProperties = QStringLiteral("org.freedesktop.DBus.Properties");

std::atomic<int> g_instance{0};

struct BlockState
{
    QString driveId; // empty: no drive
    // Only an accepted Unmount sets this to false; addBlock sets it back to true.
    bool mounted = true;
};

struct DriveState
{
    bool ejectable = false;
    bool canPowerOff = false;
};

struct Refusal
{
    QString errorName;
    QString message;
};

struct State
{
    mutable QMutex mutex;
    QHash<QString, BlockState> blocks;
    QHash<QString, DriveState> drives;
    // Keyed by method name alone, so a refusal applies to that method on every object until
    // clearRefusals().
    QHash<QString, Refusal> refusals;
    // Milliseconds keyed by method name, looked up for every incoming message, GetAll included.
    QHash<QString, int> delays;
    // Entries such as "Unmount sdb1" or "Eject drive1 refused", in the order the calls came.
    QStringList calls;
};

class Handler : public QDBusVirtualObject
{
public:
    explicit Handler(State &state) : m_state(state) {}

    // Describes only registered objects; any other path, the root included, gets an empty string.
    QString introspect(const QString &path) const override
    {
        QMutexLocker lock(&m_state.mutex);
        if (path.startsWith(kBlocks) && m_state.blocks.contains(path.mid(kBlocks.size())))
            return QStringLiteral("<interface name=\"org.freedesktop.UDisks2.Block\"/>"
                                  "<interface name=\"org.freedesktop.UDisks2.Filesystem\">"
                                  "<method name=\"Unmount\"><arg type=\"a{sv}\" direction=\"in\"/></method>"
                                  "</interface>");
        if (path.startsWith(kDrives) && m_state.drives.contains(path.mid(kDrives.size())))
            return QStringLiteral("<interface name=\"org.freedesktop.UDisks2.Drive\">"
                                  "<method name=\"Eject\"><arg type=\"a{sv}\" direction=\"in\"/></method>"
                                  "<method name=\"PowerOff\"><arg type=\"a{sv}\" direction=\"in\"/></method>"
                                  "</interface>");
        return {};
    }

    // The sleep runs before the lock is taken for the answer, so the test thread can still change
    // the State meanwhile. It does hold up every later message on this connection, though.
    bool handleMessage(const QDBusMessage &message, const QDBusConnection &connection) override
    {
        int delay = 0;
        {
            QMutexLocker lock(&m_state.mutex);
            delay = m_state.delays.value(message.member());
        }
        if (delay > 0)
            QThread::msleep(static_cast<unsigned long>(delay));
        connection.send(answer(message));
        return true;
    }

private:
    // The whole answer is built under the lock, so a reply reflects one consistent State.
    QDBusMessage answer(const QDBusMessage &message)
    {
        QMutexLocker lock(&m_state.mutex);
        const QString path = message.path();
        const QString member = message.member();
        // A path counts only with the right prefix and a registered name; .../block_devices/sdz
        // without an addBlock("sdz") gets UnknownObject.
        const bool isBlock = path.startsWith(kBlocks) && m_state.blocks.contains(path.mid(kBlocks.size()));
        const bool isDrive = path.startsWith(kDrives) && m_state.drives.contains(path.mid(kDrives.size()));
        if (!isBlock && !isDrive)
            return message.createErrorReply(QStringLiteral("org.freedesktop.DBus.Error.UnknownObject"),
                                            QStringLiteral("No such object path '%1'").arg(path));
        const QString name = path.mid(isBlock ? kBlocks.size() : kDrives.size());

        // GetAll for the Filesystem interface of a block returns an empty map rather than an
        // error.
        if (message.interface() == kProperties && member == QLatin1String("GetAll")
            && message.signature() == QLatin1String("s")) {
            const QString interface = message.arguments().at(0).toString();
            QVariantMap properties;
            if (isBlock && interface == kBlock) {
                const BlockState &block = m_state.blocks[name];
                // The device path is sent as bytes that end in a NUL, e.g. "/dev/sdb1" plus '\0'.
                properties.insert(QStringLiteral("Device"), QByteArray("/dev/" + name.toUtf8() + '\0'));
                // A block without a drive reports the object path "/".
                properties.insert(QStringLiteral("Drive"),
                                  QVariant::fromValue(QDBusObjectPath(block.driveId.isEmpty() ? QStringLiteral("/")
                                                                                              : kDrives + block.driveId)));
            } else if (isDrive && interface == kDrive) {
                const DriveState &drive = m_state.drives[name];
                properties.insert(QStringLiteral("Ejectable"), drive.ejectable);
                properties.insert(QStringLiteral("CanPowerOff"), drive.canPowerOff);
            } else if (!(isBlock && interface == kFilesystem)) {
                return message.createErrorReply(QStringLiteral("org.freedesktop.DBus.Error.InvalidArgs"),
                                                QStringLiteral("No such interface '%1'").arg(interface));
            }
            return message.createReply(QVariant::fromValue(properties));
        }

        // Unmount counts only on a block through the Filesystem interface, and Eject or PowerOff
        // only on a drive through the Drive interface. A message without an interface, or on the
        // wrong kind of object, gets UnknownMethod.
        const bool unmount = isBlock && message.interface() == kFilesystem && member == QLatin1String("Unmount");
        const bool driveCall = isDrive && message.interface() == kDrive
                               && (member == QLatin1String("Eject") || member == QLatin1String("PowerOff"));
        if ((!unmount && !driveCall) || message.signature() != QLatin1String("a{sv}"))
            return message.createErrorReply(QStringLiteral("org.freedesktop.DBus.Error.UnknownMethod"),
                                            QStringLiteral("No such method '%1'").arg(member));

        const QString call = member + QLatin1Char(' ') + name;
        // Refusals are checked before the mounted flag, so a refused Unmount leaves the block
        // mounted and is logged even if the block was already unmounted.
        const auto refusal = m_state.refusals.constFind(member);
        if (refusal != m_state.refusals.cend()) {
            m_state.calls << call + QStringLiteral(" refused");
            return message.createErrorReply(refusal->errorName, refusal->message);
        }
        if (unmount) {
            BlockState &block = m_state.blocks[name];
            if (!block.mounted)
                return message.createErrorReply(QStringLiteral("org.freedesktop.UDisks2.Error.NotMounted"),
                                                QStringLiteral("Device /dev/%1 is not mounted").arg(name));
            // Eject and PowerOff change no state here; they are only logged below.
            block.mounted = false;
        }
        m_state.calls << call;
        return message.createReply();
    }

    State &m_state;
};

} // namespace

struct FakeUDisks2::Private
{
    State state;
    QString connectionName;
    QThread thread;
    Handler *handler = nullptr;
    bool registered = false;
};

// An empty busAddress uses DBUS_SYSTEM_BUS_ADDRESS, and each instance gets its own connection name
// from the shared counter.
FakeUDisks2::FakeUDisks2(const QString &busAddress) : d(std::make_unique<Private>())
{
    const QString address = busAddress.isEmpty() ? qEnvironmentVariable("DBUS_SYSTEM_BUS_ADDRESS") : busAddress;
    d->connectionName = QStringLiteral("fake-udisks2-%1").arg(g_instance++);
    QDBusConnection bus = QDBusConnection::connectToBus(address, d->connectionName);
    d->handler = new Handler(d->state);
    // Registering gives the handler a helper child, so it must still live in
    // this thread then; moving it takes the child along.
    const bool exported = bus.isConnected() && bus.registerVirtualObject(kRoot, d->handler, QDBusConnection::SubPath);
    d->thread.setObjectName(QStringLiteral("FakeUDisks2"));
    d->handler->moveToThread(&d->thread);
    d->thread.start();
    // The well-known name is taken only after the handler is exported and its thread is running.
    d->registered = exported && bus.registerService(kService);
}

// The name and object are released and the connection closed before the thread stops, and the
// handler is deleted only after its thread has finished.
FakeUDisks2::~FakeUDisks2()
{
    QDBusConnection bus(d->connectionName);
    bus.unregisterService(kService);
    bus.unregisterObject(kRoot);
    QDBusConnection::disconnectFromBus(d->connectionName);
    d->thread.quit();
    d->thread.wait();
    delete d->handler;
}

bool FakeUDisks2::isRegistered() const
{
    return d->registered;
}

// Adding a device again replaces its entry and resets it to mounted; several blocks may share one
// driveId, and the latest call sets that drive's flags.
void FakeUDisks2::addBlock(const QString &device, const QString &driveId, bool ejectable, bool canPowerOff)
{
    QMutexLocker lock(&d->state.mutex);
    d->state.blocks.insert(device, {driveId, true});
    d->state.drives.insert(driveId, {ejectable, canPowerOff});
}

void FakeUDisks2::addBlockWithoutDrive(const QString &device)
{
    QMutexLocker lock(&d->state.mutex);
    d->state.blocks.insert(device, {QString(), true});
}

void FakeUDisks2::refuse(const QString &method, const QString &errorName, const QString &message)
{
    QMutexLocker lock(&d->state.mutex);
    d->state.refusals.insert(method, {errorName, message});
}

void FakeUDisks2::delay(const QString &method, int milliseconds)
{
    QMutexLocker lock(&d->state.mutex);
    d->state.delays.insert(method, milliseconds);
}

void FakeUDisks2::clearRefusals()
{
    QMutexLocker lock(&d->state.mutex);
    d->state.refusals.clear();
}

QStringList FakeUDisks2::calls() const
{
    QMutexLocker lock(&d->state.mutex);
    return d->state.calls;
}

bool FakeUDisks2::isMounted(const QString &device) const
{
    QMutexLocker lock(&d->state.mutex);
    // An unknown device yields a default BlockState, whose mounted is true.
    return d->state.blocks.value(device).mounted;
}
