/*
 * Drives ConnectionController through the main window Tfrmmain against a DevBackend, the
 * environment's simulated dialer and, in some rows, the dialer of a StandInPppd. init logs in by
 * answering the modal login dialog through whenModalShows. Tests then press btn_connClick or
 * btn_disconnClick and call the controller's timer handlers (dialupstatusTimer, dialupcheckTimer,
 * autodialstatusTimer, rast12Timer, Timer2Timer) themselves rather than waiting for the timers.
 * Only the dialer's own progress is awaited, through QTRY_ macros with a 3 second limit. Checks
 * cover the status label, which controls are enabled, which timers are active, phone book entries
 * and credentials, pinned routes, tray balloons and recorded message boxes.
 */
#include "connection/ConnectionController.h"

#include "app/ClientState.h"
#include "app/Clock.h"
#include "connection/ConnectionFormats.h"
#include "mainwindow/Tfrmmain.h"
#include "support/ModalWindows.h"
#include "support/StandInPppd.h"
#include "support/TestEnvironment.h"

#include <QAbstractItemView>
#include <QComboBox>
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpression>
#include <QTest>
#include <QTimer>

using devbackend::DevBackend;
using mainwindow::Tfrmmain;
using platform::RegistryRoot;
using platform::RegistryValue;
using platform::SimulatedDialer;
using Outcome = platform::SimulatedDialer::Outcome;

namespace {

// Host for the TestEnvironment and the DevBackend started in init.
const QString Master = QStringLiteral("127.0.67.1");
// Line-check reply that marks a line on the user's own account; lineCheckReplies expects
// DirectAccountLine only when the reply is exactly this string.
const QString Token = QStringLiteral("3b8e1d7f0a2c9e4b6d1f8a3c5e0b7d2a");
// Text that splits a line-check reply into a user name piece and a password piece.
const QString Separator = QStringLiteral("7e2c9b4f1d8a3e6c0b5f2d9a4c7e1b8f");
// RasMan parameters key whose ProhibitIpSec value decides whether L2TP may be dialled.
const std::u16string RasManKey = u"SYSTEM\\CurrentControlSet\\Services\\RasMan\\Parameters";
constexpr std::uint16_t Connected = platform::DialStates::Connected;

// The state-table tests run against both dialers, whose phone books answer differently;
// no answer of a phone book may show in the window.
enum class DialerKind { Simulated, Pppd };

// Builds a dialer outcome that settles after 20 ms and, for ConnectThenDrop, drops 40 ms later. An
// error code is set only when nonzero, so the default is kept for kinds that carry none.
Outcome outcome(Outcome::Kind kind, std::uint32_t error = 0)
{
    Outcome result;
    result.kind = kind;
    result.after = std::chrono::milliseconds(20);
    result.dropAfter = std::chrono::milliseconds(40);
    if (error)
        result.errorCode = error;
    return result;
}

// Expected user name for a reply with no separator, which is decoded from base64 twice as a whole.
QString DecodeTwice(const QString &text)
{
    return connection::DecodeBase64Text(connection::DecodeBase64Text(text));
}

// A megabyte of printable ASCII and Chinese characters, all of which survive the back
// end's code page, with no separator in it.
QString Junk()
{
    QString junk;
    junk.reserve(1 << 20);
    // Example: i = 0 gives pick 0 and '!' (0x21); i = 1 gives pick 7919, which is not below 94, so
    // the character is 0x4E00 + 7919. Picks stay below 20000, so every character is printable
    // ASCII or lies in the CJK Unified Ideographs block.
    for (quint32 i = 0; i < (1u << 20); ++i) {
        const quint32 pick = (i * 7919u) % 20000u;
        junk += QChar(char16_t(pick < 94 ? 0x21 + pick : 0x4E00 + pick));
    }
    return junk;
}

} // namespace

// Needed so DialerKind can be a QTest data column and be read back with QFETCH.
Q_DECLARE_METATYPE(DialerKind)

class TestConnectionController : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void connectFollowsDialToConnected_data();
    void connectFollowsDialToConnected();
    void handOffWithoutNotificationArea();
    void trafficLineFollowsTheClock();
    void blankLineSelectorOnlyTakesFocus();
    void connectPinsTheMasterRouteUntilClose();
    void lineCheckReplies_data();
    void lineCheckReplies();
    void rasManCheck_data();
    void rasManCheck();
    void acceptedL2tpEnforcementGoesOnToDial();
    void entryNotWritten();
    void dialNotStarted();
    void connectsInTheSameMillisecond();
    void backEndHangsDuringRedial();
    // The four dial-failure tests share the two dialer rows from addDialerRows.
    void dialFailsWithError_data() { addDialerRows(); }
    void dialFailsWithError();
    void dialTimesOut_data() { addDialerRows(); }
    void dialTimesOut();
    void dropWithRedialDialsAgain_data() { addDialerRows(); }
    void dropWithRedialDialsAgain();
    void dropWithoutRedialStopsWatching_data() { addDialerRows(); }
    void dropWithoutRedialStopsWatching();
    void disconnect_data();
    void disconnect();
    void exitWhileConnectedDisconnectsFirst();

private:
    connection::ConnectionController &controller() { return m_window->connectionController(); }
    // Controls are found by object name, so these tests depend on the window's object names.
    template <typename T> T *control(const char *name) { return m_window->findChild<T *>(name); }
    QTimer *timer(const char *name) { return control<QTimer>(name); }
    QString status() { return control<QLabel>("statuslabel")->text(); }
    // Index -1 leaves the line selector blank.
    void chooseLine(int index) { control<QComboBox>("IPAddrTxt")->setCurrentIndex(index); }
    static void addDialerRows();
    void useDialer(DialerKind kind);
    // Goes through app::services, so it reaches the pppd dialer once useDialer has swapped it in,
    // whereas m_env->dialer is always the simulated one.
    platform::Dialer &dialer() { return *app::services().dialer; }
    void setOutcome(const Outcome &outcome);
    bool entryExists();
    void tickDialupstatus();
    void connectAndWaitForLink();
    void verifyIdle();
    void verifyLocked();
    std::optional<platform::DialCredentials> writtenCredentials();

    std::unique_ptr<testsupport::TestEnvironment> m_env;
    std::unique_ptr<DevBackend> m_backend;
    std::unique_ptr<testsupport::StandInPppd> m_pppd;
    std::unique_ptr<Tfrmmain> m_window;
    // Codes passed to the window's exit callback, in call order.
    QList<int> m_exitCodes;
    QString m_lastEntryName;
};

void TestConnectionController::init()
{
    m_env = std::make_unique<testsupport::TestEnvironment>(Master, Master);
    m_backend = testsupport::startBackend(Master);
    // Default outcome for login and for tests that do not set their own.
    m_env->dialer.setOutcome(outcome(Outcome::Kind::Connect));
    m_exitCodes.clear();
    // The exit callback records the code instead of ending the process, so tests can assert on it.
    m_window = std::make_unique<Tfrmmain>([this](int code) { m_exitCodes.append(code); });
    // Fills and submits the login dialog when FormCreate shows it modally.
    testsupport::whenModalShows([](QDialog *login) {
        login->findChild<QLineEdit *>("edt_user")->setText("alice");
        login->findChild<QLineEdit *>("edt_pass")->setText("secret1");
        QMetaObject::invokeMethod(login->findChild<QPushButton *>("btn_login"), "click");
    });
    m_window->FormCreate();
    QVERIFY(app::client().LoggedIn);
    m_window->show();
    // Forgets the login traffic so request counts start from zero.
    m_backend->clearRequests();
}

void TestConnectionController::cleanup()
{
    // The window is destroyed before the pppd and the back end it may still talk to. The time
    // source is then cleared so later tests use the real clock again.
    m_window.reset();
    m_pppd.reset();
    m_backend.reset();
    m_env.reset();
    app::SetDateTimeSource({});
}

// Idle means not connected, selectors and connect controls enabled, disconnect disabled and the
// traffic, status and date timers stopped.
void TestConnectionController::verifyIdle()
{
    QVERIFY(!app::client().VpnConnected);
    for (const char *enabled :
         {"btn_conn", "btn_speed", "cesu", "IPAddrTxt", "AreaTxt2", "rb_pptp", "rb_lp2p", "vt1"})
        QVERIFY2(control<QWidget>(enabled)->isEnabled(), enabled);
    QVERIFY(!control<QWidget>("btn_disconn")->isEnabled());
    for (const char *stopped : {"rast12", "statuscheck", "datecheck"})
        QVERIFY2(!timer(stopped)->isActive(), stopped);
}

// Locked means the connect controls are disabled and only disconnect can be pressed; it does not
// look at timers.
void TestConnectionController::verifyLocked()
{
    for (const char *disabled :
         {"btn_conn", "btn_speed", "cesu", "IPAddrTxt", "AreaTxt2", "rb_pptp", "rb_lp2p", "vt1"})
        QVERIFY2(!control<QWidget>(disabled)->isEnabled(), disabled);
    QVERIFY(control<QWidget>("btn_disconn")->isEnabled());
}

// Credentials the simulated dialer holds for the current entry name; an empty optional means none
// were written.
std::optional<platform::DialCredentials> TestConnectionController::writtenCredentials()
{
    return m_env->dialer.credentials(app::client().CurrentEntryName.toStdU16String());
}

void TestConnectionController::addDialerRows()
{
    QTest::addColumn<DialerKind>("dialerKind");
    QTest::newRow("simulated dialer") << DialerKind::Simulated;
    QTest::newRow("pppd dialer") << DialerKind::Pppd;
}

// The pppd dialer dials through a stand-in pppd, with its phone book in a folder of its own.
void TestConnectionController::useDialer(DialerKind kind)
{
    // The simulated dialer is already installed by the TestEnvironment.
    if (kind == DialerKind::Simulated)
        return;
    m_pppd = std::make_unique<testsupport::StandInPppd>();
    app::services().dialer = &m_pppd->dialer();
}

void TestConnectionController::setOutcome(const Outcome &outcome)
{
    // Set on both dialers so the outcome holds whichever one the controller uses.
    m_env->dialer.setOutcome(outcome);
    if (m_pppd)
        m_pppd->setOutcome(outcome);
}

// Asks the active dialer whether the current entry is still in its phone book.
bool TestConnectionController::entryExists()
{
    return dialer().validateEntryName(app::client().CurrentEntryName.toStdU16String()) ==
           platform::DialerErrors::EntryExists;
}

// What a tick of the dial-progress timer does, when it runs.
void TestConnectionController::tickDialupstatus()
{
    // Runs the handler only when the timer is active, as a real tick would.
    if (timer("dialupstatus")->isActive())
        controller().dialupstatusTimer();
}

void TestConnectionController::connectAndWaitForLink()
{
    // Connect, wait for the dialer to report Connected, then give one progress tick so the
    // controller sees the link. After that the phone book entry is gone, both dial timers are
    // stopped and only the drop watcher runs.
    controller().btn_connClick();
    QTRY_COMPARE_WITH_TIMEOUT(dialer().connectState(), Connected, 3000);
    controller().dialupstatusTimer();
    QCOMPARE(status(), QString("连接成功"));
    QVERIFY(!entryExists());
    QVERIFY(!timer("dialupstatus")->isActive());
    QVERIFY(!timer("dialupcheck")->isActive());
    QVERIFY(timer("autodialstatus")->isActive());
}

void TestConnectionController::connectFollowsDialToConnected_data()
{
    QTest::addColumn<int>("line");
    QTest::addColumn<QString>("host");
    QTest::addColumn<QString>("user");
    QTest::addColumn<QString>("password");
    QTest::addColumn<bool>("direct");

    // On the user's own account the login credentials are dialled. The dial account row uses a
    // quote, a space and a backslash to check that credentials are written unchanged.
    QTest::newRow("line on the user's own account") << 0 << "127.0.1.1"
                                                    << "alice"
                                                    << "secret1" << true;
    QTest::newRow("line with a dial account") << 1 << "127.0.1.2"
                                              << "拨号\"用户"
                                              << "p@ss w\\rd" << false;
}

void TestConnectionController::connectFollowsDialToConnected()
{
    QFETCH(int, line);
    QFETCH(QString, host);
    QFETCH(QString, user);
    QFETCH(QString, password);
    QFETCH(bool, direct);
    chooseLine(line);
    // NeverFinish keeps the dial in progress so the in-progress state can be inspected.
    m_env->dialer.setOutcome(outcome(Outcome::Kind::NeverFinish));

    controller().btn_connClick();

    const app::ClientState &state = app::client();
    // Connecting sends exactly one request, the line check, posting the chosen host and the login
    // credentials.
    QCOMPARE(m_backend->requests().size(), 1);
    const devbackend::LoggedRequest check = m_backend->requests().first();
    QCOMPARE(check.path, QString("/sysadmin/useradmin/ipcheck7193.php"));
    QCOMPARE(check.fields,
             (QList<QPair<QString, QString>>{
                 {"serverip", host}, {"username", "alice"}, {"Upassword", "secret1"}}));
    QCOMPARE(state.CurrentServerAddress, host);
    QCOMPARE(state.DirectAccountLine, direct);
    // The entry name is 6 to 13 digits. The unique id is 4 digits, the entry name's first 4
    // characters and further digits, 4 + name length + 8 long; a 10-digit name gives a
    // 22-character id.
    QVERIFY(QRegularExpression(QRegularExpression::anchoredPattern("\\d{6,13}"))
                .match(state.CurrentEntryName)
                .hasMatch());
    QVERIFY(QRegularExpression(QRegularExpression::anchoredPattern(
                                   "\\d{4}" + state.CurrentEntryName.left(4) + "\\d+"))
                .match(state.ConnectUniqueId)
                .hasMatch());
    QCOMPARE(state.ConnectUniqueId.size(), 4 + state.CurrentEntryName.size() + 8);
    const auto entry = m_env->dialer.entry(state.CurrentEntryName.toStdU16String());
    QVERIFY(entry);
    QCOMPARE(QString::fromStdU16String(entry->host), host);
    QVERIFY(entry->strategy == platform::VpnStrategy::PptpOnly);
    QCOMPARE(QString::fromStdU16String(entry->deviceName), QString("WAN 微型端口 (PPTP)"));
    QCOMPARE(QString::fromStdU16String(writtenCredentials()->user), user);
    QCOMPARE(QString::fromStdU16String(writtenCredentials()->password), password);
    QVERIFY(state.RasConnHandle != 0);
    QCOMPARE(status(), QString("正在建立连接"));
    verifyLocked();
    for (const char *running : {"dialupstatus", "dialupcheck", "rast12", "Timer2"})
        QVERIFY2(timer(running)->isActive(), running);

    // Aborts the pending dial, then connects again with an outcome that reaches Connected.
    controller().btn_disconnClick();
    m_env->dialer.setOutcome(outcome(Outcome::Kind::Connect));
    connectAndWaitForLink();

    QVERIFY(state.VpnConnected);
    // The phone book entry is removed once the link is up.
    QVERIFY(!m_env->dialer.entry(state.CurrentEntryName.toStdU16String()));
    QVERIFY(!timer("dialupstatus")->isActive());
    QVERIFY(!timer("dialupcheck")->isActive());
    QVERIFY(timer("autodialstatus")->isActive());
    QVERIFY(timer("rast12")->isActive());
    // The status and date checks run only on dial-account lines.
    QCOMPARE(timer("statuscheck")->isActive(), !direct);
    QCOMPARE(timer("datecheck")->isActive(), !direct);
    QVERIFY(!control<QWidget>("btn_speed")->isEnabled());
    QVERIFY(control<QWidget>("btn_disconn")->isEnabled());

    // After connecting, Timer2 hides the window to the tray, stops itself and shows one balloon
    // titled with the window title.
    controller().Timer2Timer();
    QVERIFY(!m_window->isVisible());
    QVERIFY(!timer("Timer2")->isActive());
    QCOMPARE(m_env->tray.balloons().size(), 1);
    QCOMPARE(m_env->tray.balloons().first().title, m_window->windowTitle());
    QCOMPARE(m_env->tray.balloons().first().text, QString("用户名:alice\n剩余天数:30"));
}

void TestConnectionController::handOffWithoutNotificationArea()
{
    // With no notification area the hand-off minimizes the window instead of hiding it.
    m_env->tray.setAvailable(false);
    connectAndWaitForLink();

    controller().Timer2Timer();

    QVERIFY(m_window->isVisible());
    QVERIFY(m_window->isMinimized());
    QVERIFY(!timer("Timer2")->isActive());
}

void TestConnectionController::trafficLineFollowsTheClock()
{
    const QDateTime start(QDate(2026, 12, 11), QTime(10, 0, 0));
    QDateTime now = start;
    // The lambda captures now by reference, so assigning to now moves the clock the controller
    // reads.
    app::SetDateTimeSource([&now] { return now; });
    connectAndWaitForLink();

    // 3600 + 120 + 3 = 3723 seconds after the start, shown as 01:02:03.
    now = start.addSecs(3600 + 2 * 60 + 3);
    controller().rast12Timer();
    const QRegularExpression hourAndABit(
        QRegularExpression::anchoredPattern("已加速:\\d+KB/\\d+KB  在线时间:01:02:03"));
    QVERIFY2(hourAndABit.match(control<QLabel>("datalabel")->text()).hasMatch(),
             qPrintable(control<QLabel>("datalabel")->text()));

    // 25 hours after the start the expected reading is 01:00:00, so the hour field is shown modulo
    // 24.
    now = start.addSecs(25 * 3600);
    controller().rast12Timer();
    QVERIFY(control<QLabel>("datalabel")->text().endsWith("在线时间:01:00:00"));
    QCOMPARE(status(), QString("连接成功"));
}

// A blank line selector stops the connect before any request, box or dial; only the focus moves to
// the selector.
void TestConnectionController::blankLineSelectorOnlyTakesFocus()
{
    chooseLine(-1);

    controller().btn_connClick();

    QVERIFY(m_backend->requests().isEmpty());
    QVERIFY(m_env->boxes.shown().isEmpty());
    verifyIdle();
    QCOMPARE(m_window->focusWidget(), control<QWidget>("IPAddrTxt"));
}

void TestConnectionController::connectPinsTheMasterRouteUntilClose()
{
    platform::ForwardRow defaultRoute;
    defaultRoute.nextHop = 0x0101A8C0; // 192.168.1.1
    defaultRoute.interfaceIndex = 11;
    defaultRoute.type = 4;
    m_env->routing.setForwardRows({defaultRoute});
    // Neighbour row on interface 11 for the default route's next hop.
    m_env->routing.setNeighbourRows({{11, 6, {}, 0x0101A8C0, 3}});
    // The back end's own address is a loopback one, which is never pinned.
    app::client().MasterRouteAddress = QStringLiteral("198.51.100.2");
    // A blank selector makes the connect stop early, showing that the pin happens before that
    // check.
    chooseLine(-1);

    controller().btn_connClick();

    // Pinned although no line was chosen, and before anything was asked of the back end.
    QVERIFY(m_backend->requests().isEmpty());
    QCOMPARE(m_env->routing.createdRows().size(), size_t(1));
    const platform::ForwardRow pinned = m_env->routing.createdRows().front();
    QCOMPARE(pinned.destination, 0x026433C6u); // 198.51.100.2
    QCOMPARE(pinned.mask, 0xFFFFFFFFu);
    QCOMPARE(pinned.nextHop, 0x0101A8C0u);
    QCOMPARE(pinned.interfaceIndex, 11u);
    // The pin is a host route (all-ones mask) through the default route's gateway and interface
    // with metric 10.
    QCOMPARE(pinned.metric1, 10u);

    controller().btn_disconnClick();
    // Disconnecting keeps the pinned route; only closing the window, which exits with code 0,
    // deletes exactly that row.
    QVERIFY(m_env->routing.deletedRows().empty());
    m_window->close();
    QCOMPARE(m_exitCodes, QList<int>{0});
    QCOMPARE(m_env->routing.deletedRows().size(), size_t(1));
    QVERIFY(m_env->routing.deletedRows().front() == pinned);
}

void TestConnectionController::lineCheckReplies_data()
{
    QTest::addColumn<QString>("reply"); // null: the back end drops the connection
    QTest::addColumn<QString>("message");
    QTest::addColumn<QString>("user");
    QTest::addColumn<QString>("password");

    QTest::newRow("token") << Token << QString() << "alice"
                           << "secret1";
    // A token followed by a line break no longer equals Token, so the whole reply is
    // double-decoded as the user name with an empty password.
    QTest::newRow("token and a line break are credentials")
        << Token + "\n"
        << QString() << DecodeTwice(Token + "\n") << "";
    // A megabyte reply without the separator is still accepted, decoded whole as the user name.
    QTest::newRow("a megabyte of junk") << Junk() << QString() << DecodeTwice(Junk()) << "";
    QTest::newRow("two pieces") << "UVVKRA==" + Separator + "WkE9PQ==" << QString() << "ABC"
                                << "d";
    QTest::newRow("no separator: empty password") << "UVVKRA==" << QString() << "ABC"
                                                  << "";
    // A separator at the start is skipped, so the reply still splits into user and password.
    QTest::newRow("leading separator is skipped")
        << Separator + "UVVKRA==" + Separator + "UVVKRA==" << QString() << "ABC"
        << "ABC";
    // An empty reply shows a message and dials nothing.
    QTest::newRow("empty") << ""
                           << "无法向服务器查询线路信息，请重新尝试连接或稍后再试." << QString()
                           << QString();
    // A user piece of "=" decodes to nothing and is refused with a different message.
    QTest::newRow("user name decodes to nothing")
        << "=" + Separator + "UVVKRA=="
        << "无法获取路信息，请重新尝试连接或稍后再试." << QString() << QString();
    // The back end refuses the connection, which is reported as the server being busy.
    QTest::newRow("back end drops the request")
        << QString() << "服务器连接繁忙，请重新尝试连接或稍后再试." << QString() << QString();
}

void TestConnectionController::lineCheckReplies()
{
    QFETCH(QString, reply);
    QFETCH(QString, message);
    QFETCH(QString, user);
    QFETCH(QString, password);
    if (reply.isNull())
        m_backend->setFault("ipcheck7193.php", DevBackend::Fault::Refuse);
    else
        m_backend->setCannedReply("ipcheck7193.php", reply);
    m_env->dialer.setOutcome(outcome(Outcome::Kind::NeverFinish));

    controller().btn_connClick();

    if (message.isEmpty()) {
        QVERIFY(m_env->boxes.shown().isEmpty());
        QCOMPARE(QString::fromStdU16String(writtenCredentials()->user), user);
        QCOMPARE(QString::fromStdU16String(writtenCredentials()->password), password);
        // The line counts as the user's own account only when the reply is exactly Token.
        QCOMPARE(app::client().DirectAccountLine, reply == Token);
        QVERIFY(timer("dialupstatus")->isActive());
    } else {
        QCOMPARE(m_env->boxes.texts(), QStringList{message});
        QCOMPARE(status(), QString("连接已经断开"));
        QVERIFY(!writtenCredentials());
        verifyIdle();
    }
}

void TestConnectionController::rasManCheck_data()
{
    QTest::addColumn<bool>("keyExists");
    QTest::addColumn<int>("value"); // -1: no value
    QTest::addColumn<QStringList>("messages");
    QTest::addColumn<bool>("dialled");
    QTest::addColumn<bool>("l2tpEntry");

    const QString firstUse =
        QStringLiteral("此台电脑是第一次使用L2TP模式，需要关闭程序并重新起动电脑");
    // Value 1 allows L2TP, so the entry is dialled as L2TP only.
    QTest::newRow("L2TP allowed") << true << 1 << QStringList{} << true << true;
    // Value 0 asks whether to enforce L2TP; the default answer declines, so the first-use message
    // follows and nothing is dialled.
    QTest::newRow("first use: value 0, enforcement declined")
        << true << 0 << QStringList{"要强行生效L2TP设置吗？", firstUse} << false << false;
    // A missing value skips the question and shows only the first-use message.
    QTest::newRow("first use: no value") << true << -1 << QStringList{firstUse} << false << false;
    // Without the RasMan key the connect falls back to PPTP after a message.
    QTest::newRow("no RasMan key: dialled as PPTP")
        << false << -1 << QStringList{"系统出错，不支持L2TP，将以PPTP形式连接"} << true << false;
}

void TestConnectionController::rasManCheck()
{
    QFETCH(bool, keyExists);
    QFETCH(int, value);
    QFETCH(QStringList, messages);
    QFETCH(bool, dialled);
    QFETCH(bool, l2tpEntry);
    if (keyExists)
        m_env->settings.createKey(RegistryRoot::LocalMachine, RasManKey);
    if (value >= 0)
        m_env->settings.writeValue(RegistryRoot::LocalMachine, RasManKey, u"ProhibitIpSec",
                                   RegistryValue::fromDWord(value));
    m_env->dialer.setOutcome(outcome(Outcome::Kind::NeverFinish));
    // Switching to L2TP must update the protocol label before connecting.
    control<QRadioButton>("rb_lp2p")->click();
    QCOMPARE(control<QLabel>("protocollabel")->text(), QString("当前连接协议:L2TP VPN"));

    controller().btn_connClick();

    QCOMPARE(m_env->boxes.texts(), messages);
    // The caption is checked only on rows that stop before dialling.
    if (!messages.isEmpty() && !dialled)
        QCOMPARE(m_env->boxes.shown().last().caption, QString("提示"));
    QCOMPARE(app::client().RasConnHandle != 0, dialled);
    if (dialled) {
        const auto entry = m_env->dialer.entry(app::client().CurrentEntryName.toStdU16String());
        QCOMPARE(entry->strategy == platform::VpnStrategy::L2tpOnly, l2tpEntry);
        QCOMPARE(QString::fromStdU16String(entry->deviceName),
                 l2tpEntry ? QString("WAN 微型端口 (L2TP)") : QString("WAN 微型端口 (PPTP)"));
    } else {
        // In both rows that stop, ProhibitIpSec ends as 1, and the window stays locked.
        QCOMPARE(m_env->settings.readValue(RegistryRoot::LocalMachine, RasManKey, u"ProhibitIpSec"),
                 RegistryValue::fromDWord(1));
        verifyLocked();
    }
}

void TestConnectionController::acceptedL2tpEnforcementGoesOnToDial()
{
    m_env->settings.createKey(RegistryRoot::LocalMachine, RasManKey);
    m_env->settings.writeValue(RegistryRoot::LocalMachine, RasManKey, u"ProhibitIpSec",
                               RegistryValue::fromDWord(0));
    // Answers Yes to the enforcement question, so the controller confirms and goes on to dial an
    // L2TP entry.
    m_env->boxes.queueAnswer(platform::BoxAnswer::Yes);
    m_env->dialer.setOutcome(outcome(Outcome::Kind::NeverFinish));
    control<QRadioButton>("rb_lp2p")->click();

    controller().btn_connClick();

    QCOMPARE(m_env->boxes.texts(),
             (QStringList{"要强行生效L2TP设置吗？", "强制生效L2TP的设置完成"}));
    const auto entry = m_env->dialer.entry(app::client().CurrentEntryName.toStdU16String());
    QVERIFY(entry);
    QVERIFY(entry->strategy == platform::VpnStrategy::L2tpOnly);
    QVERIFY(timer("dialupstatus")->isActive());
}

void TestConnectionController::entryNotWritten()
{
    // Writing the phone book entry fails with AccessDenied, giving one warning box and no handle.
    m_env->dialer.setEntryWriteFailure(platform::DialerErrors::AccessDenied);

    controller().btn_connClick();

    QCOMPARE(m_env->boxes.shown().size(), 1);
    QCOMPARE(m_env->boxes.shown().first().icon, platform::BoxIcon::Warning);
    QCOMPARE(m_env->boxes.shown().first().text,
             QString("win7系统，请右键单击客户端-选择以管理员身份运行-再连接即可\r\n\r\n请重试"));
    QCOMPARE(app::client().RasConnHandle, std::uintptr_t(0));
    // The window stays locked until disconnect is pressed, which returns it to idle.
    verifyLocked();

    control<QPushButton>("btn_disconn")->click();
    verifyIdle();
}

void TestConnectionController::dialNotStarted()
{
    // The dial itself fails to start, which is reported as error 633 followed by some text.
    m_env->dialer.setDialStartFailure(platform::DialerErrors::DeviceNotAvailable);

    controller().btn_connClick();

    QVERIFY(status().startsWith("错误代码633-"));
    QVERIFY(status().size() > QString("错误代码633-").size());
    verifyIdle();
    QVERIFY(!timer("dialupstatus")->isActive());
    // The entry written for the failed dial is removed.
    QVERIFY(!m_env->dialer.entry(app::client().CurrentEntryName.toStdU16String()));
}

void TestConnectionController::connectsInTheSameMillisecond()
{
    // A frozen clock makes both connects happen in the same millisecond.
    const QDateTime moment(QDate(2026, 12, 11), QTime(10, 0, 0, 7));
    app::SetDateTimeSource([moment] { return moment; });
    m_env->dialer.setOutcome(outcome(Outcome::Kind::NeverFinish));

    controller().btn_connClick();
    const QString firstEntry = app::client().CurrentEntryName;
    control<QPushButton>("btn_disconn")->click();
    controller().btn_connClick();

    // The second connect reuses the same entry name and still dials.
    QCOMPARE(app::client().CurrentEntryName, firstEntry);
    QVERIFY(m_env->dialer.entry(firstEntry.toStdU16String()));
    QVERIFY(timer("dialupstatus")->isActive());
    QCOMPARE(status(), QString("正在建立连接"));
}

void TestConnectionController::backEndHangsDuringRedial()
{
    // RedialMode 2 makes a dropped link dial again, as dropWithRedialDialsAgain shows.
    app::client().RedialMode = 2;
    m_env->dialer.setOutcome(outcome(Outcome::Kind::ConnectThenDrop));
    connectAndWaitForLink();
    const platform::ConnectionHandle first = app::client().RasConnHandle;
    // The comma operator refreshes the first handle before each check, so the wait ends once the
    // drop is seen.
    QTRY_VERIFY_WITH_TIMEOUT(
        (m_env->dialer.refreshStatus(first), m_env->dialer.connectState() != Connected), 3000);
    // The redial's line check now hangs, and the controller must give up on it, reporting a busy
    // server and returning to idle.
    m_backend->setFault("ipcheck7193.php", DevBackend::Fault::Hang);

    controller().autodialstatusTimer();

    QCOMPARE(m_env->boxes.texts(), QStringList{"服务器连接繁忙，请重新尝试连接或稍后再试."});
    QCOMPARE(status(), QString("连接已经断开"));
    verifyIdle();
    QCOMPARE(app::client().RasConnHandle, std::uintptr_t(0));
}

void TestConnectionController::dialFailsWithError()
{
    QFETCH(DialerKind, dialerKind);
    useDialer(dialerKind);
    setOutcome(outcome(Outcome::Kind::Fail, 691));

    controller().btn_connClick();
    // Error 691 is reported through the dialer's connect state.
    QTRY_COMPARE_WITH_TIMEOUT(dialer().connectState(), std::uint16_t(691), 3000);
    controller().dialupstatusTimer();

    QCOMPARE(status(), QString("错误：691 用户名和密码无法验证"));
    verifyIdle();
    QVERIFY(!timer("dialupstatus")->isActive());
    QVERIFY(!timer("dialupcheck")->isActive());
    QCOMPARE(app::client().RasConnHandle, std::uintptr_t(0));
    QVERIFY(!entryExists());
}

void TestConnectionController::dialTimesOut()
{
    QFETCH(DialerKind, dialerKind);
    useDialer(dialerKind);
    setOutcome(outcome(Outcome::Kind::NeverFinish));
    controller().btn_connClick();
    const platform::ConnectionHandle handle = app::client().RasConnHandle;
    // Waits until the dial stalls in the authenticate state.
    QTRY_COMPARE_WITH_TIMEOUT(dialer().connectState(), platform::DialStates::Authenticate, 3000);
    controller().dialupstatusTimer();
    QCOMPARE(status(), QString("正在建立连接"));

    // The dial-check handler is the time-out: it abandons the dial and removes the entry, but
    // leaves dialupstatus running.
    controller().dialupcheckTimer();
    // The dial-progress timer runs on after a time-out and must find nothing to report.
    tickDialupstatus();

    QCOMPARE(status(), QString("不能连接，请更换其它线路再试"));
    verifyIdle();
    QVERIFY(!timer("dialupcheck")->isActive());
    QVERIFY(timer("dialupstatus")->isActive());
    QVERIFY(!entryExists());
    // The timed-out handle now reports NoConnection and no connection is active.
    dialer().refreshStatus(handle);
    QCOMPARE(dialer().connectState(), std::uint16_t(platform::DialerErrors::NoConnection));
    QVERIFY(!dialer().firstActiveConnection());
}

void TestConnectionController::dropWithRedialDialsAgain()
{
    QFETCH(DialerKind, dialerKind);
    useDialer(dialerKind);
    app::client().RedialMode = 2;
    setOutcome(outcome(Outcome::Kind::ConnectThenDrop));
    connectAndWaitForLink();
    const platform::ConnectionHandle first = app::client().RasConnHandle;
    QTRY_VERIFY_WITH_TIMEOUT((dialer().refreshStatus(first), dialer().connectState() != Connected),
                             3000);
    // The redial never finishes, so it can be seen in progress.
    setOutcome(outcome(Outcome::Kind::NeverFinish));

    controller().autodialstatusTimer();

    QCOMPARE(status(), QString("正在建立连接"));
    QVERIFY(app::client().RasConnHandle != 0);
    // The redial uses a new handle while the drop watcher keeps running.
    QVERIFY(app::client().RasConnHandle != first);
    QVERIFY(timer("dialupstatus")->isActive());
    QVERIFY(timer("autodialstatus")->isActive());
    verifyLocked();
}

void TestConnectionController::dropWithoutRedialStopsWatching()
{
    QFETCH(DialerKind, dialerKind);
    useDialer(dialerKind);
    setOutcome(outcome(Outcome::Kind::ConnectThenDrop));
    connectAndWaitForLink();
    const platform::ConnectionHandle first = app::client().RasConnHandle;
    QTRY_VERIFY_WITH_TIMEOUT((dialer().refreshStatus(first), dialer().connectState() != Connected),
                             3000);

    // Without redial, the drop stops the watcher and returns the window to idle.
    controller().autodialstatusTimer();

    QCOMPARE(status(), QString("已断开连接"));
    verifyIdle();
    QVERIFY(!timer("autodialstatus")->isActive());
    QVERIFY(!entryExists());

    // A connect started after the drop is left alone: nothing ticks to tear it down.
    setOutcome(outcome(Outcome::Kind::NeverFinish));
    controller().btn_connClick();
    QVERIFY(!timer("autodialstatus")->isActive());
    QCOMPARE(status(), QString("正在建立连接"));
}

void TestConnectionController::disconnect_data()
{
    QTest::addColumn<QString>("state");
    QTest::addColumn<DialerKind>("dialerKind");

    // Three states for each of two dialers give six rows.
    for (const auto &[kind, dialerName] : {std::pair{DialerKind::Simulated, "simulated dialer"},
                                           std::pair{DialerKind::Pppd, "pppd dialer"}})
        for (const char *state : {"idle", "dialling", "connected"})
            QTest::addRow("%s, %s", state, dialerName) << QString(state) << kind;
}

void TestConnectionController::disconnect()
{
    QFETCH(QString, state);
    QFETCH(DialerKind, dialerKind);
    useDialer(dialerKind);
    if (state == "dialling") {
        setOutcome(outcome(Outcome::Kind::NeverFinish));
        controller().btn_connClick();
        QTRY_COMPARE_WITH_TIMEOUT(dialer().connectState(), platform::DialStates::Authenticate,
                                  3000);
    } else if (state == "connected") {
        connectAndWaitForLink();
        // One traffic tick fills the data label, which the disconnect must leave unchanged.
        controller().rast12Timer();
    }
    const QString trafficLine = control<QLabel>("datalabel")->text();

    // Enabled by hand so the idle row can press disconnect too.
    control<QPushButton>("btn_disconn")->setEnabled(true);
    control<QPushButton>("btn_disconn")->click();
    // A disconnect while dialling leaves the dial-progress timer running.
    tickDialupstatus();

    QCOMPARE(status(), QString("连接已经断开"));
    verifyIdle();
    QCOMPARE(app::client().RasConnHandle, std::uintptr_t(0));
    QVERIFY(!dialer().firstActiveConnection());
    QVERIFY(!entryExists());
    QVERIFY(!timer("autodialstatus")->isActive());
    QVERIFY(!timer("dialupcheck")->isActive());
    // The progress timer survives only a disconnect made while dialling.
    QCOMPARE(timer("dialupstatus")->isActive(), state == "dialling");
    QCOMPARE(control<QLabel>("datalabel")->text(), trafficLine);
    QVERIFY(m_env->boxes.shown().isEmpty());
}

void TestConnectionController::exitWhileConnectedDisconnectsFirst()
{
    connectAndWaitForLink();

    // N7Click exits without asking: it hangs up the link and reports exit code 0.
    m_window->N7Click();

    QVERIFY(m_env->boxes.shown().isEmpty());
    QCOMPARE(m_exitCodes, QList<int>{0});
    QVERIFY(!m_env->dialer.firstActiveConnection());
}

QTEST_MAIN(TestConnectionController)
#include "tst_connectioncontroller.moc"
