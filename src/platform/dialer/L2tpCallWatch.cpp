/*
 * Classifies the lines of an L2TP dial's two sources and remembers how the call ended. xl2tpd
 * lines go through xl2tpdEndCode, where the first matching test gives the code. pppd lines feed a
 * PppdFailureCause, and "Connection terminated." in one of them ends the call. end() keeps only
 * the first ending, and code() prefers pppd's noted cause over that ending's code.
 */
#include "platform/dialer/L2tpCallWatch.h"

#include "platform/dialer/Dialer.h"
#include "platform/dialer/PppdExitStatus.h"

#include <charconv>
#include <sys/wait.h>

namespace platform {

namespace {

constexpr std::string_view kPppdExited = "pppd exited for call ";
constexpr std::string_view kWithCode = " with code ";

bool holds(std::string_view line, std::string_view part)
{
    return line.find(part) != std::string_view::npos;
}

// "Connection 31418 closed to ..." or "Call 7 to ... disconnected": `last` somewhere after
// `first` in the line.
bool holdsInOrder(std::string_view line, std::string_view first, std::string_view last)
{
    const std::size_t at = line.find(first);
    return at != std::string_view::npos &&
           line.find(last, at + first.size()) != std::string_view::npos;
}

// For "pppd exited for call 7 with code 2", the digits after " with code " parse to 2 (from_chars
// stops at the first non-digit), and 2 << 8 = 512 is the wait status handed on. A number outside
// 0..255 is not an exit status and gives nothing.
std::optional<std::uint32_t> pppdExitCode(std::string_view line)
{
    const std::size_t exited = line.find(kPppdExited);
    if (exited == std::string_view::npos)
        return std::nullopt;
    const std::size_t with = line.find(kWithCode, exited);
    if (with == std::string_view::npos)
        return std::nullopt;
    const std::string_view digits = line.substr(with + kWithCode.size());
    int status = 0;
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), status);
    if (error != std::errc() || status < 0 || status > 255)
        return std::nullopt;
    // errorForPppdExit() reads a wait status; an exit status sits in its second byte.
    return errorForPppdExit(status << 8);
}

std::optional<std::uint32_t> xl2tpdEndCode(std::string_view line)
{
    namespace E = DialerErrors;
    // xl2tpd writes both "Maximum retries exceeded for tunnel N" and "...: maximum
    // retries exceeded.", and "Unable to bind socket" or "Unable to bind UDP socket".
    if (holds(line, "aximum retries exceeded"))
        return E::NoAnswer;
    if (holds(line, "Host name lookup failed"))
        return E::ServerNameNotResolved;
    if (holdsInOrder(line, "Unable to bind", "socket"))
        return E::DeviceNotAvailable;
    // Tests run in order and the first hit decides, so an exit code read here takes precedence
    // over the generic PortDisconnected below.
    if (const std::optional<std::uint32_t> code = pppdExitCode(line))
        return code;
    if (holdsInOrder(line, "Connection ", "closed") || holdsInOrder(line, "Call ", " disconnected"))
        return E::PortDisconnected;
    return std::nullopt;
}

} // namespace

void L2tpCallWatch::readXl2tpdLine(std::string_view line)
{
    if (const std::optional<std::uint32_t> code = xl2tpdEndCode(line))
        end(*code, "xl2tpd: " + std::string(line));
}

void L2tpCallWatch::readPppdLine(std::string_view line)
{
    // Comparing before and after means only the line that first made pppd's cause noted becomes
    // the reason; later pppd lines do not replace it.
    const bool noted = m_pppd.noted().has_value();
    m_pppd.readLine(line);
    if (!noted && m_pppd.noted())
        m_reason = "pppd: " + std::string(line);
    if (holds(line, "Connection terminated."))
        end(DialerErrors::PortDisconnected, "pppd: " + std::string(line));
}

void L2tpCallWatch::xl2tpdEnded()
{
    end(DialerErrors::PortDisconnected, {});
}

// Precedence: pppd's noted cause, then the code end() stored, then PortDisconnected when neither
// exists.
std::uint32_t L2tpCallWatch::code() const
{
    return m_pppd.noted().value_or(m_endCode.value_or(DialerErrors::PortDisconnected));
}

void L2tpCallWatch::end(std::uint32_t code, std::string reason)
{
    // Only the first ending counts, so a later ending (xl2tpd ending after "Connection
    // terminated.") leaves the code alone. An empty reason, as from xl2tpdEnded(), keeps whatever
    // reason was there.
    if (m_over)
        return;
    m_over = true;
    m_endCode = code;
    if (!m_pppd.noted() && !reason.empty())
        m_reason = std::move(reason);
}

} // namespace platform
