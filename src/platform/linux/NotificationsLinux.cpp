#include "platform/Notifications.h"
#include "platform/linux/PlatformLinux.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusReply>
#include <QHash>
#include <QPointer>
#include <QTimer>

#include <climits>

namespace platform {
namespace {

const QString kService = QStringLiteral("org.freedesktop.Notifications");
const QString kPath = QStringLiteral("/org/freedesktop/Notifications");
const QString kInterface = QStringLiteral("org.freedesktop.Notifications");
const QString kDefaultAction = QStringLiteral("default");
constexpr int kCapabilitiesTimeoutMs = 2000;

QDBusConnection openSessionBus(const QString &address, const QString &name)
{
    const QString fromEnv = qEnvironmentVariable("DBUS_SESSION_BUS_ADDRESS");
    if (!address.isEmpty())
        return QDBusConnection::connectToBus(address, name);
    // libdbus reads the variable only once per process; read it ourselves so
    // that each instance follows the current environment.
    if (!fromEnv.isEmpty())
        return QDBusConnection::connectToBus(fromEnv, name);
    return QDBusConnection::connectToBus(QDBusConnection::SessionBus, name);
}

class NotificationsLinux final : public Notifications
{
    Q_OBJECT
public:
    explicit NotificationsLinux(const Options &options)
        : m_options(options),
          m_connectionName(QStringLiteral("kavrelo-notifications-%1").arg(reinterpret_cast<quintptr>(this))),
          m_bus(openSessionBus(options.busAddress, m_connectionName))
    {
        if (!m_bus.isConnected())
            return;
        // Any peer may send these signals, to everyone or to us alone; the
        // slots accept only those of the name's current owner.
        m_bus.connect(QString(), kPath, kInterface, QStringLiteral("ActionInvoked"), QStringLiteral("us"), this,
                      SLOT(onActionInvoked(QDBusMessage)));
        m_bus.connect(QString(), kPath, kInterface, QStringLiteral("NotificationClosed"), QStringLiteral("uu"), this,
                      SLOT(onNotificationClosed(QDBusMessage)));
    }

    // A server with the capability "body-markup" reads the body as markup
    // (links and images among it): a body naming a file or a card must then
    // be escaped to show as written. A server without it shows the body as
    // it comes, so it is sent unchanged there. Asked once, when the first
    // notification goes out.
    bool bodyIsMarkup()
    {
        if (!m_capabilitiesAsked) {
            m_capabilitiesAsked = true;
            const QDBusMessage call =
                QDBusMessage::createMethodCall(kService, kPath, kInterface, QStringLiteral("GetCapabilities"));
            const QDBusReply<QStringList> reply = m_bus.call(call, QDBus::Block, kCapabilitiesTimeoutMs);
            m_bodyMarkup = reply.isValid() && reply.value().contains(QStringLiteral("body-markup"));
        }
        return m_bodyMarkup;
    }

    ~NotificationsLinux() override
    {
        qDeleteAll(m_pending.keys());
        m_pending.clear();
        QDBusConnection::disconnectFromBus(m_connectionName);
    }

    void present(const Notification &notification) override
    {
        const QDateTime now = QDateTime::currentDateTime();
        if (notification.fireDate.isValid() && notification.fireDate > now) {
            auto *timer = new QTimer(this);
            timer->setSingleShot(true);
            timer->setTimerType(Qt::CoarseTimer);
            connect(timer, &QTimer::timeout, this, [this, timer, notification] {
                m_waiting.removeOne(timer);
                timer->deleteLater();
                send(notification);
            });
            m_waiting.append(timer);
            timer->start(static_cast<int>(qMin<qint64>(now.msecsTo(notification.fireDate), INT_MAX)));
            return;
        }
        send(notification);
    }

    void withdrawAll() override
    {
        for (QTimer *timer : std::as_const(m_waiting))
            delete timer;
        m_waiting.clear();

        // Notifications still on their way get their ids first, so that they
        // can be closed as well.
        settlePending();

        QList<QDBusPendingCall> closing;
        for (auto it = m_shown.cbegin(); it != m_shown.cend(); ++it) {
            QDBusMessage call = QDBusMessage::createMethodCall(kService, kPath, kInterface,
                                                               QStringLiteral("CloseNotification"));
            call << it.key();
            closing.append(m_bus.asyncCall(call));
        }
        m_shown.clear();
        // Wait, so the requests are out before a window that withdraws on
        // closing takes the connection down with it.
        for (QDBusPendingCall &call : closing)
            call.waitForFinished();
    }

    void setFallback(Fallback fallback) override { m_fallback = std::move(fallback); }

private slots:
    void onActionInvoked(const QDBusMessage &message)
    {
        const QList<QVariant> args = message.arguments();
        if (args.size() != 2 || !fromServiceOwner(message))
            return;
        if (args.at(1).toString() != kDefaultAction)
            return;
        const uint id = args.at(0).toUInt();
        // The service answers Notify before it can report a click on that
        // notification, but the answer may still wait in our queue behind
        // the click: take every answer first, or the click would be lost.
        if (!m_shown.contains(id))
            settlePending();
        const auto it = m_shown.constFind(id);
        if (it == m_shown.cend() || it.value().isEmpty())
            return;
        emit activated(it.value());
    }

    void onNotificationClosed(const QDBusMessage &message)
    {
        const QList<QVariant> args = message.arguments();
        if (args.size() != 2 || !fromServiceOwner(message))
            return;
        m_shown.remove(args.at(0).toUInt());
    }

private:
    bool serviceAvailable() const
    {
        QDBusConnectionInterface *bus = m_bus.interface();
        if (!bus)
            return false;
        if (bus->isServiceRegistered(kService).value())
            return true;
        // A service the bus starts on the first call counts as running.
        return bus->activatableServiceNames().value().contains(kService);
    }

    bool fromServiceOwner(const QDBusMessage &message) const
    {
        QDBusConnectionInterface *bus = m_bus.interface();
        if (!bus || message.service().isEmpty())
            return false;
        const QDBusReply<QString> owner = bus->serviceOwner(kService);
        return owner.isValid() && owner.value() == message.service();
    }

    void send(const Notification &notification)
    {
        if (!m_bus.isConnected() || !serviceAvailable()) {
            fallback(notification);
            return;
        }
        QStringList actions;
        if (!notification.actionId.isEmpty())
            actions << kDefaultAction << notification.title;
        QVariantMap hints;
        if (!m_options.desktopEntry.isEmpty())
            hints.insert(QStringLiteral("desktop-entry"), m_options.desktopEntry);

        QDBusMessage call = QDBusMessage::createMethodCall(kService, kPath, kInterface, QStringLiteral("Notify"));
        const QString body = bodyIsMarkup() ? notification.body.toHtmlEscaped() : notification.body;
        call << m_options.appName << 0u << QString() << notification.title << body << actions << hints
             << -1;
        auto *watcher = new QDBusPendingCallWatcher(m_bus.asyncCall(call), this);
        m_pending.insert(watcher, notification);
        connect(watcher, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher *w) {
            if (m_pending.contains(w))
                notifyFinished(w);
        });
    }

    void settlePending()
    {
        const QList<QDBusPendingCallWatcher *> pending = m_pending.keys();
        for (QDBusPendingCallWatcher *watcher : pending) {
            watcher->waitForFinished();
            if (m_pending.contains(watcher))
                notifyFinished(watcher);
        }
    }

    void notifyFinished(QDBusPendingCallWatcher *watcher)
    {
        const Notification notification = m_pending.take(watcher);
        watcher->deleteLater();
        const QDBusPendingReply<uint> reply = *watcher;
        if (reply.isError()) {
            fallback(notification);
            return;
        }
        m_shown.insert(reply.value(), notification.actionId);
    }

    void fallback(const Notification &notification)
    {
        if (m_fallback)
            m_fallback(notification);
    }

    Options m_options;
    QString m_connectionName;
    QDBusConnection m_bus;
    Fallback m_fallback;
    bool m_capabilitiesAsked = false;
    bool m_bodyMarkup = false;
    QHash<QDBusPendingCallWatcher *, Notification> m_pending;
    QList<QTimer *> m_waiting;
    QHash<uint, QString> m_shown; // the service's id -> our action id
};

} // namespace

std::unique_ptr<Notifications> makeNotificationsLinux(const Notifications::Options &options)
{
    return std::make_unique<NotificationsLinux>(options);
}

} // namespace platform

#include "NotificationsLinux.moc"
