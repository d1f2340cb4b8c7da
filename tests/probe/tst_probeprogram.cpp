#include "platform/icmp/ProbeProtocol.h"

#include "support/EchoHosts.h"
#include "support/Unprivileged.h"

#include <QTest>

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <set>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <thread>
#include <unistd.h>

using platform::EchoResult;
using platform::ProbeResult;
using testsupport::Account;
using testsupport::ProgramCopy;
using Outcome = EchoResult::Outcome;
using namespace std::chrono_literals;

namespace {

// Hosts behind the echo responder of the test's namespace.
const std::string EchoHost = "10.77.0.1";
const std::string SilentHost = "10.77.0.2";
constexpr auto Patience = 10s;
// The typical echo of several must be measured within this of the delay the responder
// applied; other work on the machine may hold up any single one.
constexpr auto Slack = 1ms;
constexpr int EchoesPerCheck = 5;

std::uint32_t address(const std::string &dotted)
{
    in_addr bytes{};
    ::inet_pton(AF_INET, dotted.c_str(), &bytes);
    return bytes.s_addr;
}

// The program started as the client starts it, on one socket pair for its standard input
// and output, with its standard error on a pipe of its own, as a given account.
class ProgramRun
{
public:
    ProgramRun(const std::string &program, const std::optional<Account> &as,
               const std::vector<std::string> &arguments = {})
    {
        int ends[2];
        int errors[2];
        if (::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, ends) != 0 ||
            ::pipe2(errors, O_CLOEXEC) != 0)
            return;
        std::vector<std::string> words{program};
        words.insert(words.end(), arguments.begin(), arguments.end());
        std::vector<char *> argv;
        for (std::string &word : words)
            argv.push_back(word.data());
        argv.push_back(nullptr);
        char *environment[] = {nullptr};
        m_pid = ::fork();
        if (m_pid == 0) {
            // Only system calls between fork and exec: the test process has threads.
            ::dup2(ends[1], STDIN_FILENO);
            ::dup2(ends[1], STDOUT_FILENO);
            ::dup2(errors[1], STDERR_FILENO);
            if (as && (::syscall(SYS_setgroups, 1, &as->gid) != 0 ||
                       ::syscall(SYS_setresgid, as->gid, as->gid, as->gid) != 0 ||
                       ::syscall(SYS_setresuid, as->uid, as->uid, as->uid) != 0))
                ::_exit(126);
            ::execve(argv[0], argv.data(), environment);
            ::_exit(127);
        }
        ::close(ends[1]);
        ::close(errors[1]);
        m_channel = ends[0];
        m_errors = errors[0];
    }
    ~ProgramRun()
    {
        if (m_pid > 0 && !m_status) {
            ::kill(m_pid, SIGKILL);
            ::waitpid(m_pid, nullptr, 0);
        }
        ::close(m_channel);
        ::close(m_errors);
    }
    ProgramRun(const ProgramRun &) = delete;
    ProgramRun &operator=(const ProgramRun &) = delete;

    pid_t pid() const { return m_pid; }

    bool send(const std::string &bytes)
    {
        return ::send(m_channel, bytes.data(), bytes.size(), MSG_NOSIGNAL) == ssize_t(bytes.size());
    }
    // The next message the program wrote; nothing once it has ended or after patience.
    std::optional<std::string> readMessage(std::chrono::milliseconds patience = Patience)
    {
        pollfd readable{m_channel, POLLIN, 0};
        if (::poll(&readable, 1, int(patience.count())) != 1)
            return std::nullopt;
        std::string message(65536, '\0');
        const ssize_t received = ::recv(m_channel, message.data(), message.size(), 0);
        if (received <= 0)
            return std::nullopt;
        message.resize(std::size_t(received));
        return message;
    }
    // The next message as a single line, without its '\n'.
    std::optional<std::string> readLine(std::chrono::milliseconds patience = Patience)
    {
        std::optional<std::string> message = readMessage(patience);
        if (!message || message->back() != '\n' || message->find('\n') != message->size() - 1)
            return std::nullopt;
        message->pop_back();
        return message;
    }
    void endInput() { ::shutdown(m_channel, SHUT_WR); }
    // The program's wait status once it has ended; nothing when it still runs after patience.
    std::optional<int> waitForEnd(std::chrono::milliseconds patience = Patience)
    {
        const auto giveUp = std::chrono::steady_clock::now() + patience;
        while (!m_status) {
            int status = 0;
            if (::waitpid(m_pid, &status, WNOHANG) == m_pid)
                m_status = status;
            else if (std::chrono::steady_clock::now() >= giveUp)
                break;
            else
                std::this_thread::sleep_for(5ms);
        }
        return m_status;
    }
    // What the program wrote to its standard error; call it once it has ended.
    std::string errors()
    {
        std::string text;
        char buffer[4096];
        for (ssize_t got; (got = ::read(m_errors, buffer, sizeof buffer)) > 0;)
            text.append(buffer, std::size_t(got));
        return text;
    }

private:
    pid_t m_pid = -1;
    int m_channel = -1;
    int m_errors = -1;
    std::optional<int> m_status;
};

int exitStatus(const std::optional<int> &status)
{
    return status && WIFEXITED(*status) ? WEXITSTATUS(*status) : -1;
}

QByteArray describe(const std::optional<std::string> &line)
{
    return line ? QByteArray::fromStdString(*line) : QByteArray("(no line)");
}

} // namespace

// The probe program on its own, run as an unprivileged user against hosts behind the echo
// responder in a network namespace of the test's, with a copy of the program given its
// capability as the package gives it.
class TestProbeProgram : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();

    void measuresTheDelayTheResponderApplied_data();
    void measuresTheDelayTheResponderApplied();
    void holdsNoCapabilityWhileItServes();
    void withoutItsCapabilitySaysWhy();
    void refusesOtherPrivileges_data();
    void refusesOtherPrivileges();
    void refusesWhatIsNotARequest_data();
    void refusesWhatIsNotARequest();
    void endsWithItsInput();
    void resultsTravelInWholeLinesAndMessagesOfTheirSize();

private:
    // Skips the test unless the namespace, the responder and the program's copies are there.
    bool ready();

    bool m_namespaced = false;
    QString m_skipReason;
    std::string m_notReady;
    std::optional<Account> m_nobody;
    std::unique_ptr<testsupport::TunEchoResponder> m_responder;
    std::unique_ptr<ProgramCopy> m_capable;
};

void TestProbeProgram::initTestCase()
{
    m_nobody = testsupport::nobody();
    m_namespaced = testsupport::enterPrivateNetworkNamespace(&m_skipReason);
    if (!m_namespaced) {
        m_notReady = m_skipReason.toStdString();
        return;
    }
    m_responder = testsupport::startEchoHosts(&m_notReady);
    QVERIFY2(m_responder, m_notReady.c_str());
    if (!m_responder->ok()) {
        m_notReady = m_responder->error();
        return;
    }
    m_capable = std::make_unique<ProgramCopy>("cap_net_raw+ep");
    if (!m_capable->ok())
        m_notReady = m_capable->error();
    else if (!m_nobody)
        m_notReady = "needs the account nobody";
}

bool TestProbeProgram::ready()
{
    return m_notReady.empty();
}

#define REQUIRE_READY()                                                                            \
    if (!ready())                                                                                  \
    QSKIP(m_notReady.c_str())

void TestProbeProgram::measuresTheDelayTheResponderApplied_data()
{
    QTest::addColumn<int>("delayMs");
    for (const int delay : {0, 1, 10, 45, 1000})
        QTest::addRow("%d ms", delay) << delay;
}

void TestProbeProgram::measuresTheDelayTheResponderApplied()
{
    REQUIRE_READY();
    QFETCH(int, delayMs);
    m_responder->setDelay(EchoHost, std::chrono::milliseconds(delayMs));
    m_responder->takeAnswered();
    ProgramRun run(m_capable->path(), m_nobody);
    QCOMPARE(describe(run.readLine()), QByteArray("ready 1"));

    // One echo at a time, so that each answer the responder records is this one's.
    std::vector<std::chrono::microseconds> errors;
    for (std::uint32_t id = 1; id <= EchoesPerCheck; ++id) {
        QVERIFY(run.send(platform::formatProbeRequest({id, address(EchoHost), {56, 64, 4000ms}})));
        const std::optional<std::string> line = run.readLine();
        const std::optional<ProbeResult> result =
            line ? platform::parseProbeResult(*line) : std::nullopt;
        QVERIFY2(result, describe(line));
        QCOMPARE(result->id, id);
        QVERIFY2(result->result.outcome == Outcome::Reply, describe(line));
        for (int wait = 0; wait < 100 && m_responder->answersInProgress() > 0; ++wait)
            std::this_thread::sleep_for(10ms);
        const std::vector<testsupport::AnsweredEcho> answered = m_responder->takeAnswered();
        QCOMPARE(answered.size(), std::size_t{1});
        QVERIFY(answered.front().kernelStamped);
        // The round trip by the program's kernel stamps and the delay by the responder's
        // stamps on its device differ only by the few microseconds the echo spends between
        // the two: the stamps on the device are taken a little outside the program's.
        const auto error =
            result->result.elapsed -
            std::chrono::duration_cast<std::chrono::microseconds>(answered.front().applied);
        QVERIFY2(result->result.elapsed >= std::chrono::milliseconds(delayMs) && error > -Slack,
                 describe(line) + ", applied " +
                     QByteArray::number(qlonglong(answered.front().applied.count())) + " ns");
        errors.push_back(error);
    }
    std::sort(errors.begin(), errors.end());
    QVERIFY2(errors[errors.size() / 2] < Slack,
             "median error " + QByteArray::number(qlonglong(errors[errors.size() / 2].count())) +
                 " us");
}

void TestProbeProgram::holdsNoCapabilityWhileItServes()
{
    REQUIRE_READY();
    char capability[64];
    QVERIFY2(::getxattr(m_capable->path().c_str(), "security.capability", capability,
                        sizeof capability) > 0,
             "the copy has no file capability");
    ProgramRun run(m_capable->path(), m_nobody);
    QCOMPARE(describe(run.readLine()), QByteArray("ready 1"));

    // It opened its raw socket with the capability and then gave up every one, and the
    // means to gain any again; the socket still works.
    const std::string process = std::to_string(run.pid());
    for (const char *set : {"CapEff", "CapPrm", "CapInh", "CapAmb"})
        QCOMPARE(testsupport::statusField(process, set), std::string("0000000000000000"));
    QCOMPARE(testsupport::statusField(process, "NoNewPrivs"), std::string("1"));
    const std::string nobody = std::to_string(m_nobody->uid);
    QCOMPARE(testsupport::statusField(process, "Uid"),
             nobody + "\t" + nobody + "\t" + nobody + "\t" + nobody);
    m_responder->setDelay(EchoHost, 0ms);
    QVERIFY(run.send(platform::formatProbeRequest({1, address(EchoHost), {}})));
    const std::optional<std::string> line = run.readLine();
    QVERIFY2(line && line->starts_with("1 reply "), describe(line));
}

void TestProbeProgram::withoutItsCapabilitySaysWhy()
{
    REQUIRE_READY();
    ProgramCopy plain("");
    QVERIFY2(plain.ok(), plain.error().c_str());
    ProgramRun run(plain.path(), m_nobody);

    const std::optional<std::string> greeting = run.readLine();
    QVERIFY2(greeting && greeting->starts_with("unavailable 1 ") &&
                 greeting->find("CAP_NET_RAW") != std::string::npos,
             describe(greeting));
    QCOMPARE(exitStatus(run.waitForEnd()), 1);
}

void TestProbeProgram::refusesOtherPrivileges_data()
{
    QTest::addColumn<QString>("capabilities");
    QTest::addColumn<int>("mode");
    QTest::addColumn<bool>("asRoot");
    QTest::addColumn<QString>("reason");

    QTest::newRow("run by root") << "cap_net_raw+ep" << 0755 << true << "runs as root";
    QTest::newRow("set-user-ID root") << "" << 04755 << false << "set-user-ID";
    QTest::newRow("set-group-ID root") << "cap_net_raw+ep" << 02755 << false << "set-group-ID";
    QTest::newRow("a capability more")
        << "cap_net_raw,cap_net_admin+ep" << 0755 << false << "beyond CAP_NET_RAW";
}

void TestProbeProgram::refusesOtherPrivileges()
{
    REQUIRE_READY();
    QFETCH(QString, capabilities);
    QFETCH(int, mode);
    QFETCH(bool, asRoot);
    QFETCH(QString, reason);
    ProgramCopy copy(capabilities.toStdString(), mode_t(mode));
    QVERIFY2(copy.ok(), copy.error().c_str());
    m_responder->setDelay(EchoHost, 0ms);
    const std::uint64_t seenBefore = m_responder->requestsSeen();

    ProgramRun run(copy.path(), asRoot ? std::nullopt : m_nobody);
    run.send(platform::formatProbeRequest({1, address(EchoHost), {}}));

    // It ends before it greets, having sent nothing.
    QCOMPARE(exitStatus(run.waitForEnd()), 3);
    QCOMPARE(describe(run.readLine(0ms)), QByteArray("(no line)"));
    const std::string errors = run.errors();
    QVERIFY2(errors.find("refuses to run") != std::string::npos &&
                 errors.find(reason.toStdString()) != std::string::npos,
             errors.c_str());
    QCOMPARE(m_responder->requestsSeen(), seenBefore);
}

void TestProbeProgram::refusesWhatIsNotARequest_data()
{
    QTest::addColumn<QByteArray>("bytes");

    QTest::newRow("a name") << QByteArray("1 localhost 56 64 4000\n");
    QTest::newRow("a field more") << QByteArray("1 10.77.0.1 56 64 4000 0\n");
    QTest::newRow("TTL 0") << QByteArray("1 10.77.0.1 56 0 4000\n");
    QTest::newRow("data beyond a datagram") << QByteArray("1 10.77.0.1 65508 64 4000\n");
    QTest::newRow("carriage return") << QByteArray("1 10.77.0.1 56 64 4000\r\n");
    QTest::newRow("NUL") << QByteArray("1 10.77.0.1\0 56 64 4000\n", 24);
    QTest::newRow("an overlong line, never ended") << QByteArray(100, '1');
    QTest::newRow("shell") << QByteArray("$(touch /tmp/x)\n");
}

void TestProbeProgram::refusesWhatIsNotARequest()
{
    REQUIRE_READY();
    QFETCH(QByteArray, bytes);
    m_responder->setDelay(EchoHost, 0ms);
    const std::uint64_t seenBefore = m_responder->requestsSeen();
    ProgramRun run(m_capable->path(), m_nobody);
    QCOMPARE(describe(run.readLine()), QByteArray("ready 1"));

    QVERIFY(run.send(bytes.toStdString()));

    QCOMPARE(exitStatus(run.waitForEnd()), 2);
    QCOMPARE(describe(run.readLine(0ms)), QByteArray("(no line)"));
    const std::string errors = run.errors();
    QVERIFY2(errors.find("not a request") != std::string::npos ||
                 errors.find("longer than") != std::string::npos,
             errors.c_str());
    QCOMPARE(m_responder->requestsSeen(), seenBefore);
}

void TestProbeProgram::endsWithItsInput()
{
    REQUIRE_READY();
    m_responder->setSilent(SilentHost);
    const std::uint64_t seenBefore = m_responder->requestsSeen();
    ProgramRun run(m_capable->path(), m_nobody);
    QCOMPARE(describe(run.readLine()), QByteArray("ready 1"));
    QVERIFY(run.send(platform::formatProbeRequest({5, address(SilentHost), {56, 64, 60000ms}})));
    // The echo is out before the input ends.
    for (int wait = 0; wait < 200 && m_responder->requestsSeen() == seenBefore; ++wait)
        std::this_thread::sleep_for(10ms);

    run.endInput();

    // The probe still out is cancelled, and the program ends at once, not after the timeout.
    const std::optional<std::string> line = run.readLine();
    const std::optional<ProbeResult> result =
        line ? platform::parseProbeResult(*line) : std::nullopt;
    QVERIFY2(result && result->id == 5 && result->result.outcome == Outcome::Failure &&
                 result->result.error == ECANCELED,
             describe(line));
    QCOMPARE(exitStatus(run.waitForEnd(2s)), 0);
}

void TestProbeProgram::resultsTravelInWholeLinesAndMessagesOfTheirSize()
{
    REQUIRE_READY();
    m_responder->setSilent(SilentHost);
    ProgramRun run(m_capable->path(), m_nobody);
    QCOMPARE(describe(run.readLine()), QByteArray("ready 1"));

    // Many probes that time out while the program is stopped: once it goes on, their
    // results go out in one round, more than one message holds.
    constexpr std::uint32_t Probes = 400;
    const std::uint64_t seenBefore = m_responder->requestsSeen();
    for (std::uint32_t id = 1; id <= Probes; ++id)
        QVERIFY(run.send(platform::formatProbeRequest({id, address(SilentHost), {56, 64, 100ms}})));
    for (int wait = 0; wait < 500 && m_responder->requestsSeen() < seenBefore + Probes; ++wait)
        std::this_thread::sleep_for(10ms);
    QCOMPARE(m_responder->requestsSeen(), seenBefore + Probes);
    QCOMPARE(::kill(run.pid(), SIGSTOP), 0);
    std::this_thread::sleep_for(300ms);
    QCOMPARE(::kill(run.pid(), SIGCONT), 0);

    std::set<std::uint32_t> answered;
    int messages = 0;
    while (answered.size() < Probes) {
        const std::optional<std::string> message = run.readMessage();
        QVERIFY2(message, QByteArray::number(qulonglong(answered.size())) + " answered");
        QVERIFY(message->size() <= platform::kMaximumProbeMessage && message->back() == '\n');
        ++messages;
        platform::ProbeLineReader reader(platform::kMaximumProbeResultLine);
        reader.append(*message);
        std::string line;
        while (reader.next(line) == platform::ProbeLineReader::Status::Line) {
            const std::optional<ProbeResult> result = platform::parseProbeResult(line);
            QVERIFY2(result && result->result.outcome == Outcome::Timeout, line.c_str());
            QVERIFY(answered.insert(result->id).second);
        }
    }
    QVERIFY2(messages > 1 && messages < int(Probes), QByteArray::number(messages));
    QCOMPARE(*answered.rbegin(), Probes);
}

QTEST_GUILESS_MAIN(TestProbeProgram)
#include "tst_probeprogram.moc"
