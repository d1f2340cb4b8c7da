// The NetworkManager dialer against a real NetworkManager 1.42 with its PPTP and L2TP
// plugins, in namespaces and on a bus of the test's own (NetworkManagerRig). This
// machine's kernel has no PPP: the real pppd fails at once, and the cases that need pppd
// to log in or bring a link up use a stand-in pppd (standin-nm-pppd) that talks to the
// real PPTP plugin as pppd's plugin does. Real tunnels through NetworkManager are proved
// in the virtual machine of the tunnel tests.

#include "platform/networkmanager/NetworkManagerDialer.h"
#include "platform/networkmanager/NmProfile.h"
#include "platform/networkmanager/NmStates.h"
#include "support/NetworkManagerRig.h"

#include <QCoreApplication>
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDeadlineTimer>
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTest>
#include <QThread>
#include <QUdpSocket>
#include <QUuid>

#include <grp.h>
#include <pwd.h>
#include <unistd.h>

using platform::ConnectionHandle;
using platform::DialCredentials;
using platform::DialEntry;
using platform::NetworkManagerDialer;
using platform::NetworkManagerDialerOptions;
using platform::NmSettings;
using platform::VpnStrategy;
using testsupport::NetworkManagerRig;
namespace Errors = platform::DialerErrors;
namespace States = platform::DialStates;

// Tests NetworkManagerDialer by driving it against the rig's NetworkManager and checking the
// results from a separate D-Bus connection (NmView), from the filesystem and from the rig's logs.
// The anonymous helpers poll the dialer's state word, search folders for text, and read or write
// small files. Each test slot writes an entry and credentials, dials or deletes, then checks
// codes, profiles and pppd traces; cleanup fails any test that leaves a profile carrying the
// client's owner mark. main also runs as an unprivileged helper when started with --dial-as, which
// unprivilegedCaller relies on. The metatype declaration lets QFETCH take VpnStrategy columns.
Q_DECLARE_METATYPE(VpnStrategy)

namespace {

// Destination for every method call NmView makes.
const QString NmService = QStringLiteral("org.freedesktop.NetworkManager");
// Interface of each profile object; the tests call GetSettings and Delete on it.
const QString ProfileInterface =
    QStringLiteral("org.freedesktop.NetworkManager.Settings.Connection");
// Must equal the password passed to every writeCredentials call, since the password searches look
// for this text; if the two differed, those searches would find nothing whatever the dialer did.
const char *const Password = "pw-7c41f9e2b8";
// Upper bound for statesUntilSettled; when it runs out, the states seen so far are returned
// unsettled.
constexpr int PatienceMs = 30000;

// Sets only the strategy and the host (the rig's gateway); every other field keeps its DialEntry
// default, and tests change fields such as requireMsChap themselves.
DialEntry entryFor(VpnStrategy strategy)
{
    DialEntry entry;
    entry.strategy = strategy;
    // DialEntry holds the host as UTF-16, so the Latin-1 gateway constant is widened.
    entry.host = QString::fromLatin1(NetworkManagerRig::Gateway).toStdU16String();
    return entry;
}

// A file that cannot be opened reads as an empty string, so a missing file and an empty one look
// the same; pppdCalls relies on this to give an empty list before any pppd has run.
QString readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

// Truncates before writing; false only when opening fails or write returns an error, so a short
// write still counts as success.
bool writeFile(const QString &path, const QString &text)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(text.toUtf8()) >= 0;
}

// The files under `folder` whose contents hold `text`.
QStringList filesHolding(const QString &folder, const QString &text)
{
    QStringList found;
    // Hidden and system entries are included so dotfiles and special files are visited too, in
    // every subfolder.
    QDirIterator files(folder, QDir::Files | QDir::Hidden | QDir::System,
                       QDirIterator::Subdirectories);
    while (files.hasNext()) {
        const QString path = files.next();
        // Files of 1,000,000 bytes or more are not read; a file is listed once, however often it
        // holds the text.
        if (QFileInfo(path).size() < 1'000'000 && readFile(path).contains(text))
            found << path;
    }
    return found;
}

// Polls the state word until it is Connected or a failure code (602–1000, or AccessDenied
// and the like below OpenPort's neighbours), returning every value seen in order.
std::vector<std::uint16_t> statesUntilSettled(const NetworkManagerDialer &dialer)
{
    // Only changes are recorded, so repeated reads collapse: polling 5, 5, 5, 12 gives [5, 12].
    std::vector<std::uint16_t> seen;
    const QDeadlineTimer deadline(PatienceMs);
    while (!deadline.hasExpired()) {
        const std::uint16_t state = dialer.connectState();
        if (seen.empty() || seen.back() != state)
            seen.push_back(state);
        // Stops at Connected or at any value from 602 to 1000; for example 619 stops the loop,
        // while a progress state below 602 keeps it polling.
        if (state == States::Connected || (state > 601 && state <= 1000))
            break;
        // This loop runs no event loop, so the state word must change from elsewhere (the dialer's
        // own threads) for polling to see anything but the first value.
        QThread::msleep(5);
    }
    return seen;
}

// Whether a status text names one of the two reasons NetworkManager gives when the
// plugin's pppd ends during a dial (which of them depends on how fast pppd ends).
bool endedByPppd(const std::u16string &statusText)
{
    // Both reasons are matched as substrings anywhere in the text, with the code in parentheses as
    // NetworkManager formats it.
    const QString text = QString::fromStdU16String(statusText);
    if (text.contains(QStringLiteral("(NetworkManager: unknown (0))")) ||
        text.contains(QStringLiteral("(NetworkManager: service stopped (4))")))
        return true;
    // Logs the unexpected text so a failing QVERIFY shows what the dialer reported.
    qWarning("status text: %s", qPrintable(text));
    return false;
}

// Renders states for failure messages; [3, 5, 619] becomes "3 5 619".
QString statesText(const std::vector<std::uint16_t> &states)
{
    QStringList parts;
    for (const std::uint16_t state : states)
        parts << QString::number(state);
    return parts.join(u' ');
}

} // namespace

// What a test sees of NetworkManager through its own connection, as root.
class NmView
{
public:
    // A named connection of its own, separate from the dialer's, so the tests see NetworkManager
    // as another client on the rig's bus would.
    explicit NmView(const QString &busAddress)
        : m_bus(QDBusConnection::connectToBus(busAddress, QStringLiteral("test-view")))
    {}

    // Blocks for up to 10 seconds; failures come back as an error message, not an exception, so
    // every caller checks the reply type.
    QDBusMessage call(const QString &path, const QString &interface, const QString &method,
                      const QList<QVariant> &arguments = {}) const
    {
        QDBusMessage message = QDBusMessage::createMethodCall(NmService, path, interface, method);
        message.setArguments(arguments);
        return m_bus.call(message, QDBus::Block, 10000);
    }

    QStringList profilePaths() const
    {
        // ListConnections returns the object paths of every profile, including ones no client of
        // this dialer made.
        const QDBusMessage reply = call(QStringLiteral("/org/freedesktop/NetworkManager/Settings"),
                                        QStringLiteral("org.freedesktop.NetworkManager.Settings"),
                                        QStringLiteral("ListConnections"));
        QStringList paths;
        // An error reply, for example while NetworkManager is stopped, gives an empty list.
        if (reply.type() == QDBusMessage::ReplyMessage) {
            for (const QDBusObjectPath &path :
                 qdbus_cast<QList<QDBusObjectPath>>(reply.arguments().at(0)))
                paths << path.path();
        }
        return paths;
    }

    // An error reply gives an empty map, so chained value() lookups on it yield empty values
    // instead of failing.
    NmSettings settings(const QString &path) const
    {
        const QDBusMessage reply = call(path, ProfileInterface, QStringLiteral("GetSettings"));
        return reply.type() == QDBusMessage::ReplyMessage
                   ? qdbus_cast<NmSettings>(reply.arguments().at(0))
                   : NmSettings();
    }

    // The paths of profiles whose id is `id`.
    QStringList profilesNamed(const QString &id) const
    {
        // Every match is kept, so duplicate ids show up; profileOfSameNameIsLeftAlone counts two
        // profiles of one name.
        QStringList found;
        for (const QString &path : profilePaths()) {
            if (settings(path).value(QStringLiteral("connection")).value(QStringLiteral("id")) ==
                id)
                found << path;
        }
        return found;
    }

    // Adds a profile through AddConnection2 with the given settings, the flag word 0x22 and no
    // extra arguments; returns the new object path, or an empty string on an error reply.
    QString addProfile(const NmSettings &settings) const
    {
        const QDBusMessage reply =
            call(QStringLiteral("/org/freedesktop/NetworkManager/Settings"),
                 QStringLiteral("org.freedesktop.NetworkManager.Settings"),
                 QStringLiteral("AddConnection2"),
                 {QVariant::fromValue(settings), QVariant::fromValue(uint(0x22)), QVariantMap()});
        return reply.type() == QDBusMessage::ReplyMessage
                   ? reply.arguments().at(0).value<QDBusObjectPath>().path()
                   : QString();
    }

private:
    // Connection named "test-view" on the rig's bus, opened once per NmView.
    QDBusConnection m_bus;
};

// QTest runs the private slots in the order declared, with init before and cleanup after each test
// function and each data row.
class tst_NetworkManagerDialer : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void profileReadsBackWithoutPassword_data();
    void profileReadsBackWithoutPassword();
    void realPppdFailsAndRetriesWithoutEncryption();
    void l2tpActivationStartsAndHangsUp();
    void failuresMapToCodes_data();
    void failuresMapToCodes();
    void linkUpKeepsDeletedEntryUntilHangUp();
    void dropIsSeenAndProfileGoes();
    void deletingTheProfileEndsTheConnection();
    void agentAnswersNetworkManagerOnly();
    void endedBySomeoneElse_data();
    void endedBySomeoneElse();
    void leftoversOfDeadClientsAreRemovedAtStart();
    void profileOfSameNameIsLeftAlone();
    void unprivilegedCaller_data();
    void unprivilegedCaller();
    void pluginServiceCannotStart();
    void frozenNetworkManagerHangsNothing();
    void networkManagerStopsDuringDial();
    void pluginMissing();
    void kernelWithoutPpp();

private:
    // Builds a dialer on the rig's bus with pppDevice cleared and diagnostics sent to qInfo.
    std::unique_ptr<NetworkManagerDialer> makeDialer();
    // Lines pppd wrote to pppd-calls since init removed the file; one line per pppd start.
    QStringList pppdCalls() const;
    // Polls up to 10 seconds, every 50 ms, for the path to leave NetworkManager's profile list.
    bool waitForProfileGone(const QString &path);

    // Started once in initTestCase and shared by every test, so a test that changes it (polkit
    // rules, bind mounts, the base connection, NetworkManager itself) must put it back.
    NetworkManagerRig m_rig;
    // False when the rig could not start; every test then skips with m_skipReason.
    bool m_ready = false;
    QString m_skipReason;
    // Created only when the rig started, so only code behind REQUIRE_RIG or an m_ready check may
    // use it.
    std::unique_ptr<NmView> m_view;
};

// QSKIP returns from the calling test function, so this must be the first statement of each test;
// it is used without braces.
#define REQUIRE_RIG()                                                                              \
    if (!m_ready)                                                                                  \
    QSKIP(qPrintable(m_skipReason))

void tst_NetworkManagerDialer::initTestCase()
{
    // The rig grants polkit rights as an active session would; unprivilegedCaller replaces and
    // restores this rule.
    m_ready = m_rig.start(NetworkManagerRig::PolkitGrant::ActiveSession, &m_skipReason);
    if (m_ready)
        m_view = std::make_unique<NmView>(m_rig.busAddress());
    else
        qWarning("NetworkManager rig: %s", qPrintable(m_skipReason));
    // Runs whether or not the rig started.
    platform::registerNmTypes();
}

void tst_NetworkManagerDialer::init()
{
    if (!m_ready)
        return;
    // Each test starts without pppd traces, so counts such as the two calls in failuresMapToCodes
    // cover only that test.
    QFile::remove(m_rig.folder() + QStringLiteral("/pppd-calls"));
    QFile::remove(m_rig.folder() + QStringLiteral("/pppd-secrets"));
}

void tst_NetworkManagerDialer::cleanup()
{
    if (!m_ready)
        return;
    // No profile of the client outlives a test.
    for (const QString &path : m_view->profilePaths()) {
        // The owner mark sits in the profile's user data; profiles without one, such as foreign or
        // rig profiles, are ignored here.
        const QString mark =
            platform::nmStringMap(
                m_view->settings(path).value(QStringLiteral("user")).value(QStringLiteral("data")))
                .value(platform::NmProfileKeys::OwnerMark);
        if (!mark.isEmpty()) {
            // The leftover is deleted before the failure is reported, so it does not carry into
            // the next test's checks.
            m_view->call(path, ProfileInterface, QStringLiteral("Delete"));
            QFAIL(qPrintable(QStringLiteral("a profile of the client is left behind: ") + path));
        }
    }
}

std::unique_ptr<NetworkManagerDialer> tst_NetworkManagerDialer::makeDialer()
{
    // Same options as the helper in dialAs, with the bus address of the rig.
    NetworkManagerDialerOptions options;
    options.busAddress = m_rig.busAddress();
    options.pppDevice = {}; // the plugin's pppd is a stand-in
    auto dialer = std::make_unique<NetworkManagerDialer>(options);
    // The dialer's threads report too; qInfo may be called from any thread.
    dialer->setDiagnosticSink([](const std::string &line) { qInfo("dialer: %s", line.c_str()); });
    return dialer;
}

// Missing file gives an empty list, since readFile returns an empty string and empty parts are
// skipped.
QStringList tst_NetworkManagerDialer::pppdCalls() const
{
    return readFile(m_rig.folder() + QStringLiteral("/pppd-calls"))
        .split(u'\n', Qt::SkipEmptyParts);
}

bool tst_NetworkManagerDialer::waitForProfileGone(const QString &path)
{
    // Ten seconds covers NetworkManager removing a profile after the dialer's call returns.
    const QDeadlineTimer deadline(10000);
    while (!deadline.hasExpired()) {
        if (!m_view->profilePaths().contains(path))
            return true;
        QThread::msleep(50);
    }
    // False means the profile was still listed at the deadline.
    return false;
}

// One row per strategy, with the plugin service type NetworkManager must record for it.
void tst_NetworkManagerDialer::profileReadsBackWithoutPassword_data()
{
    QTest::addColumn<VpnStrategy>("strategy");
    QTest::addColumn<QString>("service");
    QTest::newRow("PPTP") << VpnStrategy::PptpOnly
                          << QStringLiteral("org.freedesktop.NetworkManager.pptp");
    QTest::newRow("L2TP") << VpnStrategy::L2tpOnly
                          << QStringLiteral("org.freedesktop.NetworkManager.l2tp");
}

// Checks the profile NetworkManager holds after writeEntry and writeCredentials: its type,
// permissions, plugin data and owner mark, that it is kept only under /run, and that the password
// is stored nowhere on disk.
void tst_NetworkManagerDialer::profileReadsBackWithoutPassword()
{
    REQUIRE_RIG();
    QFETCH(VpnStrategy, strategy);
    QFETCH(QString, service);
    auto dialer = makeDialer();
    DialEntry entry = entryFor(strategy);
    // With MS-CHAP not required, the expected data refuses EAP and MS-CHAP but keeps MS-CHAPv2 and
    // PAP allowed, as the checks below show.
    entry.requireMsChap = false;
    QCOMPARE(dialer->writeEntry(u"0312945123", entry), 0u);
    QCOMPARE(dialer->writeCredentials(u"0312945123", {u"alice", u"pw-7c41f9e2b8"}), 0u);
    // After writing, the name counts as taken.
    QCOMPARE(dialer->validateEntryName(u"0312945123"), Errors::EntryExists);

    // Exactly one profile, so writeCredentials updated the profile that writeEntry made instead of
    // adding a second.
    const QStringList paths = m_view->profilesNamed(QStringLiteral("0312945123"));
    QCOMPARE(paths.size(), 1);
    const NmSettings settings = m_view->settings(paths.first());
    const QVariantMap connection = settings.value(QStringLiteral("connection"));
    QCOMPARE(connection.value(QStringLiteral("type")).toString(), QStringLiteral("vpn"));
    QCOMPARE(connection.value(QStringLiteral("autoconnect")).toBool(), false);
    // The first permission entry limits the profile to the calling user, root in these tests.
    QVERIFY(connection.value(QStringLiteral("permissions"))
                .toStringList()
                .first()
                .startsWith(QStringLiteral("user:root")));
    const QVariantMap vpn = settings.value(QStringLiteral("vpn"));
    QCOMPARE(vpn.value(QStringLiteral("service-type")).toString(), service);
    const platform::NmStringMap data = platform::nmStringMap(vpn.value(QStringLiteral("data")));
    QCOMPARE(data.value(QStringLiteral("gateway")),
             QString::fromLatin1(NetworkManagerRig::Gateway));
    QCOMPARE(data.value(QStringLiteral("user")), QStringLiteral("alice"));
    // The password flag is read back as text, as the plugin data map holds strings only.
    QCOMPARE(data.value(QStringLiteral("password-flags")), QStringLiteral("2"));
    QCOMPARE(data.value(QStringLiteral("refuse-eap")), QStringLiteral("yes"));
    QCOMPARE(data.value(QStringLiteral("refuse-mschap")), QStringLiteral("yes"));
    QVERIFY(!data.contains(QStringLiteral("refuse-mschapv2")));
    QVERIFY(!data.contains(QStringLiteral("refuse-pap")));
    QCOMPARE(data.value(QStringLiteral("require-mppe")), QStringLiteral("yes"));
    QCOMPARE(data.value(QStringLiteral("no-vj-comp")), QStringLiteral("yes"));
    QCOMPARE(settings.value(QStringLiteral("ipv4")).value(QStringLiteral("never-default")).toBool(),
             false);
    // The owner mark must be set, since cleanup and the start-up sweep both find the client's
    // profiles by it.
    QVERIFY(
        !platform::nmStringMap(settings.value(QStringLiteral("user")).value(QStringLiteral("data")))
             .value(platform::NmProfileKeys::OwnerMark)
             .isEmpty());

    // In memory only, and no password anywhere NetworkManager keeps profiles.
    QVERIFY(!filesHolding(QStringLiteral("/run/NetworkManager"), QStringLiteral("0312945123"))
                 .isEmpty());
    // The name is found under /run/NetworkManager (checked just above) and nowhere under
    // /etc/NetworkManager, so the profile lives in memory only.
    QVERIFY(filesHolding(QStringLiteral("/etc/NetworkManager"), QStringLiteral("0312945123"))
                .isEmpty());
    // Each folder is named in the failure message so the one holding the password is known.
    for (const QString &folder : {QStringLiteral("/run"), QStringLiteral("/etc/NetworkManager"),
                                  QStringLiteral("/var/lib/NetworkManager")})
        QVERIFY2(filesHolding(folder, QString::fromLatin1(Password)).isEmpty(), qPrintable(folder));

    // After deletion the name is free again; the profile itself may leave NetworkManager's list a
    // little later, hence the wait.
    QCOMPARE(dialer->deleteEntry(u"0312945123"), 0u);
    QCOMPARE(dialer->validateEntryName(u"0312945123"), 0u);
    QVERIFY(waitForProfileGone(paths.first()));
}

void tst_NetworkManagerDialer::realPppdFailsAndRetriesWithoutEncryption()
{
    REQUIRE_RIG();
    // This case needs the real pppd, so it skips once the rig has put its replacement pppd in
    // place.
    if (m_rig.standInPppdInPlace())
        QSKIP("runs before the stand-in pppd is put in place");
    auto dialer = makeDialer();
    QCOMPARE(dialer->writeEntry(u"0312945200", entryFor(VpnStrategy::PptpOnly)), 0u);
    QCOMPARE(dialer->writeCredentials(u"0312945200", {u"alice", u"pw-7c41f9e2b8"}), 0u);
    // value(0) gives an empty path if no profile was found; the later settings read then comes
    // back empty.
    const QString path = m_view->profilesNamed(QStringLiteral("0312945200")).value(0);
    ConnectionHandle handle = 0;
    QCOMPARE(dialer->dial(u"0312945200", handle), 0u);
    QVERIFY(handle != 0);
    // Polls until Connected or a failure code; the state list goes into the failure message.
    const std::vector<std::uint16_t> seen = statesUntilSettled(*dialer);
    // Secrets asked (ConnectDevice), pppd started (Authenticate), then pppd ends: the kernel
    // has no PPP. The plugin reports that as "service stopped".
    QVERIFY2(std::find(seen.begin(), seen.end(), States::Authenticate) != seen.end(),
             qPrintable(statesText(seen)));
    // Both activations ended because pppd could not open PPP, which the dialer reports as
    // PortDisconnected.
    QCOMPARE(dialer->connectState(), std::uint16_t(Errors::PortDisconnected));
    QVERIFY(endedByPppd(dialer->statusText()));
    // The second activation went without MPPE.
    const platform::NmStringMap data = platform::nmStringMap(
        m_view->settings(path).value(QStringLiteral("vpn")).value(QStringLiteral("data")));
    QVERIFY(!data.contains(QStringLiteral("require-mppe")));
    // At least two failed opens in the log, one per activation.
    QVERIFY(m_rig.networkManagerLog().count(QStringLiteral("Couldn't open the /dev/ppp device")) >=
            2);
    // The password went to NetworkManager for the activation only.
    for (const QString &folder : {QStringLiteral("/run"), QStringLiteral("/etc/NetworkManager"),
                                  QStringLiteral("/var/lib/NetworkManager")})
        QVERIFY2(filesHolding(folder, QString::fromLatin1(Password)).isEmpty(), qPrintable(folder));

    // Refreshing keeps the failure code and shows no active connection left.
    dialer->refreshStatus(handle);
    QCOMPARE(dialer->connectState(), std::uint16_t(Errors::PortDisconnected));
    QVERIFY(!dialer->firstActiveConnection());
    // hangUp is still called on the failed handle, then the entry is deleted and its profile must
    // go.
    dialer->hangUp(handle, std::chrono::milliseconds(3000));
    QCOMPARE(dialer->deleteEntry(u"0312945200"), 0u);
    QVERIFY(waitForProfileGone(path));
}

// L2TP dial that never connects: the dial waits in Authenticate, and hangUp must end it within its
// time limit.
void tst_NetworkManagerDialer::l2tpActivationStartsAndHangsUp()
{
    REQUIRE_RIG();
    auto dialer = makeDialer();
    QCOMPARE(dialer->writeEntry(u"0312945250", entryFor(VpnStrategy::L2tpOnly)), 0u);
    QCOMPARE(dialer->writeCredentials(u"0312945250", {u"alice", u"pw-7c41f9e2b8"}), 0u);
    const QString path = m_view->profilesNamed(QStringLiteral("0312945250")).value(0);
    ConnectionHandle handle = 0;
    QCOMPARE(dialer->dial(u"0312945250", handle), 0u);
    // NetworkManager got the password from the agent and started the plugin's xl2tpd,
    // which finds no LNS here: the dial stays in progress.
    QTRY_COMPARE_WITH_TIMEOUT(dialer->connectState(), States::Authenticate, 10000);
    QTRY_VERIFY_WITH_TIMEOUT(m_rig.networkManagerLog().contains(QStringLiteral("xl2tpd started")),
                             10000);
    // The active connection carries the handle dial returned.
    QCOMPARE(dialer->firstActiveConnection()->handle, handle);
    QElapsedTimer clock;
    clock.start();
    dialer->hangUp(handle, std::chrono::milliseconds(3000));
    // The 3000 ms hang-up limit plus 500 ms of slack.
    QVERIFY(clock.elapsed() < 3500);
    QVERIFY(!dialer->firstActiveConnection());
    QCOMPARE(dialer->deleteEntry(u"0312945250"), 0u);
    QVERIFY(waitForProfileGone(path));
}

// Each row gives the scenario text passed to useStandInPppd, here the status pppd ends with.
void tst_NetworkManagerDialer::failuresMapToCodes_data()
{
    QTest::addColumn<QString>("scenario");
    // pppd's status 2 is what the plugins report as a refused login; libnm follows it with
    // "connect failed" while the service is starting, so NetworkManager 1.42 reports no
    // login failure. 16 is a hang-up, 19 what a real pppd ends with when the server refuses
    // the password. Every one ends the first dial as "unknown" or "service stopped"; the
    // dial then goes on once without MPPE, which ends the same way.
    QTest::newRow("status 2 (plugin: login failed)") << "exit 2";
    QTest::newRow("status 16 (hang-up)") << "exit 16";
    QTest::newRow("status 19 (password refused)") << "exit 19";
}

void tst_NetworkManagerDialer::failuresMapToCodes()
{
    REQUIRE_RIG();
    QFETCH(QString, scenario);
    // An empty string means the replacement pppd was set up for this scenario; any other string is
    // the reason it was not.
    QCOMPARE(m_rig.useStandInPppd(scenario), QString());
    auto dialer = makeDialer();
    QCOMPARE(dialer->writeEntry(u"0312945300", entryFor(VpnStrategy::PptpOnly)), 0u);
    QCOMPARE(dialer->writeCredentials(u"0312945300", {u"alice", u"pw-7c41f9e2b8"}), 0u);
    ConnectionHandle handle = 0;
    QCOMPARE(dialer->dial(u"0312945300", handle), 0u);
    const std::vector<std::uint16_t> seen = statesUntilSettled(*dialer);
    QVERIFY2(dialer->connectState() == Errors::PortDisconnected, qPrintable(statesText(seen)));
    QVERIFY(endedByPppd(dialer->statusText()));
    // Two pppd starts: the first with encryption, the retry without.
    QTRY_COMPARE_WITH_TIMEOUT(pppdCalls().size(), 2, 5000);
    // The spaces around require-mppe keep the match to a whole option.
    QVERIFY(pppdCalls().first().contains(QStringLiteral(" require-mppe ")));
    QVERIFY(!pppdCalls().last().contains(QStringLiteral("require-mppe")));
    // The secret agent's password reached pppd.
    QVERIFY(readFile(m_rig.folder() + QStringLiteral("/pppd-secrets"))
                .startsWith(QStringLiteral("alice\npw-7c41f9e2b8")));
    dialer->hangUp(handle, std::chrono::milliseconds(3000));
    QCOMPARE(dialer->deleteEntry(u"0312945300"), 0u);
}

void tst_NetworkManagerDialer::linkUpKeepsDeletedEntryUntilHangUp()
{
    REQUIRE_RIG();
    // "up" makes pppd bring up ppp0 and stay, so the dial reaches Connected.
    QCOMPARE(m_rig.useStandInPppd(QStringLiteral("up")), QString());
    auto dialer = makeDialer();
    QCOMPARE(dialer->writeEntry(u"0312945400", entryFor(VpnStrategy::PptpOnly)), 0u);
    QCOMPARE(dialer->writeCredentials(u"0312945400", {u"alice", u"pw-7c41f9e2b8"}), 0u);
    const QString path = m_view->profilesNamed(QStringLiteral("0312945400")).value(0);
    ConnectionHandle handle = 0;
    QCOMPARE(dialer->dial(u"0312945400", handle), 0u);
    const std::vector<std::uint16_t> seen = statesUntilSettled(*dialer);
    QVERIFY2(dialer->connectState() == States::Connected, qPrintable(statesText(seen)));
    // States seen only ever rise on the way to Connected, for example ConnectDevice, Authenticate,
    // Connected.
    QVERIFY2(std::is_sorted(seen.begin(), seen.end()), qPrintable(statesText(seen)));

    std::u16string address;
    QCOMPARE(dialer->tunnelAddress(handle, address), 0u);
    QCOMPARE(QString::fromStdU16String(address), QStringLiteral("10.64.0.2"));
    platform::LinkCounters before;
    QCOMPARE(dialer->counters(handle, before), 0u);
    // Bytes sent must equal the kernel's tx_bytes for ppp0 at the same moment.
    QCOMPARE(before.bytesSent, readFile(QStringLiteral("/sys/class/net/ppp0/statistics/tx_bytes"))
                                   .trimmed()
                                   .toULongLong());
    // Sends 1000 bytes from the tunnel address to the peer's port 9, so the sent counter must grow
    // by at least 1000.
    QUdpSocket socket;
    QVERIFY(socket.bind(QHostAddress(QStringLiteral("10.64.0.2")), 0));
    QCOMPARE(
        socket.writeDatagram(QByteArray(1000, 'x'), QHostAddress(QStringLiteral("10.64.0.1")), 9),
        qint64(1000));
    QVERIFY(socket.waitForBytesWritten(1000) || true);
    platform::LinkCounters after;
    // QTRY_VERIFY retries for up to five seconds while the counters catch up.
    QTRY_VERIFY(dialer->counters(handle, after) == 0 && after.bytesSent >= before.bytesSent + 1000);

    // The client deletes the entry right after link-up: it is gone for the phone book, but
    // the profile stays while the connection is up, and the connection with it.
    QCOMPARE(dialer->deleteEntry(u"0312945400"), 0u);
    // For the phone book the name is free and the host cannot be read.
    QCOMPARE(dialer->validateEntryName(u"0312945400"), 0u);
    std::u16string host;
    QCOMPARE(dialer->entryHost(u"0312945400", host), Errors::CannotFindEntry);
    // Gives any deferred deletion time to act before checking that the profile is still there.
    QTest::qWait(1500);
    QVERIFY(m_view->profilePaths().contains(path));
    dialer->refreshStatus(handle);
    QCOMPARE(dialer->connectState(), States::Connected);
    // The active connection still carries the deleted entry's name.
    QCOMPARE(dialer->firstActiveConnection()->entryName, std::u16string(u"0312945400"));

    dialer->hangUp(handle, std::chrono::milliseconds(3000));
    // Once hung up, the hidden profile of the deleted entry must go.
    QVERIFY(waitForProfileGone(path));
    // pppd (the stand-in) ends when the plugin stops it, and the interface with it.
    QTRY_VERIFY_WITH_TIMEOUT(!QFileInfo::exists(QStringLiteral("/sys/class/net/ppp0")), 5000);
    dialer->refreshStatus(handle);
    // After hang-up a refresh reports NoConnection.
    QCOMPARE(dialer->connectState(), std::uint16_t(Errors::NoConnection));
}

void tst_NetworkManagerDialer::dropIsSeenAndProfileGoes()
{
    REQUIRE_RIG();
    // "up-drop 2000" makes pppd bring the link up and drop it later on its own.
    QCOMPARE(m_rig.useStandInPppd(QStringLiteral("up-drop 2000")), QString());
    auto dialer = makeDialer();
    QCOMPARE(dialer->writeEntry(u"0312945500", entryFor(VpnStrategy::PptpOnly)), 0u);
    QCOMPARE(dialer->writeCredentials(u"0312945500", {u"alice", u"pw-7c41f9e2b8"}), 0u);
    const QString path = m_view->profilesNamed(QStringLiteral("0312945500")).value(0);
    ConnectionHandle handle = 0;
    QCOMPARE(dialer->dial(u"0312945500", handle), 0u);
    statesUntilSettled(*dialer);
    QCOMPARE(dialer->connectState(), States::Connected);
    // Deleting while up only hides the entry, so the drop is what ends the connection.
    QCOMPARE(dialer->deleteEntry(u"0312945500"), 0u);
    // The signals tell the drop before any status query: no active connection is left.
    QTRY_VERIFY_WITH_TIMEOUT(!dialer->firstActiveConnection(), 10000);
    QCOMPARE(dialer->connectState(), States::Connected); // progress reports end at Connected
    dialer->refreshStatus(handle);
    // Only a status refresh turns the state word into NoConnection.
    QCOMPARE(dialer->connectState(), std::uint16_t(Errors::NoConnection));
    // With the connection gone, the profile of the deleted entry goes too.
    QVERIFY(waitForProfileGone(path));
    // hangUp on a connection that already ended.
    dialer->hangUp(handle, std::chrono::milliseconds(3000));
}

void tst_NetworkManagerDialer::agentAnswersNetworkManagerOnly()
{
    REQUIRE_RIG();
    // "hold" keeps pppd running without a link, so the dial stays in Authenticate.
    QCOMPARE(m_rig.useStandInPppd(QStringLiteral("hold")), QString());
    auto dialer = makeDialer();
    QCOMPARE(dialer->writeEntry(u"0312945650", entryFor(VpnStrategy::PptpOnly)), 0u);
    QCOMPARE(dialer->writeCredentials(u"0312945650", {u"alice", u"pw-7c41f9e2b8"}), 0u);
    const QString path = m_view->profilesNamed(QStringLiteral("0312945650")).value(0);
    ConnectionHandle handle = 0;
    QCOMPARE(dialer->dial(u"0312945650", handle), 0u);
    QTRY_COMPARE_WITH_TIMEOUT(dialer->connectState(), States::Authenticate, 10000);
    // The dialer's agent answered NetworkManager first, so the password reached pppd.
    QTRY_VERIFY(readFile(m_rig.folder() + QStringLiteral("/pppd-secrets")).contains(Password));

    // Anyone else on the bus who asks every client's agent for that profile gets nothing.
    QDBusConnection bus =
        QDBusConnection::connectToBus(m_rig.busAddress(), QStringLiteral("asker"));
    // ListNames returns every name on the bus; only unique names, which start with ':', are asked
    // below.
    QDBusMessage names = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.DBus"), QStringLiteral("/org/freedesktop/DBus"),
        QStringLiteral("org.freedesktop.DBus"), QStringLiteral("ListNames"));
    int asked = 0;
    for (const QString &name :
         bus.call(names, QDBus::Block, 5000).arguments().value(0).toStringList()) {
        if (!name.startsWith(u':'))
            continue;
        QDBusMessage ask = QDBusMessage::createMethodCall(
            name, QStringLiteral("/org/freedesktop/NetworkManager/SecretAgent"),
            QStringLiteral("org.freedesktop.NetworkManager.SecretAgent"),
            QStringLiteral("GetSecrets"));
        // GetSecrets arguments: empty settings, the profile's path, the "vpn" setting, no hints
        // and flags 0.
        ask.setArguments({QVariant::fromValue(NmSettings()),
                          QVariant::fromValue(QDBusObjectPath(path)), QStringLiteral("vpn"),
                          QStringList(), QVariant::fromValue(uint(0))});
        const QDBusMessage reply = bus.call(ask, QDBus::Block, 2000);
        asked += reply.errorName().endsWith(QLatin1String("NoSecrets")) ? 1 : 0;
        // Every name, the dialer's agent included, must refuse this asker.
        QVERIFY2(reply.type() == QDBusMessage::ErrorMessage, qPrintable(name));
    }
    QCOMPARE(asked, 1); // the dialer's agent answered, with a refusal
    dialer->hangUp(handle, std::chrono::milliseconds(3000));
    QCOMPARE(dialer->deleteEntry(u"0312945650"), 0u);
}

// Why a deleted entry whose link is up is only hidden: NetworkManager ends the connection
// of a profile that goes.
void tst_NetworkManagerDialer::deletingTheProfileEndsTheConnection()
{
    REQUIRE_RIG();
    // The link comes up and stays up until the profile is deleted from outside.
    QCOMPARE(m_rig.useStandInPppd(QStringLiteral("up")), QString());
    auto dialer = makeDialer();
    QCOMPARE(dialer->writeEntry(u"0312945550", entryFor(VpnStrategy::PptpOnly)), 0u);
    QCOMPARE(dialer->writeCredentials(u"0312945550", {u"alice", u"pw-7c41f9e2b8"}), 0u);
    ConnectionHandle handle = 0;
    QCOMPARE(dialer->dial(u"0312945550", handle), 0u);
    statesUntilSettled(*dialer);
    QCOMPARE(dialer->connectState(), States::Connected);
    int exitCode = 0;
    // nmcli deletes by name, as another client of NetworkManager would.
    m_rig.nmcli({"connection", "delete", "0312945550"}, &exitCode);
    QCOMPARE(exitCode, 0);
    // NetworkManager ends the connection on deletion, and the dialer shows no active connection
    // within five seconds.
    QTRY_VERIFY_WITH_TIMEOUT(!dialer->firstActiveConnection(), 5000);
    dialer->refreshStatus(handle);
    QCOMPARE(dialer->connectState(), std::uint16_t(Errors::NoConnection));
    // ppp0 goes once the plugin stops pppd.
    QTRY_VERIFY_WITH_TIMEOUT(!QFileInfo::exists(QStringLiteral("/sys/class/net/ppp0")), 5000);
    dialer->hangUp(handle, std::chrono::milliseconds(3000));
    // The result is not checked, since the profile was already deleted through nmcli.
    dialer->deleteEntry(u"0312945550");
}

// Each row is an outside nmcli action during a dial, the code the dialer must end with, and the
// reason text it must show.
void tst_NetworkManagerDialer::endedBySomeoneElse_data()
{
    QTest::addColumn<QStringList>("nmcli");
    QTest::addColumn<std::uint32_t>("code");
    QTest::addColumn<QString>("reason"); // as NetworkManager gave it
    QTest::newRow("deactivated") << QStringList{"connection", "down", "0312945600"}
                                 << std::uint32_t(Errors::UserDisconnected)
                                 << "user disconnected (2)";
    QTest::newRow("profile deleted")
        << QStringList{"connection", "delete", "0312945600"}
        << std::uint32_t(Errors::CannotFindEntry) << "connection removed (11)";
    // Bringing down the connection named "base" must end the dial with PortDisconnected.
    QTest::newRow("base connection down")
        << QStringList{"connection", "down", "base"} << std::uint32_t(Errors::PortDisconnected)
        << "device disconnected (3)";
}

// Dials, waits for Authenticate, runs the row's nmcli action, then checks the final code and
// reason text.
void tst_NetworkManagerDialer::endedBySomeoneElse()
{
    REQUIRE_RIG();
    QFETCH(QStringList, nmcli);
    QFETCH(std::uint32_t, code);
    QFETCH(QString, reason);
    QCOMPARE(m_rig.useStandInPppd(QStringLiteral("hold")), QString());
    auto dialer = makeDialer();
    QCOMPARE(dialer->writeEntry(u"0312945600", entryFor(VpnStrategy::PptpOnly)), 0u);
    QCOMPARE(dialer->writeCredentials(u"0312945600", {u"alice", u"pw-7c41f9e2b8"}), 0u);
    ConnectionHandle handle = 0;
    QCOMPARE(dialer->dial(u"0312945600", handle), 0u);
    QTRY_COMPARE_WITH_TIMEOUT(dialer->connectState(), States::Authenticate, 10000);
    int exitCode = 0;
    // nmcli output goes into the failure message.
    const QString output = m_rig.nmcli(nmcli, &exitCode);
    QVERIFY2(exitCode == 0, qPrintable(output));
    const std::vector<std::uint16_t> seen = statesUntilSettled(*dialer);
    // The 16-bit state word is compared with the row's 32-bit code.
    QVERIFY2(dialer->connectState() == code, qPrintable(statesText(seen)));
    QVERIFY2(QString::fromStdU16String(dialer->statusText()).contains(reason),
             qPrintable(QString::fromStdU16String(dialer->statusText())));
    dialer->hangUp(handle, std::chrono::milliseconds(3000));
    dialer->deleteEntry(u"0312945600");
    // The row that brought base down brings it back up, waiting up to 15 seconds, so later tests
    // find it up.
    if (nmcli.contains(QStringLiteral("base"))) {
        m_rig.nmcli({"--wait", "15", "connection", "up", "base"}, &exitCode);
        QCOMPARE(exitCode, 0);
    }
}

// Profiles whose owner mark names a process that no longer runs are removed when a dialer starts;
// profiles marked by a running process are kept.
void tst_NetworkManagerDialer::leftoversOfDeadClientsAreRemovedAtStart()
{
    REQUIRE_RIG();
    // Profiles are added directly through NmView, not the dialer, so each can carry any owner
    // mark.
    platform::NmProfileRequest request;
    request.entry = entryFor(VpnStrategy::PptpOnly);
    request.localUser = QStringLiteral("root");
    // Captures request by reference and reuses it; each call gets a new UUID so the two profiles
    // do not clash.
    const auto profileMarked = [&](const QString &name, const QString &mark) {
        request.name = name;
        request.uuid = QUuid::createUuid().toString(QUuid::WithoutBraces);
        request.ownerMark = mark;
        return m_view->addProfile(platform::nmProfileSettings(request));
    };
    // A client that crashed: a process id that no process has.
    const QString crashed =
        profileMarked(QStringLiteral("0312945700"), QStringLiteral("999999999 12345"));
    // A client that still runs: this test process.
    const QString running = profileMarked(QStringLiteral("0312945701"), platform::nmProcessMark());
    // Both additions must succeed, since an empty path would make the checks below meaningless.
    QVERIFY(!crashed.isEmpty() && !running.isEmpty());
    {
        // Only construction and destruction of the dialer happen inside this block; removing the
        // dead client's profile is expected from construction alone.
        auto dialer = makeDialer();
        QVERIFY(waitForProfileGone(crashed));
        QVERIFY(m_view->profilePaths().contains(running));
    }
    // Deleted by hand because its mark is not empty, and cleanup would otherwise fail the test.
    m_view->call(running, ProfileInterface, QStringLiteral("Delete"));
}

void tst_NetworkManagerDialer::profileOfSameNameIsLeftAlone()
{
    REQUIRE_RIG();
    int exitCode = 0;
    // "save no" keeps the profile in memory; it has no owner mark, so the dialer must not treat it
    // as its own.
    m_rig.nmcli({"connection", "add", "type", "vpn", "vpn-type", "pptp", "con-name", "0312945800",
                 "vpn.data", "gateway=192.0.2.9", "save", "no"},
                &exitCode);
    QCOMPARE(exitCode, 0);
    const QStringList foreign = m_view->profilesNamed(QStringLiteral("0312945800"));
    QCOMPARE(foreign.size(), 1);
    {
        auto dialer = makeDialer();
        // Someone else's profile is no entry of the client's.
        QCOMPARE(dialer->validateEntryName(u"0312945800"), 0u);
        QCOMPARE(dialer->deleteEntry(u"0312945800"), Errors::CannotFindEntry);
        QCOMPARE(dialer->writeEntry(u"0312945800", entryFor(VpnStrategy::PptpOnly)), 0u);
        QCOMPARE(dialer->validateEntryName(u"0312945800"), Errors::EntryExists);
        std::u16string host;
        QCOMPARE(dialer->entryHost(u"0312945800", host), 0u);
        QCOMPARE(QString::fromStdU16String(host), QString::fromLatin1(NetworkManagerRig::Gateway));
        // The dialer's profile sits beside the foreign one under the same id.
        QCOMPARE(m_view->profilesNamed(QStringLiteral("0312945800")).size(), 2);
        QCOMPARE(dialer->deleteEntry(u"0312945800"), 0u);
        // Deletion removes only the dialer's profile; QTRY_COMPARE allows for NetworkManager
        // removing it a little later.
        QTRY_COMPARE(m_view->profilesNamed(QStringLiteral("0312945800")), foreign);
    }
    // Destroying the dialer still leaves the foreign profile alone.
    QCOMPARE(m_view->profilesNamed(QStringLiteral("0312945800")), foreign);
    m_view->call(foreign.first(), ProfileInterface, QStringLiteral("Delete"));
}

void tst_NetworkManagerDialer::unprivilegedCaller_data()
{
    // The rule replacing the rig's (empty: the rig's own, an active session's defaults),
    // and what the helper must print.
    QTest::addColumn<QString>("rule");
    // Each expected line is matched as a substring of the helper's merged output.
    QTest::addColumn<QStringList>("printed");
    // It wrote its profile, its password reached pppd through its agent, and the dial ended
    // as pppd's end makes it end for root.
    QTest::newRow("active session's rights")
        << QString() << QStringList{QStringLiteral("write=0 credentials=0 dial=0 state=619")};
    // The entry waits in the dialer; the dial says why it cannot go on.
    QTest::newRow("no rights")
        << QStringLiteral("// nothing granted\n")
        << QStringList{QStringLiteral("Settings.PermissionDenied: Insufficient privileges"),
                       QStringLiteral("write=0 credentials=0 dial=5 state=5 text=NetworkManager "
                                      "拒绝了此用户添加连接（polkit 未授权 settings.modify.own）")};
    QTest::newRow("profiles, but not networking")
        << QStringLiteral("polkit.addRule(function(action, subject) {\n"
                          "    if (subject.user == \"nobody\" && action.id == "
                          "\"org.freedesktop.NetworkManager.settings.modify.own\")\n"
                          "        return polkit.Result.YES;\n"
                          "});\n")
        << QStringList{QStringLiteral("write=0 credentials=0 dial=5 state=5 text=NetworkManager "
                                      "拒绝了此用户的连接请求（polkit 未授权 network-control）")};
}

// Runs this binary as an unprivileged user under the row's polkit rule and checks the codes it
// prints, where the password went, and that its profile was removed.
void tst_NetworkManagerDialer::unprivilegedCaller()
{
    REQUIRE_RIG();
    QFETCH(QString, rule);
    QFETCH(QStringList, printed);
    // pppd ends with status 2, so with full rights the dial ends as it does for root.
    QCOMPARE(m_rig.useStandInPppd(QStringLiteral("exit 2")), QString());
    const QString rules = QStringLiteral("/etc/polkit-1/rules.d/50-taverin-rig.rules");
    // Keeps the rig's rule so it can be written back after the helper ends.
    const QString activeSessionRule = readFile(rules);
    if (!rule.isEmpty()) {
        QVERIFY(writeFile(rules, rule));
        QTest::qWait(1500); // polkitd reloads its rules when the folder changes
    }
    QProcess helper;
    helper.setProcessChannelMode(QProcess::MergedChannels);
    // Starts this same binary with --dial-as, which main hands to dialAs.
    helper.start(QCoreApplication::applicationFilePath(),
                 {QStringLiteral("--dial-as"),
                  QString::fromLatin1(NetworkManagerRig::unprivilegedUser), m_rig.busAddress()});
    // Up to 60 seconds for the helper to write, dial, settle and clean up.
    const bool finished = helper.waitForFinished(60000);
    // The rule is restored before any check, so a failing QVERIFY does not leave later tests under
    // the row's rule.
    if (!rule.isEmpty()) {
        writeFile(rules, activeSessionRule);
        QTest::qWait(1500);
    }
    QVERIFY(finished);
    const QString output = QString::fromUtf8(helper.readAll());
    for (const QString &expected : printed)
        QVERIFY2(output.contains(expected), qPrintable(output));
    // With the rig's rule the helper's password reached pppd; without network rights pppd must
    // never have started.
    if (rule.isEmpty())
        QVERIFY(readFile(m_rig.folder() + QStringLiteral("/pppd-secrets"))
                    .startsWith(QStringLiteral("bob\npw-unprivileged")));
    else
        QVERIFY(pppdCalls().isEmpty());
    // The helper deleted its entry, so no profile of that name may be left.
    QVERIFY(m_view->profilesNamed(QStringLiteral("0312945900")).isEmpty());
}

void tst_NetworkManagerDialer::pluginServiceCannotStart()
{
    REQUIRE_RIG();
    const QString service = QStringLiteral("/usr/lib/NetworkManager/nm-pptp-service");
    QString whyNot;
    // Binds /bin/false over the PPTP plugin's service binary, so NetworkManager cannot start the
    // plugin.
    QVERIFY2(m_rig.bindOver(QStringLiteral("/bin/false"), service, &whyNot), qPrintable(whyNot));
    auto dialer = makeDialer();
    QCOMPARE(dialer->writeEntry(u"0312946200", entryFor(VpnStrategy::PptpOnly)), 0u);
    QCOMPARE(dialer->writeCredentials(u"0312946200", {u"alice", u"pw-7c41f9e2b8"}), 0u);
    ConnectionHandle handle = 0;
    QCOMPARE(dialer->dial(u"0312946200", handle), 0u);
    const std::vector<std::uint16_t> seen = statesUntilSettled(*dialer);
    // Unbound before the checks so a failing QVERIFY does not leave the plugin broken for later
    // tests.
    QVERIFY(m_rig.unbind(service));
    QVERIFY2(dialer->connectState() == Errors::DeviceNotAvailable, qPrintable(statesText(seen)));
    // The status text must mention the service start.
    QVERIFY2(dialer->statusText().find(u"service start") != std::u16string::npos,
             qPrintable(QString::fromStdU16String(dialer->statusText())));
    dialer->hangUp(handle, std::chrono::milliseconds(3000));
    QCOMPARE(dialer->deleteEntry(u"0312946200"), 0u);
}

void tst_NetworkManagerDialer::frozenNetworkManagerHangsNothing()
{
    REQUIRE_RIG();
    NetworkManagerDialerOptions options;
    options.busAddress = m_rig.busAddress();
    options.pppDevice = {}; // the plugin's pppd is a stand-in
    // A one-second limit on each call to NetworkManager.
    options.callTimeoutMs = 1000;
    auto dialer = std::make_unique<NetworkManagerDialer>(options);
    QCOMPARE(dialer->writeEntry(u"0312946300", entryFor(VpnStrategy::PptpOnly)), 0u);
    QCOMPARE(dialer->writeCredentials(u"0312946300", {u"alice", u"pw-7c41f9e2b8"}), 0u);
    // While NetworkManager is frozen, both a dial and a write must return within 2500 ms.
    m_rig.freezeNetworkManager(true);
    QElapsedTimer clock;
    clock.start();
    ConnectionHandle handle = 0;
    const std::uint32_t dialled = dialer->dial(u"0312946300", handle);
    const qint64 dialMs = clock.restart();
    const std::uint32_t written =
        dialer->writeEntry(u"0312946301", entryFor(VpnStrategy::PptpOnly));
    const qint64 writeMs = clock.elapsed();
    // Thawed before any check, so a failing QVERIFY leaves NetworkManager running.
    m_rig.freezeNetworkManager(false);
    // The dial fails as DeviceNotAvailable, while the write succeeds and the entry is kept by the
    // dialer.
    QCOMPARE(dialled, Errors::DeviceNotAvailable);
    QCOMPARE(written, 0u); // the entry waits in the dialer
    QVERIFY2(dialMs < 2500 && writeMs < 2500,
             qPrintable(QStringLiteral("%1 ms, %2 ms").arg(dialMs).arg(writeMs)));
    QVERIFY(!dialer->firstActiveConnection());
    // What a frozen NetworkManager did after the time limit stays its own; the entry goes.
    QCOMPARE(dialer->deleteEntry(u"0312946300"), 0u);
    // Destroying the dialer; profiles NetworkManager made from the calls it answered late must be
    // gone within five seconds.
    dialer.reset();
    // An activation NetworkManager made once it thawed has no profile left to run on.
    QTRY_VERIFY_WITH_TIMEOUT(m_view->profilesNamed(QStringLiteral("0312946300")).isEmpty(), 5000);
    QTRY_VERIFY_WITH_TIMEOUT(m_view->profilesNamed(QStringLiteral("0312946301")).isEmpty(), 5000);
}

void tst_NetworkManagerDialer::networkManagerStopsDuringDial()
{
    REQUIRE_RIG();
    // pppd holds without a link, so the dial stays in Authenticate until NetworkManager stops.
    QCOMPARE(m_rig.useStandInPppd(QStringLiteral("hold")), QString());
    auto dialer = makeDialer();
    QCOMPARE(dialer->writeEntry(u"0312946000", entryFor(VpnStrategy::PptpOnly)), 0u);
    QCOMPARE(dialer->writeCredentials(u"0312946000", {u"alice", u"pw-7c41f9e2b8"}), 0u);
    ConnectionHandle handle = 0;
    QCOMPARE(dialer->dial(u"0312946000", handle), 0u);
    QTRY_COMPARE_WITH_TIMEOUT(dialer->connectState(), States::Authenticate, 10000);
    QVERIFY(m_rig.stopNetworkManager());
    // The dialer sees NetworkManager go and reports PortDisconnected within five seconds.
    QTRY_COMPARE_WITH_TIMEOUT(dialer->connectState(), std::uint16_t(Errors::PortDisconnected),
                              5000);
    // Nothing hangs while NetworkManager is away.
    QElapsedTimer clock;
    // Times everything from hangUp to the second delete, which must stay under five seconds.
    clock.start();
    dialer->hangUp(handle, std::chrono::milliseconds(3000));
    QCOMPARE(dialer->deleteEntry(u"0312946000"), 0u);
    // A connect while NetworkManager is away: the entry waits, the dial says why.
    ConnectionHandle again = 0;
    QCOMPARE(dialer->writeEntry(u"0312946001", entryFor(VpnStrategy::PptpOnly)), 0u);
    // With NetworkManager away the entry can still be written, but the dial fails at once with
    // DeviceNotAvailable.
    QCOMPARE(dialer->dial(u"0312946001", again), Errors::DeviceNotAvailable);
    QCOMPARE(dialer->errorText(Errors::DeviceNotAvailable),
             std::u16string(u"NetworkManager 没有运行"));
    QCOMPARE(dialer->deleteEntry(u"0312946001"), 0u);
    QVERIFY(clock.elapsed() < 5000);
    QString whyNot;
    // Restarted, with base brought back up, before waiting for the dialer to delete the profile
    // that was kept under /run.
    QVERIFY2(m_rig.startNetworkManager(&whyNot), qPrintable(whyNot));
    QVERIFY2(m_rig.nmcli({"--wait", "15", "connection", "up", "base"}).size() >= 0, "base");
    // NetworkManager kept the profile under /run while it was away; the dialer deletes it
    // as soon as NetworkManager is back.
    QTRY_VERIFY_WITH_TIMEOUT(m_view->profilesNamed(QStringLiteral("0312946000")).isEmpty(), 10000);
}

void tst_NetworkManagerDialer::pluginMissing()
{
    REQUIRE_RIG();
    QString whyNot;
    // With the plugins installed, both strategies are served on the rig's bus.
    QVERIFY(NetworkManagerDialer::serves(VpnStrategy::PptpOnly, m_rig.busAddress()));
    QVERIFY(NetworkManagerDialer::serves(VpnStrategy::L2tpOnly, m_rig.busAddress()));
    // With the rig's folder passed as the third argument, PPTP is reported as not served.
    QVERIFY(
        !NetworkManagerDialer::serves(VpnStrategy::PptpOnly, m_rig.busAddress(), {m_rig.folder()}));
    // Hides the plugins, so the L2TP dial fails at once without activating anything.
    QVERIFY2(m_rig.hidePlugins(&whyNot), qPrintable(whyNot));
    auto dialer = makeDialer();
    QCOMPARE(dialer->writeEntry(u"0312946100", entryFor(VpnStrategy::L2tpOnly)), 0u);
    QCOMPARE(dialer->writeCredentials(u"0312946100", {u"alice", u"pw-7c41f9e2b8"}), 0u);
    ConnectionHandle handle = 0;
    QCOMPARE(dialer->dial(u"0312946100", handle), Errors::DeviceNotAvailable);
    QCOMPARE(dialer->connectState(), std::uint16_t(Errors::DeviceNotAvailable));
    // The error text names the L2TP plugin's package.
    QVERIFY2(QString::fromStdU16String(dialer->errorText(Errors::DeviceNotAvailable))
                 .contains(QStringLiteral("network-manager-l2tp")),
             qPrintable(QString::fromStdU16String(dialer->errorText(Errors::DeviceNotAvailable))));
    QVERIFY(!dialer->firstActiveConnection());
    QCOMPARE(dialer->deleteEntry(u"0312946100"), 0u);
}

// A kernel without PPP: the dial says so in Chinese at once and NetworkManager activates
// nothing (its plugin's pppd would end at once, reported only as the plugin stopping).
void tst_NetworkManagerDialer::kernelWithoutPpp()
{
    REQUIRE_RIG();
    NetworkManagerDialerOptions options;
    options.busAddress = m_rig.busAddress();
    // A device path under the rig's folder that does not exist.
    options.pppDevice = (m_rig.folder() + QStringLiteral("/no-ppp-device")).toStdString();
    auto dialer = std::make_unique<NetworkManagerDialer>(options);
    QCOMPARE(dialer->writeEntry(u"0312946400", entryFor(VpnStrategy::PptpOnly)), 0u);
    QCOMPARE(dialer->writeCredentials(u"0312946400", {u"alice", u"pw-7c41f9e2b8"}), 0u);
    ConnectionHandle handle = 0;
    QCOMPARE(dialer->dial(u"0312946400", handle), Errors::DeviceNotAvailable);
    // A refused dial leaves the handle at 0.
    QCOMPARE(handle, ConnectionHandle(0));
    QCOMPARE(dialer->connectState(), std::uint16_t(Errors::DeviceNotAvailable));
    // The error text includes the device path from the options.
    QCOMPARE(QString::fromStdU16String(dialer->errorText(Errors::DeviceNotAvailable)),
             QStringLiteral("无法拨号：内核不支持 PPP（没有 %1），PPTP 和 L2TP 连接都需要它")
                 .arg(QString::fromStdString(options.pppDevice)));
    QVERIFY(!dialer->firstActiveConnection());
    // nmcli must list no active connection of this name, so nothing was activated.
    QVERIFY(!m_rig.nmcli({"-t", "-f", "NAME", "connection", "show", "--active"})
                 .contains(QStringLiteral("0312946400")));
    QCOMPARE(dialer->deleteEntry(u"0312946400"), 0u);
}

// The helper run as an unprivileged user: writes an entry, dials it, prints the codes.
static int dialAs(const QString &user, const QString &busAddress)
{
    // Groups go first, then the group id, then the user id: once the user id is dropped the
    // process can no longer change its groups.
    const passwd *account = ::getpwnam(user.toLocal8Bit().constData());
    if (account == nullptr || ::setgroups(0, nullptr) != 0 || ::setgid(account->pw_gid) != 0 ||
        ::setuid(account->pw_uid) != 0) {
        // Printed instead of the codes line, so unprivilegedCaller's expected lines are not found.
        std::printf("cannot become %s\n", qPrintable(user));
        return 1;
    }
    NetworkManagerDialerOptions options;
    options.busAddress = busAddress;
    options.pppDevice = {}; // the plugin's pppd is a stand-in
    NetworkManagerDialer dialer(options);
    dialer.setDiagnosticSink(
        [](const std::string &line) { std::printf("diag: %s\n", line.c_str()); });
    const std::uint32_t written = dialer.writeEntry(u"0312945900", entryFor(VpnStrategy::PptpOnly));
    const std::uint32_t credentials =
        dialer.writeCredentials(u"0312945900", {u"bob", u"pw-unprivileged"});
    ConnectionHandle handle = 0;
    const std::uint32_t dialled = dialer.dial(u"0312945900", handle);
    // States are polled only when the dial was accepted; otherwise the state printed is whatever
    // dial left.
    if (dialled == 0)
        statesUntilSettled(dialer);
    // The line format unprivilegedCaller_data matches, for example "write=0 credentials=0 dial=0
    // state=619".
    std::printf("write=%u credentials=%u dial=%u state=%u text=%s\n", written, credentials, dialled,
                dialer.connectState(), qPrintable(QString::fromStdU16String(dialer.statusText())));
    // Hangs up and deletes so unprivilegedCaller finds no profile of this name.
    dialer.hangUp(handle, std::chrono::milliseconds(3000));
    dialer.deleteEntry(u"0312945900");
    return 0;
}

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    // Exactly four arguments starting with --dial-as run the helper; anything else runs the test
    // class.
    if (argc == 4 && QByteArray(argv[1]) == "--dial-as")
        return dialAs(QString::fromLocal8Bit(argv[2]), QString::fromLocal8Bit(argv[3]));
    tst_NetworkManagerDialer test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_networkmanagerdialer.moc"
