// Measures the ICMP prober against fping at the same moments of the same run, each judged
// against the truth (the delay the echo responder applied to that very request), and the
// batch latency test's pacing and headroom, inside two network namespaces of its own (see
// icmp/Topology.h). Our prober runs over its own raw and datagram sockets and through the
// probe program (taverin-probe, a copy given cap_net_raw+ep and run by nobody, as for a
// desktop user). Needs root, fping and nftables; skips with exit code 77 without them.
// Prints PASS or FAIL for each goal and exits with 1 when one was missed.
//
//   bench_icmp [--repetitions N (default 20, at least 5)]
//              [--only accuracy|pacing|throughput|memory|stall]

#include "icmp/BatchHarness.h"
#include "icmp/Fping.h"
#include "icmp/Measurements.h"
#include "icmp/TimestampingProber.h"
#include "icmp/Topology.h"

#include "app/Services.h"
#include "latency/PacingSchedule.h"
#include "platform/icmp/LinuxIcmpProber.h"
#include "support/TestEnvironment.h"
#include "support/Unprivileged.h"

#include <QApplication>
#include <QFile>
#include <QFileInfo>
#include <QTimer>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <functional>
#include <latch>
#include <mutex>
#include <sched.h>
#include <semaphore>
#include <sys/utsname.h>
#include <thread>
#include <unistd.h>

namespace {

using namespace std::chrono_literals;
using platform::EchoResult;
using platform::LinuxIcmpProber;
using Clock = std::chrono::steady_clock;
using Micros = std::chrono::microseconds;

constexpr int SkipExitCode = 77;
constexpr auto ReplyTimeout = 4000ms; // the batch test's
constexpr int KernelHosts = 50;
constexpr int DeadHosts = 10;
// The delays of the hosts behind the echo responder. Each has its own, spaced wider than
// the jitter of a busy machine, so that a reply matched to the wrong host shows; the last
// two straddle the timeout.
constexpr std::array EchoDelaysMs = {1,  4,  7,  10, 14, 18, 22, 26,  30,   35,   40,  45,
                                     50, 56, 62, 70, 78, 86, 94, 200, 1000, 3990, 4010};
// Room for each tool's echo hosts: the delayed ones and a silent one.
constexpr int EchoHostsPerTool = 32;
static_assert(EchoDelaysMs.size() < EchoHostsPerTool);
constexpr Micros JustInTime = std::chrono::milliseconds(EchoDelaysMs[EchoDelaysMs.size() - 2]);
constexpr Micros JustTooLate = std::chrono::milliseconds(EchoDelaysMs.back());

double microseconds(Clock::duration duration)
{
    return double(std::chrono::duration_cast<std::chrono::nanoseconds>(duration).count()) / 1e3;
}

double milliseconds(Clock::duration duration)
{
    return microseconds(duration) / 1e3;
}

std::string format(const char *pattern, auto... values)
{
    char text[256];
    std::snprintf(text, sizeof text, pattern, values...);
    return text;
}

void printSummary(const std::string &label, const std::vector<double> &samples, const char *unit)
{
    const bench::Summary summary = bench::summarize(samples);
    std::printf("  %-44s n=%-5zu median %9.3f  p95 %9.3f  p99 %9.3f  max %9.3f %s\n", label.c_str(),
                summary.count, summary.median, summary.p95, summary.p99, summary.max, unit);
}

// The calling thread's time on a CPU and waiting in a run queue for one, from the
// scheduler's statistics.
struct ThreadTimes
{
    double runningMs = 0;
    double waitingMs = 0;
};

ThreadTimes threadTimes()
{
    std::ifstream schedstat("/proc/thread-self/schedstat");
    double runningNs = 0;
    double waitingNs = 0;
    schedstat >> runningNs >> waitingNs;
    return {runningNs / 1e6, waitingNs / 1e6};
}

void printResources(const char *label, const bench::ResourceSnapshot &before,
                    const bench::ResourceSnapshot &after)
{
    std::printf("  resources, %s: CPU %.3f s, RSS %ld -> %ld KiB, open descriptors %d -> %d\n",
                label, double((after.cpu - before.cpu).count()) / 1e6, before.rssKiB, after.rssKiB,
                before.openDescriptors, after.openDescriptors);
}

// ---- Hosts and sweeps ------------------------------------------------------------------

struct Host
{
    std::string address;
    std::optional<Micros> delay; // the configured reply delay; nothing: never answers
    bool kernel = false;         // answered by the kernel at once
};

bool shouldAnswer(const Host &host)
{
    return host.delay && *host.delay < ReplyTimeout;
}

// Each tool has echo hosts of its own, with the same delays, so that every request the
// responder answers tells which tool sent it; they come first, so that the start of a
// sweep shows at the responder. Hosts answered by the kernel or dead are shared. The lists
// of all tools line up: entry i of each gets its request at the same moment.
std::vector<Host> sweepHosts(testsupport::TunEchoResponder *responder, int tool)
{
    std::vector<Host> hosts;
    if (responder != nullptr) {
        const int first = tool * EchoHostsPerTool;
        for (std::size_t index = 0; index < EchoDelaysMs.size(); ++index) {
            const Host host{bench::Topology::echoHost(first + int(index)),
                            std::chrono::milliseconds(EchoDelaysMs[index]), false};
            responder->setDelay(host.address, *host.delay);
            hosts.push_back(host);
        }
        const std::string silent = bench::Topology::echoHost(first + int(EchoDelaysMs.size()));
        responder->setSilent(silent);
        hosts.push_back({silent, std::nullopt, false});
    }
    for (int index = 0; index < KernelHosts; ++index)
        hosts.push_back({bench::Topology::kernelHost(index), Micros(0), true});
    for (int index = 0; index < DeadHosts; ++index)
        hosts.push_back({bench::Topology::deadHost(index), std::nullopt, false});
    return hosts;
}

// Waits until fping's first echo reaches the responder, so that ours follow fping's
// within a fraction of a millisecond and a hold-up of the machine meets all alike.
void waitForFirstRequest(const testsupport::TunEchoResponder *responder)
{
    if (responder == nullptr)
        return;
    const std::uint64_t before = responder->requestsSeen();
    const auto giveUp = Clock::now() + 2s;
    while (responder->requestsSeen() == before && Clock::now() < giveUp)
        std::this_thread::sleep_for(20us);
}

std::vector<std::string> addressesOf(const std::vector<Host> &hosts)
{
    std::vector<std::string> addresses;
    for (const Host &host : hosts)
        addresses.push_back(host.address);
    return addresses;
}

// Every host's round trip in one sweep; nothing where no reply counted.
using Sweep = std::map<std::string, std::optional<Micros>>;
// The delay the responder applied to each of a tool's echo hosts in one sweep.
using AppliedDelays = std::map<std::string, std::chrono::nanoseconds>;

struct Tool
{
    std::string name;
    std::vector<Host> hosts;
    std::vector<Sweep> sweeps;
    std::vector<AppliedDelays> applied; // one per sweep
    std::vector<double> wallMs;         // from the first request to the last result
};

struct ProberTool
{
    platform::IcmpProber *prober;
    Tool *tool;
};

// One echo to every host of each tool, in fping's order and at fping's interval, so that
// all tools' echoes meet the same moment of a busy machine. Answers the CPU time the
// process used meanwhile, in milliseconds.
double sweepOurs(const std::vector<ProberTool> &tools, std::chrono::milliseconds interval)
{
    std::mutex mutex;
    std::vector<Sweep> sweeps(tools.size());
    const auto start = Clock::now();
    std::vector<Clock::time_point> lastResult(tools.size(), start);
    const std::size_t hostCount = tools.front().tool->hosts.size();
    std::latch left(std::ptrdiff_t(hostCount * tools.size()));
    const bench::ResourceSnapshot before = bench::ResourceSnapshot::take();
    for (std::size_t index = 0; index < hostCount; ++index) {
        std::this_thread::sleep_until(start + index * interval);
        for (std::size_t which = 0; which < tools.size(); ++which) {
            const std::string &address = tools[which].tool->hosts[index].address;
            tools[which].prober->probe(address, {}, [&, which, address](const EchoResult &result) {
                {
                    std::lock_guard lock(mutex);
                    sweeps[which][address] = result.outcome == EchoResult::Outcome::Reply
                                                 ? std::optional(result.elapsed)
                                                 : std::nullopt;
                    lastResult[which] = std::max(lastResult[which], Clock::now());
                }
                left.count_down();
            });
        }
    }
    left.wait();
    for (std::size_t which = 0; which < tools.size(); ++which) {
        tools[which].tool->sweeps.push_back(std::move(sweeps[which]));
        tools[which].tool->wallMs.push_back(milliseconds(lastResult[which] - start));
    }
    return double((bench::ResourceSnapshot::take().cpu - before.cpu).count()) / 1e3;
}

struct AnswerRecords
{
    int answered = 0;
    int kernelStamped = 0;
};

// Gives each tool the delays the responder applied in the sweep just ended, once the
// replies still due (the one beyond the timeout) are out.
AnswerRecords recordAppliedDelays(testsupport::TunEchoResponder &responder,
                                  const std::vector<Tool *> &tools)
{
    const auto giveUp = Clock::now() + 2s;
    while (responder.answersInProgress() > 0 && Clock::now() < giveUp)
        std::this_thread::sleep_for(1ms);
    std::map<std::string, Tool *> owners;
    for (Tool *tool : tools) {
        tool->applied.emplace_back();
        for (const Host &host : tool->hosts)
            owners.emplace(host.address, tool);
    }
    AnswerRecords records;
    for (const testsupport::AnsweredEcho &answered : responder.takeAnswered()) {
        ++records.answered;
        records.kernelStamped += answered.kernelStamped ? 1 : 0;
        if (const auto owner = owners.find(answered.destination); owner != owners.end())
            owner->second->applied.back()[answered.destination] = answered.applied;
    }
    return records;
}

// A reply for a host that never answers belongs to another host, and so does one that came
// before its host's delay was up (the responder never answers early).
bool wrongHost(const Host &host, Micros measured)
{
    return !host.delay || measured < *host.delay;
}

// What fping prints of a round trip: three significant digits, so to 10 µs below 10 ms,
// to 100 µs below 100 ms, then to 1 ms.
enum class DelayClass { Under10Ms, Under100Ms, Longer };

DelayClass delayClass(const Host &host)
{
    return *host.delay < 10ms    ? DelayClass::Under10Ms
           : *host.delay < 100ms ? DelayClass::Under100Ms
                                 : DelayClass::Longer;
}

struct Accuracy
{
    std::vector<double> kernelErrors; // µs, round trip less zero
    // µs, round trip less the delay the responder applied to that very request
    std::vector<double> delayedErrors;
    std::map<DelayClass, std::vector<double>> delayedErrorsByClass;
    std::vector<double> againstConfigured; // µs, round trip less the configured delay
    std::vector<double> responderLateness; // µs, applied less configured delay
    int lateReplies = 0;                   // more than 1 ms past the applied delay
    int withoutRecord = 0;                 // a reply but no applied delay recorded
    int wrongHosts = 0;
    int aliveDeadMismatches = 0;
    int probes = 0;
};

Accuracy analyse(const Tool &tool)
{
    Accuracy accuracy;
    for (std::size_t sweep = 0; sweep < tool.sweeps.size(); ++sweep) {
        for (const Host &host : tool.hosts) {
            const auto found = tool.sweeps[sweep].find(host.address);
            const std::optional<Micros> measured =
                found == tool.sweeps[sweep].end() ? std::nullopt : found->second;
            ++accuracy.probes;
            if (measured.has_value() != shouldAnswer(host))
                ++accuracy.aliveDeadMismatches;
            if (!measured)
                continue;
            if (wrongHost(host, *measured))
                ++accuracy.wrongHosts;
            if (!host.delay)
                continue;
            if (host.kernel) {
                accuracy.kernelErrors.push_back(double(measured->count()));
                continue;
            }
            accuracy.againstConfigured.push_back(double((*measured - *host.delay).count()));
            const AppliedDelays &applied = tool.applied[sweep];
            const auto truth = applied.find(host.address);
            if (truth == applied.end()) {
                ++accuracy.withoutRecord;
                continue;
            }
            const double error = microseconds(*measured - truth->second);
            accuracy.delayedErrors.push_back(error);
            accuracy.delayedErrorsByClass[delayClass(host)].push_back(error);
            accuracy.responderLateness.push_back(microseconds(truth->second - *host.delay));
            if (error > 1000)
                ++accuracy.lateReplies;
        }
    }
    return accuracy;
}

std::vector<double> errorsOf(const Tool &tool, std::size_t hostIndex)
{
    const Host &host = tool.hosts[hostIndex];
    std::vector<double> errors;
    for (std::size_t sweep = 0; sweep < tool.sweeps.size(); ++sweep) {
        const auto found = tool.sweeps[sweep].find(host.address);
        const auto truth = tool.applied[sweep].find(host.address);
        if (found != tool.sweeps[sweep].end() && found->second &&
            truth != tool.applied[sweep].end())
            errors.push_back(microseconds(*found->second - truth->second));
    }
    return errors;
}

void printEchoHosts(const std::vector<const Tool *> &tools)
{
    std::printf(
        "\n  Hosts behind the echo responder: error against the applied delay, median (max) "
        "in µs,\n  replies judged in brackets\n");
    std::printf("  %8s", "delay ms");
    for (const Tool *tool : tools)
        std::printf(" %26s", tool->name.c_str());
    std::printf("\n");
    for (std::size_t index = 0; index < EchoDelaysMs.size(); ++index) {
        std::printf("  %8d", EchoDelaysMs[index]);
        for (const Tool *tool : tools) {
            const std::vector<double> errors = errorsOf(*tool, index);
            const bench::Summary summary = bench::summarize(errors);
            std::printf(" %11.0f (%7.0f) [%zu/%zu]", summary.median, summary.max, errors.size(),
                        tool->sweeps.size());
        }
        std::printf("\n");
    }
}

// Whether every sweep took the reply just inside the timeout and lost the one just beyond.
bool timeoutEdgeHeld(const Tool &tool)
{
    const auto addressWithDelay = [&tool](Micros delay) {
        for (const Host &host : tool.hosts) {
            if (!host.kernel && host.delay == delay)
                return host.address;
        }
        return std::string();
    };
    const std::string justInTime = addressWithDelay(JustInTime);
    const std::string justTooLate = addressWithDelay(JustTooLate);
    return std::all_of(tool.sweeps.begin(), tool.sweeps.end(), [&](const Sweep &sweep) {
        const auto inTime = sweep.find(justInTime);
        const auto late = sweep.find(justTooLate);
        return inTime != sweep.end() && inTime->second && late != sweep.end() && !late->second;
    });
}

// The probe program as a desktop user runs it; null, with the reason printed, when it cannot.
std::unique_ptr<platform::ProbeProgramIcmpProber>
startProbeProgram(const testsupport::ProgramCopy &copy)
{
    std::string whyNot = copy.error();
    std::unique_ptr<platform::ProbeProgramIcmpProber> prober =
        copy.ok() ? testsupport::probeProgramAsNobody(copy.path(), &whyNot) : nullptr;
    if (!prober)
        std::printf("  the probe program cannot run: %s\n", whyNot.c_str());
    return prober;
}

void measureAccuracy(const bench::Topology &topology, const testsupport::ProgramCopy &program,
                     int repetitions, bench::Goals &goals)
{
    std::printf("\n== Accuracy: %d sweeps, each one echo per host from each tool, all four tools "
                "at once, hosts 1 ms apart ==\n",
                repetitions);
    QString whyNot;
    const std::unique_ptr<testsupport::TunEchoResponder> responder =
        topology.startResponder(&whyNot);
    if (!responder)
        std::printf("  no echo responder, so no delayed hosts: %s\n", qPrintable(whyNot));
    LinuxIcmpProber raw(LinuxIcmpProber::SocketChoice::RawOnly);
    LinuxIcmpProber datagram(LinuxIcmpProber::SocketChoice::DatagramOnly);
    const std::unique_ptr<platform::ProbeProgramIcmpProber> helped = startProbeProgram(program);
    if (!raw.available() || !datagram.available() || !helped) {
        goals.judge("ICMP sockets open and the probe program ready", false,
                    raw.unavailableReason() + datagram.unavailableReason());
        return;
    }
    Tool ours{"ours (raw socket)", sweepHosts(responder.get(), 0), {}, {}, {}};
    Tool oursDatagram{"ours (datagram socket)", sweepHosts(responder.get(), 1), {}, {}, {}};
    Tool fping{"fping", sweepHosts(responder.get(), 2), {}, {}, {}};
    Tool oursProgram{"ours (probe program)", sweepHosts(responder.get(), 3), {}, {}, {}};
    const std::vector<const Tool *> tools = {&ours, &oursDatagram, &oursProgram, &fping};
    std::printf("  hosts per tool: %d answered by the kernel and %d dropped by nftables (shared), "
                "%zu behind the echo responder (its own, one of them silent)\n",
                KernelHosts, DeadHosts, responder ? EchoDelaysMs.size() + 1 : 0);
    std::vector<double> oursCpuMs;
    std::vector<double> fpingCpuMs;
    AnswerRecords records;
    constexpr auto Interval = 1ms;
    const std::uint64_t rawStampsBefore = raw.kernelSendStamps();
    const std::uint64_t datagramStampsBefore = datagram.kernelSendStamps();
    const bench::ResourceSnapshot before = bench::ResourceSnapshot::take();
    for (int repetition = 0; repetition < repetitions; ++repetition) {
        bench::Fping running(bench::Fping::sweep(addressesOf(fping.hosts), Interval));
        waitForFirstRequest(responder.get());
        oursCpuMs.push_back(sweepOurs(
            {{&raw, &ours}, {&datagram, &oursDatagram}, {helped.get(), &oursProgram}}, Interval));
        const bench::FpingRun run = running.finish();
        if (!run.ran)
            std::printf("  fping did not run: %s\n", qPrintable(run.error));
        fping.sweeps.push_back(run.roundTrips);
        fping.wallMs.push_back(double(run.wall.count()) / 1e3);
        fpingCpuMs.push_back(double(run.cpu.count()) / 1e3);
        if (responder) {
            const AnswerRecords sweep =
                recordAppliedDelays(*responder, {&ours, &oursDatagram, &oursProgram, &fping});
            records.answered += sweep.answered;
            records.kernelStamped += sweep.kernelStamped;
        } else {
            for (Tool *tool : {&ours, &oursDatagram, &oursProgram, &fping})
                tool->applied.emplace_back();
        }
    }
    printResources("accuracy sweeps (fping's CPU is not in it)", before,
                   bench::ResourceSnapshot::take());

    std::map<std::string, Accuracy> accuracies;
    for (const Tool *tool : tools)
        accuracies[tool->name] = analyse(*tool);
    std::printf(
        "\n  Send times from the kernel's transmit stamps: raw %llu, datagram %llu of the "
        "replies\n",
        static_cast<unsigned long long>(raw.kernelSendStamps() - rawStampsBefore),
        static_cast<unsigned long long>(datagram.kernelSendStamps() - datagramStampsBefore));
    if (responder)
        std::printf("  Applied delays recorded: %d answers, %d of them by the kernel's stamps on "
                    "the responder's device\n",
                    records.answered, records.kernelStamped);
    std::printf("\n  Error against the truth, kernel-answered hosts (µs):\n");
    for (const Tool *tool : tools)
        printSummary(tool->name, accuracies[tool->name].kernelErrors, "µs");
    std::printf("\n  Error against the delay the responder applied to that very request (µs):\n");
    for (const Tool *tool : tools) {
        const Accuracy &accuracy = accuracies[tool->name];
        printSummary(tool->name + ", all delayed hosts", accuracy.delayedErrors, "µs");
        const auto byClass = [&accuracy](DelayClass wanted) {
            const auto found = accuracy.delayedErrorsByClass.find(wanted);
            return found == accuracy.delayedErrorsByClass.end() ? std::vector<double>{}
                                                                : found->second;
        };
        printSummary("  delays under 10 ms", byClass(DelayClass::Under10Ms), "µs");
        printSummary("  delays 10 to 99 ms", byClass(DelayClass::Under100Ms), "µs");
        printSummary("  delays of 100 ms and more", byClass(DelayClass::Longer), "µs");
    }
    if (responder)
        printEchoHosts(tools);
    std::printf("\n  For comparison, error against the configured delay (the responder's own "
                "lateness included), and that lateness (µs):\n");
    for (const Tool *tool : tools) {
        printSummary(tool->name, accuracies[tool->name].againstConfigured, "µs");
        printSummary("  applied less configured delay", accuracies[tool->name].responderLateness,
                     "µs");
    }
    std::printf("\n  Sweep time (first request to last result) and CPU per sweep:\n");
    for (const Tool *tool : tools)
        printSummary(tool->name + ", sweep time", tool->wallMs, "ms");
    printSummary("ours, all three probers together, CPU (the program's not in it)", oursCpuMs,
                 "ms");
    printSummary("fping, CPU", fpingCpuMs, "ms");
    std::printf("\n  Matching and liveness (per probe):\n");
    for (const Tool *tool : tools) {
        const Accuracy &accuracy = accuracies[tool->name];
        std::printf("  %-24s probes %4d, wrong-host replies %d, alive/dead not as configured %d, "
                    "replies over 1 ms late %d, replies without a recorded delay %d\n",
                    tool->name.c_str(), accuracy.probes, accuracy.wrongHosts,
                    accuracy.aliveDeadMismatches, accuracy.lateReplies, accuracy.withoutRecord);
    }
    if (responder)
        std::printf("  echo responder: %llu requests seen, %llu replies sent\n",
                    static_cast<unsigned long long>(responder->requestsSeen()),
                    static_cast<unsigned long long>(responder->repliesSent()));

    // fping prints round trips under 100 ms to 100 µs or finer; beyond, to 1 ms, which
    // would decide the comparison by itself.
    const auto comparable = [&accuracies](const Tool &tool) {
        const Accuracy &accuracy = accuracies[tool.name];
        std::vector<double> errors;
        for (const DelayClass wanted : {DelayClass::Under10Ms, DelayClass::Under100Ms}) {
            if (const auto found = accuracy.delayedErrorsByClass.find(wanted);
                found != accuracy.delayedErrorsByClass.end())
                errors.insert(errors.end(), found->second.begin(), found->second.end());
        }
        return bench::summarize(errors);
    };
    const bench::Summary fpingComparable = comparable(fping);
    std::printf("\n  Goals:\n");
    for (const Tool *tool : {&ours, &oursDatagram, &oursProgram}) {
        const Accuracy &accuracy = accuracies[tool->name];
        const bench::Summary kernel = bench::summarize(accuracy.kernelErrors);
        goals.judge(tool->name + ": zero-delay median error <= 20 us", kernel.median <= 20,
                    format("%.1f us", kernel.median));
        goals.judge(tool->name + ": zero-delay p99 error <= 200 us", kernel.p99 <= 200,
                    format("%.1f us", kernel.p99));
        goals.judge(tool->name + ": no reply matched to the wrong host", accuracy.wrongHosts == 0,
                    format("%d of %d", accuracy.wrongHosts, accuracy.probes));
        goals.judge(tool->name + ": alive/dead exactly as configured",
                    accuracy.aliveDeadMismatches == 0,
                    format("%d of %d differ", accuracy.aliveDeadMismatches, accuracy.probes));
        const bool measured = !accuracy.delayedErrors.empty();
        const bench::Summary delayed = bench::summarize(accuracy.delayedErrors);
        goals.judge(tool->name + ": delayed hosts, p99 error against the applied delay <= 200 us",
                    measured && delayed.p99 <= 200,
                    measured ? format("%.1f us (median %.1f, max %.1f, %d over 1 ms)", delayed.p99,
                                      delayed.median, delayed.max, accuracy.lateReplies)
                             : "not measured");
        const bench::Summary mine = comparable(*tool);
        goals.judge(tool->name + ": delayed < 100 ms, p99 error below fping's",
                    measured && fpingComparable.count > 0 && mine.p99 < fpingComparable.p99,
                    measured ? format("%.1f us vs fping %.1f us", mine.p99, fpingComparable.p99)
                             : "not measured");
        goals.judge(tool->name + ": a 3990 ms reply counts, a 4010 ms one is lost",
                    responder && timeoutEdgeHeld(*tool),
                    responder
                        ? format("%s in %zu sweeps", timeoutEdgeHeld(*tool) ? "held" : "broken",
                                 tool->sweeps.size())
                        : "not measured");
    }
}

// ---- Pacing through the batch test --------------------------------------------------------

void measurePacing(bench::Goals &goals)
{
    constexpr int Lines = 100;
    constexpr auto Pacing = 50ms;
    std::printf("\n== Pacing: the batch test over %d lines, every second one dead, %lld ms "
                "pacing, two passes ==\n",
                Lines, static_cast<long long>(Pacing.count()));
    // The last line is a dead one: the pass then ends with a full timeout.
    std::vector<std::string> lines;
    for (int index = 0; index < Lines; ++index)
        lines.push_back(index % 2 == 0 ? bench::Topology::kernelHost(index / 2)
                                       : bench::Topology::deadHost(index / 2 % DeadHosts));
    bench::TimestampingProber prober(std::make_unique<LinuxIcmpProber>());
    app::services().icmp = &prober;
    const bench::ResourceSnapshot before = bench::ResourceSnapshot::take();
    std::vector<double> bareDeviations;
    {
        // A bare thread on the feeder's schedule meanwhile, without the worker pool, shows
        // what the machine itself adds.
        const std::jthread bare([&bareDeviations, Pacing](const std::stop_token &stop) {
            latency::PacingSchedule schedule(Pacing, Clock::now());
            auto previous = Clock::now();
            while (!stop.stop_requested()) {
                std::this_thread::sleep_until(schedule.due());
                const auto now = Clock::now();
                schedule.advance(now);
                bareDeviations.push_back(milliseconds(now - previous) - double(Pacing.count()));
                previous = now;
            }
        });
        bench::BatchHarness harness(lines, Pacing);
        harness.toggle();
        const bool done = bench::runEventsUntil(
            [&] { return prober.sent() >= 2 * Lines && prober.firstEnded(Lines); }, 60s);
        harness.toggle();
        if (!done) {
            goals.judge("batch test made two passes", false, "it did not within 60 s");
            return;
        }
    }
    printResources("pacing run", before, bench::ResourceSnapshot::take());

    const std::vector<bench::TimestampingProber::Probe> probes = prober.probes();
    std::vector<double> intervals;
    for (std::size_t index = 1; index < 2 * Lines; ++index)
        intervals.push_back(milliseconds(probes[index].sent - probes[index - 1].sent));
    std::vector<double> deviations;
    for (const double interval : intervals)
        deviations.push_back(interval - double(Pacing.count()));
    Clock::time_point lastResult = probes.front().sent;
    for (std::size_t index = 0; index < Lines; ++index)
        lastResult = std::max(lastResult, *probes[index].done);
    const double passMs = milliseconds(lastResult - probes.front().sent);
    const double queueMs = milliseconds(probes[Lines - 1].sent - probes.front().sent);
    const double limitMs = (Lines - 1) * double(Pacing.count()) * 1.01 + 4000;

    printSummary("interval between probes", intervals, "ms");
    printSummary("|interval - 50 ms|", bench::magnitudes(deviations), "ms");
    printSummary("|interval - 50 ms|, a bare thread meanwhile", bench::magnitudes(bareDeviations),
                 "ms");
    std::printf("  first pass: probes sent over %.1f ms ((N-1)*50 = %d ms), last result after "
                "%.1f ms\n",
                queueMs, (Lines - 1) * 50, passMs);
    std::printf("\n  Goals:\n");
    const bench::Summary deviation = bench::summarize(bench::magnitudes(deviations));
    goals.judge("pacing: one probe per 50 ms +- 1 ms (p99)", deviation.p99 <= 1.0,
                format("p99 deviation %.3f ms", deviation.p99));
    goals.judge(format("pass over %d lines <= (N-1)*50 ms*1.01 + 4 s", Lines), passMs <= limitMs,
                format("%.1f ms (limit %.1f ms)", passMs, limitMs));
}

// ---- Headroom ----------------------------------------------------------------------------

// Keeps this thread, and the threads it starts, on one CPU while it lives.
class PinnedToOneCpu
{
public:
    explicit PinnedToOneCpu(int cpu)
    {
        ::sched_getaffinity(0, sizeof m_saved, &m_saved);
        cpu_set_t only;
        CPU_ZERO(&only);
        CPU_SET(cpu, &only);
        ::sched_setaffinity(0, sizeof only, &only);
    }
    ~PinnedToOneCpu() { ::sched_setaffinity(0, sizeof m_saved, &m_saved); }
    PinnedToOneCpu(const PinnedToOneCpu &) = delete;
    PinnedToOneCpu &operator=(const PinnedToOneCpu &) = delete;

private:
    cpu_set_t m_saved{};
};

struct Flood
{
    int probes = 0;
    int replies = 0;
    double wallS = 0;
    double cpuS = 0;        // the probe program's included
    double programCpuS = 0; // of it the probe program's
};

using ProberMaker = std::function<std::unique_ptr<platform::IcmpProber>()>;

// As many echoes as the prober takes, a window of them in flight, prober and sender on the
// one CPU (a probe program too: it inherits the CPU). The CPU time counts the program's,
// which is known once the prober has reaped it.
Flood flood(const std::vector<std::string> &hosts, int probes, int cpu, const ProberMaker &make)
{
    constexpr std::ptrdiff_t Window = 64;
    PinnedToOneCpu pinned(cpu);
    std::counting_semaphore<Window> window(Window);
    std::latch left(probes);
    std::atomic<int> replies = 0;
    platform::EchoOptions options;
    options.timeout = 1000ms;
    Flood flood;
    bench::ResourceSnapshot before;
    {
        const std::unique_ptr<platform::IcmpProber> prober = make();
        if (!prober)
            return flood;
        before = bench::ResourceSnapshot::take();
        const auto start = Clock::now();
        for (int index = 0; index < probes; ++index) {
            window.acquire();
            prober->probe(hosts[std::size_t(index) % hosts.size()], options,
                          [&](const EchoResult &result) {
                              if (result.outcome == EchoResult::Outcome::Reply)
                                  ++replies;
                              window.release();
                              left.count_down();
                          });
        }
        left.wait();
        flood.wallS = microseconds(Clock::now() - start) / 1e6;
    }
    const bench::ResourceSnapshot after = bench::ResourceSnapshot::take();
    flood.probes = probes;
    flood.replies = replies;
    flood.programCpuS = double((after.childCpu - before.childCpu).count()) / 1e6;
    flood.cpuS = double((after.cpu - before.cpu).count()) / 1e6 + flood.programCpuS;
    return flood;
}

void measureThroughput(const testsupport::ProgramCopy &program, bench::Goals &goals)
{
    const int cpu = int(std::thread::hardware_concurrency()) - 1;
    std::printf("\n== Headroom: probes per second and CPU per probe, pacing off, on CPU %d ==\n",
                cpu);
    std::vector<std::string> hosts;
    for (int index = 0; index < 100; ++index)
        hosts.push_back(bench::Topology::bulkHost(index));
    const ProberMaker own = [] { return std::make_unique<LinuxIcmpProber>(); };
    const ProberMaker helped = [&program]() -> std::unique_ptr<platform::IcmpProber> {
        return startProbeProgram(program);
    };
    flood(hosts, 2000, cpu, own); // warms up neighbours and caches
    const std::vector<std::pair<std::string, Flood>> ours = {
        {"ours", flood(hosts, 50000, cpu, own)},
        {"ours (probe program)", flood(hosts, 50000, cpu, helped)},
    };
    const bench::FpingRun fping = bench::Fping(bench::Fping::flood(hosts, 100), cpu).finish();
    const int fpingProbes = 100 * int(hosts.size());
    const double fpingCpu = double(fping.cpu.count()) / fpingProbes;
    for (const auto &[name, run] : ours) {
        std::printf("  %-21s %d probes, %d replies in %.3f s: %.0f probes/s, CPU %.3f s = %.2f "
                    "µs per probe\n",
                    (name + ":").c_str(), run.probes, run.replies, run.wallS,
                    run.wallS > 0 ? run.probes / run.wallS : 0.0, run.cpuS,
                    run.probes > 0 ? run.cpuS * 1e6 / run.probes : 0.0);
        if (run.programCpuS > 0)
            std::printf("  %-21s of it the program %.3f s = %.2f µs per probe\n", "",
                        run.programCpuS, run.programCpuS * 1e6 / run.probes);
    }
    if (!fping.ran)
        std::printf("  fping did not run: %s\n", qPrintable(fping.error));
    std::printf("  %-21s %d probes, %d replies in %.3f s: %.0f probes/s, CPU %.3f s = %.2f µs "
                "per probe\n",
                "fping:", fpingProbes, fping.received, double(fping.wall.count()) / 1e6,
                fpingProbes / (double(fping.wall.count()) / 1e6), double(fping.cpu.count()) / 1e6,
                fpingCpu);
    std::printf("\n  Goals:\n");
    for (const auto &[name, run] : ours) {
        const bool ran = run.probes > 0 && run.wallS > 0;
        const double rate = ran ? run.probes / run.wallS : 0;
        const double cpuPerProbe = ran ? run.cpuS * 1e6 / run.probes : 0;
        goals.judge(name + ": probes per second on one core >= 5000", ran && rate >= 5000,
                    format("%.0f/s, %d of %d answered", rate, run.replies, run.probes));
        goals.judge(
            name + ": CPU per probe <= 2x fping's", ran && fping.ran && cpuPerProbe <= 2 * fpingCpu,
            format("%.2f us vs %.2f us (%.2fx)", cpuPerProbe, fpingCpu, cpuPerProbe / fpingCpu));
    }
}

// The resident set after one full-speed pass of the batch test over lines kernel-answered
// lines, with the table still filled.
long residentAfterPass(int lines)
{
    std::vector<std::string> hosts;
    for (int index = 0; index < lines; ++index)
        hosts.push_back(bench::Topology::bulkHost(index));
    bench::TimestampingProber prober(std::make_unique<LinuxIcmpProber>());
    app::services().icmp = &prober;
    bench::BatchHarness harness(hosts, 0ms);
    harness.toggle();
    if (!bench::runEventsUntil([&] { return prober.firstEnded(std::size_t(lines)); }, 60s))
        return -1;
    harness.toggle();
    return bench::ResourceSnapshot::take().rssKiB;
}

void measureMemory(bench::Goals &goals)
{
    std::printf("\n== Headroom: memory per line, one pass with pacing off ==\n");
    residentAfterPass(1000); // lets the allocator and Qt reach their working size
    const long small = residentAfterPass(1000);
    const long large = residentAfterPass(10000);
    const double perLine = double(large - small) * 1024 / 9000;
    std::printf("  RSS after a pass: 1000 lines %ld KiB, 10000 lines %ld KiB\n", small, large);
    std::printf("\n  Goals:\n");
    goals.judge("memory per line <= 1 KB", small > 0 && large > 0 && perLine <= 1024,
                format("%.0f bytes", perLine));
}

void measureGuiStall(bench::Goals &goals)
{
    constexpr int Lines = 1000;
    constexpr auto Run = 10s;
    std::printf("\n== Headroom: GUI thread stalls during a %d-line batch test (1 ms pacing, 30%% "
                "dead lines, table shown, %lld s) ==\n",
                Lines, static_cast<long long>(Run.count()));
    std::vector<std::string> hosts;
    for (int index = 0; index < Lines; ++index)
        hosts.push_back(index % 10 < 3 ? bench::Topology::deadHost(index % DeadHosts)
                                       : bench::Topology::bulkHost(index));
    bench::TimestampingProber prober(std::make_unique<LinuxIcmpProber>());
    app::services().icmp = &prober;
    bench::BatchHarness harness(hosts, 1ms);
    harness.showTable();
    // The first paint loads fonts once; that is no stall of the batch test.
    const auto settled = Clock::now() + 500ms;
    bench::runEventsUntil([&] { return Clock::now() >= settled; }, 1s);
    // How the GUI thread spent the longest gap tells our own work (running) from a busy
    // machine (waiting for a CPU); the rest it slept or was blocked.
    std::vector<double> gaps;
    ThreadTimes longest;
    double longestAtS = 0;
    const Clock::time_point start = Clock::now();
    Clock::time_point lastTick = start;
    ThreadTimes last = threadTimes();
    QTimer ticker;
    ticker.setTimerType(Qt::PreciseTimer);
    QObject::connect(&ticker, &QTimer::timeout, [&] {
        const auto now = Clock::now();
        const ThreadTimes times = threadTimes();
        const double gap = milliseconds(now - lastTick);
        if (gaps.empty() || gap > *std::max_element(gaps.begin(), gaps.end())) {
            longest = {times.runningMs - last.runningMs, times.waitingMs - last.waitingMs};
            longestAtS = milliseconds(now - start) / 1e3;
        }
        gaps.push_back(gap);
        lastTick = now;
        last = times;
    });
    // A bare thread ticking alike meanwhile: a gap there too is the machine's (on a virtual
    // machine a timer can fire late when the host does not run the virtual CPU).
    double bareLongestMs = 0;
    std::jthread bare([&bareLongestMs](const std::stop_token &stop) {
        auto previous = Clock::now();
        while (!stop.stop_requested()) {
            std::this_thread::sleep_for(1ms);
            const auto now = Clock::now();
            bareLongestMs = std::max(bareLongestMs, milliseconds(now - previous));
            previous = now;
        }
    });
    ticker.start(1);
    harness.toggle();
    const auto end = Clock::now() + Run;
    bench::runEventsUntil([&] { return Clock::now() >= end; }, Run + 1s);
    harness.toggle();
    ticker.stop();
    bare = {};
    const std::size_t results = prober.probes().size();
    printSummary("gap between 1 ms ticks", gaps, "ms");
    const double longestGap = bench::summarize(gaps).max;
    std::printf("  longest gap %.1f ms, %.1f s in: the GUI thread ran %.1f ms, waited for a CPU "
                "%.1f ms, slept or was blocked %.1f ms\n",
                longestGap, longestAtS, longest.runningMs, longest.waitingMs,
                std::max(0.0, longestGap - longest.runningMs - longest.waitingMs));
    std::printf("  a bare thread's longest gap between 1 ms sleeps meanwhile: %.1f ms; probes sent "
                "meanwhile: %zu\n",
                bareLongestMs, results);
    std::printf("\n  Goals:\n");
    goals.judge("longest GUI stall during a 1000-line batch test <= 50 ms", longestGap <= 50,
                format("%.1f ms", longestGap));
}

// ---- Set-up ------------------------------------------------------------------------------

int skip(const QString &why)
{
    std::printf("SKIP: %s\n", qPrintable(why));
    return SkipExitCode;
}

// The namespace is the process's own: admitting every group lets the client use the
// unprivileged datagram socket, as it does on most desktops.
bool admitPingSockets()
{
    QFile range(QStringLiteral("/proc/sys/net/ipv4/ping_group_range"));
    return range.open(QIODevice::WriteOnly) && range.write("0 2147483647\n") > 0;
}

QString optionValue(const QStringList &arguments, const QString &option)
{
    const qsizetype found = arguments.indexOf(option);
    return found < 0 || found + 1 >= arguments.size() ? QString() : arguments.at(found + 1);
}

void printSetting(const bench::Topology &topology)
{
    utsname system{};
    ::uname(&system);
    std::printf(
        "ICMP benchmark: ours (LinuxIcmpProber, through taverin-probe, batch test) against %s\n",
        qPrintable(topology.runHere(QStringLiteral("/usr/bin/fping"), {"-v"}).output.trimmed()));
    std::printf("kernel %s, %u CPUs, load average %s\n", system.release,
                std::thread::hardware_concurrency(), bench::loadAverage().c_str());
}

} // namespace

int main(int argc, char *argv[])
{
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    if (::geteuid() != 0)
        return skip(QStringLiteral("needs root (network namespaces, veth pair, nftables)"));
    if (!bench::Fping::installed())
        return skip(QStringLiteral("needs /usr/bin/fping (Debian package fping)"));
    if (!QFileInfo(QStringLiteral("/usr/sbin/nft")).isExecutable())
        return skip(QStringLiteral("needs /usr/sbin/nft (Debian package nftables)"));
    bench::Topology topology;
    QString whyNot;
    if (!topology.enterNamespaces(&whyNot))
        return skip(whyNot);
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication application(argc, argv);
    if (!topology.build(&whyNot))
        return skip(QStringLiteral("cannot build the namespaces' network: ") + whyNot);
    if (!admitPingSockets())
        return skip(QStringLiteral("cannot open ping sockets in the source namespace"));
    const QStringList arguments = QApplication::arguments();
    const QString repetitionsGiven = optionValue(arguments, QStringLiteral("--repetitions"));
    const int repetitions = repetitionsGiven.isEmpty() ? 20 : std::max(5, repetitionsGiven.toInt());
    const QString only = optionValue(arguments, QStringLiteral("--only"));
    const auto chosen = [&only](const char *section) {
        return only.isEmpty() || only == QLatin1String(section);
    };
    testsupport::TestEnvironment environment(QStringLiteral("127.0.72.1"),
                                             QStringLiteral("127.0.72.2"));
    // A copy of the probe program with the capability its package gives it.
    const testsupport::ProgramCopy probeProgram("cap_net_raw+ep");
    printSetting(topology);
    const bench::ResourceSnapshot start = bench::ResourceSnapshot::take();

    bench::Goals goals;
    if (chosen("accuracy"))
        measureAccuracy(topology, probeProgram, repetitions, goals);
    if (chosen("pacing"))
        measurePacing(goals);
    if (chosen("throughput"))
        measureThroughput(probeProgram, goals);
    if (chosen("memory"))
        measureMemory(goals);
    if (chosen("stall"))
        measureGuiStall(goals);
    app::services().icmp = &environment.icmp;

    std::printf("\n== Summary (load average now %s) ==\n", bench::loadAverage().c_str());
    printResources("whole run", start, bench::ResourceSnapshot::take());
    return goals.summarize() ? 0 : 1;
}
