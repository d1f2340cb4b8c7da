#include "app/PlatformLayers.h"

#include "app/ClientState.h"
#include "app/Services.h"
#include "platform/dialer/Dialer.h"
#include "platform/icmp/LinuxIcmpProber.h"
#include "platform/routing/FakeRoutingTable.h"
#include "routes/MasterRoute.h"

#include "support/NetworkNamespace.h"
#include "support/Unprivileged.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <net/if.h>

Q_DECLARE_METATYPE(platform::LinuxIcmpProber::SocketKind)
Q_DECLARE_METATYPE(platform::VpnStrategy)

namespace {

// Output of an ip command, trimmed so route tables can be compared as strings.
QString ip(const QStringList &arguments)
{
    return testsupport::runIp(arguments).output.trimmed();
}

} // namespace

// The platform layers the program picks from its configuration, against the kernel of a
// network namespace of this test's own.
class TestPlatformLayers : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void routePinFollowsTheDialer_data();
    void routePinFollowsTheDialer();
    void probesThroughTheLeastPrivilegedSocket_data();
    void probesThroughTheLeastPrivilegedSocket();
    void connectWithoutNetworkManagerSaysWhatToInstall_data();
    void connectWithoutNetworkManagerSaysWhatToInstall();

private:
    // False when the namespace could not be entered; cleanup then does nothing, since init did not
    // save the services.
    bool m_namespaced = false;
    QString m_skipReason;
    QTemporaryDir m_settings;
    // Copy of the services taken in init and restored in cleanup, because install replaces them.
    app::Services m_saved;
};

void TestPlatformLayers::initTestCase()
{
    // A system bus that is not there, as on a machine without D-Bus or NetworkManager; set
    // before the first use, as Qt keeps the bus connection for the process.
    qputenv("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=/nonexistent/taverin-test/system_bus_socket");
    // Without the namespace a route pin could reach the machine's own table: never run then.
    m_namespaced = testsupport::enterPrivateNetworkNamespace(&m_skipReason);
    if (!m_namespaced)
        return;
    // The namespace starts with only a downed loopback, so every interface and route the tests use
    // is built here.
    IP("link", "set", "lo", "up");
    IP("link", "add", "vt0", "type", "veth", "peer", "name", "vt1");
    IP("addr", "add", "10.77.0.1/24", "dev", "vt0");
    IP("link", "set", "vt0", "up");
    IP("link", "set", "vt1", "up");
    // The route pin is expected to copy this default route's gateway and interface.
    IP("route", "add", "default", "via", "10.77.0.254", "dev", "vt0", "metric", "25");
    // A permanent neighbour entry gives the gateway a link-layer address, so no host behind vt1
    // has to answer.
    IP("neigh", "add", "10.77.0.254", "lladdr", "00:1a:2b:3c:4d:5e", "dev", "vt0", "nud",
       "permanent");
}

void TestPlatformLayers::init()
{
    REQUIRE_NAMESPACE();
    m_saved = app::services();
    app::client() = app::ClientState{};
}

void TestPlatformLayers::cleanup()
{
    if (!m_namespaced)
        return;
    // Removes the pin when a test failed before deleting it, so the next row starts from the same
    // table.
    testsupport::runIp({"route", "flush", "198.51.100.7/32"});
    app::services() = m_saved;
    app::client() = app::ClientState{};
}

void TestPlatformLayers::routePinFollowsTheDialer_data()
{
    QTest::addColumn<QString>("dialer");
    QTest::addColumn<bool>("inMemory");

    // inMemory tells whether the routing layer is expected to be a FakeRoutingTable instead of the
    // kernel's table.
    QTest::newRow("pppd: the machine's table") << "pppd" << false;
    // A simulated dial has no tunnel to route around; the demo runs with it.
    QTest::newRow("simulated: a copy in memory") << "sim" << true;
}

void TestPlatformLayers::routePinFollowsTheDialer()
{
    QFETCH(QString, dialer);
    QFETCH(bool, inMemory);
    app::Configuration config;
    config.dialer = dialer;
    config.settingsDir = m_settings.path();
    app::PlatformLayers layers(config);
    layers.install(app::services());
    app::client().MasterRouteAddress = QStringLiteral("198.51.100.7");
    // MasterRoute works on a router list of the size the routes code expects.
    std::vector<routes::Tmyrouter> list(routes::RouterListSize);
    routes::MasterRoute master(list);
    const QString kernelBefore = ip({"-4", "route", "show"});

    master.PrepareMasterRoute("aa");
    master.AddMasterRoute();

    QVERIFY(app::client().MasterRouteAdded);
    const QString pinnedInKernel =
        QStringLiteral("198.51.100.7 via 10.77.0.254 dev vt0 proto static metric 10");
    // With pppd the pin reaches the kernel through the default route's gateway; with sim the
    // kernel never sees it.
    QCOMPARE(ip({"-4", "route", "show", "198.51.100.7"}), inMemory ? QString() : pinnedInKernel);
    // The type of the installed routing layer shows which of the two was picked.
    auto *memory = dynamic_cast<platform::FakeRoutingTable *>(app::services().routing);
    QCOMPARE(memory != nullptr, inMemory);
    if (!inMemory) {
        master.DeleteListedRoutes();
        // Deleting the listed routes must bring the kernel table back exactly as it was before the
        // pin.
        QCOMPARE(ip({"-4", "route", "show"}), kernelBefore);
        return;
    }
    // The copy starts as the kernel's table and takes the pin through the same gateway.
    QCOMPARE(ip({"-4", "route", "show"}), kernelBefore);
    QVERIFY(memory->forwardRows().front().nextHop == 0xFE004D0A); // 10.77.0.254
    // The expected row is the gateway row, changed into a host route for the master address.
    platform::ForwardRow pinned = memory->forwardRows().front();
    pinned.destination = 0x076433C6; // 198.51.100.7
    // An all-ones mask makes the destination a single host.
    pinned.mask = 0xFFFFFFFF;
    pinned.interfaceIndex = ::if_nametoindex("vt0");
    pinned.metric1 = 10;
    QCOMPARE(memory->createdRows().size(), size_t(1));
    QVERIFY(memory->createdRows().front() == pinned);

    master.DeleteListedRoutes();

    // Deletion undoes exactly the rows that were created, no more and no fewer.
    QVERIFY(memory->deletedRows() == memory->createdRows());
    QCOMPARE(ip({"-4", "route", "show"}), kernelBefore);
}

void TestPlatformLayers::probesThroughTheLeastPrivilegedSocket_data()
{
    // ping_group_range holds "low high" group ids allowed to open ping sockets; "0 0" admits group
    // 0, while "1 0" is an empty range that admits none.
    QTest::addColumn<QByteArray>("pingGroupRange");
    QTest::addColumn<platform::LinuxIcmpProber::SocketKind>("kind");

    // This test runs as root: its group 0 is admitted or not; CAP_NET_RAW it holds.
    QTest::newRow("the user's groups admitted to ping sockets")
        << QByteArray("0 0") << platform::LinuxIcmpProber::SocketKind::Datagram;
    QTest::newRow("no group admitted, as on a stock Debian")
        << QByteArray("1 0") << platform::LinuxIcmpProber::SocketKind::Raw;
}

void TestPlatformLayers::probesThroughTheLeastPrivilegedSocket()
{
    QFETCH(QByteArray, pingGroupRange);
    QFETCH(platform::LinuxIcmpProber::SocketKind, kind);
    QFile range(QStringLiteral("/proc/sys/net/ipv4/ping_group_range"));
    // The range is written before the layers are built, since the prober's socket kind is expected
    // to follow it.
    QVERIFY(range.open(QIODevice::WriteOnly) && range.write(pingGroupRange + '\n') > 0);
    range.close();
    app::Configuration config;
    config.settingsDir = m_settings.path();

    app::PlatformLayers layers(config);
    layers.install(app::services());

    auto *prober = dynamic_cast<platform::LinuxIcmpProber *>(app::services().icmp);
    QVERIFY(prober);
    QCOMPARE(prober->socketKind(), kind);
    // Whichever socket kind was picked must still get a reply from loopback.
    QVERIFY(prober->probeAndWait("127.0.0.1").outcome == platform::EchoResult::Outcome::Reply);
}

void TestPlatformLayers::connectWithoutNetworkManagerSaysWhatToInstall_data()
{
    QTest::addColumn<platform::VpnStrategy>("strategy");
    QTest::addColumn<QString>("text");

    // The two placeholders are the protocol and the plugin package to install.
    const QString text = QStringLiteral("无法拨号：需要 NetworkManager 及其 %1 插件，请安装 "
                                        "network-manager 和 %2 并确保 NetworkManager 正在运行"
                                        "（或以 root 身份运行本客户端）");
    QTest::newRow("PPTP") << platform::VpnStrategy::PptpOnly
                          << text.arg("PPTP", "network-manager-pptp");
    QTest::newRow("L2TP") << platform::VpnStrategy::L2tpOnly
                          << text.arg("L2TP", "network-manager-l2tp");
}

// An ordinary user's client with the default dialer on a machine without NetworkManager:
// the connect fails at once and says, in Chinese, what to install.
void TestPlatformLayers::connectWithoutNetworkManagerSaysWhatToInstall()
{
    QFETCH(platform::VpnStrategy, strategy);
    QFETCH(QString, text);
    // Drops root for the rest of the test; the row is skipped when that cannot be done.
    testsupport::AsNobody nobody;
    if (!nobody.ok())
        QSKIP(nobody.error().c_str());
    app::Configuration config; // dialer=auto, the default
    config.settingsDir = m_settings.path();
    app::PlatformLayers layers(config);
    layers.install(app::services());
    platform::Dialer &dialer = *app::services().dialer;

    platform::DialEntry entry;
    entry.strategy = strategy;
    entry.host = u"192.0.2.7";
    // writeEntry and writeCredentials return 0 on success.
    QCOMPARE(dialer.writeEntry(u"taverin", entry), 0u);
    QCOMPARE(dialer.writeCredentials(u"taverin", {u"demo", u"demo123"}), 0u);
    platform::ConnectionHandle handle = 0;
    // The dial fails at once and leaves the handle at 0.
    QCOMPARE(dialer.dial(u"taverin", handle), platform::DialerErrors::DeviceNotAvailable);
    QCOMPARE(handle, platform::ConnectionHandle(0));
    QCOMPARE(QString::fromStdU16String(dialer.statusText()), text);
}

QTEST_MAIN(TestPlatformLayers)
#include "tst_platformlayers.moc"
