/*
 * Creates a TUN device and answers the IPv4 ICMP echo requests the kernel sends into it, each
 * after the delay set for its destination; destinations without a delay get no reply. A background
 * thread started by the constructor polls the TUN descriptor, a timerfd armed for the earliest
 * pending reply, an eventfd the destructor writes to, and an optional packet socket that captures
 * both directions with kernel timestamps. Each exchange is keyed by destination, identifier and
 * sequence; once complete it moves into m_answered, which takeAnswered hands out. Callers share
 * m_delays under m_mutex, m_answered under m_answeredMutex, and the counters through atomic loads.
 * routeIntoDevice separately addresses the device and routes a network into it.
 */
#include "support/TunEchoResponder.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <linux/if_ether.h>
#include <linux/if_packet.h>
#include <linux/if_tun.h>
#include <net/if.h>
#include <net/route.h>
#include <netinet/in.h>
#include <poll.h>
#include <pthread.h>
#include <sched.h>
#include <stdexcept>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/timerfd.h>
#include <unistd.h>
#include <utility>

namespace testsupport {

namespace {

// An IPv4 header without options.
constexpr std::size_t kIpHeaderSize = 20;
constexpr std::size_t kIcmpHeaderSize = 8;
constexpr std::uint8_t kIcmpProtocol = 1;
constexpr std::uint8_t kEchoRequest = 8;
constexpr std::uint8_t kEchoReply = 0;
constexpr std::uint8_t kReplyTtl = 64;
// The largest size the 16-bit IPv4 total length allows; one read buffer of this size takes any
// packet.
constexpr std::size_t kLargestPacket = 65535;
// Enough of a captured packet for the largest IPv4 header and the ICMP header.
constexpr std::size_t kCapturedBytes = 60 + kIcmpHeaderSize;
// A 4 MiB receive buffer for the capture, so bursts are not dropped; the kernel may grant less,
// and a refusal is ignored.
constexpr int kCaptureBufferSize = 1 << 22;

std::string errorText(int error)
{
    return std::strerror(error);
}

std::uint16_t readBigEndian(const std::uint8_t *bytes)
{
    // Two bytes in network order: {0x12, 0x34} gives 0x1234.
    return static_cast<std::uint16_t>((bytes[0] << 8) | bytes[1]);
}

void writeBigEndian(std::uint8_t *bytes, std::uint16_t value)
{
    bytes[0] = static_cast<std::uint8_t>(value >> 8);
    bytes[1] = static_cast<std::uint8_t>(value & 0xff);
}

// RFC 1071: the ones' complement of the ones' complement sum of the 16-bit words.
std::uint16_t internetChecksum(const std::uint8_t *bytes, std::size_t size)
{
    // Summing into 32 bits keeps the carries, which the loop below folds back in: 0x1fffe becomes
    // 0xfffe + 0x1 = 0xffff.
    std::uint32_t sum = 0;
    std::size_t at = 0;
    for (; at + 1 < size; at += 2)
        sum += readBigEndian(bytes + at);
    // An odd final byte counts as the high byte of a word padded with zero.
    if (at < size)
        sum += static_cast<std::uint32_t>(bytes[at] << 8);
    while ((sum >> 16) != 0)
        sum = (sum & 0xffff) + (sum >> 16);
    return static_cast<std::uint16_t>(~sum & 0xffff);
}

// Returns network byte order, like the addresses copied out of packets, so m_delays keys and
// packet addresses compare directly.
std::uint32_t parseAddress(const std::string &address)
{
    in_addr parsed{};
    if (::inet_pton(AF_INET, address.c_str(), &parsed) != 1)
        throw std::invalid_argument("not a dotted IPv4 address: " + address);
    return parsed.s_addr;
}

// The timer is CLOCK_MONOTONIC with an absolute time, so a steady_clock point is split into
// seconds and nanoseconds: 5.25 s gives tv_sec 5 and tv_nsec 250000000.
timespec sinceClockStart(std::chrono::steady_clock::time_point time)
{
    const auto total = time.time_since_epoch();
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(total);
    timespec value{};
    value.tv_sec = static_cast<time_t>(seconds.count());
    value.tv_nsec = static_cast<long>(
        std::chrono::duration_cast<std::chrono::nanoseconds>(total - seconds).count());
    return value;
}

// ifreq and rtentry hold plain sockaddr fields, so the sockaddr_in is copied into one.
sockaddr ipv4SocketAddress(std::uint32_t address)
{
    sockaddr_in inet{};
    inet.sin_family = AF_INET;
    inet.sin_addr.s_addr = address;
    sockaddr generic{};
    std::memcpy(&generic, &inet, sizeof inet);
    return generic;
}

std::chrono::nanoseconds sinceEpoch(const timespec &time)
{
    return std::chrono::seconds(time.tv_sec) + std::chrono::nanoseconds(time.tv_nsec);
}

// Addresses stay in network byte order; identifier and sequence are in host order, as read by
// readBigEndian.
struct EchoHeader
{
    std::uint32_t source = 0; // network byte order
    std::uint32_t destination = 0;
    std::uint8_t type = 0;
    std::uint16_t identifier = 0;
    std::uint16_t sequence = 0;
};

// The addresses, type, identifier and sequence of an IPv4 ICMP echo request or reply.
std::optional<EchoHeader> echoHeader(const std::uint8_t *packet, std::size_t size)
{
    if (size < kIpHeaderSize || (packet[0] >> 4) != 4 || packet[9] != kIcmpProtocol)
        return std::nullopt;
    // The header length counts 32-bit words: a first byte of 0x45 gives 5 * 4 = 20 bytes.
    const std::size_t headerSize = static_cast<std::size_t>(packet[0] & 0x0f) * 4;
    if (headerSize < kIpHeaderSize || size < headerSize + kIcmpHeaderSize)
        return std::nullopt;
    const std::uint8_t *icmp = packet + headerSize;
    // Only echo requests and replies with code 0 are accepted.
    if ((icmp[0] != kEchoRequest && icmp[0] != kEchoReply) || icmp[1] != 0)
        return std::nullopt;
    EchoHeader header;
    std::memcpy(&header.source, packet + 12, sizeof header.source);
    std::memcpy(&header.destination, packet + 16, sizeof header.destination);
    header.type = icmp[0];
    header.identifier = readBigEndian(icmp + 4);
    header.sequence = readBigEndian(icmp + 6);
    return header;
}

std::string dotted(std::uint32_t address)
{
    in_addr bytes{};
    bytes.s_addr = address;
    char text[INET_ADDRSTRLEN] = {};
    return ::inet_ntop(AF_INET, &bytes, text, sizeof text);
}

} // namespace

TunEchoResponder::TunEchoResponder(const std::string &deviceName) : m_deviceName(deviceName)
{
    open();
    if (!ok())
        return;
    // The thread starts only when open succeeded; otherwise error() holds the reason and nothing
    // runs.
    m_thread = std::jthread([this](const std::stop_token &stop) { run(stop); });
}

TunEchoResponder::~TunEchoResponder()
{
    // request_stop alone cannot wake a poll that waits without a timeout, so the eventfd write
    // does. The thread is joined before any descriptor is closed underneath it.
    if (m_thread.joinable()) {
        m_thread.request_stop();
        const std::uint64_t one = 1;
        [[maybe_unused]] const ssize_t written = ::write(m_wakeFd, &one, sizeof one);
        m_thread.join();
    }
    // A descriptor of -1 was never opened and is skipped.
    for (const int fd : {m_tunFd, m_timerFd, m_wakeFd, m_captureFd}) {
        if (fd >= 0)
            ::close(fd);
    }
}

void TunEchoResponder::open()
{
    // The name must leave room for the terminating NUL in ifr_name.
    if (m_deviceName.empty() || m_deviceName.size() >= IFNAMSIZ) {
        m_error = "invalid TUN device name \"" + m_deviceName + "\"";
        return;
    }
    // Non-blocking, so readRequests can drain the device until EAGAIN.
    m_tunFd = ::open("/dev/net/tun", O_RDWR | O_NONBLOCK | O_CLOEXEC);
    if (m_tunFd < 0) {
        m_error = "cannot open /dev/net/tun: " + errorText(errno);
        return;
    }
    ifreq request{};
    // IFF_NO_PI drops the packet-information prefix, so each read starts with the IP header.
    request.ifr_flags = IFF_TUN | IFF_NO_PI;
    std::strncpy(request.ifr_name, m_deviceName.c_str(), IFNAMSIZ - 1);
    if (::ioctl(m_tunFd, TUNSETIFF, &request) != 0) {
        m_error = "cannot create TUN device " + m_deviceName +
                  " (needs CAP_NET_ADMIN): " + errorText(errno);
        return;
    }
    m_timerFd = ::timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC);
    m_wakeFd = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (m_timerFd < 0 || m_wakeFd < 0) {
        m_error = "cannot start the echo responder: " + errorText(errno);
        return;
    }
    // Capture is optional: if it cannot be set up, m_captureFd stays -1 and ok() is still true.
    openCapture();
}

// A packet socket on the device sees each request as the kernel hands it to the device and
// each reply as the device hands it to the kernel, stamped by the kernel both times. Only
// one for every protocol is shown outgoing packets.
void TunEchoResponder::openCapture()
{
    const unsigned index = ::if_nametoindex(m_deviceName.c_str());
    const int fd = ::socket(AF_PACKET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, htons(ETH_P_ALL));
    // An index of 0 means the device was not found.
    if (index == 0 || fd < 0) {
        if (fd >= 0)
            ::close(fd);
        return;
    }
    sockaddr_ll device{};
    device.sll_family = AF_PACKET;
    device.sll_protocol = htons(ETH_P_ALL);
    device.sll_ifindex = static_cast<int>(index);
    const int on = 1;
    // SO_TIMESTAMPNS makes each received packet carry a nanosecond kernel stamp as an
    // SCM_TIMESTAMPNS control message.
    if (::bind(fd, reinterpret_cast<const sockaddr *>(&device), sizeof device) != 0 ||
        ::setsockopt(fd, SOL_SOCKET, SO_TIMESTAMPNS, &on, sizeof on) != 0) {
        ::close(fd);
        return;
    }
    ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &kCaptureBufferSize, sizeof kCaptureBufferSize);
    m_captureFd = fd;
}

bool TunEchoResponder::ok() const
{
    return m_error.empty();
}

const std::string &TunEchoResponder::error() const
{
    return m_error;
}

const std::string &TunEchoResponder::deviceName() const
{
    return m_deviceName;
}

void TunEchoResponder::setDelay(const std::string &address, std::chrono::microseconds delay)
{
    // Parses before taking the lock, so a bad address throws invalid_argument and changes nothing.
    // A delay of zero or less means an immediate reply.
    const std::uint32_t key = parseAddress(address);
    std::lock_guard lock(m_mutex);
    m_delays[key] = delay;
}

void TunEchoResponder::setSilent(const std::string &address)
{
    // Requests to a silenced address are still counted by requestsSeen but get no reply and leave
    // no record.
    const std::uint32_t key = parseAddress(address);
    std::lock_guard lock(m_mutex);
    m_delays.erase(key);
}

std::uint64_t TunEchoResponder::requestsSeen() const
{
    return m_requestsSeen.load();
}

std::uint64_t TunEchoResponder::repliesSent() const
{
    return m_repliesSent.load();
}

std::vector<AnsweredEcho> TunEchoResponder::takeAnswered()
{
    std::lock_guard lock(m_answeredMutex);
    // Hands over every completed exchange and leaves the list empty.
    return std::exchange(m_answered, {});
}

std::size_t TunEchoResponder::answersInProgress() const
{
    // Exchanges with a record that has not yet completed, including replies still waiting for
    // their time.
    return m_exchangesOpen.load();
}

bool TunEchoResponder::answers(std::uint32_t destination) const
{
    std::lock_guard lock(m_mutex);
    return m_delays.contains(destination);
}

// Runs on the background thread alone, which is the only user of m_exchanges and m_pending.
void TunEchoResponder::run(const std::stop_token &stop)
{
    // Punctual replies even while other work loads the machine; without the right to
    // real-time scheduling they are merely less punctual.
    const sched_param priority{sched_get_priority_min(SCHED_FIFO)};
    ::pthread_setschedparam(::pthread_self(), SCHED_FIFO, &priority);

    while (!stop.stop_requested()) {
        // A negative descriptor (no capture) is passed over.
        pollfd watched[4] = {{m_tunFd, POLLIN, 0},
                             {m_timerFd, POLLIN, 0},
                             {m_wakeFd, POLLIN, 0},
                             {m_captureFd, POLLIN, 0}};
        // No timeout: due replies wake poll through the timer.
        if (::poll(watched, 4, -1) < 0)
            continue; // EINTR: look again
        std::uint64_t count = 0;
        // Reading resets both counters; an empty one (EAGAIN) loses nothing.
        if ((watched[1].revents & POLLIN) != 0) {
            [[maybe_unused]] const ssize_t expirations = ::read(m_timerFd, &count, sizeof count);
        }
        if ((watched[2].revents & POLLIN) != 0) {
            [[maybe_unused]] const ssize_t wakes = ::read(m_wakeFd, &count, sizeof count);
        }
        // readCapture and answer each use try_emplace, so whichever sees an exchange first creates
        // its record and the other fills it in.
        if ((watched[3].revents & POLLIN) != 0)
            readCapture();
        if ((watched[0].revents & POLLIN) != 0)
            readRequests();
        // Runs on every wake, then re-arms the timer for whatever is still pending.
        sendDueReplies();
        armTimer();
    }
}

void TunEchoResponder::readRequests()
{
    // One full-size buffer is reused; each packet is copied out at its exact size.
    Packet packet(kLargestPacket);
    for (;;) {
        const ssize_t size = ::read(m_tunFd, packet.data(), packet.size());
        if (size < 0) {
            if (errno == EINTR)
                continue;
            return; // EAGAIN: all read
        }
        answer(Packet(packet.begin(), packet.begin() + size), Clock::now());
    }
}

void TunEchoResponder::readCapture()
{
    // Only the first 68 bytes of each packet are kept, which is all that echoHeader reads.
    std::uint8_t packet[kCapturedBytes];
    for (;;) {
        sockaddr_ll from{};
        iovec part{packet, sizeof packet};
        alignas(cmsghdr) char control[CMSG_SPACE(sizeof(timespec))];
        msghdr header{};
        header.msg_name = &from;
        header.msg_namelen = sizeof from;
        header.msg_iov = &part;
        header.msg_iovlen = 1;
        header.msg_control = control;
        header.msg_controllen = sizeof control;
        const ssize_t size = ::recvmsg(m_captureFd, &header, MSG_DONTWAIT);
        if (size < 0) {
            if (errno == EINTR)
                continue;
            return; // EAGAIN: all read
        }
        timespec stamp{};
        const cmsghdr *item = CMSG_FIRSTHDR(&header);
        // Without a kernel stamp, CLOCK_REALTIME is used, the same clock as the kernel's stamps,
        // so the two can still be subtracted.
        if (item != nullptr && item->cmsg_level == SOL_SOCKET && item->cmsg_type == SCM_TIMESTAMPNS)
            std::memcpy(&stamp, CMSG_DATA(item), sizeof stamp);
        else
            ::clock_gettime(CLOCK_REALTIME, &stamp);
        const std::optional<EchoHeader> echo = echoHeader(packet, static_cast<std::size_t>(size));
        if (!echo)
            continue;
        // PACKET_OUTGOING is a request going into the device, and is recorded only for answered
        // destinations. PACKET_HOST is a reply the device handed to the kernel, whose source is
        // the request's destination.
        if (from.sll_pkttype == PACKET_OUTGOING && echo->type == kEchoRequest &&
            answers(echo->destination)) {
            const auto [exchange, added] = m_exchanges.try_emplace(
                EchoKey{echo->destination, echo->identifier, echo->sequence});
            if (added)
                ++m_exchangesOpen;
            exchange->second.arrivedOnDevice = stamp;
        } else if (from.sll_pkttype == PACKET_HOST && echo->type == kEchoReply) {
            const auto exchange =
                m_exchanges.find(EchoKey{echo->source, echo->identifier, echo->sequence});
            if (exchange == m_exchanges.end())
                continue;
            exchange->second.leftOnDevice = stamp;
            completeIfDone(exchange);
        }
    }
}

void TunEchoResponder::completeIfDone(std::map<EchoKey, Exchange>::iterator exchange)
{
    const Exchange &times = exchange->second;
    // Complete once the request was read and the reply written, and, when capturing, once the
    // reply was seen leaving the device; the arrival stamp is optional.
    if (!times.read || !times.written || (m_captureFd >= 0 && !times.leftOnDevice))
        return;
    const auto &[host, identifier, sequence] = exchange->first;
    AnsweredEcho answered;
    answered.destination = dotted(host);
    answered.identifier = identifier;
    answered.sequence = sequence;
    // The user-space delay, read to write. When both kernel stamps exist it is replaced by their
    // difference: arrived at 10.000100 s and left at 10.050300 s gives 50.2 ms.
    answered.applied = *times.written - *times.read;
    answered.ttl = times.ttl;
    answered.dataSize = times.dataSize;
    if (times.arrivedOnDevice && times.leftOnDevice) {
        answered.applied = sinceEpoch(*times.leftOnDevice) - sinceEpoch(*times.arrivedOnDevice);
        answered.kernelStamped = true;
    }
    // The record is removed before m_answeredMutex is taken, so only that lock is held while the
    // list is appended to.
    m_exchanges.erase(exchange);
    --m_exchangesOpen;
    std::lock_guard lock(m_answeredMutex);
    m_answered.push_back(std::move(answered));
}

void TunEchoResponder::answer(const Packet &request, Clock::time_point readAt)
{
    if (request.size() < kIpHeaderSize || (request[0] >> 4) != 4 || request[9] != kIcmpProtocol)
        return;
    const std::size_t headerSize = static_cast<std::size_t>(request[0] & 0x0f) * 4;
    // Trailing bytes beyond the IPv4 total length are not copied into the reply.
    const std::size_t totalSize = readBigEndian(&request[2]);
    // 0x3fff covers the more-fragments flag and the 13-bit offset; don't-fragment (0x4000) is
    // allowed.
    const bool fragment = (readBigEndian(&request[6]) & 0x3fff) != 0; // more fragments, offset
    if (headerSize < kIpHeaderSize || totalSize > request.size() ||
        totalSize < headerSize + kIcmpHeaderSize || fragment ||
        request[headerSize] != kEchoRequest || request[headerSize + 1] != 0)
        return;
    // Counts every well-formed echo request, answered or not.
    ++m_requestsSeen;

    std::uint32_t destination = 0;
    std::memcpy(&destination, &request[16], sizeof destination);
    std::chrono::microseconds delay{0};
    {
        std::lock_guard lock(m_mutex);
        const auto found = m_delays.find(destination);
        if (found == m_delays.end())
            return;
        delay = found->second;
    }

    Packet reply(request.begin(), request.begin() + static_cast<std::ptrdiff_t>(totalSize));
    // Swaps the source (bytes 12 to 15) with the destination (bytes 16 to 19).
    std::swap_ranges(reply.begin() + 12, reply.begin() + 16, reply.begin() + 16);
    reply[8] = kReplyTtl;
    // The checksum field is part of the summed header, so it is zeroed first; the ICMP checksum
    // below is handled the same way.
    writeBigEndian(&reply[10], 0);
    writeBigEndian(&reply[10], internetChecksum(reply.data(), headerSize));
    std::uint8_t *icmp = reply.data() + headerSize;
    icmp[0] = kEchoReply;
    writeBigEndian(&icmp[2], 0);
    // The ICMP checksum covers the ICMP header and all data, totalSize - headerSize bytes.
    writeBigEndian(&icmp[2], internetChecksum(icmp, totalSize - headerSize));

    const auto [exchange, added] = m_exchanges.try_emplace(
        EchoKey{destination, readBigEndian(icmp + 4), readBigEndian(icmp + 6)});
    if (added)
        ++m_exchangesOpen;
    exchange->second.read = readAt;
    // The TTL the request had when it was read from the device.
    exchange->second.ttl = request[8];
    // An 84-byte packet with a 20-byte header gives 84 - 20 - 8 = 56 bytes of data.
    exchange->second.dataSize = static_cast<int>(totalSize - headerSize - kIcmpHeaderSize);
    if (delay <= std::chrono::microseconds::zero())
        send(reply);
    else
        m_pending.emplace(readAt + delay, std::move(reply));
}

void TunEchoResponder::sendDueReplies()
{
    const Clock::time_point now = Clock::now();
    // Sends every reply whose time has come, earliest first.
    while (!m_pending.empty() && m_pending.begin()->first <= now) {
        send(m_pending.begin()->second);
        m_pending.erase(m_pending.begin());
    }
}

void TunEchoResponder::armTimer()
{
    itimerspec next{}; // all zero disarms it
    if (!m_pending.empty())
        next.it_value = sinceClockStart(m_pending.begin()->first);
    ::timerfd_settime(m_timerFd, TFD_TIMER_ABSTIME, &next, nullptr);
}

void TunEchoResponder::send(const Packet &reply)
{
    // Taken before the write, so the recorded time does not include the write itself.
    const Clock::time_point writing = Clock::now();
    // A reply the device refuses is lost, as on a real line, and its record with it.
    const bool sent =
        ::write(m_tunFd, reply.data(), reply.size()) == static_cast<ssize_t>(reply.size());
    // The reply's source is the request's destination, so this key matches the one that answer
    // recorded.
    const std::optional<EchoHeader> echo = echoHeader(reply.data(), reply.size());
    const auto exchange = m_exchanges.find(EchoKey{echo->source, echo->identifier, echo->sequence});
    if (exchange == m_exchanges.end())
        return;
    if (!sent) {
        m_exchanges.erase(exchange);
        --m_exchangesOpen;
        return;
    }
    // Counts only replies the device took in full.
    ++m_repliesSent;
    exchange->second.written = writing;
    completeIfDone(exchange);
}

// Returns an empty string on success, otherwise the reason. It gives the device `localAddress`
// with a /32 netmask, brings it up, and adds a route without a gateway for the masked network into
// it.
std::string routeIntoDevice(const std::string &deviceName, const std::string &localAddress,
                            const std::string &network, int prefixLength)
{
    in_addr local{};
    in_addr destination{};
    if (::inet_pton(AF_INET, localAddress.c_str(), &local) != 1 ||
        ::inet_pton(AF_INET, network.c_str(), &destination) != 1 || prefixLength < 0 ||
        prefixLength > 32 || deviceName.size() >= IFNAMSIZ)
        return "invalid route " + network + "/" + std::to_string(prefixLength) + " from " +
               localAddress + " into " + deviceName;
    const int control = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (control < 0)
        return "cannot configure " + deviceName + ": " + errorText(errno);

    const auto failed = [&](const std::string &what) {
        // The reason is built before close, which may change errno.
        const std::string reason = "cannot " + what + " " + deviceName + ": " + errorText(errno);
        ::close(control);
        return reason;
    };
    ifreq device{};
    std::strncpy(device.ifr_name, deviceName.c_str(), IFNAMSIZ - 1);
    device.ifr_addr = ipv4SocketAddress(local.s_addr);
    if (::ioctl(control, SIOCSIFADDR, &device) != 0)
        return failed("set the address of");
    // A /32 netmask is all ones in either byte order.
    device.ifr_netmask = ipv4SocketAddress(0xffffffffU);
    if (::ioctl(control, SIOCSIFNETMASK, &device) != 0)
        return failed("set the netmask of");
    if (::ioctl(control, SIOCGIFFLAGS, &device) != 0)
        return failed("read the flags of");
    device.ifr_flags = static_cast<short>(device.ifr_flags | IFF_UP);
    if (::ioctl(control, SIOCSIFFLAGS, &device) != 0)
        return failed("bring up");

    // Prefix 24 gives ~((1 << 8) - 1) = 0xffffff00, converted to network order. Prefix 0 is
    // handled on its own because shifting by 32 is undefined.
    const std::uint32_t mask =
        prefixLength == 0 ? 0U : htonl(~((std::uint32_t{1} << (32 - prefixLength)) - 1));
    rtentry route{};
    route.rt_dst = ipv4SocketAddress(destination.s_addr & mask);
    route.rt_genmask = ipv4SocketAddress(mask);
    route.rt_flags = RTF_UP;
    // rt_dev is a non-const char pointer, so it points at a local copy of the name.
    std::string name = deviceName; // rt_dev is not const
    route.rt_dev = name.data();
    if (::ioctl(control, SIOCADDRT, &route) != 0)
        return failed("route " + network + "/" + std::to_string(prefixLength) + " into");
    ::close(control);
    return {};
}

} // namespace testsupport
