/*
 * Checks how the client's windows look to the desktop: their caption, transient parent,
 * stays-on-top state and icon sizes. desktopView reads these from Qt's platform window, or from
 * the X server through the xprop tool when running on xcb, so both platforms are checked against
 * the same expectations. Each test builds a Tfrmmain and calls FormCreate, which opens the login
 * dialog modally. A handler installed with testsupport::whenModalShows runs inside that dialog,
 * logs in or opens further dialogs, and captures each view before the dialog closes. init gives
 * every test a fresh TestEnvironment and a backend on Master1, and cleanup drops them again.
 */
#include "app/AppInfo.h"
#include "app/ApplicationSetup.h"
#include "app/ClientState.h"
#include "app/MessageBoxes.h"
#include "latency/TForm1.h"
#include "mainwindow/Tfrmmain.h"
#include "platform/messagebox/QtMessageBoxes.h"
#include "platform/tray/QtTrayIcon.h"
#include "support/ModalWindows.h"
#include "support/TestEnvironment.h"

#include <QAction>
#include <QApplication>
#include <QDialog>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QRegularExpression>
#include <QSystemTrayIcon>
#include <QTest>
#include <QWindow>

#include <functional>

using mainwindow::Tfrmmain;

// The client's windows as the desktop gets them. Under the offscreen platform that is what
// the platform window is given; run under an X server (ctest's tst_desktopwindows_x11 runs
// it under Xvfb with the xcb platform) it is what a window manager reads from the server,
// where the platform adds what it adds to a title.
namespace {

// Loopback addresses for the two masters; only the first gets a running backend.
const QString Master1 = QStringLiteral("127.0.86.1");
const QString Master2 = QStringLiteral("127.0.86.2");

// Filled the same way on both platforms so a single QCOMPARE covers either; transientFor is 0 when
// the window has no transient parent.
struct DesktopView
{
    QString caption;
    WId transientFor = 0;
    bool staysOnTop = false;
    QList<QSize> iconSizes; // of the icon the desktop shows for the window
};

// Orders sizes by area, because Qt and xprop may list the icon images in different orders; sizes
// of equal area, such as 16x32 and 32x16, have no defined order.
QList<QSize> sorted(QList<QSize> sizes)
{
    std::sort(sizes.begin(), sizes.end(),
              [](QSize a, QSize b) { return a.width() * a.height() < b.width() * b.height(); });
    return sizes;
}

bool onX11()
{
    return QGuiApplication::platformName() == QLatin1String("xcb");
}

// One property of the window as xprop prints it, without its name.
QString xprop(QWidget &window, const char *property, QStringList options = {})
{
    // Pending requests must reach the server first, or xprop could read the window before a title
    // or icon set just now.
    QCoreApplication::processEvents(); // sends what Qt still holds to the server
    QProcess xprop;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // A fixed UTF-8 locale keeps xprop's output unlocalised and lets it be decoded with fromUtf8
    // below.
    environment.insert(QStringLiteral("LC_ALL"), QStringLiteral("C.UTF-8"));
    xprop.setProcessEnvironment(environment);
    options << QStringLiteral("-id") << QString::number(window.winId()) << QLatin1String(property);
    xprop.start(QStringLiteral("xprop"), options);
    // A failure becomes visible text rather than an empty string, so a comparison fails showing
    // xprop's output instead of passing on an absent property.
    if (!xprop.waitForFinished(10000) || xprop.exitCode() != 0)
        return QStringLiteral("<xprop failed: %1>").arg(QString::fromLocal8Bit(xprop.readAll()));
    const QString line = QString::fromUtf8(xprop.readAllStandardOutput()).trimmed();
    // xprop prints "NAME(TYPE) = value" or "NAME(TYPE): value"; the value starts after the first
    // "= " or ": ", and a line with neither, such as a not-found message, gives an empty string.
    const qsizetype value = line.indexOf(QRegularExpression(QStringLiteral("[=:] ")));
    return value < 0 ? QString() : line.mid(value + 2).trimmed();
}

// Turns "\"Title\"" into Title; anything unquoted, including "" or an xprop failure, is wrapped in
// angle brackets so it can never equal a real caption.
QString quoted(const QString &value)
{
    return value.startsWith(u'"') && value.endsWith(u'"') ? value.mid(1, value.size() - 2)
                                                          : QStringLiteral("<%1>").arg(value);
}

DesktopView desktopView(QWidget &window)
{
    // Forces creation of the native window, so windowHandle() is non-null and the X window exists
    // before xprop asks about it.
    window.winId();
    if (!onX11()) {
        const QWindow *handle = window.windowHandle();
        const QWindow *transientParent = handle->transientParent();
        return {handle->title(), transientParent ? transientParent->winId() : 0,
                handle->flags().testFlag(Qt::WindowStaysOnTopHint),
                sorted(handle->icon().availableSizes())};
    }
    DesktopView view;
    // The EWMH name is what window managers show; the ICCCM one must not say otherwise.
    view.caption = quoted(xprop(window, "_NET_WM_NAME"));
    const QString iccName = quoted(xprop(window, "WM_NAME"));
    if (iccName != view.caption)
        view.caption += QStringLiteral(" | WM_NAME ") + iccName;
    const QString transient = xprop(window, "WM_TRANSIENT_FOR");
    // The window id follows '#' and is read as hex; a missing property has no '#', which gives 0,
    // the same as no transient parent.
    view.transientFor = transient.section(u'#', 1).trimmed().toULongLong(nullptr, 16);
    // _NET_WM_STATE lists atoms, and "above" is the EWMH form of WindowStaysOnTopHint.
    view.staysOnTop = xprop(window, "_NET_WM_STATE").contains(QLatin1String("_NET_WM_STATE_ABOVE"));
    // xprop draws each image of the icon after a line "Icon (W x H):", when it reads them
    // all (4 bytes a pixel: more than it reads unless told).
    static const QRegularExpression iconLine(QStringLiteral("Icon \\((\\d+) x (\\d+)\\):"));
    for (const QRegularExpressionMatch &match :
         iconLine.globalMatch(xprop(window, "_NET_WM_ICON", {"-len", "1000000"}))) {
        // Each "Icon (W x H):" header xprop prints adds one size, e.g. "Icon (48 x 48):" adds
        // 48x48.
        view.iconSizes.append(QSize(match.captured(1).toInt(), match.captured(2).toInt()));
    }
    view.iconSizes = sorted(view.iconSizes);
    return view;
}

// Fills the login dialog's fields, found by object name, and presses its login button so the modal
// login can finish.
void logIn(QDialog *login)
{
    login->findChild<QLineEdit *>("edt_user")->setText("alice");
    login->findChild<QLineEdit *>("edt_pass")->setText("secret1");
    login->findChild<QPushButton *>("btn_login")->click();
}

} // namespace

class TestDesktopWindows : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void captions_data();
    void captions();
    void trayShowsTheWindowsIcon();
    void dialogsFromTheLoginWindowComeAboveIt_data();
    void dialogsFromTheLoginWindowComeAboveIt();

private:
    std::unique_ptr<testsupport::TestEnvironment> m_env;
    std::unique_ptr<devbackend::DevBackend> m_backend;
    // Real Qt message boxes, installed in captions so that ShowMessage opens an actual window
    // whose desktop view can be read.
    platform::QtMessageBoxes m_realBoxes;
};

void TestDesktopWindows::initTestCase()
{
    // As the process entry does before any window exists.
    app::SetUpApplication();
}

void TestDesktopWindows::init()
{
    m_env = std::make_unique<testsupport::TestEnvironment>(Master1, Master2);
    m_backend = testsupport::startBackend(Master1);
}

// Tears down in the reverse order of init.
void TestDesktopWindows::cleanup()
{
    m_backend.reset();
    m_env.reset();
}

void TestDesktopWindows::captions_data()
{
    // "window" picks what to capture; N11, N3, N4 and N8 are object names of QActions on the main
    // window, which the test triggers to open a dialog.
    QTest::addColumn<QString>("window");
    QTest::addColumn<QString>("caption");

    QTest::newRow("login window") << "login" << app::ApplicationTitle;
    QTest::newRow("main window") << "main" << app::ApplicationTitle;
    QTest::newRow("main window, simulated dialer")
        << "main with sim" << app::ApplicationTitle + " [模拟拨号]";
    QTest::newRow("speed test") << "speed test"
                                << "速度测试";
    QTest::newRow("registration") << "N11"
                                  << "帐户注册";
    QTest::newRow("recharge") << "N3"
                              << "帐户充值";
    QTest::newRow("password change") << "N4"
                                     << "修改密码";
    QTest::newRow("message box") << "message box" << app::ApplicationTitle;
    QTest::newRow("about box") << "N8"
                               << "关于";
}

void TestDesktopWindows::captions()
{
    QFETCH(QString, window);
    QFETCH(QString, caption);
    // The simulated dialer is expected to add a suffix to the main window's caption.
    if (window == "main with sim")
        app::services().config.dialer = "sim";
    app::services().boxes = &m_realBoxes;
    Tfrmmain frmmain([](int) {});
    DesktopView shown;
    const auto capture = [&shown](QWidget *widget) { shown = desktopView(*widget); };

    // Runs when FormCreate shows the login modally; for the "login" row the view is taken before
    // logging in closes the dialog.
    testsupport::whenModalShows([&](QDialog *login) {
        if (window == "login")
            capture(login);
        logIn(login);
    });
    // Returns only once the modal login has ended, so the login state can be checked right after.
    frmmain.FormCreate();
    QVERIFY(app::client().LoggedIn);
    frmmain.show();
    QVERIFY(QTest::qWaitForWindowExposed(&frmmain));

    // Covers both "main" and "main with sim".
    if (window.startsWith("main")) {
        capture(&frmmain);
    } else if (window == "speed test") {
        auto *speedTest = frmmain.findChild<latency::TForm1 *>();
        QVERIFY(speedTest);
        speedTest->show();
        QVERIFY(QTest::qWaitForWindowExposed(speedTest));
        capture(speedTest);
    } else if (window != "login") {
        // Installed before the dialog is opened so it catches it; reject ends the modal loop so
        // trigger or ShowMessage can return.
        testsupport::whenModalShows([&](QDialog *dialog) {
            capture(dialog);
            dialog->reject();
        });
        if (window == "message box")
            app::ShowMessage(&frmmain, QStringLiteral("发生错误，请关闭程序再重新运行"));
        else
            frmmain.findChild<QAction *>(window)->trigger();
    }

    QCOMPARE(shown.caption, caption);
    // Every window shows the application icon, at each size it was rendered.
    QList<QSize> iconSizes;
    // Listed in ascending area, the order sorted() gives to the captured sizes.
    for (int size : {16, 22, 24, 32, 48, 64, 128, 256})
        iconSizes.append(QSize(size, size));
    QCOMPARE(shown.iconSizes, iconSizes);
}

// The tray must share the application's window icon object, with an equal cacheKey rather than
// merely a similar image, and the desktop file name must be DesktopId.
void TestDesktopWindows::trayShowsTheWindowsIcon()
{
    platform::QtTrayIcon tray;
    const auto *shown = tray.findChild<QSystemTrayIcon *>();
    QVERIFY(shown);
    QVERIFY(!QGuiApplication::windowIcon().isNull());
    QCOMPARE(shown->icon().cacheKey(), QGuiApplication::windowIcon().cacheKey());
    QCOMPARE(QGuiApplication::desktopFileName(), app::DesktopId);
}

void TestDesktopWindows::dialogsFromTheLoginWindowComeAboveIt_data()
{
    QTest::addColumn<QString>("button");

    // Object names of the buttons on the login window that open the account dialogs.
    QTest::newRow("registration") << "sButton1";
    QTest::newRow("recharge") << "sButton2";
}

void TestDesktopWindows::dialogsFromTheLoginWindowComeAboveIt()
{
    QFETCH(QString, button);
    Tfrmmain frmmain([](int) {});
    WId loginWindow = 0;
    DesktopView login;
    DesktopView dialog;
    bool dialogIsTheModalOne = false;
    bool dialogActive = false;
    QString typed;

    // Nested handlers: the outer one gets the login dialog, and clicking its button opens the
    // account dialog modally on top, which the inner handler gets while the outer one is still
    // running.
    testsupport::whenModalShows([&](QDialog *loginDialog) {
        loginWindow = loginDialog->winId();
        login = desktopView(*loginDialog);
        testsupport::whenModalShows([&](QDialog *account) {
            dialog = desktopView(*account);
            dialogIsTheModalOne = QApplication::activeModalWidget() == account;
            // Activation can arrive after the dialog is shown, so this waits for it up to
            // qWaitFor's default timeout.
            dialogActive =
                QTest::qWaitFor([account] { return QApplication::activeWindow() == account; });
            // Typing goes where the keyboard focus of the active window is.
            if (QWidget *focus = QApplication::focusWidget())
                QTest::keyClicks(focus, QStringLiteral("bob"));
            if (auto *box = account->findChild<QLineEdit *>("UserID"))
                typed = box->text();
            // Closing the account dialog lets click return; rejecting the login then lets
            // FormCreate return.
            account->reject();
        });
        loginDialog->findChild<QPushButton *>(button)->click();
        loginDialog->reject();
    });
    frmmain.FormCreate();

    QVERIFY(loginWindow != 0);
    QVERIFY(login.staysOnTop);
    // The account dialog must belong to the login window, as the window id taken in the outer
    // handler shows.
    QCOMPARE(dialog.transientFor, loginWindow);
    QVERIFY(dialog.staysOnTop);
    QVERIFY(dialogIsTheModalOne);
    QVERIFY(dialogActive);
    QCOMPARE(typed, QString("bob"));
}

QTEST_MAIN(TestDesktopWindows)
#include "tst_desktopwindows.moc"
