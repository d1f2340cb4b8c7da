/*
 * Qt tests for L2tpEnablement, the seeding of the ProhibitIPSec switch, TServiceManager and
 * PauseWithMessages, each run against a fresh fake TestEnvironment of registry, process list,
 * service control and message boxes. init registers six stopped auto-start services and builds the
 * enablement with a pause callback that records each requested delay and how many service-control
 * calls had been made by then, so the order of restarts can be checked without waiting. Tests
 * queue message-box answers before calling an entry point, then compare the box texts, the switch
 * value, the process terminations and the service calls.
 */
#include "connection/L2tpEnablement.h"

#include "app/AppInfo.h"
#include "connection/TServiceManager.h"
#include "support/TestEnvironment.h"

#include <QTest>
#include <QTimer>

using connection::L2tpEnablement;
using platform::BoxAnswer;
using platform::BoxIcon;
using platform::RegistryRoot;
using platform::RegistryValue;
using Operation = platform::FakeServiceControl::Call::Operation;

namespace {

const std::u16string RasManKey = u"SYSTEM\\CurrentControlSet\\Services\\RasMan\\Parameters";
// The six services the enablement restarts, in the order the expected call list is built.
const QStringList Services{"AudioSrv", "CryptSvc", "RasMan", "Dhcp", "lanmanworkstation", "netman"};
const QString Offer = QStringLiteral("要强行生效L2TP设置吗？");
const QString OfferDone = QStringLiteral("强制生效L2TP的设置完成");

// One process for serviceHostSearch: its id, the executable name as listed and its command line,
// where an empty command line stands for one that cannot be read.
struct Host
{
    std::uint32_t id;
    std::u16string executable;
    std::u16string commandLine;
};

} // namespace

// Needed so QTest::addColumn can carry a vector of Host as a data column.
Q_DECLARE_METATYPE(std::vector<Host>)

class TestL2tpEnablement : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void offeredOnlyWhenTheSwitchIsOff_data();
    void offeredOnlyWhenTheSwitchIsOff();
    void acceptedOfferRestartsTheNetworkServices();
    void declinedOfferChangesNothing();
    void serviceHostSearch_data();
    void serviceHostSearch();
    void menuCommand_data();
    void menuCommand();

    void seededOnlyWhereTheKeyIsMissing_data();
    void seededOnlyWhereTheKeyIsMissing();

    void serviceManagerListing();
    void serviceManagerWithoutServiceManager();
    void pauseKeepsEventsFlowing();

private:
    void setSwitch(std::optional<std::uint32_t> value);
    std::optional<RegistryValue> switchValue() const
    {
        return m_env->settings.readValue(RegistryRoot::LocalMachine, RasManKey, u"ProhibitIPSec");
    }
    void addStandardHosts();

    std::unique_ptr<testsupport::TestEnvironment> m_env;
    std::unique_ptr<L2tpEnablement> m_enablement;
    // Every delay passed to the pause callback, in call order.
    QList<std::uint32_t> m_pauses;
    // For each recorded pause, the number of service-control calls made before it, which places
    // each pause between specific calls.
    QList<qsizetype> m_callsAtPause;
};

void TestL2tpEnablement::init()
{
    m_env = std::make_unique<testsupport::TestEnvironment>("127.0.69.1", "127.0.69.2");
    // All six services start stopped with automatic start, so a restart has to start each one.
    for (const QString &name : Services)
        m_env->serviceControl.addService({name.toStdU16String(),
                                          name.toStdU16String(),
                                          platform::ServiceState::Stopped,
                                          platform::ServiceStartType::Auto,
                                          {}});
    // Cleared before the enablement is built because the callback appends to them for the whole
    // test.
    m_pauses.clear();
    m_callsAtPause.clear();
    // A fake clock: the pauses are recorded, not waited for.
    m_enablement = std::make_unique<L2tpEnablement>(nullptr, [this](std::uint32_t ms) {
        m_pauses.append(ms);
        // With call counts recorded here, the 1000 ms pauses can be checked to fall between a
        // service's two Start calls.
        m_callsAtPause.append(qsizetype(m_env->serviceControl.calls().size()));
    });
}

void TestL2tpEnablement::cleanup()
{
    // Torn down in reverse of creation, so the enablement goes before the fake environment it was
    // run against.
    m_enablement.reset();
    m_env.reset();
}

void TestL2tpEnablement::setSwitch(std::optional<std::uint32_t> value)
{
    // The key is created even when value is empty, which gives the "key without the switch" cases.
    m_env->settings.createKey(RegistryRoot::LocalMachine, RasManKey);
    if (value)
        m_env->settings.writeValue(RegistryRoot::LocalMachine, RasManKey, u"ProhibitIpSec",
                                   RegistryValue::fromDWord(*value));
}

void TestL2tpEnablement::addStandardHosts()
{
    // Three svchost processes with differing name case and two netsvcs hosts, plus one unrelated
    // process; only pid 300 is expected to be terminated.
    m_env->processes.setProcesses(
        {{1, u"systemd"}, {200, u"svchost.exe"}, {300, u"SvcHost.EXE"}, {400, u"svchost.exe"}});
    m_env->processes.setCommandLine(200, u"C:\\Windows\\system32\\svchost.exe -k LocalService");
    m_env->processes.setCommandLine(300, u"C:\\Windows\\system32\\svchost.exe -k netsvcs");
    m_env->processes.setCommandLine(400, u"C:\\Windows\\system32\\svchost.exe -k netsvcs");
}

void TestL2tpEnablement::offeredOnlyWhenTheSwitchIsOff_data()
{
    QTest::addColumn<bool>("keyExists");
    QTest::addColumn<int>("value"); // -1: none, -2: stored as text
    QTest::addColumn<bool>("offered");

    QTest::newRow("switch off") << true << 0 << true;
    QTest::newRow("switch on") << true << 1 << false;
    QTest::newRow("no value") << true << -1 << false;
    QTest::newRow("value stored as text") << true << -2 << false;
    QTest::newRow("no key") << false << -1 << false;
}

void TestL2tpEnablement::offeredOnlyWhenTheSwitchIsOff()
{
    QFETCH(bool, keyExists);
    QFETCH(int, value);
    QFETCH(bool, offered);
    if (keyExists)
        setSwitch(value >= 0 ? std::optional<std::uint32_t>(value) : std::nullopt);
    if (value == -2)
        m_env->settings.writeValue(RegistryRoot::LocalMachine, RasManKey, u"ProhibitIPSec",
                                   RegistryValue::fromString(u"0"));

    // No answer is queued here, and the test expects no service calls afterwards whether or not
    // the offer was shown.
    m_enablement->OfferL2tpEnforcement();

    QCOMPARE(m_env->boxes.texts(), offered ? QStringList{Offer} : QStringList{});
    if (offered) {
        QCOMPARE(m_env->boxes.shown().first().icon, BoxIcon::Question);
        QCOMPARE(m_env->boxes.shown().first().caption, app::ApplicationTitle);
    }
    QVERIFY(m_env->serviceControl.calls().empty());
}

void TestL2tpEnablement::acceptedOfferRestartsTheNetworkServices()
{
    // Switch off and a Yes answer: the offer is accepted and the enforcement runs.
    setSwitch(0);
    addStandardHosts();
    m_env->boxes.queueAnswer(BoxAnswer::Yes);

    m_enablement->OfferL2tpEnforcement();

    QCOMPARE(switchValue(), RegistryValue::fromDWord(1));
    // Both 300 and 400 host netsvcs, yet only 300, the first in the list, is terminated; its name
    // "SvcHost.EXE" matches once lower-cased.
    QCOMPARE(m_env->processes.terminateCalls(), std::vector<std::uint32_t>{300});
    std::vector<platform::FakeServiceControl::Call> expected;
    for (const QString &name : Services)
        for (Operation operation : {Operation::Exists, Operation::Start, Operation::Start})
            expected.push_back({operation, name.toStdU16String()});
    QVERIFY(m_env->serviceControl.calls() == expected);
    QCOMPARE(m_pauses, (QList<std::uint32_t>{1000, 1000, 1000, 1000, 1000, 1000, 10000}));
    // Trace: service one makes calls 1 (Exists) and 2 (Start), pauses 1000 ms, then makes call 3
    // (Start); service two pauses after call 5, and so on to 17; the final 10000 ms pause comes
    // after all 18 calls.
    QCOMPARE(m_callsAtPause, (QList<qsizetype>{2, 5, 8, 11, 14, 17, 18}));
    QCOMPARE(m_env->boxes.texts(), (QStringList{Offer, OfferDone}));
    QCOMPARE(m_env->boxes.shown().last().icon, BoxIcon::Information);
}

void TestL2tpEnablement::declinedOfferChangesNothing()
{
    setSwitch(0);
    addStandardHosts();
    m_env->boxes.queueAnswer(BoxAnswer::No);

    m_enablement->OfferL2tpEnforcement();

    // A No answer leaves the switch at 0 and touches neither processes nor services.
    QCOMPARE(switchValue(), RegistryValue::fromDWord(0));
    QVERIFY(m_env->processes.terminateCalls().empty());
    QVERIFY(m_env->serviceControl.calls().empty());
    QCOMPARE(m_env->boxes.texts(), QStringList{Offer});
}

void TestL2tpEnablement::serviceHostSearch_data()
{
    QTest::addColumn<std::vector<Host>>("hosts");
    QTest::addColumn<qint64>("target"); // -1: none

    QTest::newRow("no service host at all")
        << std::vector<Host>{{7, u"bash", u"bash -k netsvcs"}} << qint64(-1);
    QTest::newRow("the option is searched with its case")
        << std::vector<Host>{{8, u"svchost.exe", u"svchost.exe -K NETSVCS"}} << qint64(-1);
    QTest::newRow("the executable name is compared lower-cased")
        << std::vector<Host>{{9, u"SVCHOST.EXE", u"svchost.exe -k netsvcs"}} << qint64(9);
    QTest::newRow("command line that cannot be read")
        << std::vector<Host>{{10, u"svchost.exe", u""}} << qint64(-1);
}

void TestL2tpEnablement::serviceHostSearch()
{
    QFETCH(std::vector<Host>, hosts);
    QFETCH(qint64, target);
    std::vector<platform::ProcessEntry> entries;
    for (const Host &host : hosts) {
        entries.push_back({host.id, host.executable});
        m_env->processes.setCommandLine(host.id, host.commandLine);
    }
    m_env->processes.setProcesses(entries);

    // EnforceL2tp is called directly, with no confirmation box.
    m_enablement->EnforceL2tp();

    // The switch is set to 1 even when no host is found.
    QCOMPARE(switchValue(), RegistryValue::fromDWord(1));
    if (target < 0) {
        // Without a terminated host, no services are restarted and no pauses are requested.
        QVERIFY(m_env->processes.terminateCalls().empty());
        QVERIFY(m_env->serviceControl.calls().empty());
        QVERIFY(m_pauses.isEmpty());
    } else {
        QCOMPARE(m_env->processes.terminateCalls(),
                 std::vector<std::uint32_t>{std::uint32_t(target)});
        // Six 1000 ms pauses and one 10000 ms pause, as in the accepted-offer trace.
        QCOMPARE(m_pauses.size(), 7);
    }
}

void TestL2tpEnablement::menuCommand_data()
{
    QTest::addColumn<BoxAnswer>("answer");

    QTest::newRow("yes") << BoxAnswer::Yes;
    QTest::newRow("no") << BoxAnswer::No;
}

void TestL2tpEnablement::menuCommand()
{
    QFETCH(BoxAnswer, answer);
    setSwitch(0);
    m_env->boxes.queueAnswer(answer);

    // The menu command asks its own confirmation and, on Yes, enforces and shows a second message;
    // no hosts are set up, so nothing is terminated.
    m_enablement->L2TPQ1Click();

    const bool enforced = answer == BoxAnswer::Yes;
    QStringList expected{"确定要强制生效L2TP的设置吗？"};
    if (enforced)
        expected << "强制生效OK!\r\n\r\n尝试继续连接";
    QCOMPARE(m_env->boxes.texts(), expected);
    QCOMPARE(switchValue(), RegistryValue::fromDWord(enforced ? 1 : 0));
}

void TestL2tpEnablement::seededOnlyWhereTheKeyIsMissing_data()
{
    QTest::addColumn<bool>("keyExists");
    QTest::addColumn<int>("value");  // -1: none
    QTest::addColumn<int>("seeded"); // -1: none
    QTest::newRow("no key") << false << -1 << 1;
    QTest::newRow("key, switch off") << true << 0 << 0;
    // The key exists but has no value, and seeding leaves it that way.
    QTest::newRow("key without the switch") << true << -1 << -1;
}

void TestL2tpEnablement::seededOnlyWhereTheKeyIsMissing()
{
    QFETCH(bool, keyExists);
    QFETCH(int, value);
    QFETCH(int, seeded);
    if (keyExists)
        setSwitch(value < 0 ? std::nullopt : std::optional<std::uint32_t>(value));
    // The key is created in every case; a DWord 1 is written only where the key was missing, and
    // existing keys keep what they hold.
    connection::SeedL2tpSwitch();
    QVERIFY(m_env->settings.keyExists(RegistryRoot::LocalMachine, RasManKey));
    const std::optional<RegistryValue> now = switchValue();
    QCOMPARE(now.has_value(), seeded >= 0);
    if (now) {
        QCOMPARE(now->type, platform::ValueType::DWord);
        QCOMPARE(now->dword, std::uint32_t(seeded));
    }
}

void TestL2tpEnablement::serviceManagerListing()
{
    m_env->serviceControl.addService({u"ssh.service", u"OpenBSD Secure Shell server",
                                      platform::ServiceState::Running,
                                      platform::ServiceStartType::Manual, u"/usr/sbin/sshd"});
    connection::TServiceManager manager;
    // Listing fails until Connect has succeeded.
    QVERIFY(!manager.GetSvcList());

    QVERIFY(manager.Connect());
    QVERIFY(manager.GetSvcList());
    // A second listing succeeds too.
    QVERIFY(manager.GetSvcList());

    const QList<connection::tSvrlist> &list = manager.f_svrlist();
    // The second listing adds to the first instead of replacing it: seven services, six from init
    // plus ssh, listed twice give 14 rows.
    QCOMPARE(list.size(), 2 * (Services.size() + 1));
    const auto ssh = std::find_if(list.begin(), list.end(), [](const connection::tSvrlist &r) {
        return r.svrname == "ssh.service";
    });
    QVERIFY(ssh != list.end());
    QCOMPARE(ssh->displayname, QString("OpenBSD Secure Shell server"));
    QCOMPARE(ssh->status, QString("running"));
    QCOMPARE(ssh->svrtype, QString("manual"));
    QCOMPARE(ssh->svrpath, QString("/usr/sbin/sshd"));
    // The fake service control gives no publisher, so the service is not marked as Microsoft's.
    QVERIFY(ssh->publisher.isEmpty());
    QVERIFY(!ssh->ismicrosoft);

    QVERIFY(manager.OpenServiceConnection("ssh.service"));
    QVERIFY(manager.ServiceRunning());
    QVERIFY(manager.StopService());
    QVERIFY(manager.ServiceStopped());
    // DisableService takes the name itself and does not depend on the open connection.
    manager.DisableService("ssh.service");
    QVERIFY(m_env->serviceControl.service(u"ssh.service")->startType ==
            platform::ServiceStartType::Disabled);
}

void TestL2tpEnablement::serviceManagerWithoutServiceManager()
{
    // With the service control unavailable, every operation reports failure and GetStatus returns
    // 0.
    m_env->serviceControl.setAvailable(false);
    connection::TServiceManager manager;

    QVERIFY(!manager.Connect());
    QVERIFY(!manager.OpenServiceConnection("RasMan"));
    QVERIFY(!manager.StartService());
    QCOMPARE(manager.GetStatus(), quint32(0));
    QVERIFY(!manager.GetSvcList());
}

void TestL2tpEnablement::pauseKeepsEventsFlowing()
{
    bool timerRan = false;
    QTimer::singleShot(10, [&timerRan] { timerRan = true; });

    // The 10 ms timer can fire only if PauseWithMessages handles events during its 200 ms wait.
    connection::PauseWithMessages(200);

    QVERIFY(timerRan);
}

QTEST_MAIN(TestL2tpEnablement)
#include "tst_l2tpenablement.moc"
