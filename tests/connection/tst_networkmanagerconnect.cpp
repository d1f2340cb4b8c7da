// The connect, supervision and disconnect of the main window with the NetworkManager
// dialer in place, against a real NetworkManager in the test's own namespaces
// (NetworkManagerRig); the PPTP plugin's pppd is a stand-in, as this kernel has no PPP.

#include "app/ClientState.h"
#include "app/Clock.h"
#include "connection/ConnectionController.h"
#include "mainwindow/Tfrmmain.h"
#include "platform/networkmanager/NetworkManagerDialer.h"
#include "support/ModalWindows.h"
#include "support/NetworkManagerRig.h"
#include "support/TestEnvironment.h"

#include <QComboBox>
#include <QDialog>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QTimer>

using mainwindow::Tfrmmain;
using testsupport::NetworkManagerRig;

namespace {

// One address for both constructor arguments of TestEnvironment and for the backend.
const QString Master = QStringLiteral("127.0.67.1");
constexpr std::uint16_t Connected = platform::DialStates::Connected;

} // namespace

class TestNetworkManagerConnect : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void linkOutlivesItsDeletedEntryUntilDisconnect();
    void networkManagerStopsDuringDial();
    void pluginMissing();

private:
    connection::ConnectionController &controller() { return m_window->connectionController(); }
    template <typename T> T *control(const char *name) { return m_window->findChild<T *>(name); }
    QString status() { return control<QLabel>("statuslabel")->text(); }
    void verifyIdle();
    // The rig's nmcli: the names of the active connections, or of all profiles.
    QStringList nmcliNames(bool activeOnly);

    NetworkManagerRig m_rig;
    // Set once in initTestCase; when false, init does nothing and each test skips with
    // m_skipReason.
    bool m_ready = false;
    QString m_skipReason;
    std::unique_ptr<testsupport::TestEnvironment> m_env;
    std::unique_ptr<devbackend::DevBackend> m_backend;
    std::unique_ptr<platform::NetworkManagerDialer> m_dialer;
    std::unique_ptr<Tfrmmain> m_window;
};

// Skips the current test when the rig did not start, before any member that init left unset is
// used.
#define REQUIRE_RIG()                                                                              \
    if (!m_ready)                                                                                  \
    QSKIP(qPrintable(m_skipReason))

void TestNetworkManagerConnect::initTestCase()
{
    // The rig and its NetworkManager are started once for all tests; polkit grants the active
    // session, and the reason for a failure is kept for the skips.
    m_ready = m_rig.start(NetworkManagerRig::PolkitGrant::ActiveSession, &m_skipReason);
}

void TestNetworkManagerConnect::init()
{
    if (!m_ready)
        return;
    m_env = std::make_unique<testsupport::TestEnvironment>(Master, Master);
    m_backend = testsupport::startBackend(Master);
    platform::NetworkManagerDialerOptions options;
    options.busAddress = m_rig.busAddress();
    options.pppDevice = {}; // the plugin's pppd is a stand-in
    m_dialer = std::make_unique<platform::NetworkManagerDialer>(options);
    // Installed in the application services before the window is built, so the window dials
    // through NetworkManager.
    app::services().dialer = m_dialer.get();
    m_window = std::make_unique<Tfrmmain>([](int) {});
    // Registered before FormCreate so the login dialog it opens is filled and submitted
    // automatically; LoggedIn is checked right after.
    testsupport::whenModalShows([](QDialog *login) {
        login->findChild<QLineEdit *>("edt_user")->setText("alice");
        login->findChild<QLineEdit *>("edt_pass")->setText("secret1");
        QMetaObject::invokeMethod(login->findChild<QPushButton *>("btn_login"), "click");
    });
    m_window->FormCreate();
    QVERIFY(app::client().LoggedIn);
    m_window->show();
}

void TestNetworkManagerConnect::cleanup()
{
    // The window goes first, before the dialer that app::services() still points to; the date-time
    // source is reset to its default.
    m_window.reset();
    m_dialer.reset();
    m_backend.reset();
    m_env.reset();
    app::SetDateTimeSource({});
}

void TestNetworkManagerConnect::verifyIdle()
{
    QVERIFY(!app::client().VpnConnected);
    for (const char *enabled :
         {"btn_conn", "btn_speed", "cesu", "IPAddrTxt", "AreaTxt2", "rb_pptp", "rb_lp2p", "vt1"})
        QVERIFY2(control<QWidget>(enabled)->isEnabled(), enabled);
    QVERIFY(!control<QWidget>("btn_disconn")->isEnabled());
}

QStringList TestNetworkManagerConnect::nmcliNames(bool activeOnly)
{
    // Terse output of the NAME field only: one connection name per line.
    QStringList arguments{"-t", "-f", "NAME", "connection", "show"};
    if (activeOnly)
        arguments << QStringLiteral("--active");
    return m_rig.nmcli(arguments).split(u'\n', Qt::SkipEmptyParts);
}

void TestNetworkManagerConnect::linkOutlivesItsDeletedEntryUntilDisconnect()
{
    REQUIRE_RIG();
    QCOMPARE(m_rig.useStandInPppd(QStringLiteral("up")), QString());
    controller().btn_connClick();
    const QString entry = app::client().CurrentEntryName;
    QTRY_COMPARE_WITH_TIMEOUT(m_dialer->connectState(), Connected, 20000);
    // The status timer is driven by hand to turn the connected state into the status text.
    controller().dialupstatusTimer();
    QCOMPARE(status(), QString("连接成功"));
    // The entry is gone for the client, its connection is still up in NetworkManager.
    QCOMPARE(m_dialer->validateEntryName(entry.toStdU16String()), 0u);
    QTest::qWait(1000);
    QVERIFY(nmcliNames(true).contains(entry));
    // Neither supervision timer treats the missing entry as a dropped link; the status stays
    // connected.
    controller().rast12Timer();
    QCOMPARE(status(), QString("连接成功"));
    controller().autodialstatusTimer();
    QCOMPARE(status(), QString("连接成功"));

    control<QPushButton>("btn_disconn")->click();
    QCOMPARE(status(), QString("连接已经断开"));
    verifyIdle();
    // Once disconnected, the profile is removed from NetworkManager within 10 s.
    QTRY_VERIFY_WITH_TIMEOUT(!nmcliNames(false).contains(entry), 10000);
}

void TestNetworkManagerConnect::networkManagerStopsDuringDial()
{
    REQUIRE_RIG();
    // "hold" keeps the dial in authentication so NetworkManager can be stopped mid-dial, which
    // must surface as state 619 within 5 s.
    QCOMPARE(m_rig.useStandInPppd(QStringLiteral("hold")), QString());
    controller().btn_connClick();
    const QString entry = app::client().CurrentEntryName;
    QTRY_COMPARE_WITH_TIMEOUT(m_dialer->connectState(), platform::DialStates::Authenticate, 20000);
    QVERIFY(m_rig.stopNetworkManager());
    QTRY_COMPARE_WITH_TIMEOUT(m_dialer->connectState(), std::uint16_t(619), 5000);
    controller().dialupstatusTimer();
    QCOMPARE(status(), QString("错误：619 可能你的网络有限制或此线路存在故障"));
    verifyIdle();

    // A connect while NetworkManager is away says so and leaves the window idle.
    controller().btn_connClick();
    QCOMPARE(status(), QString("错误代码633-NetworkManager 没有运行"));
    verifyIdle();

    QString whyNot;
    QVERIFY2(m_rig.startNetworkManager(&whyNot), qPrintable(whyNot));
    // NetworkManager is restarted and its "base" connection brought up again before the deleted
    // profile is checked for.
    m_rig.nmcli({"--wait", "15", "connection", "up", "base"});
    QTRY_VERIFY_WITH_TIMEOUT(!nmcliNames(false).contains(entry), 10000);
}

void TestNetworkManagerConnect::pluginMissing()
{
    REQUIRE_RIG();
    QString whyNot;
    // With the PPTP plugins hidden, the connect fails at once with code 633 and no profile is left
    // behind.
    QVERIFY2(m_rig.hidePlugins(&whyNot), qPrintable(whyNot));
    controller().btn_connClick();
    const QString entry = app::client().CurrentEntryName;
    QCOMPARE(status(),
             QString("错误代码633-NetworkManager 缺少 PPTP 插件，请安装 network-manager-pptp"));
    verifyIdle();
    QVERIFY(!nmcliNames(false).contains(entry));
}

QTEST_MAIN(TestNetworkManagerConnect)

#include "tst_networkmanagerconnect.moc"
