/*
 * Tests the prober that runs a separate probe program and takes ICMP echo results back from it,
 * inside a private network namespace whose responder answers the 10.77.0.x hosts after a delay set
 * per host. initTestCase builds the namespace, the responder, and two copies of the program (one
 * with a file capability, one without), then drops to nobody for good. Each test body starts with
 * REQUIRE_READY and skips when that setup could not be done. Completions and Reports gather
 * callbacks and report lines from the prober's threads under a mutex, and nextProgram polls for a
 * replacement process. Shell-script fakes written into a temporary folder stand in for programs
 * that die, hang, break the protocol or never start.
 */
#include "platform/icmp/IcmpProberChoice.h"
#include "platform/icmp/ProbeProgramIcmpProber.h"

#include "support/EchoHosts.h"
#include "support/Unprivileged.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <csignal>
#include <dirent.h>
#include <mutex>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

using platform::EchoOptions;
using platform::EchoResult;
using platform::ProbeProgramIcmpProber;
using Outcome = EchoResult::Outcome;
using namespace std::chrono_literals;

namespace {

// Hosts behind the echo responder of the test's namespace.
std::string echoHost(int index)
{
    return "10.77.0." + std::to_string(index);
}
// The responder is told to stay silent for this host, so a probe to it stays in flight until its
// timeout or until the program serving it ends.
const std::string SilentHost = "10.77.0.250";
// Default wait for Completions::waitForAll and for nextProgram to see a new process.
constexpr auto Patience = 20s;
// The typical echo of several must be measured within this of the delay the responder
// applied; other work on the machine may hold up any single one.
constexpr auto Slack = 1ms;
// Five errors sorted give the median at index 5 / 2 = 2, so one slow echo cannot fail the check.
constexpr int EchoesPerCheck = 5;

QByteArray describe(const EchoResult &result)
{
    // Builds the message shown when a check fails: the outcome as its integer, the elapsed
    // microseconds, errno and the reason text.
    return QByteArray::number(static_cast<int>(result.outcome)) + " after " +
           QByteArray::number(qlonglong(result.elapsed.count())) + " us, errno " +
           QByteArray::number(result.error) + ": " + QByteArray::fromStdString(result.reason);
}

bool contains(const std::string &text, const std::string &part)
{
    return text.find(part) != std::string::npos;
}

// Results gathered from the prober's threads, one slot per probe.
class Completions
{
public:
    // One result and one call counter per probe slot, so the test can see a slot called twice or
    // never.
    explicit Completions(std::size_t count) : m_results(count), m_calls(count, 0) {}

    void record(std::size_t slot, const EchoResult &result)
    {
        std::lock_guard lock(m_mutex);
        m_results[slot] = result;
        ++m_calls[slot];
        // m_total counts every call, duplicates included. waitForAll can therefore return while
        // one slot has two calls and another has none, and the tests check calls() per slot to
        // catch that.
        ++m_total;
        // Waiters are woken on each record and re-check the count under the mutex.
        m_changed.notify_all();
    }
    bool waitForAll(std::chrono::milliseconds patience = Patience)
    {
        std::unique_lock lock(m_mutex);
        // The predicate guards against spurious wakeups. The call returns false if the count is
        // still short when patience runs out, and with 0 ms it only checks the count as it stands.
        return m_changed.wait_for(lock, patience, [this] { return m_total >= m_calls.size(); });
    }
    EchoResult result(std::size_t slot) const
    {
        std::lock_guard lock(m_mutex);
        return m_results[slot];
    }
    int calls(std::size_t slot) const
    {
        std::lock_guard lock(m_mutex);
        return m_calls[slot];
    }
    // The callback keeps a raw this, so this object must outlive every call the prober can still
    // make through it.
    ProbeProgramIcmpProber::Completion into(std::size_t slot)
    {
        return [this, slot](const EchoResult &result) { record(slot, result); };
    }

private:
    mutable std::mutex m_mutex;
    std::condition_variable m_changed;
    std::vector<EchoResult> m_results;
    std::vector<int> m_calls;
    std::size_t m_total = 0;
};

// The reports of a prober, kept for the test.
class Reports
{
public:
    std::function<void(const std::string &)> sink()
    {
        // Holds a raw this like Completions::into, so the Reports must outlive the prober it is
        // given to.
        return [this](const std::string &line) {
            std::lock_guard lock(m_mutex);
            m_lines.push_back(line);
        };
    }
    std::vector<std::string> lines() const
    {
        std::lock_guard lock(m_mutex);
        // Returns a copy, so callers can read the lines while the prober's threads keep appending.
        return m_lines;
    }

private:
    mutable std::mutex m_mutex;
    std::vector<std::string> m_lines;
};

bool processGone(pid_t pid)
{
    // Signal 0 only checks that the process exists. ESRCH means it is gone, and because a zombie
    // still counts as existing, this also shows the process was reaped.
    return ::kill(pid, 0) != 0 && errno == ESRCH;
}

// Whether this process has a child that was never reaped.
bool hasUnreapedChild()
{
    siginfo_t info{};
    // WNOWAIT leaves the child waitable, so the check itself reaps nothing. WNOHANG returns at
    // once with si_pid still 0 when children exist but none has exited, and with no children at
    // all waitid fails, so the result is false.
    return ::waitid(P_ALL, 0, &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid != 0;
}

// Waits until the prober runs a program other than the one it ran before; nothing when none
// came within patience.
std::optional<pid_t> nextProgram(const ProbeProgramIcmpProber &prober, pid_t before)
{
    const auto giveUp = std::chrono::steady_clock::now() + Patience;
    // Polls every 10 ms. An empty programPid, while no program runs, counts as not yet.
    while (std::chrono::steady_clock::now() < giveUp) {
        const std::optional<pid_t> now = prober.programPid();
        if (now && *now != before)
            return now;
        std::this_thread::sleep_for(10ms);
    }
    return std::nullopt;
}

} // namespace

// The client's prober over the probe program, as an ordinary user runs it: the test makes
// its namespace, its echo hosts and a copy of the program with the package's capability as
// root, then becomes nobody for good, so that neither it nor the program it starts holds
// any privilege but the program's file capability.
class TestProbeProgramIcmpProber : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();

    void measuresTheDelayTheResponderApplied_data();
    void measuresTheDelayTheResponderApplied();
    void overlappingDelaysFromManyThreads();
    void neitherProcessHoldsACapability();
    void userCannotTakeTheProgramsSocket();
    void resolvesNamesItself();
    void eachEchoCarriesItsOwnOptions();
    void invalidOptionsFailAtOnce();

    void programKilledMidProbe_data();
    void programKilledMidProbe();
    void hungProgramIsReplaced();
    void programBreakingTheProtocolIsReplaced_data();
    void programBreakingTheProtocolIsReplaced();
    void programEndingAtOnceIsRestartedAfterPauses();
    void programFailingToStartAgainIsReportedOnce();
    void programThatCannotServe_data();
    void programThatCannotServe();
    void closingEndsTheProgram();

    void leastPrivilegedChoiceTakesTheProgram();
    void withoutAnyWayTheChoiceSaysWhy();

private:
    // A shell script standing in for the program, in a folder of the test's.
    std::string fakeProgram(const QString &name, const QByteArray &body);

    // Whether initTestCase entered the private namespace. When it did not, the tests skip rather
    // than fail.
    bool m_namespaced = false;
    QString m_skipReason;
    // Non-empty means the setup failed and every test skips with this text.
    std::string m_notReady;
    std::unique_ptr<testsupport::TunEchoResponder> m_responder;
    // Copy of the program carrying the file capability; m_plain has none, for the cases where
    // probing is not possible.
    std::unique_ptr<testsupport::ProgramCopy> m_capable;
    std::unique_ptr<testsupport::ProgramCopy> m_plain;
    // Created after becomeNobody, so the folder belongs to the user the tests run as and the fakes
    // can be written and executed there.
    std::unique_ptr<QTemporaryDir> m_fakes;
};

// Expands to an unbraced if statement. QSKIP returns from the calling test function.
#define REQUIRE_READY()                                                                            \
    if (!m_notReady.empty())                                                                       \
    QSKIP(m_notReady.c_str())

void TestProbeProgramIcmpProber::initTestCase()
{
    m_namespaced = testsupport::enterPrivateNetworkNamespace(&m_skipReason);
    if (!m_namespaced) {
        m_notReady = m_skipReason.toStdString();
        return;
    }
    // A null responder is a failure of the test itself, whereas a responder that starts but is not
    // ok only makes the tests skip.
    m_responder = testsupport::startEchoHosts(&m_notReady);
    QVERIFY2(m_responder, m_notReady.c_str());
    if (!m_responder->ok()) {
        m_notReady = m_responder->error();
        return;
    }
    m_capable = std::make_unique<testsupport::ProgramCopy>("cap_net_raw+ep");
    m_plain = std::make_unique<testsupport::ProgramCopy>("");
    if (!m_capable->ok() || !m_plain->ok()) {
        // Reports the error of the first copy that failed.
        m_notReady = m_capable->ok() ? m_plain->error() : m_capable->error();
        return;
    }
    // The namespace keeps the kernel's default: no group may open a datagram ICMP socket,
    // as on a stock Debian 12.
    QFile range(QStringLiteral("/proc/sys/net/ipv4/ping_group_range"));
    QVERIFY(range.open(QIODevice::ReadOnly));
    // simplified() collapses the tab between the two numbers and drops the trailing newline before
    // comparing.
    QCOMPARE(range.readAll().simplified(), QByteArray("1 0"));
    // From here on the process has no privilege, so everything the tests observe is what an
    // ordinary user would get.
    const std::string failed = testsupport::becomeNobody();
    QVERIFY2(failed.empty(), failed.c_str());
    m_fakes = std::make_unique<QTemporaryDir>();
    QVERIFY(m_fakes->isValid());
}

std::string TestProbeProgramIcmpProber::fakeProgram(const QString &name, const QByteArray &body)
{
    // Prepends the shebang and leaves the script owner-only and executable. It returns an empty
    // path when the file cannot be opened or written.
    const QString path = QDir(m_fakes->path()).filePath(name);
    QFile script(path);
    if (!script.open(QIODevice::WriteOnly) || script.write("#!/bin/sh\n" + body) < 0)
        return {};
    script.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    return path.toStdString();
}

void TestProbeProgramIcmpProber::measuresTheDelayTheResponderApplied_data()
{
    QTest::addColumn<int>("delayMs");
    // From an immediate answer up to a full second, to check both small and large delays.
    for (const int delay : {0, 1, 10, 45, 1000})
        QTest::addRow("%d ms", delay) << delay;
}

void TestProbeProgramIcmpProber::measuresTheDelayTheResponderApplied()
{
    REQUIRE_READY();
    QFETCH(int, delayMs);
    m_responder->setDelay(echoHost(1), std::chrono::milliseconds(delayMs));
    // Drains answers left over from earlier tests, so the single-answer check below sees only this
    // test's echoes.
    m_responder->takeAnswered();
    ProbeProgramIcmpProber prober(m_capable->path());
    QVERIFY2(prober.available(), prober.unavailableReason().c_str());

    // One echo at a time, so that each answer the responder records is this one's.
    std::vector<std::chrono::microseconds> errors;
    for (int echo = 0; echo < EchoesPerCheck; ++echo) {
        const EchoResult result = prober.probeAndWait(echoHost(1));
        QVERIFY2(result.outcome == Outcome::Reply, describe(result));
        // Waits up to about a second (100 × 10 ms) for the responder to finish its in-progress
        // answers before taking them.
        for (int wait = 0; wait < 100 && m_responder->answersInProgress() > 0; ++wait)
            std::this_thread::sleep_for(10ms);
        const std::vector<testsupport::AnsweredEcho> answered = m_responder->takeAnswered();
        QCOMPARE(answered.size(), std::size_t{1});
        QVERIFY(answered.front().kernelStamped);
        // Measured time minus the delay the responder actually applied, in microseconds. For
        // example, elapsed 10 300 µs and applied 10 050 000 ns (truncated to 10 050 µs) give an
        // error of 250 µs.
        const auto error = result.elapsed - std::chrono::duration_cast<std::chrono::microseconds>(
                                                answered.front().applied);
        // Each echo must last at least the requested delay and may undercut the applied delay by
        // no more than Slack. Only the median must also stay within Slack above it.
        QVERIFY2(result.elapsed >= std::chrono::milliseconds(delayMs) && error > -Slack,
                 describe(result) + ", applied " +
                     QByteArray::number(qlonglong(answered.front().applied.count())) + " ns");
        errors.push_back(error);
    }
    std::sort(errors.begin(), errors.end());
    QVERIFY2(errors[errors.size() / 2] < Slack,
             "median error " + QByteArray::number(qlonglong(errors[errors.size() / 2].count())) +
                 " us");
    // All five echoes went through the one program started with the prober.
    QCOMPARE(prober.starts(), std::uint64_t{1});
}

void TestProbeProgramIcmpProber::overlappingDelaysFromManyThreads()
{
    REQUIRE_READY();
    constexpr int Threads = 8;
    constexpr int Probes = 160;
    // Probe p goes to host 10 + p % 10, so each host gets 16 of the 160 probes.
    constexpr int Hosts = 10;
    // A probe that took another's result would come out nearer another host's delay.
    constexpr auto Spacing = 20ms;
    // Host index 0 waits 5 ms and index 9 waits 185 ms. Neighbours differ by 20 ms.
    const auto delayOf = [Spacing](int host) { return 5ms + Spacing * host; };
    for (int host = 0; host < Hosts; ++host)
        m_responder->setDelay(echoHost(10 + host), delayOf(host));
    Completions completions(Probes);
    ProbeProgramIcmpProber prober(m_capable->path());
    {
        // The jthreads join when this block ends, so all 160 probes have been submitted before the
        // wait below. Each thread sends probes thread, thread + 8, … (20 each).
        std::vector<std::jthread> senders;
        for (int thread = 0; thread < Threads; ++thread) {
            senders.emplace_back([&, thread] {
                for (int probe = thread; probe < Probes; probe += Threads)
                    prober.probe(echoHost(10 + probe % Hosts), {},
                                 completions.into(std::size_t(probe)));
            });
        }
    }
    QVERIFY(completions.waitForAll());
    std::vector<std::vector<std::chrono::microseconds>> byHost(Hosts);
    for (int probe = 0; probe < Probes; ++probe) {
        const EchoResult result = completions.result(std::size_t(probe));
        // Exactly one callback per probe. waitForAll alone would also accept a duplicate standing
        // in for a missing one.
        QCOMPARE(completions.calls(std::size_t(probe)), 1);
        QVERIFY2(result.outcome == Outcome::Reply && result.elapsed >= delayOf(probe % Hosts),
                 describe(result));
        byHost[std::size_t(probe % Hosts)].push_back(result.elapsed);
    }
    for (int host = 0; host < Hosts; ++host) {
        std::vector<std::chrono::microseconds> &times = byHost[std::size_t(host)];
        std::sort(times.begin(), times.end());
        // The median must fall below delay + 10 ms. Host index 3, for example, waits 65 ms and
        // must have its median under 75 ms, while a stolen result from a neighbour would be about
        // 20 ms off.
        QVERIFY2(times[times.size() / 2] < delayOf(host) + Spacing / 2,
                 QByteArray::number(qlonglong(times[times.size() / 2].count())));
    }
}

void TestProbeProgramIcmpProber::neitherProcessHoldsACapability()
{
    REQUIRE_READY();
    ProbeProgramIcmpProber prober(m_capable->path());
    QVERIFY2(prober.available(), prober.unavailableReason().c_str());
    const std::optional<pid_t> program = prober.programPid();
    QVERIFY(program);

    // /proc status prints each capability set as sixteen hex digits. This string is the empty set.
    const std::string none = "0000000000000000";
    // Every thread of this process, the prober's own included.
    QDir tasks(QStringLiteral("/proc/self/task"));
    const QStringList threads = tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    // More than one thread, so the prober's own threads are among those checked and not just the
    // main one.
    QVERIFY(threads.size() > 1);
    for (const QString &thread : threads) {
        const std::string task = "self/task/" + thread.toStdString();
        for (const char *set : {"CapEff", "CapPrm", "CapInh", "CapAmb"})
            QCOMPARE(testsupport::statusField(task, set), none);
    }
    // The program opened its socket with the capability and then gave up every one.
    const std::string process = std::to_string(*program);
    for (const char *set : {"CapEff", "CapPrm", "CapInh", "CapAmb"})
        QCOMPARE(testsupport::statusField(process, set), none);
    // NoNewPrivs set on the program means nothing it executes can gain privilege again.
    QCOMPARE(testsupport::statusField(process, "NoNewPrivs"), std::string("1"));
    m_responder->setDelay(echoHost(2), 0ms);
    const EchoResult result = prober.probeAndWait(echoHost(2));
    QVERIFY2(result.outcome == Outcome::Reply, describe(result));
}

void TestProbeProgramIcmpProber::userCannotTakeTheProgramsSocket()
{
    REQUIRE_READY();
    ProbeProgramIcmpProber prober(m_capable->path());
    QVERIFY2(prober.available(), prober.unavailableReason().c_str());
    const std::optional<pid_t> program = prober.programPid();
    QVERIFY(program);

    // The program runs as the same user, but it gained a capability at its start, so the
    // kernel keeps the user from reaching into it: its raw socket stays its own.
    const int handle = int(::syscall(SYS_pidfd_open, *program, 0));
    // pidfd_open is called through syscall with its SYS_ number rather than through a library
    // wrapper.
    QVERIFY2(handle >= 0, std::strerror(errno));
    const int socket = int(::syscall(SYS_pidfd_getfd, handle, 3, 0));
    // errno is saved before close, which may overwrite it.
    const int error = errno;
    ::close(handle);
    // Closes a taken descriptor so a failing comparison does not leak it.
    if (socket >= 0)
        ::close(socket);
    QCOMPARE(socket, -1);
    QCOMPARE(error, EPERM);
}

void TestProbeProgramIcmpProber::resolvesNamesItself()
{
    REQUIRE_READY();
    m_responder->setDelay(echoHost(3), 0ms);
    std::vector<std::string> looked;
    ProbeProgramIcmpProber::Environment environment;
    // Replaces the prober's name lookup, recording each name asked. Only "echo.test" resolves, to
    // the address of host 3.
    environment.resolve = [&looked](const std::string &host) {
        looked.push_back(host);
        if (host == "echo.test")
            return platform::resolveIpv4(echoHost(3));
        return platform::Ipv4Resolution{false, 0, "no such name: " + host};
    };
    ProbeProgramIcmpProber prober(m_capable->path(), environment);
    const std::uint64_t seenBefore = m_responder->requestsSeen();

    const EchoResult named = prober.probeAndWait("echo.test");
    const EchoResult unknown = prober.probeAndWait("nowhere.test");

    QVERIFY2(named.outcome == Outcome::Reply, describe(named));
    QVERIFY2(unknown.outcome == Outcome::Unresolvable, describe(unknown));
    QVERIFY(contains(unknown.reason, "nowhere.test"));
    QCOMPARE(looked, (std::vector<std::string>{"echo.test", "nowhere.test"}));
    // Only one request reached the responder, so the name that failed to resolve never became an
    // echo request.
    QCOMPARE(m_responder->requestsSeen(), seenBefore + 1);
}

void TestProbeProgramIcmpProber::eachEchoCarriesItsOwnOptions()
{
    REQUIRE_READY();
    m_responder->setDelay(echoHost(12), 0ms);
    m_responder->takeAnswered();
    ProbeProgramIcmpProber prober(m_capable->path());

    const std::vector<EchoOptions> asked = {
        {56, 64, 4000ms}, {32, 1, 1000ms}, {32, 1, 1000ms}, {0, 255, 1000ms}, {56, 64, 4000ms}};
    for (const EchoOptions &options : asked) {
        const EchoResult result = prober.probeAndWait(echoHost(12), options);
        QVERIFY2(result.outcome == Outcome::Reply, describe(result));
        for (int wait = 0; wait < 100 && m_responder->answersInProgress() > 0; ++wait)
            std::this_thread::sleep_for(10ms);
        const std::vector<testsupport::AnsweredEcho> answered = m_responder->takeAnswered();
        QCOMPARE(answered.size(), std::size_t{1});
        QCOMPARE(answered.front().ttl, options.ttl);
        QCOMPARE(answered.front().dataSize, options.dataSize);
    }
}

void TestProbeProgramIcmpProber::invalidOptionsFailAtOnce()
{
    REQUIRE_READY();
    ProbeProgramIcmpProber prober(m_capable->path());
    for (const EchoOptions &options : {EchoOptions{-1, 64, 1000ms}, EchoOptions{56, 256, 1000ms},
                                       EchoOptions{56, 64, std::chrono::milliseconds(3600001)}}) {
        std::optional<EchoResult> atOnce;
        prober.probe(echoHost(4), options, [&](const EchoResult &result) { atOnce = result; });
        // Set only if the callback ran inside probe() itself; nothing here waits.
        QVERIFY(atOnce);
        QVERIFY2(atOnce->outcome == Outcome::Failure && atOnce->error == EINVAL, describe(*atOnce));
    }
    // The program was never given them: it still serves.
    m_responder->setDelay(echoHost(4), 0ms);
    QVERIFY2(prober.probeAndWait(echoHost(4)).outcome == Outcome::Reply, "no reply after");
    // The rejected options caused no restart of the program.
    QCOMPARE(prober.starts(), std::uint64_t{1});
}

void TestProbeProgramIcmpProber::programKilledMidProbe_data()
{
    QTest::addColumn<bool>("requestsUnread");

    QTest::newRow("its echoes out") << false;
    // Stopped before the requests come, it dies with them unread in its socket.
    QTest::newRow("its requests unread") << true;
}

void TestProbeProgramIcmpProber::programKilledMidProbe()
{
    REQUIRE_READY();
    QFETCH(bool, requestsUnread);
    m_responder->setSilent(SilentHost);
    m_responder->setDelay(echoHost(5), 0ms);
    Reports reports;
    ProbeProgramIcmpProber::Environment environment;
    environment.report = reports.sink();
    ProbeProgramIcmpProber prober(m_capable->path(), environment);
    const std::optional<pid_t> first = prober.programPid();
    QVERIFY(first);
    // A stopped program cannot read the requests sent next. SIGKILL still ends it while stopped.
    if (requestsUnread)
        QCOMPARE(::kill(*first, SIGSTOP), 0);
    Completions completions(2);
    EchoOptions patient;
    // A 60 s timeout, so completions within 5 s can only come from the program's death.
    patient.timeout = 60s;
    prober.probe(SilentHost, patient, completions.into(0));
    prober.probe(SilentHost, patient, completions.into(1));

    QCOMPARE(::kill(*first, SIGKILL), 0);

    // The probes in flight fail at once, not after their timeout, saying why.
    QVERIFY(completions.waitForAll(5s));
    for (const std::size_t slot : {std::size_t{0}, std::size_t{1}}) {
        const EchoResult result = completions.result(slot);
        // Both in-flight probes fail with EPIPE, and their reason names signal 9.
        QVERIFY2(result.outcome == Outcome::Failure && result.error == EPIPE &&
                     contains(result.reason, "killed by signal 9"),
                 describe(result));
    }
    // A new program serves the next probes; the old one is reaped.
    const std::optional<pid_t> second = nextProgram(prober, *first);
    QVERIFY(second);
    // Checked after a replacement exists: the old process is not just dead but reaped.
    QVERIFY(processGone(*first));
    const EchoResult after = prober.probeAndWait(echoHost(5));
    QVERIFY2(after.outcome == Outcome::Reply, describe(after));
    QCOMPARE(prober.starts(), std::uint64_t{2});
    // The death is reported once, as a single line.
    QCOMPARE(reports.lines().size(), std::size_t{1});
    QVERIFY2(contains(reports.lines().front(), "killed by signal 9"),
             reports.lines().front().c_str());
}

void TestProbeProgramIcmpProber::hungProgramIsReplaced()
{
    REQUIRE_READY();
    m_responder->setDelay(echoHost(6), 0ms);
    ProbeProgramIcmpProber::Environment environment;
    environment.answerGrace = 300ms;
    Reports reports;
    environment.report = reports.sink();
    ProbeProgramIcmpProber prober(m_capable->path(), environment);
    const std::optional<pid_t> first = prober.programPid();
    QVERIFY(first);
    // The stopped program never answers, so only the probe's timeout plus answerGrace ends the
    // wait.
    QCOMPARE(::kill(*first, SIGSTOP), 0);
    EchoOptions options;
    options.timeout = 200ms;

    Completions completions(1);
    const auto start = std::chrono::steady_clock::now();
    prober.probe(echoHost(6), options, completions.into(0));

    // Given up 300 ms past the probe's 200 ms timeout, not left waiting.
    QVERIFY(completions.waitForAll(5s));
    const auto waited = std::chrono::steady_clock::now() - start;
    const EchoResult stuck = completions.result(0);
    QVERIFY2(stuck.outcome == Outcome::Failure && stuck.error == ETIMEDOUT, describe(stuck));
    // At least the 200 ms timeout plus the 300 ms grace.
    QVERIFY(waited >= 500ms);
    const std::optional<pid_t> second = nextProgram(prober, *first);
    QVERIFY(second);
    QVERIFY(processGone(*first));
    const EchoResult after = prober.probeAndWait(echoHost(6));
    QVERIFY2(after.outcome == Outcome::Reply, describe(after));
}

void TestProbeProgramIcmpProber::programBreakingTheProtocolIsReplaced_data()
{
    QTest::addColumn<QByteArray>("answer");

    // Each row is a line the prober must reject with EPROTO and then replace the program for.
    QTest::newRow("not a result") << QByteArray("1 reply soon 0");
    QTest::newRow("a result for a probe it was not given") << QByteArray("77 reply 5 0");
    // 300 characters on one line.
    QTest::newRow("an overlong line") << QByteArray(300, '1');
}

void TestProbeProgramIcmpProber::programBreakingTheProtocolIsReplaced()
{
    REQUIRE_READY();
    QFETCH(QByteArray, answer);
    // It greets, waits for the first request (one message, one read) and answers it so. Its
    // restarted copies find their input closed once the prober has gone.
    const std::string fake = fakeProgram(
        QStringLiteral("breaking"),
        "exec 2>/dev/null\necho 'ready 1'\ndd bs=4096 count=1 status=none >/dev/null\necho '" +
            answer + "'\nexec sleep 60\n");
    Reports reports;
    ProbeProgramIcmpProber::Environment environment;
    environment.report = reports.sink();
    // exec sleep 60 keeps the fake alive after it answers, so the replacement comes from the bad
    // answer and not from the program ending.
    ProbeProgramIcmpProber prober(fake, environment);
    QVERIFY2(prober.available(), prober.unavailableReason().c_str());
    const std::optional<pid_t> first = prober.programPid();

    const EchoResult result = prober.probeAndWait(echoHost(7));

    QVERIFY2(result.outcome == Outcome::Failure && result.error == EPROTO, describe(result));
    QVERIFY(nextProgram(prober, *first));
    QVERIFY(processGone(*first));
    // The break is reported, in at least one line.
    QVERIFY(!reports.lines().empty());
}

void TestProbeProgramIcmpProber::programEndingAtOnceIsRestartedAfterPauses()
{
    REQUIRE_READY();
    // Greets and then exits with status 0 straight away.
    const std::string fake = fakeProgram(QStringLiteral("brief"), "echo 'ready 1'\n");
    Reports reports;
    ProbeProgramIcmpProber::Environment environment;
    environment.report = reports.sink();
    {
        ProbeProgramIcmpProber prober(fake, environment);
        QVERIFY2(prober.available(), prober.unavailableReason().c_str());
        // The pauses 0.1 + 0.2 + 0.4 + 0.8 s add up to 1.5 s, so 1.6 s covers them. The bounds
        // 3..8 leave room for timing.
        std::this_thread::sleep_for(1600ms);

        // Started again after 0.1, 0.2, 0.4 and 0.8 s: a few times, where starting it at
        // once every time would have made hundreds.
        QVERIFY2(prober.starts() >= 3 && prober.starts() <= 8,
                 QByteArray::number(qulonglong(prober.starts())));
        // Meanwhile probes fail, saying why: at once while no program runs, or when the one
        // that took it ends.
        const EchoResult meanwhile = prober.probeAndWait(echoHost(8));
        QVERIFY2(meanwhile.outcome == Outcome::Failure &&
                     contains(meanwhile.reason, "exit status 0"),
                 describe(meanwhile));
    }
    // The prober has been destroyed at the end of the block, and it left no exited child unreaped.
    QVERIFY(!hasUnreapedChild());
    // The first report is about the program ending.
    QVERIFY(contains(reports.lines().front(), "the probe program ended"));
}

void TestProbeProgramIcmpProber::programFailingToStartAgainIsReportedOnce()
{
    REQUIRE_READY();
    // Ready the first time; after that it cannot probe, as when its capability is gone.
    const QString marker = m_fakes->filePath(QStringLiteral("started"));
    const std::string fake = fakeProgram(
        QStringLiteral("fading"), ("if [ -e '" + marker +
                                   "' ]; then echo 'unavailable 1 no raw socket'; exit 1; fi\n"
                                   "touch '" +
                                   marker + "'\necho 'ready 1'\n")
                                      .toUtf8());
    Reports reports;
    ProbeProgramIcmpProber::Environment environment;
    environment.report = reports.sink();
    ProbeProgramIcmpProber prober(fake, environment);
    QVERIFY2(prober.available(), prober.unavailableReason().c_str());

    // Polls until at least four starts, giving up after 10 s.
    QTRY_VERIFY_WITH_TIMEOUT(prober.starts() >= 4, 10000);

    // Its end, then the first failed start; the failures after it say nothing new.
    const std::vector<std::string> lines = reports.lines();
    QCOMPARE(lines.size(), std::size_t{2});
    QVERIFY2(contains(lines[0], "the probe program ended"), lines[0].c_str());
    QVERIFY2(contains(lines[1], "cannot probe: no raw socket"), lines[1].c_str());
    const EchoResult meanwhile = prober.probeAndWait(echoHost(8));
    // EAGAIN while restarts keep failing, unlike ENOTSUP for a prober that never became available.
    QVERIFY2(meanwhile.outcome == Outcome::Failure && meanwhile.error == EAGAIN &&
                 contains(meanwhile.reason, "no raw socket"),
             describe(meanwhile));
}

void TestProbeProgramIcmpProber::programThatCannotServe_data()
{
    QTest::addColumn<QString>("program"); // a fake's name, or "plain" for the copy without
                                          // its capability
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QString>("reason");

    // An empty body means no fake is written, so the path names a file that does not exist.
    QTest::newRow("missing") << "missing" << QByteArray() << "No such file or directory";
    QTest::newRow("without its capability")
        << "plain" << QByteArray() << "cannot probe: ICMP echo is not available: raw ICMP socket";
    QTest::newRow("ending before it greets")
        << "quiet" << QByteArray("exit 4\n") << "ended before it greeted (exit status 4)";
    // 300 ms here matches the greetingPatience the test sets below.
    QTest::newRow("never greeting") << "mute" << QByteArray("exec sleep 60\n")
                                    << "did not greet within 300 ms (killed by signal 9";
    QTest::newRow("another version") << "later" << QByteArray("echo 'ready 2'\nexec sleep 60\n")
                                     << "speaks version 2 of the protocol";
    QTest::newRow("greeting otherwise")
        << "chatty" << QByteArray("echo hello\nexec sleep 60\n") << "greeted with something else";
}

void TestProbeProgramIcmpProber::programThatCannotServe()
{
    REQUIRE_READY();
    QFETCH(QString, program);
    QFETCH(QByteArray, body);
    QFETCH(QString, reason);
    // "plain" picks the copy without the capability. An empty body picks a path in the fakes
    // folder that is never written; otherwise the fake is written first.
    std::string path = program == QLatin1String("plain") ? m_plain->path()
                       : body.isEmpty()                  ? m_fakes->filePath(program).toStdString()
                                                         : fakeProgram(program, body);
    ProbeProgramIcmpProber::Environment environment;
    environment.greetingPatience = 300ms;

    ProbeProgramIcmpProber prober(path, environment);

    QVERIFY(!prober.available());
    QVERIFY2(contains(prober.unavailableReason(), reason.toStdString()) &&
                 contains(prober.unavailableReason(), path),
             prober.unavailableReason().c_str());
    QVERIFY(!prober.programPid());
    // No child is left behind, not even the never-greeting one that was killed.
    QVERIFY(!hasUnreapedChild());
    std::optional<EchoResult> atOnce;
    prober.probe(echoHost(9), {}, [&](const EchoResult &result) { atOnce = result; });
    QVERIFY(atOnce);
    // An unavailable prober fails each probe inside the call with ENOTSUP.
    QVERIFY2(atOnce->outcome == Outcome::Failure && atOnce->error == ENOTSUP, describe(*atOnce));
}

void TestProbeProgramIcmpProber::closingEndsTheProgram()
{
    REQUIRE_READY();
    m_responder->setSilent(SilentHost);
    Completions completions(1);
    pid_t program = -1;
    const auto start = std::chrono::steady_clock::now();
    {
        ProbeProgramIcmpProber prober(m_capable->path());
        program = prober.programPid().value_or(-1);
        EchoOptions patient;
        patient.timeout = 60s;
        // The probe is still in flight when the prober is destroyed at the end of this block.
        prober.probe(SilentHost, patient, completions.into(0));
    }
    // Its input closed, the program ends by itself, well before it would have been killed.
    QVERIFY(std::chrono::steady_clock::now() - start < 1s);
    // With 0 ms patience this passes only if the callback already ran during destruction.
    QVERIFY(completions.waitForAll(0ms));
    // The dropped probe is reported as cancelled.
    QVERIFY2(completions.result(0).error == ECANCELED, describe(completions.result(0)));
    QVERIFY(processGone(program));
    QVERIFY(!hasUnreapedChild());
}

void TestProbeProgramIcmpProber::leastPrivilegedChoiceTakesTheProgram()
{
    REQUIRE_READY();
    m_responder->setDelay(echoHost(11), 0ms);
    const std::unique_ptr<platform::IcmpProber> prober =
        platform::makeLeastPrivilegedIcmpProber(m_capable->path(), [](const std::string &) {});

    QVERIFY2(prober->available(), prober->unavailableReason().c_str());
    // With no group allowed a datagram ICMP socket and no privilege in this process, the choice
    // must hand back the program-based prober.
    QVERIFY(dynamic_cast<ProbeProgramIcmpProber *>(prober.get()));
    QVERIFY(prober->probeAndWait(echoHost(11)).outcome == Outcome::Reply);
}

void TestProbeProgramIcmpProber::withoutAnyWayTheChoiceSaysWhy()
{
    REQUIRE_READY();
    const std::unique_ptr<platform::IcmpProber> prober =
        platform::makeLeastPrivilegedIcmpProber(m_plain->path(), [](const std::string &) {});

    QVERIFY(!prober->available());
    const std::string reason = prober->unavailableReason();
    // The reason must mention each way that was tried: the ping group range, the capability, the
    // program's path and the capability string the program would need.
    for (const std::string &part : {std::string("ping_group_range"), std::string("CAP_NET_RAW"),
                                    m_plain->path(), std::string("cap_net_raw+ep")})
        QVERIFY2(contains(reason, part), reason.c_str());
    std::optional<EchoResult> atOnce;
    prober->probe(echoHost(11), {}, [&](const EchoResult &result) { atOnce = result; });
    QVERIFY(atOnce);
    QVERIFY2(atOnce->outcome == Outcome::Failure && atOnce->error == ENOTSUP, describe(*atOnce));
}

// Runs the slots without a GUI application. The moc include is needed because the Q_OBJECT class
// is defined in this .cpp file.
QTEST_GUILESS_MAIN(TestProbeProgramIcmpProber)
#include "tst_probeprogramicmpprober.moc"
