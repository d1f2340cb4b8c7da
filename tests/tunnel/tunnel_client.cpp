// The client end to end in the tunnel rig's guest (scripts/tunnel-test): the main window,
// off screen, logged in to a local back end on the physical side of the rig, connects over
// real PPTP and L2TP links with the pppd dialer and the kernel's routing table, and every
// case asserts on what the kernel and the back end saw.
#include "RigClient.h"

#include "app/ClientState.h"
#include "app/Services.h"
#include "connection/L2tpEnablement.h"
#include "mainwindow/Tfrmmain.h"
#include "platform/dialer/PppdDialer.h"
#include "platform/routing/NetlinkRoutingTable.h"
#include "support/ModalWindows.h"
#include "support/TestEnvironment.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QDir>
#include <QElapsedTimer>
#include <QLabel>
#include <QLineEdit>
#include <QMutex>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpression>
#include <QTest>
#include <QThread>
#include <QTimer>

#include <csignal>
#include <fcntl.h>
#include <sched.h>
#include <unistd.h>

using mainwindow::Tfrmmain;
using tunnelrig::MachineState;
using namespace std::chrono_literals;

using tunnelrig::BackendInServerNamespace;
using tunnelrig::L2tpLine;
using tunnelrig::PptpLine;
using tunnelrig::WrongLine;

namespace {

// One MiB goes through the tunnel in each transfer case; the traffic check divides it by 1000, so
// the label must reach at least 1048 KB (1048576 / 1000 in integer division).
constexpr qint64 kTransferBytes = 1024 * 1024;

// Looks the named object up among all of parent's descendants by object name. A missing one ends
// the whole run with qFatal instead of failing a single case, so a renamed widget shows at once
// rather than as a null pointer later.
template <typename T> T *child(QObject *parent, const char *name)
{
    T *found = parent->findChild<T *>(QLatin1String(name));
    if (found == nullptr)
        qFatal("no %s", name);
    return found;
}

} // namespace

class TunnelClient : public QObject
{
    Q_OBJECT

private slots:
    // Outside the rig every case is skipped. The back end is started once for all cases, and the
    // machine's state is taken only after it listens, so whatever starting it changes is part of
    // the baseline each cleanup compares against.
    void initTestCase()
    {
        QString whyNot;
        if (!tunnelrig::Rig::fromEnvironment(m_rig, whyNot))
            QSKIP(qPrintable(whyNot));
        m_backend = std::make_unique<BackendInServerNamespace>(tunnelrig::backendData(m_rig),
                                                               m_rig.backend);
        m_backend->start();
        QVERIFY2(m_backend->waitUntilListening(), "the back end could not listen");
        m_before = MachineState::now();
    }

    void cleanupTestCase()
    {
        // Null when initTestCase skipped before creating it. Otherwise it asks the back end to
        // stop and blocks until it has.
        if (m_backend) {
            m_backend->quit();
            m_backend->wait();
        }
    }

    // Each case gets a fresh environment and dialer. app::services() keeps raw pointers to
    // m_dialer and m_routing, so both must outlive the window that uses them.
    void init()
    {
        m_env = std::make_unique<testsupport::TestEnvironment>(m_rig.backend, m_rig.backend);
        m_dialer = std::make_unique<platform::PppdDialer>(tunnelrig::dialerOptions());
        app::services().dialer = m_dialer.get();
        app::services().routing = &m_routing;
        // As the client's start does.
        connection::SeedL2tpSwitch();
    }

    // The window goes first so nothing still calls the dialer; then the dialer, then the
    // environment. The machine must then match the snapshot from initTestCase, and the difference
    // is the failure message.
    void cleanup()
    {
        m_window.reset();
        m_dialer.reset();
        m_env.reset();
        const MachineState after = MachineState::now();
        QVERIFY2(after == m_before, qPrintable(m_before.difference(after)));
    }

    // Each row pairs a line name with its protocol flag and with the server address the heartbeat
    // must report.
    void connectsAndDisconnects_data()
    {
        QTest::addColumn<QString>("line");
        QTest::addColumn<bool>("l2tp");
        QTest::addColumn<QString>("server");
        QTest::newRow("PPTP") << PptpLine << false << m_rig.serverMppe;
        QTest::newRow("L2TP") << L2tpLine << true << m_rig.serverL2tp;
    }

    // "连  接" to "连接成功" over a real tunnel; traffic shows in the traffic line, the
    // heartbeat carries the tunnel's addresses and leaves through the physical side;
    // "断  开" and closing give back the routes and the resolver.
    void connectsAndDisconnects()
    {
        QFETCH(QString, line);
        QFETCH(bool, l2tp);
        QFETCH(QString, server);
        logIn(false);
        const QString interfaceName = connectTo(line, l2tp);
        // An empty interface name means the link never reached "连接成功".
        QVERIFY(!interfaceName.isEmpty());
        // No message box may have been shown on the way up.
        QVERIFY(m_env->boxes.texts().isEmpty());

        // Everything through the tunnel; the VPN server and the back end's pinned route
        // address through the physical gateway.
        QCOMPARE(tunnelrig::deviceFor(QStringLiteral("203.0.113.77")), interfaceName);
        QCOMPARE(tunnelrig::deviceFor(server), m_rig.physicalInterface);
        QCOMPARE(tunnelrig::deviceFor(m_rig.backend), m_rig.physicalInterface);
        QCOMPARE(tunnelrig::gatewayFor(m_rig.backend), m_rig.gateway);

        // Real traffic makes the traffic line grow.
        const QString serverTunnelAddress = tunnelrig::peerOf(interfaceName);
        // peerOf gives the server's end of the tunnel, where the sink port takes the data.
        QVERIFY(tunnelrig::sendBytes(serverTunnelAddress, m_rig.sinkPort, kTransferBytes));
        QLabel *datalabel = child<QLabel>(m_window.get(), "datalabel");
        // Capture 1 is the first KB figure of the traffic line; only it is checked.
        const QRegularExpression traffic(QStringLiteral("^已加速:(\\d+)KB/(\\d+)KB  在线时间:"));
        // Polls up to 20 s until the label shows at least kTransferBytes / 1000, i.e. 1048 KB.
        QTRY_VERIFY_WITH_TIMEOUT(traffic.match(datalabel->text()).hasMatch() &&
                                     traffic.match(datalabel->text()).captured(1).toLongLong() >=
                                         kTransferBytes / 1000,
                                 20000);
        const qint64 shownKb = traffic.match(datalabel->text()).captured(1).toLongLong();
        // The kernel's transmit count for the interface, in the same 1000-byte units. The label
        // may exceed it by at most 1 KB: with tx_bytes 1100000 the count is 1100, so a label of up
        // to 1101 passes.
        const qint64 countedKb =
            tunnelrig::readFile("/sys/class/net/" + interfaceName + "/statistics/tx_bytes")
                .trimmed()
                .toLongLong() /
            1000;
        QVERIFY2(shownKb <= countedKb + 1, qPrintable(datalabel->text()));

        // The heartbeat, made due now rather than in 218 s.
        const qsizetype asked = m_backend->requests().size();
        // A 500 ms interval makes the next heartbeat due almost at once; the timer is stopped as
        // soon as one has been logged.
        child<QTimer>(m_window.get(), "statuscheck")->start(500);
        QTRY_VERIFY_WITH_TIMEOUT(heartbeatsAfter(asked) > 0, 20000);
        child<QTimer>(m_window.get(), "statuscheck")->stop();
        const devbackend::LoggedRequest heartbeat = lastHeartbeat();
        // The heartbeat must name the row's VPN server and the tunnel's local address.
        QCOMPARE(heartbeat.field(QStringLiteral("serverip")), server);
        QCOMPARE(heartbeat.field(QStringLiteral("clientip")), tunnelrig::addressOf(interfaceName));
        QCOMPARE(heartbeat.peer, QStringLiteral("192.0.2.2"));

        QTest::mouseClick(child<QPushButton>(m_window.get(), "btn_disconn"), Qt::LeftButton);
        QCOMPARE(child<QLabel>(m_window.get(), "statuslabel")->text(),
                 QStringLiteral("连接已经断开"));
        // Once the interface has no IPv4 address, the link is down.
        QVERIFY(tunnelrig::addressOf(interfaceName).isEmpty());
        // The pinned route stays until the window closes; nothing else is left.
        MachineState disconnected = MachineState::now();
        // The back end's route via the physical gateway is still present at this point.
        QVERIFY(disconnected.routes.contains(m_rig.backend.toUtf8() + " via " +
                                             m_rig.gateway.toUtf8()));
        // Routes are taken from the baseline so that the comparison checks everything else the
        // dial touched.
        disconnected.routes = m_before.routes;
        QVERIFY2(disconnected == m_before, qPrintable(m_before.difference(disconnected)));
        // Closing the form removes the remaining pinned route; cleanup verifies the routes.
        m_window->FormClose();
    }

    // The silent server gets 40 s of patience because only the window's own 15 s time-out ends
    // that dial, on top of the time to start it.
    void failedConnectsTellWhy_data()
    {
        QTest::addColumn<QString>("line");
        QTest::addColumn<QString>("status");
        QTest::addColumn<int>("patienceMs");
        QTest::newRow("wrong password")
            << WrongLine << QStringLiteral("错误：691 用户名和密码无法验证") << 30000;
        QTest::newRow("control connection dropped mid-call")
            << tunnelrig::CutLine << QStringLiteral("错误：629 无法连接，请更换线路") << 30000;
        QTest::newRow("name does not resolve")
            << tunnelrig::NamelessLine << QStringLiteral("错误：868 无法连接，请更换线路") << 30000;
        QTest::newRow("server answers LCP, never authenticates")
            << tunnelrig::MuteLine << QStringLiteral("错误：930 服务器无法进行身份验证") << 30000;
        // The dial stays in progress; the window's 15 s time-out ends it.
        QTest::newRow("server never answers")
            << tunnelrig::SilentLine << QStringLiteral("不能连接，请更换其它线路再试") << 40000;
    }

    // The window says why, goes back to idle, and nothing of the dial is left.
    void failedConnectsTellWhy()
    {
        QFETCH(QString, line);
        QFETCH(QString, status);
        QFETCH(int, patienceMs);
        logIn(false);
        // False when the line cannot be chosen in the window.
        QVERIFY(tunnelrig::selectLine(*m_window, line, false));
        QTest::mouseClick(child<QPushButton>(m_window.get(), "btn_conn"), Qt::LeftButton);
        QLabel *statuslabel = child<QLabel>(m_window.get(), "statuslabel");
        QTRY_COMPARE_WITH_TIMEOUT(statuslabel->text(), status, patienceMs);
        // Idle means "btn_conn" is enabled again and "btn_disconn" is not.
        QVERIFY(child<QPushButton>(m_window.get(), "btn_conn")->isEnabled());
        QVERIFY(!child<QPushButton>(m_window.get(), "btn_disconn")->isEnabled());
        QVERIFY(m_env->boxes.texts().isEmpty());
        // The dial's pppd, pptp and xl2tpd processes must all be gone within 15 s.
        QVERIFY(tunnelrig::waitFor([] { return tunnelrig::dialProcesses().isEmpty(); }, 15s));
        m_window->FormClose();
    }

    // With "断线重拨" ticked, a link the server drops is dialled again by the supervision.
    void droppedLinkIsRedialled()
    {
        // true ticks the redial option during login.
        logIn(true);
        const QString first = connectTo(PptpLine, false);
        QVERIFY(!first.isEmpty());
        // False when no server pppd for the MPPE options was found or the kill failed.
        QVERIFY(killServerPppd());
        QLabel *status = child<QLabel>(m_window.get(), "statuslabel");
        // The drop is seen within 20 s and the line dialled again at once.
        QTRY_VERIFY_WITH_TIMEOUT(status->text() != QStringLiteral("连接成功"), 30000);
        QTRY_COMPARE_WITH_TIMEOUT(status->text(), QStringLiteral("连接成功"), 60000);
        // Traffic for an outside address must again leave by a ppp device.
        QVERIFY(tunnelrig::waitFor(
            [] { return tunnelrig::deviceFor(QStringLiteral("203.0.113.77")).startsWith("ppp"); },
            10s));
        QTest::mouseClick(child<QPushButton>(m_window.get(), "btn_disconn"), Qt::LeftButton);
        m_window->FormClose();
    }

private:
    void logIn(bool redial)
    {
        // A new window for each case; the int callback is ignored.
        m_window = std::make_unique<Tfrmmain>([](int) {});
        tunnelrig::logIn(*m_window, redial);
        QVERIFY(app::client().LoggedIn);
    }

    QString connectTo(const QString &line, bool l2tp)
    {
        qint64 milliseconds = 0;
        // Fills milliseconds with the time from "连  接" to "连接成功"; it is logged only when the link
        // came up.
        const QString interfaceName = tunnelrig::connectTo(*m_window, line, l2tp, &milliseconds);
        if (!interfaceName.isEmpty())
            qInfo("%s: \"连  接\" to \"连接成功\" in %lld ms", l2tp ? "L2TP" : "PPTP",
                  milliseconds);
        return interfaceName;
    }

    qsizetype heartbeatsAfter(qsizetype index) const
    {
        const QList<devbackend::LoggedRequest> all = m_backend->requests();
        // Counts heartbeat requests from index on. std::min clamps the start so an index past the
        // end counts 0 instead of forming an invalid iterator: index 5 with 3 requests starts at
        // end().
        return std::count_if(all.begin() + std::min(index, all.size()), all.end(),
                             [](const devbackend::LoggedRequest &request) {
                                 return request.path.endsWith(QLatin1String("statuscheck7193.php"));
                             });
    }

    devbackend::LoggedRequest lastHeartbeat() const
    {
        const QList<devbackend::LoggedRequest> all = m_backend->requests();
        // Newest first, so the most recent heartbeat is returned; a default-constructed request
        // when none was logged.
        for (auto request = all.rbegin(); request != all.rend(); ++request)
            if (request->path.endsWith(QLatin1String("statuscheck7193.php")))
                return *request;
        return {};
    }

    static bool killServerPppd()
    {
        for (const QString &id :
             QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
            QByteArray commandLine =
                tunnelrig::readFile(QStringLiteral("/proc/%1/cmdline").arg(id));
            commandLine.replace('\0', ' ');
            // Only the first pppd using /etc/ppp/options.mppe is killed; true only if SIGKILL was
            // delivered.
            if (commandLine.startsWith("/usr/sbin/pppd") &&
                commandLine.contains("/etc/ppp/options.mppe"))
                return ::kill(id.toInt(), SIGKILL) == 0;
        }
        // No matching process was found.
        return false;
    }

    tunnelrig::Rig m_rig;
    MachineState m_before;
    std::unique_ptr<BackendInServerNamespace> m_backend;
    std::unique_ptr<testsupport::TestEnvironment> m_env;
    std::unique_ptr<platform::PppdDialer> m_dialer;
    // Lives for the whole run; app::services().routing points at it.
    platform::NetlinkRoutingTable m_routing;
    // Declared last, so it is destroyed before the dialer, the environment and the routing table
    // it may still use.
    std::unique_ptr<Tfrmmain> m_window;
};

// A full application object, since the main window is a widget.
QTEST_MAIN(TunnelClient)
#include "tunnel_client.moc"
