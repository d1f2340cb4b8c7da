#pragma once

#include "platform/routing/NetlinkSocket.h"

#include <cstdint>
#include <netinet/in.h>
#include <optional>
#include <string>

namespace platform {

// The routes a tunnel needs beside the ones pppd makes, in the main IPv4 routing table:
//
// - A host route to the VPN server through the gateway that reaches it before the tunnel
//   is up, so that the tunnel's own packets never enter the tunnel. pinServer() adds it
//   and unpinServer() removes exactly that route; a route to the server that was there
//   before stays, and so does the server when it is reached without a gateway.
// - The default route through the tunnel, as the halves 0.0.0.0/1 and 128.0.0.0/1 on the
//   tunnel's interface. Being more specific than any default route, they take all traffic
//   while the machine's own default route stays untouched, and they go with the
//   interface, even when pppd is killed. (pppd's replacedefaultroute deletes the default
//   route and puts back a copy with another metric and protocol when it ends, and nothing
//   when it is killed.)
//
// Calls answer 0 or an errno value.
class TunnelRoutes
{
public:
    struct HostRoute
    {
        in_addr destination{};
        in_addr gateway{};
        std::uint32_t interfaceIndex = 0;
    };

    std::uint32_t pinServer(in_addr server);
    void unpinServer();
    std::uint32_t routeAllThrough(const std::string &interfaceName);

    // The host route pinServer() added, while it is there.
    const std::optional<HostRoute> &pinnedServer() const { return m_pinned; }
    // Takes over a route another TunnelRoutes pinned (in a process that has ended), so
    // that unpinServer() removes it.
    void adoptPinnedServer(const HostRoute &route) { m_pinned = route; }

private:
    std::uint32_t changeRoute(std::uint16_t type, std::uint16_t flags, in_addr destination,
                              unsigned prefixLength, std::optional<in_addr> gateway,
                              std::uint32_t interfaceIndex);

    NetlinkSocket m_socket;
    std::optional<HostRoute> m_pinned;
};

} // namespace platform
