#pragma once

#include "platform/icmp/IcmpProber.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace platform {

// The lines the client and the probe program (taverin-probe) exchange over the program's
// standard input and output. Every line is printable ASCII ended by '\n' and has exactly one
// spelling (single spaces, decimal numbers without leading zeros), so a line is valid
// exactly when formatting what it parses to gives the same line back. Either side ends the
// conversation at the first line that is not valid.
//
//   program, once at start:  "ready <version>"  or  "unavailable <errno> <reason>"
//   client, one per probe:   "<id> <a.b.c.d> <data bytes> <ttl> <timeout ms>"
//   program, one per probe:  "<id> <outcome> <elapsed µs> <errno>[ <reason>]"
//
// The client resolves names itself: a request carries a dotted IPv4 address only. Outcomes
// are "reply", "timeout" (both with errno 0), "unreachable" and "failure" (errno 1 to 4095,
// elapsed 0); a reason is 1 to 200 printable characters.

constexpr int kProbeProtocolVersion = 1;
// The longest lines, '\n' not counted; a longer one is invalid.
constexpr std::size_t kMaximumProbeRequestLine = 64;
constexpr std::size_t kMaximumProbeResultLine = 256;
constexpr std::size_t kMaximumProbeReason = 200;
// On a socket each message carries whole lines, at most this many bytes of them.
constexpr std::size_t kMaximumProbeMessage = 4096;
constexpr int kMaximumProbeDataSize = 65535 - 20 - 8;
constexpr std::chrono::milliseconds kMaximumProbeTimeout{3600000};

struct ProbeRequest
{
    std::uint32_t id = 0;
    std::uint32_t address = 0; // IPv4, network byte order
    EchoOptions options;
};

struct ProbeResult
{
    std::uint32_t id = 0;
    EchoResult result;
};

struct ProbeGreeting
{
    bool ready = false;
    int version = kProbeProtocolVersion; // when ready
    int error = 0;                       // when not ready: why the program cannot probe
    std::string reason;
};

// Whether a request can carry these options: a data size from 0 to the largest an IPv4
// datagram holds, a TTL from 1 to 255, a timeout from 0 to an hour.
bool probeOptionsFit(const EchoOptions &options);

// Each format gives one line with its '\n'; each parse takes one without it. A request
// must have options that fit.
std::string formatProbeRequest(const ProbeRequest &request);
std::optional<ProbeRequest> parseProbeRequest(std::string_view line);

// Formats the result as it can travel: an Unresolvable outcome (which the program never
// has) goes as a failure, an errno out of range as EIO, a reason with characters other than
// printable ASCII replaced by '?' and cut to its longest.
std::string formatProbeResult(const ProbeResult &result);
std::optional<ProbeResult> parseProbeResult(std::string_view line);

std::string formatProbeGreeting(const ProbeGreeting &greeting);
std::optional<ProbeGreeting> parseProbeGreeting(std::string_view line);

// Cuts a byte stream into lines, each at most a given length.
class ProbeLineReader
{
public:
    enum class Status { Line, NeedMore, TooLong };

    explicit ProbeLineReader(std::size_t maximumLine) : m_maximumLine(maximumLine) {}

    void append(std::string_view bytes) { m_pending.append(bytes); }
    // The next whole line, without its '\n'; TooLong once more than the maximum came
    // without one, which the reader stays in.
    Status next(std::string &line);

private:
    std::size_t m_maximumLine;
    std::string m_pending;
    bool m_tooLong = false;
};

// Reads what waits on fd into reader: from a socket, a batch of messages in one call (waiting
// for the first one when wait is true, else only taking what is there); from anything else,
// one read(). Answers the bytes read, 0 at the end of the input, -1 with errno on failure
// (EAGAIN: nothing waiting; EMSGSIZE: a message far longer than any line).
std::ptrdiff_t receiveLines(int fd, ProbeLineReader &reader, bool wait);

} // namespace platform
