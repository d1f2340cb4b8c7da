/*
 * Qt Test cases for BatchLatencyTest, the batch button that probes every line of the table and
 * shows each line's delay. Most cases script replies through the test environment's prober. The
 * others use a real prober against an echo responder in a private network namespace: either the
 * client's own socket or the probe program run by nobody. initTestCase sets up the namespace, the
 * responder and a capability-bearing copy of the probe program once for the suite. init builds a
 * fresh window, controls, four scripted rows and the BatchLatencyTest for every case, and cleanup
 * tears them down in a fixed order. The shown delay is nine tenths of the whole milliseconds,
 * truncated, and timeouts and failed lookups show "禁ping".
 */
#include "latency/BatchLatencyTest.h"

#include "app/ClientState.h"
#include "latency/LineTableModel.h"
#include "latency/LineTableView.h"
#include "platform/icmp/LinuxIcmpProber.h"
#include "support/EchoHosts.h"
#include "support/TestEnvironment.h"
#include "support/Unprivileged.h"

#include <QComboBox>
#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <algorithm>
#include <limits>

using namespace std::chrono_literals;
using latency::BatchLatencyTest;
using latency::LineTableModel;

namespace {

// The real probers: the client's own socket (as root here), or the probe program run by
// nobody with its capability, as on a desktop where the client has no ICMP socket.
enum class RealProber { OwnSocket, ProbeProgram };

// Hosts behind the echo responder in the test's own network namespace.
const std::string EchoHost = "10.77.0.1";
// setSilent is given this host in the cases that need a host that never answers.
const std::string SilentHost = "10.77.0.2";

// Builds one table row with delay "NA", the text a row keeps until a result reaches it. Several
// cases compare against "NA" to prove that no result was recorded.
catalogue::ps line(const QString &name, const QString &host)
{
    catalogue::ps record;
    record.name = name;
    record.ip = host;
    record.delay = QStringLiteral("NA");
    return record;
}

} // namespace

// Lets QTest::addColumn<RealProber> and QFETCH carry the enum through the data tables.
Q_DECLARE_METATYPE(RealProber)

// Skips a case of the probe program where no copy of it could be given its capability.
#define REQUIRE_PROBER(kind)                                                                       \
    if ((kind) == RealProber::ProbeProgram && !m_probeProgram->ok())                               \
    QSKIP(m_probeProgram->error().c_str())

class TestBatchLatencyTest : public QObject
{
    Q_OBJECT

private slots:
    // Runs once for the suite. If the namespace cannot be entered, it returns early with
    // m_namespaced false and the reason in m_skipReason, and the real-prober cases are then
    // skipped rather than failed.
    void initTestCase();
    void init();
    void cleanup();

    void delayText_data();
    void delayText();
    void probesEveryLineAndShowsNineTenths();
    void silentHostCountsALostProbePerPass();
    void pauseDiscardsLateResultsAndSorts();
    void noChosenLineOnlyTakesFocus();
    void resultForAGoneRowIsDropped();
    void resultsOfAClosedTestAreDropped();
    void closingDuringATestDoesNotWait();

    void echoShownAsNineTenths_data();
    void echoShownAsNineTenths();
    void silentEchoHostLosesAProbePerPass_data();
    void silentEchoHostLosesAProbePerPass();
    void hostThatCannotBeProbedShowsNoPing_data();
    void hostThatCannotBeProbedShowsNoPing();

private:
    QString delayOf(const QString &name) const;
    int lostOf(const QString &name) const;
    void addProberRows();
    void probeForReal(const QList<catalogue::ps> &rows, RealProber kind);

    // Set once by initTestCase and read by every echo-host case.
    bool m_namespaced = false;
    QString m_skipReason;
    // Suite-wide, so its requestsSeen and repliesSent counters also include earlier cases; the
    // cases read them as differences.
    std::unique_ptr<testsupport::TunEchoResponder> m_responder;
    std::unique_ptr<testsupport::ProgramCopy> m_probeProgram;
    // Per case: probeForReal creates it and cleanup resets it.
    std::unique_ptr<platform::IcmpProber> m_prober;

    std::unique_ptr<testsupport::TestEnvironment> m_env;
    // Owns all the widgets below. The raw pointers are the window's children and dangle once
    // m_window is reset.
    std::unique_ptr<QWidget> m_window;
    QPushButton *m_button = nullptr;
    QComboBox *m_lines = nullptr;
    QTimer *m_timer1 = nullptr;
    QLabel *m_info = nullptr;
    LineTableModel *m_model = nullptr;
    latency::LineTableView *m_view = nullptr;
    // Holds the controls above, so cleanup destroys it before the window.
    std::unique_ptr<BatchLatencyTest> m_test;
};

void TestBatchLatencyTest::initTestCase()
{
    m_namespaced = testsupport::enterPrivateNetworkNamespace(&m_skipReason);
    if (!m_namespaced)
        return;
    std::string whyNot;
    m_responder = testsupport::startEchoHosts(&whyNot);
    QVERIFY2(m_responder, whyNot.c_str());
    IP("route", "add", "unreachable", "10.78.1.0/24");
    IP("route", "add", "prohibit", "10.78.2.0/24");
    // A copy of the probe program given this capability. When that cannot be done, ok() is false
    // and error() gives the reason that REQUIRE_PROBER skips with.
    m_probeProgram = std::make_unique<testsupport::ProgramCopy>("cap_net_raw+ep");
}

void TestBatchLatencyTest::init()
{
    m_env = std::make_unique<testsupport::TestEnvironment>("127.0.72.1", "127.0.72.2");
    m_window = std::make_unique<QWidget>();
    // "批量测速" is the idle label. Cases compare against it to see that the batch stopped or never
    // started.
    m_button = new QPushButton(QStringLiteral("批量测速"), m_window.get());
    m_lines = new QComboBox(m_window.get());
    m_lines->addItem(QStringLiteral("上海1"));
    m_timer1 = new QTimer(m_window.get());
    // Only BatchLatencyTest depends on this interval; the cases just check whether the timer runs.
    m_timer1->setInterval(2000);
    m_info = new QLabel(m_window.get());
    m_model = new LineTableModel(m_window.get());
    m_view = new latency::LineTableView(m_model, m_window.get());
    // The script makes the expected texts: 10 ms gives "9", 45 ms gives "40", the timeout gives
    // "禁ping", and 1000 ms gives "900".
    m_model->setRows({line("fast", "10.0.0.1"), line("slow", "10.0.0.2"),
                      line("silent", "10.0.0.3"), line("second", "10.0.0.4")});
    m_env->icmp.setReply("10.0.0.1", 10ms);
    m_env->icmp.setReply("10.0.0.2", 45ms);
    m_env->icmp.setTimeout("10.0.0.3");
    m_env->icmp.setReply("10.0.0.4", 1000ms);
    m_test = std::make_unique<BatchLatencyTest>(
        BatchLatencyTest::Controls{m_button, m_lines, m_timer1, m_info, m_model, m_view});
    // Keeps the passes close together so the scripted cases finish quickly.
    // silentHostCountsALostProbePerPass and probeForReal set their own pacing.
    m_test->setPacing(1ms);
}

void TestBatchLatencyTest::cleanup()
{
    // The running flag is global client state. It is cleared first so the next case starts idle,
    // whatever this case left.
    app::BatchTestRunning() = false;
    m_test.reset();
    m_window.reset();
    // Probes still out complete as cancelled, with nobody left to take the result.
    m_prober.reset();
    // Released last, after everything that could still use its prober.
    m_env.reset();
}

// Gives a case one row per real prober kind.
void TestBatchLatencyTest::addProberRows()
{
    QTest::addColumn<RealProber>("prober");
    QTest::newRow("own socket") << RealProber::OwnSocket;
    QTest::newRow("probe program") << RealProber::ProbeProgram;
}

// Puts the real prober into the services and the rows into the table; the product's own
// pacing, so that the echoes come as they do for the user.
void TestBatchLatencyTest::probeForReal(const QList<catalogue::ps> &rows, RealProber kind)
{
    std::string whyNot;
    if (kind == RealProber::OwnSocket)
        m_prober = std::make_unique<platform::LinuxIcmpProber>();
    else
        m_prober = testsupport::probeProgramAsNobody(m_probeProgram->path(), &whyNot);
    // Fails the case rather than skipping it. For the own socket, whyNot stays empty.
    QVERIFY2(m_prober && m_prober->available(), whyNot.c_str());
    app::services().icmp = m_prober.get();
    // Replaces the four scripted rows, so only the given lines are probed.
    m_model->setRows(rows);
    m_test->setPacing(50ms);
}

// Searches by name because sorting at a pass end moves rows. "<no row>" never matches a delay
// text, so a missing row fails the comparison.
QString TestBatchLatencyTest::delayOf(const QString &name) const
{
    for (int row = 0; row < m_model->rowCount(); ++row) {
        if (m_model->record(row).name == name)
            return m_model->record(row).delay;
    }
    return QStringLiteral("<no row>");
}

// -1 for a missing row can never equal a real loss count.
int TestBatchLatencyTest::lostOf(const QString &name) const
{
    for (int row = 0; row < m_model->rowCount(); ++row) {
        if (m_model->record(row).name == name)
            return m_model->record(row).losttimes;
    }
    return -1;
}

// Traces: 10500 µs is 10 whole ms, and nine tenths of it truncates to 9. 1999 µs is 1 ms, giving
// 0.9, which shows "0". 45000 µs gives 40.5, which shows "40". Timeout and unresolvable show
// "禁ping" whatever the elapsed time.
void TestBatchLatencyTest::delayText_data()
{
    QTest::addColumn<platform::EchoResult::Outcome>("outcome");
    QTest::addColumn<qint64>("microseconds");
    QTest::addColumn<QString>("text");

    using Outcome = platform::EchoResult::Outcome;
    QTest::newRow("0 ms") << Outcome::Reply << qint64(0) << "0";
    QTest::newRow("1 ms") << Outcome::Reply << qint64(1999) << "0";
    QTest::newRow("10 ms") << Outcome::Reply << qint64(10500) << "9";
    QTest::newRow("45 ms") << Outcome::Reply << qint64(45000) << "40";
    QTest::newRow("1000 ms") << Outcome::Reply << qint64(1000000) << "900";
    QTest::newRow("timeout") << Outcome::Timeout << qint64(4000000) << "禁ping";
    QTest::newRow("unresolvable") << Outcome::Unresolvable << qint64(0) << "禁ping";
}

// Checks DelayText alone, with no prober or table.
void TestBatchLatencyTest::delayText()
{
    QFETCH(platform::EchoResult::Outcome, outcome);
    QFETCH(qint64, microseconds);
    QFETCH(QString, text);
    platform::EchoResult result;
    result.outcome = outcome;
    result.elapsed = std::chrono::microseconds(microseconds);
    QCOMPARE(latency::DelayText(result), text);
}

void TestBatchLatencyTest::probesEveryLineAndShowsNineTenths()
{
    // Starts from a different sort column and direction, so the check below proves that the click
    // switches to delay ascending.
    m_model->setSortState(LineTableModel::NameColumn, false);

    m_test->btn_speedClick();

    // The button's label turns into the pause label while the batch runs.
    QCOMPARE(m_button->text(), QString("暂停测速"));
    QVERIFY(app::BatchTestRunning());
    QVERIFY(m_timer1->isActive());
    QCOMPARE(m_model->sortColumn(), int(LineTableModel::DelayColumn));
    QVERIFY(m_model->sortAscending());
    // The 1000 ms reply is the slowest scripted reply. Once it shows, the fast and slow rows are
    // read without waiting.
    QTRY_COMPARE_WITH_TIMEOUT(delayOf("second"), QString("900"), 10000);
    QCOMPARE(delayOf("fast"), QString("9"));
    QCOMPARE(delayOf("slow"), QString("40"));
    QTRY_COMPARE_WITH_TIMEOUT(delayOf("silent"), QString("禁ping"), 10000);
    // A pass end sorts: measured lines first, fastest first, the silent one last.
    QTRY_COMPARE_WITH_TIMEOUT(m_model->record(0).name, QString("fast"), 10000);
    // Four rows, so index 3 is the last.
    QTRY_COMPARE_WITH_TIMEOUT(m_model->record(3).name, QString("silent"), 10000);
}

void TestBatchLatencyTest::silentHostCountsALostProbePerPass()
{
    // Shorter passes, so three losses accumulate well within the wait.
    m_test->setPacing(20ms);

    m_test->btn_speedClick();

    // At least three losses means at least three passes each counted the timed-out line once; the
    // answering line counts none.
    QTRY_VERIFY_WITH_TIMEOUT(lostOf("silent") >= 3, 10000);
    QCOMPARE(lostOf("fast"), 0);
}

void TestBatchLatencyTest::pauseDiscardsLateResultsAndSorts()
{
    // Slowed to 300 ms so the replies are still out when the second click pauses.
    m_env->icmp.setReply("10.0.0.1", 300ms);
    m_env->icmp.setReply("10.0.0.2", 300ms);
    m_env->icmp.setReply("10.0.0.4", 300ms);
    m_test->btn_speedClick();
    // Four calls means every row's probe has left before the pause.
    QTRY_VERIFY_WITH_TIMEOUT(m_env->icmp.calls().size() >= 4, 5000);

    m_test->btn_speedClick();

    QCOMPARE(m_button->text(), QString("批量测速"));
    QVERIFY(!app::BatchTestRunning());
    QVERIFY(!m_timer1->isActive());
    QTest::qWait(600); // the replies come in meanwhile and must change nothing
    for (const char *name : {"fast", "slow", "second"})
        QCOMPARE(delayOf(name), QString("NA"));
    // The info label is waited for, not read at once, because it reaches this text only after the
    // pause.
    QTRY_COMPARE_WITH_TIMEOUT(m_info->text(), QString("PNA/PNA"), 5000);
}

void TestBatchLatencyTest::noChosenLineOnlyTakesFocus()
{
    m_window->show();
    // Index -1 leaves no line chosen.
    m_lines->setCurrentIndex(-1);

    m_test->btn_speedClick();

    QCOMPARE(m_button->text(), QString("批量测速"));
    QVERIFY(!app::BatchTestRunning());
    // Focus can only be checked on a shown window, which is why the case shows it first.
    QCOMPARE(m_window->focusWidget(), m_lines);
    // Gives any probe the click might have started time to reach the prober.
    QTest::qWait(50);
    QVERIFY(m_env->icmp.calls().empty());
}

void TestBatchLatencyTest::resultForAGoneRowIsDropped()
{
    // The key of the first row. setRows below replaces all rows, so this key no longer belongs to
    // any row.
    const quint64 gone = m_model->rowKeys().front();
    m_model->setRows({line("new", "10.0.0.9")});

    // A result for a vanished key must neither land on another row nor bring the old row back.
    m_model->recordProbeResult(gone, QStringLiteral("5"), false);

    QCOMPARE(delayOf("new"), QString("NA"));
    QCOMPARE(m_model->rowOfKey(gone), -1);
}

void TestBatchLatencyTest::resultsOfAClosedTestAreDropped()
{
    const QStringList names{"fast", "slow", "silent", "second"};
    // 300 ms for every host, so all four replies are still out right after the click.
    for (const char *host : {"10.0.0.1", "10.0.0.2", "10.0.0.3", "10.0.0.4"})
        m_env->icmp.setReply(host, 300ms);
    m_test->btn_speedClick();
    QTRY_VERIFY_WITH_TIMEOUT(m_env->icmp.calls().size() >= 4, 5000);
    // Snapshot of what the rows show before the replies come in.
    QStringList shown;
    for (const QString &name : names)
        shown << delayOf(name);
    // The replies come in while the GUI thread is busy, so their results are still queued
    // for it when the test goes away.
    while (m_env->icmp.waiting() > 0)
        QTest::qSleep(5);
    app::BatchTestRunning() = false;
    m_test.reset();

    // A test that starts next must not receive them.
    app::BatchTestRunning() = true;
    QCoreApplication::processEvents();
    // Also runs deletions deferred while the test was torn down.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);

    for (qsizetype index = 0; index < names.size(); ++index)
        QCOMPARE(delayOf(names[index]), shown[index]);
}

void TestBatchLatencyTest::closingDuringATestDoesNotWait()
{
    // The silent probe hangs for 10 s, far longer than the case should take.
    m_env->icmp.setTimeout("10.0.0.3", 10s);
    m_test->btn_speedClick();
    // Three calls: the silent host's probe is among those already out.
    QTRY_VERIFY_WITH_TIMEOUT(m_env->icmp.calls().size() >= 3, 5000);

    app::BatchTestRunning() = false;
    // Must return without waiting for the hanging probe.
    m_test.reset();

    QVERIFY(m_env->icmp.waiting() > 0); // the silent probe is still out, nobody waited for it
}

void TestBatchLatencyTest::echoShownAsNineTenths_data()
{
    // The elapsed time counts whole milliseconds from the request leaving to the reply
    // coming in, and never less than the delay. Other work on the machine may hold any
    // single echo up by milliseconds, so the fastest of several results must show the
    // delay's text or that of one millisecond more.
    QTest::addColumn<RealProber>("prober");
    QTest::addColumn<int>("delayMs");
    QTest::addColumn<QString>("shown");
    QTest::addColumn<QString>("shownOneMillisecondLate");

    // The same delays are checked through both real probers.
    for (const auto &[name, prober] : {std::pair{"own socket", RealProber::OwnSocket},
                                       std::pair{"probe program", RealProber::ProbeProgram}}) {
        const auto row = [name, prober](int delayMs, const char *shown, const char *late) {
            QTest::addRow("%s, %d ms", name, delayMs)
                << prober << delayMs << QString(shown) << QString(late);
        };
        // Traces of nine tenths, truncated: 1 ms shows "0" and 2 ms shows "1"; 10 ms and 11 ms
        // both show "9"; 45 ms shows "40" and 46 ms shows "41"; 1000 ms and 1001 ms both show
        // "900".
        row(0, "0", "0");
        row(1, "0", "1");
        row(10, "9", "9");
        row(45, "40", "41");
        row(1000, "900", "900");
    }
}

void TestBatchLatencyTest::echoShownAsNineTenths()
{
    REQUIRE_ECHO_HOSTS();
    QFETCH(RealProber, prober);
    QFETCH(int, delayMs);
    QFETCH(QString, shown);
    QFETCH(QString, shownOneMillisecondLate);
    REQUIRE_PROBER(prober);

    m_responder->setDelay(EchoHost, std::chrono::milliseconds(delayMs));
    probeForReal({line("echo", QString::fromStdString(EchoHost))}, prober);
    QStringList texts;
    // Collects every text row 0 shows, because later passes overwrite earlier ones.
    connect(m_model, &QAbstractItemModel::dataChanged, this,
            [&] { texts << m_model->record(0).delay; });

    m_test->btn_speedClick();

    QTRY_VERIFY_WITH_TIMEOUT(texts.size() >= 5, 20000);
    int fastest = std::numeric_limits<int>::max();
    for (const QString &text : std::as_const(texts)) {
        bool number = false;
        const int shownMs = text.toInt(&number);
        // "NA" or "禁ping" would fail toInt. No text may be below the delay's own text.
        QVERIFY2(number && shownMs >= shown.toInt(), qPrintable(texts.join(' ')));
        fastest = std::min(fastest, shownMs);
    }
    const QString best = QString::number(fastest);
    QVERIFY2(best == shown || best == shownOneMillisecondLate, qPrintable(texts.join(' ')));
    QCOMPARE(lostOf("echo"), 0);
}

void TestBatchLatencyTest::silentEchoHostLosesAProbePerPass_data()
{
    addProberRows();
}

void TestBatchLatencyTest::silentEchoHostLosesAProbePerPass()
{
    REQUIRE_ECHO_HOSTS();
    QFETCH(RealProber, prober);
    REQUIRE_PROBER(prober);
    m_responder->setDelay(EchoHost, 5ms);
    m_responder->setSilent(SilentHost);
    probeForReal({line("silent", QString::fromStdString(SilentHost)),
                  line("echo", QString::fromStdString(EchoHost))},
                 prober);
    // Taken before the click, since the responder has already counted echoes of earlier cases.
    const std::uint64_t seenBefore = m_responder->requestsSeen();
    const std::uint64_t repliedBefore = m_responder->repliesSent();

    m_test->btn_speedClick();

    // The first probe gives up after its 4000 ms; the rest of the wait is only a margin.
    QTRY_COMPARE_WITH_TIMEOUT(delayOf("silent"), QString("禁ping"), 8000);
    QTRY_VERIFY_WITH_TIMEOUT(lostOf("silent") >= 3, 10000);
    // Every loss is an echo that went out and was never answered; the answered host loses
    // none.
    const std::uint64_t unanswered =
        (m_responder->requestsSeen() - seenBefore) - (m_responder->repliesSent() - repliedBefore);
    // At most, not equal: a probe still out is unanswered but not yet counted lost.
    QVERIFY2(std::uint64_t(lostOf("silent")) <= unanswered,
             qPrintable(QString("%1 lost, %2 unanswered").arg(lostOf("silent")).arg(unanswered)));
    QCOMPARE(lostOf("echo"), 0);
    // Sorted at a pass end: the measured line before the silent one.
    QTRY_COMPARE_WITH_TIMEOUT(m_model->record(0).name, QString("echo"), 5000);
}

void TestBatchLatencyTest::hostThatCannotBeProbedShowsNoPing_data()
{
    QTest::addColumn<RealProber>("prober");
    QTest::addColumn<QString>("host");

    for (const auto &[name, prober] : {std::pair{"own socket", RealProber::OwnSocket},
                                       std::pair{"probe program", RealProber::ProbeProgram}}) {
        // The namespace has no way to a name server, so the lookup fails at once and
        // nothing leaves the machine.
        QTest::addRow("%s, unresolvable name", name) << prober << "no-such-host.invalid";
        // Both routes were set in initTestCase, so the kernel refuses the echo before it leaves.
        QTest::addRow("%s, unreachable route", name) << prober << "10.78.1.9";
        QTest::addRow("%s, prohibited route", name) << prober << "10.78.2.9";
    }
}

void TestBatchLatencyTest::hostThatCannotBeProbedShowsNoPing()
{
    QFETCH(RealProber, prober);
    QFETCH(QString, host);
    REQUIRE_ECHO_HOSTS();
    REQUIRE_PROBER(prober);
    // A zero delay makes the echo line show "0", which is checked below.
    m_responder->setDelay(EchoHost, 0ms);
    probeForReal({line("nowhere", host), line("echo", QString::fromStdString(EchoHost))}, prober);

    m_test->btn_speedClick();

    // Two losses show that a probe that cannot be sent is counted each pass, like a timeout.
    QTRY_VERIFY_WITH_TIMEOUT(lostOf("nowhere") >= 2, 10000);
    QCOMPARE(delayOf("nowhere"), QString("禁ping"));
    // The failing line must not stop the other line from being probed.
    QTRY_COMPARE_WITH_TIMEOUT(delayOf("echo"), QString("0"), 5000);
    QCOMPARE(lostOf("echo"), 0);
}

QTEST_MAIN(TestBatchLatencyTest)
#include "tst_batchlatencytest.moc"
