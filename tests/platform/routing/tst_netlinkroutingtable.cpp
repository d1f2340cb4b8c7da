#include "platform/routing/FakeRoutingTable.h"
#include "platform/routing/Ipv4Conversions.h"
#include "platform/routing/NetlinkRoutingTable.h"

#include <QHostAddress>
#include <QProcess>
#include <QTest>

#include "support/NetworkNamespace.h"

#include <cerrno>
#include <cstring>
#include <net/if.h>
#include <sched.h>

using platform::ForwardRow;
using platform::NeighbourRow;
using platform::NetlinkRoutingTable;

// Lets ForwardRow travel in a data-driven column, as zeroDestinationIsNeverChanged_data needs.
Q_DECLARE_METATYPE(ForwardRow)

namespace platform {

char *toString(const ForwardRow &row)
{
    return QTest::toString(QStringLiteral("dst %1 mask %2 via %3 if %4 type %5 proto %6 metric %7 "
                                          "(policy %8 age %9 as %10 metrics %11 %12 %13 %14)")
                               .arg(row.destination, 8, 16, QChar('0'))
                               .arg(row.mask, 8, 16, QChar('0'))
                               .arg(row.nextHop, 8, 16, QChar('0'))
                               .arg(row.interfaceIndex)
                               .arg(row.type)
                               .arg(row.protocol)
                               .arg(row.metric1)
                               .arg(row.policy)
                               .arg(row.age)
                               .arg(row.nextHopAs)
                               .arg(row.metric2)
                               .arg(row.metric3)
                               .arg(row.metric4)
                               .arg(row.metric5));
}

} // namespace platform

namespace {

// The table value of a dotted address: its first octet in the lowest byte.
std::uint32_t address(const QString &text)
{
    const quint32 ordered = QHostAddress(text).toIPv4Address();
    return (ordered >> 24) | ((ordered >> 8) & 0xff00u) | ((ordered << 8) & 0xff0000u) |
           (ordered << 24);
}

// Sets only the fields the tests compare; the rest stay as ForwardRow's default construction
// leaves them.
ForwardRow route(const QString &destination, const QString &mask, const QString &nextHop,
                 std::uint32_t interfaceIndex, std::uint32_t type, std::uint32_t protocol,
                 std::uint32_t metric)
{
    ForwardRow row;
    row.destination = address(destination);
    row.mask = address(mask);
    // An on-link route has no gateway and is written with an empty string, which becomes 0.
    row.nextHop = nextHop.isEmpty() ? 0 : address(nextHop);
    row.interfaceIndex = interfaceIndex;
    row.type = type;
    row.protocol = protocol;
    row.metric1 = metric;
    return row;
}

// Keeps table order, so each expected list must follow the order the table's sort gives. Rows to
// other destinations are ignored, so unrelated routes in the namespace do not affect the result.
QList<ForwardRow> rowsTo(const std::vector<ForwardRow> &rows, std::uint32_t destination)
{
    QList<ForwardRow> matching;
    for (const ForwardRow &row : rows) {
        if (row.destination == destination)
            matching.append(row);
    }
    return matching;
}

} // namespace

class TestNetlinkRoutingTable : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanup();

    void addressValues();
    void prefixLengths_data();
    void prefixLengths();
    void sortOrder();

    void callsBeforeOpenFail();
    void forwardTableListsTheMainTable();
    void secondDefaultRouteFollowsTheFirst();
    void routeKinds_data();
    void routeKinds();
    void neighbours_data();
    void neighbours();
    void createAndDeleteRoute();
    void createRouteFails_data();
    void createRouteFails();
    void zeroDestinationIsNeverChanged_data();
    void zeroDestinationIsNeverChanged();
    void localAddresses();

private:
    std::vector<ForwardRow> forwardRows();

    // True only when initTestCase entered the namespace. Every namespace-dependent step checks it
    // first.
    bool m_namespaced = false;
    // Receives the reason enterPrivateNetworkNamespace gives when it fails.
    QString m_skipReason;
    // Kernel index of vt0. Data rows use interface index 1 as a placeholder, and the tests replace
    // it with this value.
    std::uint32_t m_vt0 = 0;
    // Opened once in initTestCase and shared by every test.
    NetlinkRoutingTable m_table;
};

void TestNetlinkRoutingTable::initTestCase()
{
    // Failing to enter the namespace is not an error here; the method returns early and
    // m_namespaced stays false.
    m_namespaced = testsupport::enterPrivateNetworkNamespace(&m_skipReason);
    if (!m_namespaced)
        return;
    IP("link", "set", "lo", "up");
    IP("link", "add", "vt0", "type", "veth", "peer", "name", "vt1");
    IP("addr", "add", "10.77.0.1/24", "dev", "vt0");
    IP("link", "set", "vt0", "up");
    IP("link", "set", "vt1", "up");
    IP("route", "add", "default", "via", "10.77.0.254", "dev", "vt0", "metric", "25");
    IP("neigh", "add", "10.77.0.254", "lladdr", "00:1a:2b:3c:4d:5e", "dev", "vt0", "nud",
       "permanent");
    // if_nametoindex returns 0 for an unknown name, so the check confirms that vt0 really exists.
    m_vt0 = ::if_nametoindex("vt0");
    QVERIFY(m_vt0 != 0);
    // The table is opened only after the setup, and only inside the namespace.
    QVERIFY(m_table.open());
}

void TestNetlinkRoutingTable::cleanup()
{
    // Uses runIp rather than IP and discards the results, because most of these entries exist only
    // after one particular test ran.
    if (!m_namespaced)
        return;
    // Leaves the namespace as initTestCase made it for the next test.
    testsupport::runIp({"route", "flush", "192.0.2.0/24"});
    testsupport::runIp({"route", "flush", "198.51.100.7/32"});
    // Table 100 and table 1000 hold the routes added by forwardTableListsTheMainTable.
    testsupport::runIp({"route", "flush", "table", "100"});
    testsupport::runIp({"route", "flush", "table", "1000"});
    // The metric selects only the route added by secondDefaultRouteFollowsTheFirst and keeps the
    // metric-25 default route from initTestCase.
    testsupport::runIp({"route", "del", "default", "metric", "50"});
    testsupport::runIp({"neigh", "del", "10.77.0.9", "dev", "vt0"});
    testsupport::runIp({"addr", "del", "10.88.0.1", "peer", "10.88.0.2", "dev", "vt0"});
    testsupport::runIp({"addr", "del", "192.0.2.10/24", "dev", "vt0"});
}

void TestNetlinkRoutingTable::addressValues()
{
    QCOMPARE(platform::ipv4FromOctets({10, 0, 0, 1}), 0x0100000Au);
    QCOMPARE(platform::ipv4Octets(0x0100000Au), (std::array<std::uint8_t, 4>{10, 0, 0, 1}));
    QCOMPARE(platform::ipv4AddressOrder(address("10.0.0.1")), 0x0A000001u);
    QCOMPARE(platform::ipv4AddressOrder(address("192.168.1.200")), 0xC0A801C8u);
}

void TestNetlinkRoutingTable::prefixLengths_data()
{
    QTest::addColumn<QString>("mask");
    QTest::addColumn<int>("length"); // -1: no prefix

    // Only masks made of leading one bits have a length. "reversed", "gap" and "last bit" each
    // break that rule.
    QTest::newRow("none") << "0.0.0.0" << 0;
    QTest::newRow("first bit") << "128.0.0.0" << 1;
    QTest::newRow("/17") << "255.255.128.0" << 17;
    QTest::newRow("/24") << "255.255.255.0" << 24;
    QTest::newRow("/31") << "255.255.255.254" << 31;
    QTest::newRow("host") << "255.255.255.255" << 32;
    QTest::newRow("gap") << "255.0.255.0" << -1;
    QTest::newRow("reversed") << "0.255.255.255" << -1;
    QTest::newRow("last bit") << "255.255.255.1" << -1;
    QTest::newRow("low bit only") << "0.0.0.1" << -1;
}

void TestNetlinkRoutingTable::prefixLengths()
{
    QFETCH(QString, mask);
    QFETCH(int, length);

    const std::optional<unsigned> found = platform::prefixLengthFromMask(address(mask));
    if (length < 0) {
        QVERIFY(!found);
        return;
    }
    QVERIFY(found);
    QCOMPARE(*found, static_cast<unsigned>(length));
    // The round trip back to a mask is checked only for valid lengths, since the others have no
    // length to convert.
    QCOMPARE(platform::maskFromPrefixLength(static_cast<unsigned>(length)), address(mask));
}

void TestNetlinkRoutingTable::sortOrder()
{
    const ForwardRow network10 = route("10.0.0.0", "255.0.0.0", "", 1, 3, 2, 0);
    const ForwardRow network9 = route("9.255.0.0", "255.255.0.0", "", 1, 3, 2, 0);
    const ForwardRow defaultLow = route("0.0.0.0", "0.0.0.0", "10.0.0.1", 1, 4, 3, 5);
    const ForwardRow defaultHigh = route("0.0.0.0", "0.0.0.0", "10.0.0.1", 1, 4, 3, 20);
    const ForwardRow defaultOtherHop = route("0.0.0.0", "0.0.0.0", "9.0.0.2", 1, 4, 3, 50);
    const ForwardRow network10Host = route("10.0.0.0", "255.255.255.255", "", 1, 3, 2, 0);
    std::vector<ForwardRow> rows = {network10Host, network10,  defaultHigh,
                                    network9,      defaultLow, defaultOtherHop};

    platform::sortForwardRows(rows);

    const std::vector<ForwardRow> expected = {defaultOtherHop, defaultLow, defaultHigh,
                                              network9,        network10,  network10Host};
    QCOMPARE(rows, expected);
}

// Logs a failure rather than failing the test, and returns the rows as forwardTable left them; the
// caller's comparison then reports the mismatch.
std::vector<ForwardRow> TestNetlinkRoutingTable::forwardRows()
{
    std::vector<ForwardRow> rows;
    const std::uint32_t code = m_table.forwardTable(rows);
    if (code != 0)
        qWarning("forwardTable: %s", m_table.errorText(code).c_str());
    return rows;
}

void TestNetlinkRoutingTable::callsBeforeOpenFail()
{
    NetlinkRoutingTable unopened;
    // The pre-filled row shows that forwardTable clears its output even when it fails.
    std::vector<ForwardRow> rows{ForwardRow{}};

    QCOMPARE(unopened.forwardTable(rows), static_cast<std::uint32_t>(EBADF));
    QVERIFY(rows.empty());
    QCOMPARE(unopened.createRoute(route("198.51.100.7", "255.255.255.255", "", 1, 3, 3, 0)),
             static_cast<std::uint32_t>(EBADF));
}

void TestNetlinkRoutingTable::forwardTableListsTheMainTable()
{
    REQUIRE_NAMESPACE();
    // Routes of other tables, one numbered beyond what the message header can hold.
    IP("route", "add", "203.0.113.0/24", "dev", "vt0", "table", "100");
    IP("route", "add", "203.0.113.0/25", "dev", "vt0", "table", "1000");

    // Only the main table shows: the gateway route gets type 4, the on-link network gets type 3,
    // and the network gets protocol 2 because the kernel made it.
    const std::vector<ForwardRow> expected = {
        route("0.0.0.0", "0.0.0.0", "10.77.0.254", m_vt0, 4, 3, 25),
        route("10.77.0.0", "255.255.255.0", "", m_vt0, 3, 2, 0),
    };
    QCOMPARE(forwardRows(), expected);
}

void TestNetlinkRoutingTable::secondDefaultRouteFollowsTheFirst()
{
    REQUIRE_NAMESPACE();
    IP("route", "add", "default", "via", "10.77.0.254", "dev", "vt0", "metric", "50");

    const std::vector<ForwardRow> rows = forwardRows();
    const QList<ForwardRow> expected = {
        route("0.0.0.0", "0.0.0.0", "10.77.0.254", m_vt0, 4, 3, 25),
        route("0.0.0.0", "0.0.0.0", "10.77.0.254", m_vt0, 4, 3, 50),
    };
    // Both default routes sort first because their destination is 0, and the lower metric comes
    // first among them.
    QCOMPARE(rowsTo(rows, 0), expected);
    QCOMPARE(rows.front(), expected.front());
}

void TestNetlinkRoutingTable::routeKinds_data()
{
    QTest::addColumn<QStringList>("arguments");
    // The rows' types and protocols give the mapping under test. A gateway gives type 4 and
    // on-link gives type 3. Proto static and dhcp give protocol 3, kernel gives 2, ra gives 4 and
    // any other gives 1.
    QTest::addColumn<QList<ForwardRow>>("expected"); // interface index 1 stands for vt0

    const QString net = "192.0.2.0";
    const QString mask = "255.255.255.0";
    QTest::newRow("static via gateway")
        << QStringList{"192.0.2.0/24", "via", "10.77.0.254", "dev", "vt0", "proto", "static"}
        << QList{route(net, mask, "10.77.0.254", 1, 4, 3, 0)};
    QTest::newRow("on the link") << QStringList{"192.0.2.0/24", "dev", "vt0", "metric", "7"}
                                 << QList{route(net, mask, "", 1, 3, 3, 7)};
    QTest::newRow("kernel") << QStringList{"192.0.2.0/24", "dev", "vt0", "proto", "kernel"}
                            << QList{route(net, mask, "", 1, 3, 2, 0)};
    QTest::newRow("dhcp") << QStringList{"192.0.2.0/24", "dev", "vt0", "proto", "dhcp"}
                          << QList{route(net, mask, "", 1, 3, 3, 0)};
    QTest::newRow("router advertisement")
        << QStringList{"192.0.2.0/24", "dev", "vt0", "proto", "ra"}
        << QList{route(net, mask, "", 1, 3, 4, 0)};
    QTest::newRow("other protocol") << QStringList{"192.0.2.0/24", "dev", "vt0", "proto", "42"}
                                    << QList{route(net, mask, "", 1, 3, 1, 0)};
    // Unreachable, blackhole and prohibit routes all come out as type 2, with no interface and no
    // next hop.
    QTest::newRow("unreachable") << QStringList{"unreachable", "192.0.2.0/24"}
                                 << QList{route(net, mask, "", 0, 2, 3, 0)};
    QTest::newRow("blackhole") << QStringList{"blackhole", "192.0.2.0/24"}
                               << QList{route(net, mask, "", 0, 2, 3, 0)};
    QTest::newRow("prohibit") << QStringList{"prohibit", "192.0.2.0/24"}
                              << QList{route(net, mask, "", 0, 2, 3, 0)};
    // A multipath route yields one row per next hop. They are listed in address order (.253 before
    // .254), whatever order they were given in.
    QTest::newRow("multipath") << QStringList{"192.0.2.0/24", "nexthop", "via",     "10.77.0.254",
                                              "dev",          "vt0",     "nexthop", "via",
                                              "10.77.0.253",  "dev",     "vt0"}
                               << QList{route(net, mask, "10.77.0.253", 1, 4, 3, 0),
                                        route(net, mask, "10.77.0.254", 1, 4, 3, 0)};
}

void TestNetlinkRoutingTable::routeKinds()
{
    QFETCH(QStringList, arguments);
    QFETCH(QList<ForwardRow>, expected);
    REQUIRE_NAMESPACE();
    // The placeholder index is replaced before comparing; expected is a local copy, so the data
    // table keeps its placeholder.
    for (ForwardRow &row : expected) {
        if (row.interfaceIndex == 1)
            row.interfaceIndex = m_vt0;
    }
    // runIp is used so that ip's own output appears in the failure message.
    const testsupport::IpResult added = testsupport::runIp(QStringList{"route", "add"} + arguments);
    QVERIFY2(added.exitCode == 0, qPrintable(added.output));

    QCOMPARE(rowsTo(forwardRows(), address("192.0.2.0")), expected);
}

void TestNetlinkRoutingTable::neighbours_data()
{
    QTest::addColumn<QString>("state");
    QTest::addColumn<std::uint32_t>("type");

    // Permanent and noarp entries expect type 4; stale and reachable entries expect type 3.
    QTest::newRow("permanent") << "permanent" << 4u;
    QTest::newRow("no arp") << "noarp" << 4u;
    QTest::newRow("stale") << "stale" << 3u;
    QTest::newRow("reachable") << "reachable" << 3u;
}

void TestNetlinkRoutingTable::neighbours()
{
    QFETCH(QString, state);
    QFETCH(std::uint32_t, type);
    REQUIRE_NAMESPACE();
    IP("neigh", "add", "10.77.0.9", "lladdr", "02:00:5e:10:20:ff", "dev", "vt0", "nud", state);

    std::vector<NeighbourRow> rows;
    QCOMPARE(m_table.neighbourTable(rows), 0u);

    // This is the permanent neighbour from initTestCase, with its six-byte hardware address.
    NeighbourRow gateway;
    gateway.interfaceIndex = m_vt0;
    gateway.physicalLength = 6;
    gateway.physical = {0x00, 0x1a, 0x2b, 0x3c, 0x4d, 0x5e};
    gateway.address = address("10.77.0.254");
    gateway.type = 4;
    NeighbourRow added = gateway;
    added.physical = {0x02, 0x00, 0x5e, 0x10, 0x20, 0xff};
    added.address = address("10.77.0.9");
    added.type = type;
    // Each entry must appear exactly once; a duplicate fails the test, while other neighbours in
    // the table are ignored.
    QCOMPARE(std::count(rows.begin(), rows.end(), gateway), 1);
    QCOMPARE(std::count(rows.begin(), rows.end(), added), 1);
}

void TestNetlinkRoutingTable::createAndDeleteRoute()
{
    REQUIRE_NAMESPACE();
    const std::vector<ForwardRow> before = forwardRows();
    const ForwardRow host =
        route("198.51.100.7", "255.255.255.255", "10.77.0.254", m_vt0, 4, 3, 10);

    QCOMPARE(m_table.createRoute(host), 0u);

    const testsupport::IpResult shown = testsupport::runIp({"-4", "route", "show", "198.51.100.7"});
    QCOMPARE(shown.exitCode, 0);
    // Checks through ip that the kernel shows protocol static and the given metric for the new
    // route.
    QCOMPARE(shown.output.simplified(),
             QStringLiteral("198.51.100.7 via 10.77.0.254 dev vt0 proto static metric 10"));
    QCOMPARE(rowsTo(forwardRows(), host.destination), QList{host});

    const std::uint32_t again = m_table.createRoute(host);
    QCOMPARE(again, static_cast<std::uint32_t>(EEXIST));
    // For an errno value, errorText gives the same text as strerror.
    QCOMPARE(m_table.errorText(again), std::string(std::strerror(EEXIST)));

    QCOMPARE(m_table.deleteRoute(host), 0u);
    // Deleting the route must return the table to exactly its earlier rows. A second delete then
    // finds nothing and gives ESRCH.
    QCOMPARE(forwardRows(), before);
    QCOMPARE(m_table.deleteRoute(host), static_cast<std::uint32_t>(ESRCH));
}

void TestNetlinkRoutingTable::createRouteFails_data()
{
    QTest::addColumn<QString>("destination");
    QTest::addColumn<QString>("mask");
    QTest::addColumn<QString>("nextHop");
    QTest::addColumn<bool>("onVt0");
    QTest::addColumn<int>("code");

    // A gateway not on vt0's network gives ENETUNREACH. A mask with a gap, or a destination with
    // bits beyond its mask, gives EINVAL. Interface 9999 with no gateway gives ENODEV.
    QTest::newRow("gateway off the link") << "198.51.100.7"
                                          << "255.255.255.255"
                                          << "10.99.0.1" << true << ENETUNREACH;
    QTest::newRow("mask with a gap") << "198.51.100.7"
                                     << "255.0.255.255"
                                     << "10.77.0.254" << true << EINVAL;
    QTest::newRow("host bits beyond the mask") << "198.51.100.7"
                                               << "255.255.255.0"
                                               << "10.77.0.254" << true << EINVAL;
    QTest::newRow("no such interface") << "198.51.100.7"
                                       << "255.255.255.255"
                                       << "" << false << ENODEV;
}

void TestNetlinkRoutingTable::createRouteFails()
{
    QFETCH(QString, destination);
    QFETCH(QString, mask);
    QFETCH(QString, nextHop);
    QFETCH(bool, onVt0);
    QFETCH(int, code);
    REQUIRE_NAMESPACE();
    const std::vector<ForwardRow> before = forwardRows();

    const std::uint32_t answer =
        m_table.createRoute(route(destination, mask, nextHop, onVt0 ? m_vt0 : 9999, 4, 3, 10));

    QCOMPARE(answer, static_cast<std::uint32_t>(code));
    QVERIFY(!m_table.errorText(answer).empty());
    // A failed create must leave the table unchanged and must give a non-empty error text.
    QCOMPARE(forwardRows(), before);
}

void TestNetlinkRoutingTable::zeroDestinationIsNeverChanged_data()
{
    QTest::addColumn<bool>("creating");
    QTest::addColumn<ForwardRow>("row"); // interface index 1 stands for vt0

    // Every case touches destination 0 or uses an empty mask, whether it deletes or creates.
    QTest::newRow("delete the default route")
        << false << route("0.0.0.0", "0.0.0.0", "10.77.0.254", 1, 4, 3, 25);
    QTest::newRow("delete any default route")
        << false << route("0.0.0.0", "0.0.0.0", "", 0, 0, 0, 0);
    QTest::newRow("delete a host route to 0.0.0.0")
        << false << route("0.0.0.0", "255.255.255.255", "10.77.0.254", 1, 4, 3, 10);
    // The kernel would read an empty mask as the default route, whatever the destination.
    QTest::newRow("delete with an empty mask")
        << false << route("198.51.100.7", "0.0.0.0", "10.77.0.254", 1, 4, 3, 25);
    QTest::newRow("create a host route to 0.0.0.0")
        << true << route("0.0.0.0", "255.255.255.255", "10.77.0.254", 1, 4, 3, 10);
    QTest::newRow("create a second default route")
        << true << route("0.0.0.0", "0.0.0.0", "10.77.0.254", 1, 4, 3, 50);
}

void TestNetlinkRoutingTable::zeroDestinationIsNeverChanged()
{
    QFETCH(bool, creating);
    QFETCH(ForwardRow, row);
    REQUIRE_NAMESPACE();
    if (row.interfaceIndex == 1)
        row.interfaceIndex = m_vt0;
    const std::vector<ForwardRow> before = forwardRows();
    // The in-memory copy a simulated dial works on refuses the same.
    platform::FakeRoutingTable copy;
    // The copy is filled from m_table and then opened; before the attempt, its rows must match the
    // live table.
    copy.copyTables(m_table);
    QVERIFY(copy.open());
    QCOMPARE(copy.forwardRows(), before);

    const std::uint32_t answer = creating ? m_table.createRoute(row) : m_table.deleteRoute(row);
    const std::uint32_t copyAnswer = creating ? copy.createRoute(row) : copy.deleteRoute(row);

    // The live table and the copy must both refuse with RoutingTable::ZeroDestination and change
    // nothing.
    QCOMPARE(answer, platform::RoutingTable::ZeroDestination);
    QCOMPARE(copyAnswer, platform::RoutingTable::ZeroDestination);
    QCOMPARE(forwardRows(), before);
    QCOMPARE(copy.forwardRows(), before);
    // ip itself confirms that the original metric-25 default route is still in place.
    const testsupport::IpResult shown = testsupport::runIp({"-4", "route", "show", "default"});
    QCOMPARE(shown.output.simplified(),
             QStringLiteral("default via 10.77.0.254 dev vt0 metric 25"));
}

void TestNetlinkRoutingTable::localAddresses()
{
    REQUIRE_NAMESPACE();
    IP("addr", "add", "10.88.0.1", "peer", "10.88.0.2", "dev", "vt0");
    IP("addr", "add", "192.0.2.10/24", "broadcast", "192.0.2.200", "dev", "vt0");

    std::vector<std::uint32_t> addresses;
    QCOMPARE(m_table.localAddresses(addresses), 0u);

    QStringList found;
    for (const std::uint32_t value : addresses) {
        // Turns each table value into its four octets, first octet first, to build the dotted
        // text.
        const auto octets = platform::ipv4Octets(value);
        found << QStringLiteral("%1.%2.%3.%4")
                     .arg(octets[0])
                     .arg(octets[1])
                     .arg(octets[2])
                     .arg(octets[3]);
    }
    // Sorting and removing duplicates make the comparison independent of both the order and any
    // repeats in what localAddresses returns.
    found.sort();
    found.removeDuplicates();
    // Loopback and vt0 with their networks' broadcasts; the point-to-point address but not
    // its peer; a given broadcast address beside the network's top address.
    QCOMPARE(found, (QStringList{"10.77.0.1", "10.77.0.255", "10.88.0.1", "127.0.0.1",
                                 "127.255.255.255", "192.0.2.10", "192.0.2.200", "192.0.2.255"}));
}

// Runs the tests without a GUI application. The moc include is needed because a Q_OBJECT class is
// defined in this file.
QTEST_GUILESS_MAIN(TestNetlinkRoutingTable)
#include "tst_netlinkroutingtable.moc"
