/*
 * Drives the client side of the tunnel rig: it builds the back end's accounts, lines and catalogue
 * from the rig's servers, runs that back end on a thread inside the server network namespace, and
 * steers the main window through its named controls. connectTo calls selectLine itself, clicks
 * connect, waits for the success text and then asks the kernel which device it routes a fixed
 * address through.
 */
#include "RigClient.h"

#include "app/ClientState.h"
#include "mainwindow/Tfrmmain.h"
#include "support/ModalWindows.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QElapsedTimer>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>

#include <fcntl.h>
#include <sched.h>
#include <unistd.h>

namespace tunnelrig {

namespace {

template <typename T> T *child(QObject *parent, const char *name)
{
    // qFatal stops the test at once when a control is missing, instead of failing later on a null
    // pointer.
    T *found = parent->findChild<T *>(QLatin1String(name));
    if (found == nullptr)
        qFatal("no %s", name);
    return found;
}

} // namespace

devbackend::BackendData backendData(const Rig &rig)
{
    devbackend::BackendData data;
    data.accounts.insert(AccountUser, {AccountPassword, devbackend::AccountState::Valid, 30});
    data.lines.insert(rig.serverMppe, {false, rig.user, rig.password});
    data.lines.insert(rig.serverL2tp, {false, rig.user, rig.password});
    // Only the plain server's line gets a wrong password, which is what WrongLine is there to
    // test.
    data.lines.insert(rig.serverPlain, {false, rig.user, QStringLiteral("wrong")});
    // The silent, cut and mute servers and the unresolvable host get the right password, so their
    // failures come from how they behave, not from the credentials.
    for (const QString &host : {rig.serverSilent, rig.serverCut, rig.serverMute, NamelessHost})
        data.lines.insert(host, {false, rig.user, rig.password});
    // One section named after the area, then one name=server,99%,1 entry for each line, for
    // example PptpLine's name = serverMppe; arg fills the placeholders in order within each of the
    // two strings.
    data.catalogue = QStringLiteral("[%1]\n%2=%3,99%,1\n%4=%5,99%,1\n%6=%7,99%,1\n")
                         .arg(Area, PptpLine, rig.serverMppe, L2tpLine, rig.serverL2tp, WrongLine,
                              rig.serverPlain) +
                     QStringLiteral("%1=%2,99%,1\n%3=%4,99%,1\n%5=%6,99%,1\n%7=%8,99%,1\n")
                         .arg(SilentLine, rig.serverSilent, CutLine, rig.serverCut, NamelessLine,
                              NamelessHost, MuteLine, rig.serverMute);
    return data;
}

bool BackendInServerNamespace::waitUntilListening()
{
    QElapsedTimer timer;
    timer.start();
    // Polls every 20 ms for up to 10 s, and stops early when run() has returned without listening,
    // so a failed start is seen at once.
    while (!m_listening && !isFinished() && timer.elapsed() < 10000)
        QThread::msleep(20);
    return m_listening;
}

QList<devbackend::LoggedRequest> BackendInServerNamespace::requests() const
{
    // The list is copied under the lock because the back end's signal appends to it from this
    // object's thread.
    const QMutexLocker lock(&m_mutex);
    return m_requests;
}

void BackendInServerNamespace::run()
{
    // A thread of its own can join another network namespace: its sockets live there.
    const int ns = ::open("/run/netns/srv", O_RDONLY | O_CLOEXEC);
    // Every early return leaves m_listening false, which waitUntilListening sees through
    // isFinished().
    if (ns < 0)
        return;
    const bool joined = ::setns(ns, CLONE_NEWNET) == 0;
    ::close(ns);
    if (!joined)
        return;
    // The back end is made after setns on this thread, so its listening socket belongs to the
    // server namespace; with no receiver object the lambda runs directly in the emitting thread,
    // hence the mutex.
    devbackend::DevBackend backend(m_data);
    QObject::connect(&backend, &devbackend::DevBackend::requestLogged,
                     [this](const devbackend::LoggedRequest &request) {
                         const QMutexLocker lock(&m_mutex);
                         m_requests.append(request);
                     });
    if (!backend.listen(QHostAddress(m_address)))
        return;
    // Set only once listen succeeded, then the event loop serves requests until the thread is told
    // to quit.
    m_listening = true;
    exec();
}

void logIn(mainwindow::Tfrmmain &window, bool redial)
{
    // Registered before FormCreate and show so that it is in place when the login dialog opens;
    // Return in the password field submits it.
    testsupport::whenModalShows([redial](QDialog *login) {
        login->findChild<QLineEdit *>("edt_user")->setText(AccountUser);
        login->findChild<QLineEdit *>("edt_pass")->setText(AccountPassword);
        login->findChild<QCheckBox *>("chkstatus")->setChecked(redial);
        QTest::keyClick(login->findChild<QLineEdit *>("edt_pass"), Qt::Key_Return);
    });
    window.FormCreate();
    window.show();
}

bool selectLine(mainwindow::Tfrmmain &window, const QString &line, bool l2tp)
{
    QComboBox *area = child<QComboBox>(&window, "AreaTxt2");
    area->setCurrentIndex(area->findText(Area));
    QComboBox *lines = child<QComboBox>(&window, "IPAddrTxt");
    // The line list may fill only after the area changes, so it waits up to 5 s for the line to
    // appear.
    if (!QTest::qWaitFor([lines, &line] { return lines->findText(line) >= 0; }, 5000))
        return false;
    lines->setCurrentIndex(lines->findText(line));
    // The protocol is clicked as a user would, so any handler bound to the click runs.
    QTest::mouseClick(child<QRadioButton>(&window, l2tp ? "rb_lp2p" : "rb_pptp"), Qt::LeftButton);
    return true;
}

QString connectTo(mainwindow::Tfrmmain &window, const QString &line, bool l2tp,
                  qint64 *milliseconds)
{
    if (!selectLine(window, line, l2tp))
        return {};
    QLabel *status = child<QLabel>(&window, "statuslabel");
    QElapsedTimer timer;
    // Started just before the click, so the milliseconds span exactly click to success text.
    timer.start();
    QTest::mouseClick(child<QPushButton>(&window, "btn_conn"), Qt::LeftButton);
    // Waits up to 60 s; on timeout the status text is logged and an empty name is answered.
    if (!QTest::qWaitFor([status] { return status->text() == QStringLiteral("连接成功"); },
                         60000)) {
        qWarning("no link: %s", qPrintable(status->text()));
        return {};
    }
    if (milliseconds != nullptr)
        *milliseconds = timer.elapsed();
    return deviceFor(QStringLiteral("203.0.113.77"));
}

} // namespace tunnelrig
