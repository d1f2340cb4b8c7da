/*
 * Changes the main IPv4 routing table through a netlink socket: each public call opens m_socket
 * first and returns its error, and changeRoute() builds every add or delete from one route
 * template. pinServer() asks the kernel for its current route to the server and copies that
 * route's gateway and interface into a /32 route, recording it in m_pinned only when this call
 * created it; unpinServer() deletes exactly that recorded route. routeAllThrough() installs the
 * two /1 halves on the named interface.
 */
#include "platform/dialer/TunnelRoutes.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <linux/rtnetlink.h>
#include <net/if.h>
#include <span>
#include <sys/socket.h>

namespace platform {

namespace {

void addAddress(NetlinkRequest &request, std::uint16_t type, in_addr address)
{
    // RTA_DST and RTA_GATEWAY take the four bytes of s_addr as they are, already in network order.
    request.addAttribute(type, std::as_bytes(std::span(&address.s_addr, 1)));
}

template <typename T> bool readInto(std::span<const std::byte> bytes, T &value)
{
    // An attribute of any other size is ignored; for example RTA_OIF must be exactly the four
    // bytes of a uint32_t.
    if (bytes.size() != sizeof value)
        return false;
    std::memcpy(&value, bytes.data(), sizeof value);
    return true;
}

} // namespace

std::uint32_t TunnelRoutes::pinServer(in_addr server)
{
    if (const std::uint32_t error = m_socket.open(); error != 0)
        return error;
    // Where the kernel sends packets for the server now.
    rtmsg query{};
    query.rtm_family = AF_INET;
    // A /32 destination asks for the route the kernel would pick for this one address.
    query.rtm_dst_len = 32;
    NetlinkRequest request(RTM_GETROUTE, NLM_F_ACK);
    request.addBody(query);
    addAddress(request, RTA_DST, server);
    std::optional<in_addr> gateway;
    std::uint32_t interfaceIndex = 0;
    const std::uint32_t error =
        m_socket.dump(request, [&](std::uint16_t type, std::span<const std::byte> payload) {
            rtmsg route{};
            if (type != RTM_NEWROUTE || payload.size() < sizeof route)
                return;
            // The attributes start after the rtmsg header, padded to netlink alignment.
            forEachAttribute(payload.subspan(NLMSG_ALIGN(sizeof route)),
                             [&](std::uint16_t attribute, std::span<const std::byte> value) {
                                 in_addr address{};
                                 if (attribute == RTA_GATEWAY && readInto(value, address))
                                     gateway = address;
                                 else if (attribute == RTA_OIF)
                                     readInto(value, interfaceIndex);
                             });
        });
    if (error != 0)
        return error;
    // A server reached without a gateway, or a reply lacking either attribute, gets no pin:
    // success with nothing recorded.
    if (!gateway || interfaceIndex == 0)
        return 0;
    const std::uint32_t added = changeRoute(RTM_NEWROUTE, NLM_F_ACK | NLM_F_CREATE | NLM_F_EXCL,
                                            server, 32, gateway, interfaceIndex);
    // A route that was already there is not recorded, so unpinServer() will not delete it.
    if (added == EEXIST)
        return 0;
    if (added == 0)
        m_pinned = HostRoute{server, *gateway, interfaceIndex};
    return added;
}

void TunnelRoutes::unpinServer()
{
    // Without a recorded pin there is nothing to remove; a delete that fails still forgets the
    // pin.
    if (!m_pinned || m_socket.open() != 0)
        return;
    changeRoute(RTM_DELROUTE, NLM_F_ACK, m_pinned->destination, 32, m_pinned->gateway,
                m_pinned->interfaceIndex);
    m_pinned.reset();
}

std::uint32_t TunnelRoutes::routeAllThrough(const std::string &interfaceName)
{
    if (const std::uint32_t error = m_socket.open(); error != 0)
        return error;
    const unsigned index = ::if_nametoindex(interfaceName.c_str());
    if (index == 0)
        return static_cast<std::uint32_t>(errno);
    for (const char *half : {"0.0.0.0", "128.0.0.0"}) {
        in_addr destination{};
        ::inet_pton(AF_INET, half, &destination);
        const std::uint32_t error = changeRoute(
            RTM_NEWROUTE, NLM_F_ACK | NLM_F_CREATE | NLM_F_REPLACE, destination, 1, {}, index);
        if (error != 0)
            return error;
    }
    return 0;
}

std::uint32_t TunnelRoutes::changeRoute(std::uint16_t type, std::uint16_t flags,
                                        in_addr destination, unsigned prefixLength,
                                        std::optional<in_addr> gateway,
                                        std::uint32_t interfaceIndex)
{
    rtmsg body{};
    body.rtm_family = AF_INET;
    body.rtm_dst_len = static_cast<unsigned char>(prefixLength);
    body.rtm_table = RT_TABLE_MAIN;
    body.rtm_protocol = RTPROT_STATIC;
    // A route without a gateway is link scope: the destination is reached directly on the
    // interface.
    body.rtm_scope = gateway ? RT_SCOPE_UNIVERSE : RT_SCOPE_LINK;
    body.rtm_type = RTN_UNICAST;
    NetlinkRequest request(type, flags);
    request.addBody(body);
    addAddress(request, RTA_DST, destination);
    if (gateway)
        addAddress(request, RTA_GATEWAY, *gateway);
    request.addU32(RTA_OIF, interfaceIndex);
    return m_socket.acknowledged(request);
}

} // namespace platform
