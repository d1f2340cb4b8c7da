/*
 * Runs each probe through a separate program spawned with posix_spawn and joined by one
 * SOCK_SEQPACKET socket pair. start() spawns it and waits for a ready greeting of the expected
 * protocol version. probe() resolves the name on the caller's thread, then under m_mutex writes
 * one request line and records its id with a deadline. The supervisor thread polls the channel and
 * an eventfd, matches result lines to ids and completes them outside the lock. Every kind of
 * trouble goes through stopProgram, which takes the program and the probes in flight out under the
 * lock, ends and reaps the process, fails those probes and leaves the channel at -1 so the
 * supervisor starts the program again.
 */
#include "platform/icmp/ProbeProgramIcmpProber.h"

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

namespace platform {

namespace {

using namespace std::chrono_literals;

// A program that ends sooner than this after its start is started again only after a pause,
// which grows from the first to the longest while it keeps doing so.
constexpr auto kShortLife = 1s;
// The pause starts at zero and each short life doubles it within these bounds: 0 becomes 100 ms,
// then 200, 400, 800, 1600, 3200, and after that it stays at 5000.
constexpr std::chrono::milliseconds kFirstRestartPause = 100ms;
constexpr std::chrono::milliseconds kLongestRestartPause = 5s;
// How long a program told to stop (its input closed) may take before it is killed: a short
// while when it has ended its output itself, longer when the prober closes.
constexpr auto kEndingPatience = 500ms;
// Used by the destructor, which closes the channel while the program may still have work in hand.
constexpr auto kShutdownPatience = 2s;

std::string errorText(int error)
{
    return std::strerror(error);
}

// The single shape of every Failure result this prober produces: outcome, errno and a reason for
// the user.
EchoResult failure(int error, std::string reason)
{
    EchoResult result;
    result.outcome = EchoResult::Outcome::Failure;
    result.error = error;
    result.reason = std::move(reason);
    return result;
}

std::string describeWaitStatus(int status)
{
    // For example, a normal exit with 3 reads "exit status 3", and a kill by SIGKILL reads "killed
    // by signal 9 (Killed)".
    if (WIFEXITED(status))
        return "exit status " + std::to_string(WEXITSTATUS(status));
    if (WIFSIGNALED(status))
        return "killed by signal " + std::to_string(WTERMSIG(status)) + " (" +
               ::strsignal(WTERMSIG(status)) + ")";
    return "wait status " + std::to_string(status);
}

bool hasEnded(pid_t pid)
{
    siginfo_t info{};
    // WNOWAIT leaves the child unreaped, so the later waitpid still collects its status. With
    // WNOHANG and no change, waitid answers 0 but leaves si_pid at the zero it was given, which
    // the comparison rules out.
    return ::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
           info.si_pid == pid;
}

// Closes the program's channel, which tells a working program to end, gives it patience to
// do so, then kills it; reaps it and answers its wait status.
int endProgram(pid_t pid, int channel, std::chrono::milliseconds patience)
{
    ::close(channel);
    // With zero patience the loop checks once and the program is killed unless it has already
    // ended.
    const auto giveUp = std::chrono::steady_clock::now() + patience;
    while (!hasEnded(pid) && std::chrono::steady_clock::now() < giveUp)
        std::this_thread::sleep_for(2ms);
    if (!hasEnded(pid))
        ::kill(pid, SIGKILL);
    int status = 0;
    // The blocking reap after the kill keeps the ended child from staying a zombie; EINTR restarts
    // it.
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return status;
}

// Releases what posix_spawn() needs once the program has been started.
struct SpawnSetup
{
    // Both objects are initialised here and destroyed on every return path of start(), including
    // early failures.
    SpawnSetup()
    {
        posix_spawn_file_actions_init(&actions);
        posix_spawnattr_init(&attributes);
    }
    ~SpawnSetup()
    {
        posix_spawn_file_actions_destroy(&actions);
        posix_spawnattr_destroy(&attributes);
    }
    SpawnSetup(const SpawnSetup &) = delete;
    SpawnSetup &operator=(const SpawnSetup &) = delete;

    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attributes;
};

} // namespace

void ProbeProgramIcmpProber::Environment::reportOnStandardError(const std::string &line)
{
    std::fprintf(stderr, "%s\n", line.c_str());
}

ProbeProgramIcmpProber::ProbeProgramIcmpProber(std::string program)
    : ProbeProgramIcmpProber(std::move(program), Environment{})
{}

// The eventfd comes first because without it the supervisor cannot be woken. A first start that
// fails leaves the reason set, so available() stays false, no supervisor runs and the program is
// never retried.
ProbeProgramIcmpProber::ProbeProgramIcmpProber(std::string program, Environment environment)
    : m_program(std::move(program)), m_environment(std::move(environment))
{
    m_wakeFd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (m_wakeFd < 0) {
        m_unavailableReason = "cannot start the probe program's supervisor: " + errorText(errno);
        return;
    }
    m_unavailableReason = start();
    if (available())
        m_supervisor = std::jthread([this](std::stop_token stop) { supervise(std::move(stop)); });
}

ProbeProgramIcmpProber::~ProbeProgramIcmpProber()
{
    // The supervisor is stopped and joined first, so nothing else touches m_running or m_inFlight
    // afterwards. wake() makes its poll() return at once.
    if (m_supervisor.joinable()) {
        m_supervisor.request_stop();
        wake();
        m_supervisor.join();
    }
    Program running;
    std::map<std::uint32_t, InFlight> abandoned;
    {
        std::lock_guard lock(m_mutex);
        // Taken out under the lock but ended and completed outside it, so completions never run
        // holding m_mutex.
        std::swap(running, m_running);
        abandoned.swap(m_inFlight);
        m_deadlines.clear();
    }
    if (running.channel >= 0)
        endProgram(running.pid, running.channel, kShutdownPatience);
    for (auto &[id, probe] : abandoned)
        probe.done(failure(ECANCELED, "the prober was closed before the reply came"));
    if (m_wakeFd >= 0)
        ::close(m_wakeFd);
}

std::optional<pid_t> ProbeProgramIcmpProber::programPid() const
{
    std::lock_guard lock(m_mutex);
    if (m_running.channel < 0)
        return std::nullopt;
    return m_running.pid;
}

std::uint64_t ProbeProgramIcmpProber::starts() const
{
    std::lock_guard lock(m_mutex);
    return m_starts;
}

std::string ProbeProgramIcmpProber::start()
{
    const std::string program = "the probe program " + m_program;
    int ends[2];
    // Both ends are close-on-exec, so the child keeps only the copies made by dup2, which do not
    // carry that flag.
    if (::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, ends) != 0)
        return "cannot start " + program + ": " + errorText(errno);
    SpawnSetup setup;
    // One socket is the program's input and output: each line goes as one message, whole
    // or not at all, and writing to a program that has ended fails instead of raising
    // SIGPIPE here.
    posix_spawn_file_actions_adddup2(&setup.actions, ends[1], STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&setup.actions, ends[1], STDOUT_FILENO);
    // A group of its own, so that a terminal's signals meant for the client leave it to
    // the client to end the program; default handling of every signal, none blocked.
    sigset_t all;
    // Default handling of all signals and an empty mask undo whatever this process ignores or
    // blocks. A process group of 0 makes the child lead a group named by its own pid.
    sigfillset(&all);
    posix_spawnattr_setsigdefault(&setup.attributes, &all);
    sigset_t none;
    sigemptyset(&none);
    posix_spawnattr_setsigmask(&setup.attributes, &none);
    posix_spawnattr_setpgroup(&setup.attributes, 0);
    posix_spawnattr_setflags(&setup.attributes, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGDEF |
                                                    POSIX_SPAWN_SETSIGMASK);
    // A copy, because posix_spawn takes non-const strings. The path is used as given, with no PATH
    // search.
    std::string argument0 = m_program;
    char *arguments[] = {argument0.data(), nullptr};
    // The program reads no environment; it starts with none.
    char *environment[] = {nullptr};
    pid_t pid = -1;
    const int spawned = ::posix_spawn(&pid, m_program.c_str(), &setup.actions, &setup.attributes,
                                      arguments, environment);
    ::close(ends[1]);
    if (spawned != 0) {
        ::close(ends[0]);
        return "cannot start " + program + ": " + errorText(spawned);
    }
    {
        std::lock_guard lock(m_mutex);
        // Counted as soon as the spawn succeeds, so a start whose greeting then fails still
        // counts.
        ++m_starts;
    }

    ProbeLineReader reader(kMaximumProbeResultLine);
    std::string line;
    std::string whyNot;
    // The greeting loop tries the buffered bytes first and polls only while the reader needs more.
    // An overlong line, no time left, a poll timeout or an end of input each stop it with a
    // reason.
    const auto giveUp = Clock::now() + m_environment.greetingPatience;
    for (ProbeLineReader::Status status = reader.next(line);
         status != ProbeLineReader::Status::Line; status = reader.next(line)) {
        // Rounded up, for example 4998.2 ms left becomes a 4999 ms poll, so the wait reaches
        // giveUp instead of timing out just before it.
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(giveUp - Clock::now());
        pollfd readable{ends[0], POLLIN, 0};
        if (status == ProbeLineReader::Status::TooLong) {
            whyNot = program + " greeted with an overlong line";
        } else if (left.count() <= 0 || ::poll(&readable, 1, int(left.count())) == 0) {
            whyNot = program + " did not greet within " +
                     std::to_string(m_environment.greetingPatience.count()) + " ms";
        } else {
            const std::ptrdiff_t received = receiveLines(ends[0], reader, false);
            if (received > 0 || (received < 0 && errno == EAGAIN))
                continue;
            whyNot = program + " ended before it greeted";
        }
        break;
    }
    if (whyNot.empty()) {
        // Checked in this order: a parseable greeting, then readiness with the program's own
        // reason, then an exact protocol version.
        const std::optional<ProbeGreeting> greeting = parseProbeGreeting(line);
        if (!greeting)
            whyNot = program + " greeted with something else than a greeting";
        else if (!greeting->ready)
            whyNot = program + " cannot probe: " + greeting->reason;
        else if (greeting->version != kProbeProtocolVersion)
            whyNot = program + " speaks version " + std::to_string(greeting->version) +
                     " of the protocol, this client version " +
                     std::to_string(kProbeProtocolVersion);
    }
    if (!whyNot.empty())
        return whyNot + " (" + describeWaitStatus(endProgram(pid, ends[0], kEndingPatience)) + ")";

    ::fcntl(ends[0], F_SETFL, ::fcntl(ends[0], F_GETFL) | O_NONBLOCK);
    // The reader is moved rather than rebuilt, which keeps any bytes it read past the greeting.
    m_results.emplace(std::move(reader));
    std::lock_guard lock(m_mutex);
    // startedAt is what stopProgram measures against kShortLife to choose the next restart pause.
    m_running = Program{pid, ends[0], Clock::now()};
    m_whyNotRunning.clear();
    return {};
}

void ProbeProgramIcmpProber::probe(const std::string &host, const EchoOptions &options,
                                   Completion done)
{
    if (!available()) {
        done(failure(ENOTSUP, m_unavailableReason));
        return;
    }
    if (!probeOptionsFit(options)) {
        done(failure(EINVAL, "invalid echo options"));
        return;
    }
    // Resolved without the lock, so a slow resolver holds up neither the supervisor nor other
    // callers.
    const Ipv4Resolution resolution = m_environment.resolve(host);
    if (!resolution.resolved) {
        EchoResult result;
        result.outcome = EchoResult::Outcome::Unresolvable;
        result.reason = resolution.reason;
        done(result);
        return;
    }
    int error = 0;
    std::string whyNot;
    bool earliest = false;
    {
        std::lock_guard lock(m_mutex);
        if (m_running.channel < 0) {
            error = EAGAIN;
            whyNot = "the probe program is not running: " + m_whyNotRunning;
        } else {
            // Skips 0 and any id still in flight. After 0xFFFFFFFF the counter wraps to 0, which
            // is skipped, so the next id is 1.
            while (m_nextId == 0 || m_inFlight.contains(m_nextId))
                ++m_nextId;
            const std::uint32_t id = m_nextId++;
            const std::string line = formatProbeRequest({id, resolution.address, options});
            // A program that does not keep up leaves its socket full: this probe fails
            // rather than hold the caller.
            if (::send(m_running.channel, line.data(), line.size(), MSG_DONTWAIT | MSG_NOSIGNAL) <
                0) {
                error = errno;
                whyNot = "cannot hand the probe to the probe program: " + errorText(error);
            } else {
                // For example, a 1000 ms timeout with the default 5000 ms grace gives 6 seconds
                // from now.
                const Deadline deadline{Clock::now() + options.timeout + m_environment.answerGrace,
                                        id};
                // Recorded only after the send succeeds, so a refused probe leaves nothing to
                // expire. Its id is still used up.
                m_inFlight.emplace(id, InFlight{deadline.first, std::move(done)});
                m_deadlines.insert(deadline);
                // Only a new earliest deadline needs a wake-up, because the supervisor's poll
                // timeout was computed from the old earliest one.
                earliest = *m_deadlines.begin() == deadline;
            }
        }
    }
    if (error != 0) {
        done(failure(error, whyNot));
        return;
    }
    if (earliest)
        wake();
}

void ProbeProgramIcmpProber::wake()
{
    const std::uint64_t one = 1;
    // A full counter already means a pending wake-up, so a failed write loses nothing.
    [[maybe_unused]] const ssize_t written = ::write(m_wakeFd, &one, sizeof one);
}

void ProbeProgramIcmpProber::supervise(std::stop_token stop)
{
    while (!stop.stop_requested()) {
        int channel = -1;
        {
            std::lock_guard lock(m_mutex);
            // Only this thread changes m_running while the supervisor runs, so the copied channel
            // stays open through this round.
            channel = m_running.channel;
        }
        if (channel < 0) {
            // A start after a pause does not reset m_restartPause; only stopProgram does, once a
            // program has outlived kShortLife.
            if (!pauseBeforeRestart(stop))
                break;
            const std::string whyNot = start();
            if (!whyNot.empty()) {
                bool news = false;
                {
                    std::lock_guard lock(m_mutex);
                    news = whyNot != m_whyNotRunning;
                    m_whyNotRunning = whyNot;
                }
                // A program that keeps failing to start is reported once, not every pause.
                if (news)
                    m_environment.report(whyNot);
                m_restartPause =
                    std::clamp(m_restartPause * 2, kFirstRestartPause, kLongestRestartPause);
            }
            continue;
        }
        pollfd watched[2] = {{channel, POLLIN, 0}, {m_wakeFd, POLLIN, 0}};
        std::vector<Finished> finished;
        // The timeout comes from the nearest deadline, or -1 to wait forever when no probe is in
        // flight.
        if (::poll(watched, 2, millisecondsToNextDeadline()) < 0) {
            if (errno == EINTR)
                continue;
            stopProgram(errno, "cannot wait for the probe program: " + errorText(errno), finished);
        } else {
            if ((watched[1].revents & POLLIN) != 0) {
                std::uint64_t count = 0;
                // Reading the eventfd resets its counter to zero, so the next poll() does not wake
                // for the same wake() again.
                [[maybe_unused]] const ssize_t read = ::read(m_wakeFd, &count, sizeof count);
            }
            // POLLHUP and POLLERR go to readResults too, where the receive reports the end or the
            // error.
            if ((watched[0].revents & (POLLIN | POLLHUP | POLLERR)) != 0)
                readResults(finished);
            // Runs after every wake-up, including a wake-up that only announced a new probe.
            expireDeadlines(finished);
        }
        // Completions run here with no lock held, so a completion may call probe() again.
        for (Finished &one : finished)
            one.done(one.result);
    }
}

bool ProbeProgramIcmpProber::pauseBeforeRestart(const std::stop_token &stop)
{
    if (m_restartPause > std::chrono::milliseconds::zero()) {
        std::mutex mutex;
        std::condition_variable_any stopped;
        std::unique_lock lock(mutex);
        // The predicate is always false, so the wait lasts the whole pause unless a stop request
        // cuts it short.
        stopped.wait_for(lock, stop, m_restartPause, [] { return false; });
    }
    return !stop.stop_requested();
}

// What waits now; more that comes meanwhile wakes the next poll().
void ProbeProgramIcmpProber::readResults(std::vector<Finished> &finished)
{
    const std::ptrdiff_t received = receiveLines(m_running.channel, *m_results, false);
    // A program that ended with requests unread leaves its socket reset rather than ended.
    if (received == 0 || (received < 0 && errno == ECONNRESET)) {
        // The program most likely ended by itself, so it gets a short patience before it is
        // killed.
        stopProgram(EPIPE, "the probe program ended", finished, kEndingPatience);
        return;
    }
    if (received < 0) {
        // EAGAIN only means that nothing more was waiting this time.
        if (errno != EAGAIN)
            stopProgram(errno, "cannot read from the probe program: " + errorText(errno), finished);
        return;
    }
    std::string line;
    for (ProbeLineReader::Status status = m_results->next(line);
         status != ProbeLineReader::Status::NeedMore; status = m_results->next(line)) {
        const std::optional<ProbeResult> result =
            status == ProbeLineReader::Status::Line ? parseProbeResult(line) : std::nullopt;
        if (!result) {
            stopProgram(EPROTO, "the probe program sent something else than a result", finished);
            return;
        }
        std::unique_lock lock(m_mutex);
        const auto found = m_inFlight.find(result->id);
        if (found == m_inFlight.end()) {
            // Unlocked first, because stopProgram takes m_mutex itself and std::mutex is not
            // recursive.
            lock.unlock();
            stopProgram(EPROTO, "the probe program answered a probe it was not given", finished);
            return;
        }
        finished.push_back({std::move(found->second.done), result->result});
        // The deadline stored with the probe rebuilds the exact key that probe() inserted.
        m_deadlines.erase({found->second.deadline, result->id});
        m_inFlight.erase(found);
    }
}

void ProbeProgramIcmpProber::expireDeadlines(std::vector<Finished> &finished)
{
    bool overdue = false;
    {
        std::lock_guard lock(m_mutex);
        // Any single overdue probe ends the whole program and fails every probe in flight, not
        // only the late one.
        overdue = !m_deadlines.empty() && m_deadlines.begin()->first <= Clock::now();
    }
    if (overdue)
        stopProgram(ETIMEDOUT,
                    "the probe program left a probe unanswered " +
                        std::to_string(m_environment.answerGrace.count()) + " ms past its timeout",
                    finished);
}

void ProbeProgramIcmpProber::stopProgram(int error, const std::string &reason,
                                         std::vector<Finished> &finished,
                                         std::chrono::milliseconds patience)
{
    Program stopping;
    std::map<std::uint32_t, InFlight> failed;
    {
        std::lock_guard lock(m_mutex);
        std::swap(stopping, m_running);
        failed.swap(m_inFlight);
        m_deadlines.clear();
    }
    // Ended outside the lock, because this may wait up to patience. In the meantime probe()
    // already finds the channel at -1 and fails with EAGAIN.
    const std::string how =
        reason + " (" + describeWaitStatus(endProgram(stopping.pid, stopping.channel, patience)) +
        ")";
    {
        std::lock_guard lock(m_mutex);
        m_whyNotRunning = how;
    }
    // For example, a program that lived 300 ms moves the pause from 0 to 100 ms, while one that
    // lived a minute resets it to zero, so the restart comes at once.
    m_restartPause = Clock::now() - stopping.startedAt < kShortLife
                         ? std::clamp(m_restartPause * 2, kFirstRestartPause, kLongestRestartPause)
                         : std::chrono::milliseconds::zero();
    m_environment.report(how + "; starting it again");
    for (auto &[id, probe] : failed)
        finished.push_back({std::move(probe.done), failure(error, how)});
}

int ProbeProgramIcmpProber::millisecondsToNextDeadline()
{
    std::lock_guard lock(m_mutex);
    if (m_deadlines.empty())
        return -1;
    const auto left = m_deadlines.begin()->first - Clock::now();
    // An overdue deadline gives 0, so poll() returns at once and expireDeadlines handles it.
    if (left <= Clock::duration::zero())
        return 0;
    // Rounded up, so that the wait never ends just before the deadline.
    return static_cast<int>(std::chrono::ceil<std::chrono::milliseconds>(left).count());
}

} // namespace platform
