/*
 * Tests the login dialog against two local development back ends, one per master address, pressing
 * its login button directly instead of through key or mouse events. After each press the tests
 * check the shared client state from app::client(), the message boxes, settings and shell calls
 * recorded by the test environment, the requests each back end logged, and a RecordingTarget that
 * captures what the window hands to its owner. init builds a fresh environment and both back ends
 * before every case and cleanup releases them, so no case sees another's settings, request log or
 * labels. Data-driven cases cover local validation, back-end refusals, fallback between the
 * masters, version reminders, reply trimming, remembered credentials, the redial choice and the
 * account buttons.
 */
#include "login/Tfrmlogin.h"

#include "app/AppInfo.h"
#include "app/ClientState.h"
#include "catalogue/ServerListDocument.h"
#include "login/LoginTarget.h"
#include "support/ModalWindows.h"
#include "support/TestEnvironment.h"

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

using devbackend::DevBackend;
using platform::BoxIcon;
using platform::RegistryRoot;
using platform::RegistryValue;

namespace {

// Master1 is the node a healthy login uses for every request; Master2 is contacted only when
// Master1 fails, as masterNodeSelection shows.
const QString Master1 = QStringLiteral("127.0.61.1");
const QString Master2 = QStringLiteral("127.0.61.2");
const QString Busy = QStringLiteral("服务器连接繁忙，请重新尝试连接或稍后再试");
const QString NewVersion = QStringLiteral("已经有更新版本，强烈建议你下载最新版本");
// Registry key under the current user where the window keeps its remembered choices; saved() reads
// single values from it.
const std::u16string SettingsKey = u"Software\\zorizov";

// Keeps the last text passed to each label setter and counts reminder requests, so a test can
// compare them once login has finished.
class RecordingTarget : public login::LoginTarget
{
public:
    void setUserLabel(const QString &text) override { userLabel = text; }
    void setStatusLabel(const QString &text) override { statusLabel = text; }
    void setLocalIpLabel(const QString &text) override { localIpLabel = text; }
    void armVersionReminder() override { ++armed; }

    QString userLabel, statusLabel, localIpLabel;
    int armed = 0;
};

} // namespace

class TestTfrmlogin : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void successfulLogin();
    void emptyFieldsAreRefusedLocally_data();
    void emptyFieldsAreRefusedLocally();
    void refusals_data();
    void refusals();
    void masterNodeSelection_data();
    void masterNodeSelection();
    void versionOtherThanOurs_data();
    void versionOtherThanOurs();
    void routeAddressIsTrimmed_data();
    void routeAddressIsTrimmed();
    void namesAreSentTrimmedButKeptAsTyped();
    void rememberPasswordOnThenOff();
    void redialChoice_data();
    void redialChoice();
    void serverListUnreachable();
    void escapeOpensPurchasePage();
    void accountButtonsOpenDialogs_data();
    void accountButtonsOpenDialogs();

private:
    // Every call makes a new window wired to the same m_target, so windows built one after another
    // in a case report into one recorder.
    std::unique_ptr<login::Tfrmlogin> makeWindow();
    void type(login::Tfrmlogin &window, const QString &user, const QString &password);
    QLabel *label3(login::Tfrmlogin &window) { return window.findChild<QLabel *>("Label3"); }
    // Returns an empty optional when the value was never written, which lets a test tell "not
    // saved" apart from "saved as 0".
    std::optional<RegistryValue> saved(const std::u16string &name)
    {
        return m_env->settings.readValue(RegistryRoot::CurrentUser, SettingsKey, name);
    }

    std::unique_ptr<testsupport::TestEnvironment> m_env;
    std::unique_ptr<DevBackend> m_node1;
    std::unique_ptr<DevBackend> m_node2;
    // A plain member that lives across all cases of the test object, so init has to reset it.
    RecordingTarget m_target;
};

void TestTfrmlogin::init()
{
    m_env = std::make_unique<testsupport::TestEnvironment>(Master1, Master2);
    m_node1 = testsupport::startBackend(Master1);
    m_node2 = testsupport::startBackend(Master2);
    // Without this reset the labels and reminder count from the previous case would leak into the
    // next one.
    m_target = RecordingTarget{};
}

void TestTfrmlogin::cleanup()
{
    m_node1.reset();
    m_node2.reset();
    m_env.reset();
}

std::unique_ptr<login::Tfrmlogin> TestTfrmlogin::makeWindow()
{
    return std::make_unique<login::Tfrmlogin>(&m_target);
}

// Sets the text directly, so only the final contents reach the window, with no keystroke handling
// in between.
void TestTfrmlogin::type(login::Tfrmlogin &window, const QString &user, const QString &password)
{
    window.findChild<QLineEdit *>("edt_user")->setText(user);
    window.findChild<QLineEdit *>("edt_pass")->setText(password);
}

void TestTfrmlogin::successfulLogin()
{
    auto window = makeWindow();
    QCOMPARE(window->windowTitle(), app::ApplicationTitle);
    QCOMPARE(window->size(), QSize(356, 288));
    type(*window, "alice", "secret1");
    // Seven mask characters for the seven characters of "secret1", which shows the password field
    // echoes masked text.
    QCOMPARE(window->findChild<QLineEdit *>("edt_pass")->displayText(), QString("*******"));

    window->btn_loginClick();

    const app::ClientState &state = app::client();
    QVERIFY(m_env->boxes.shown().isEmpty());
    QCOMPARE(window->result(), int(QDialog::Accepted));
    QVERIFY(state.LoggedIn);
    QCOMPARE(state.MasterHost, Master1);
    QCOMPARE(state.BackupHost, Master2);
    QCOMPARE(state.PeerAddress, QString("127.0.0.1"));
    QCOMPARE(state.ServerVersion, QString("6.0"));
    QCOMPARE(state.MasterRouteAddress, Master1);
    QCOMPARE(state.AccountSummary, QString("剩余天数:30"));
    // RedialMode is 0 because the redial box was left unticked; redialChoice shows that ticking it
    // gives 2.
    QCOMPARE(state.RedialMode, 0);
    QCOMPARE(m_target.userLabel, QString("用户名：alice  剩余天数:30"));
    QCOMPARE(m_target.statusLabel, QString("未连接"));
    QCOMPARE(m_target.localIpLabel, QString("本地IP为：127.0.0.1"));
    // No reminder is requested because node1 reports "6.0", the same text as our own version.
    QCOMPARE(m_target.armed, 0);
    QVERIFY(state.ServerList);
    QCOMPARE(state.ServerList->sectionNames(),
             (QStringList{"华东电信", "华北网通", "华南", "Route"}));

    // Each logged request becomes "METHOD path", with "?query" added only when a query exists; the
    // expected order is net check, user check as a POST, then the server list.
    QStringList paths;
    for (const devbackend::LoggedRequest &request : m_node1->requests())
        paths << request.method + ' ' + request.path +
                     (request.query.isEmpty() ? "" : '?' + request.query);
    QCOMPARE(paths, (QStringList{"GET /sysadmin/useradmin/netcheck7193.php",
                                 "POST /sysadmin/useradmin/usercheck7193.php",
                                 "GET /sysadmin/useradmin/vpnlist7193.php?viewstr=e7d2f9a0c3b"}));
    QVERIFY(m_node2->requests().isEmpty());
    // A first login with nothing ticked writes both flags as 0 but writes no user name.
    QCOMPARE(saved(u"savepassword"), RegistryValue::fromDWord(0));
    QCOMPARE(saved(u"saveautodial"), RegistryValue::fromDWord(0));
    QVERIFY(!saved(u"username"));
}

void TestTfrmlogin::emptyFieldsAreRefusedLocally_data()
{
    QTest::addColumn<QString>("user");
    QTest::addColumn<QString>("password");
    QTest::addColumn<QString>("message");
    QTest::addColumn<QString>("focus");

    // Each row leaves one field empty; the check happens before any request is made, and focus
    // moves to the empty field.
    QTest::newRow("no user name") << ""
                                  << "x"
                                  << "账号不能为空"
                                  << "edt_user";
    QTest::newRow("no password") << "alice"
                                 << ""
                                 << "密码必须输入"
                                 << "edt_pass";
}

void TestTfrmlogin::emptyFieldsAreRefusedLocally()
{
    QFETCH(QString, user);
    QFETCH(QString, password);
    QFETCH(QString, message);
    QFETCH(QString, focus);
    auto window = makeWindow();
    type(*window, user, password);

    window->btn_loginClick();

    QCOMPARE(m_env->boxes.shown().size(), 1);
    QCOMPARE(m_env->boxes.shown().first().icon, BoxIcon::Warning);
    QCOMPARE(m_env->boxes.shown().first().caption, app::ApplicationTitle);
    QCOMPARE(m_env->boxes.shown().first().text, message);
    QCOMPARE(window->focusWidget()->objectName(), focus);
    QVERIFY(m_node1->requests().isEmpty());
    QVERIFY(!app::client().LoggedIn);
}

void TestTfrmlogin::refusals_data()
{
    QTest::addColumn<QString>("user");
    QTest::addColumn<QString>("password");
    QTest::addColumn<QString>("message");

    // Row names match the back end's refusal kinds; each refusal shows its message in a box
    // without an icon and in Label3.
    QTest::newRow("error") << "alice"
                           << "wrong"
                           << "用户名或密码错误";
    QTest::newRow("expire") << "old"
                            << "secret1"
                            << "你的帐户已经过期，请充值后再使用";
    QTest::newRow("useup") << "trial"
                           << "secret1"
                           << "你的免费试用已经用完，请充值后再使用";
}

void TestTfrmlogin::refusals()
{
    QFETCH(QString, user);
    QFETCH(QString, password);
    QFETCH(QString, message);
    auto window = makeWindow();
    type(*window, user, password);

    window->btn_loginClick();

    QCOMPARE(m_env->boxes.texts(), QStringList{message});
    QCOMPARE(m_env->boxes.shown().first().icon, BoxIcon::None);
    QCOMPARE(label3(*window)->text(), message);
    QVERIFY(!label3(*window)->isHidden());
    QCOMPARE(window->focusWidget()->objectName(), QString("edt_user"));
    QVERIFY(!app::client().LoggedIn);
    QVERIFY(!app::client().ServerList);
    // The result stays 0 (QDialog::Rejected), and unlike a successful login, savepassword is not
    // written at all.
    QCOMPARE(window->result(), 0);
    QVERIFY(!saved(u"savepassword"));
}

void TestTfrmlogin::masterNodeSelection_data()
{
    QTest::addColumn<bool>("node1Listening");
    // The fault hits only the user check, so a listening node1 still answers the net check.
    // Example: in "refuses the user check", node1 passes the net check but refuses the user, node2
    // takes over and becomes both master and backup.
    QTest::addColumn<DevBackend::Fault>("node1Fault"); // on the user check only
    QTest::addColumn<bool>("node2Listening");
    QTest::addColumn<QString>("master");
    QTest::addColumn<QString>("backup");

    QTest::newRow("first node down, second up")
        << false << DevBackend::Fault::None << true << Master2 << Master1;
    QTest::newRow("first node refuses the user check")
        << true << DevBackend::Fault::Refuse << true << Master2 << Master2;
    QTest::newRow("first node answers the user check with 500")
        << true << DevBackend::Fault::Http500 << true << Master2 << Master2;
    QTest::newRow("first node never answers the user check")
        << true << DevBackend::Fault::Hang << true << Master2 << Master2;
    // With neither node reachable, both host fields stay empty.
    QTest::newRow("both down") << false << DevBackend::Fault::None << false << QString()
                               << QString();
    // node1 passes the net check, so it stays master with node2 as backup, yet no login succeeds.
    QTest::newRow("net check on first, user check fails on both")
        << true << DevBackend::Fault::Refuse << false << Master1 << Master2;
}

void TestTfrmlogin::masterNodeSelection()
{
    QFETCH(bool, node1Listening);
    QFETCH(DevBackend::Fault, node1Fault);
    QFETCH(bool, node2Listening);
    QFETCH(QString, master);
    QFETCH(QString, backup);
    if (!node1Listening)
        m_node1->close();
    if (!node2Listening)
        m_node2->close();
    m_node1->setFault("usercheck7193.php", node1Fault);
    auto window = makeWindow();
    type(*window, "alice", "secret1");

    window->btn_loginClick();

    const app::ClientState &state = app::client();
    QCOMPARE(state.MasterHost, master);
    QCOMPARE(state.BackupHost, backup);
    // In every row node2's availability alone decides the login. Failures show the busy message
    // and, unlike refusals, leave Label3 hidden.
    const bool loggedIn = node2Listening;
    QCOMPARE(state.LoggedIn, loggedIn);
    if (loggedIn) {
        QVERIFY(m_env->boxes.shown().isEmpty());
        QCOMPARE(state.ServerList->keys("华东电信"), (QStringList{"上海1", "上海2"}));
    } else {
        QCOMPARE(m_env->boxes.texts(), QStringList{Busy});
        QVERIFY(label3(*window)->isHidden());
        QVERIFY(!state.ServerList);
    }
}

void TestTfrmlogin::versionOtherThanOurs_data()
{
    QTest::addColumn<QString>("version");
    QTest::addColumn<QString>("routeAddress");
    QTest::addColumn<bool>("reminded");

    QTest::newRow("same version") << "6.0"
                                  << "198.51.100.2" << false;
    QTest::newRow("newer") << "6.1"
                           << "198.51.100.2" << true;
    // The comparison is on text, so "6.00" counts as different from "6.0" even though the numbers
    // are equal.
    QTest::newRow("same number, other text") << "6.00"
                                             << "198.51.100.2" << true;
}

void TestTfrmlogin::versionOtherThanOurs()
{
    QFETCH(QString, version);
    QFETCH(QString, routeAddress);
    QFETCH(bool, reminded);
    m_node1->setVersion(version);
    m_node1->setRouteAddress(routeAddress);
    // Preset to 7 so the check can tell a login that reset the count (to 0) from one that left it
    // alone.
    app::client().VersionHintCount = 7;
    auto window = makeWindow();
    type(*window, "alice", "secret1");

    window->btn_loginClick();

    QVERIFY(app::client().LoggedIn);
    QCOMPARE(app::client().ServerVersion, version);
    QCOMPARE(app::client().MasterRouteAddress, routeAddress);
    QCOMPARE(m_target.armed, reminded ? 1 : 0);
    QCOMPARE(app::client().VersionHintCount, reminded ? 0 : 7);
    QCOMPARE(m_env->boxes.texts(), reminded ? QStringList{NewVersion} : QStringList{});
}

void TestTfrmlogin::routeAddressIsTrimmed_data()
{
    QTest::addColumn<QString>("routeAddress"); // the last part of the reply, as sent

    const QString address = QStringLiteral("198.51.100.2");
    QTest::newRow("line feed") << address + "\n";
    QTest::newRow("CR LF") << address + "\r\n";
    QTest::newRow("blanks and a tab around it") << " " + address + " \t ";
    // QChar(0) appends a NUL character after the address.
    QTest::newRow("NUL") << address + QChar(0);
}

// The reply ends with the route address, so whatever a back end sends after the reply lands
// on it; the address alone is kept, while the parts keep the reply as it came.
void TestTfrmlogin::routeAddressIsTrimmed()
{
    QFETCH(QString, routeAddress);
    m_node1->setRouteAddress(routeAddress);
    auto window = makeWindow();
    type(*window, "alice", "secret1");

    window->btn_loginClick();

    const app::ClientState &state = app::client();
    QVERIFY(state.LoggedIn);
    QCOMPARE(state.NetCheckParts[2], routeAddress);
    QCOMPARE(state.MasterRouteAddress, QString("198.51.100.2"));
    QCOMPARE(state.ServerVersion, QString("6.0"));
    QCOMPARE(state.PeerAddress, QString("127.0.0.1"));
    QCOMPARE(m_env->boxes.texts(), QStringList{});
}

void TestTfrmlogin::namesAreSentTrimmedButKeptAsTyped()
{
    auto window = makeWindow();
    // Ticking chkpass makes the window also store what was typed, so the registry can be compared
    // with the posted fields.
    window->findChild<QCheckBox *>("chkpass")->setChecked(true);
    type(*window, "  alice\t", " secret1 ");

    window->btn_loginClick();

    QVERIFY(app::client().LoggedIn);
    // Index 1 is the user check POST, since index 0 is the net check; only the posted fields are
    // trimmed.
    const devbackend::LoggedRequest check = m_node1->requests().at(1);
    QCOMPARE(check.fields,
             (QList<QPair<QString, QString>>{{"UserID", "alice"}, {"Upassword", "secret1"}}));
    QCOMPARE(app::client().LoginUser, QString("  alice\t"));
    QCOMPARE(app::client().LoginPassword, QString(" secret1 "));
    QCOMPARE(saved(u"username"), RegistryValue::fromString(u"  alice\t"));
    QCOMPARE(saved(u"password"), RegistryValue::fromString(u" secret1 "));
}

void TestTfrmlogin::rememberPasswordOnThenOff()
{
    {
        auto first = makeWindow();
        first->findChild<QCheckBox *>("chkpass")->setChecked(true);
        // The password contains a space and form-significant characters (&, =, +, %); the login
        // succeeding shows they survive the POST.
        type(*first, "张三", "密码 &=+%");
        first->btn_loginClick();
        QVERIFY(app::client().LoggedIn);
        QCOMPARE(saved(u"savepassword"), RegistryValue::fromDWord(1));
    }
    {
        auto second = makeWindow();
        QVERIFY(second->findChild<QCheckBox *>("chkpass")->isChecked());
        QCOMPARE(second->findChild<QLineEdit *>("edt_user")->text(), QString("张三"));
        QCOMPARE(second->findChild<QLineEdit *>("edt_pass")->text(), QString("密码 &=+%"));
        second->findChild<QCheckBox *>("chkpass")->setChecked(false);
        // Unticking and logging in writes savepassword 0 but keeps the stored user name, as the
        // next check shows.
        second->btn_loginClick();
        QCOMPARE(saved(u"savepassword"), RegistryValue::fromDWord(0));
        QCOMPARE(saved(u"username"), RegistryValue::fromString(u"张三"));
    }
    auto third = makeWindow();
    // Even though a user name is still stored, the third window shows neither field, so prefilling
    // depends on savepassword.
    QVERIFY(!third->findChild<QCheckBox *>("chkpass")->isChecked());
    QVERIFY(third->findChild<QLineEdit *>("edt_user")->text().isEmpty());
    QVERIFY(third->findChild<QLineEdit *>("edt_pass")->text().isEmpty());
}

void TestTfrmlogin::redialChoice_data()
{
    QTest::addColumn<bool>("savedChoice");
    QTest::addColumn<bool>("ticked");

    // The saved value only preselects the box; whatever is ticked at login decides RedialMode and
    // is written back.
    QTest::newRow("ticked") << false << true;
    QTest::newRow("saved but unticked at login") << true << false;
}

void TestTfrmlogin::redialChoice()
{
    QFETCH(bool, savedChoice);
    QFETCH(bool, ticked);
    // Both are written before makeWindow, because the window reads the saved choice when it is
    // built.
    m_env->settings.createKey(RegistryRoot::CurrentUser, SettingsKey);
    m_env->settings.writeValue(RegistryRoot::CurrentUser, SettingsKey, u"saveautodial",
                               RegistryValue::fromDWord(savedChoice ? 1 : 0));
    auto window = makeWindow();
    auto *chkstatus = window->findChild<QCheckBox *>("chkstatus");
    QCOMPARE(chkstatus->isChecked(), savedChoice);
    chkstatus->setChecked(ticked);
    type(*window, "alice", "secret1");

    window->btn_loginClick();

    QCOMPARE(app::client().RedialMode, ticked ? 2 : 0);
    QCOMPARE(saved(u"saveautodial"), RegistryValue::fromDWord(ticked ? 1 : 0));
}

void TestTfrmlogin::serverListUnreachable()
{
    // Only the server-list request fails; login still succeeds with no message box, leaving a
    // ServerList that has no sections.
    m_node1->setFault("vpnlist7193.php", DevBackend::Fault::Http500);
    auto window = makeWindow();
    type(*window, "alice", "secret1");

    window->btn_loginClick();

    QVERIFY(app::client().LoggedIn);
    QVERIFY(m_env->boxes.shown().isEmpty());
    QVERIFY(app::client().ServerList);
    QVERIFY(app::client().ServerList->sectionNames().isEmpty());
}

void TestTfrmlogin::escapeOpensPurchasePage()
{
    auto window = makeWindow();
    // The window must be shown and exposed, or the key click would not reach it.
    window->show();
    QVERIFY(QTest::qWaitForWindowExposed(window.get()));

    // Escape does not close the dialog. It opens the payment page on Master1, port 8000, and focus
    // goes back to the user field.
    QTest::keyClick(window.get(), Qt::Key_Escape);

    QCOMPARE(m_env->shell.opened(), QList<QUrl>{QUrl("http://" + Master1 + ":8000/pay.asp")});
    QVERIFY(window->isVisible());
    QCOMPARE(window->focusWidget()->objectName(), QString("edt_user"));
}

void TestTfrmlogin::accountButtonsOpenDialogs_data()
{
    QTest::addColumn<QString>("button");
    QTest::addColumn<QString>("caption");

    QTest::newRow("register") << "sButton1"
                              << "帐户注册";
    QTest::newRow("recharge") << "sButton2"
                              << "帐户充值";
}

void TestTfrmlogin::accountButtonsOpenDialogs()
{
    QFETCH(QString, button);
    QFETCH(QString, caption);
    auto window = makeWindow();
    QString shownCaption;
    // The handler runs when a modal dialog appears; it records the caption and rejects the dialog
    // so the button click can finish.
    testsupport::whenModalShows([&shownCaption](QDialog *dialog) {
        shownCaption = dialog->windowTitle();
        dialog->reject();
    });

    window->findChild<QPushButton *>(button)->click();

    QCOMPARE(shownCaption, caption);
    // Opening either account dialog sends nothing to the back end.
    QVERIFY(m_node1->requests().isEmpty());
}

// QTEST_MAIN supplies main(); the moc include is needed because this Q_OBJECT class is declared in
// the .cpp file.
QTEST_MAIN(TestTfrmlogin)
#include "tst_tfrmlogin.moc"
