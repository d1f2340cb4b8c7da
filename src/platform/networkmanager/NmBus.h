#pragma once

#include <QDBusConnection>
#include <QString>
#include <QVariant>

namespace platform {

// NetworkManager's name on the bus, its root object, and the interface of an activation.
inline const QString NmService = QStringLiteral("org.freedesktop.NetworkManager");
inline const QString NmPath = QStringLiteral("/org/freedesktop/NetworkManager");
inline const QString ActiveInterface =
    QStringLiteral("org.freedesktop.NetworkManager.Connection.Active");

// A value read over D-Bus, taken out of the QDBusVariant that Properties.Get wraps it in.
QVariant unwrap(const QVariant &value);

// A connection of our own, named `name`, to the system bus, or to the bus at `address`
// when one is given (a test's private bus).
QDBusConnection connectNmBus(const QString &address, const QString &name);

// Whether NetworkManager holds its name on that bus. Asks over a connection of its own,
// closed before it returns, and waits at most 2 s for the answer.
bool networkManagerRuns(const QString &busAddress);

} // namespace platform
