#pragma once

#include "platform/networkmanager/NmAppliedRoutes.h"
#include "platform/routing/NetlinkRoutingTable.h"

#include <QDBusConnection>
#include <QString>

#include <functional>
#include <optional>
#include <string>

namespace platform {

struct NetworkManagerRoutingOptions
{
    QString busAddress;       // the system bus when empty
    int callTimeoutMs = 5000; // for every call to NetworkManager
    // One UTF-8 line for each route NetworkManager did not change, saying why.
    std::function<void(const std::string &)> report;
};

// The routing table of a client without CAP_NET_ADMIN, as the desktop user runs it: read
// through netlink, which needs no privilege, and changed through NetworkManager, which
// holds the privilege and asks polkit whether the caller may
// (org.freedesktop.NetworkManager.network-control: yes for an active desktop session).
//
// A route is added to, or removed from, the applied connection of the device it leaves
// through, and the device reapplies it: Device.GetAppliedConnection, then Device.Reapply
// with its version id (retried when someone else reapplied in between) and the flag
// preserve-external-ip, without which NetworkManager would delete every route on the
// device that it did not make itself. The connection's profile is not changed and nothing
// is saved: the route ends with the device's activation at the latest. NetworkManager may
// answer Reapply before the kernel's table shows the change, so each change waits for it.
//
// Only host routes are made (createRoute answers EINVAL for any other mask), only on a
// device NetworkManager has activated itself: one it only watches ("connected
// (externally)") it would take over on a reapply, so that is refused. Each added route is
// listed under this process in the applied connection (NmAppliedRoutes); at construction
// the routes listed by clients of this user that no longer run are removed, so a crash
// leaves none behind after the next start.
//
// Error codes are errno values: EPERM polkit refused, or the route to delete is not one of
// NetworkManager's (only CAP_NET_ADMIN could delete it); ENODEV no device activated by
// NetworkManager for the interface; EEXIST a route of that destination and metric is
// there; ECONNREFUSED NetworkManager is not on the bus; ETIMEDOUT it did not answer in
// time, or the kernel's table did not show the change in time; EAGAIN the applied
// connection kept changing; EIO anything else.
class NetworkManagerRoutingTable : public RoutingTable
{
public:
    explicit NetworkManagerRoutingTable(NetworkManagerRoutingOptions options = {});
    ~NetworkManagerRoutingTable() override;
    NetworkManagerRoutingTable(const NetworkManagerRoutingTable &) = delete;
    NetworkManagerRoutingTable &operator=(const NetworkManagerRoutingTable &) = delete;

    // Whether NetworkManager is on the bus at `busAddress` (the system bus when empty).
    static bool available(const QString &busAddress = {});

    bool open() override;
    std::uint32_t forwardTable(std::vector<ForwardRow> &rows) override;
    std::uint32_t neighbourTable(std::vector<NeighbourRow> &rows) override;
    std::uint32_t localAddresses(std::vector<std::uint32_t> &addresses) override;
    std::uint32_t createRoute(const ForwardRow &row) override;
    // Removes the route NetworkManager holds with the row's destination, mask, next hop and
    // interface, and metric 1 unless it is 0.
    std::uint32_t deleteRoute(const ForwardRow &row) override;
    std::string errorText(std::uint32_t code) const override;

private:
    struct CallResult
    {
        bool ok = false;
        QList<QVariant> arguments;
        QString errorName;
        QString errorMessage;
    };
    // A change of the applied routes: the code to stop with, or nothing to reapply them.
    using Change = std::function<std::optional<std::uint32_t>(NmAppliedRoutes &)>;

    CallResult call(const QString &path, const QString &interface, const QString &method,
                    const QList<QVariant> &arguments) const;
    // The device activated by NetworkManager itself on the interface; a code when none is.
    std::uint32_t activatedDevice(std::uint32_t interfaceIndex, QString &devicePath,
                                  QString &why) const;
    // Reads the device's applied connection, changes it and reapplies it.
    std::uint32_t changeApplied(const QString &devicePath, const Change &change, QString &why);
    std::uint32_t changeRoute(const ForwardRow &row, bool adding);
    // Whether the kernel's table shows the route (or, when not `present`, no longer shows
    // it) within the call timeout: NetworkManager may answer Reapply before it has changed
    // the kernel's table.
    bool kernelShows(const ForwardRow &row, bool present);
    void removeLeftovers();
    std::uint32_t failedCall(const CallResult &result, QString &why) const;
    void report(const QString &line) const;

    NetworkManagerRoutingOptions m_options;
    QString m_connectionName;
    QString m_owner;
    QDBusConnection m_bus;
    NetlinkRoutingTable m_kernel;
};

} // namespace platform
