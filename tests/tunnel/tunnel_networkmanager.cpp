// The client end to end in the tunnel rig's guest (scripts/tunnel-test) as an ordinary
// desktop user: once the rig's back end listens, the process becomes nobody for good (no
// capability, no way back), and the main window, off screen, dials through the guest's
// NetworkManager (rig_start_networkmanager in tests/tunnel/guest/rig.sh: polkit gives
// nobody what an active desktop session has), pins the back end's route address through
// NetworkManager as the platform layers do without CAP_NET_ADMIN, and measures latency
// through the probe program, which alone holds CAP_NET_RAW. Every case asserts on what the
// kernel and NetworkManager show.
#include "RigClient.h"

#include "app/ClientState.h"
#include "app/Services.h"
#include "connection/L2tpEnablement.h"
#include "latency/LineTableModel.h"
#include "latency/LineTableView.h"
#include "mainwindow/Tfrmmain.h"
#include "platform/icmp/IcmpProberChoice.h"
#include "platform/icmp/ProbeProgramIcmpProber.h"
#include "platform/networkmanager/NetworkManagerDialer.h"
#include "platform/networkmanager/NetworkManagerRoutingTable.h"
#include "support/TestEnvironment.h"
#include "support/Unprivileged.h"

#include <QDir>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QRegularExpression>
#include <QTest>
#include <QTimer>

#include <unistd.h>

using mainwindow::Tfrmmain;
using tunnelrig::MachineState;
using namespace std::chrono_literals;

using tunnelrig::L2tpLine;
using tunnelrig::PptpLine;
using tunnelrig::WrongLine;

namespace {

constexpr qint64 kTransferBytes = 1024 * 1024;

template <typename T> T *child(QObject *parent, const char *name = nullptr)
{
    T *found =
        name == nullptr ? parent->findChild<T *>() : parent->findChild<T *>(QLatin1String(name));
    if (found == nullptr)
        qFatal("no %s", name == nullptr ? "such child" : name);
    return found;
}

// NetworkManager's VPN profiles this user can see, as "name:device" ("" when inactive).
QStringList vpnProfiles()
{
    QStringList profiles;
    const QByteArray listed = tunnelrig::run(
        QStringLiteral("/usr/bin/nmcli"), {"-t", "-f", "NAME,TYPE,DEVICE", "connection", "show"});
    for (const QByteArray &line : listed.split('\n')) {
        const QList<QByteArray> fields = line.split(':');
        if (fields.size() == 3 && fields[1] == "vpn")
            profiles << QString::fromUtf8(fields[0] + ':' + fields[2]);
    }
    return profiles;
}

// Every pppd, pptp and xl2tpd on the guest (the servers' as well as any dial's), by
// process ID and command line: a dial that ends leaves these as they were before it.
QStringList tunnelProcesses()
{
    QStringList found;
    for (const QString &id :
         QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        const QByteArray name =
            tunnelrig::readFile(QStringLiteral("/proc/%1/comm").arg(id)).trimmed();
        if (name != "pppd" && name != "pptp" && name != "xl2tpd")
            continue;
        QByteArray commandLine = tunnelrig::readFile(QStringLiteral("/proc/%1/cmdline").arg(id));
        commandLine.replace('\0', ' ');
        found << id + u' ' + QString::fromUtf8(commandLine.trimmed());
    }
    found.sort();
    return found;
}

// Whether the main table has a default route through the interface.
bool defaultRouteVia(const QString &interfaceName)
{
    for (const QByteArray &route : tunnelrig::routes().split('\n'))
        if (route.startsWith("default ") && route.contains(" dev " + interfaceName.toUtf8() + ' '))
            return true;
    return false;
}

// The host route the pptp client adds for its server itself ("ADDRESS via GATEWAY dev
// PHYSICAL src CLIENT", no protocol, no metric), which it leaves behind when it ends.
bool isPptpHostRoute(const QByteArray &route, const tunnelrig::Rig &rig)
{
    const QList<QByteArray> words = route.simplified().split(' ');
    return words.size() == 7 && words[1] == "via" && words[2] == rig.gateway.toUtf8() &&
           words[3] == "dev" && words[4] == rig.physicalInterface.toUtf8() && words[5] == "src";
}

// The routes less the pptp client's leftovers, which an earlier case may have left.
QByteArray routesLessPptpHostRoutes(const QByteArray &routes, const tunnelrig::Rig &rig)
{
    QByteArray kept;
    for (const QByteArray &route : routes.split('\n'))
        if (!route.isEmpty() && !isPptpHostRoute(route, rig))
            kept += route + '\n';
    return kept;
}

qint64 transmitted(const QString &interfaceName)
{
    return tunnelrig::readFile("/sys/class/net/" + interfaceName + "/statistics/tx_bytes")
        .trimmed()
        .toLongLong();
}

} // namespace

class TunnelNetworkManager : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        QString whyNot;
        if (!tunnelrig::Rig::fromEnvironment(m_rig, whyNot))
            QSKIP(qPrintable(whyNot));
        // The back end's thread joins the server namespace, which needs root: before the
        // process gives root up.
        m_backend = std::make_unique<tunnelrig::BackendInServerNamespace>(
            tunnelrig::backendData(m_rig), m_rig.backend);
        m_backend->start();
        QVERIFY2(m_backend->waitUntilListening(), "the back end could not listen");

        const std::string refused = testsupport::becomeNobody();
        QVERIFY2(refused.empty(), refused.c_str());
        QVERIFY(::getuid() != 0 && ::geteuid() != 0);
        QCOMPARE(testsupport::statusField("self", "CapEff"), std::string("0000000000000000"));
        QCOMPARE(testsupport::statusField("self", "CapPrm"), std::string("0000000000000000"));

        QVERIFY2(platform::NetworkManagerDialer::serves(platform::VpnStrategy::PptpOnly) &&
                     platform::NetworkManagerDialer::serves(platform::VpnStrategy::L2tpOnly),
                 "NetworkManager with both plugins is not on the system bus");
        // As the client chooses its prober: the user may open no ICMP socket, so it is
        // the probe program, with the capability the rig gave it.
        m_icmp = platform::makeLeastPrivilegedIcmpProber(
            testsupport::builtProbeProgram(),
            [](const std::string &line) { qWarning("prober: %s", line.c_str()); });
        m_probeProgram = dynamic_cast<platform::ProbeProgramIcmpProber *>(m_icmp.get());
        QVERIFY2(m_probeProgram != nullptr, "the client would not probe through the program");
        QVERIFY2(m_icmp->available(), m_icmp->unavailableReason().c_str());
        m_before = stateLessPppLeftovers();
        m_processesBefore = tunnelProcesses();
        QCOMPARE(vpnProfiles(), QStringList());
    }

    void cleanupTestCase()
    {
        if (m_backend) {
            m_backend->quit();
            m_backend->wait();
        }
    }

    void init()
    {
        m_env = std::make_unique<testsupport::TestEnvironment>(m_rig.backend, m_rig.backend);
        m_dialer = std::make_unique<platform::NetworkManagerDialer>();
        app::services().dialer = m_dialer.get();
        // As the client's platform layers choose without CAP_NET_ADMIN.
        m_routing = std::make_unique<platform::NetworkManagerRoutingTable>();
        app::services().routing = m_routing.get();
        app::services().icmp = m_icmp.get();
        connection::SeedL2tpSwitch();
    }

    void cleanup()
    {
        m_window.reset();
        m_dialer.reset();
        m_routing.reset();
        m_env.reset();
        QVERIFY(tunnelrig::waitFor([] { return vpnProfiles().isEmpty(); }, 10s));
        QVERIFY(tunnelrig::waitFor([this] { return tunnelProcesses() == m_processesBefore; }, 15s));
        tunnelrig::waitFor([this] { return stateLessPppLeftovers() == m_before; }, 10s);
        const MachineState after = stateLessPppLeftovers();
        QVERIFY2(after == m_before, qPrintable(m_before.difference(after)));
    }

    // "批量测速" measures every line of the area through the probe program, pass after
    // pass until paused: the servers answer, so each of their rows gets a time; the line
    // whose name does not resolve keeps none.
    void batchTestMeasuresTheLines()
    {
        logIn();
        auto *button = child<QPushButton>(m_window.get(), "btn_speed");
        auto *lines = qobject_cast<latency::LineTableModel *>(
            child<latency::LineTableView>(m_window.get())->model());
        QVERIFY(lines != nullptr);
        QTest::mouseClick(button, Qt::LeftButton);
        QCOMPARE(button->text(), QStringLiteral("暂停测速"));
        const QRegularExpression milliseconds(
            QRegularExpression::anchoredPattern(QStringLiteral("\\d+")));
        // Every line with an address answers; the one whose name does not resolve keeps "NA".
        int answering = 0;
        for (int row = 0; row < lines->rowCount(); ++row)
            answering += lines->record(row).ip != tunnelrig::NamelessHost ? 1 : 0;
        const auto measured = [&] {
            int rows = 0;
            for (int row = 0; row < lines->rowCount(); ++row)
                rows += milliseconds.match(lines->record(row).delay).hasMatch() ? 1 : 0;
            return rows;
        };
        QTRY_COMPARE_WITH_TIMEOUT(measured(), answering, 60000);
        QTest::mouseClick(button, Qt::LeftButton);
        QCOMPARE(button->text(), QStringLiteral("批量测速"));
        for (int row = 0; row < lines->rowCount(); ++row) {
            const catalogue::ps &line = lines->record(row);
            qInfo("batch: %s (%s): %s", qPrintable(line.name), qPrintable(line.ip),
                  qPrintable(line.delay));
            QCOMPARE(milliseconds.match(line.delay).hasMatch(), line.ip != tunnelrig::NamelessHost);
        }
        QVERIFY(m_probeProgram->programPid().has_value());
        m_window->FormClose();
    }

    // "单个测速" sends its series to the chosen line through the probe program.
    void singleTestMeasuresTheLine()
    {
        logIn();
        QVERIFY(tunnelrig::selectLine(*m_window, PptpLine, false));
        QTest::mouseClick(child<QPushButton>(m_window.get(), "cesu"), Qt::LeftButton);
        auto *replies = child<QListWidget>(m_window.get(), "ListBox1");
        QTRY_COMPARE_WITH_TIMEOUT(replies->count(), 7, 20000);
        const QRegularExpression reply(
            QStringLiteral("^%1:  time(<10|=\\d+) ms$").arg(QRegularExpression::escape(PptpLine)));
        for (int row = 0; row < replies->count(); ++row)
            QVERIFY2(reply.match(replies->item(row)->text()).hasMatch(),
                     qPrintable(replies->item(row)->text()));
        QVERIFY(m_probeProgram->programPid().has_value());
        m_window->FormClose();
    }

    void connectsAndDisconnects_data()
    {
        QTest::addColumn<QString>("line");
        QTest::addColumn<bool>("l2tp");
        QTest::addColumn<QString>("server");
        QTest::newRow("PPTP") << PptpLine << false << m_rig.serverMppe;
        QTest::newRow("L2TP") << L2tpLine << true << m_rig.serverL2tp;
    }

    // "连  接" to "连接成功" over a real tunnel that NetworkManager brought up for this
    // user: the default route and the traffic go through it, the server stays on the
    // physical side; "断  开" removes the profile and gives the routes back.
    void connectsAndDisconnects()
    {
        QFETCH(QString, line);
        QFETCH(bool, l2tp);
        QFETCH(QString, server);
        logIn();
        qint64 milliseconds = 0;
        const QString interfaceName = tunnelrig::connectTo(*m_window, line, l2tp, &milliseconds);
        QVERIFY(interfaceName.startsWith(QLatin1String("ppp")));
        qInfo("%s through NetworkManager: \"连  接\" to \"连接成功\" in %lld ms",
              l2tp ? "L2TP" : "PPTP", milliseconds);
        QVERIFY(m_env->boxes.texts().isEmpty());

        // NetworkManager holds the link, under a profile of this user's.
        const QStringList profiles = vpnProfiles();
        QCOMPARE(profiles.size(), 1);
        QVERIFY2(!profiles.first().endsWith(u':'), qPrintable(profiles.first()));

        qInfo("routes while connected:\n%s", tunnelrig::routes().constData());
        QVERIFY2(defaultRouteVia(interfaceName), tunnelrig::routes().constData());
        QCOMPARE(tunnelrig::deviceFor(QStringLiteral("203.0.113.77")), interfaceName);
        QCOMPARE(tunnelrig::deviceFor(server), m_rig.physicalInterface);
        // The back end's route address pinned via the physical gateway, by NetworkManager
        // for this user.
        QVERIFY2(hasPinnedRoute(), tunnelrig::routes().constData());
        QCOMPARE(tunnelrig::deviceFor(m_rig.backend), m_rig.physicalInterface);
        QCOMPARE(tunnelrig::gatewayFor(m_rig.backend), m_rig.gateway);

        // What the socket took leaves through the tunnel soon after.
        const qint64 before = transmitted(interfaceName);
        QVERIFY(
            tunnelrig::sendBytes(tunnelrig::peerOf(interfaceName), m_rig.sinkPort, kTransferBytes));
        QVERIFY2(tunnelrig::waitFor(
                     [&] { return transmitted(interfaceName) - before >= kTransferBytes; }, 20s),
                 qPrintable(QString::number(transmitted(interfaceName) - before)));
        QLabel *datalabel = child<QLabel>(m_window.get(), "datalabel");
        const QRegularExpression traffic(QStringLiteral("^已加速:(\\d+)KB/(\\d+)KB  在线时间:"));
        QTRY_VERIFY_WITH_TIMEOUT(traffic.match(datalabel->text()).captured(1).toLongLong() >=
                                     kTransferBytes / 1000,
                                 20000);

        // The heartbeat, made due now, carries the tunnel's addresses and leaves through
        // the physical side.
        const qsizetype asked = m_backend->requests().size();
        child<QTimer>(m_window.get(), "statuscheck")->start(500);
        QTRY_VERIFY_WITH_TIMEOUT(lastHeartbeatAfter(asked).has_value(), 20000);
        child<QTimer>(m_window.get(), "statuscheck")->stop();
        const devbackend::LoggedRequest heartbeat = *lastHeartbeatAfter(asked);
        QCOMPARE(heartbeat.field(QStringLiteral("serverip")), server);
        QCOMPARE(heartbeat.field(QStringLiteral("clientip")), tunnelrig::addressOf(interfaceName));
        QCOMPARE(heartbeat.peer, QStringLiteral("192.0.2.2"));

        QTest::mouseClick(child<QPushButton>(m_window.get(), "btn_disconn"), Qt::LeftButton);
        QCOMPARE(child<QLabel>(m_window.get(), "statuslabel")->text(),
                 QStringLiteral("连接已经断开"));
        QVERIFY(tunnelrig::waitFor([] { return vpnProfiles().isEmpty(); }, 10s));
        // The pin stays until the window closes, as with the pppd dialer; all other routes
        // are as before.
        QVERIFY(hasPinnedRoute());
        tunnelrig::waitFor(
            [this] { return stateLessPppLeftoversAndPin().routes == m_before.routes; }, 10s);
        QVERIFY2(stateLessPppLeftoversAndPin().routes == m_before.routes,
                 qPrintable(m_before.difference(stateLessPppLeftoversAndPin())));
        expectNoPptpHostRoute(server);
        QVERIFY(tunnelrig::addressOf(interfaceName).isEmpty());
        m_window->FormClose();
        QVERIFY2(!hasPinnedRoute(), tunnelrig::routes().constData());
    }

    // A wrong dial password through NetworkManager is told as the failed login it is.
    void wrongPasswordTellsWhy()
    {
        logIn();
        QVERIFY(tunnelrig::selectLine(*m_window, WrongLine, false));
        QLabel *statuslabel = child<QLabel>(m_window.get(), "statuslabel");
        // Every text the status line shows, to tell what happened when no error comes.
        QStringList shown;
        QTimer watch;
        connect(&watch, &QTimer::timeout, this, [&] {
            if (shown.isEmpty() || shown.last() != statuslabel->text())
                shown << statuslabel->text();
        });
        watch.start(20);
        QTest::mouseClick(child<QPushButton>(m_window.get(), "btn_conn"), Qt::LeftButton);
        QTRY_VERIFY2_WITH_TIMEOUT(statuslabel->text().startsWith(QStringLiteral("错误：")),
                                  qPrintable(shown.join(QStringLiteral(" | "))), 90000);
        watch.stop();
        qInfo("status line: %s", qPrintable(shown.join(QStringLiteral(" | "))));
        qInfo("wrong password through NetworkManager: %s", qPrintable(statuslabel->text()));
        QEXPECT_FAIL("",
                     "NetworkManager's PPTP plugin (1.2.12) reports a failed authentication as "
                     "connect-failed, which the dialer cannot tell from other failed calls",
                     Continue);
        QCOMPARE(statuslabel->text(), QStringLiteral("错误：691 用户名和密码无法验证"));
        QVERIFY(child<QPushButton>(m_window.get(), "btn_conn")->isEnabled());
        QVERIFY(!child<QPushButton>(m_window.get(), "btn_disconn")->isEnabled());
        QVERIFY(m_env->boxes.texts().isEmpty());
        expectNoPptpHostRoute(m_rig.serverPlain);
        m_window->FormClose();
    }

private:
    // The host route to the back end's route address via the physical gateway, at the
    // pin's metric.
    bool isPinnedRoute(const QByteArray &route) const
    {
        return route.startsWith(m_rig.backend.toUtf8() + " via " + m_rig.gateway.toUtf8() +
                                " dev " + m_rig.physicalInterface.toUtf8() + ' ') &&
               route.contains(" metric 10 ");
    }

    bool hasPinnedRoute() const
    {
        const QList<QByteArray> routes = tunnelrig::routes().split('\n');
        return std::any_of(routes.begin(), routes.end(),
                           [this](const QByteArray &route) { return isPinnedRoute(route); });
    }

    std::optional<devbackend::LoggedRequest> lastHeartbeatAfter(qsizetype index) const
    {
        const QList<devbackend::LoggedRequest> all = m_backend->requests();
        for (qsizetype at = all.size() - 1; at >= index; --at)
            if (all.at(at).path.endsWith(QLatin1String("statuscheck7193.php")))
                return all.at(at);
        return std::nullopt;
    }

    // The pptp program that NetworkManager's PPTP plugin starts adds a host route to the
    // server of its own (protocol boot, with a source address) and leaves it when the call
    // ends; the user's client may not remove it. Adopting it through a Reapply does not
    // help: NetworkManager 1.42 gives every route of a connection protocol static, so the
    // kernel keeps the two apart and NetworkManager deletes only its own; a Reapply without
    // preserve-external-ip would delete it, but with every other route on the device that
    // NetworkManager did not make.
    void expectNoPptpHostRoute(const QString &server)
    {
        bool left = false;
        for (const QByteArray &route : tunnelrig::routes().split('\n'))
            left =
                left || (route.startsWith(server.toUtf8() + ' ') && isPptpHostRoute(route, m_rig));
        if (server != m_rig.serverL2tp)
            QEXPECT_FAIL("",
                         "pptp's own host route to the server outlives the call; NetworkManager "
                         "deletes only routes of its own protocol, so removing it needs "
                         "CAP_NET_ADMIN",
                         Continue);
        QVERIFY2(!left, qPrintable(server));
    }

    // The machine's state less what NetworkManager's plugins leave for any user's call:
    // pptp's host routes (asserted on above) and the peer's DNS servers that pppd's
    // usepeerdns writes into /etc/ppp/resolv.conf and never removes; the resolver itself
    // still counts.
    MachineState stateLessPppLeftoversAndPin() const
    {
        MachineState state = stateLessPppLeftovers();
        QByteArray routes;
        for (const QByteArray &route : state.routes.split('\n'))
            if (!route.isEmpty() && !isPinnedRoute(route))
                routes += route + '\n';
        state.routes = routes;
        return state;
    }

    MachineState stateLessPppLeftovers() const
    {
        MachineState state = MachineState::now();
        state.routes = routesLessPptpHostRoutes(state.routes, m_rig);
        const QString peerDns = QStringLiteral("/etc/ppp/resolv.conf");
        if (state.pppFiles.removeAll(peerDns) > 0)
            state.pppFiles.removeAll(QString::fromUtf8(tunnelrig::readFile(peerDns)));
        return state;
    }

    void logIn()
    {
        m_window = std::make_unique<Tfrmmain>([](int) {});
        tunnelrig::logIn(*m_window, false);
        QVERIFY(app::client().LoggedIn);
    }

    tunnelrig::Rig m_rig;
    MachineState m_before;
    QStringList m_processesBefore;
    std::unique_ptr<tunnelrig::BackendInServerNamespace> m_backend;
    std::unique_ptr<platform::IcmpProber> m_icmp;
    platform::ProbeProgramIcmpProber *m_probeProgram = nullptr;
    std::unique_ptr<testsupport::TestEnvironment> m_env;
    std::unique_ptr<platform::NetworkManagerDialer> m_dialer;
    std::unique_ptr<platform::NetworkManagerRoutingTable> m_routing;
    std::unique_ptr<Tfrmmain> m_window;
};

QTEST_MAIN(TunnelNetworkManager)
#include "tunnel_networkmanager.moc"
