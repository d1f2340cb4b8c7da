/*
 * Turns NetworkManager's D-Bus signals into calls of the handlers given at construction. Both
 * state signals are unpacked into a state and a reason and passed on with the path of the object
 * that sent them. Owner changes are passed on only for NetworkManager's own service name.
 */
#include "platform/networkmanager/NmSignalWatcher.h"

#include "platform/networkmanager/NmBus.h"

namespace platform {

namespace {

// The (uu) of a state signal; false for anything else.
bool stateAndReason(const QDBusMessage &message, uint &state, uint &reason)
{
    // A message whose first two arguments are not both unsigned integers is dropped, and no
    // handler is called.
    const QList<QVariant> arguments = message.arguments();
    if (arguments.size() < 2 || arguments.at(0).typeId() != QMetaType::UInt ||
        arguments.at(1).typeId() != QMetaType::UInt)
        return false;
    state = arguments.at(0).toUInt();
    reason = arguments.at(1).toUInt();
    return true;
}

} // namespace

void NmSignalWatcher::vpnStateChanged(const QDBusMessage &message)
{
    uint state = 0;
    uint reason = 0;
    if (stateAndReason(message, state, reason))
        m_handlers.vpnState(message.path(), state, reason);
}

void NmSignalWatcher::activeStateChanged(const QDBusMessage &message)
{
    uint state = 0;
    uint reason = 0;
    if (stateAndReason(message, state, reason))
        m_handlers.activeState(message.path(), state, reason);
}

void NmSignalWatcher::nameOwnerChanged(const QString &name, const QString &,
                                       const QString &newOwner)
{
    // Owner changes of every other bus name are ignored; an empty newOwner means NetworkManager
    // has left the bus.
    if (name == NmService)
        m_handlers.networkManagerOwner(newOwner);
}

} // namespace platform
