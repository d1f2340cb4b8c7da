#include "platform/icmp/LinuxIcmpProber.h"

#include "platform/icmp/EchoPacket.h"

#include <algorithm>
#include <arpa/inet.h>
#include <array>
#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <linux/errqueue.h>
#include <linux/icmp.h>
#include <linux/net_tstamp.h>
#include <netinet/in.h>
#include <random>
#include <sys/eventfd.h>
#include <unistd.h>

// Names the key of a send's transmit stamp (kernel 6.13); older C library headers lack it.
#ifndef SCM_TS_OPT_ID
#define SCM_TS_OPT_ID 81
#endif

namespace platform {

namespace {

// The largest ICMP payload an IPv4 datagram can carry: 65535 less the IP and ICMP headers.
constexpr int kMaximumDataSize = 65535 - 20 - 8;
// Room for many replies arriving while the receiver is busy completing others; the kernel
// caps it at net.core.rmem_max.
constexpr int kReceiveBufferSize = 1 << 20;
// The receiver's waits after poll() failed: from the first to the longest, doubling.
constexpr std::chrono::milliseconds kFirstPollRetry{10};
constexpr std::chrono::milliseconds kLongestPollRetry{1000};
// Software transmit stamps, each reported without the packet and keyed by the number the
// send gives it.
constexpr int kTransmitStampFlags = SOF_TIMESTAMPING_TX_SOFTWARE | SOF_TIMESTAMPING_SOFTWARE |
                                    SOF_TIMESTAMPING_OPT_ID | SOF_TIMESTAMPING_OPT_TSONLY;

using std::chrono::duration_cast;
using std::chrono::microseconds;

std::string errorText(int error)
{
    return std::strerror(error);
}

EchoResult failure(int error, std::string reason)
{
    EchoResult result;
    result.outcome = EchoResult::Outcome::Failure;
    result.error = error;
    result.reason = std::move(reason);
    return result;
}

EchoResult timeout(std::chrono::steady_clock::duration waited, std::chrono::milliseconds limit)
{
    EchoResult result;
    result.outcome = EchoResult::Outcome::Timeout;
    result.elapsed = duration_cast<microseconds>(waited);
    result.reason = "no reply within " + std::to_string(limit.count()) + " ms";
    return result;
}

// Send errors that belong to the destination rather than to the prober: a host behind
// them is as good as one that does not answer.
bool isUnreachable(int error)
{
    return error == ENETUNREACH || error == EHOSTUNREACH || error == EACCES || error == EPERM ||
           error == EINVAL || error == EADDRNOTAVAIL;
}

std::chrono::nanoseconds sinceEpoch(const timespec &time)
{
    return std::chrono::seconds(time.tv_sec) + std::chrono::nanoseconds(time.tv_nsec);
}

bool earlier(const timespec &first, const timespec &second)
{
    return sinceEpoch(first) < sinceEpoch(second);
}

} // namespace

// Room for a round of messages read from the socket in one call: each one's source, control
// data and, of a reply, its headers.
struct LinuxIcmpProber::ReceiveBatch
{
    static constexpr std::size_t kSize = 32;
    // An IPv4 header with the most options, and the ICMP header.
    static constexpr std::size_t kHeaderRoom = 60 + 8;
    struct alignas(cmsghdr) Control
    {
        char bytes[512];
    };

    std::array<std::array<std::uint8_t, kHeaderRoom>, kSize> packets;
    std::array<Control, kSize> controls;
    std::array<sockaddr_in, kSize> sources;
    std::array<iovec, kSize> parts;
    std::array<mmsghdr, kSize> messages;

    // Reads what waits, up to a round; answers how much, or -1 with errno.
    int read(int fd, int flags)
    {
        for (std::size_t slot = 0; slot < kSize; ++slot) {
            parts[slot] = {packets[slot].data(), kHeaderRoom};
            messages[slot] = {};
            msghdr &header = messages[slot].msg_hdr;
            header.msg_name = &sources[slot];
            header.msg_namelen = sizeof sources[slot];
            header.msg_iov = &parts[slot];
            header.msg_iovlen = 1;
            header.msg_control = controls[slot].bytes;
            header.msg_controllen = sizeof controls[slot].bytes;
        }
        return ::recvmmsg(fd, messages.data(), kSize, flags, nullptr);
    }
};

void LinuxIcmpProber::Environment::reportOnStandardError(const std::string &line)
{
    std::fprintf(stderr, "%s\n", line.c_str());
}

LinuxIcmpProber::LinuxIcmpProber(SocketChoice choice) : LinuxIcmpProber(choice, Environment{}) {}

LinuxIcmpProber::LinuxIcmpProber(SocketChoice choice, Environment environment)
    : LinuxIcmpProber(openSocket(choice), std::move(environment))
{}

LinuxIcmpProber::LinuxIcmpProber(OpenedSocket socket, Environment environment)
    : m_environment(std::move(environment)), m_fd(socket.fd), m_kind(socket.kind),
      m_unavailableReason(std::move(socket.unavailableReason))
{
    if (m_fd < 0) {
        m_kind = SocketKind::None;
        return;
    }
    if (m_kind == SocketKind::Raw)
        m_identifier = static_cast<std::uint16_t>(std::random_device{}() & 0xffff);
    configureSocket();
    m_wakeFd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (m_wakeFd < 0) {
        m_unavailableReason = "cannot start the ICMP receiver: " + errorText(errno);
        m_kind = SocketKind::None;
        ::close(m_fd);
        m_fd = -1;
        return;
    }
    m_batch = std::make_unique<ReceiveBatch>();
    m_receiver = std::jthread([this](std::stop_token stop) { receive(std::move(stop)); });
}

LinuxIcmpProber::~LinuxIcmpProber()
{
    if (m_receiver.joinable()) {
        m_receiver.request_stop();
        wake();
        m_receiver.join();
    }
    std::map<std::uint16_t, InFlight> abandoned;
    {
        std::lock_guard lock(m_mutex);
        abandoned.swap(m_inFlight);
        m_deadlines.clear();
    }
    for (auto &[sequence, probe] : abandoned)
        probe.done(failure(ECANCELED, "the prober was closed before the reply came"));
    if (m_fd >= 0)
        ::close(m_fd);
    if (m_wakeFd >= 0)
        ::close(m_wakeFd);
}

LinuxIcmpProber::OpenedSocket LinuxIcmpProber::openSocket(SocketChoice choice)
{
    OpenedSocket opened;
    std::string reasons;
    if (choice != SocketChoice::RawOnly) {
        opened.fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, IPPROTO_ICMP);
        if (opened.fd >= 0) {
            opened.kind = SocketKind::Datagram;
            return opened;
        }
        opened.error = errno;
        reasons = "unprivileged ICMP socket: " + errorText(errno) +
                  " (net.ipv4.ping_group_range does not admit this user's groups)";
    }
    if (choice != SocketChoice::DatagramOnly) {
        opened.fd = ::socket(AF_INET, SOCK_RAW | SOCK_NONBLOCK | SOCK_CLOEXEC, IPPROTO_ICMP);
        if (opened.fd >= 0) {
            opened.kind = SocketKind::Raw;
            return opened;
        }
        opened.error = errno;
        if (!reasons.empty())
            reasons += "; ";
        reasons += "raw ICMP socket: " + errorText(errno) + " (needs root or CAP_NET_RAW)";
    }
    opened.unavailableReason = "ICMP echo is not available: " + reasons;
    return opened;
}

void LinuxIcmpProber::configureSocket()
{
    // Failures here cost precision or headroom only, never correctness: the round trip
    // falls back to user-space clocks and the kernel keeps its own buffer size.
    const int on = 1;
    ::setsockopt(m_fd, SOL_SOCKET, SO_TIMESTAMPNS, &on, sizeof on);
    m_transmitStamps = ::setsockopt(m_fd, SOL_SOCKET, SO_TIMESTAMPING, &kTransmitStampFlags,
                                    sizeof kTransmitStampFlags) == 0;
    ::setsockopt(m_fd, SOL_SOCKET, SO_RCVBUF, &kReceiveBufferSize, sizeof kReceiveBufferSize);
    if (m_kind == SocketKind::Raw) {
        // A raw socket sees every ICMP message on the host; let only echo replies through.
        icmp_filter filter{};
        filter.data = ~(1U << ICMP_ECHOREPLY);
        ::setsockopt(m_fd, SOL_RAW, ICMP_FILTER, &filter, sizeof filter);
    }
}

void LinuxIcmpProber::stopTransmitStamps()
{
    const int none = 0;
    ::setsockopt(m_fd, SOL_SOCKET, SO_TIMESTAMPING, &none, sizeof none);
    m_transmitStamps = false;
}

bool LinuxIcmpProber::admits(const EchoOptions &options, Completion &done) const
{
    if (!available()) {
        done(failure(ENOTSUP, m_unavailableReason));
        return false;
    }
    if (options.dataSize < 0 || options.dataSize > kMaximumDataSize || options.ttl < 1 ||
        options.ttl > 255 || options.timeout.count() < 0) {
        done(failure(EINVAL, "invalid echo options"));
        return false;
    }
    return true;
}

void LinuxIcmpProber::probe(const std::string &host, const EchoOptions &options, Completion done)
{
    if (!admits(options, done))
        return;
    const Ipv4Resolution resolution = m_environment.resolve(host);
    if (!resolution.resolved) {
        EchoResult result;
        result.outcome = EchoResult::Outcome::Unresolvable;
        result.reason = resolution.reason;
        done(result);
        return;
    }
    sendOrFail(resolution.address, host, options, done);
}

void LinuxIcmpProber::probeAddress(std::uint32_t destination, const EchoOptions &options,
                                   Completion done)
{
    if (!admits(options, done))
        return;
    char dotted[INET_ADDRSTRLEN] = {};
    const in_addr address{destination};
    ::inet_ntop(AF_INET, &address, dotted, sizeof dotted);
    sendOrFail(destination, dotted, options, done);
}

void LinuxIcmpProber::sendOrFail(std::uint32_t destination, const std::string &host,
                                 const EchoOptions &options, Completion &done)
{
    const int error = send(destination, options, done);
    if (error == 0)
        return;
    // A full send buffer (EAGAIN) is the prober's trouble, not the host's: a Failure.
    EchoResult result = failure(error, "cannot send an echo to " + host + ": " + errorText(error));
    if (isUnreachable(error))
        result.outcome = EchoResult::Outcome::Unreachable;
    done(result);
}

int LinuxIcmpProber::send(std::uint32_t destination, const EchoOptions &options, Completion &done)
{
    bool earliest = false;
    {
        std::lock_guard lock(m_mutex);
        const std::optional<std::uint16_t> sequence = m_sequences.acquire();
        if (!sequence)
            return EAGAIN;
        // The socket keeps its TTL between sends: most probes ask for the one before.
        if (options.ttl != m_ttl) {
            if (::setsockopt(m_fd, IPPROTO_IP, IP_TTL, &options.ttl, sizeof options.ttl) != 0) {
                m_sequences.release(*sequence);
                return errno;
            }
            m_ttl = options.ttl;
        }
        const std::vector<std::uint8_t> packet =
            echoRequest(m_identifier, *sequence, static_cast<std::size_t>(options.dataSize));

        InFlight probe;
        probe.destination = destination;
        probe.timeout = options.timeout;
        ::clock_gettime(CLOCK_REALTIME, &probe.sentRealtime);
        probe.sentMonotonic = Clock::now();
        if (const int error = sendPacket(packet, destination, *sequence); error != 0) {
            m_sequences.release(*sequence);
            return error;
        }
        // Registered after the send under the same lock: the receiver cannot look for
        // the probe, or its transmit stamp, before it is here.
        probe.done = std::move(done);
        const Deadline deadline{probe.sentMonotonic + options.timeout, *sequence};
        m_inFlight.emplace(*sequence, std::move(probe));
        m_deadlines.insert(deadline);
        earliest = *m_deadlines.begin() == deadline;
    }
    if (earliest)
        wake();
    return 0;
}

int LinuxIcmpProber::sendPacket(const std::vector<std::uint8_t> &packet, std::uint32_t destination,
                                std::uint16_t sequence)
{
    sockaddr_in target{};
    target.sin_family = AF_INET;
    target.sin_addr.s_addr = destination;
    iovec part{const_cast<std::uint8_t *>(packet.data()), packet.size()};
    msghdr header{};
    header.msg_name = &target;
    header.msg_namelen = sizeof target;
    header.msg_iov = &part;
    header.msg_iovlen = 1;
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(std::uint32_t))] = {};
    if (m_transmitStamps) {
        header.msg_control = control;
        header.msg_controllen = sizeof control;
        cmsghdr *key = CMSG_FIRSTHDR(&header);
        key->cmsg_level = SOL_SOCKET;
        key->cmsg_type = SCM_TS_OPT_ID;
        key->cmsg_len = CMSG_LEN(sizeof(std::uint32_t));
        const std::uint32_t value = sequence;
        std::memcpy(CMSG_DATA(key), &value, sizeof value);
    }
    // The socket does not block: a full send buffer is EAGAIN at once.
    if (m_environment.sendMessage(m_fd, &header, 0) >= 0)
        return 0;
    const int error = errno;
    if (error != EINVAL || !m_transmitStamps)
        return error;
    // A kernel before 6.13 refuses the key. Its stamps could not be told apart, so the
    // prober does without them; whether the destination was at fault shows without the key.
    header.msg_control = nullptr;
    header.msg_controllen = 0;
    if (m_environment.sendMessage(m_fd, &header, 0) < 0)
        return errno;
    stopTransmitStamps();
    return 0;
}

void LinuxIcmpProber::wake()
{
    const std::uint64_t one = 1;
    // A full counter already means a pending wake-up, so a failed write loses nothing.
    [[maybe_unused]] const ssize_t written = ::write(m_wakeFd, &one, sizeof one);
}

void LinuxIcmpProber::receive(std::stop_token stop)
{
    while (!stop.stop_requested()) {
        pollfd watched[2] = {{m_fd, POLLIN, 0}, {m_wakeFd, POLLIN, 0}};
        if (m_environment.poll(watched, 2, millisecondsToNextDeadline()) < 0) {
            if (errno != EINTR)
                waitOutPollFailure(errno, stop);
            continue;
        }
        m_pollRetry = std::chrono::milliseconds::zero();
        if ((watched[1].revents & POLLIN) != 0) {
            std::uint64_t count = 0;
            [[maybe_unused]] const ssize_t read = ::read(m_wakeFd, &count, sizeof count);
        }
        std::vector<Finished> finished;
        // Stamps first: a request's transmit stamp is queued before its reply can come.
        if ((watched[0].revents & POLLERR) != 0)
            readTransmitStamps();
        if ((watched[0].revents & (POLLIN | POLLERR)) != 0)
            readReplies(finished);
        expireDeadlines(finished);
        for (Finished &one : finished)
            one.done(one.result);
        if (!finished.empty() && m_environment.completionsRan)
            m_environment.completionsRan();
    }
}

// Without poll() no reply can be read and no timeout run, so the probes in flight fail now
// rather than hang; new ones fail at the next attempt until polling works again.
void LinuxIcmpProber::waitOutPollFailure(int error, const std::stop_token &stop)
{
    const std::string problem = "cannot wait for ICMP replies: poll() failed: " + errorText(error);
    if (m_pollRetry == std::chrono::milliseconds::zero()) {
        m_environment.report(problem + "; probes fail until it works again");
        m_pollRetry = kFirstPollRetry;
    } else {
        m_pollRetry = std::min(m_pollRetry * 2, kLongestPollRetry);
    }
    failInFlight(error, problem);
    std::mutex mutex;
    std::condition_variable_any stopped;
    std::unique_lock lock(mutex);
    stopped.wait_for(lock, stop, m_pollRetry, [] { return false; });
}

void LinuxIcmpProber::failInFlight(int error, const std::string &reason)
{
    std::map<std::uint16_t, InFlight> failed;
    {
        std::lock_guard lock(m_mutex);
        failed.swap(m_inFlight);
        m_deadlines.clear();
        for (const auto &[sequence, probe] : failed)
            m_sequences.release(sequence);
    }
    for (auto &[sequence, probe] : failed)
        probe.done(failure(error, reason));
}

int LinuxIcmpProber::millisecondsToNextDeadline()
{
    std::lock_guard lock(m_mutex);
    if (m_deadlines.empty())
        return -1;
    const auto left = m_deadlines.begin()->first - Clock::now();
    if (left <= Clock::duration::zero())
        return 0;
    // Rounded up, so that the wait never ends just before the deadline.
    return static_cast<int>(std::chrono::ceil<std::chrono::milliseconds>(left).count());
}

void LinuxIcmpProber::readTransmitStamps()
{
    for (;;) {
        const int received = m_batch->read(m_fd, MSG_ERRQUEUE | MSG_DONTWAIT);
        if (received < 0 && errno == EINTR)
            continue;
        for (int index = 0; index < received; ++index) {
            msghdr &header = m_batch->messages[std::size_t(index)].msg_hdr;
            const scm_timestamping *stamps = nullptr;
            const sock_extended_err *about = nullptr;
            for (cmsghdr *item = CMSG_FIRSTHDR(&header); item != nullptr;
                 item = CMSG_NXTHDR(&header, item)) {
                if (item->cmsg_level == SOL_SOCKET && item->cmsg_type == SCM_TIMESTAMPING)
                    stamps = reinterpret_cast<const scm_timestamping *>(CMSG_DATA(item));
                else if (item->cmsg_level == SOL_IP && item->cmsg_type == IP_RECVERR)
                    about = reinterpret_cast<const sock_extended_err *>(CMSG_DATA(item));
            }
            if (stamps == nullptr || about == nullptr ||
                about->ee_origin != SO_EE_ORIGIN_TIMESTAMPING || about->ee_info != SCM_TSTAMP_SND)
                continue;
            timespec sent{};
            std::memcpy(&sent, &stamps->ts[0], sizeof sent);
            takeTransmitStamp(static_cast<std::uint16_t>(about->ee_data), sent);
        }
        // Fewer than a full round: all read (or EAGAIN, nothing there).
        if (received < int(ReceiveBatch::kSize))
            return;
    }
}

void LinuxIcmpProber::takeTransmitStamp(std::uint16_t sequence, const timespec &sent)
{
    std::lock_guard lock(m_mutex);
    const auto found = m_inFlight.find(sequence);
    // A stamp from before the probe's own send belongs to an earlier holder of the number.
    if (found == m_inFlight.end() || found->second.stampedByKernel ||
        earlier(sent, found->second.sentRealtime))
        return;
    found->second.sentRealtime = sent;
    found->second.stampedByKernel = true;
}

void LinuxIcmpProber::readReplies(std::vector<Finished> &finished)
{
    for (;;) {
        const int received = m_batch->read(m_fd, MSG_DONTWAIT);
        if (received < 0 && errno == EINTR)
            continue;
        // A failure other than EAGAIN is a reported ICMP error, which the probe's timeout
        // covers.
        for (int index = 0; index < received; ++index) {
            const std::size_t slot = std::size_t(index);
            msghdr &header = m_batch->messages[slot].msg_hdr;
            const timespec *stamp = nullptr;
            for (cmsghdr *item = CMSG_FIRSTHDR(&header); item != nullptr;
                 item = CMSG_NXTHDR(&header, item)) {
                if (item->cmsg_level == SOL_SOCKET && item->cmsg_type == SCM_TIMESTAMPNS)
                    stamp = reinterpret_cast<const timespec *>(CMSG_DATA(item));
            }
            timespec receivedAt{};
            if (stamp != nullptr)
                std::memcpy(&receivedAt, stamp, sizeof receivedAt);
            // Only the headers were taken of a long echo: all that matching needs.
            const std::size_t size =
                std::min<std::size_t>(m_batch->messages[slot].msg_len, ReceiveBatch::kHeaderRoom);
            takeReply(std::span<const std::uint8_t>(m_batch->packets[slot].data(), size),
                      m_batch->sources[slot].sin_addr.s_addr,
                      stamp != nullptr ? &receivedAt : nullptr, finished);
        }
        if (received < int(ReceiveBatch::kSize))
            return;
    }
}

void LinuxIcmpProber::takeReply(std::span<const std::uint8_t> packet, std::uint32_t source,
                                const timespec *received, std::vector<Finished> &finished)
{
    const auto monotonicNow = Clock::now();
    const bool raw = m_kind == SocketKind::Raw;
    const std::optional<EchoReplyHeader> reply = parseEchoReply(packet, raw);
    // The kernel gives datagram sockets an identifier of their own and hands them only the
    // replies that carry it; on raw sockets other processes' replies arrive too.
    if (!reply || (raw && reply->identifier != m_identifier))
        return;

    std::lock_guard lock(m_mutex);
    const auto found = m_inFlight.find(reply->sequence);
    if (found == m_inFlight.end() || found->second.destination != source)
        return;
    InFlight &probe = found->second;
    EchoResult result;
    result.outcome = EchoResult::Outcome::Reply;
    result.elapsed = duration_cast<microseconds>(monotonicNow - probe.sentMonotonic);
    bool sentByKernelStamp = false;
    if (received != nullptr) {
        const auto kernelTrip = sinceEpoch(*received) - sinceEpoch(probe.sentRealtime);
        // A wall clock stepped back in between makes the kernel's stamp useless.
        if (kernelTrip >= std::chrono::nanoseconds::zero()) {
            result.elapsed = duration_cast<microseconds>(kernelTrip);
            sentByKernelStamp = probe.stampedByKernel;
        }
    }
    // The receiver may get to a reply only after the probe's deadline (a slow completion
    // holds it up); when the reply came is what decides, not when it was read.
    if (result.elapsed >= probe.timeout)
        result = timeout(monotonicNow - probe.sentMonotonic, probe.timeout);
    else if (sentByKernelStamp)
        ++m_kernelSendStamps;
    finished.push_back({std::move(probe.done), std::move(result)});
    m_deadlines.erase({probe.sentMonotonic + probe.timeout, reply->sequence});
    m_sequences.release(reply->sequence);
    m_inFlight.erase(found);
}

void LinuxIcmpProber::expireDeadlines(std::vector<Finished> &finished)
{
    const auto now = Clock::now();
    std::lock_guard lock(m_mutex);
    while (!m_deadlines.empty() && m_deadlines.begin()->first <= now) {
        const std::uint16_t sequence = m_deadlines.begin()->second;
        m_deadlines.erase(m_deadlines.begin());
        const auto found = m_inFlight.find(sequence);
        finished.push_back({std::move(found->second.done),
                            timeout(now - found->second.sentMonotonic, found->second.timeout)});
        m_inFlight.erase(found);
        m_sequences.release(sequence);
    }
}

} // namespace platform
