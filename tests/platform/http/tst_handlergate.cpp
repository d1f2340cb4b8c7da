#include "platform/http/HandlerGate.h"

#include "platform/http/QtHttpTransport.h"

#include "support/TestEnvironment.h"

#include <QPointer>
#include <QTest>
#include <QTimer>

#include <thread>

using devbackend::DevBackend;
using platform::HandlerGate;
using platform::QtHttpTransport;

namespace {

const QString Address = QStringLiteral("127.0.88.1");
// The back end answers this late, so that the timers below fall due many times meanwhile.
constexpr int ReplyDelayMs = 400;
constexpr int TickMs = 20;

} // namespace

// Handlers of the client's timers, and work it posts to the GUI thread, wait for a back-end
// request in progress and run after it, once; the request's own exchange goes on meanwhile.
class TestHandlerGate : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();

    void timerWaitsForRequest_data();
    void timerWaitsForRequest();
    void timerStoppedMeanwhileDoesNotRun();
    void postedWorkWaitsInOrder();
    void releasedHandlerRequestHoldsTheRest();

private:
    // A request the back end answers after ReplyDelayMs; true when it succeeded.
    bool slowRequest(bool post);

    std::unique_ptr<DevBackend> m_backend;
    QtHttpTransport m_http{QStringLiteral("GBK"), {2000, 2000, 2000}};
};

void TestHandlerGate::initTestCase()
{
    m_backend = testsupport::startBackend(Address);
}

void TestHandlerGate::init()
{
    m_backend->setFault(QStringLiteral("*"), DevBackend::Fault::Slow, ReplyDelayMs);
}

bool TestHandlerGate::slowRequest(bool post)
{
    const QUrl url(QStringLiteral("http://%1:8000/sysadmin/useradmin/%2")
                       .arg(Address, post ? "statuscheck7193.php" : "netcheck7193.php"));
    return post ? m_http.postForm(url, {{"serverip", "192.0.2.1"}}).ok : m_http.get(url).ok;
}

void TestHandlerGate::timerWaitsForRequest_data()
{
    QTest::addColumn<bool>("post");
    QTest::newRow("form POST") << true;
    QTest::newRow("GET") << false;
}

void TestHandlerGate::timerWaitsForRequest()
{
    QFETCH(bool, post);
    QTimer timer;
    timer.setInterval(TickMs);
    bool requestReturned = false;
    int ranDuringRequest = 0;
    int ranAfterRequest = 0;
    HandlerGate::onTimeout(&timer, this,
                           [&] { ++(requestReturned ? ranAfterRequest : ranDuringRequest); });
    timer.start();

    QVERIFY(slowRequest(post));
    requestReturned = true;
    QCOMPARE(ranDuringRequest, 0);
    QCOMPARE(ranAfterRequest, 0);

    // The ticks that fell due meanwhile run the handler once, as soon as the handler that
    // waited for the request is over, and the timer ticks on as before.
    QCoreApplication::sendPostedEvents();
    QCOMPARE(ranAfterRequest, 1);
    QTRY_VERIFY(ranAfterRequest >= 3);
}

void TestHandlerGate::timerStoppedMeanwhileDoesNotRun()
{
    QTimer timer;
    timer.setInterval(TickMs);
    int ran = 0;
    HandlerGate::onTimeout(&timer, this, [&] { ++ran; });
    timer.start();
    // Stopped by something that is not a handler of the client, half way through the wait.
    QTimer::singleShot(ReplyDelayMs / 2, &timer, &QTimer::stop);

    QVERIFY(slowRequest(true));
    QVERIFY(!timer.isActive());
    QTest::qWait(5 * TickMs);
    QCOMPARE(ran, 0);
}

void TestHandlerGate::postedWorkWaitsInOrder()
{
    QStringList ran;
    bool requestReturned = false;
    auto *gone = new QObject(this);
    const auto record = [&](const QString &what) {
        ran << what + (requestReturned ? QString() : QStringLiteral(" during the request"));
    };
    std::jthread poster;
    // Posted from another thread while the request waits, as the latency probes' results are.
    QTimer::singleShot(ReplyDelayMs / 2, this, [&] {
        poster = std::jthread([&] {
            HandlerGate::post(this, [&] { record("first"); });
            HandlerGate::post(gone, [&] { record("for a deleted object"); });
            HandlerGate::post(this, [&] { record("second"); });
            HandlerGate::post(this, [&] { record("second"); });
        });
        poster.join();
        delete gone;
    });

    QVERIFY(slowRequest(true));
    requestReturned = true;
    QVERIFY(ran.isEmpty());
    QCoreApplication::sendPostedEvents();
    QCOMPARE(ran, (QStringList{"first", "second", "second"}));
}

void TestHandlerGate::releasedHandlerRequestHoldsTheRest()
{
    QStringList events;
    QTimer requesting;
    QTimer other;
    requesting.setInterval(TickMs);
    other.setInterval(TickMs);
    HandlerGate::onTimeout(&requesting, this, [&] {
        requesting.stop();
        events << "requesting handler begins";
        // Falls due only while this handler's own request waits.
        other.start();
        const bool answered = slowRequest(true);
        events << QStringLiteral("requesting handler ends, answered: %1").arg(answered);
    });
    HandlerGate::onTimeout(&other, this, [&] {
        other.stop();
        events << "other handler";
    });
    requesting.start();

    QVERIFY(slowRequest(false));
    QTRY_COMPARE(events, (QStringList{"requesting handler begins",
                                      "requesting handler ends, answered: 1", "other handler"}));
}

QTEST_MAIN(TestHandlerGate)
#include "tst_handlergate.moc"
