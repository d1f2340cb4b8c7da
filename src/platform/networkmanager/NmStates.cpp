/*
 * Translates NetworkManager's state and reason numbers into the dialer's terms: a dial state for
 * each step of a connection, a remote-access error code for an ended dial, a readable reason name,
 * and a guess at refused encryption. Each function is a plain switch or lookup with no state of
 * its own.
 */
#include "platform/networkmanager/NmStates.h"

#include "platform/dialer/Dialer.h"

#include <iterator>

namespace platform {

std::optional<std::uint16_t> dialStateForVpnState(std::uint32_t vpnState)
{
    // Unknown, Activated, Failed and Disconnected have no case, so each of them gives no dial
    // state.
    switch (vpnState) {
    case NmVpnState::Prepare:
        return DialStates::PortOpened;
    case NmVpnState::NeedAuth:
        return DialStates::ConnectDevice;
    case NmVpnState::Connect:
        return DialStates::Authenticate;
    case NmVpnState::IpConfigGet:
        return DialStates::Authenticated;
    default:
        return std::nullopt;
    }
}

std::uint32_t rasCodeForNmReason(std::uint32_t reason)
{
    namespace E = DialerErrors;
    // For example, reason 10 (LoginFailed) gives AuthenticationFailure; a reason without a case,
    // such as 3 or 0, falls to PortDisconnected.
    switch (reason) {
    case NmReason::LoginFailed:
    case NmReason::NoSecrets:
        return E::AuthenticationFailure;
    case NmReason::ServiceStartFailed:
    case NmReason::ServiceStartTimeout:
        return E::DeviceNotAvailable;
    case NmReason::ConnectTimeout:
        return E::NoAnswer;
    case NmReason::IpConfigInvalid:
        return E::NoPppProtocols;
    case NmReason::UserDisconnected:
        return E::UserDisconnected;
    case NmReason::ConnectionRemoved:
        return E::CannotFindEntry;
    default:
        return E::PortDisconnected;
    }
}

std::string nmReasonName(std::uint32_t reason)
{
    // The array is indexed by the reason number, so its order must match the NmReason constants
    // from 0 to 14.
    static const char *const names[] = {"unknown",
                                        "none",
                                        "user disconnected",
                                        "device disconnected",
                                        "service stopped",
                                        "IP config invalid",
                                        "connect timeout",
                                        "service start timeout",
                                        "service start failed",
                                        "no secrets",
                                        "login failed",
                                        "connection removed",
                                        "dependency failed",
                                        "device realize failed",
                                        "device removed"};
    // Reason 10 gives "login failed (10)"; a reason past the table, such as 20, gives "reason
    // (20)".
    const std::string name = reason < std::size(names) ? names[reason] : "reason";
    return name + " (" + std::to_string(reason) + ")";
}

bool mayBeRefusedEncryption(std::uint32_t reason)
{
    // These two are the reasons the plugins give for every other end of pppd, so a refusal of
    // encryption would show up as one of them.
    return reason == NmReason::Unknown || reason == NmReason::ServiceStopped;
}

} // namespace platform
