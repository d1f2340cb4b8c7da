#include "routes/MasterRoute.h"

#include "app/ClientState.h"
#include "app/Services.h"
#include "mainwindow/Tfrmmain.h"
#include "platform/routing/NetlinkRoutingTable.h"

#include "support/ModalWindows.h"
#include "support/NetworkNamespace.h"
#include "support/TestEnvironment.h"

#include <QComboBox>
#include <QDialog>
#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>

namespace {

// Addresses handed to TestEnvironment and to the development backend in
// routeAddressFromTheNetCheck.
const QString Master1 = QStringLiteral("127.0.64.1");
const QString Master2 = QStringLiteral("127.0.64.2");
// The default route as ip prints it once initTestCase has added it.
const QString DefaultRoute = QStringLiteral("default via 10.77.0.254 dev vt0 metric 25");
const QString Pinned =
    QStringLiteral("198.51.100.7 via 10.77.0.254 dev vt0 proto static metric 10");

// ip's output, trimmed, and its exit code where asked for.
QString ip(const QStringList &arguments, int *exitCode = nullptr)
{
    const testsupport::IpResult result = testsupport::runIp(arguments);
    if (exitCode)
        *exitCode = result.exitCode;
    return result.output.trimmed();
}

} // namespace

// The host route against the real kernel, in a network namespace of this test's own: it
// goes away with the test process, so the machine's routing table is never touched.
class TestMasterRouteKernel : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void pinsTheRouteThroughTheGateway_data();
    void pinsTheRouteThroughTheGateway();
    void closeRemovesHostRoutesToTheDestinationOnly();
    void closeWithoutConnectRemovesNothing();
    void unpinnableAddresses_data();
    void unpinnableAddresses();
    void routeAddressFromTheNetCheck_data();
    void routeAddressFromTheNetCheck();

private:
    static QStringList routeTable();
    static void addGatewayNeighbour();

    QString m_skipReason;
    platform::NetlinkRoutingTable m_routing;
    app::Services m_saved;
    std::vector<routes::Tmyrouter> m_list;
};

QStringList TestMasterRouteKernel::routeTable()
{
    // Each line is trimmed, so comparisons of whole tables do not depend on ip's trailing blanks.
    QStringList lines = ip({"-4", "route", "show", "table", "main"}).split('\n');
    for (QString &line : lines)
        line = line.trimmed();
    return lines;
}

void TestMasterRouteKernel::addGatewayNeighbour()
{
    int status = 0;
    // A permanent entry, so the gateway's neighbour entry cannot age out during a test.
    ip({"neigh", "add", "10.77.0.254", "lladdr", "00:1a:2b:3c:4d:5e", "dev", "vt0", "nud",
        "permanent"},
       &status);
    // A failing QCOMPARE here returns only from this helper; the calling test is still marked as
    // failed.
    QCOMPARE(status, 0);
}

void TestMasterRouteKernel::initTestCase()
{
    // If the namespace cannot be entered, the reason is stored and every test is skipped; no route
    // is set up on the host.
    if (!testsupport::enterPrivateNetworkNamespace(&m_skipReason))
        return;
    int status = 0;
    for (const QStringList &step :
         {QStringList{"link", "set", "lo", "up"},
          QStringList{"link", "add", "vt0", "type", "veth", "peer", "name", "vt1"},
          QStringList{"addr", "add", "10.77.0.1/24", "dev", "vt0"},
          QStringList{"link", "set", "vt0", "up"}, QStringList{"link", "set", "vt1", "up"},
          QStringList{"route", "add", "default", "via", "10.77.0.254", "dev", "vt0", "metric",
                      "25"}}) {
        const QString output = ip(step, &status);
        if (status != 0) {
            m_skipReason = QStringLiteral("cannot set up the test network: ip %1: %2")
                               .arg(step.join(' '), output);
            return;
        }
    }
}

void TestMasterRouteKernel::init()
{
    if (!m_skipReason.isEmpty())
        QSKIP(qPrintable(m_skipReason));
    // Saved whole so cleanup can restore it after the routing service is swapped for the kernel
    // table.
    m_saved = app::services();
    app::services().routing = &m_routing;
    app::client().MasterRouteAddress = QStringLiteral("198.51.100.7");
    // Client state is shared by all tests, so a flag left over from an earlier test is cleared
    // here.
    app::client().MasterRouteAdded = false;
    m_list.assign(routes::RouterListSize, {});
}

void TestMasterRouteKernel::cleanup()
{
    if (!m_skipReason.isEmpty())
        return;
    ip({"route", "flush", "root", "198.51.100.0/24"});
    ip({"neigh", "flush", "dev", "vt0", "nud", "all"});
    ip({"route", "del", "default", "via", "10.77.0.253", "dev", "vt0"});
    app::services() = m_saved;
}

void TestMasterRouteKernel::pinsTheRouteThroughTheGateway_data()
{
    QTest::addColumn<QStringList>("neighbours"); // addresses with an entry on vt0
    QTest::addColumn<bool>("secondDefault");
    QTest::addColumn<QString>("route");

    const QString pinned =
        QStringLiteral("198.51.100.7 via 10.77.0.254 dev vt0 proto static metric 10");
    QTest::newRow("gateway's neighbour entry present")
        << QStringList{"10.77.0.254"} << false << pinned;
    QTest::newRow("no entry for the gateway: the last entry's interface")
        << QStringList{"10.77.0.9"} << false << pinned;
    // The second default route gets metric 5, below the first one's 25, and the pinned route is
    // expected through it.
    QTest::newRow("two default routes: the one listed first")
        << QStringList{"10.77.0.254", "10.77.0.253"} << true
        << QStringLiteral("198.51.100.7 via 10.77.0.253 dev vt0 proto static metric 10");
    // No neighbour entries on vt0, so ip is expected to show no route to the address.
    QTest::newRow("no neighbours: an interface that does not exist, nothing made")
        << QStringList{} << false << QString();
}

void TestMasterRouteKernel::pinsTheRouteThroughTheGateway()
{
    QFETCH(QStringList, neighbours);
    QFETCH(bool, secondDefault);
    QFETCH(QString, route);
    int status = 0;
    for (const QString &neighbour : neighbours) {
        ip({"neigh", "add", neighbour, "lladdr", "00:1a:2b:3c:4d:5e", "dev", "vt0", "nud",
            "permanent"},
           &status);
        QCOMPARE(status, 0);
    }
    if (secondDefault) {
        const QString output =
            ip({"route", "add", "default", "via", "10.77.0.253", "dev", "vt0", "metric", "5"},
               &status);
        QVERIFY2(status == 0, qPrintable(output));
    }
    routes::MasterRoute master(m_list);

    master.PrepareMasterRoute("aa");
    master.AddMasterRoute();

    // Exactly one line is expected for the destination, via the gateway with metric 10 and proto
    // static.
    QCOMPARE(ip({"-4", "route", "show", "198.51.100.7"}), route);
    QVERIFY(app::client().MasterRouteAdded);
}

void TestMasterRouteKernel::closeRemovesHostRoutesToTheDestinationOnly()
{
    app::client().MasterRouteAddress = QStringLiteral("198.51.100.8");
    addGatewayNeighbour();
    int status = 0;
    // A host route to the same address that was there before the client ran goes too; a
    // network that starts at that address stays.
    for (const char *destination : {"198.51.100.8/32", "198.51.100.8/29"}) {
        ip({"route", "add", destination, "via", "10.77.0.2", "dev", "vt0", "metric", "99"},
           &status);
        QCOMPARE(status, 0);
    }
    routes::MasterRoute master(m_list);
    master.PrepareMasterRoute("aa");
    master.AddMasterRoute();
    // Two /32 lines: the one added above with metric 99 and the one AddMasterRoute pinned.
    QCOMPARE(ip({"-4", "route", "show", "198.51.100.8/32"}).split('\n').size(), 2);
    QStringList others = routeTable();
    // The trailing space matches only the /32 lines, which ip prints without a prefix length, so
    // the /29 line stays in others.
    others.removeIf([](const QString &line) { return line.startsWith("198.51.100.8 "); });

    master.DeleteListedRoutes();

    QVERIFY(ip({"-4", "route", "show", "198.51.100.8/32"}).isEmpty());
    // The rest of the table must come through the delete unchanged, down to the order of its
    // lines.
    QCOMPARE(routeTable(), others);
    QVERIFY(others.contains("198.51.100.8/29 via 10.77.0.2 dev vt0 metric 99"));
}

void TestMasterRouteKernel::closeWithoutConnectRemovesNothing()
{
    const QStringList before = routeTable();
    routes::MasterRoute master(m_list);

    // No PrepareMasterRoute call, so there is no listed destination and the kernel table must not
    // change.
    master.DeleteListedRoutes();

    QCOMPARE(routeTable(), before);
}

void TestMasterRouteKernel::unpinnableAddresses_data()
{
    QTest::addColumn<QString>("address");

    QTest::newRow("this machine's address") << "10.77.0.1";
    QTest::newRow("its network's broadcast") << "10.77.0.255";
    QTest::newRow("loopback") << "127.0.80.1";
    QTest::newRow("link-local") << "169.254.10.1";
    QTest::newRow("multicast") << "224.0.0.251";
    QTest::newRow("limited broadcast") << "255.255.255.255";
}

void TestMasterRouteKernel::unpinnableAddresses()
{
    QFETCH(QString, address);
    addGatewayNeighbour();
    app::client().MasterRouteAddress = address;
    const QStringList before = routeTable();
    routes::MasterRoute master(m_list);

    master.PrepareMasterRoute("aa");
    master.AddMasterRoute();

    QCOMPARE(routeTable(), before);
    QVERIFY(!app::client().MasterRouteAdded);
}

void TestMasterRouteKernel::routeAddressFromTheNetCheck_data()
{
    QTest::addColumn<QString>("routeAddress"); // the last part of the net-check reply
    QTest::addColumn<bool>("pinned");

    const QString master = QStringLiteral("198.51.100.7");
    QTest::newRow("line feed") << master + "\n" << true;
    QTest::newRow("CR LF") << master + "\r\n" << true;
    QTest::newRow("trailing blanks") << master + "  \t " << true;
    QTest::newRow("NUL") << master + QChar(0) << true;
    QTest::newRow("0.0.0.0") << QStringLiteral("0.0.0.0") << false;
}

// Login, connect and close as a user does them, with the kernel's routes in the namespace.
void TestMasterRouteKernel::routeAddressFromTheNetCheck()
{
    QFETCH(QString, routeAddress);
    QFETCH(bool, pinned);
    addGatewayNeighbour();
    testsupport::TestEnvironment env(Master1, Master2);
    // Set after env is built, so the connect goes through the namespace's kernel table.
    app::services().routing = &m_routing;
    env.boxes.queueAnswer(platform::BoxAnswer::Yes); // should the link be up at the close
    const std::unique_ptr<devbackend::DevBackend> backend = testsupport::startBackend(Master1);
    backend->setRouteAddress(routeAddress);
    // The folder holds files the program writes during the run and is removed along with the test;
    // the trailing slash is there because ProgramFolder is used as a path prefix.
    QTemporaryDir programFolder;
    app::ProgramFolder() = programFolder.path() + '/';
    const QStringList before = routeTable();
    QVERIFY(before.contains(DefaultRoute));
    QList<int> exitCodes;
    // Collects each exit code the window reports, so the close can be checked to report exactly
    // one code, 0.
    mainwindow::Tfrmmain window([&exitCodes](int code) { exitCodes.append(code); });
    // Fills in and submits the login dialog as soon as it shows modally during FormCreate.
    testsupport::whenModalShows([](QDialog *login) {
        login->findChild<QLineEdit *>("edt_user")->setText("alice");
        login->findChild<QLineEdit *>("edt_pass")->setText("secret1");
        QTest::keyClick(login->findChild<QLineEdit *>("edt_pass"), Qt::Key_Return);
    });
    window.FormCreate();
    QVERIFY(app::client().LoggedIn);
    // The route address is kept exactly as the backend sent it, trailing characters included.
    QCOMPARE(app::client().NetCheckParts[2], routeAddress);
    window.show();
    QVERIFY(!window.findChild<QComboBox *>("IPAddrTxt")->currentText().isEmpty());

    QTest::mouseClick(window.findChild<QPushButton *>("btn_conn"), Qt::LeftButton);

    // Only a route address that parses leaves a pinned route, shown with the same line as in the
    // direct test.
    QCOMPARE(ip({"-4", "route", "show", "198.51.100.7"}), pinned ? Pinned : QString());
    QCOMPARE(app::client().MasterRouteAdded, pinned);
    QCOMPARE(backend->requests().last().path, QString("/sysadmin/useradmin/ipcheck7193.php"));

    window.close();

    QCOMPARE(exitCodes, QList<int>{0});
    // The close must remove the pinned route and leave the table exactly as it was before login.
    QCOMPARE(routeTable(), before);
}

// A full application object is needed here because the test opens the main window and a modal
// login dialog.
QTEST_MAIN(TestMasterRouteKernel)
#include "tst_masterroutekernel.moc"
