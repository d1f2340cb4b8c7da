/*
 * Reads routes, neighbours and local addresses through a netlink table and changes host routes by
 * asking NetworkManager over D-Bus. A create or delete checks the row, finds the
 * NetworkManager-activated device of its interface, and edits that device's applied connection
 * through NmAppliedRoutes in a read, change and Reapply loop. It then polls the kernel table until
 * the change shows. Each instance owns a bus connection under its own name, opened in the
 * constructor and closed in the destructor, and the constructor first clears routes left by dead
 * clients of this user. D-Bus errors become errno values, and every failure except EEXIST goes to
 * the report callback.
 */
#include "platform/networkmanager/NetworkManagerRoutingTable.h"

#include "platform/networkmanager/NmBus.h"

#include "platform/routing/Ipv4Conversions.h"

#include <QDBusArgument>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusVariant>
#include <QDeadlineTimer>
#include <QThread>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <net/if.h>

namespace platform {

namespace {

const QString DeviceInterface = QStringLiteral("org.freedesktop.NetworkManager.Device");
const QString PropertiesInterface = QStringLiteral("org.freedesktop.DBus.Properties");

// Device.Reapply: keep the addresses and routes NetworkManager did not make.
constexpr uint PreserveExternalIp = 0x1;
// Connection.Active StateFlags: generated for a device NetworkManager only watches.
constexpr uint ExternalActivation = 0x80;
// Reapplies tried when the applied connection changes under our feet.
constexpr int ReapplyAttempts = 3;

// Numbers each instance's bus connection name. Qt keys connections by name, so without it two
// instances would share one connection and the first destructor would close it for both; it is
// atomic so instances may be built on several threads.
std::atomic<int> connectionCounter{0};

// Maps an interface index to its name with if_indextoname, or falls back to the decimal index,
// e.g. "7", so report lines still name something.
QString interfaceName(std::uint32_t index)
{
    // IF_NAMESIZE already counts the terminating zero, and the buffer starts zeroed.
    char name[IF_NAMESIZE] = {};
    return ::if_indextoname(index, name) != nullptr ? QString::fromLocal8Bit(name)
                                                    : QString::number(index);
}

} // namespace

// m_bus is built from m_options and m_connectionName, which works only because both are declared
// before it; reordering the members would connect with empty values.
NetworkManagerRoutingTable::NetworkManagerRoutingTable(NetworkManagerRoutingOptions options)
    : m_options(std::move(options)),
      m_connectionName(QStringLiteral("taverin-networkmanager-routes-%1").arg(++connectionCounter)),
      m_owner(NmAppliedRoutes::thisProcess()),
      m_bus(connectNmBus(m_options.busAddress, m_connectionName))
{
    // The metatypes must be registered before any NmSettings is marshalled, and removeLeftovers
    // below already marshals them.
    registerNmTypes();
    // Without a connection the leftover cleanup is skipped.
    if (m_bus.isConnected())
        removeLeftovers();
}

NetworkManagerRoutingTable::~NetworkManagerRoutingTable()
{
    // Drops the connection registered under this instance's name, so it does not outlive the
    // object in Qt's registry of named connections.
    QDBusConnection::disconnectFromBus(m_connectionName);
}

bool NetworkManagerRoutingTable::available(const QString &busAddress)
{
    return networkManagerRuns(busAddress);
}

// Opens only the netlink side; changes do not depend on it, since kernelShows opens the table
// itself.
bool NetworkManagerRoutingTable::open()
{
    return m_kernel.open();
}

std::uint32_t NetworkManagerRoutingTable::forwardTable(std::vector<ForwardRow> &rows)
{
    return m_kernel.forwardTable(rows);
}

std::uint32_t NetworkManagerRoutingTable::neighbourTable(std::vector<NeighbourRow> &rows)
{
    return m_kernel.neighbourTable(rows);
}

std::uint32_t NetworkManagerRoutingTable::localAddresses(std::vector<std::uint32_t> &addresses)
{
    return m_kernel.localAddresses(addresses);
}

std::uint32_t NetworkManagerRoutingTable::createRoute(const ForwardRow &row)
{
    return changeRoute(row, true);
}

std::uint32_t NetworkManagerRoutingTable::deleteRoute(const ForwardRow &row)
{
    return changeRoute(row, false);
}

std::string NetworkManagerRoutingTable::errorText(std::uint32_t code) const
{
    // Every code except ZeroDestination is an errno value, so strerror can describe it.
    return std::strerror(static_cast<int>(code));
}

// Holds the shared body of createRoute and deleteRoute: it checks the row, finds the device, edits
// its applied routes, then waits for the kernel.
std::uint32_t NetworkManagerRoutingTable::changeRoute(const ForwardRow &row, bool adding)
{
    if (hasZeroDestination(row))
        return ZeroDestination;
    // A mask with no prefix length is EINVAL for both. Adds also require 32, a host route, while
    // deletes take any prefix, so a /24 mask is accepted by deleteRoute and refused by
    // createRoute.
    const std::optional<unsigned> prefixLength = prefixLengthFromMask(row.mask);
    if (!prefixLength || (adding && *prefixLength != 32))
        return EINVAL;
    // The row's metric1 becomes the route's metric, and next hop 0 means on-link.
    const NmAppliedRoutes::Route route{row.destination, *prefixLength, row.nextHop, row.metric1};
    const QString device = interfaceName(row.interfaceIndex);
    QString why;
    QString devicePath;
    // why is filled by whichever step fails, and it ends up in the report line.
    std::uint32_t code = activatedDevice(row.interfaceIndex, devicePath, why);
    if (code == 0) {
        code = changeApplied(
            devicePath,
            [&](NmAppliedRoutes &applied) -> std::optional<std::uint32_t> {
                // add refuses a route with the same destination, prefix and metric, so EEXIST
                // stops before any Reapply.
                if (adding && !applied.add(route, m_owner))
                    return std::uint32_t(EEXIST);
                // A route NetworkManager does not hold is the kernel's own or someone
                // else's: only CAP_NET_ADMIN could delete it.
                if (!adding && !applied.remove(route)) {
                    why = QStringLiteral("NetworkManager does not hold it");
                    return std::uint32_t(EPERM);
                }
                // nullopt tells changeApplied to reapply the edited settings.
                return std::nullopt;
            },
            why);
    }
    // Only a change NetworkManager accepted is checked against the kernel, and ETIMEDOUT means it
    // accepted the change but the table never matched.
    if (code == 0 && !kernelShows(row, adding)) {
        code = ETIMEDOUT;
        why = QStringLiteral("NetworkManager took the change, the kernel's table does not show it");
    }
    // EEXIST is not reported, so repeating a create stays quiet.
    if (code != 0 && code != EEXIST)
        report(QStringLiteral("route %1 on %2 not %3: %4")
                   .arg(NmAppliedRoutes::routeText(route), device,
                        adding ? QStringLiteral("added") : QStringLiteral("removed"), why));
    return code;
}

bool NetworkManagerRoutingTable::kernelShows(const ForwardRow &row, bool present)
{
    // A row metric of 0 matches any kernel metric, so a delete with metric 0 waits until no route
    // of that destination, mask, next hop and interface remains.
    const auto matches = [&row](const ForwardRow &kernel) {
        return kernel.destination == row.destination && kernel.mask == row.mask &&
               kernel.nextHop == row.nextHop && kernel.interfaceIndex == row.interfaceIndex &&
               (row.metric1 == 0 || kernel.metric1 == row.metric1);
    };
    // The caller need not have opened the table to change it.
    if (!m_kernel.open())
        return false;
    // The whole poll is bounded by the single-call timeout, e.g. 5000 ms by default with 10 ms
    // sleeps, about 500 reads.
    const QDeadlineTimer deadline(m_options.callTimeoutMs);
    for (;;) {
        std::vector<ForwardRow> rows;
        // A failed read does not end the wait; it is retried like a table that does not show the
        // change yet.
        if (m_kernel.forwardTable(rows) == 0 &&
            std::any_of(rows.begin(), rows.end(), matches) == present)
            return true;
        if (deadline.hasExpired())
            return false;
        QThread::msleep(10);
    }
}

std::uint32_t NetworkManagerRoutingTable::activatedDevice(std::uint32_t interfaceIndex,
                                                          QString &devicePath, QString &why) const
{
    const QString name = interfaceName(interfaceIndex);
    // GetDeviceByIpIface takes a name, hence the conversion; a failure maps through failedCall,
    // e.g. UnknownDevice to ENODEV.
    const CallResult device = call(NmPath, NmService, QStringLiteral("GetDeviceByIpIface"), {name});
    if (!device.ok || device.arguments.isEmpty())
        return failedCall(device, why);
    devicePath = device.arguments.at(0).value<QDBusObjectPath>().path();
    const CallResult active = call(devicePath, PropertiesInterface, QStringLiteral("Get"),
                                   {DeviceInterface, QStringLiteral("ActiveConnection")});
    if (!active.ok || active.arguments.isEmpty())
        return failedCall(active, why);
    // Properties.Get wraps the value in a variant, hence unwrap. "/" is the empty object path,
    // meaning the device has no activation.
    const QString activePath = unwrap(active.arguments.at(0)).value<QDBusObjectPath>().path();
    if (activePath.isEmpty() || activePath == QLatin1String("/")) {
        why = QStringLiteral("NetworkManager has not activated %1").arg(name);
        return ENODEV;
    }
    const CallResult flags = call(activePath, PropertiesInterface, QStringLiteral("Get"),
                                  {ActiveInterface, QStringLiteral("StateFlags")});
    if (!flags.ok || flags.arguments.isEmpty())
        return failedCall(flags, why);
    if ((unwrap(flags.arguments.at(0)).toUInt() & ExternalActivation) != 0) {
        why = QStringLiteral("NetworkManager only watches %1 (connected externally)").arg(name);
        return ENODEV;
    }
    return 0;
}

// Each attempt reads the settings and version id afresh, so a retry edits the latest connection
// rather than the one that lost the race.
std::uint32_t NetworkManagerRoutingTable::changeApplied(const QString &devicePath,
                                                        const Change &change, QString &why)
{
    for (int attempt = 0; attempt < ReapplyAttempts; ++attempt) {
        const CallResult applied =
            call(devicePath, DeviceInterface, QStringLiteral("GetAppliedConnection"), {uint(0)});
        if (!applied.ok || applied.arguments.size() < 2)
            return failedCall(applied, why);
        // A fresh NmAppliedRoutes is built per attempt, and the change callback runs again on each
        // retry, so it must work from whatever the new read holds.
        NmAppliedRoutes routes(qdbus_cast<NmSettings>(applied.arguments.at(0)));
        // A value from the callback ends the loop without any Reapply, e.g. EEXIST, or 0 when
        // there is nothing to change.
        if (const std::optional<std::uint32_t> stop = change(routes))
            return *stop;
        const CallResult reapplied =
            call(devicePath, DeviceInterface, QStringLiteral("Reapply"),
                 {QVariant::fromValue(routes.settings()),
                  QVariant::fromValue(applied.arguments.at(1).toULongLong()),
                  QVariant::fromValue(PreserveExternalIp)});
        if (reapplied.ok)
            return 0;
        // Only that mismatch leads to a retry; any other error is mapped and returned.
        if (!reapplied.errorName.endsWith(QLatin1String(".VersionIdMismatch")))
            return failedCall(reapplied, why);
    }
    // Reached after three mismatches in a row.
    why = QStringLiteral("the applied connection kept changing");
    return EAGAIN;
}

// Runs once per construction over every device NetworkManager lists; if the list cannot be read,
// cleanup is skipped without a report.
void NetworkManagerRoutingTable::removeLeftovers()
{
    const CallResult devices = call(NmPath, NmService, QStringLiteral("GetDevices"), {});
    if (!devices.ok || devices.arguments.isEmpty())
        return;
    for (const QDBusObjectPath &device :
         qdbus_cast<QList<QDBusObjectPath>>(devices.arguments.at(0))) {
        QString why;
        const std::uint32_t code = changeApplied(
            device.path(),
            [](NmAppliedRoutes &applied) -> std::optional<std::uint32_t> {
                bool changed = false;
                // Only owners of this user whose process no longer runs are cleared; other users'
                // lists and live clients' lists stay.
                for (const QString &owner : applied.owners()) {
                    if (NmAppliedRoutes::isOfThisUser(owner) && !NmAppliedRoutes::runs(owner)) {
                        applied.removeOwner(owner);
                        changed = true;
                    }
                }
                // Returning 0 when nothing changed skips a needless Reapply and counts as success.
                return changed ? std::nullopt : std::optional<std::uint32_t>(0);
            },
            why);
        // A device without an activation has no routes of ours.
        if (code != 0 && code != ENODEV)
            report(QStringLiteral("routes left by an earlier client not removed: %1").arg(why));
    }
}

// Makes a blocking call to NetworkManager's service with the configured timeout. A reply message
// yields its arguments; an error or a timeout yields the error name and message.
NetworkManagerRoutingTable::CallResult
NetworkManagerRoutingTable::call(const QString &path, const QString &interface,
                                 const QString &method, const QList<QVariant> &arguments) const
{
    QDBusMessage message = QDBusMessage::createMethodCall(NmService, path, interface, method);
    message.setArguments(arguments);
    const QDBusMessage reply = m_bus.call(message, QDBus::Block, m_options.callTimeoutMs);
    if (reply.type() == QDBusMessage::ReplyMessage)
        return {true, reply.arguments(), {}, {}};
    return {false, {}, reply.errorName(), reply.errorMessage()};
}

// NetworkManager's errors are matched by suffix, so a PermissionDenied from any of its interfaces
// counts; the bus daemon's errors are matched by full name.
std::uint32_t NetworkManagerRoutingTable::failedCall(const CallResult &result, QString &why) const
{
    // why is set even when the code ends as EIO, so the report shows the raw D-Bus error.
    why = result.errorName + QStringLiteral(": ") + result.errorMessage;
    const QString &name = result.errorName;
    if (name.endsWith(QLatin1String(".PermissionDenied")))
        return EPERM;
    if (name.endsWith(QLatin1String(".UnknownDevice")) ||
        name.endsWith(QLatin1String(".NotActive")))
        return ENODEV;
    if (name == QLatin1String("org.freedesktop.DBus.Error.NoReply") ||
        name == QLatin1String("org.freedesktop.DBus.Error.Timeout") ||
        name == QLatin1String("org.freedesktop.DBus.Error.TimedOut"))
        return ETIMEDOUT;
    if (name == QLatin1String("org.freedesktop.DBus.Error.ServiceUnknown") ||
        name == QLatin1String("org.freedesktop.DBus.Error.NameHasNoOwner") ||
        name == QLatin1String("org.freedesktop.DBus.Error.Disconnected") ||
        name == QLatin1String("org.freedesktop.DBus.Error.NoServer"))
        return ECONNREFUSED;
    return EIO;
}

void NetworkManagerRoutingTable::report(const QString &line) const
{
    // Nothing is sent when no callback was given; the prefix sets these lines apart from other
    // sources.
    if (m_options.report)
        m_options.report("NetworkManager: " + line.toStdString());
}

} // namespace platform
