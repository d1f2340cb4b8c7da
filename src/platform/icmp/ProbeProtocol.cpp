/*
 * Defines the single-spelling line protocol spoken with the probe program, and reads those lines
 * from a descriptor. Each format function writes one canonical line, and each parse function
 * accepts a line only if it has that exact spelling, so parse then format gives the same text
 * back. Parsing goes through splitFields and then parseNumber or parseAddress. Formatting clamps
 * values to what a parse will accept. receiveLines pulls raw bytes from a socket or other
 * descriptor into a ProbeLineReader, and the reader's next() cuts complete lines out of them.
 */
#include "platform/icmp/ProbeProtocol.h"

#include <algorithm>
#include <arpa/inet.h>
#include <array>
#include <cerrno>
#include <cstring>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

namespace platform {

namespace {

using Outcome = EchoResult::Outcome;

// Upper bound for an errno field on the wire. travellingErrno sends any error outside 1..4095 as
// EIO, so a formatted result always parses again.
constexpr std::uint64_t kMaximumErrno = 4095;
// About eleven days: far beyond any timeout a request can carry.
constexpr std::uint64_t kMaximumElapsedMicroseconds = 999'999'999'999;

// Shared by format and parse, so that each outcome travels as exactly one word. Unresolvable has
// no word because formatProbeResult turns it into Failure first.
constexpr std::array<std::pair<Outcome, std::string_view>, 4> kOutcomeWords = {{
    {Outcome::Reply, "reply"},
    {Outcome::Timeout, "timeout"},
    {Outcome::Unreachable, "unreachable"},
    {Outcome::Failure, "failure"},
}};

// Decimal digits only, no sign, no leading zero, at most maximum.
std::optional<std::uint64_t> parseNumber(std::string_view text, std::uint64_t maximum)
{
    // Rejecting more than 20 characters limits the loop before any arithmetic, since 20 digits
    // already exceed any uint64 maximum used here. Rejecting a leading zero keeps the spelling
    // unique, so "0" is accepted but "00" and "07" are not.
    if (text.empty() || text.size() > 20 || (text.size() > 1 && text.front() == '0'))
        return std::nullopt;
    std::uint64_t value = 0;
    for (const char digit : text) {
        if (digit < '0' || digit > '9')
            return std::nullopt;
        const auto next = static_cast<std::uint64_t>(digit - '0');
        // This checks value * 10 + next <= maximum without overflowing. With maximum 255, the text
        // "256" reaches value 25 and next 6; (255 - 6) / 10 is 24, and 25 > 24 rejects it. For
        // "255", (255 - 5) / 10 is 25, which is not exceeded, so 255 is accepted.
        if (value > (maximum - next) / 10)
            return std::nullopt;
        value = value * 10 + next;
    }
    return value;
}

std::optional<std::uint32_t> parseAddress(std::string_view text)
{
    std::array<std::uint8_t, 4> octets{};
    for (std::size_t index = 0; index < octets.size(); ++index) {
        // The first three octets end at a dot, and the fourth takes the whole remainder. A fifth
        // part as in "1.2.3.4.5" therefore leaves "4.5" as the last octet, and the '.' in it fails
        // parseNumber.
        const std::size_t dot = index + 1 < octets.size() ? text.find('.') : text.size();
        if (dot == std::string_view::npos)
            return std::nullopt;
        const std::optional<std::uint64_t> octet = parseNumber(text.substr(0, dot), 255);
        if (!octet)
            return std::nullopt;
        octets[index] = static_cast<std::uint8_t>(*octet);
        // After the last octet, dot equals text.size(), and the min keeps remove_prefix within the
        // text.
        text.remove_prefix(std::min(text.size(), dot + 1));
    }
    std::uint32_t address = 0;
    static_assert(sizeof address == sizeof octets);
    // The octets are copied in text order, so the address ends up in memory in network byte order,
    // the same layout in_addr uses in formatAddress.
    std::memcpy(&address, octets.data(), sizeof address);
    return address;
}

std::string formatAddress(std::uint32_t address)
{
    char dotted[INET_ADDRSTRLEN] = {};
    const in_addr bytes{address};
    ::inet_ntop(AF_INET, &bytes, dotted, sizeof dotted);
    return dotted;
}

// The first count fields split at single spaces, and the rest of the line after the space
// that follows them (empty when the line ends there); nothing when fewer fields came or a
// field is empty.
struct Fields
{
    // Views into the caller's line, so they are valid only as long as that line is.
    std::vector<std::string_view> fields;
    std::optional<std::string_view> rest;
};

// With count 4, "7 reply 12 0 no route" gives the fields 7, reply, 12 and 0 with rest "no route".
// "7 reply 12 0" gives no rest at all. "7 reply 12 0 " gives an empty rest, which parseReason
// rejects. Two spaces in a row give an empty field, so the whole split fails.
std::optional<Fields> splitFields(std::string_view line, std::size_t count)
{
    Fields split;
    while (split.fields.size() < count) {
        const std::size_t space = line.find(' ');
        const std::string_view field = line.substr(0, space);
        if (field.empty())
            return std::nullopt;
        split.fields.push_back(field);
        if (space == std::string_view::npos) {
            line = {};
            break;
        }
        line.remove_prefix(space + 1);
        // The rest is taken only after the last wanted field. A line that stops right after that
        // field leaves rest unset, which is different from an empty rest.
        if (split.fields.size() == count)
            split.rest = line;
    }
    if (split.fields.size() < count)
        return std::nullopt;
    return split;
}

bool printable(std::string_view text)
{
    for (const char c : text) {
        if (c < 0x20 || c > 0x7e)
            return false;
    }
    return true;
}

std::string travelling(std::string_view reason)
{
    // The reason is cut to the longest length parseReason accepts before any character is
    // replaced, so the result always fits within that length.
    std::string text(reason.substr(0, kMaximumProbeReason));
    for (char &c : text) {
        if (c < 0x20 || c > 0x7e)
            c = '?';
    }
    return text;
}

// " <reason>" as a line ends with it: nothing for an empty one.
std::string reasonPart(std::string_view reason)
{
    const std::string text = travelling(reason);
    return text.empty() ? std::string() : " " + text;
}

// What follows the fields: nothing, or a space and a reason that could have travelled.
std::optional<std::string> parseReason(const std::optional<std::string_view> &rest)
{
    if (!rest)
        return std::string();
    if (rest->empty() || rest->size() > kMaximumProbeReason || !printable(*rest))
        return std::nullopt;
    return std::string(*rest);
}

int travellingErrno(int error)
{
    // Zero, negative and oversized errors all become EIO, because a non-reply result needs an
    // errno from 1 to 4095 to parse again.
    return error >= 1 && static_cast<std::uint64_t>(error) <= kMaximumErrno ? error : EIO;
}

} // namespace

bool probeOptionsFit(const EchoOptions &options)
{
    // These ranges match what parseProbeRequest accepts, so a request whose options fit formats
    // into a line that parses back.
    return options.dataSize >= 0 && options.dataSize <= kMaximumProbeDataSize && options.ttl >= 1 &&
           options.ttl <= 255 && options.timeout.count() >= 0 &&
           options.timeout <= kMaximumProbeTimeout;
}

std::string formatProbeRequest(const ProbeRequest &request)
{
    // The longest possible request is 10 + 1 + 15 + 1 + 5 + 1 + 3 + 1 + 7 = 44 characters, well
    // under kMaximumProbeRequestLine.
    return std::to_string(request.id) + ' ' + formatAddress(request.address) + ' ' +
           std::to_string(request.options.dataSize) + ' ' + std::to_string(request.options.ttl) +
           ' ' + std::to_string(request.options.timeout.count()) + '\n';
}

std::optional<ProbeRequest> parseProbeRequest(std::string_view line)
{
    if (line.size() > kMaximumProbeRequestLine)
        return std::nullopt;
    const std::optional<Fields> split = splitFields(line, 5);
    // A request has exactly five fields. Any text after the fifth, even a lone trailing space,
    // makes the line invalid.
    if (!split || split->rest)
        return std::nullopt;
    const auto id = parseNumber(split->fields[0], UINT32_MAX);
    const auto address = parseAddress(split->fields[1]);
    const auto dataSize = parseNumber(split->fields[2], kMaximumProbeDataSize);
    const auto ttl = parseNumber(split->fields[3], 255);
    const auto timeout = parseNumber(split->fields[4], kMaximumProbeTimeout.count());
    // A TTL of 0 passes parseNumber, so it is refused here instead.
    if (!id || !address || !dataSize || !ttl || *ttl == 0 || !timeout)
        return std::nullopt;
    ProbeRequest request;
    request.id = static_cast<std::uint32_t>(*id);
    request.address = *address;
    request.options.dataSize = static_cast<int>(*dataSize);
    request.options.ttl = static_cast<int>(*ttl);
    request.options.timeout = std::chrono::milliseconds(*timeout);
    return request;
}

std::string formatProbeResult(const ProbeResult &result)
{
    const EchoResult &echo = result.result;
    // Only a reply or a timeout carries an elapsed time. The other outcomes carry an errno and an
    // elapsed time of 0, which is the pairing parseProbeResult enforces.
    Outcome outcome = echo.outcome == Outcome::Unresolvable ? Outcome::Failure : echo.outcome;
    const bool answeredOrWaited = outcome == Outcome::Reply || outcome == Outcome::Timeout;
    std::string_view word;
    for (const auto &[known, name] : kOutcomeWords) {
        if (known == outcome)
            word = name;
    }
    // A negative duration becomes 0, and a very large one is capped at twelve digits. The longest
    // line is 10 + 1 + 11 + 1 + 12 + 1 + 4 + 1 + 200 = 241 characters, within
    // kMaximumProbeResultLine.
    const auto elapsed = std::min<std::uint64_t>(
        answeredOrWaited
            ? static_cast<std::uint64_t>(std::max<std::int64_t>(0, echo.elapsed.count()))
            : 0,
        kMaximumElapsedMicroseconds);
    const int error = answeredOrWaited ? 0 : travellingErrno(echo.error);
    return std::to_string(result.id) + ' ' + std::string(word) + ' ' + std::to_string(elapsed) +
           ' ' + std::to_string(error) + reasonPart(echo.reason) + '\n';
}

std::optional<ProbeResult> parseProbeResult(std::string_view line)
{
    if (line.size() > kMaximumProbeResultLine)
        return std::nullopt;
    const std::optional<Fields> split = splitFields(line, 4);
    if (!split)
        return std::nullopt;
    const auto id = parseNumber(split->fields[0], UINT32_MAX);
    std::optional<Outcome> outcome;
    for (const auto &[known, name] : kOutcomeWords) {
        if (split->fields[1] == name)
            outcome = known;
    }
    const auto elapsed = parseNumber(split->fields[2], kMaximumElapsedMicroseconds);
    const auto error = parseNumber(split->fields[3], kMaximumErrno);
    const std::optional<std::string> reason = parseReason(split->rest);
    if (!id || !outcome || !elapsed || !error || !reason)
        return std::nullopt;
    const bool answeredOrWaited = *outcome == Outcome::Reply || *outcome == Outcome::Timeout;
    // This ties errno to outcome: a reply or timeout needs errno 0, while unreachable or failure
    // needs a nonzero errno and elapsed 0. Any other pairing is not a line that formatProbeResult
    // could produce.
    if (answeredOrWaited ? *error != 0 : (*error == 0 || *elapsed != 0))
        return std::nullopt;
    ProbeResult result;
    result.id = static_cast<std::uint32_t>(*id);
    result.result.outcome = *outcome;
    result.result.elapsed = std::chrono::microseconds(*elapsed);
    result.result.error = static_cast<int>(*error);
    result.result.reason = *reason;
    return result;
}

std::string formatProbeGreeting(const ProbeGreeting &greeting)
{
    if (greeting.ready)
        return "ready " + std::to_string(std::max(0, greeting.version)) + '\n';
    return "unavailable " + std::to_string(travellingErrno(greeting.error)) +
           reasonPart(greeting.reason) + '\n';
}

std::optional<ProbeGreeting> parseProbeGreeting(std::string_view line)
{
    // A greeting is limited to the result line length because it too may carry a reason of up to
    // 200 characters.
    if (line.size() > kMaximumProbeResultLine)
        return std::nullopt;
    const std::optional<Fields> split = splitFields(line, 2);
    if (!split)
        return std::nullopt;
    ProbeGreeting greeting;
    if (split->fields[0] == "ready") {
        const auto version = parseNumber(split->fields[1], INT32_MAX);
        // A ready greeting has exactly two fields and no reason.
        if (!version || split->rest)
            return std::nullopt;
        greeting.ready = true;
        greeting.version = static_cast<int>(*version);
        return greeting;
    }
    const auto error = parseNumber(split->fields[1], kMaximumErrno);
    const std::optional<std::string> reason = parseReason(split->rest);
    // Any first word other than "ready" and "unavailable" fails here, even if the errno and reason
    // would parse.
    if (split->fields[0] != "unavailable" || !error || *error == 0 || !reason)
        return std::nullopt;
    greeting.error = static_cast<int>(*error);
    greeting.reason = *reason;
    return greeting;
}

std::ptrdiff_t receiveLines(int fd, ProbeLineReader &reader, bool wait)
{
    // A larger message than any the protocol has fails (EMSGSIZE); one byte more tells.
    constexpr std::size_t kBatch = 16;
    // Each slot holds one byte more than the largest allowed message. A message that fills the
    // slot completely is therefore known to be oversized even when MSG_TRUNC is not reported.
    constexpr std::size_t kMessageSize = kMaximumProbeMessage + 1;
    // The buffers are about 64 KiB in total. They are kept per thread, so that repeated calls do
    // not allocate and concurrent callers on different threads do not share them.
    thread_local std::vector<char> buffers(kBatch * kMessageSize);
    std::array<iovec, kBatch> parts{};
    std::array<mmsghdr, kBatch> messages{};
    for (std::size_t index = 0; index < kBatch; ++index) {
        parts[index] = {buffers.data() + index * kMessageSize, kMessageSize};
        messages[index].msg_hdr.msg_iov = &parts[index];
        messages[index].msg_hdr.msg_iovlen = 1;
    }
    for (;;) {
        const int received =
            ::recvmmsg(fd, messages.data(), kBatch, wait ? MSG_WAITFORONE : MSG_DONTWAIT, nullptr);
        if (received < 0 && errno == EINTR)
            continue;
        // On a descriptor that is not a socket, the function falls through to the plain read()
        // loop below.
        if (received < 0 && errno == ENOTSOCK)
            break;
        if (received < 0)
            return -1;
        std::ptrdiff_t bytes = 0;
        for (std::size_t index = 0; index < std::size_t(received); ++index) {
            if ((messages[index].msg_hdr.msg_flags & MSG_TRUNC) != 0 ||
                messages[index].msg_len > kMaximumProbeMessage) {
                errno = EMSGSIZE;
                return -1;
            }
            // An empty message is what the end of the input reads as; it reads so again.
            if (messages[index].msg_len == 0)
                return bytes;
            reader.append(std::string_view(static_cast<const char *>(parts[index].iov_base),
                                           messages[index].msg_len));
            bytes += std::ptrdiff_t(messages[index].msg_len);
        }
        return bytes;
    }
    // This path ignores wait: whether read() blocks depends on how the descriptor was opened.
    char buffer[4096];
    for (;;) {
        const ssize_t received = ::read(fd, buffer, sizeof buffer);
        if (received < 0 && errno == EINTR)
            continue;
        if (received > 0)
            reader.append(std::string_view(buffer, std::size_t(received)));
        // Passes through read()'s result unchanged: the number of bytes, 0 at end of input, or -1
        // with errno set.
        return received;
    }
}

ProbeLineReader::Status ProbeLineReader::next(std::string &line)
{
    // Once set, TooLong stays set, so the caller cannot resynchronise in the middle of a stream.
    if (m_tooLong)
        return Status::TooLong;
    const std::size_t end = m_pending.find('\n');
    if (end == std::string::npos) {
        // With a maximum of 64, up to 64 pending bytes without a newline still wait for more data,
        // but a 65th byte means no valid line can follow.
        if (m_pending.size() <= m_maximumLine)
            return Status::NeedMore;
        m_tooLong = true;
        return Status::TooLong;
    }
    // A line of exactly the maximum length followed by '\n' is accepted; end is 64 and the check
    // is not greater.
    if (end > m_maximumLine) {
        m_tooLong = true;
        return Status::TooLong;
    }
    line.assign(m_pending, 0, end);
    // The newline is removed along with the line, so the next call starts at the following line.
    m_pending.erase(0, end + 1);
    return Status::Line;
}

} // namespace platform
