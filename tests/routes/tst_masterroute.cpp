/*
 * Unit tests of routes::MasterRoute against the fake routing table that
 * testsupport::TestEnvironment provides. Each test loads the fake with forwarding rows, neighbour
 * rows, local addresses or error codes, then calls PrepareMasterRoute and then AddMasterRoute or
 * DeleteListedRoutes. It then checks the rows the fake recorded as created, deleted or refused,
 * the first entry of the router list, and the client's MasterRouteAdded flag. init builds a fresh
 * environment, a router list and a MasterRoute over that list for every test, so no state carries
 * over between test functions.
 */
#include "routes/MasterRoute.h"

#include "app/ClientState.h"
#include "support/TestEnvironment.h"

#include <QTest>

using platform::ForwardRow;
using platform::NeighbourRow;

namespace {

// Packs four octets with the first one in the lowest byte, e.g. address(192, 168, 1, 1) = 0xC0 |
// 0xA8 << 8 | 0x01 << 16 | 0x01 << 24 = 0x0101A8C0; masks are built the same way in
// deletesHostRoutesToTheListedDestinationOnly.
constexpr std::uint32_t address(std::uint8_t a, std::uint8_t b, std::uint8_t c, std::uint8_t d)
{
    return std::uint32_t(a) | std::uint32_t(b) << 8 | std::uint32_t(c) << 16 |
           std::uint32_t(d) << 24;
}

const std::uint32_t Gateway = address(192, 168, 1, 1);
const std::uint32_t OtherGateway = address(192, 168, 1, 2);
// The same address that init writes as text into MasterRouteAddress, so created rows can be
// compared against it.
const std::uint32_t Master = address(198, 51, 100, 2);

// A row to the destination and mask ForwardRow leaves by default, with fixed values in the other
// fields; pinsTheHostRoute expects the created row to carry these values over from the first
// listed row.
ForwardRow defaultRoute(std::uint32_t nextHop, std::uint32_t interfaceIndex, std::uint32_t metric)
{
    ForwardRow row;
    row.nextHop = nextHop;
    row.interfaceIndex = interfaceIndex;
    row.type = 4;
    row.protocol = 3;
    row.nextHopAs = 7;
    row.metric1 = metric;
    row.metric2 = 5;
    return row;
}

// A neighbour entry for ip on interfaceIndex with a fixed hardware address; the remaining
// positional fields are fixed too.
NeighbourRow neighbour(std::uint32_t interfaceIndex, std::uint32_t ip)
{
    return {interfaceIndex, 6, {0, 0x1a, 0x2b, 0x3c, 0x4d, 0x5e}, ip, 3};
}

} // namespace

class TestMasterRoute : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void pinsTheHostRoute_data();
    void pinsTheHostRoute();
    void noRouteWithoutATable_data();
    void noRouteWithoutATable();
    void unpinnableRouteAddress_data();
    void unpinnableRouteAddress();
    void laterConnectWithoutATableKeepsTheFlag_data();
    void laterConnectWithoutATableKeepsTheFlag();
    void missingFacility();
    void deletesHostRoutesToTheListedDestinationOnly();
    void closeWithoutConnectRemovesNothing();
    void unusableRouteAddressKeepsTheDefaultRoute_data();
    void unusableRouteAddressKeepsTheDefaultRoute();

private:
    std::unique_ptr<testsupport::TestEnvironment> m_env;
    // The router list that MasterRoute is built over; the tests read the master route's entry from
    // its front.
    std::vector<routes::Tmyrouter> m_list;
    std::unique_ptr<routes::MasterRoute> m_route;
};

void TestMasterRoute::init()
{
    // Sets the master address before building the route, because PrepareMasterRoute reads it from
    // the shared client state.
    m_env = std::make_unique<testsupport::TestEnvironment>("127.0.71.1", "127.0.71.2");
    app::client().MasterRouteAddress = QStringLiteral("198.51.100.2");
    m_list.assign(routes::RouterListSize, {});
    m_route = std::make_unique<routes::MasterRoute>(m_list);
}

void TestMasterRoute::cleanup()
{
    // Teardown runs in the reverse order of init, so the route is gone before the environment that
    // served it.
    m_route.reset();
    m_env.reset();
}

void TestMasterRoute::pinsTheHostRoute_data()
{
    QTest::addColumn<std::vector<ForwardRow>>("table");
    QTest::addColumn<std::vector<NeighbourRow>>("neighbours");
    QTest::addColumn<QString>("gateway");
    QTest::addColumn<std::uint32_t>("interfaceIndex");

    QTest::newRow("gateway with a neighbour entry")
        << std::vector<ForwardRow>{defaultRoute(Gateway, 11, 25)}
        << std::vector<NeighbourRow>{neighbour(11, Gateway), neighbour(12, OtherGateway)}
        << "192.168.1.1" << std::uint32_t(11);
    QTest::newRow("no entry for the gateway: the last entry's interface")
        << std::vector<ForwardRow>{defaultRoute(Gateway, 11, 25)}
        << std::vector<NeighbourRow>{neighbour(3, address(10, 0, 0, 9)), neighbour(5, OtherGateway)}
        << "192.168.1.1" << std::uint32_t(5);
    // With an empty neighbour table the expected interface index is the fixed value 65540.
    QTest::newRow("no neighbours at all")
        << std::vector<ForwardRow>{defaultRoute(Gateway, 11, 25)} << std::vector<NeighbourRow>{}
        << "192.168.1.1" << std::uint32_t(65540);
    // The table comes sorted (destination, mask, next hop, metric): .1 before .2, whatever
    // the metrics say.
    QTest::newRow("two default routes: the first listed")
        << std::vector<ForwardRow>{defaultRoute(OtherGateway, 12, 5), defaultRoute(Gateway, 11, 25)}
        << std::vector<NeighbourRow>{neighbour(11, Gateway), neighbour(12, OtherGateway)}
        << "192.168.1.1" << std::uint32_t(11);
}

void TestMasterRoute::pinsTheHostRoute()
{
    QFETCH(std::vector<ForwardRow>, table);
    QFETCH(std::vector<NeighbourRow>, neighbours);
    QFETCH(QString, gateway);
    QFETCH(std::uint32_t, interfaceIndex);
    m_env->routing.setForwardRows(table);
    m_env->routing.setNeighbourRows(neighbours);
    // Read back from the fake rather than from table, because the fake keeps its own order. In the
    // last case that puts the .1 row ahead of the .2 row even though the .2 row was passed first.
    const ForwardRow firstListed = m_env->routing.forwardRows().front();

    // The created row is expected to be a copy of the first listed row with only the destination,
    // the all-ones host mask, the interface and metric1 = 10 changed.
    m_route->PrepareMasterRoute("aa");
    m_route->AddMasterRoute();

    QCOMPARE(m_list.front().destionation, QString("198.51.100.2"));
    QCOMPARE(m_list.front().mask, QString("255.255.255.255"));
    QCOMPARE(m_list.front().gateway, gateway);
    QVERIFY(app::client().MasterRouteAdded);
    QCOMPARE(m_env->routing.createdRows().size(), size_t(1));
    ForwardRow expected = firstListed;
    expected.destination = Master;
    expected.mask = 0xFFFFFFFF;
    expected.interfaceIndex = interfaceIndex;
    expected.metric1 = 10;
    QVERIFY(m_env->routing.createdRows().front() == expected);
}

void TestMasterRoute::noRouteWithoutATable_data()
{
    QTest::addColumn<std::vector<ForwardRow>>("table");
    QTest::addColumn<std::uint32_t>("error");
    QTest::addColumn<QString>("masterAddress");

    // Three ways to fail: an empty table, an error code on the forwarding-table read, and an empty
    // master address. Each must leave the table untouched and the flag clear.
    QTest::newRow("no rows") << std::vector<ForwardRow>{} << std::uint32_t(0) << "198.51.100.2";
    QTest::newRow("table cannot be read") << std::vector<ForwardRow>{defaultRoute(Gateway, 11, 1)}
                                          << std::uint32_t(5) << "198.51.100.2";
    QTest::newRow("no master address")
        << std::vector<ForwardRow>{defaultRoute(Gateway, 11, 1)} << std::uint32_t(0) << "";
}

void TestMasterRoute::noRouteWithoutATable()
{
    QFETCH(std::vector<ForwardRow>, table);
    QFETCH(std::uint32_t, error);
    QFETCH(QString, masterAddress);
    app::client().MasterRouteAddress = masterAddress;
    m_env->routing.setForwardRows(table);
    m_env->routing.setError(platform::FakeRoutingTable::Call::ForwardTable, error);

    m_route->PrepareMasterRoute("aa");
    m_route->AddMasterRoute();

    QVERIFY(m_env->routing.createdRows().empty());
    QVERIFY(!app::client().MasterRouteAdded);
}

void TestMasterRoute::unpinnableRouteAddress_data()
{
    QTest::addColumn<QString>("masterAddress");
    // Each entry is malformed, padded, a special-use range, or one of the local addresses that the
    // test body hands to the fake.
    QTest::addColumn<std::uint32_t>("localError"); // of the query for local addresses

    const QString master = QStringLiteral("198.51.100.2");
    const struct
    {
        const char *name;
        QString text;
    } texts[] = {
        {"garbage", "garbage"},
        {"three parts", "198.51.100"},
        {"five parts", "198.51.100.2.7"},
        {"octet over 255", "256.51.100.2"},
        {"trailing word", master + " x"},
        {"line feed after it", master + "\n"},
        {"CR LF after it", master + "\r\n"},
        {"blanks after it", master + "  "},
        {"blank before it", " " + master},
        {"NUL after it", master + QChar(0)},
        {"exponent", "1e2.51.100.2"},
        {"Arabic-Indic digits", QString::fromUtf8("١٩٨.51.100.2")},
        {"0.0.0.0", "0.0.0.0"},
        {"this network", "0.1.2.3"},
        {"loopback", "127.0.80.1"},
        {"link-local", "169.254.10.1"},
        {"multicast", "224.0.0.251"},
        {"reserved", "240.0.0.1"},
        {"limited broadcast", "255.255.255.255"},
        {"this machine's address", "192.168.1.20"},
        {"its network's broadcast", "192.168.1.255"},
    };
    for (const auto &text : texts)
        QTest::newRow(text.name) << text.text << std::uint32_t(0);
    // A valid address is refused too when the local addresses cannot be read, so a local address
    // can never slip through unchecked.
    QTest::newRow("local addresses cannot be read") << master << std::uint32_t(5);
}

void TestMasterRoute::unpinnableRouteAddress()
{
    QFETCH(QString, masterAddress);
    QFETCH(std::uint32_t, localError);
    app::client().MasterRouteAddress = masterAddress;
    m_env->routing.setForwardRows({defaultRoute(Gateway, 11, 25)});
    m_env->routing.setNeighbourRows({neighbour(11, Gateway)});
    m_env->routing.setLocalAddresses(
        {address(127, 0, 0, 1), address(192, 168, 1, 20), address(192, 168, 1, 255)});
    m_env->routing.setError(platform::FakeRoutingTable::Call::LocalAddresses, localError);

    m_route->PrepareMasterRoute("aa");
    m_route->AddMasterRoute();

    // The text is still recorded in the list even when no route is made.
    QCOMPARE(m_list.front().destionation, masterAddress);
    QVERIFY(m_env->routing.createdRows().empty());
    // An empty refused list means MasterRoute never even asked the fake to create a row; it
    // rejected the address first.
    QVERIFY(m_env->routing.refusedRows().empty());
    QVERIFY(!app::client().MasterRouteAdded);
}

void TestMasterRoute::laterConnectWithoutATableKeepsTheFlag_data()
{
    QTest::addColumn<bool>("pinnedBefore");
    QTest::addColumn<std::uint32_t>("error"); // of the later forwarding-table read; 0: no rows

    QTest::newRow("pinned, then table cannot be read") << true << std::uint32_t(5);
    QTest::newRow("pinned, then table without rows") << true << std::uint32_t(0);
    QTest::newRow("never pinned, then table cannot be read") << false << std::uint32_t(5);
}

void TestMasterRoute::laterConnectWithoutATableKeepsTheFlag()
{
    QFETCH(bool, pinnedBefore);
    QFETCH(std::uint32_t, error);
    const std::vector<ForwardRow> table{defaultRoute(Gateway, 11, 25)};
    // In the never-pinned case the first connect already finds an empty table, so the flag starts
    // out false.
    m_env->routing.setForwardRows(pinnedBefore ? table : std::vector<ForwardRow>{});
    m_env->routing.setNeighbourRows({neighbour(11, Gateway)});
    m_route->PrepareMasterRoute("aa");
    m_route->AddMasterRoute();
    QCOMPARE(app::client().MasterRouteAdded, pinnedBefore);
    // A snapshot that includes the host route made by the first connect (if any), put back later
    // to stand in for the table at close time.
    const std::vector<ForwardRow> afterFirst = m_env->routing.forwardRows();

    if (error != 0)
        m_env->routing.setError(platform::FakeRoutingTable::Call::ForwardTable, error);
    else
        m_env->routing.setForwardRows({});
    m_route->PrepareMasterRoute("aa");
    m_route->AddMasterRoute();

    QCOMPARE(app::client().MasterRouteAdded, pinnedBefore);
    // The failed second connect must neither clear the flag nor add a second row.
    QCOMPARE(m_env->routing.createdRows().size(), size_t(pinnedBefore ? 1 : 0));
    // What the flag is for: the close still removes the route of the first connect.
    m_env->routing.setError(platform::FakeRoutingTable::Call::ForwardTable, 0);
    m_env->routing.setForwardRows(afterFirst);
    if (app::client().MasterRouteAdded)
        m_route->DeleteListedRoutes();
    // After the delete, only the original default route is left when a route was pinned. When
    // nothing was pinned the table stays empty.
    QVERIFY(m_env->routing.forwardRows() == (pinnedBefore ? table : std::vector<ForwardRow>{}));
}

void TestMasterRoute::missingFacility()
{
    // The flag is preset so the test can show that a routing table that cannot be opened actively
    // clears it, rather than leaving it as it was.
    m_env->routing.setOpenable(false);
    app::client().MasterRouteAdded = true;

    m_route->PrepareMasterRoute("aa");
    m_route->AddMasterRoute();

    QVERIFY(m_env->routing.createdRows().empty());
    QVERIFY(!app::client().MasterRouteAdded);
    QVERIFY(m_list.front().gateway.isEmpty());
}

void TestMasterRoute::deletesHostRoutesToTheListedDestinationOnly()
{
    // ours is the /32 host route to Master; older differs only in its next hop; elsewhere has
    // another /32 destination; network has Master's address with a /24 mask.
    ForwardRow ours = defaultRoute(Gateway, 11, 10);
    ours.destination = Master;
    ours.mask = 0xFFFFFFFF;
    ForwardRow older = ours;
    older.nextHop = OtherGateway;
    ForwardRow elsewhere = ours;
    elsewhere.destination = address(198, 51, 100, 3);
    ForwardRow network = ours;
    network.mask = address(255, 255, 255, 0);
    const ForwardRow gatewayRoute = defaultRoute(Gateway, 11, 25);
    m_env->routing.setForwardRows({gatewayRoute, ours, older, elsewhere, network});
    // Only PrepareMasterRoute runs, so the delete works from the destination it recorded, not from
    // a row AddMasterRoute made.
    m_route->PrepareMasterRoute("aa");

    m_route->DeleteListedRoutes();

    // Only the two /32 rows to Master go, in table order. The default route, the other host and
    // the /24 network starting at Master stay.
    QCOMPARE(m_env->routing.deletedRows().size(), size_t(2));
    QVERIFY(m_env->routing.deletedRows().at(0) == ours);
    QVERIFY(m_env->routing.deletedRows().at(1) == older);
}

void TestMasterRoute::closeWithoutConnectRemovesNothing()
{
    m_env->routing.setForwardRows({defaultRoute(Gateway, 11, 25)});

    // With no PrepareMasterRoute call there is no listed destination, so nothing may be deleted.
    m_route->DeleteListedRoutes();

    QVERIFY(m_env->routing.deletedRows().empty());
}

void TestMasterRoute::unusableRouteAddressKeepsTheDefaultRoute_data()
{
    QTest::addColumn<QString>("masterAddress");

    // Each of these reads as 0.0.0.0, which is where the default route goes.
    QTest::newRow("no address") << "no address";
    QTest::newRow("line feed after it") << "198.51.100.2\n";
    QTest::newRow("CR LF after it") << "198.51.100.2\r\n";
    QTest::newRow("blanks after it") << "198.51.100.2  ";
    QTest::newRow("NUL after it") << QStringLiteral("198.51.100.2") + QChar(0);
    QTest::newRow("0.0.0.0") << "0.0.0.0";
}

void TestMasterRoute::unusableRouteAddressKeepsTheDefaultRoute()
{
    QFETCH(QString, masterAddress);
    app::client().MasterRouteAddress = masterAddress;
    m_env->routing.setForwardRows({defaultRoute(Gateway, 11, 25)});
    m_route->PrepareMasterRoute("aa");

    m_route->DeleteListedRoutes();

    // Neither deleted nor refused: the delete never touches the default route.
    QVERIFY(m_env->routing.deletedRows().empty());
    QVERIFY(m_env->routing.refusedRows().empty());
}

// Runs the tests under a core application without widgets, which this test does not need.
QTEST_GUILESS_MAIN(TestMasterRoute)
#include "tst_masterroute.moc"
