/*
 * Drives the client's main window through its login, menus, tray, saved selection and web
 * commands, each test against a fresh TestEnvironment and a backend on Master1. The window is
 * built with an exit callback that appends to m_exitCodes, so a test can check that the window
 * asked the program to end, and with which code. FormCreate runs the login modally, so a handler
 * from whenModalShows must be registered before it is called. The area and line choices are
 * remembered under SelectionKey in the machine-level settings, and remembered reads them back.
 */
#include "mainwindow/Tfrmmain.h"

#include "app/AppInfo.h"
#include "app/ClientState.h"
#include "latency/LineTableView.h"
#include "platform/browser/BrowserPane.h"
#include "support/ModalWindows.h"
#include "support/TestEnvironment.h"

#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QDialog>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

using mainwindow::Tfrmmain;
using platform::RegistryRoot;
using platform::RegistryValue;

namespace {

// Both master nodes go to the environment, but the backend is started on Master1 only, and the web
// pages and account query are expected there.
const QString Master1 = QStringLiteral("127.0.62.1");
const QString Master2 = QStringLiteral("127.0.62.2");
// Settings key under LocalMachine that holds AREACombobox2 and IPCombobox2, the remembered area
// and line indices.
const std::u16string SelectionKey = u"SOFTWARE\\zavazizud";

// Submits by pressing Return in the password field, so the login dialog must treat Return there as
// a login.
void logIn(QDialog *login)
{
    login->findChild<QLineEdit *>("edt_user")->setText("alice");
    login->findChild<QLineEdit *>("edt_pass")->setText("secret1");
    QTest::keyClick(login->findChild<QLineEdit *>("edt_pass"), Qt::Key_Return);
}

// Object names in menu order, so a whole menu can be compared with one expected list.
QStringList actionNames(const QList<QAction *> &actions)
{
    QStringList names;
    for (const QAction *action : actions)
        names << action->objectName();
    return names;
}

} // namespace

// Each slot uses one fresh environment from init, and every Tfrmmain is destroyed at the end of
// its slot.
class TestTfrmmain : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void abandonedLoginEndsProcess_data();
    void abandonedLoginEndsProcess();
    void loginOpensMainWindow();
    void simulatedDialerShowsInCaption();
    void selectionSurvivesRestart();
    void rowClickSelectsLine();
    void closeWhileConnected_data();
    void closeWhileConnected();
    void menuStructure_data();
    void menuStructure();
    void webCommands_data();
    void webCommands();
    void aboutBoxFromTray();
    void accountDialogsFromMenu_data();
    void accountDialogsFromMenu();

private:
    std::unique_ptr<Tfrmmain> loggedInWindow();
    QString remembered(const std::u16string &name) const;

    std::unique_ptr<testsupport::TestEnvironment> m_env;
    std::unique_ptr<devbackend::DevBackend> m_backend;
    // A member of the test object, so one folder serves the whole run; init points the program
    // folder at it again for each test.
    QTemporaryDir m_programFolder;
    // Exit codes the window reported through its callback, cleared in init.
    QList<int> m_exitCodes;
};

void TestTfrmmain::init()
{
    m_env = std::make_unique<testsupport::TestEnvironment>(Master1, Master2);
    m_backend = testsupport::startBackend(Master1);
    // The trailing '/' is kept because the folder is given as a path prefix; the route batch files
    // are looked up in this directory.
    app::ProgramFolder() = m_programFolder.path() + '/';
    m_exitCodes.clear();
}

void TestTfrmmain::cleanup()
{
    m_backend.reset();
    m_env.reset();
}

std::unique_ptr<Tfrmmain> TestTfrmmain::loggedInWindow()
{
    // Recording the code keeps the process alive while the test checks what the window asked for.
    auto window = std::make_unique<Tfrmmain>([this](int code) { m_exitCodes.append(code); });
    // Registered before FormCreate, which blocks on the modal login until the handler has answered
    // it.
    testsupport::whenModalShows(logIn);
    window->FormCreate();
    if (!app::client().LoggedIn)
        qFatal("login failed");
    return window;
}

QString TestTfrmmain::remembered(const std::u16string &name) const
{
    const auto value = m_env->settings.readValue(RegistryRoot::LocalMachine, SelectionKey, name);
    // Returns "<missing>" when nothing was stored, so an unwritten value differs from any stored
    // text, "-1" included.
    return value ? QString::fromStdU16String(value->text) : QStringLiteral("<missing>");
}

void TestTfrmmain::abandonedLoginEndsProcess_data()
{
    QTest::addColumn<bool>("machineSettingsWritable");

    QTest::newRow("selection saved") << true;
    QTest::newRow("selection cannot be written") << false;
}

void TestTfrmmain::abandonedLoginEndsProcess()
{
    QFETCH(bool, machineSettingsWritable);
    // With the machine settings read-only, the saved selection cannot be written, yet the
    // abandoned login must still end the same way.
    m_env->settings.setWritable(RegistryRoot::LocalMachine, machineSettingsWritable);
    // Empty route batch files, present so the test can see that an abandoned login deletes them.
    for (const char *name : {"route.bat", "delroute.bat"}) {
        QFile file(m_programFolder.filePath(name));
        QVERIFY(file.open(QIODevice::WriteOnly));
    }
    Tfrmmain window([this](int code) { m_exitCodes.append(code); });

    // Closing the login dialog without logging in is the abandoned case.
    testsupport::whenModalShows([](QDialog *login) { login->close(); });
    window.FormCreate();

    // Exactly one exit request, with code 0.
    QCOMPARE(m_exitCodes, QList<int>{0});
    QVERIFY(!window.isVisible());
    QVERIFY(!m_env->tray.isEnabled());
    QVERIFY(!QFile::exists(m_programFolder.filePath("route.bat")));
    QVERIFY(!QFile::exists(m_programFolder.filePath("delroute.bat")));
    // With no selection ever made, the indices are saved as "-1".
    const QString expected = machineSettingsWritable ? "-1" : "<missing>";
    QCOMPARE(remembered(u"AREACombobox2"), expected);
    QCOMPARE(remembered(u"IPCombobox2"), expected);
}

void TestTfrmmain::loginOpensMainWindow()
{
    auto window = loggedInWindow();

    QVERIFY(m_exitCodes.isEmpty());
    QCOMPARE(window->windowTitle(), app::ApplicationTitle);
    QCOMPARE(window->centralWidget()->size(), QSize(696, 435));
    QCOMPARE(window->findChild<QLabel *>("userlabel")->text(),
             QString("用户名：alice  剩余天数:30"));
    QCOMPARE(window->findChild<QLabel *>("localiplabel")->text(), QString("本地IP为：127.0.0.1"));
    QCOMPARE(window->findChild<platform::BrowserPane *>("web1")->url(),
             QUrl("http://" + Master1 + ":8000/taverinclient/maintop.htm"));
    QCOMPARE(window->findChild<platform::BrowserPane *>("web2")->url(),
             QUrl("http://" + Master1 + ":8000/softnews.asp"));
    QVERIFY(m_env->tray.isEnabled());
    QCOMPARE(m_env->tray.hint(), app::ApplicationTitle);
    QCOMPARE(m_env->tray.menu(), window->findChild<QMenu *>("taskmenu1"));
    // The router list is sized to 2000 entries, and the last one has an empty destination.
    QCOMPARE(window->routerList().size(), size_t(2000));
    QVERIFY(window->routerList().back().destionation.isEmpty());
    // No timer is running straight after login; they start only on later actions.
    for (const char *name : {"Timer1", "Timer2", "dialupstatus", "rast12", "dialupcheck",
                             "autodialstatus", "statuscheck", "vercheck", "datecheck"})
        QVERIFY2(!window->findChild<QTimer *>(name)->isActive(), name);

    auto *table = window->findChild<QAbstractItemView *>("vt1");
    // The line table is filled on show: 0 rows before it, the two lines of the first area after.
    QCOMPARE(table->model()->rowCount(), 0);
    window->show();
    QCOMPARE(table->model()->rowCount(), 2);
    QVERIFY(QTest::qWaitForWindowExposed(window.get()));
    // The shown window is centred on the screen's available area.
    QCOMPARE(window->frameGeometry().center(), window->screen()->availableGeometry().center());
    QCOMPARE(table->model()->index(1, 0).data().toString(), QString("上海2"));

    // Closing with no VPN up ends with code 0, disables the tray and saves both indices as 0.
    window->close();
    QCOMPARE(m_exitCodes, QList<int>{0});
    QVERIFY(!m_env->tray.isEnabled());
    QCOMPARE(remembered(u"AREACombobox2"), QString("0"));
    QCOMPARE(remembered(u"IPCombobox2"), QString("0"));
}

void TestTfrmmain::simulatedDialerShowsInCaption()
{
    // Set before the window is built, so the caption is formed with the simulated-dialer suffix.
    app::services().config.dialer = "sim";

    auto window = loggedInWindow();

    QCOMPARE(window->windowTitle(), app::ApplicationTitle + " [模拟拨号]");
}

void TestTfrmmain::selectionSurvivesRestart()
{
    {
        // The inner scope destroys the first window before the second is built, as a restart
        // would.
        auto first = loggedInWindow();
        first->show();
        auto *area = first->findChild<QComboBox *>("AreaTxt2");
        area->setCurrentIndex(1);
        // setCurrentIndex does not emit activated, so it is emitted here to run the area handler
        // that refills the line list.
        emit area->activated(1);
        first->findChild<QComboBox *>("IPAddrTxt")->setCurrentIndex(2);
        first->close();
    }
    QCOMPARE(remembered(u"AREACombobox2"), QString("1"));
    QCOMPARE(remembered(u"IPCombobox2"), QString("2"));
    // Clearing the client state lets the second login start as a new process would.
    app::client() = app::ClientState{};

    auto second = loggedInWindow();
    second->show();
    QCOMPARE(second->findChild<QComboBox *>("AreaTxt2")->currentText(), QString("华北网通"));
    QCOMPARE(second->findChild<QComboBox *>("IPAddrTxt")->currentText(), QString("北京3"));
    auto *table = second->findChild<QAbstractItemView *>("vt1");
    // The remembered area, index 1, has three lines; the third shows "不支持" in column 3.
    QCOMPARE(table->model()->rowCount(), 3);
    QCOMPARE(table->model()->index(2, 3).data().toString(), QString("不支持"));
}

void TestTfrmmain::rowClickSelectsLine()
{
    auto window = loggedInWindow();
    window->show();
    QVERIFY(QTest::qWaitForWindowExposed(window.get()));
    auto *table = window->findChild<QAbstractItemView *>("vt1");
    auto *lines = window->findChild<QComboBox *>("IPAddrTxt");
    QCOMPARE(lines->currentIndex(), 0);

    // Clicks the centre of the second row's first cell, which must select that line in IPAddrTxt.
    const QRect second = table->visualRect(table->model()->index(1, 0));
    QTest::mouseClick(table->viewport(), Qt::LeftButton, {}, second.center());

    QCOMPARE(lines->currentText(), QString("上海2"));
}

void TestTfrmmain::closeWhileConnected_data()
{
    QTest::addColumn<platform::BoxAnswer>("answer");
    QTest::addColumn<bool>("ends");

    QTest::newRow("yes closes") << platform::BoxAnswer::Yes << true;
    QTest::newRow("no minimises") << platform::BoxAnswer::No << false;
}

void TestTfrmmain::closeWhileConnected()
{
    QFETCH(platform::BoxAnswer, answer);
    QFETCH(bool, ends);
    auto window = loggedInWindow();
    window->show();
    // Marks the VPN as up directly instead of dialling, so close takes the confirmation path.
    app::client().VpnConnected = true;
    // The queued answer is what the question box returns.
    m_env->boxes.queueAnswer(answer);

    window->close();

    QCOMPARE(m_env->boxes.texts(), QStringList{"VPN正在连接,关闭将断开VPN连接,你确定要关闭吗"});
    QCOMPARE(m_env->boxes.shown().first().icon, platform::BoxIcon::Question);
    // Yes ends with code 0; No leaves no exit code and minimises the window.
    QCOMPARE(m_exitCodes, ends ? QList<int>{0} : QList<int>{});
    if (!ends)
        QVERIFY(window->isMinimized());
}

void TestTfrmmain::menuStructure_data()
{
    QTest::addColumn<QString>("menu"); // "mm1", a sub-menu's action name, or "taskmenu1"
    QTest::addColumn<QStringList>("names");
    QTest::addColumn<QStringList>("captions");
    QTest::addColumn<QStringList>("visible"); // names of the visible ones

    // H1 is in the menu bar but hidden.
    QTest::newRow("menu bar") << "mm1"
                              << QStringList{"N2", "H1", "V1", "N12", "A1", "N15", "N13", "O1"}
                              << QStringList{"帐户管理", "官方信息", "官方网站", "新闻公告",
                                             "帮助信息", "购买连接", "联系我们", "刷新线路"}
                              << QStringList{"N2", "V1", "N12", "A1", "N15", "N13", "O1"};
    // N10, the account query, is present but hidden.
    QTest::newRow("account") << "N2" << QStringList{"N11", "N3", "N4", "N10"}
                             << QStringList{"帐户注册", "帐户充值", "修改密码", "登录查询"}
                             << QStringList{"N11", "N3", "N4"};
    QTest::newRow("information") << "H1" << QStringList{"N1"} << QStringList{"关于"}
                                 << QStringList{"N1"};
    QTest::newRow("lines") << "O1" << QStringList{"N14", "L2TPQ1"}
                           << QStringList{"刷新线路", "L2TP强制生效"} << QStringList{"N14"};
    // Connect and disconnect are in the tray menu but hidden.
    QTest::newRow("tray") << "taskmenu1" << QStringList{"N9", "N7", "N8", "N5", "N6"}
                          << QStringList{"显示主界面", "退出", "关于", "连接", "断开"}
                          << QStringList{"N9", "N7", "N8"};
}

void TestTfrmmain::menuStructure()
{
    QFETCH(QString, menu);
    QFETCH(QStringList, names);
    QFETCH(QStringList, captions);
    QFETCH(QStringList, visible);
    Tfrmmain window([](int) {});

    QList<QAction *> actions;
    // The menu bar and the tray menu are read directly; any other name is a sub-menu's action,
    // whose menu() holds the items.
    if (menu == "mm1")
        actions = window.menuBar()->actions();
    else if (menu == "taskmenu1")
        actions = window.findChild<QMenu *>("taskmenu1")->actions();
    else
        actions = window.findChild<QAction *>(menu)->menu()->actions();

    QCOMPARE(actionNames(actions), names);
    QStringList shownCaptions;
    QStringList shown;
    for (const QAction *action : actions) {
        shownCaptions << action->text();
        if (action->isVisible())
            shown << action->objectName();
    }
    QCOMPARE(shownCaptions, captions);
    QCOMPARE(shown, visible);
}

void TestTfrmmain::webCommands_data()
{
    QTest::addColumn<QString>("action");
    QTest::addColumn<QString>("url");

    QTest::newRow("web site") << "V1"
                              << "http://www.site.test/";
    // N12 opens the help page and A1 the news page, as the row names record.
    QTest::newRow("news item opens the help page") << "N12"
                                                   << "http://www.site.test/help/";
    QTest::newRow("help item opens the news page") << "A1"
                                                   << "http://www.site.test/news/";
    QTest::newRow("buy") << "N15"
                         << "http://www.site.test/pay.asp";
    QTest::newRow("contact") << "N13"
                             << "http://www.site.test/contact.html";
    // Although MasterHost is set to Master2, the account query address is built from the first
    // master node.
    QTest::newRow("account query on the first master node")
        << "N10"
        << "http://" + Master1 + ":8000/sysadmin/useradmin/";
}

void TestTfrmmain::webCommands()
{
    QFETCH(QString, action);
    QFETCH(QString, url);
    app::services().config.website = "www.site.test";
    app::client().MasterHost = Master2;
    Tfrmmain window([](int) {});

    window.findChild<QAction *>(action)->trigger();

    // Exactly one URL is handed to the shell.
    QCOMPARE(m_env->shell.opened(), QList<QUrl>{QUrl(url)});
}

void TestTfrmmain::aboutBoxFromTray()
{
    Tfrmmain window([](int) {});

    // N8 is the tray menu's about item; it shows the box without going through the hidden H1 menu.
    window.findChild<QAction *>("N8")->trigger();

    QCOMPARE(m_env->boxes.shown().size(), 1);
    QCOMPARE(m_env->boxes.shown().first().caption, QString("关于"));
    QCOMPARE(m_env->boxes.shown().first().text, QString("Taverin网络加速器6.0"));
    QCOMPARE(m_env->boxes.shown().first().icon, platform::BoxIcon::None);
    QVERIFY(!window.findChild<QAction *>("H1")->isVisible());
}

void TestTfrmmain::accountDialogsFromMenu_data()
{
    QTest::addColumn<QString>("action");
    QTest::addColumn<QString>("caption");

    QTest::newRow("register") << "N11"
                              << "帐户注册";
    QTest::newRow("recharge") << "N3"
                              << "帐户充值";
    QTest::newRow("password") << "N4"
                              << "修改密码";
}

void TestTfrmmain::accountDialogsFromMenu()
{
    QFETCH(QString, action);
    QFETCH(QString, caption);
    Tfrmmain window([](int) {});
    QString shownCaption;

    // Records the dialog's title and rejects it so the modal loop returns.
    testsupport::whenModalShows([&shownCaption](QDialog *dialog) {
        shownCaption = dialog->windowTitle();
        dialog->reject();
    });
    window.findChild<QAction *>(action)->trigger();

    QCOMPARE(shownCaption, caption);
    // After the reject, no modal dialog may remain open.
    QVERIFY(!QApplication::activeModalWidget());
}

QTEST_MAIN(TestTfrmmain)
#include "tst_tfrmmain.moc"
