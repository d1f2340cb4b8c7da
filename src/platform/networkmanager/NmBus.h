#pragma once

#include <QDBusConnection>
#include <QString>

namespace platform {

// A connection of our own, named `name`, to the system bus, or to the bus at `address`
// when one is given (a test's private bus).
QDBusConnection connectNmBus(const QString &address, const QString &name);

// Whether NetworkManager holds its name on that bus. Asks over a connection of its own,
// closed before it returns, and waits at most 2 s for the answer.
bool networkManagerRuns(const QString &busAddress);

} // namespace platform
