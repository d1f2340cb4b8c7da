// The pppd dialer against real servers, in the tunnel rig's guest (scripts/tunnel-test):
// every case asserts on the guest kernel's state and the files and processes a dial
// touches, not on the dialer's word alone.
#include "TunnelRig.h"

#include "platform/dialer/PppdDialer.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTest>

#include <csignal>

using platform::ConnectionHandle;
using platform::DialEntry;
using platform::LinkCounters;
using platform::PppdDialer;
using platform::VpnStrategy;
using tunnelrig::MachineState;
namespace Errors = platform::DialerErrors;
namespace States = platform::DialStates;
using namespace std::chrono_literals;

namespace {

// Time allowed for a link to come up or fail. It also bounds the wait for the helper client's
// first line.
constexpr auto kLinkPatience = 40s;
constexpr qint64 kTransferBytes = 1024 * 1024;

// The reference count of the kernel's ppp_mppe module, which rises while an MPPE link uses it; an
// unreadable value parses as 0.
int mppeUsers()
{
    return tunnelrig::readFile(QStringLiteral("/sys/module/ppp_mppe/refcnt")).trimmed().toInt();
}

// The pid of the server-side pppd that reads the options file, if one runs.
pid_t serverPppd(const QString &optionsFile)
{
    // Same scan as the client test: cmdline NULs become spaces. Answers 0 when no server pppd
    // reads the options file.
    for (const QString &id :
         QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QByteArray commandLine = tunnelrig::readFile(QStringLiteral("/proc/%1/cmdline").arg(id));
        commandLine.replace('\0', ' ');
        if (commandLine.startsWith("/usr/sbin/pppd") && commandLine.contains(optionsFile.toUtf8()))
            return id.toInt();
    }
    return 0;
}

} // namespace

class TunnelDialer : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        QString whyNot;
        if (!tunnelrig::Rig::fromEnvironment(m_rig, whyNot))
            QSKIP(qPrintable(whyNot));
        // The baseline must hold no dial processes, or the leftovers checks would be meaningless.
        m_before = MachineState::now();
        QVERIFY2(m_before.processes.isEmpty(), qPrintable(m_before.processes.join(u'\n')));
    }

    // A fresh dialer per case, so no entry or handle carries over.
    void init() { m_dialer = std::make_unique<PppdDialer>(tunnelrig::dialerOptions()); }

    void cleanup()
    {
        // Destroying the dialer comes first, so whatever it leaves running can end before the
        // comparison.
        m_dialer.reset();
        // A failed case's killed client leaves its janitor a moment's work.
        tunnelrig::waitFor([this] { return MachineState::now() == m_before; }, 15s);
        const MachineState after = MachineState::now();
        QVERIFY2(after == m_before, qPrintable(m_before.difference(after)));
    }

    // serverTunnelAddress is the server's end of the tunnel, which the client interface's peer
    // must equal.
    void dialsEachServer_data()
    {
        QTest::addColumn<QString>("server");
        QTest::addColumn<bool>("l2tp");
        QTest::addColumn<bool>("encrypted");
        QTest::addColumn<QString>("serverTunnelAddress");

        QTest::newRow("PPTP, MS-CHAPv2 and MPPE-128 required")
            << m_rig.serverMppe << false << true << "198.51.100.1";
        QTest::newRow("PPTP without encryption")
            << m_rig.serverPlain << false << false << "198.51.100.2";
        QTest::newRow("PPTP, PAP only") << m_rig.serverPap << false << false << "198.51.100.3";
        QTest::newRow("L2TP, CHAP, beside the system's xl2tpd")
            << m_rig.serverL2tp << true << false << "198.51.100.4";
    }

    // Up with the server's addresses, all traffic through the tunnel but the tunnel's own,
    // the server's name servers in use, 1 MB through it counted; hung up, all as before.
    void dialsEachServer()
    {
        QFETCH(QString, server);
        QFETCH(bool, l2tp);
        QFETCH(bool, encrypted);
        QFETCH(QString, serverTunnelAddress);
        // Read before dialling, so the check can ask only whether this link raised the count.
        const int mppeBefore = mppeUsers();

        QElapsedTimer timer;
        timer.start();
        const ConnectionHandle handle = dial(u"Rig line", server, l2tp);
        QVERIFY(handle != 0);
        // Failure codes lie in 601..1000, so the wait ends on success or on failure; the next
        // check insists on Connected and shows statusText otherwise.
        QVERIFY2(tunnelrig::waitFor(
                     [this] {
                         const std::uint16_t state = m_dialer->connectState();
                         return state == States::Connected || (state > 600 && state <= 1000);
                     },
                     kLinkPatience),
                 "the dial neither came up nor failed");
        QVERIFY2(m_dialer->connectState() == States::Connected,
                 qPrintable(QString::fromStdU16String(m_dialer->statusText())));
        qInfo("link up after %lld ms", timer.elapsed());
        // As the client does once the link is up.
        QCOMPARE(m_dialer->deleteEntry(u"Rig line"), 0u);

        std::u16string address;
        QCOMPARE(m_dialer->tunnelAddress(handle, address), 0u);
        // The route to the server's tunnel end names the ppp interface the dial created.
        const QString interfaceName = tunnelrig::deviceFor(serverTunnelAddress);
        QVERIFY2(interfaceName.startsWith(QLatin1String("ppp")), qPrintable(interfaceName));
        QCOMPARE(tunnelrig::addressOf(interfaceName), QString::fromStdU16String(address));
        QVERIFY(QString::fromStdU16String(address).startsWith(QLatin1String("198.51.100.")));
        QCOMPARE(tunnelrig::peerOf(interfaceName), serverTunnelAddress);
        // Everything else goes through the tunnel, the server itself through the gateway.
        QCOMPARE(tunnelrig::deviceFor(QStringLiteral("203.0.113.77")), interfaceName);
        QCOMPARE(tunnelrig::deviceFor(QStringLiteral("8.8.8.8")), interfaceName);
        // The server itself must still be reached by the physical interface and gateway, or the
        // tunnel would carry its own packets.
        QCOMPARE(tunnelrig::deviceFor(server), m_rig.physicalInterface);
        QCOMPARE(tunnelrig::gatewayFor(server), m_rig.gateway);
        // The machine's own default route stays as it was.
        QVERIFY(tunnelrig::routes().contains("default via " + m_rig.gateway.toUtf8()));
        const QByteArray resolver = tunnelrig::readFile(QStringLiteral("/etc/resolv.conf"));
        // Both name servers the server pushed must appear in resolv.conf.
        QVERIFY2(resolver.contains("nameserver " + m_rig.peerDns1.toUtf8()) &&
                     resolver.contains("nameserver " + m_rig.peerDns2.toUtf8()),
                 resolver.constData());
        // Only the MPPE row expects a rise in the module's reference count.
        QCOMPARE(mppeUsers() > mppeBefore, encrypted);
        if (l2tp) {
            // The kernel carries the session, and our xl2tpd did not take the system's port.
            QVERIFY2(tunnelrig::readFile(QStringLiteral("/proc/net/pppol2tp")).contains("SESSION"),
                     "no kernel L2TP session");
            // At least two xl2tpd sockets must be listed by ss: the system's and the dial's own.
            QVERIFY(tunnelrig::run(QStringLiteral("/usr/bin/ss"), {"-uanp"}).count("xl2tpd") >= 2);
        }

        LinkCounters before;
        // Counters taken before the transfer, so only the transfer's bytes are measured.
        QCOMPARE(m_dialer->counters(handle, before), 0u);
        QVERIFY(tunnelrig::sendBytes(serverTunnelAddress, m_rig.sinkPort, kTransferBytes));
        // What the socket took may still be on its way.
        LinkCounters after;
        // The dialer's bytesSent must grow by at least 1048576 within 20 s; the message shows the
        // growth reached.
        QVERIFY2(tunnelrig::waitFor(
                     [&] {
                         return m_dialer->counters(handle, after) == 0 &&
                                after.bytesSent - before.bytesSent >= quint64(kTransferBytes);
                     },
                     20s),
                 qPrintable(QString::number(after.bytesSent - before.bytesSent)));
        // The interface's own tx_bytes can be no lower than what the dialer reports.
        QVERIFY(tunnelrig::readFile("/sys/class/net/" + interfaceName + "/statistics/tx_bytes")
                    .trimmed()
                    .toULongLong() >= after.bytesSent);

        timer.restart();
        // The 3 s limit bounds the hang-up; the time taken is logged.
        m_dialer->hangUp(handle, 3000ms);
        qInfo("hung up in %lld ms", timer.elapsed());
        // connectState reads NoConnection only after a refresh.
        m_dialer->refreshStatus(handle);
        QCOMPARE(m_dialer->connectState(), Errors::NoConnection);
        QVERIFY(tunnelrig::addressOf(interfaceName).isEmpty());
    }

    void failedDialsTellWhy_data()
    {
        QTest::addColumn<QString>("server");
        QTest::addColumn<bool>("l2tp");
        QTest::addColumn<QString>("password");
        QTest::addColumn<bool>("encryptionRequired");
        QTest::addColumn<uint>("code");

        // Rows that should authenticate pass the right password; "wrong" drives the authentication
        // failures.
        const QString right = m_rig.password;
        QTest::newRow("PPTP: wrong password")
            << m_rig.serverMppe << false << "wrong" << false << uint(Errors::AuthenticationFailure);
        QTest::newRow("PPTP, PAP: wrong password")
            << m_rig.serverPap << false << "wrong" << false << uint(Errors::AuthenticationFailure);
        QTest::newRow("L2TP: wrong password")
            << m_rig.serverL2tp << true << "wrong" << false << uint(Errors::AuthenticationFailure);
        // Only this row asks for encryption, from a server that offers none.
        QTest::newRow("encryption required, server offers none")
            << m_rig.serverPlain << false << right << true << uint(Errors::NoRemoteEncryption);
        QTest::newRow("PPTP: nothing listens")
            << m_rig.nobody << false << right << false << uint(Errors::NoAnswer);
        QTest::newRow("L2TP: nothing listens")
            << m_rig.nobody << true << right << false << uint(Errors::NoAnswer);
        QTest::newRow("name does not resolve")
            << "vpn.rig.invalid" << false << right << false << uint(Errors::ServerNameNotResolved);
        QTest::newRow("control connection dropped mid-call")
            << m_rig.serverCut << false << right << false << uint(Errors::RemoteDisconnected);
        QTest::newRow("server answers LCP, never authenticates")
            << m_rig.serverMute << false << right << false
            << uint(Errors::AuthenticationServerSilent);
    }

    void failedDialsTellWhy()
    {
        QFETCH(QString, server);
        QFETCH(bool, l2tp);
        QFETCH(QString, password);
        QFETCH(bool, encryptionRequired);
        QFETCH(uint, code);

        QElapsedTimer timer;
        timer.start();
        const ConnectionHandle handle =
            dial(u"Rig line", server, l2tp, password, encryptionRequired);
        QVERIFY(handle != 0);
        // Any state above 600 means the dial has ended. The exact code is then compared with the
        // row's.
        QVERIFY2(tunnelrig::waitFor([this] { return m_dialer->connectState() > 600; }, 60s),
                 "the dial did not end");
        QCOMPARE(uint(m_dialer->connectState()), code);
        qInfo("failed with %u after %lld ms: %s", code, timer.elapsed(),
              qPrintable(QString::fromStdU16String(m_dialer->statusText())));
        // A failed dial must leave no active connection behind.
        QVERIFY(!m_dialer->firstActiveConnection().has_value());
        m_dialer->hangUp(handle, 3000ms);
        // The entry written by dial() is removed before cleanup compares the machine.
        QCOMPARE(m_dialer->deleteEntry(u"Rig line"), 0u);
    }

    // The server's end goes away: the link reads as dropped, and the routes and resolver
    // come back by themselves.
    void dropIsSeen()
    {
        // The link must be Connected and its entry deleted, as after a normal dial, before the
        // server side is killed.
        const ConnectionHandle handle = dial(u"Rig line", m_rig.serverMppe, false);
        QVERIFY(tunnelrig::waitFor([this] { return m_dialer->connectState() == States::Connected; },
                                   kLinkPatience));
        QCOMPARE(m_dialer->deleteEntry(u"Rig line"), 0u);
        const pid_t server = serverPppd(QStringLiteral("/etc/ppp/options.mppe"));
        QVERIFY(server > 0);
        QCOMPARE(::kill(server, SIGKILL), 0);
        // The state changes only through refreshStatus, so each poll refreshes before reading; 45
        // s are allowed for pppd to notice the dead peer.
        QVERIFY2(tunnelrig::waitFor(
                     [&] {
                         m_dialer->refreshStatus(handle);
                         return m_dialer->connectState() == Errors::NoConnection;
                     },
                     45s),
                 "the drop was not seen");
        // Routes must return to the baseline within 10 s without a hang-up; the resolver must then
        // match byte for byte.
        QVERIFY(tunnelrig::waitFor([this] { return tunnelrig::routes() == m_before.routes; }, 10s));
        QCOMPARE(tunnelrig::readFile(QStringLiteral("/etc/resolv.conf")), m_before.resolver);
        // Harmless on a dropped link; called to release the handle.
        m_dialer->hangUp(handle, 3000ms);
    }

    // A server that takes the call and never answers: the dial stays in progress until it
    // is hung up, and leaves nothing behind.
    void silentServerKeepsTheDialWaiting()
    {
        const ConnectionHandle handle = dial(u"Rig line", m_rig.serverSilent, false);
        // After 15 s the dial must still be in progress (below 600) and count as an active
        // connection.
        QTest::qWait(15000);
        const std::uint16_t state = m_dialer->connectState();
        QVERIFY2(state < 600, qPrintable(QString::number(state)));
        QVERIFY(m_dialer->firstActiveConnection().has_value());
        QElapsedTimer timer;
        timer.start();
        m_dialer->hangUp(handle, 3000ms);
        // Hanging up must end a pending dial within its 3 s limit; 5 s leaves margin.
        QVERIFY(timer.elapsed() < 5000);
        QCOMPARE(m_dialer->deleteEntry(u"Rig line"), 0u);
    }

    // midLink rows wait for the helper's "connected"; the others kill it once it says "dialling".
    void killedClientLeavesNothing_data()
    {
        QTest::addColumn<QString>("server");
        QTest::addColumn<bool>("l2tp");
        QTest::addColumn<bool>("midLink");
        QTest::newRow("PPTP, mid-link") << m_rig.serverMppe << false << true;
        QTest::newRow("L2TP, mid-link") << m_rig.serverL2tp << true << true;
        QTest::newRow("PPTP, mid-dial: the server never answers")
            << m_rig.serverSilent << false << false;
        QTest::newRow("L2TP, mid-dial: nobody answers") << m_rig.nobody << true << false;
    }

    // A client SIGKILLed in the middle of a dial or of a link: pppd, the pptp client and
    // xl2tpd end, and the routes, the resolver, the peer file, the secrets lines and the
    // runtime folder are all as they were before the dial.
    void killedClientLeavesNothing()
    {
        QFETCH(QString, server);
        QFETCH(bool, l2tp);
        QFETCH(bool, midLink);
        QProcess client;
        // The helper's stderr goes straight to the test's stderr, while its stdout is read for its
        // status lines.
        client.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        client.start(QStringLiteral(TUNNEL_DIAL_AND_WAIT),
                     {server, l2tp ? QStringLiteral("l2tp") : QStringLiteral("pptp")});
        QVERIFY(client.waitForStarted());
        const QByteArray awaited = midLink ? "connected" : "dialling";
        QByteArray said;
        // Reads in 200 ms slices. It also stops when the helper exits, for example because its
        // dial failed; the next check then fails with what it said.
        QVERIFY2(tunnelrig::waitFor(
                     [&] {
                         client.waitForReadyRead(200);
                         said += client.readAllStandardOutput();
                         return said.contains(awaited) || client.state() != QProcess::Running;
                     },
                     kLinkPatience),
                 said.constData());
        QVERIFY2(said.contains(awaited), said.constData());

        // What the dial has made by now, so that there is something to give back.
        const QByteArray serverRoute = server.toUtf8() + " via " + m_rig.gateway.toUtf8();
        // Waits until the dial has left its marks: the server route and processes, for L2TP a
        // runtime folder, and mid-link the pushed name server and the default through ppp;
        // mid-dial, changed /etc/ppp files. Otherwise the kill would prove nothing.
        QVERIFY2(tunnelrig::waitFor(
                     [&] {
                         const MachineState now = MachineState::now();
                         return now.routes.contains(serverRoute) && !now.processes.isEmpty() &&
                                (!l2tp || !now.runtime.isEmpty()) &&
                                (midLink ? now.resolver.contains("nameserver " +
                                                                 m_rig.peerDns1.toUtf8()) &&
                                               tunnelrig::deviceFor(QStringLiteral("203.0.113.77"))
                                                   .startsWith(QLatin1String("ppp"))
                                         : now.pppFiles != m_before.pppFiles);
                     },
                     20s),
                 qPrintable(m_before.difference(MachineState::now())));

        QElapsedTimer timer;
        timer.start();
        // SIGKILL gives the helper no chance to clean up. Everything must be restored without it
        // within 30 s; the time taken is logged.
        QCOMPARE(::kill(pid_t(client.processId()), SIGKILL), 0);
        QVERIFY(client.waitForFinished());
        QVERIFY2(tunnelrig::waitFor([this] { return MachineState::now() == m_before; }, 30s),
                 qPrintable(m_before.difference(MachineState::now())));
        qInfo("all given back %lld ms after the kill", timer.elapsed());
    }

private:
    // An empty password means the rig's own. Answers 0 if writing the entry or credentials fails
    // or the dial does not start, else the dial's handle.
    ConnectionHandle dial(std::u16string_view name, const QString &server, bool l2tp,
                          const QString &password = {}, bool encryptionRequired = false)
    {
        DialEntry entry;
        entry.strategy = l2tp ? VpnStrategy::L2tpOnly : VpnStrategy::PptpOnly;
        entry.host = server.toStdU16String();
        entry.requireDataEncryption = encryptionRequired;
        if (m_dialer->writeEntry(name, entry) != 0 ||
            m_dialer->writeCredentials(
                name, {m_rig.user.toStdU16String(),
                       (password.isEmpty() ? m_rig.password : password).toStdU16String()}) != 0)
            return 0;
        ConnectionHandle handle = 0;
        return m_dialer->dial(name, handle) == 0 ? handle : 0;
    }

    tunnelrig::Rig m_rig;
    MachineState m_before;
    std::unique_ptr<PppdDialer> m_dialer;
};

// No widgets are needed, so the test runs without a GUI application.
QTEST_GUILESS_MAIN(TunnelDialer)
#include "tunnel_dialer.moc"
