#pragma once

#include <QDBusMessage>
#include <QObject>
#include <QString>

#include <functional>

namespace platform {

// Receives NetworkManager's state signals on the thread it lives on (a thread of the
// dialer's own, so the GUI thread sees their effect at its next supervision tick) and
// hands them on: VpnStateChanged and the active connections' StateChanged with the
// object's path, and NetworkManager leaving or joining the bus.
class NmSignalWatcher : public QObject
{
    Q_OBJECT

public:
    struct Handlers
    {
        std::function<void(const QString &path, uint state, uint reason)> vpnState;
        std::function<void(const QString &path, uint state, uint reason)> activeState;
        std::function<void(const QString &uniqueName)> networkManagerOwner; // empty: gone
    };

    explicit NmSignalWatcher(Handlers handlers) : m_handlers(std::move(handlers)) {}

public slots:
    void vpnStateChanged(const QDBusMessage &message);
    void activeStateChanged(const QDBusMessage &message);
    void nameOwnerChanged(const QString &name, const QString &oldOwner, const QString &newOwner);

private:
    Handlers m_handlers;
};

} // namespace platform
