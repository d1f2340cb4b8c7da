#pragma once

#include "platform/icmp/IcmpProber.h"
#include "platform/icmp/Ipv4Resolver.h"
#include "platform/icmp/ProbeProtocol.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <sys/types.h>
#include <thread>
#include <utility>
#include <vector>

namespace platform {

// Probes through the probe program (taverin-probe), for a process that may open no ICMP
// socket itself: the program holds the raw socket its file capability lets it open, and
// this process hands it one request line per probe and reads one result line back (see
// ProbeProtocol.h). Names are resolved here, so the program only ever sees addresses.
//
// The program is started at construction (available() tells whether it greeted ready) and
// talks over one socket pair on its standard input and output; its standard error is this
// process's. A supervising thread reads the results, completes the probes and watches the
// program: when it ends, sends a line that is not a valid result, or leaves a probe
// unanswered for answerGrace past the probe's timeout, the probes in flight fail (Failure,
// with EPIPE, EPROTO or ETIMEDOUT), the trouble is reported and the program is started
// again, at once the first time and after growing pauses while it keeps ending soon after
// its start. Probes made while no program runs fail at once (EAGAIN).
//
// Threads: results complete on the supervising thread; results known before anything is
// handed over (unavailable, bad options, unresolvable name, no program, a full socket)
// complete on the calling thread before probe() returns. Names are resolved on the calling
// thread. Destruction closes the program's input, waits a moment for it to end (then kills
// it) and completes the probes still in flight with Failure (ECANCELED) on the destroying
// thread. No probe() call may run concurrently with the destructor.
class ProbeProgramIcmpProber : public IcmpProber
{
public:
    struct Environment
    {
        std::function<Ipv4Resolution(const std::string &)> resolve = resolveIpv4;
        // Told, one line at a time, when the program ends or misbehaves.
        std::function<void(const std::string &)> report = reportOnStandardError;
        // How long after a probe's timeout its result may still come.
        std::chrono::milliseconds answerGrace{5000};
        // How long the program may take to greet after its start.
        std::chrono::milliseconds greetingPatience{5000};

        static void reportOnStandardError(const std::string &line);
    };

    explicit ProbeProgramIcmpProber(std::string program);
    ProbeProgramIcmpProber(std::string program, Environment environment);
    ProbeProgramIcmpProber(const ProbeProgramIcmpProber &) = delete;
    ProbeProgramIcmpProber &operator=(const ProbeProgramIcmpProber &) = delete;
    ~ProbeProgramIcmpProber() override;

    void probe(const std::string &host, const EchoOptions &options, Completion done) override;
    bool available() const override { return m_unavailableReason.empty(); }
    std::string unavailableReason() const override { return m_unavailableReason; }

    // The running program's process id; nothing while none runs.
    std::optional<pid_t> programPid() const;
    // How many times a program was started, the first one included.
    std::uint64_t starts() const;

private:
    using Clock = std::chrono::steady_clock;
    using Deadline = std::pair<Clock::time_point, std::uint32_t>;

    // One started program: its process and this end of its socket pair.
    struct Program
    {
        pid_t pid = -1;
        int channel = -1;
        Clock::time_point startedAt;
    };
    struct InFlight
    {
        Clock::time_point deadline;
        Completion done;
    };
    struct Finished
    {
        Completion done;
        EchoResult result;
    };

    // Starts the program and reads its greeting; empty when it is ready, else why not.
    std::string start();
    void supervise(std::stop_token stop);
    bool pauseBeforeRestart(const std::stop_token &stop);
    void readResults(std::vector<Finished> &finished);
    void expireDeadlines(std::vector<Finished> &finished);
    // Ends the program (killing it unless it ends by itself within patience), reaps it and
    // fails the probes in flight with error and reason plus how the program ended.
    void stopProgram(int error, const std::string &reason, std::vector<Finished> &finished,
                     std::chrono::milliseconds patience = std::chrono::milliseconds::zero());
    int millisecondsToNextDeadline();
    void wake();

    const std::string m_program;
    Environment m_environment;
    std::string m_unavailableReason;
    int m_wakeFd = -1;
    std::chrono::milliseconds m_restartPause{0}; // the supervisor's own
    std::optional<ProbeLineReader> m_results;    // the supervisor's own, per program

    mutable std::mutex m_mutex; // guards the members below
    Program m_running;          // channel -1 while none runs
    std::string m_whyNotRunning;
    std::uint64_t m_starts = 0;
    std::uint32_t m_nextId = 1;
    std::map<std::uint32_t, InFlight> m_inFlight;
    std::set<Deadline> m_deadlines;

    std::jthread m_supervisor; // last, so that it stops before the members it uses go
};

} // namespace platform
