// The routing table changed through NetworkManager, against a real NetworkManager 1.42 in
// namespaces and on a bus of the test's own (NetworkManagerRig). The routes are asked for
// by client processes running as the rig's unprivileged user under the rights polkit gives
// an active desktop session, and read back from the kernel's table and from
// NetworkManager's applied connection.

#include "platform/networkmanager/NetworkManagerRoutingTable.h"
#include "platform/routing/Ipv4Conversions.h"
#include "support/NetworkManagerRig.h"
#include "support/NetworkNamespace.h"

#include <QCoreApplication>
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDeadlineTimer>
#include <QDirIterator>
#include <QFile>
#include <QHostAddress>
#include <QProcess>
#include <QTest>

#include <cerrno>
#include <iostream>
#include <net/if.h>
#include <pwd.h>
#include <string>

using platform::ForwardRow;
using platform::NmDictionaryList;
using platform::NmSettings;
using testsupport::NetworkManagerRig;

namespace {

// Destination service of every NmView call; applied() also passes it as the interface name of
// GetDeviceByIpIface on the manager's root object.
const QString NmService = QStringLiteral("org.freedesktop.NetworkManager");
// Exactly what ip prints for the pinned route, compared verbatim; "proto static" is how the kernel
// lists it once NetworkManager has installed it.
const QString Pinned =
    QStringLiteral("198.51.100.7 via 192.0.2.2 dev veth0 proto static metric 10");
// A route on the same device that NetworkManager did not make.
const QString Foreign = QStringLiteral("198.51.100.99 via 192.0.2.2 dev veth0 metric 77");
// Key prefix in the applied connection's user data under which each client's route list is stored;
// pinLists strips it, and the rest starts with the owner's uid and a dash, as
// pinAndRemovalReadBack checks.
const QString PinKeyPrefix = QStringLiteral("taverin.route-pin.");

// Trimmed, so a query that matches nothing compares equal to an empty QString and a single route
// compares equal to one line such as Pinned.
QString ip(const QStringList &arguments)
{
    return testsupport::runIp(arguments).output.trimmed();
}

// The kernel's main IPv4 table, one trimmed line per route.
QStringList routes()
{
    // An empty table still gives a list of one empty string; tests only compare whole lists taken
    // before and after, in ip's order.
    QStringList lines = ip({"-4", "route", "show", "table", "main"}).split(u'\n');
    for (QString &line : lines)
        line = line.trimmed();
    return lines;
}

// A file that cannot be opened reads as empty, so it never counts as holding the text.
QString readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

// The files under the folders whose contents hold `text`.
QStringList filesHolding(const QStringList &folders, const QString &text)
{
    QStringList found;
    for (const QString &folder : folders) {
        // Hidden and System make dotfiles and special entries part of the walk; entries that
        // cannot be opened read as empty and are passed over.
        QDirIterator files(folder, QDir::Files | QDir::Hidden | QDir::System,
                           QDirIterator::Subdirectories);
        while (files.hasNext()) {
            const QString path = files.next();
            // Files of a million bytes or more are skipped without being read.
            if (QFileInfo(path).size() < 1'000'000 && readFile(path).contains(text))
                found << path;
        }
    }
    return found;
}

std::uint32_t address(const QString &text)
{
    const quint32 value = QHostAddress(text).toIPv4Address();
    return platform::ipv4FromOctets({std::uint8_t(value >> 24), std::uint8_t(value >> 16),
                                     std::uint8_t(value >> 8), std::uint8_t(value)});
}

// What NetworkManager holds, seen as root through a connection of the test's own.
class NmView
{
public:
    // A named connection of its own to the rig's bus, so these reads go out as the test process
    // and not as a client.
    explicit NmView(const QString &busAddress)
        : m_bus(QDBusConnection::connectToBus(busAddress, QStringLiteral("test-view")))
    {}

    // Blocks for up to 10 s; on failure an error message comes back rather than a reply, which
    // applied() checks by type while profileIpv4 just finds no arguments.
    QDBusMessage call(const QString &path, const QString &interface, const QString &method,
                      const QList<QVariant> &arguments = {}) const
    {
        QDBusMessage message = QDBusMessage::createMethodCall(NmService, path, interface, method);
        message.setArguments(arguments);
        return m_bus.call(message, QDBus::Block, 10000);
    }

    // Two hops: GetDeviceByIpIface turns the interface name into a device path, then
    // GetAppliedConnection with flags 0 returns the settings and a version id, of which only the
    // settings are used. Either call failing gives empty settings, so appliedRoutes and pinLists
    // then report nothing.
    NmSettings applied(const QString &interface) const
    {
        const QDBusMessage device =
            call(QStringLiteral("/org/freedesktop/NetworkManager"), NmService,
                 QStringLiteral("GetDeviceByIpIface"), {interface});
        if (device.type() != QDBusMessage::ReplyMessage)
            return {};
        const QDBusMessage reply = call(device.arguments().at(0).value<QDBusObjectPath>().path(),
                                        QStringLiteral("org.freedesktop.NetworkManager.Device"),
                                        QStringLiteral("GetAppliedConnection"), {uint(0)});
        return reply.type() == QDBusMessage::ReplyMessage
                   ? qdbus_cast<NmSettings>(reply.arguments().at(0))
                   : NmSettings();
    }

    // The routes of the applied connection of veth0, as "DEST/PREFIX via GATEWAY metric M".
    QStringList appliedRoutes() const
    {
        const QVariant data = applied(QStringLiteral("veth0"))
                                  .value(QStringLiteral("ipv4"))
                                  .value(QStringLiteral("route-data"));
        QStringList found;
        for (const QVariantMap &route : qdbus_cast<NmDictionaryList>(data.value<QDBusArgument>()))
            found << QStringLiteral("%1/%2 via %3 metric %4")
                         .arg(route.value(QStringLiteral("dest")).toString(),
                              route.value(QStringLiteral("prefix")).toString(),
                              route.value(QStringLiteral("next-hop")).toString(),
                              route.value(QStringLiteral("metric")).toString());
        return found;
    }

    // The route lists of client processes in the applied connection of veth0, by owner.
    QMap<QString, QString> pinLists() const
    {
        // All other user-data keys are ignored; QMap orders the owners, so firstKey() is the
        // smallest.
        const platform::NmStringMap data =
            platform::nmStringMap(applied(QStringLiteral("veth0"))
                                      .value(QStringLiteral("user"))
                                      .value(QStringLiteral("data")));
        QMap<QString, QString> lists;
        for (auto entry = data.begin(); entry != data.end(); ++entry) {
            if (entry.key().startsWith(PinKeyPrefix))
                lists.insert(entry.key().mid(PinKeyPrefix.size()), entry.value());
        }
        return lists;
    }

    // The ipv4 settings of the profile `id` as NetworkManager keeps it.
    QVariantMap profileIpv4(const QString &id) const
    {
        // Reads the stored profiles rather than the applied connection, so a route that reached
        // the saved profile would show here. Profiles are fetched one by one until connection.id
        // matches; the first match wins, and no match or a failed ListConnections gives an empty
        // map.
        const QDBusMessage list = call(QStringLiteral("/org/freedesktop/NetworkManager/Settings"),
                                       QStringLiteral("org.freedesktop.NetworkManager.Settings"),
                                       QStringLiteral("ListConnections"));
        for (const QDBusObjectPath &path :
             qdbus_cast<QList<QDBusObjectPath>>(list.arguments().value(0))) {
            const QDBusMessage reply = call(
                path.path(), QStringLiteral("org.freedesktop.NetworkManager.Settings.Connection"),
                QStringLiteral("GetSettings"));
            const auto settings = qdbus_cast<NmSettings>(reply.arguments().value(0));
            if (settings.value(QStringLiteral("connection")).value(QStringLiteral("id")) == id)
                return settings.value(QStringLiteral("ipv4"));
        }
        return {};
    }

private:
    QDBusConnection m_bus;
};

// A client process of the routing table, as the rig's unprivileged user (or root), driven
// over a pipe: each command is "add|delete DEST/PREFIX GATEWAY INTERFACE METRIC" and is
// answered by the table's code.
class RouteClient
{
public:
    // Decides the client's third argument; main treats anything but "root" as the unprivileged
    // user.
    enum class As { DesktopUser, Root };

    // Runs this same binary in client mode with stderr merged into stdout, so diagnostics and
    // stray output come on one stream. It succeeds only if "ready" arrives within 30 s, which
    // routeClient prints after dropping privileges and building its table.
    bool start(const QString &busAddress, As as = As::DesktopUser)
    {
        m_process.setProcessChannelMode(QProcess::MergedChannels);
        m_process.start(QCoreApplication::applicationFilePath(),
                        {QStringLiteral("--route-client"), busAddress,
                         as == As::Root ? QStringLiteral("root") : QStringLiteral("user")});
        return readUntil(QStringLiteral("ready")).has_value();
    }

    // The code of the command, -1 when the client gave none.
    int command(const QString &line)
    {
        // One command per line; the reply "code 17" gives 17 after mid(5). It is -1 when no code
        // line comes before the deadline or the child has ended, as after a malformed command.
        m_process.write((line + u'\n').toUtf8());
        const std::optional<QString> answer = readUntil(QStringLiteral("code "));
        return answer ? answer->mid(5).toInt() : -1;
    }

    // Gathered since start() across every command and never cleared.
    QStringList diagnostics() const { return m_diagnostics; }

    // Ends the client as a crash would: nothing of it runs any more.
    void kill()
    {
        // On Unix this is SIGKILL, so the routing table's destructor never runs in the child;
        // leftoversOfDeadClientsGoAtNextStart relies on that to leave pins behind.
        m_process.kill();
        m_process.waitForFinished(5000);
    }

    // Closing stdin ends the child's getline loop, so it returns normally and its table is
    // destroyed, unlike kill(); a child still running after 10 s is killed.
    ~RouteClient()
    {
        m_process.closeWriteChannel();
        if (!m_process.waitForFinished(10000))
            kill();
    }

private:
    // Reads lines until one starts with `prefix`, keeping the diagnostics on the way.
    std::optional<QString> readUntil(const QString &prefix)
    {
        // One 30 s deadline for the whole wait, not per line. "diag: " lines are kept without the
        // prefix, the matching line is returned whole, and anything else is only logged.
        const QDeadlineTimer deadline(30000);
        while (!deadline.hasExpired()) {
            while (m_process.canReadLine()) {
                const QString line = QString::fromUtf8(m_process.readLine()).trimmed();
                if (line.startsWith(QStringLiteral("diag: ")))
                    m_diagnostics << line.mid(6);
                else if (line.startsWith(prefix))
                    return line;
                else
                    qWarning("route client: %s", qPrintable(line));
            }
            // At least 1 ms so the wait is never zero; a false result means timeout or a finished
            // process, and either ends the loop.
            if (!m_process.waitForReadyRead(int(std::max<qint64>(deadline.remainingTime(), 1))))
                break;
        }
        return std::nullopt;
    }

    QProcess m_process;
    QStringList m_diagnostics;
};

} // namespace

// All cases share one rig started in initTestCase; each assumes the state that cleanup checks and
// restores.
class tst_NetworkManagerRoutingTable : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanup();

    void pinAndRemovalReadBack();
    void callerWithoutPolkitRight();
    void leftoversOfDeadClientsGoAtNextStart();
    void tunnelOnTopStaysUp();
    void devicesItDoesNotPinOn_data();
    void devicesItDoesNotPinOn();
    void refusedRequests_data();
    void refusedRequests();
    void networkManagerStopped();

private:
    // When m_ready is false, every case is skipped with m_skipReason, and m_view stays null.
    NetworkManagerRig m_rig;
    bool m_ready = false;
    QString m_skipReason;
    std::unique_ptr<NmView> m_view;
};

// An unbraced if, so it must stand as a whole statement at the top of a test, before anything
// touches the rig.
#define REQUIRE_RIG()                                                                              \
    if (!m_ready)                                                                                  \
    QSKIP(qPrintable(m_skipReason))

void tst_NetworkManagerRoutingTable::initTestCase()
{
    // Registered first so D-Bus replies can be cast to NmSettings and NmDictionaryList.
    platform::registerNmTypes();
    m_ready = m_rig.start(NetworkManagerRig::PolkitGrant::ActiveSession, &m_skipReason);
    if (!m_ready) {
        qWarning("NetworkManager rig: %s", qPrintable(m_skipReason));
        return;
    }
    m_view = std::make_unique<NmView>(m_rig.busAddress());
    // A link NetworkManager only watches: configured by hand while it is away (it would take
    // over a link it saw come up bare), it shows it as connected (externally).
    QVERIFY(m_rig.stopNetworkManager());
    IP("link", "add", "veth2", "type", "veth", "peer", "name", "veth3");
    IP("addr", "add", "10.9.0.1/24", "dev", "veth2");
    IP("link", "set", "veth3", "up");
    IP("link", "set", "veth2", "up");
    QVERIFY2(m_rig.restartNetworkManager(&m_skipReason), qPrintable(m_skipReason));
    // Waits up to 20 s for NetworkManager to list veth2 as externally connected, printing the
    // device list on failure.
    QTRY_VERIFY2_WITH_TIMEOUT(m_rig.nmcli({"-t", "-f", "DEVICE,STATE", "device"})
                                  .contains(QStringLiteral("veth2:connected (externally)")),
                              qPrintable(m_rig.nmcli({"-t", "-f", "DEVICE,STATE", "device"})),
                              20000);
    // The Foreign route, added by hand once NetworkManager is back; cleanup expects it to stay,
    // and refusedRequests tries to delete it.
    IP("route", "add", "198.51.100.99", "via", "192.0.2.2", "dev", "veth0", "metric", "77");
}

void tst_NetworkManagerRoutingTable::cleanup()
{
    if (!m_ready)
        return;
    // No pin outlives a test; one that does is taken back, so it fails this test only.
    const QString left = ip({"-4", "route", "show", "root", "198.51.100.0/24"});
    const bool listed = !m_view->pinLists().isEmpty();
    if (left == Foreign && !listed)
        return;
    // device reapply puts the applied connection back to the profile, dropping runtime pins and
    // lists; route replace then restores Foreign in case the reapply took it too.
    m_rig.nmcli({"device", "reapply", "veth0"});
    testsupport::runIp(
        {"route", "replace", "198.51.100.99", "via", "192.0.2.2", "dev", "veth0", "metric", "77"});
    QFAIL(qPrintable(QStringLiteral("left behind: %1%2")
                         .arg(left, listed ? QStringLiteral(" and route lists") : QString())));
}

void tst_NetworkManagerRoutingTable::pinAndRemovalReadBack()
{
    REQUIRE_RIG();
    const QStringList before = routes();
    RouteClient client;
    QVERIFY(client.start(m_rig.busAddress()));

    QCOMPARE(client.command(QStringLiteral("add 198.51.100.7/32 192.0.2.2 veth0 10")), 0);
    // In the kernel's table when the call returns, beside every route that was there.
    QCOMPARE(ip({"-4", "route", "show", "198.51.100.7"}), Pinned);
    // removeOne must find the pin, and what remains must equal the table before, so the add
    // changed nothing else.
    QStringList pinned = routes();
    QVERIFY(pinned.removeOne(Pinned));
    QCOMPARE(pinned, before);
    // Held by NetworkManager in the device's applied connection, listed under the client.
    QCOMPARE(m_view->appliedRoutes(),
             QStringList{QStringLiteral("198.51.100.7/32 via 192.0.2.2 metric 10")});
    const QMap<QString, QString> lists = m_view->pinLists();
    QCOMPARE(lists.size(), 1);
    // The owner key of the single list must start with the unprivileged user's uid and a dash.
    const passwd *user = ::getpwnam(NetworkManagerRig::unprivilegedUser);
    QVERIFY(user != nullptr);
    QVERIFY2(lists.firstKey().startsWith(QString::number(user->pw_uid) + u'-'),
             qPrintable(lists.firstKey()));
    QCOMPARE(lists.first(), QStringLiteral("198.51.100.7/32 via 192.0.2.2 metric 10"));
    // The profile stays as it was and nothing is written anywhere.
    QVERIFY(!m_view->profileIpv4(QStringLiteral("base")).isEmpty());
    QCOMPARE(qdbus_cast<NmDictionaryList>(m_view->profileIpv4(QStringLiteral("base"))
                                              .value(QStringLiteral("route-data"))
                                              .value<QDBusArgument>()),
             NmDictionaryList());
    // NetworkManager's config, runtime and state folders must not hold the address in any file.
    QCOMPARE(filesHolding({"/etc/NetworkManager", "/run/NetworkManager", "/var/lib/NetworkManager"},
                          QStringLiteral("198.51.100.7")),
             QStringList());

    // A second connect asks for the same route again: the kernel's answer, nothing added.
    QCOMPARE(client.command(QStringLiteral("add 198.51.100.7/32 192.0.2.2 veth0 10")), EEXIST);
    // The repeat add must not have added a second route to the applied connection.
    QCOMPARE(m_view->appliedRoutes().size(), 1);

    QCOMPARE(client.command(QStringLiteral("delete 198.51.100.7/32 192.0.2.2 veth0 10")), 0);
    QCOMPARE(routes(), before);
    QCOMPARE(m_view->appliedRoutes(), QStringList());
    QCOMPARE(client.diagnostics(), QStringList());
}

void tst_NetworkManagerRoutingTable::callerWithoutPolkitRight()
{
    REQUIRE_RIG();
    const QStringList before = routes();
    // Rights are withdrawn before the client starts and given back before any check, since a
    // failed check returns at once and later cases need the active-session grant.
    QVERIFY(m_rig.grant(NetworkManagerRig::PolkitGrant::None));
    RouteClient client;
    const bool started = client.start(m_rig.busAddress());
    const int code = client.command(QStringLiteral("add 198.51.100.7/32 192.0.2.2 veth0 10"));
    QVERIFY(m_rig.grant(NetworkManagerRig::PolkitGrant::ActiveSession));
    QVERIFY(started);
    QCOMPARE(code, EPERM);
    QCOMPARE(routes(), before);
    QCOMPARE(client.diagnostics(),
             QStringList{QStringLiteral(
                 "NetworkManager: route 198.51.100.7/32 via 192.0.2.2 metric 10 on veth0 not "
                 "added: org.freedesktop.NetworkManager.PermissionDenied: "
                 "org.freedesktop.NetworkManager.network-control request failed: not authorized")});
}

void tst_NetworkManagerRoutingTable::leftoversOfDeadClientsGoAtNextStart()
{
    REQUIRE_RIG();
    // Three clients pin .8, .7 and .9. The living user client keeps .8, a user client killed after
    // pinning leaves .7, and a root client killed after pinning leaves .9.
    const QString pinned8 =
        QStringLiteral("198.51.100.8 via 192.0.2.2 dev veth0 proto static metric 10");
    const QString pinned9 =
        QStringLiteral("198.51.100.9 via 192.0.2.2 dev veth0 proto static metric 10");
    RouteClient running;
    QVERIFY(running.start(m_rig.busAddress()));
    QCOMPARE(running.command(QStringLiteral("add 198.51.100.8/32 192.0.2.2 veth0 10")), 0);
    {
        RouteClient crashed;
        QVERIFY(crashed.start(m_rig.busAddress()));
        QCOMPARE(crashed.command(QStringLiteral("add 198.51.100.7/32 192.0.2.2 veth0 10")), 0);
        crashed.kill();
    }
    {
        // Another user's client that crashed too.
        RouteClient crashed;
        QVERIFY(crashed.start(m_rig.busAddress(), RouteClient::As::Root));
        QCOMPARE(crashed.command(QStringLiteral("add 198.51.100.9/32 192.0.2.2 veth0 10")), 0);
        crashed.kill();
    }
    // NetworkManager keeps what a dead client pinned.
    QCOMPARE(ip({"-4", "route", "show", "198.51.100.7"}), Pinned);
    // One list per client, alive or dead.
    QCOMPARE(m_view->pinLists().size(), 3);

    {
        // The next start of a client of the user takes back the dead client's route only.
        RouteClient next;
        QVERIFY(next.start(m_rig.busAddress()));
        // Checked as soon as start() returns, so the dead user client's route is gone by the time
        // "ready" is printed. The living client's .8 and root's .9 remain.
        QCOMPARE(ip({"-4", "route", "show", "198.51.100.7"}), QString());
        QCOMPARE(ip({"-4", "route", "show", "198.51.100.8"}), pinned8);
        QCOMPARE(ip({"-4", "route", "show", "198.51.100.9"}), pinned9);
        QCOMPARE(m_view->pinLists().size(), 2);
        QCOMPARE(next.diagnostics(), QStringList());
    }
    QCOMPARE(running.command(QStringLiteral("delete 198.51.100.8/32 192.0.2.2 veth0 10")), 0);
    {
        RouteClient otherUser;
        // A fresh root client takes back root's dead list, leaving no route in the applied
        // connection.
        QVERIFY(otherUser.start(m_rig.busAddress(), RouteClient::As::Root));
        QCOMPARE(ip({"-4", "route", "show", "198.51.100.9"}), QString());
    }
    QCOMPARE(m_view->appliedRoutes(), QStringList());
}

void tst_NetworkManagerRoutingTable::tunnelOnTopStaysUp()
{
    REQUIRE_RIG();
    // An empty result means the rig set the pppd it runs for the tunnel to "up"; otherwise the
    // text is shown as the mismatch.
    QCOMPARE(m_rig.useStandInPppd(QStringLiteral("up")), QString());
    int status = 0;
    // An unsaved PPTP profile whose never-default is off, so the tunnel takes the default route
    // once up.
    const QString added =
        m_rig.nmcli({"connection", "add", "type", "vpn", "con-name", "tunnel", "vpn-type", "pptp",
                     "vpn.data", "gateway=203.0.113.5, user=alice, password-flags=0", "vpn.secrets",
                     "password=pw", "ipv4.never-default", "no", "save", "no"},
                    &status);
    QVERIFY2(status == 0, qPrintable(added));
    RouteClient client;
    QVERIFY(client.start(m_rig.busAddress()));
    // As at a connect: the pin first, then the tunnel.
    QCOMPARE(client.command(QStringLiteral("add 198.51.100.7/32 192.0.2.2 veth0 10")), 0);
    const QString up = m_rig.nmcli({"--wait", "20", "connection", "up", "tunnel"}, &status);
    QVERIFY2(status == 0, qPrintable(up));
    const QStringList withTunnel = routes();
    for (const QString &route :
         {Pinned, QStringLiteral("default dev ppp0 proto static scope link metric 50"),
          QStringLiteral("203.0.113.5 via 192.0.2.2 dev veth0 proto static metric 50")})
        QVERIFY2(withTunnel.contains(route), qPrintable(withTunnel.join(u'\n')));
    // The tunnel carries everything but the pinned address.
    QVERIFY(
        ip({"route", "get", "198.51.100.7"}).startsWith("198.51.100.7 via 192.0.2.2 dev veth0"));
    // The /32 pin beats the tunnel's default, so .7 goes via veth0 while its neighbour .70 goes
    // through ppp0.
    QVERIFY(ip({"route", "get", "198.51.100.70"}).startsWith("198.51.100.70 dev ppp0"));

    // Unpinning and pinning again reapply the device under the tunnel, which stays up with
    // its routes.
    QCOMPARE(client.command(QStringLiteral("delete 198.51.100.7/32 192.0.2.2 veth0 10")), 0);
    QStringList unpinned = withTunnel;
    unpinned.removeOne(Pinned);
    // Whole-table comparisons: removing and re-adding the pin must lose none of the tunnel's
    // routes.
    QCOMPARE(routes(), unpinned);
    QCOMPARE(client.command(QStringLiteral("add 198.51.100.7/32 192.0.2.2 veth0 10")), 0);
    QCOMPARE(routes(), withTunnel);
    QVERIFY(m_rig.nmcli({"-t", "-f", "NAME,STATE", "connection", "show", "--active"})
                .contains(QStringLiteral("tunnel:activated")));

    // Results are not checked; this only clears the tunnel before the pin is checked on its own.
    m_rig.nmcli({"--wait", "10", "connection", "down", "tunnel"});
    m_rig.nmcli({"connection", "delete", "tunnel"});
    // The pin outlives the tunnel.
    QCOMPARE(ip({"-4", "route", "show", "198.51.100.7"}), Pinned);
    QCOMPARE(client.command(QStringLiteral("delete 198.51.100.7/32 192.0.2.2 veth0 10")), 0);
    QCOMPARE(client.diagnostics(), QStringList());
}

void tst_NetworkManagerRoutingTable::devicesItDoesNotPinOn_data()
{
    QTest::addColumn<QString>("command");
    QTest::addColumn<QString>("why");

    // veth2, which NetworkManager only watches, and veth1, which it has not activated; both must
    // be refused with ENODEV and a diagnostic naming the reason.
    QTest::newRow("connected externally")
        << "add 198.51.100.7/32 10.9.0.254 veth2 10"
        << "NetworkManager: route 198.51.100.7/32 via 10.9.0.254 metric 10 on veth2 not added: "
           "NetworkManager only watches veth2 (connected externally)";
    QTest::newRow("not managed")
        << "add 198.51.100.7/32 192.0.2.1 veth1 10"
        << "NetworkManager: route 198.51.100.7/32 via 192.0.2.1 metric 10 on veth1 not added: "
           "NetworkManager has not activated veth1";
}

void tst_NetworkManagerRoutingTable::devicesItDoesNotPinOn()
{
    REQUIRE_RIG();
    QFETCH(QString, command);
    QFETCH(QString, why);
    const QStringList before = routes();
    RouteClient client;
    QVERIFY(client.start(m_rig.busAddress()));
    QCOMPARE(client.command(command), ENODEV);
    QCOMPARE(routes(), before);
    QCOMPARE(client.diagnostics(), QStringList{why});
    // Watched still, not taken over.
    QVERIFY(m_rig.nmcli({"-t", "-f", "DEVICE,STATE", "device"})
                .contains(QStringLiteral("veth2:connected (externally)")));
}

void tst_NetworkManagerRoutingTable::refusedRequests_data()
{
    QTest::addColumn<QString>("command");
    QTest::addColumn<int>("code");
    QTest::addColumn<QStringList>("diagnostics");

    // The zero destination gives the table's own ZeroDestination code and a network prefix gives
    // EINVAL, both without a diagnostic. Deleting the hand-made Foreign route gives EPERM with
    // one.
    QTest::newRow("the default route's destination")
        << "add 0.0.0.0/32 192.0.2.2 veth0 10" << int(platform::RoutingTable::ZeroDestination)
        << QStringList();
    QTest::newRow("a network, not a host")
        << "add 198.51.100.0/24 192.0.2.2 veth0 10" << EINVAL << QStringList();
    QTest::newRow("a route NetworkManager did not make")
        << "delete 198.51.100.99/32 192.0.2.2 veth0 77" << EPERM
        << QStringList{"NetworkManager: route 198.51.100.99/32 via 192.0.2.2 metric 77 on veth0 "
                       "not removed: NetworkManager does not hold it"};
}

void tst_NetworkManagerRoutingTable::refusedRequests()
{
    REQUIRE_RIG();
    QFETCH(QString, command);
    QFETCH(int, code);
    QFETCH(QStringList, diagnostics);
    const QStringList before = routes();
    RouteClient client;
    QVERIFY(client.start(m_rig.busAddress()));
    QCOMPARE(client.command(command), code);
    QCOMPARE(routes(), before);
    // A refused request must leave the applied connection without routes as well as the kernel's
    // table unchanged.
    QCOMPARE(m_view->appliedRoutes(), QStringList());
    QCOMPARE(client.diagnostics(), diagnostics);
}

void tst_NetworkManagerRoutingTable::networkManagerStopped()
{
    REQUIRE_RIG();
    const QStringList before = routes();
    QVERIFY(m_rig.stopNetworkManager());
    RouteClient client;
    // The client must still start with NetworkManager stopped; only the add fails.
    QVERIFY(client.start(m_rig.busAddress()));
    QCOMPARE(client.command(QStringLiteral("add 198.51.100.7/32 192.0.2.2 veth0 10")),
             ECONNREFUSED);
    QCOMPARE(routes(), before);
    QCOMPARE(client.diagnostics().size(), 1);
    // Only the start of the message is compared, up to the D-Bus error name; the rest is not
    // checked.
    QVERIFY2(client.diagnostics().first().startsWith(
                 "NetworkManager: route 198.51.100.7/32 via 192.0.2.2 metric 10 on veth0 not "
                 "added: org.freedesktop.DBus.Error.ServiceUnknown"),
             qPrintable(client.diagnostics().first()));
    QString whyNot;
    QVERIFY2(m_rig.startNetworkManager(&whyNot), qPrintable(whyNot));
}

// The client process: the routing table as the rig's unprivileged user (or root), taking
// commands on standard input.
static int routeClient(const QString &busAddress, bool asRoot)
{
    // Privileges are dropped before the table is built, so every call it makes comes from that
    // user. On failure no "ready" is printed, so start() fails.
    if (!asRoot && !NetworkManagerRig::becomeUnprivilegedUser()) {
        std::printf("cannot become %s\n", NetworkManagerRig::unprivilegedUser);
        return 1;
    }
    platform::NetworkManagerRoutingOptions options;
    options.busAddress = busAddress;
    // Each diagnostic is flushed at once because stdout is a pipe here, and readUntil waits for
    // whole lines.
    options.report = [](const std::string &line) {
        std::printf("diag: %s\n", line.c_str());
        std::fflush(stdout);
    };
    platform::NetworkManagerRoutingTable routing(options);
    // Printed only after the table is built; leftoversOfDeadClientsGoAtNextStart shows dead
    // clients' routes are already gone by then.
    std::printf("ready\n");
    std::fflush(stdout);
    for (std::string line; std::getline(std::cin, line);) {
        // Anything but exactly five space-separated words ends the client with 2, so the waiting
        // command() gets -1.
        const QStringList words = QString::fromStdString(line).split(u' ');
        if (words.size() != 5)
            return 2;
        ForwardRow row;
        row.destination = address(words.at(1).section(u'/', 0, 0));
        row.mask = platform::maskFromPrefixLength(words.at(1).section(u'/', 1).toUInt());
        row.nextHop = address(words.at(2));
        row.interfaceIndex = ::if_nametoindex(words.at(3).toLocal8Bit().constData());
        row.metric1 = words.at(4).toUInt();
        // Any verb other than "add" is taken as a delete.
        const std::uint32_t code = words.at(0) == QLatin1String("add") ? routing.createRoute(row)
                                                                       : routing.deleteRoute(row);
        // Printed unsigned and read back by command() with toInt.
        std::printf("code %u\n", code);
        std::fflush(stdout);
    }
    return 0;
}

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    // Exactly three arguments starting with --route-client switch to client mode; the
    // QCoreApplication built first lets either mode find the binary's path.
    if (argc == 4 && QByteArray(argv[1]) == "--route-client")
        return routeClient(QString::fromLocal8Bit(argv[2]), QByteArray(argv[3]) == "root");
    tst_NetworkManagerRoutingTable test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_networkmanagerroutingtable.moc"
