#pragma once

#include "platform/icmp/IcmpProber.h"
#include "platform/icmp/Ipv4Resolver.h"
#include "platform/icmp/SequenceAllocator.h"

#include <atomic>
#include <cstdint>
#include <ctime>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <poll.h>
#include <set>
#include <span>
#include <sys/socket.h>
#include <thread>
#include <utility>
#include <vector>

namespace platform {

// Probes over one ICMP socket shared by all probes: an unprivileged datagram ("ping")
// socket when net.ipv4.ping_group_range admits the user, else a raw socket (root or
// CAP_NET_RAW). A receiver thread of its own matches replies to requests and runs the
// timeouts.
//
// Round trips run from the kernel's transmit stamp of the request (SO_TIMESTAMPING, read
// from the socket's error queue) to the kernel's receive stamp of the reply, so time the
// sender spends preempted around the send does not count. Where the kernel gives no
// transmit stamp, the send time is taken in user space just before the send.
//
// Threads: replies and timeouts complete on the receiver thread. Results known before
// anything is sent (prober unavailable, bad options, unresolvable name, send failure)
// complete on the calling thread before probe() returns. Names are resolved on the calling
// thread, so probing a name may block it for as long as the resolver takes: keep such
// probes off a thread that must stay responsive. The send itself never blocks: when the
// socket's send buffer is full the probe fails (Failure, EAGAIN) and others go on.
//
// Should waiting for replies fail (poll() keeps failing), the probes in flight fail with
// its errno, the trouble is reported once and the receiver retries at growing intervals.
//
// Destruction stops the receiver and then completes every probe still in flight with
// Failure (ECANCELED) on the destroying thread. No probe() call may run concurrently with
// the destructor.
class LinuxIcmpProber : public IcmpProber
{
public:
    enum class SocketKind { None, Datagram, Raw };
    // Which sockets the prober may open; Either tries the datagram one first.
    enum class SocketChoice { Either, DatagramOnly, RawOnly };

    // An ICMP socket opened ahead of the prober, so that a program can give up the
    // privilege the raw one needs before any thread of the prober starts.
    struct OpenedSocket
    {
        int fd = -1; // non-blocking and close-on-exec; the prober takes it over
        SocketKind kind = SocketKind::None;
        int error = 0;                 // when fd is -1: the errno of the last attempt
        std::string unavailableReason; // and why, for the user
    };
    static OpenedSocket openSocket(SocketChoice choice);

    // How the prober reaches the system. Each part defaults to the real thing; tests replace
    // some to make a resolver slow, a sender late or waiting fail.
    struct Environment
    {
        std::function<Ipv4Resolution(const std::string &)> resolve = resolveIpv4;
        std::function<int(pollfd *, nfds_t, int)> poll = ::poll;
        std::function<ssize_t(int, const msghdr *, int)> sendMessage = ::sendmsg;
        // Told, one line at a time, of trouble that fails probes for a while.
        std::function<void(const std::string &)> report = reportOnStandardError;
        // Called on the receiver thread after each round of completions it ran, so that
        // results passed on elsewhere can go together; nothing by default.
        std::function<void()> completionsRan;

        static void reportOnStandardError(const std::string &line);
    };

    explicit LinuxIcmpProber(SocketChoice choice = SocketChoice::Either);
    LinuxIcmpProber(SocketChoice choice, Environment environment);
    LinuxIcmpProber(OpenedSocket socket, Environment environment);
    LinuxIcmpProber(const LinuxIcmpProber &) = delete;
    LinuxIcmpProber &operator=(const LinuxIcmpProber &) = delete;
    ~LinuxIcmpProber() override;

    void probe(const std::string &host, const EchoOptions &options, Completion done) override;
    // probe() of an address already resolved (network byte order): nothing is looked up.
    void probeAddress(std::uint32_t destination, const EchoOptions &options, Completion done);
    bool available() const override { return m_kind != SocketKind::None; }
    std::string unavailableReason() const override { return m_unavailableReason; }
    SocketKind socketKind() const { return m_kind; }
    // How many replies so far were timed from the kernel's transmit stamp.
    std::uint64_t kernelSendStamps() const { return m_kernelSendStamps.load(); }

private:
    using Clock = std::chrono::steady_clock;
    using Deadline = std::pair<Clock::time_point, std::uint16_t>;

    struct InFlight
    {
        std::uint32_t destination = 0; // network byte order
        timespec sentRealtime{};       // the kernel's transmit stamp once it has come
        bool stampedByKernel = false;
        Clock::time_point sentMonotonic;
        std::chrono::milliseconds timeout{0};
        Completion done;
    };
    struct Finished
    {
        Completion done;
        EchoResult result;
    };

    // Completes done at once and answers false when no probe can be sent with options.
    bool admits(const EchoOptions &options, Completion &done) const;
    void sendOrFail(std::uint32_t destination, const std::string &host, const EchoOptions &options,
                    Completion &done);
    void configureSocket();
    void stopTransmitStamps();
    // Registers and sends one echo; answers 0 or the errno of the failure.
    int send(std::uint32_t destination, const EchoOptions &options, Completion &done);
    int sendPacket(const std::vector<std::uint8_t> &packet, std::uint32_t destination,
                   std::uint16_t sequence);
    void receive(std::stop_token stop);
    void waitOutPollFailure(int error, const std::stop_token &stop);
    int millisecondsToNextDeadline();
    void readTransmitStamps();
    void takeTransmitStamp(std::uint16_t sequence, const timespec &sent);
    void readReplies(std::vector<Finished> &finished);
    void takeReply(std::span<const std::uint8_t> packet, std::uint32_t source,
                   const timespec *received, std::vector<Finished> &finished);
    void expireDeadlines(std::vector<Finished> &finished);
    void failInFlight(int error, const std::string &reason);
    void wake();

    Environment m_environment;
    int m_fd = -1;
    int m_wakeFd = -1;
    SocketKind m_kind = SocketKind::None;
    std::string m_unavailableReason;
    std::uint16_t m_identifier = 0; // raw sockets only: the kernel picks it for datagram ones
    struct ReceiveBatch;
    std::unique_ptr<ReceiveBatch> m_batch; // the receiver's own
    // The receiver's own: how long it waits before polling again after a failure; zero
    // while polling works.
    std::chrono::milliseconds m_pollRetry{0};
    std::atomic<std::uint64_t> m_kernelSendStamps = 0;

    std::mutex m_mutex; // guards the members below and serialises TTL changes with sends
    // Whether each send asks the kernel for a transmit stamp keyed by its sequence number.
    bool m_transmitStamps = false;
    int m_ttl = 0; // the socket's TTL once a send has set it
    SequenceAllocator m_sequences;
    std::map<std::uint16_t, InFlight> m_inFlight;
    std::set<Deadline> m_deadlines;

    std::jthread m_receiver; // last, so that it stops before the members it uses go
};

} // namespace platform
