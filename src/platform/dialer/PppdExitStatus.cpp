/*
 * Turns how pppd ended into a dialer error code. PppdFailureCause reads pppd's log lines one at a
 * time and keeps the first that names a known cause. code() answers that cause, else a code looked
 * up from the wait status, so lines should be fed before it is asked.
 */
#include "platform/dialer/PppdExitStatus.h"

#include "platform/dialer/Dialer.h"

#include <array>
#include <sys/wait.h>

namespace platform {

namespace {

bool holds(std::string_view line, std::string_view part)
{
    return line.find(part) != std::string_view::npos;
}

} // namespace

std::uint32_t errorForPppdExit(int waitStatus)
{
    namespace E = DialerErrors;
    // Indexed by pppd's exit status: status 8 gives NoAnswer, status 19 AuthenticationFailure.
    constexpr std::array<std::uint32_t, 20> kByExitStatus{
        E::PortDisconnected,     E::PortDisconnected,     E::PortDisconnected,
        E::AccessDenied,         E::DeviceNotAvailable,   E::PortDisconnected,
        E::DeviceNotAvailable,   E::DeviceNotAvailable,   E::NoAnswer,
        E::VpnServerUnreachable, E::NoPppProtocols,       E::AuthenticationServerSilent,
        E::RemoteDisconnected,   E::RemoteDisconnected,   E::RemoteDisconnected,
        E::RemoteNotResponding,  E::RemoteDisconnected,   E::RemoteDisconnected,
        E::DeviceNotAvailable,   E::AuthenticationFailure};
    // A pppd ended by a signal has no exit status and counts as PortDisconnected.
    if (!WIFEXITED(waitStatus))
        return E::PortDisconnected;
    const int status = WEXITSTATUS(waitStatus);
    // Statuses of 20 and above lie past the table and also give PortDisconnected.
    return status < static_cast<int>(kByExitStatus.size())
               ? kByExitStatus[static_cast<std::size_t>(status)]
               : E::PortDisconnected;
}

void PppdFailureCause::readLine(std::string_view line)
{
    namespace E = DialerErrors;
    // Only the first matching line counts; later lines never replace its code or text.
    if (m_code)
        return;
    if (holds(line, "E=691") || holds(line, "authentication failed")) {
        m_code = E::AuthenticationFailure;
    } else if (holds(line, "LCP terminated by peer (MPPE required")) {
        m_code = E::NoRemoteEncryption;
    } else if (holds(line, "MPPE required but peer negotiation failed") ||
               holds(line, "MPPE required, but") ||
               holds(line, "MPPE required but not available")) {
        m_code = E::NoRemoteEncryption;
        m_encryptionRefused = true;
    } else if (holds(line, "Call manager exited with error")) {
        m_code = E::NoAnswer;
    } else if (holds(line, "getaddrinfo()") || holds(line, "gethostbyname")) {
        m_code = E::ServerNameNotResolved;
    } else {
        // Lines matching no pattern leave the state as it was.
        return;
    }
    m_line = std::string(line);
}

std::uint32_t PppdFailureCause::code(int waitStatus) const
{
    // A cause read from the log wins over the exit status.
    return m_code.value_or(errorForPppdExit(waitStatus));
}

} // namespace platform
