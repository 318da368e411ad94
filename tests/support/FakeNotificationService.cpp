/*
 * Stands in for a desktop notification server on a D-Bus connection of its own. A Handler is
 * registered as a virtual object at the notification path and then moved to a worker thread, where
 * it answers GetCapabilities, GetServerInformation, Notify and CloseNotification and records each
 * Notify and close in a shared State. The test thread reads and tunes that State through the
 * public methods, with one mutex guarding it against the worker thread. invokeAction and
 * invokeActionAsStranger emit ActionInvoked the way a server does on a click, either from the
 * owning connection or from a second connection opened on first use.
 */
#include "support/FakeNotificationService.h"

#include "support/WaitUntil.h"

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusVirtualObject>
#include <QMutex>
#include <QThread>

#include <atomic>

namespace {

const QString kService = QStringLiteral("org.freedesktop.Notifications");
const QString kPath = QStringLiteral("/org/freedesktop/Notifications");
const QString kInterface = QStringLiteral("org.freedesktop.Notifications");

// Shared by all instances so that each one opens its bus connection under a distinct name, even
// when several services exist at once or one follows another.
std::atomic<int> g_instance{0};

// Everything the handler thread and the test thread share; each field is read and written only
// while mutex is held.
struct State
{
    // mutable so that const readers such as Private::clientOf can lock it.
    mutable QMutex mutex;
    QList<FakeNotificationService::Notify> notifications;
    QList<uint> closed;
    bool refuseNotify = false;
    bool clickBeforeAnswer = false;
    QStringList capabilities{QStringLiteral("actions"), QStringLiteral("body")};
    // Ids start at 1 and grow by one per accepted Notify; a refused Notify takes no id, so the
    // next accepted one gets the number it would have had.
    uint nextId = 1;
};

class Handler : public QDBusVirtualObject
{
public:
    // Keeps a reference, so the State must outlive the handler; the service's destructor deletes
    // the handler before Private and its state go away.
    explicit Handler(State &state) : m_state(state) {}

    // Returns the same description whatever path is asked, since the object is registered as a
    // single node.
    QString introspect(const QString &) const override
    {
        return QStringLiteral(
            "<interface name=\"org.freedesktop.Notifications\">"
            "<method name=\"GetCapabilities\"><arg type=\"as\" direction=\"out\"/></method>"
            "<method name=\"Notify\"><arg type=\"s\" direction=\"in\"/><arg type=\"u\" direction=\"in\"/>"
            "<arg type=\"s\" direction=\"in\"/><arg type=\"s\" direction=\"in\"/><arg type=\"s\" direction=\"in\"/>"
            "<arg type=\"as\" direction=\"in\"/><arg type=\"a{sv}\" direction=\"in\"/><arg type=\"i\" direction=\"in\"/>"
            "<arg type=\"u\" direction=\"out\"/></method>"
            "<method name=\"CloseNotification\"><arg type=\"u\" direction=\"in\"/></method>"
            "<method name=\"GetServerInformation\"><arg type=\"s\" direction=\"out\"/><arg type=\"s\" direction=\"out\"/>"
            "<arg type=\"s\" direction=\"out\"/><arg type=\"s\" direction=\"out\"/></method>"
            "<signal name=\"NotificationClosed\"><arg type=\"u\"/><arg type=\"u\"/></signal>"
            "<signal name=\"ActionInvoked\"><arg type=\"u\"/><arg type=\"s\"/></signal>"
            "</interface>");
    }

    // Runs on the worker thread. It returns false only for a message naming another, non-empty
    // interface; every other message gets some reply here, an UnknownMethod error for unknown
    // members or wrong signatures, so a caller does not wait for a timeout.
    bool handleMessage(const QDBusMessage &message, const QDBusConnection &connection) override
    {
        // A message without an interface is accepted and matched on its member name alone.
        if (message.interface() != kInterface && !message.interface().isEmpty())
            return false;
        const QString member = message.member();
        const QList<QVariant> args = message.arguments();
        if (member == QLatin1String("GetCapabilities")) {
            QStringList capabilities;
            {
                QMutexLocker lock(&m_state.mutex);
                capabilities = m_state.capabilities;
            }
            connection.send(message.createReply(capabilities));
        } else if (member == QLatin1String("GetServerInformation")) {
            connection.send(message.createReply(QVariantList{QStringLiteral("FakeNotificationService"),
                                                             QStringLiteral("Kavrelo tests"), QStringLiteral("1.0"),
                                                             QStringLiteral("1.2")}));
        } else if (member == QLatin1String("Notify") && message.signature() == QLatin1String("susssasa{sv}i")) {
            FakeNotificationService::Notify n;
            n.appName = args.at(0).toString();
            n.replacesId = args.at(1).toUInt();
            n.appIcon = args.at(2).toString();
            n.summary = args.at(3).toString();
            n.body = args.at(4).toString();
            n.actions = args.at(5).toStringList();
            // The a{sv} hints reach the handler as a QDBusArgument rather than a QVariantMap, so
            // they need qdbus_cast to be unpacked.
            n.hints = qdbus_cast<QVariantMap>(args.at(6));
            n.expireTimeout = args.at(7).toInt();
            n.sender = message.service();
            // The lock is held through the sends below, so taking the id, appending the record and
            // queueing the signal and reply happen as one step with respect to other threads using
            // the State.
            QMutexLocker lock(&m_state.mutex);
            if (m_state.refuseNotify) {
                connection.send(message.createErrorReply(QStringLiteral("org.freedesktop.DBus.Error.Failed"),
                                                         QStringLiteral("Notifications are switched off")));
                return true;
            }
            n.id = m_state.nextId++;
            m_state.notifications.append(n);
            if (m_state.clickBeforeAnswer && !n.actions.isEmpty()) {
                // A user quicker than the bus: the click goes out before
                // the answer that tells the client its id.
                QDBusMessage click = QDBusMessage::createTargetedSignal(n.sender, kPath, kInterface,
                                                                        QStringLiteral("ActionInvoked"));
                click << n.id << n.actions.first();
                connection.send(click);
            }
            // The id goes out as a uint so that it is marshalled as D-Bus type u, matching the
            // introspection.
            connection.send(message.createReply(QVariant::fromValue(n.id)));
        } else if (member == QLatin1String("CloseNotification") && message.signature() == QLatin1String("u")) {
            // Any id is accepted and recorded, including one this service never handed out.
            const uint id = args.at(0).toUInt();
            {
                QMutexLocker lock(&m_state.mutex);
                m_state.closed.append(id);
            }
            // The empty reply goes out before the NotificationClosed signal.
            connection.send(message.createReply());
            // Broadcast rather than targeted, so every listener for this path and interface
            // receives it.
            QDBusMessage closedSignal = QDBusMessage::createSignal(kPath, kInterface, QStringLiteral("NotificationClosed"));
            closedSignal << id << 3u; // closed by a call to CloseNotification
            connection.send(closedSignal);
        } else {
            connection.send(message.createErrorReply(QDBusError::UnknownMethod, QStringLiteral("No such method")));
        }
        return true;
    }

private:
    State &m_state;
};

} // namespace

struct FakeNotificationService::Private
{
    State state;
    QString connectionName;
    QString strangerName;
    QString address;
    QThread thread;
    Handler *handler = nullptr;
    bool registered = false;

    // Looks the connection up by its name on each use instead of keeping a copy.
    QDBusConnection bus() const { return QDBusConnection(connectionName); }

    // Connects to the same bus address under a second name on the first call and reuses that
    // connection afterwards; the destructor disconnects it only if it was made.
    QDBusConnection stranger()
    {
        if (strangerName.isEmpty()) {
            strangerName = connectionName + QStringLiteral("-stranger");
            QDBusConnection::connectToBus(address, strangerName);
        }
        return QDBusConnection(strangerName);
    }

    // The unique bus name that sent the Notify which got this id, or an empty string when no
    // recorded notification has it.
    QString clientOf(uint id) const
    {
        QMutexLocker lock(&state.mutex);
        for (const Notify &n : state.notifications) {
            if (n.id == id)
                return n.sender;
        }
        return {};
    }
};

FakeNotificationService::FakeNotificationService(const QString &busAddress) : d(std::make_unique<Private>())
{
    d->address = busAddress.isEmpty() ? qEnvironmentVariable("DBUS_SESSION_BUS_ADDRESS") : busAddress;
    // The first instance uses the name fake-notifications-0, the next one fake-notifications-1,
    // whatever bus they connect to.
    d->connectionName = QStringLiteral("fake-notifications-%1").arg(g_instance++);
    QDBusConnection bus = QDBusConnection::connectToBus(d->address, d->connectionName);
    d->handler = new Handler(d->state);
    // Registering gives the handler a helper child, so it must still live in
    // this thread then; moving it takes the child along.
    const bool exported = bus.isConnected() && bus.registerVirtualObject(kPath, d->handler, QDBusConnection::SingleNode);
    d->thread.setObjectName(QStringLiteral("FakeNotificationService"));
    d->handler->moveToThread(&d->thread);
    d->thread.start();
    // The well-known name is requested only after the object is exported and its thread is
    // running; isRegistered() is false if the connection, the export or the name request failed.
    d->registered = exported && bus.registerService(kService);
}

// The name and object are released and the connections closed first, and the thread is stopped
// before the handler is deleted, so the handler is never destroyed while its thread still runs.
FakeNotificationService::~FakeNotificationService()
{
    QDBusConnection bus = d->bus();
    bus.unregisterService(kService);
    bus.unregisterObject(kPath);
    QDBusConnection::disconnectFromBus(d->connectionName);
    if (!d->strangerName.isEmpty())
        QDBusConnection::disconnectFromBus(d->strangerName);
    d->thread.quit();
    d->thread.wait();
    delete d->handler;
}

bool FakeNotificationService::isRegistered() const
{
    return d->registered;
}

QString FakeNotificationService::uniqueName() const
{
    return d->bus().baseService();
}

QList<FakeNotificationService::Notify> FakeNotificationService::notifications() const
{
    QMutexLocker lock(&d->state.mutex);
    return d->state.notifications;
}

QList<uint> FakeNotificationService::closed() const
{
    QMutexLocker lock(&d->state.mutex);
    return d->state.closed;
}

// Re-reads the recorded list under the lock on each poll of waitUntil, while the handler thread
// keeps appending to it.
bool FakeNotificationService::waitForNotifications(int count, int timeoutMs) const
{
    return waitUntil([&] { return notifications().size() >= count; }, timeoutMs);
}

void FakeNotificationService::setRefuseNotify(bool refuse)
{
    QMutexLocker lock(&d->state.mutex);
    d->state.refuseNotify = refuse;
}

void FakeNotificationService::setCapabilities(const QStringList &capabilities)
{
    QMutexLocker lock(&d->state.mutex);
    d->state.capabilities = capabilities;
}

void FakeNotificationService::setClickBeforeAnswer(bool click)
{
    QMutexLocker lock(&d->state.mutex);
    d->state.clickBeforeAnswer = click;
}

// With no recorded Notify for this id the signal is broadcast instead of targeted, so it still
// reaches listeners.
void FakeNotificationService::invokeAction(uint id, const QString &actionKey)
{
    const QString client = d->clientOf(id);
    QDBusMessage signal = client.isEmpty()
                              ? QDBusMessage::createSignal(kPath, kInterface, QStringLiteral("ActionInvoked"))
                              : QDBusMessage::createTargetedSignal(client, kPath, kInterface,
                                                                   QStringLiteral("ActionInvoked"));
    signal << id << actionKey;
    d->bus().send(signal);
}

// Sends up to two signals from the second connection: a targeted one only when the id's client is
// known, and a broadcast one in every case.
void FakeNotificationService::invokeActionAsStranger(uint id, const QString &actionKey)
{
    QDBusConnection stranger = d->stranger();
    const QString client = d->clientOf(id);
    if (!client.isEmpty()) {
        QDBusMessage targeted =
            QDBusMessage::createTargetedSignal(client, kPath, kInterface, QStringLiteral("ActionInvoked"));
        targeted << id << actionKey;
        stranger.send(targeted);
    }
    QDBusMessage broadcast = QDBusMessage::createSignal(kPath, kInterface, QStringLiteral("ActionInvoked"));
    broadcast << id << actionKey;
    stranger.send(broadcast);
    // A round trip to the bus daemon after the signals: once it answers, it
    // has passed them on, so whatever the test sends next arrives after them.
    stranger.call(QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.DBus"),
                                                 QStringLiteral("/org/freedesktop/DBus"),
                                                 QStringLiteral("org.freedesktop.DBus"), QStringLiteral("GetId")));
}
