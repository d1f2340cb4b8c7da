/*
 * Reads the kernel's IPv4 main routing table, neighbour cache and interface addresses over a
 * netlink socket, and creates and deletes routes there. Each read sends one dump request for
 * AF_INET and hands every reply message of the matching type to a parser. The parser turns it into
 * ForwardRow, NeighbourRow or address entries and skips a message that is too short or of another
 * family instead of failing. Results reach the caller's vector only when the whole dump succeeds;
 * otherwise the vector is left cleared. A change sends one acknowledged RTM_NEWROUTE or
 * RTM_DELROUTE and returns the code of the reply.
 */
#include "platform/routing/NetlinkRoutingTable.h"

#include "platform/routing/Ipv4Conversions.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <linux/if_addr.h>
#include <linux/neighbour.h>
#include <linux/rtnetlink.h>
#include <optional>
#include <sys/socket.h>

namespace platform {

namespace {

// These are the type codes written into rows; kTypeInvalid is used both for routes that drop
// traffic and for neighbours that failed.
constexpr std::uint32_t kTypeOther = 1;
constexpr std::uint32_t kTypeInvalid = 2;
constexpr std::uint32_t kTypeLocal = 3;
constexpr std::uint32_t kTypeRemote = 4;
constexpr std::uint32_t kNeighbourDynamic = 3;
constexpr std::uint32_t kNeighbourStatic = 4;

// memcpy copies the value, so the bytes need no alignment. Longer input is fine and its extra
// bytes are ignored; shorter input leaves value untouched and returns false.
template <typename T> bool readInto(std::span<const std::byte> bytes, T &value)
{
    if (bytes.size() < sizeof value)
        return false;
    std::memcpy(&value, bytes.data(), sizeof value);
    return true;
}

// Only exactly four bytes are accepted, so a 16-byte IPv6 value is rejected and address keeps its
// old value.
bool readAddress(std::span<const std::byte> bytes, std::uint32_t &address)
{
    std::array<std::uint8_t, 4> octets{};
    if (bytes.size() != octets.size())
        return false;
    std::memcpy(octets.data(), bytes.data(), octets.size());
    address = ipv4FromOctets(octets);
    return true;
}

void addAddress(NetlinkRequest &request, std::uint16_t type, std::uint32_t address)
{
    const std::array<std::uint8_t, 4> octets = ipv4Octets(address);
    request.addAttribute(type, std::as_bytes(std::span(octets)));
}

// The family part of a message and the attributes after it; nothing when it is too short.
template <typename Body>
std::optional<std::span<const std::byte>> attributesAfter(std::span<const std::byte> payload,
                                                          Body &body)
{
    if (!readInto(payload, body))
        return std::nullopt;
    // The attribute area starts after the aligned header. The min keeps a payload shorter than
    // that aligned size from making an out-of-range subspan; in that case the area is empty.
    return payload.subspan(std::min<std::size_t>(NLMSG_ALIGN(sizeof body), payload.size()));
}

std::uint32_t routeType(unsigned char kernelType, bool viaGateway)
{
    switch (kernelType) {
    case RTN_UNICAST:
        // Unicast routes are split by whether they go through a gateway.
        return viaGateway ? kTypeRemote : kTypeLocal;
    case RTN_UNREACHABLE:
    case RTN_BLACKHOLE:
    case RTN_PROHIBIT:
        return kTypeInvalid;
    default:
        return kTypeOther;
    }
}

std::uint32_t routeProtocol(unsigned char kernelProtocol)
{
    switch (kernelProtocol) {
    case RTPROT_KERNEL:
        return 2;
    case RTPROT_BOOT:
    case RTPROT_STATIC:
    case RTPROT_DHCP:
        return 3;
    case RTPROT_REDIRECT:
    case RTPROT_RA:
        return 4;
    case RTPROT_RIP:
        return 8;
    case RTPROT_ISIS:
        return 9;
    case RTPROT_OSPF:
        return 13;
    case RTPROT_BGP:
        return 14;
    default:
        return 1;
    }
}

std::uint32_t neighbourType(std::uint16_t state)
{
    // The checks run in order of priority: a permanent or NOARP entry counts as static even if
    // other bits are set, and a state with none of the listed bits becomes kTypeOther.
    if ((state & (NUD_PERMANENT | NUD_NOARP)) != 0)
        return kNeighbourStatic;
    if ((state & (NUD_REACHABLE | NUD_STALE | NUD_DELAY | NUD_PROBE)) != 0)
        return kNeighbourDynamic;
    if ((state & (NUD_FAILED | NUD_INCOMPLETE)) != 0)
        return kTypeInvalid;
    return kTypeOther;
}

// The next hops of a multipath route, each with its own interface and gateway.
void addNextHops(std::span<const std::byte> area, const ForwardRow &route,
                 std::vector<ForwardRow> &rows)
{
    rtnexthop hop{};
    // The loop stops at the first hop whose length is shorter than its own header or runs past the
    // area; that hop and any after it are dropped.
    while (readInto(area, hop) && hop.rtnh_len >= sizeof hop && hop.rtnh_len <= area.size()) {
        ForwardRow row = route;
        row.interfaceIndex = static_cast<std::uint32_t>(hop.rtnh_ifindex);
        // This clears the route-level gateway, so a hop without its own RTA_GATEWAY gets no next
        // hop from the route.
        row.nextHop = 0;
        forEachAttribute(
            area.subspan(RTNH_ALIGN(sizeof hop), hop.rtnh_len - RTNH_ALIGN(sizeof hop)),
            [&row](std::uint16_t type, std::span<const std::byte> payload) {
                if (type == RTA_GATEWAY)
                    readAddress(payload, row.nextHop);
            });
        rows.push_back(row);
        // A 14-byte hop advances by 16 after alignment; if the aligned length runs past the area,
        // the area becomes empty and the loop ends.
        area = area.subspan(std::min<std::size_t>(RTNH_ALIGN(hop.rtnh_len), area.size()));
    }
}

void addRoute(std::span<const std::byte> payload, std::vector<ForwardRow> &rows)
{
    rtmsg header{};
    const auto attributes = attributesAfter(payload, header);
    // A prefix length above 32 cannot be an IPv4 mask, so the route is skipped.
    if (!attributes || header.rtm_family != AF_INET || header.rtm_dst_len > 32)
        return;
    // rtm_table holds only 8 bits; an RTA_TABLE attribute, when present, replaces it with the full
    // 32-bit table id.
    std::uint32_t table = header.rtm_table;
    ForwardRow row;
    row.mask = maskFromPrefixLength(header.rtm_dst_len);
    std::span<const std::byte> multipath;
    forEachAttribute(*attributes, [&](std::uint16_t type, std::span<const std::byte> value) {
        switch (type) {
        case RTA_TABLE:
            readInto(value, table);
            break;
        case RTA_DST:
            readAddress(value, row.destination);
            break;
        case RTA_GATEWAY:
            readAddress(value, row.nextHop);
            break;
        case RTA_OIF:
            readInto(value, row.interfaceIndex);
            break;
        case RTA_PRIORITY:
            readInto(value, row.metric1);
            break;
        case RTA_MULTIPATH:
            multipath = value;
            break;
        default:
            break;
        }
    });
    // Only the main table is listed; routes of the local table and of any other table are dropped
    // here.
    if (table != RT_TABLE_MAIN)
        return;
    row.protocol = routeProtocol(header.rtm_protocol);
    // Remembering where this route's rows begin lets the loop below set the type on its own hops
    // only.
    const std::size_t firstHop = rows.size();
    if (multipath.empty())
        rows.push_back(row);
    else
        addNextHops(multipath, row, rows);
    for (auto hop = rows.begin() + static_cast<std::ptrdiff_t>(firstHop); hop != rows.end(); ++hop)
        hop->type = routeType(header.rtm_type, hop->nextHop != 0);
}

void addNeighbour(std::span<const std::byte> payload, std::vector<NeighbourRow> &rows)
{
    ndmsg header{};
    const auto attributes = attributesAfter(payload, header);
    if (!attributes || header.ndm_family != AF_INET)
        return;
    NeighbourRow row;
    row.interfaceIndex = static_cast<std::uint32_t>(header.ndm_ifindex);
    row.type = neighbourType(header.ndm_state);
    forEachAttribute(*attributes, [&row](std::uint16_t type, std::span<const std::byte> value) {
        if (type == NDA_DST) {
            readAddress(value, row.address);
        } else if (type == NDA_LLADDR && value.size() <= row.physical.size()) {
            std::memcpy(row.physical.data(), value.data(), value.size());
            row.physicalLength = static_cast<std::uint32_t>(value.size());
        }
    });
    // The row is added even when no NDA_DST arrived.
    rows.push_back(row);
}

// The interface's own address and the broadcast addresses of its network. On a
// point-to-point link the address attribute names the peer and the local one is ours.
void addLocalAddresses(std::span<const std::byte> payload, std::vector<std::uint32_t> &addresses)
{
    ifaddrmsg header{};
    const auto attributes = attributesAfter(payload, header);
    if (!attributes || header.ifa_family != AF_INET || header.ifa_prefixlen > 32)
        return;
    std::optional<std::uint32_t> address;
    std::optional<std::uint32_t> local;
    std::optional<std::uint32_t> broadcast;
    forEachAttribute(*attributes, [&](std::uint16_t type, std::span<const std::byte> value) {
        std::uint32_t read = 0;
        // Values that are not four bytes long are ignored for every address type.
        if (!readAddress(value, read))
            return;
        if (type == IFA_ADDRESS)
            address = read;
        else if (type == IFA_LOCAL)
            local = read;
        else if (type == IFA_BROADCAST)
            broadcast = read;
    });
    // IFA_LOCAL is preferred; on an ordinary interface the kernel sends both attributes with the
    // same value.
    const std::optional<std::uint32_t> own = local ? local : address;
    if (!own)
        return;
    addresses.push_back(*own);
    if (broadcast)
        addresses.push_back(*broadcast);
    // The kernel treats the top address of a network of two or more hosts as its broadcast
    // address whether or not one was given.
    if (header.ifa_prefixlen < 31)
        addresses.push_back(*own | ~maskFromPrefixLength(header.ifa_prefixlen));
}

} // namespace

bool NetlinkRoutingTable::open()
{
    // The table counts as open only when the socket returns 0.
    return m_socket.open() == 0;
}

std::uint32_t NetlinkRoutingTable::forwardTable(std::vector<ForwardRow> &rows)
{
    rows.clear();
    // NLM_F_DUMP asks for every entry, and the body's rtm_family limits the dump to IPv4.
    NetlinkRequest request(RTM_GETROUTE, NLM_F_DUMP);
    rtmsg body{};
    body.rtm_family = AF_INET;
    request.addBody(body);
    std::vector<ForwardRow> found;
    const std::uint32_t error =
        m_socket.dump(request, [&found](std::uint16_t type, std::span<const std::byte> payload) {
            if (type == RTM_NEWROUTE)
                addRoute(payload, found);
        });
    // On failure any rows already parsed are discarded, and rows stays cleared.
    if (error != 0)
        return error;
    // Sorting makes the order the same as FakeRoutingTable's, whatever order the kernel dumped in.
    sortForwardRows(found);
    rows = std::move(found);
    return 0;
}

std::uint32_t NetlinkRoutingTable::neighbourTable(std::vector<NeighbourRow> &rows)
{
    rows.clear();
    NetlinkRequest request(RTM_GETNEIGH, NLM_F_DUMP);
    ndmsg body{};
    body.ndm_family = AF_INET;
    request.addBody(body);
    std::vector<NeighbourRow> found;
    const std::uint32_t error =
        m_socket.dump(request, [&found](std::uint16_t type, std::span<const std::byte> payload) {
            if (type == RTM_NEWNEIGH)
                addNeighbour(payload, found);
        });
    if (error != 0)
        return error;
    rows = std::move(found);
    return 0;
}

std::uint32_t NetlinkRoutingTable::localAddresses(std::vector<std::uint32_t> &addresses)
{
    addresses.clear();
    NetlinkRequest request(RTM_GETADDR, NLM_F_DUMP);
    ifaddrmsg body{};
    body.ifa_family = AF_INET;
    request.addBody(body);
    std::vector<std::uint32_t> found;
    const std::uint32_t error =
        m_socket.dump(request, [&found](std::uint16_t type, std::span<const std::byte> payload) {
            if (type == RTM_NEWADDR)
                addLocalAddresses(payload, found);
        });
    if (error != 0)
        return error;
    addresses = std::move(found);
    return 0;
}

std::uint32_t NetlinkRoutingTable::createRoute(const ForwardRow &row)
{
    // NLM_F_EXCL makes a matching existing route fail instead of being replaced, and NLM_F_ACK
    // asks for a reply that carries the kernel's result.
    return changeRoute(RTM_NEWROUTE, NLM_F_CREATE | NLM_F_EXCL | NLM_F_ACK, row, true);
}

std::uint32_t NetlinkRoutingTable::deleteRoute(const ForwardRow &row)
{
    // Without the create flags, the request only removes a route that matches.
    return changeRoute(RTM_DELROUTE, NLM_F_ACK, row, false);
}

std::string NetlinkRoutingTable::errorText(std::uint32_t code) const
{
    // The codes here are errno values, passed to strerror unchanged.
    return std::strerror(static_cast<int>(code));
}

std::uint32_t NetlinkRoutingTable::changeRoute(std::uint16_t type, std::uint16_t flags,
                                               const ForwardRow &row, bool creating)
{
    // Checked here, next to the kernel, whatever the caller checked before.
    if (hasZeroDestination(row))
        return ZeroDestination;
    const std::optional<unsigned> prefixLength = prefixLengthFromMask(row.mask);
    if (!prefixLength)
        return EINVAL;
    rtmsg body{};
    body.rtm_family = AF_INET;
    body.rtm_dst_len = static_cast<unsigned char>(*prefixLength);
    // The change targets the main table, the same one that forwardTable() lists.
    body.rtm_table = RT_TABLE_MAIN;
    if (creating) {
        body.rtm_protocol = RTPROT_STATIC;
        // A route without a gateway reaches its destinations on the link itself.
        body.rtm_scope = row.nextHop != 0 ? RT_SCOPE_UNIVERSE : RT_SCOPE_LINK;
        body.rtm_type = RTN_UNICAST;
    } else {
        // Any scope, type and protocol match on deletion.
        body.rtm_scope = RT_SCOPE_NOWHERE;
    }
    NetlinkRequest request(type, flags);
    request.addBody(body);
    // A prefix length of 0 matches every destination, so no destination attribute is sent.
    if (*prefixLength > 0)
        addAddress(request, RTA_DST, row.destination);
    if (row.nextHop != 0)
        addAddress(request, RTA_GATEWAY, row.nextHop);
    // An interface index of 0 leaves the request without an interface.
    if (row.interfaceIndex != 0)
        request.addU32(RTA_OIF, row.interfaceIndex);
    // A created route always carries its metric, even 0. A deletion sends one only when it is
    // non-zero, so a deletion with metric 0 names no priority.
    if (creating || row.metric1 != 0)
        request.addU32(RTA_PRIORITY, row.metric1);
    // The result is whatever acknowledged() returns for the reply, which errorText() turns into
    // text.
    return m_socket.acknowledged(request);
}

} // namespace platform
