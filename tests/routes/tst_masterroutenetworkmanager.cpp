// The host route as the client pins it when the desktop user runs it, against the real
// NetworkManager of NetworkManagerRig: which way the program's platform layers change the
// routing table, and a connect and close through the main window. The client runs in child
// processes as the rig's unprivileged user, without any capability, under the rights
// polkit gives an active desktop session; the routes are read from the kernel's table and
// from NetworkManager.

#include "app/ClientState.h"
#include "app/Configuration.h"
#include "app/PlatformLayers.h"
#include "app/Services.h"
#include "connection/ConnectionController.h"
#include "mainwindow/Tfrmmain.h"
#include "platform/networkmanager/NetworkManagerDialer.h"
#include "platform/networkmanager/NetworkManagerRoutingTable.h"
#include "routes/MasterRoute.h"
#include "support/ModalWindows.h"
#include "support/NetworkManagerRig.h"
#include "support/NetworkNamespace.h"
#include "support/TestEnvironment.h"

#include <QApplication>
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDeadlineTimer>
#include <QDialog>
#include <QDirIterator>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>

#include <iostream>

using testsupport::NetworkManagerRig;

namespace {

const QString Master = QStringLiteral("127.0.68.1");
const QString RouteAddress = QStringLiteral("198.51.100.7");
const QString Pinned =
    QStringLiteral("198.51.100.7 via 192.0.2.2 dev veth0 proto static metric 10");
const QString NotPinnedLine = QStringLiteral(
    "taverin: the host route to the route address will not be pinned: this process lacks "
    "CAP_NET_ADMIN and NetworkManager is not running");
const QString RefusedLine = QStringLiteral(
    "taverin: NetworkManager: route 198.51.100.7/32 via 192.0.2.2 metric 10 on veth0 not added: "
    "org.freedesktop.NetworkManager.PermissionDenied: "
    "org.freedesktop.NetworkManager.network-control request failed: not authorized");
// A route on the same device that the client did not make.
const QString Foreign = QStringLiteral("198.51.100.99 via 192.0.2.2 dev veth0 metric 77");

QString ip(const QStringList &arguments)
{
    return testsupport::runIp(arguments).output.trimmed();
}

// The kernel's IPv4 routes of the namespace.
QString kernelRoutes()
{
    return ip({"-4", "route", "show", "table", "all"});
}

QString readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

// The files under NetworkManager's folders that mention the route address: none, for a
// route that is never saved.
QStringList filesNamingTheRouteAddress()
{
    QStringList found;
    for (const char *folder :
         {"/etc/NetworkManager", "/run/NetworkManager", "/var/lib/NetworkManager"}) {
        QDirIterator files(QString::fromLatin1(folder), QDir::Files | QDir::Hidden | QDir::System,
                           QDirIterator::Subdirectories);
        while (files.hasNext()) {
            const QString path = files.next();
            if (QFileInfo(path).size() < 1'000'000 && readFile(path).contains(RouteAddress))
                found << path;
        }
    }
    return found;
}

// The routes and the client's route lists in the applied connection of veth0, as root sees
// them.
QString appliedRoutesOfVeth0(const QString &busAddress)
{
    QString found;
    {
        QDBusConnection bus = QDBusConnection::connectToBus(busAddress, QStringLiteral("view"));
        const auto call = [&bus](const QString &path, const QString &interface,
                                 const QString &method, const QList<QVariant> &arguments) {
            QDBusMessage message = QDBusMessage::createMethodCall(
                QStringLiteral("org.freedesktop.NetworkManager"), path, interface, method);
            message.setArguments(arguments);
            return bus.call(message, QDBus::Block, 10000);
        };
        const QDBusMessage device =
            call(QStringLiteral("/org/freedesktop/NetworkManager"),
                 QStringLiteral("org.freedesktop.NetworkManager"),
                 QStringLiteral("GetDeviceByIpIface"), {QStringLiteral("veth0")});
        const QDBusMessage applied =
            call(device.arguments().value(0).value<QDBusObjectPath>().path(),
                 QStringLiteral("org.freedesktop.NetworkManager.Device"),
                 QStringLiteral("GetAppliedConnection"), {uint(0)});
        const auto settings = qdbus_cast<platform::NmSettings>(applied.arguments().value(0));
        for (const QVariantMap &route :
             qdbus_cast<platform::NmDictionaryList>(settings.value(QStringLiteral("ipv4"))
                                                        .value(QStringLiteral("route-data"))
                                                        .value<QDBusArgument>()))
            found += route.value(QStringLiteral("dest")).toString() + u' ';
        const platform::NmStringMap data = platform::nmStringMap(
            settings.value(QStringLiteral("user")).value(QStringLiteral("data")));
        for (auto entry = data.begin(); entry != data.end(); ++entry)
            found += entry.key().section(u'.', 0, 1) + u' ';
    }
    QDBusConnection::disconnectFromBus(QStringLiteral("view"));
    return found.trimmed();
}

// A client process that starts the program's platform layers as root or as the desktop
// user, pins the route on "pin" and takes it back on "close", driven over a pipe.
class LayersClient
{
public:
    bool start(bool asRoot)
    {
        m_process.setProcessChannelMode(QProcess::MergedChannels);
        m_process.start(QCoreApplication::applicationFilePath(),
                        {QStringLiteral("--layers-as"),
                         asRoot ? QStringLiteral("root") : QStringLiteral("user")});
        return readUntil("started");
    }
    bool pin()
    {
        m_process.write("pin\n");
        return readUntil("pinned");
    }
    bool close()
    {
        m_process.write("close\n");
        return readUntil("closed") && m_process.waitForFinished(10000);
    }
    // Ends the client as a crash would.
    void kill()
    {
        m_process.kill();
        m_process.waitForFinished(5000);
    }
    QString output() const { return QString::fromUtf8(m_output); }

    ~LayersClient()
    {
        if (m_process.state() != QProcess::NotRunning)
            kill();
    }

private:
    bool readUntil(const QByteArray &word)
    {
        const QDeadlineTimer deadline(30000);
        while (!m_output.contains(word) && !deadline.hasExpired()) {
            if (!m_process.waitForReadyRead(int(std::max<qint64>(deadline.remainingTime(), 1))))
                break;
            m_output += m_process.readAll();
        }
        return m_output.contains(word);
    }

    QProcess m_process;
    QByteArray m_output;
};

} // namespace

class TestMasterRouteNetworkManager : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanup();

    void layersChooseHowToPin_data();
    void layersChooseHowToPin();
    void killedClientsPinGoesAtNextStart();
    void connectAndCloseAsDesktopUser();

private:
    void addGatewayNeighbour();

    NetworkManagerRig m_rig;
    bool m_ready = false;
    QString m_skipReason;
};

#define REQUIRE_RIG()                                                                              \
    if (!m_ready)                                                                                  \
    QSKIP(qPrintable(m_skipReason))

void TestMasterRouteNetworkManager::initTestCase()
{
    platform::registerNmTypes();
    m_ready = m_rig.start(NetworkManagerRig::PolkitGrant::ActiveSession, &m_skipReason);
    if (!m_ready) {
        qWarning("NetworkManager rig: %s", qPrintable(m_skipReason));
        return;
    }
    addGatewayNeighbour();
    IP("route", "add", "198.51.100.99", "via", "192.0.2.2", "dev", "veth0", "metric", "77");
}

// No pin outlives a test; one that does is taken back, so it fails this test only.
void TestMasterRouteNetworkManager::cleanup()
{
    if (!m_ready)
        return;
    const QString left = ip({"-4", "route", "show", "root", "198.51.100.0/24"});
    if (left == Foreign && appliedRoutesOfVeth0(m_rig.busAddress()).isEmpty())
        return;
    m_rig.grant(NetworkManagerRig::PolkitGrant::ActiveSession);
    m_rig.nmcli({"device", "reapply", "veth0"});
    testsupport::runIp({"route", "flush", RouteAddress + QStringLiteral("/32")});
    testsupport::runIp(
        {"route", "replace", "198.51.100.99", "via", "192.0.2.2", "dev", "veth0", "metric", "77"});
    QFAIL(qPrintable(QStringLiteral("left behind: %1").arg(left)));
}

// The route takes the interface of the gateway's neighbour entry.
void TestMasterRouteNetworkManager::addGatewayNeighbour()
{
    QFile address(QStringLiteral("/sys/class/net/veth1/address"));
    QVERIFY(address.open(QIODevice::ReadOnly));
    IP("neigh", "replace", NetworkManagerRig::Gateway, "lladdr",
       QString::fromLatin1(address.readAll().trimmed()), "dev", "veth0", "nud", "permanent");
}

void TestMasterRouteNetworkManager::layersChooseHowToPin_data()
{
    QTest::addColumn<bool>("asRoot");
    QTest::addColumn<bool>("networkManagerRuns");
    QTest::addColumn<bool>("polkitGrants");
    QTest::addColumn<bool>("pinned");
    QTest::addColumn<QString>("heldByNetworkManager");
    QTest::addColumn<QString>("why");

    QTest::newRow("root: netlink itself") << true << true << true << true << QString() << QString();
    QTest::newRow("desktop user: through NetworkManager")
        << false << true << true << true << QStringLiteral("198.51.100.7 taverin.route-pin")
        << QString();
    QTest::newRow("desktop user refused by polkit: no pin, why")
        << false << true << false << false << QString() << RefusedLine;
    QTest::newRow("desktop user without NetworkManager: no pin, why")
        << false << false << true << false << QString() << NotPinnedLine;
}

void TestMasterRouteNetworkManager::layersChooseHowToPin()
{
    REQUIRE_RIG();
    QFETCH(bool, asRoot);
    QFETCH(bool, networkManagerRuns);
    QFETCH(bool, polkitGrants);
    QFETCH(bool, pinned);
    QFETCH(QString, heldByNetworkManager);
    QFETCH(QString, why);
    const QString before = kernelRoutes();
    QVERIFY(before.contains(Foreign));
    if (!networkManagerRuns)
        QVERIFY(m_rig.stopNetworkManager());
    if (!polkitGrants)
        QVERIFY(m_rig.grant(NetworkManagerRig::PolkitGrant::None));
    LayersClient client;
    const bool started = client.start(asRoot);
    const bool pinAsked = started && client.pin();
    const QString kernel = ip({"-4", "route", "show", RouteAddress});
    const QString held = networkManagerRuns ? appliedRoutesOfVeth0(m_rig.busAddress()) : QString();
    const QStringList files = filesNamingTheRouteAddress();
    const bool closed = pinAsked && client.close();
    if (!polkitGrants)
        QVERIFY(m_rig.grant(NetworkManagerRig::PolkitGrant::ActiveSession));
    if (!networkManagerRuns) {
        QString whyNot;
        QVERIFY2(m_rig.restartNetworkManager(&whyNot), qPrintable(whyNot));
        // Activating veth0 again took its routes down and up: the foreign one too.
        addGatewayNeighbour();
        IP("route", "replace", "198.51.100.99", "via", "192.0.2.2", "dev", "veth0", "metric", "77");
    }
    QVERIFY2(closed, qPrintable(client.output()));
    QCOMPARE(kernel, pinned ? Pinned : QString());
    QCOMPARE(held, heldByNetworkManager);
    // Never saved: no profile or state file names the address.
    QCOMPARE(files, QStringList());
    // What the program said about the route (the probes have their own say).
    QStringList lines = client.output().split(u'\n', Qt::SkipEmptyParts);
    lines.removeIf([](const QString &line) {
        return !line.startsWith(u"taverin: ") || !line.contains(u" route ");
    });
    QCOMPARE(lines, why.isEmpty() ? QStringList() : QStringList{why});
    // The close took back the pin and only the pin.
    QCOMPARE(kernelRoutes(), before);
    QCOMPARE(appliedRoutesOfVeth0(m_rig.busAddress()), QString());
}

void TestMasterRouteNetworkManager::killedClientsPinGoesAtNextStart()
{
    REQUIRE_RIG();
    const QString before = kernelRoutes();
    {
        LayersClient crashed;
        QVERIFY(crashed.start(false));
        QVERIFY(crashed.pin());
        crashed.kill();
    }
    // NetworkManager keeps what the dead client pinned...
    QCOMPARE(ip({"-4", "route", "show", RouteAddress}), Pinned);
    // ...until the desktop user starts the client again (NetworkManager may take the route
    // out of the kernel's table a moment after it answered).
    LayersClient next;
    QVERIFY(next.start(false));
    QTRY_COMPARE_WITH_TIMEOUT(ip({"-4", "route", "show", RouteAddress}), QString(), 5000);
    QCOMPARE(kernelRoutes(), before);
    QCOMPARE(appliedRoutesOfVeth0(m_rig.busAddress()), QString());
    QVERIFY2(next.close(), qPrintable(next.output()));
}

void TestMasterRouteNetworkManager::connectAndCloseAsDesktopUser()
{
    REQUIRE_RIG();
    QCOMPARE(m_rig.useStandInPppd(QStringLiteral("up")), QString());
    const QString before = ip({"-4", "route", "show"});
    const QString profiles = m_rig.nmcli({"-t", "-f", "NAME", "connection", "show"});

    QProcess session;
    session.setProcessChannelMode(QProcess::MergedChannels);
    session.start(QCoreApplication::applicationFilePath(),
                  {QStringLiteral("--window-as-user"), m_rig.busAddress()});
    const bool finished = session.waitForFinished(120000);
    m_rig.unbind(QStringLiteral("/usr/sbin/pppd"));
    const QString output = QString::fromUtf8(session.readAll());
    QVERIFY2(finished && session.exitStatus() == QProcess::NormalExit && session.exitCode() == 0,
             qPrintable(output));
    QVERIFY2(output.contains(QStringLiteral("Totals: 3 passed, 0 failed")), qPrintable(output));
    // Nothing of the client is left: no route, no profile.
    QCOMPARE(ip({"-4", "route", "show"}), before);
    QCOMPARE(appliedRoutesOfVeth0(m_rig.busAddress()), QString());
    QCOMPARE(m_rig.nmcli({"-t", "-f", "NAME", "connection", "show"}), profiles);
}

// The desktop user's session in the child process: log in, connect, disconnect, close.
class DesktopUserSession : public QObject
{
    Q_OBJECT

public:
    explicit DesktopUserSession(QString busAddress) : m_busAddress(std::move(busAddress)) {}

private slots:
    void connectPinsTheRouteOutsideTheTunnelAndCloseRemovesIt();

private:
    QString m_busAddress;
};

void DesktopUserSession::connectPinsTheRouteOutsideTheTunnelAndCloseRemovesIt()
{
    testsupport::TestEnvironment env(Master, Master);
    platform::NetworkManagerRoutingOptions routingOptions;
    routingOptions.busAddress = m_busAddress;
    routingOptions.report = [](const std::string &line) { qWarning("%s", line.c_str()); };
    platform::NetworkManagerRoutingTable routing(routingOptions);
    platform::NetworkManagerDialerOptions dialerOptions;
    dialerOptions.busAddress = m_busAddress;
    dialerOptions.pppDevice = {}; // the plugin's pppd is a stand-in
    platform::NetworkManagerDialer dialer(dialerOptions);
    app::services().routing = &routing;
    app::services().dialer = &dialer;
    const std::unique_ptr<devbackend::DevBackend> backend = testsupport::startBackend(Master);
    backend->setRouteAddress(RouteAddress);
    QTemporaryDir programFolder;
    app::ProgramFolder() = programFolder.path() + u'/';
    QList<int> exitCodes;
    mainwindow::Tfrmmain window([&exitCodes](int code) { exitCodes.append(code); });
    testsupport::whenModalShows([](QDialog *login) {
        login->findChild<QLineEdit *>("edt_user")->setText("alice");
        login->findChild<QLineEdit *>("edt_pass")->setText("secret1");
        QMetaObject::invokeMethod(login->findChild<QPushButton *>("btn_login"), "click");
    });
    window.FormCreate();
    QVERIFY(app::client().LoggedIn);
    window.show();
    const auto status = [&window] { return window.findChild<QLabel *>("statuslabel")->text(); };

    window.findChild<QPushButton *>("btn_conn")->click();
    // Pinned before the dial starts.
    QCOMPARE(ip({"-4", "route", "show", RouteAddress}), Pinned);
    QVERIFY(app::client().MasterRouteAdded);
    QTRY_COMPARE_WITH_TIMEOUT(dialer.connectState(), platform::DialStates::Connected, 30000);
    window.connectionController().dialupstatusTimer();
    QCOMPARE(status(), QStringLiteral("连接成功"));
    // The tunnel carries everything but the route address.
    QVERIFY2(ip({"route", "get", RouteAddress}).startsWith(Pinned.section(u' ', 0, 4)),
             qPrintable(ip({"route", "get", RouteAddress})));
    QVERIFY2(ip({"route", "get", "198.51.100.70"}).contains(QStringLiteral(" dev ppp0 ")),
             qPrintable(ip({"route", "get", "198.51.100.70"})));

    window.findChild<QPushButton *>("btn_disconn")->click();
    QCOMPARE(status(), QStringLiteral("连接已经断开"));
    // A disconnect leaves the route; the close takes it back.
    QCOMPARE(ip({"-4", "route", "show", RouteAddress}), Pinned);
    window.close();
    QCOMPARE(exitCodes, QList<int>{0});
    QCOMPARE(ip({"-4", "route", "show", RouteAddress}), QString());
}

// As root or as the desktop user: the program's platform layers, which pin the route and
// take it back when told to.
static int layersClient(bool asRoot)
{
    if (!asRoot && !NetworkManagerRig::becomeUnprivilegedUser()) {
        std::printf("cannot become %s\n", NetworkManagerRig::unprivilegedUser);
        return 1;
    }
    QTemporaryDir settings;
    app::Configuration config;
    config.dialer = QStringLiteral("pppd");
    config.settingsDir = settings.path();
    app::PlatformLayers layers(config);
    layers.install(app::services());
    app::client().MasterRouteAddress = RouteAddress;
    std::vector<routes::Tmyrouter> list(routes::RouterListSize);
    routes::MasterRoute master(list);
    std::printf("started\n");
    std::fflush(stdout);
    for (std::string line; std::getline(std::cin, line);) {
        if (line == "pin") {
            master.PrepareMasterRoute(QStringLiteral("aa"));
            master.AddMasterRoute();
            std::printf("pinned\n");
        } else if (line == "close") {
            master.DeleteListedRoutes();
            std::printf("closed\n");
            return 0;
        }
        std::fflush(stdout);
    }
    return 0;
}

static int sessionAsDesktopUser(const QString &busAddress)
{
    if (!NetworkManagerRig::becomeUnprivilegedUser()) {
        std::printf("cannot become %s\n", NetworkManagerRig::unprivilegedUser);
        return 1;
    }
    DesktopUserSession session(busAddress);
    return QTest::qExec(&session, QStringList{QCoreApplication::applicationFilePath()});
}

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    if (argc == 3 && QByteArray(argv[1]) == "--layers-as")
        return layersClient(QByteArray(argv[2]) == "root");
    if (argc == 3 && QByteArray(argv[1]) == "--window-as-user")
        return sessionAsDesktopUser(QString::fromLocal8Bit(argv[2]));
    TestMasterRouteNetworkManager test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_masterroutenetworkmanager.moc"
