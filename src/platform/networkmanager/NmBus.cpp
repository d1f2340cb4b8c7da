/*
 * Opens named connections to NetworkManager's bus, takes property values out of their variant
 * wrapper, and asks the bus daemon whether NetworkManager's name has an owner.
 */
#include "platform/networkmanager/NmBus.h"

#include <QDBusMessage>
#include <QDBusVariant>

#include <atomic>

namespace platform {

namespace {

// Gives each probe its own connection name, so concurrent probes neither share nor close each
// other's connection.
std::atomic<int> probeCounter{0};

} // namespace

QDBusConnection connectNmBus(const QString &address, const QString &name)
{
    return address.isEmpty() ? QDBusConnection::connectToBus(QDBusConnection::SystemBus, name)
                             : QDBusConnection::connectToBus(address, name);
}

QVariant unwrap(const QVariant &value)
{
    // A value that is not wrapped is returned as it is.
    return value.canConvert<QDBusVariant>() ? value.value<QDBusVariant>().variant() : value;
}

bool networkManagerRuns(const QString &busAddress)
{
    const QString connectionName =
        QStringLiteral("taverin-networkmanager-probe-%1").arg(++probeCounter);
    bool running = false;
    {
        // The inner scope ends this handle before disconnectFromBus drops the named connection.
        QDBusConnection bus = connectNmBus(busAddress, connectionName);
        if (bus.isConnected()) {
            QDBusMessage hasOwner = QDBusMessage::createMethodCall(
                QStringLiteral("org.freedesktop.DBus"), QStringLiteral("/org/freedesktop/DBus"),
                QStringLiteral("org.freedesktop.DBus"), QStringLiteral("NameHasOwner"));
            hasOwner.setArguments({NmService});
            const QDBusMessage reply = bus.call(hasOwner, QDBus::Block, 2000);
            running = reply.type() == QDBusMessage::ReplyMessage && !reply.arguments().isEmpty() &&
                      reply.arguments().at(0).toBool();
        }
    }
    QDBusConnection::disconnectFromBus(connectionName);
    return running;
}

} // namespace platform
