#include "mainwindow/Tfrmmain.h"

#include "app/ClientState.h"
#include "latency/LineTableModel.h"
#include "support/ModalWindows.h"
#include "support/TestEnvironment.h"

#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QDialog>
#include <QElapsedTimer>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QTimer>

using namespace std::chrono_literals;
using latency::LineTableModel;
using mainwindow::Tfrmmain;

// How the main window's controls and timers follow the batch latency test and the link,
// driven through the window as the user drives it.
namespace {

const QString Master1 = QStringLiteral("127.0.87.1");
const QString Master2 = QStringLiteral("127.0.87.2");
const QString DirectLine = QStringLiteral("127.0.1.1");
// Queued one per 50 ms, so a pass over these rows takes 10 s: in the first seconds of a test
// only Timer1 sorts.
constexpr int LineCount = 200;

QString lineHost(int line)
{
    return QStringLiteral("10.9.%1.%2").arg(line / 200).arg(line % 200 + 1);
}

// One area whose lines answer the faster the later they come: measured, the table is out
// of order until it is sorted. The first line is the one the connect uses.
devbackend::BackendData manyLines()
{
    devbackend::BackendData data = testsupport::sampleBackendData();
    QString catalogue = QStringLiteral("[华东电信]\n线路0=%1,98%,1\n").arg(DirectLine);
    for (int line = 1; line < LineCount; ++line)
        catalogue += QStringLiteral("线路%1=%2,90%,1\n").arg(line).arg(lineHost(line));
    data.catalogue = catalogue;
    return data;
}

void logIn(QDialog *login)
{
    login->findChild<QLineEdit *>("edt_user")->setText("alice");
    login->findChild<QLineEdit *>("edt_pass")->setText("secret1");
    login->findChild<QPushButton *>("btn_login")->click();
}

// Runs the timer's handlers now, as its next tick would.
void tick(QTimer *timer)
{
    QMetaObject::invokeMethod(timer, "timeout");
}

bool sortedByDelay(const LineTableModel &model)
{
    for (int row = 1; row < model.rowCount(); ++row) {
        if (model.vt1CompareNodes(model.record(row - 1), model.record(row),
                                  LineTableModel::DelayColumn) > 0)
            return false;
    }
    return true;
}

} // namespace

class TestMainWindowStates : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void timer1SortsDuringABatchTest();
    void linkUpStopsABatchTestWithoutSorting();
    void modeSelectorFollowsTheLink();

private:
    std::unique_ptr<Tfrmmain> shownWindow();
    // Connects to the first line and lets the link come up.
    void connectLink(Tfrmmain &window);
    template <typename T> T *child(Tfrmmain &window, const char *name)
    {
        T *found = window.findChild<T *>(QLatin1String(name));
        if (!found)
            qFatal("no %s", name);
        return found;
    }

    std::unique_ptr<testsupport::TestEnvironment> m_env;
    std::unique_ptr<devbackend::DevBackend> m_backend;
};

void TestMainWindowStates::init()
{
    m_env = std::make_unique<testsupport::TestEnvironment>(Master1, Master2);
    m_backend = testsupport::startBackend(Master1, manyLines());
    m_env->icmp.setReply(DirectLine.toStdString(), 100ms);
    for (int line = 1; line < LineCount; ++line)
        m_env->icmp.setReply(lineHost(line).toStdString(),
                             std::chrono::milliseconds((LineCount - line) / 2));
    m_env->dialer.setOutcome({platform::SimulatedDialer::Outcome::Kind::Connect, 0ms});
}

void TestMainWindowStates::cleanup()
{
    app::BatchTestRunning() = false;
    m_backend.reset();
    m_env.reset();
}

std::unique_ptr<Tfrmmain> TestMainWindowStates::shownWindow()
{
    auto window = std::make_unique<Tfrmmain>([](int) {});
    testsupport::whenModalShows(logIn);
    window->FormCreate();
    if (!app::client().LoggedIn)
        qFatal("login failed");
    window->show();
    if (!QTest::qWaitForWindowExposed(window.get()))
        qFatal("main window not shown");
    return window;
}

void TestMainWindowStates::connectLink(Tfrmmain &window)
{
    child<QPushButton>(window, "btn_conn")->click();
    // The simulated link comes up on its own thread; the window sees it at its next
    // dial-progress tick.
    for (int wait = 0;
         wait < 500 && m_env->dialer.connectState() != platform::DialStates::Connected; ++wait)
        QTest::qSleep(10);
    tick(child<QTimer>(window, "dialupstatus"));
}

void TestMainWindowStates::timer1SortsDuringABatchTest()
{
    auto window = shownWindow();
    auto *model = window->findChild<LineTableModel *>();
    QCOMPARE(model->rowCount(), LineCount);
    auto *timer1 = child<QTimer>(*window, "Timer1");
    QElapsedTimer clock;
    QList<qint64> sortedAt;
    int resultsBeforeFirstSort = 0;
    connect(model, &QAbstractItemModel::layoutChanged, this, [&] { sortedAt << clock.elapsed(); });
    connect(model, &QAbstractItemModel::dataChanged, this, [&] {
        if (sortedAt.isEmpty())
            ++resultsBeforeFirstSort;
    });

    clock.start();
    child<QPushButton>(*window, "btn_speed")->click();

    QVERIFY(timer1->isActive());
    QCOMPARE(timer1->interval(), 2000);
    // Results come in one by one and none of them sorts the table.
    QTRY_VERIFY_WITH_TIMEOUT(resultsBeforeFirstSort >= 10 || !sortedAt.isEmpty(), 5000);
    if (sortedAt.isEmpty()) {
        QVERIFY(!sortedByDelay(*model));
        QCOMPARE(model->record(0).name, QString("线路0"));
    }
    QTRY_VERIFY_WITH_TIMEOUT(sortedAt.size() >= 2, 10000);
    QVERIFY2(resultsBeforeFirstSort >= 10, qPrintable(QString::number(resultsBeforeFirstSort)));
    // Every 2 s (a coarse timer may fire up to 5 % early, and a late tick does not move the
    // next one), long before the first pass ends.
    const QString times =
        QStringLiteral("sorted at %1 and %2 ms").arg(sortedAt[0]).arg(sortedAt[1]);
    QVERIFY2(sortedAt[0] >= 1900, qPrintable(times));
    QVERIFY2(sortedAt[1] >= 3800 && sortedAt[1] - sortedAt[0] >= 1000, qPrintable(times));
    QVERIFY2(sortedAt[1] < LineCount * 50, qPrintable(times));
    QVERIFY(app::BatchTestRunning());
}

void TestMainWindowStates::linkUpStopsABatchTestWithoutSorting()
{
    auto window = shownWindow();
    auto *model = window->findChild<LineTableModel *>();
    auto *btn_speed = child<QPushButton>(*window, "btn_speed");
    auto *timer1 = child<QTimer>(*window, "Timer1");
    auto *timer2 = child<QTimer>(*window, "Timer2");
    btn_speed->click();
    QCOMPARE(btn_speed->text(), QString("暂停测速"));
    QVERIFY(timer1->isActive());

    connectLink(*window);
    QCOMPARE(child<QLabel>(*window, "statuslabel")->text(), QString("连接成功"));
    QVERIFY(app::BatchTestRunning());
    QVERIFY(timer2->isActive());
    QCOMPARE(timer2->interval(), 1000);
    // A result that any sort would move down the table.
    model->setDelay(0, QStringLiteral("999"));
    model->setDelay(1, QStringLiteral("1"));
    int sorts = 0;
    connect(model, &QAbstractItemModel::layoutChanged, this, [&sorts] { ++sorts; });

    tick(timer2);

    QVERIFY(!app::BatchTestRunning());
    QCOMPARE(btn_speed->text(), QString("批量测速"));
    QVERIFY(!timer1->isActive());
    QVERIFY(!timer2->isActive());
    QCOMPARE(sorts, 0);
    QCOMPARE(model->record(0).delay, QString("999"));
    QVERIFY(!window->isVisible());
    QCOMPARE(m_env->tray.balloons().size(), 1);
    // Nothing sorts afterwards either: no Timer1 tick, no end of a pass, and the results
    // still on their way change nothing.
    QTRY_COMPARE_WITH_TIMEOUT(child<QLabel>(*window, "lbl_info")->text(), QString("PNA/PNA"), 5000);
    QTest::qWait(2500);
    QCOMPARE(sorts, 0);
    QCOMPARE(model->record(0).delay, QString("999"));
    QCOMPARE(model->record(1).delay, QString("1"));
}

void TestMainWindowStates::modeSelectorFollowsTheLink()
{
    const QStringList modes{"全局加速", "海外加速"};
    auto window = std::make_unique<Tfrmmain>([](int) {});
    auto *com_game = child<QComboBox>(*window, "com_game");
    QVERIFY(!com_game->isEnabled());
    QCOMPARE(com_game->count(), 0);
    QCOMPARE(com_game->currentText(), QString());

    // Whatever the selector held, loading the areas empties it.
    com_game->addItems(modes);
    testsupport::whenModalShows(logIn);
    window->FormCreate();
    QCOMPARE(com_game->count(), 0);
    window->show();
    QVERIFY(QTest::qWaitForWindowExposed(window.get()));
    com_game->addItems(modes);
    window->findChild<QAction *>("N14")->trigger();
    QCOMPARE(com_game->count(), 0);

    connectLink(*window);
    QCOMPARE(child<QLabel>(*window, "statuslabel")->text(), QString("连接成功"));
    QVERIFY(!com_game->isEnabled());
    child<QPushButton>(*window, "btn_disconn")->click();
    QVERIFY(com_game->isEnabled());

    // No key reaches it, even with items to choose from and the focus on it.
    com_game->addItems(modes);
    com_game->setCurrentIndex(0);
    com_game->setFocus();
    QKeyEvent typed(QEvent::KeyPress, 0, Qt::NoModifier, QStringLiteral("海"));
    QApplication::sendEvent(com_game, &typed);
    for (const Qt::Key key : {Qt::Key_Down, Qt::Key_End, Qt::Key_PageDown})
        QTest::keyClick(com_game, key);
    QCOMPARE(com_game->currentIndex(), 0);

    connectLink(*window);
    QCOMPARE(child<QLabel>(*window, "statuslabel")->text(), QString("连接成功"));
    QVERIFY(!com_game->isEnabled());
}

QTEST_MAIN(TestMainWindowStates)
#include "tst_mainwindowstates.moc"
