#pragma once

#include "platform/networkmanager/NmProfile.h"

#include <QString>
#include <QStringList>

#include <cstdint>

namespace platform {

// The IPv4 routes of a device's applied connection (what Device.GetAppliedConnection gives
// and Device.Reapply takes), and which client process added which of them: user.data holds
// one key per process ("taverin.route-pin.UID-PID-STARTTIME") listing its routes, so that
// a later start can take back those of a client that died. Addresses are the routing
// table's 32-bit values (first octet in the lowest byte).
class NmAppliedRoutes
{
public:
    struct Route
    {
        std::uint32_t destination = 0;
        unsigned prefixLength = 32;
        std::uint32_t nextHop = 0; // 0: on the link itself
        std::uint32_t metric = 0;
    };

    explicit NmAppliedRoutes(NmSettings applied);

    // The settings to reapply. The legacy ipv4.routes is left out: route-data says it all,
    // and NetworkManager would take the stale one where both disagree.
    NmSettings settings() const;

    // Adds the route and lists it under `owner`; false, changing nothing, when a route to
    // the same destination and prefix with the same metric is there (as the kernel refuses
    // it).
    bool add(const Route &route, const QString &owner);
    // Removes the routes of the same destination, prefix and next hop, and of the same
    // metric unless the route's is 0 or the entry leaves it to the device, from route-data
    // and from every owner's list; false when there was none.
    bool remove(const Route &route);
    // The owners that listed routes here.
    QStringList owners() const;
    // Removes the routes `owner` listed and its list.
    void removeOwner(const QString &owner);

    // This process as an owner: its user id, process id and start time.
    static QString thisProcess();
    // Whether the owner's process still runs, and whether it is of this process's user.
    static bool runs(const QString &owner);
    static bool isOfThisUser(const QString &owner);

    static QString routeText(const Route &route);

private:
    NmDictionaryList routeData() const;
    void setRouteData(const NmDictionaryList &routes);
    NmStringMap userData() const;
    void setUserData(const NmStringMap &data);

    NmSettings m_settings;
};

} // namespace platform
