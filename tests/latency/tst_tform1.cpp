/*
 * Qt Test cases for TForm1, the single-line speed test window opened by the 单个测速 button. Each case
 * builds a main window with an area selector, a line selector and that button, and swaps the
 * services' prober for a FakeIcmpProber; cleanup puts the old prober back. The catalogue has lines
 * A, B and "上海1,备用" in 华东 and C elsewhere. cesuClick runs a whole series of echoes before it
 * returns, and events keep running while the echoes wait, so cases change the selector or click
 * the retest button from zero-delay timers in the middle of a series, then check the list right
 * after the call. Some cases use real probers against an echo responder in a private network
 * namespace.
 */
#include "latency/TForm1.h"

#include "app/ClientState.h"
#include "app/Services.h"
#include "catalogue/ServerListDocument.h"
#include "platform/http/HandlerGate.h"
#include "platform/icmp/FakeIcmpProber.h"
#include "platform/icmp/LinuxIcmpProber.h"
#include "support/EchoHosts.h"
#include "support/TestEnvironment.h"
#include "support/Unprivileged.h"

#include <QApplication>
#include <QComboBox>
#include <QListWidget>
#include <QPushButton>
#include <QRegularExpression>
#include <QTest>
#include <QTimer>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <limits>
#include <memory>
#include <mutex>
#include <thread>

using namespace std::chrono_literals;

namespace {

// The two addresses given to TestEnvironment.
const QString Master1 = QStringLiteral("127.0.65.1");
const QString Master2 = QStringLiteral("127.0.65.2");
const QString Area = QStringLiteral("华东");
// The message box text expected when the chosen line has no host in the area.
const QString NoLineValueText = QStringLiteral("发生错误，请关闭程序再重新运行");
// Shown for a timeout, and for any reply of 1000 ms or more.
const QString TimedOut = QStringLiteral("Request timed out.");
// Lines of the area above and their hosts; "C" belongs to another area.
const QString Catalogue = QStringLiteral("[华东]\nA=127.0.5.1,98%,1\nB=127.0.5.2,90%,0\n"
                                         "上海1,备用=127.0.5.3,97%,1\n"
                                         "[华北]\nC=127.0.6.1,95%,1\n");
const std::string HostA = "127.0.5.1";
const std::string HostB = "127.0.5.2";
const std::string HostShanghai = "127.0.5.3";
// Lines whose hosts sit behind the echo responder in the test's own network namespace.
const QString EchoCatalogue = QStringLiteral("[华东]\nE=10.77.0.1,99%,1\nN=echo.name.test,99%,1\n");
const std::string EchoHost = "10.77.0.1";
// A line whose host is given by name; the test's resolver gives EchoHost for it.
const std::string EchoName = "echo.name.test";

// How series_data scripts the fake prober for the row's host.
enum class Script { Reply, Timeout, Unresolvable, Failure };

// Builds expected lists of identical lines.
QStringList repeated(const QString &text, int count)
{
    QStringList list;
    for (int i = 0; i < count; ++i)
        list << text;
    return list;
}

// Builds expected lists of probed hosts, in call order.
std::vector<std::string> repeated(const std::string &host, int count)
{
    return std::vector<std::string>(static_cast<std::size_t>(count), host);
}

// The time a reply line shows, -1 for any other line.
int replyMilliseconds(const QString &line)
{
    // Anchored, so the whole line must match. "A:  time<10 ms" matches "<1" followed by the digit
    // 0 and gives 0. "E:  time=20 ms" gives 20. "Request timed out." does not match and gives -1.
    static const QRegularExpression reply(
        QRegularExpression::anchoredPattern(QStringLiteral(".*:  time(<1|=)(\\d+) ms")));
    const QRegularExpressionMatch match = reply.match(line);
    if (!match.hasMatch())
        return -1;
    return match.captured(1) == QStringLiteral("<1") ? 0 : match.captured(2).toInt();
}

} // namespace

class TestTForm1 : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void replyLine_data();
    void replyLine();
    void series_data();
    void series();
    void unchosenLineOnlyMovesFocus_data();
    void unchosenLineOnlyMovesFocus();
    void windowFollowsMainWindow();
    void retestDuringSeries_data();
    void retestDuringSeries();
    void eventsRunWhileEchoesWait();
    void seriesAgainstEchoHost_data();
    void seriesAgainstEchoHost();
    void windowHandlesEventsWhileNamesResolve();
    // Last: quitting leaves this thread's later event loops returning at once.
    void quittingDuringAnEchoEndsTheSeries();

private:
    void chooseLine(const QString &text);
    QStringList listed() const;
    std::vector<std::string> probedHosts() const;

    std::unique_ptr<testsupport::TestEnvironment> m_env;
    // Installed as the services' prober in init and outlives it until cleanup, after the form is
    // gone.
    std::unique_ptr<platform::FakeIcmpProber> m_icmp;
    // The prober that was installed before init, put back by cleanup.
    platform::IcmpProber *m_savedIcmp = nullptr;
    std::unique_ptr<QWidget> m_main;
    QComboBox *m_AreaTxt2 = nullptr;
    QComboBox *m_IPAddrTxt = nullptr;
    QPushButton *m_cesu = nullptr;
    // Created with m_main as its first argument; cleanup releases only m_main, so this pointer is
    // not used after it.
    latency::TForm1 *m_form = nullptr;

    bool m_namespaced = false;
    QString m_skipReason;
    std::unique_ptr<testsupport::TunEchoResponder> m_responder;
    std::unique_ptr<testsupport::ProgramCopy> m_probeProgram;
};

void TestTForm1::initTestCase()
{
    m_namespaced = testsupport::enterPrivateNetworkNamespace(&m_skipReason);
    if (!m_namespaced)
        return;
    std::string whyNot;
    m_responder = testsupport::startEchoHosts(&whyNot);
    QVERIFY2(m_responder, whyNot.c_str());
    // Unlike the batch suite, no routes are needed here; only the echo host is used.
    m_probeProgram = std::make_unique<testsupport::ProgramCopy>("cap_net_raw+ep");
}

void TestTForm1::init()
{
    m_env = std::make_unique<testsupport::TestEnvironment>(Master1, Master2);
    m_icmp = std::make_unique<platform::FakeIcmpProber>();
    m_savedIcmp = app::services().icmp;
    app::services().icmp = m_icmp.get();
    // Each case starts from the same parsed catalogue; the echo cases replace it with
    // EchoCatalogue.
    app::client().ServerList = std::make_shared<const catalogue::ServerListDocument>(
        catalogue::ServerListDocument::parse(Catalogue));

    m_main = std::make_unique<QWidget>();
    m_main->resize(600, 400);
    m_AreaTxt2 = new QComboBox(m_main.get());
    // The first item, Area, is current, so lines are looked up in 华东.
    m_AreaTxt2->addItems({Area, QStringLiteral("华北")});
    m_IPAddrTxt = new QComboBox(m_main.get());
    m_IPAddrTxt->setGeometry(0, 30, 150, 25);
    // The prompt item stays current until a case picks a line, which is the "prompt item" row of
    // unchosenLineOnlyMovesFocus.
    m_IPAddrTxt->addItems({QStringLiteral("请选择服务器"), QStringLiteral("A")});
    m_cesu = new QPushButton(QStringLiteral("单个测速"), m_main.get());
    m_cesu->setGeometry(0, 60, 80, 25);
    m_form = new latency::TForm1(m_main.get(), m_AreaTxt2, m_IPAddrTxt, m_cesu);
}

void TestTForm1::cleanup()
{
    // Destroys the form before the prober it may use is swapped back and deleted.
    m_main.reset();
    app::services().icmp = m_savedIcmp;
    m_icmp.reset();
    m_env.reset();
}

void TestTForm1::chooseLine(const QString &text)
{
    // Adds the text when missing, so names such as an empty or blank string can be made current.
    if (m_IPAddrTxt->findText(text, Qt::MatchExactly) < 0)
        m_IPAddrTxt->addItem(text);
    m_IPAddrTxt->setCurrentIndex(m_IPAddrTxt->findText(text, Qt::MatchExactly));
}

QStringList TestTForm1::listed() const
{
    // Found by object name, so this depends on the form naming its list "ListBox1".
    const auto *list = m_form->findChild<QListWidget *>(QStringLiteral("ListBox1"));
    QStringList texts;
    for (int row = 0; row < list->count(); ++row)
        texts << list->item(row)->text();
    return texts;
}

std::vector<std::string> TestTForm1::probedHosts() const
{
    std::vector<std::string> hosts;
    for (const auto &call : m_icmp->calls())
        hosts.push_back(call.host);
    return hosts;
}

void TestTForm1::replyLine_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<qint64>("elapsedMicroseconds");
    QTest::addColumn<QString>("expected");

    const QString a = QStringLiteral("A");
    // Traces: 999 µs is under a millisecond and shows "<10". 23900 µs truncates to 23. 999999 µs
    // is still 999 ms. 1000000 µs reaches the timeout and shows the timeout line.
    QTest::newRow("no time") << a << qint64(0) << QStringLiteral("A:  time<10 ms");
    QTest::newRow("under a millisecond") << a << qint64(999) << QStringLiteral("A:  time<10 ms");
    QTest::newRow("one millisecond") << a << qint64(1000) << QStringLiteral("A:  time=1 ms");
    QTest::newRow("fraction truncated") << a << qint64(23900) << QStringLiteral("A:  time=23 ms");
    QTest::newRow("just under the timeout")
        << a << qint64(999999) << QStringLiteral("A:  time=999 ms");
    QTest::newRow("the timeout") << a << qint64(1000000) << TimedOut;
    QTest::newRow("beyond the timeout") << a << qint64(4000000) << TimedOut;
    // Markers in the name come out literally, so the name is not substituted into a format.
    QTest::newRow("name with place markers")
        << QStringLiteral("%1 %2") << qint64(5000) << QStringLiteral("%1 %2:  time=5 ms");
}

// Checks SpeedTestReplyLine alone, with no form or prober.
void TestTForm1::replyLine()
{
    QFETCH(QString, name);
    QFETCH(qint64, elapsedMicroseconds);
    QFETCH(QString, expected);

    QCOMPARE(latency::SpeedTestReplyLine(name, std::chrono::microseconds(elapsedMicroseconds)),
             expected);
}

void TestTForm1::series_data()
{
    QTest::addColumn<QString>("line");
    QTest::addColumn<Script>("script");
    QTest::addColumn<int>("replyMilliseconds");
    // What the line selector shows from the first ping on.
    QTest::addColumn<QString>("selectorDuringSeries");
    QTest::addColumn<std::string>("host");
    QTest::addColumn<int>("requests");
    QTest::addColumn<QStringList>("expectedLines");
    QTest::addColumn<QStringList>("expectedMessages");

    const QString a = QStringLiteral("A");
    // A series is seven echoes, and each reply lists one line.
    QTest::newRow("reply") << a << Script::Reply << 5 << a << HostA << 7
                           << repeated(QStringLiteral("A:  time=5 ms"), 7) << QStringList{};
    QTest::newRow("reply under a millisecond")
        << a << Script::Reply << 0 << a << HostA << 7
        << repeated(QStringLiteral("A:  time<10 ms"), 7) << QStringList{};
    // The host comes from the whole line name, while the listed lines show only the part before
    // the comma.
    QTest::newRow("name before the comma")
        << QStringLiteral("上海1,备用") << Script::Reply << 3 << QStringLiteral("上海1,备用")
        << HostShanghai << 7 << repeated(QStringLiteral("上海1:  time=3 ms"), 7) << QStringList{};
    // A timeout scripted at 1 ms still lists the timeout line for each echo.
    QTest::newRow("timeout") << a << Script::Timeout << 1 << a << HostA << 7
                             << repeated(TimedOut, 7) << QStringList{};
    // The series ends after the first echo and lists nothing.
    QTest::newRow("unresolvable") << a << Script::Unresolvable << 0 << a << HostA << 1
                                  << QStringList{} << QStringList{};
    // ENETUNREACH makes the send fail; like an unresolvable host, it ends the series after one
    // call with nothing listed.
    QTest::newRow("send failure") << a << Script::Failure << 0 << a << HostA << 1 << QStringList{}
                                  << QStringList{};
    // C has no entry in 华东, so an empty host is probed once. The fake treats it as unresolvable,
    // and the message box shows NoLineValueText.
    QTest::newRow("line missing in the area")
        << QStringLiteral("C") << Script::Unresolvable << 0 << QStringLiteral("C") << std::string()
        << 1 << QStringList{} << QStringList{NoLineValueText};
    // The selector changes to B after the first echo goes out. Every line shows B's name while A's
    // host is still probed, so the name is read at each reply and the host only at the start.
    QTest::newRow("name read at each reply")
        << a << Script::Reply << 5 << QStringLiteral("B") << HostA << 7
        << repeated(QStringLiteral("B:  time=5 ms"), 7) << QStringList{};
    // An empty selector gives each reply an empty name and one message box, seven in all.
    QTest::newRow("selector emptied during the series")
        << a << Script::Reply << 5 << QString() << HostA << 7
        << repeated(QStringLiteral(":  time=5 ms"), 7) << repeated(NoLineValueText, 7);
}

void TestTForm1::series()
{
    QFETCH(QString, line);
    QFETCH(Script, script);
    QFETCH(int, replyMilliseconds);
    QFETCH(QString, selectorDuringSeries);
    QFETCH(std::string, host);
    QFETCH(int, requests);
    QFETCH(QStringList, expectedLines);
    QFETCH(QStringList, expectedMessages);

    switch (script) {
    case Script::Reply:
        m_icmp->setReply(host, std::chrono::milliseconds(replyMilliseconds));
        break;
    case Script::Timeout:
        m_icmp->setTimeout(host, std::chrono::milliseconds(replyMilliseconds));
        break;
    case Script::Unresolvable:
        m_icmp->setUnresolvable(host);
        break;
    case Script::Failure:
        m_icmp->setFailure(host, ENETUNREACH);
        break;
    }
    chooseLine(line);
    // Runs at the first chance the GUI gets, which is while the first echo waits.
    QTimer::singleShot(0, this, [&] { chooseLine(selectorDuringSeries); });

    m_form->cesuClick();

    QCOMPARE(listed(), expectedLines);
    QCOMPARE(probedHosts(), repeated(host, requests));
    for (const auto &call : m_icmp->calls()) {
        // Every echo carries 32 data bytes and waits at most 1000 ms.
        QCOMPARE(call.options.dataSize, 32);
        QCOMPARE(call.options.timeout, 1000ms);
    }
    QCOMPARE(m_env->boxes.texts(), expectedMessages);
    // The window stays open after the series, and the button is enabled again.
    QVERIFY(m_form->isVisible());
    QVERIFY(m_cesu->isEnabled());
}

void TestTForm1::unchosenLineOnlyMovesFocus_data()
{
    QTest::addColumn<QString>("line");

    QTest::newRow("prompt item") << QStringLiteral("请选择服务器");
    // Contains the prompt text inside a longer name, and still counts as no line chosen.
    QTest::newRow("prompt inside a name") << QStringLiteral("--选择服务器--");
    QTest::newRow("empty") << QString();
    QTest::newRow("blanks only") << QStringLiteral("  \t ");
}

void TestTForm1::unchosenLineOnlyMovesFocus()
{
    QFETCH(QString, line);

    m_icmp->setReply(HostA, 0ms);
    m_main->show();
    // Focus changes are only observable once the main window is active.
    QVERIFY(QTest::qWaitForWindowActive(m_main.get()));
    // Focus starts on the button, so the move to the line selector is observable.
    m_cesu->setFocus();
    chooseLine(line);

    m_form->cesuClick();

    QCOMPARE(QApplication::focusWidget(), m_IPAddrTxt);
    QVERIFY(!m_form->isVisible());
    QVERIFY(m_icmp->calls().empty());
    QVERIFY(m_env->boxes.texts().isEmpty());
    QVERIFY(m_cesu->isEnabled());
}

void TestTForm1::windowFollowsMainWindow()
{
    m_icmp->setReply(HostA, 0ms);
    chooseLine(QStringLiteral("A"));
    // Placed at (130, 90), the form lands at (430, 110), 300 to the right and 20 below. After the
    // main window moves to (200, 150), the form lands at (500, 170), the same offset.
    m_main->move(130, 90);
    m_main->show();

    m_form->cesuClick();
    QCOMPARE(m_form->windowTitle(), QStringLiteral("速度测试"));
    // The form's fixed title and size.
    QCOMPARE(m_form->size(), QSize(254, 205));
    QCOMPARE(m_form->pos(), QPoint(430, 110));

    // Moved by the user, and the main window moved too: the next series puts it back.
    m_form->move(10, 10);
    m_main->move(200, 150);
    m_form->cesuClick();
    QCOMPARE(m_form->pos(), QPoint(500, 170));
    // Seven, not fourteen: each series clears the list before listing its own lines.
    QCOMPARE(listed().size(), 7);
}

void TestTForm1::retestDuringSeries_data()
{
    // 0: during the first echo; n: right after the series' n-th line.
    QTest::addColumn<int>("clickAfterLines");
    QTest::addColumn<int>("outerRequestsBefore");

    // The number of A requests made before the retest: one during the first echo, three or seven
    // after that many replies.
    QTest::newRow("during the first echo") << 0 << 1;
    QTest::newRow("after the third reply") << 3 << 3;
    QTest::newRow("after the last reply") << 7 << 7;
}

void TestTForm1::retestDuringSeries()
{
    QFETCH(int, clickAfterLines);
    QFETCH(int, outerRequestsBefore);

    // The first series tests A; the click switches the selector to B, so the inner series
    // tests B, and the rest of the first series keeps to A's host under B's name.
    m_icmp->setReply(HostA, 2ms);
    // B times out, so the inner series lists seven timeout lines.
    m_icmp->setTimeout(HostB, 1ms);
    chooseLine(QStringLiteral("A"));
    auto *button1 = m_form->findChild<QPushButton *>(QStringLiteral("Button1"));
    auto *list = m_form->findChild<QListWidget *>(QStringLiteral("ListBox1"));
    bool clicked = false;
    // Deferred through the event loop, so the click happens inside the running series and not
    // inside the rowsInserted handler. The retest button must be enabled during the series.
    const auto clickRetest = [&] {
        clicked = true;
        QTimer::singleShot(0, this, [&] {
            chooseLine(QStringLiteral("B"));
            QVERIFY(button1->isEnabled());
            button1->click();
        });
    };
    // With 0, the click is scheduled before the series and runs while the first echo waits.
    if (clickAfterLines == 0)
        clickRetest();
    // Fires the retest once the list holds the chosen number of lines.
    connect(list->model(), &QAbstractItemModel::rowsInserted, this, [&] {
        if (!clicked && list->count() == clickAfterLines)
            clickRetest();
    });

    m_form->cesuClick();

    // Trace for clicking after three lines: three A requests, seven B requests, then 7 - 3 = 4
    // more A requests.
    const int outerRequestsAfter = latency::TForm1::RequestsPerSeries - outerRequestsBefore;
    // The retest clears the outer lines listed so far. The inner series' seven timeouts come
    // first, then the outer series' remaining replies under B's name.
    QCOMPARE(listed(),
             repeated(TimedOut, 7) + repeated(QStringLiteral("B:  time=2 ms"), outerRequestsAfter));
    std::vector<std::string> expectedHosts = repeated(HostA, outerRequestsBefore);
    for (const auto &hosts : {repeated(HostB, 7), repeated(HostA, outerRequestsAfter)})
        expectedHosts.insert(expectedHosts.end(), hosts.begin(), hosts.end());
    QCOMPARE(probedHosts(), expectedHosts);
    QVERIFY(m_cesu->isEnabled());
}

void TestTForm1::eventsRunWhileEchoesWait()
{
    m_icmp->setReply(HostA, 3ms);
    chooseLine(QStringLiteral("A"));
    int ticksWhileWaiting = 0;
    bool cesuLocked = true;
    QTimer ticker;
    // A zero interval fires at every event loop turn, which shows how often events run while an
    // echo waits.
    ticker.setInterval(0);
    connect(&ticker, &QTimer::timeout, this, [&] {
        if (m_icmp->waiting() > 0) {
            ++ticksWhileWaiting;
            // The button must stay disabled at every tick that falls inside a wait.
            cesuLocked = cesuLocked && !m_cesu->isEnabled();
        }
    });
    ticker.start();
    // The client's own handlers wait for the echo like for any request, and run between
    // two of them.
    int handlerRuns = 0;
    int handlerRunsWhileWaiting = 0;
    QTimer clientTimer;
    clientTimer.setInterval(1);
    platform::HandlerGate::onTimeout(&clientTimer, this, [&] {
        ++handlerRuns;
        if (m_icmp->waiting() > 0)
            ++handlerRunsWhileWaiting;
    });
    clientTimer.start();

    m_form->cesuClick();

    QVERIFY(ticksWhileWaiting > 0);
    QVERIFY(cesuLocked);
    QVERIFY(m_cesu->isEnabled());
    QCOMPARE(listed().size(), 7);
    // Handlers behind HandlerGate never run while an echo waits, but they do run between echoes.
    QCOMPARE(handlerRunsWhileWaiting, 0);
    QVERIFY(handlerRuns > 0);
}

void TestTForm1::seriesAgainstEchoHost_data()
{
    // -1: the host never answers. A reply's time counts whole milliseconds from the request
    // leaving to the reply coming in, and never less than the delay. Other work on the
    // machine may hold any single echo up by milliseconds, so the fastest line of the series
    // must show the delay or one millisecond more.
    QTest::addColumn<bool>("throughProgram"); // the probe program run by nobody
    QTest::addColumn<int>("delayMs");
    QTest::addColumn<QString>("fastest");
    QTest::addColumn<QString>("fastestOneMillisecondLate");

    for (const auto &[name, throughProgram] :
         {std::pair{"own socket", false}, std::pair{"probe program", true}}) {
        // 0 ms may show "<10" or "time=1 ms"; 20 ms may show 20 or 21; a silent host lists only
        // timeout lines.
        QTest::addRow("%s, at once", name)
            << throughProgram << 0 << QStringLiteral("E:  time<10 ms")
            << QStringLiteral("E:  time=1 ms");
        QTest::addRow("%s, after 20 ms", name)
            << throughProgram << 20 << QStringLiteral("E:  time=20 ms")
            << QStringLiteral("E:  time=21 ms");
        QTest::addRow("%s, never", name) << throughProgram << -1 << TimedOut << TimedOut;
    }
}

void TestTForm1::seriesAgainstEchoHost()
{
    REQUIRE_ECHO_HOSTS();
    QFETCH(bool, throughProgram);
    QFETCH(int, delayMs);
    QFETCH(QString, fastest);
    QFETCH(QString, fastestOneMillisecondLate);
    if (throughProgram && !m_probeProgram->ok())
        QSKIP(m_probeProgram->error().c_str());

    // A negative delay makes the echo host silent.
    if (delayMs < 0)
        m_responder->setSilent(EchoHost);
    else
        m_responder->setDelay(EchoHost, std::chrono::milliseconds(delayMs));
    std::string whyNot;
    std::unique_ptr<platform::IcmpProber> prober;
    if (throughProgram)
        prober = testsupport::probeProgramAsNobody(m_probeProgram->path(), &whyNot);
    else
        prober = std::make_unique<platform::LinuxIcmpProber>();
    // Fails rather than skips when the real prober cannot be used, unlike the probe program check
    // above.
    QVERIFY2(prober && prober->available(), whyNot.c_str());
    app::services().icmp = prober.get();
    app::client().ServerList = std::make_shared<const catalogue::ServerListDocument>(
        catalogue::ServerListDocument::parse(EchoCatalogue));
    chooseLine(QStringLiteral("E"));
    const std::uint64_t seenBefore = m_responder->requestsSeen();

    m_form->cesuClick();

    const QStringList lines = listed();
    QCOMPARE(lines.size(), latency::TForm1::RequestsPerSeries);
    // Exactly one echo per request reaches the responder, including when it never answers.
    QCOMPARE(m_responder->requestsSeen() - seenBefore,
             std::uint64_t(latency::TForm1::RequestsPerSeries));
    QVERIFY(m_cesu->isEnabled());
    if (delayMs < 0) {
        QCOMPARE(lines, repeated(TimedOut, latency::TForm1::RequestsPerSeries));
        return;
    }
    int fastestMs = std::numeric_limits<int>::max();
    for (const QString &line : lines) {
        const int shownMs = replyMilliseconds(line);
        // A timeout line gives -1 and fails here, so every line must be a reply no faster than the
        // delay.
        QVERIFY2(shownMs >= delayMs, qPrintable(lines.join('|')));
        fastestMs = std::min(fastestMs, shownMs);
    }
    // Rebuilds a line from the fastest time to compare with the expected texts: 0 ms gives "E:
    // time<10 ms".
    const QString best = latency::SpeedTestReplyLine(QStringLiteral("E"), fastestMs * 1ms);
    QVERIFY2(best == fastest || best == fastestOneMillisecondLate, qPrintable(lines.join('|')));
}

void TestTForm1::windowHandlesEventsWhileNamesResolve()
{
    REQUIRE_ECHO_HOSTS();
    // Each lookup ends only once the GUI thread has handled an event meanwhile. A lookup
    // made on the GUI thread would wait for that in vain, give up and leave the name
    // unresolved, which ends the series.
    constexpr auto kPatience = 5s;
    std::mutex mutex;
    std::condition_variable changed;
    bool resolving = false;
    bool guiRan = false;
    int lookupsWhileGuiRan = 0;
    platform::LinuxIcmpProber::Environment environment;
    // The prober's resolver, run for every lookup. It marks a lookup as running and waits for the
    // ticker to handle an event meanwhile. It resolves only EchoName, and only after that event.
    environment.resolve = [&](const std::string &host) {
        std::unique_lock lock(mutex);
        resolving = true;
        guiRan = false;
        // The predicate form returns true once guiRan is set, even after a spurious wakeup, and
        // false after kPatience.
        const bool seen = changed.wait_for(lock, kPatience, [&] { return guiRan; });
        resolving = false;
        if (!seen || host != EchoName)
            return platform::Ipv4Resolution{false, 0, "the window stood still during the lookup"};
        ++lookupsWhileGuiRan;
        return platform::resolveIpv4(EchoHost);
    };
    QTimer ticker;
    ticker.setInterval(0);
    // Runs on the GUI thread, and counts only while a lookup is waiting.
    connect(&ticker, &QTimer::timeout, this, [&] {
        std::lock_guard lock(mutex);
        if (resolving) {
            guiRan = true;
            changed.notify_all();
        }
    });
    ticker.start();
    m_responder->setDelay(EchoHost, 0ms);
    // Builds a real prober with the custom resolver instead of the services' default.
    platform::LinuxIcmpProber prober(platform::LinuxIcmpProber::SocketChoice::Either, environment);
    QVERIFY2(prober.available(), prober.unavailableReason().c_str());
    app::services().icmp = &prober;
    app::client().ServerList = std::make_shared<const catalogue::ServerListDocument>(
        catalogue::ServerListDocument::parse(EchoCatalogue));
    chooseLine(QStringLiteral("N"));

    m_form->cesuClick();

    const QStringList lines = listed();
    QCOMPARE(lines.size(), latency::TForm1::RequestsPerSeries);
    // Every line must be a reply; an unresolved name would have ended the series with fewer lines.
    for (const QString &line : lines)
        QVERIFY2(replyMilliseconds(line) >= 0, qPrintable(lines.join('|')));
    // Taken because the resolver writes the counter under the same mutex.
    std::lock_guard lock(mutex);
    // Seven lookups, one per echo: the name is looked up anew for each request.
    QCOMPARE(lookupsWhileGuiRan, latency::TForm1::RequestsPerSeries);
    QVERIFY(m_cesu->isEnabled());
}

void TestTForm1::quittingDuringAnEchoEndsTheSeries()
{
    // The reply comes after the application has begun to quit, on the fake's thread.
    m_icmp->setTimeout(HostA, 200ms);
    chooseLine(QStringLiteral("A"));
    QTimer quitter;
    quitter.setInterval(0);
    // Asks the application to exit as soon as the first echo is waiting.
    connect(&quitter, &QTimer::timeout, this, [this] {
        if (m_icmp->waiting() > 0)
            QCoreApplication::exit(0);
    });
    quitter.start();

    m_form->cesuClick();
    quitter.stop();
    // Waits on this thread for the fake to deliver its late result, so processEvents below handles
    // it.
    while (m_icmp->waiting() > 0)
        std::this_thread::sleep_for(10ms);
    QCoreApplication::processEvents();

    // Only the first echo went out: quitting ended the series.
    QCOMPARE(probedHosts(), std::vector<std::string>{HostA});
    // The late timeout is not listed after the quit.
    QVERIFY(listed().isEmpty());
    QVERIFY(m_cesu->isEnabled());
}

QTEST_MAIN(TestTForm1)
#include "tst_tform1.moc"
