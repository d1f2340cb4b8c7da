/*
 * Edits the IPv4 route-data of an applied-connection settings map, and keeps in user.data one key
 * per owning process that lists, as text, the routes it added. Route entries are dictionaries
 * holding dotted-quad strings, converted to and from the routing table's 32-bit values. Owner
 * lists use routeText's form and are read back by parseRouteText, so the two must stay in step.
 * add and remove each rewrite route-data and user.data together, removeOwner repeats remove for
 * each listed route, and settings() hands the result back for Reapply.
 */
#include "platform/networkmanager/NmAppliedRoutes.h"

#include "platform/routing/Ipv4Conversions.h"

#include <QDBusArgument>
#include <QRegularExpression>

#include <algorithm>
#include <optional>
#include <unistd.h>

namespace platform {

namespace {

const QString Ipv4 = QStringLiteral("ipv4");
const QString RouteData = QStringLiteral("route-data");
const QString LegacyRoutes = QStringLiteral("routes");
const QString User = QStringLiteral("user");
const QString Data = QStringLiteral("data");
const QString OwnerKeyPrefix = QStringLiteral("taverin.route-pin.");
const QString ListSeparator = QStringLiteral(", ");

// hasMetric records whether the dictionary named a metric, because an absent metric leaves the
// choice to the device and must not read as metric 0.
struct Entry
{
    NmAppliedRoutes::Route route;
    bool hasMetric = false;
};

QString dotted(std::uint32_t address)
{
    const auto octets = ipv4Octets(address);
    return QStringLiteral("%1.%2.%3.%4")
        .arg(octets[0])
        .arg(octets[1])
        .arg(octets[2])
        .arg(octets[3]);
}

std::optional<std::uint32_t> parseDotted(const QString &text)
{
    const QStringList parts = text.split(u'.');
    if (parts.size() != 4)
        return std::nullopt;
    std::array<std::uint8_t, 4> octets{};
    for (int i = 0; i < 4; ++i) {
        bool ok = false;
        const uint octet = parts.at(i).toUInt(&ok);
        if (!ok || octet > 255)
            return std::nullopt;
        octets[i] = static_cast<std::uint8_t>(octet);
    }
    return ipv4FromOctets(octets);
}

// An entry without a parsable dest yields nothing and is ignored by callers. A missing prefix
// reads as 0, and a next hop that does not parse reads as 0, on-link.
std::optional<Entry> parseEntry(const QVariantMap &entry)
{
    const std::optional<std::uint32_t> destination =
        parseDotted(entry.value(QStringLiteral("dest")).toString());
    if (!destination)
        return std::nullopt;
    Entry parsed;
    parsed.route.destination = *destination;
    parsed.route.prefixLength = entry.value(QStringLiteral("prefix")).toUInt();
    if (const QVariant nextHop = entry.value(QStringLiteral("next-hop")); nextHop.isValid())
        parsed.route.nextHop = parseDotted(nextHop.toString()).value_or(0);
    if (const QVariant metric = entry.value(QStringLiteral("metric")); metric.isValid()) {
        parsed.route.metric = metric.toUInt();
        parsed.hasMetric = true;
    }
    return parsed;
}

// Reverses routeText, and the whole text must match, so a listing in any other form is ignored by
// remove and removeOwner.
std::optional<NmAppliedRoutes::Route> parseRouteText(const QString &text)
{
    static const QRegularExpression pattern(QRegularExpression::anchoredPattern(
        QStringLiteral("(\\S+)/(\\d+) via (\\S+) metric (\\d+)")));
    const QRegularExpressionMatch match = pattern.match(text);
    if (!match.hasMatch())
        return std::nullopt;
    const auto destination = parseDotted(match.captured(1));
    const auto nextHop = parseDotted(match.captured(3));
    if (!destination || !nextHop)
        return std::nullopt;
    return NmAppliedRoutes::Route{*destination, match.captured(2).toUInt(), *nextHop,
                                  match.captured(4).toUInt()};
}

// Whether an entry is the route to remove: same destination, prefix and next hop, and the
// same metric where both name one.
bool matches(const Entry &entry, const NmAppliedRoutes::Route &route)
{
    return entry.route.destination == route.destination &&
           entry.route.prefixLength == route.prefixLength && entry.route.nextHop == route.nextHop &&
           (route.metric == 0 || !entry.hasMetric || entry.route.metric == route.metric);
}

// SkipEmptyParts makes an empty or missing value an empty list rather than one empty item.
QStringList listedRoutes(const QString &value)
{
    return value.split(ListSeparator, Qt::SkipEmptyParts);
}

} // namespace

NmAppliedRoutes::NmAppliedRoutes(NmSettings applied) : m_settings(std::move(applied)) {}

NmSettings NmAppliedRoutes::settings() const
{
    NmSettings settings = m_settings;
    // The legacy key is dropped only when route-data exists, so a connection holding only the
    // legacy key keeps its routes.
    if (settings.value(Ipv4).contains(RouteData))
        settings[Ipv4].remove(LegacyRoutes);
    return settings;
}

bool NmAppliedRoutes::add(const Route &route, const QString &owner)
{
    NmDictionaryList routes = routeData();
    // Only entries that name a metric are compared, so an entry that leaves its metric to the
    // device never blocks an add.
    for (const QVariantMap &entry : std::as_const(routes)) {
        const std::optional<Entry> parsed = parseEntry(entry);
        if (parsed && parsed->hasMetric && parsed->route.destination == route.destination &&
            parsed->route.prefixLength == route.prefixLength &&
            parsed->route.metric == route.metric)
            return false;
    }
    // The metric is always written, even 0, so the entry reads back with hasMetric set.
    QVariantMap entry{{QStringLiteral("dest"), dotted(route.destination)},
                      {QStringLiteral("prefix"), uint(route.prefixLength)},
                      {QStringLiteral("metric"), uint(route.metric)}};
    // Next hop 0 is left out, which gives an on-link route.
    if (route.nextHop != 0)
        entry.insert(QStringLiteral("next-hop"), dotted(route.nextHop));
    routes.append(entry);
    setRouteData(routes);

    NmStringMap data = userData();
    // Two adds under one owner give its key the value "<first>, <second>".
    QStringList listed = listedRoutes(data.value(OwnerKeyPrefix + owner));
    listed.append(routeText(route));
    data.insert(OwnerKeyPrefix + owner, listed.join(ListSeparator));
    setUserData(data);
    return true;
}

// The return says only whether route-data lost an entry. Owner lists are cleaned either way, so a
// route already gone from route-data leaves no stale listing.
bool NmAppliedRoutes::remove(const Route &route)
{
    NmDictionaryList routes = routeData();
    const qsizetype before = routes.size();
    routes.removeIf([&route](const QVariantMap &entry) {
        const std::optional<Entry> parsed = parseEntry(entry);
        return parsed && matches(*parsed, route);
    });
    const bool removed = routes.size() != before;
    if (removed)
        setRouteData(routes);

    NmStringMap data = userData();
    for (auto key = data.begin(); key != data.end();) {
        if (!key.key().startsWith(OwnerKeyPrefix)) {
            ++key;
            continue;
        }
        QStringList listed = listedRoutes(key.value());
        listed.removeIf([&route](const QString &text) {
            const std::optional<Route> listedRoute = parseRouteText(text);
            // A listed route always names its metric, hence hasMetric true.
            return listedRoute && matches({*listedRoute, true}, route);
        });
        if (listed.isEmpty()) {
            // An owner whose list becomes empty loses its key.
            key = data.erase(key);
        } else {
            key.value() = listed.join(ListSeparator);
            ++key;
        }
    }
    // An empty map drops user.data, and drops the whole user setting if nothing else is in it.
    setUserData(data);
    return removed;
}

// Strips the key prefix, giving the "UID-PID-STARTTIME" part.
QStringList NmAppliedRoutes::owners() const
{
    QStringList owners;
    const NmStringMap data = userData();
    for (auto key = data.begin(); key != data.end(); ++key) {
        if (key.key().startsWith(OwnerKeyPrefix))
            owners.append(key.key().mid(OwnerKeyPrefix.size()));
    }
    return owners;
}

void NmAppliedRoutes::removeOwner(const QString &owner)
{
    // remove already strikes each route from every owner's list, so this key is usually gone by
    // the end; the final removal covers lines that did not parse.
    const QStringList listed = listedRoutes(userData().value(OwnerKeyPrefix + owner));
    for (const QString &text : listed) {
        if (const std::optional<Route> route = parseRouteText(text))
            remove(*route);
    }
    NmStringMap data = userData();
    data.remove(OwnerKeyPrefix + owner);
    setUserData(data);
}

QString NmAppliedRoutes::thisProcess()
{
    // uid 1000 with mark "4242 987654" gives "1000-4242-987654", three dash-separated parts that
    // runs() splits again.
    return QString::number(::getuid()) + u'-' + nmProcessMark().replace(u' ', u'-');
}

bool NmAppliedRoutes::runs(const QString &owner)
{
    // "1000-4242-", with an empty start time, still splits into three parts, but nmProcessRuns
    // refuses the empty part.
    const QStringList parts = owner.split(u'-');
    return parts.size() == 3 && nmProcessRuns(parts.at(1) + u' ' + parts.at(2));
}

bool NmAppliedRoutes::isOfThisUser(const QString &owner)
{
    // Compares the part before the first dash with this process's uid.
    return owner.section(u'-', 0, 0) == QString::number(::getuid());
}

QString NmAppliedRoutes::routeText(const Route &route)
{
    return QStringLiteral("%1/%2 via %3 metric %4")
        .arg(dotted(route.destination))
        .arg(route.prefixLength)
        .arg(dotted(route.nextHop))
        .arg(route.metric);
}

NmDictionaryList NmAppliedRoutes::routeData() const
{
    // Settings straight from D-Bus hold route-data as an undemarshalled QDBusArgument, while
    // settings already edited here hold the list itself, so both forms are read.
    const QVariant value = m_settings.value(Ipv4).value(RouteData);
    if (value.userType() == qMetaTypeId<QDBusArgument>())
        return qdbus_cast<NmDictionaryList>(value.value<QDBusArgument>());
    return value.value<NmDictionaryList>();
}

void NmAppliedRoutes::setRouteData(const NmDictionaryList &routes)
{
    m_settings[Ipv4].insert(RouteData, QVariant::fromValue(routes));
}

NmStringMap NmAppliedRoutes::userData() const
{
    return nmStringMap(m_settings.value(User).value(Data));
}

void NmAppliedRoutes::setUserData(const NmStringMap &data)
{
    if (!data.isEmpty()) {
        m_settings[User].insert(Data, QVariant::fromValue(data));
        return;
    }
    // Without keys the setting goes, as it was before the first pin.
    if (!m_settings.contains(User))
        return;
    m_settings[User].remove(Data);
    if (m_settings.value(User).isEmpty())
        m_settings.remove(User);
}

} // namespace platform
