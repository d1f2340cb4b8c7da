#include "routes/MasterRoute.h"

#include "app/ClientState.h"
#include "app/Services.h"
#include "platform/routing/Ipv4Conversions.h"
#include "platform/routing/RoutingTable.h"
#include "routes/IpHelper.h"
#include "util/TextRoutines.h"

#include <QRegularExpression>

#include <algorithm>
#include <array>
#include <optional>

namespace routes {

namespace {

constexpr std::uint32_t NoArpInterface = 65540;
constexpr std::uint32_t HostMask = 0xFFFFFFFF;

QString withoutSpaces(QString text)
{
    return text.remove(u' ');
}

// The address of a text that is a dotted quad and nothing else. TextToIpAddr reads any
// text, and what it cannot read it reads as 0.
std::optional<std::uint32_t> dottedQuad(const QString &text)
{
    static const QRegularExpression pattern(QRegularExpression::anchoredPattern(
        QStringLiteral("([0-9]{1,3})\\.([0-9]{1,3})\\.([0-9]{1,3})\\.([0-9]{1,3})")));
    const QRegularExpressionMatch match = pattern.match(text);
    if (!match.hasMatch())
        return std::nullopt;
    std::array<std::uint8_t, 4> octets{};
    for (int i = 0; i < 4; ++i) {
        const int octet = match.captured(i + 1).toInt();
        if (octet > 255)
            return std::nullopt;
        octets[i] = static_cast<std::uint8_t>(octet);
    }
    return platform::ipv4FromOctets(octets);
}

// Addresses that are never reached through a gateway: this network, loopback, link-local,
// multicast, the reserved block and the limited broadcast.
bool isSpecialPurpose(std::uint32_t address)
{
    const std::array<std::uint8_t, 4> octets = platform::ipv4Octets(address);
    return octets[0] == 0 || octets[0] == 127 || (octets[0] == 169 && octets[1] == 254) ||
           octets[0] >= 224;
}

// The route address comes from the back end. Only a plain dotted quad of a unicast host is
// pinned and unpinned: anything else would become a route to some other destination, and
// at close the deletion of every route to it; unreadable text reads as 0.0.0.0, the
// destination of the default route.
std::optional<std::uint32_t> pinnableDestination(const QString &text)
{
    const std::optional<std::uint32_t> address = dottedQuad(text);
    if (!address || isSpecialPurpose(*address))
        return std::nullopt;
    return address;
}

// An address of this machine (or of one of its networks' broadcasts) is reached without
// leaving it; one that cannot be checked counts as such.
bool isLocalAddress(platform::RoutingTable &routing, std::uint32_t address)
{
    std::vector<std::uint32_t> local;
    if (routing.localAddresses(local) != 0)
        return true;
    return std::find(local.begin(), local.end(), address) != local.end();
}

// The interface of the gateway's neighbour entry; without one, that of the last entry
// that has an address.
std::uint32_t gatewayInterface(const QString &gateway)
{
    QStringList arpLines;
    DumpArpTable(&arpLines);
    std::uint32_t index = NoArpInterface;
    for (const QString &line : std::as_const(arpLines)) {
        const QStringList parts = util::splitText(line, QStringLiteral("|"));
        const QString address = parts.value(2);
        if (address.isEmpty())
            continue;
        bool isHex = false;
        const std::uint32_t parsed = util::trimBlanks(parts.value(0)).toUInt(&isHex, 16);
        index = isHex ? parsed : NoArpInterface;
        if (withoutSpaces(address) == gateway)
            break;
    }
    return index;
}

} // namespace

void MasterRoute::PrepareMasterRoute(const QString &)
{
    QStringList routeLines;
    DumpRouteTable(&routeLines);
    // Without any route text there is no gateway; the route then gets none, and
    // AddMasterRoute finds no table to take it from.
    const QStringList parts = util::splitText(routeLines.value(0), QStringLiteral("|"));
    Tmyrouter &route = m_routerlist.at(0);
    route.destionation = app::client().MasterRouteAddress;
    route.mask = QStringLiteral("255.255.255.255");
    route.gateway = withoutSpaces(parts.value(2));
}

void MasterRoute::AddMasterRoute()
{
    if (!BindIpHelper()) {
        app::client().MasterRouteAdded = false;
        return;
    }
    platform::RoutingTable &routing = *app::services().routing;
    std::vector<platform::ForwardRow> rows;
    // Without a row to copy the unset fields from, no route is made at all.
    if (routing.forwardTable(rows) != 0 || rows.empty())
        return;
    const Tmyrouter &route = m_routerlist.at(0);
    const std::optional<std::uint32_t> destination = pinnableDestination(route.destionation);
    if (!destination || isLocalAddress(routing, *destination))
        return;

    platform::ForwardRow row = rows.front();
    row.interfaceIndex = gatewayInterface(route.gateway);
    row.destination = *destination;
    row.mask = TextToIpAddr(route.mask);
    row.metric1 = 10;
    row.nextHop = TextToIpAddr(route.gateway);
    routing.createRoute(row);
    app::client().MasterRouteAdded = true;
}

void MasterRoute::DeleteListedRoutes()
{
    if (!BindIpHelper())
        return;
    platform::RoutingTable &routing = *app::services().routing;
    std::vector<platform::ForwardRow> rows;
    if (routing.forwardTable(rows) != 0)
        return;
    std::vector<std::uint32_t> listed;
    for (const Tmyrouter &route : m_routerlist) {
        if (const auto destination = pinnableDestination(route.destionation))
            listed.push_back(*destination);
    }
    // Only host routes to exactly a pinned address: the route made here, and one to the
    // same address that was there before. A network route that starts at that address is
    // not one of them.
    for (const platform::ForwardRow &row : rows) {
        if (row.mask == HostMask &&
            std::find(listed.begin(), listed.end(), row.destination) != listed.end())
            routing.deleteRoute(row);
    }
}

} // namespace routes
